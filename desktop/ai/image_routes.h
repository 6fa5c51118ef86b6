// What the AI settings page offers for image routes: the providers and models to choose from, and
// the routes it suggests for image tiers that have none.
#pragma once

#include <vector>

#include "desktop/provider/profiles.h"
#include "desktop/settings/settings.h"
#include "libs/platform/json/value.h"

namespace orvex_ai::image {

// [{"id": "openai", "models", "customModels": false}, {"id": "fal", ...}].
orvex_json::Array route_choices();

// One route per image tier (cheap, medium, expensive) that has none yet: OpenAI's models when an
// OpenAI key is available, else fal's when a fal key is, else none.
std::vector<orvex_settings::ai::AiRoute> suggested(const orvex_settings::settings::Settings& settings,
                                                   const orvex_provider::Sources& sources = {});

}  // namespace orvex_ai::image
