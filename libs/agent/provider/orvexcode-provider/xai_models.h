// The built-in xAI models: one constructor per model, each building a fresh record on every call.
// All four come from `grok_4_6` with only their own differences replaced.
#pragma once

#include "libs/protocol/types/orvexcode-message/model.h"

namespace orvexcode_provider::xai::models {

using orvexcode_message::model::ModelInfo;

// "grok-4.6": reasoning, text and image in, 3.0 / 15.0 per million tokens, 131072 / 131072 tokens.
ModelInfo grok_4_6();
// As `grok_4_6` under its own id and name.
ModelInfo grok_4_5();
// As `grok_4_6` without reasoning.
ModelInfo grok_3();
// As `grok_4_6` at 0.3 / 0.5 per million tokens.
ModelInfo grok_3_mini();

}  // namespace orvexcode_provider::xai::models
