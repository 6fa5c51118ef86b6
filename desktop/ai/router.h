// Routing of AI calls: which provider and model serve a task kind at a tier, read from one
// snapshot of the settings the caller has just taken. Stored routes are looked up by task key
// ("video.edit" is the key of video editing) and tier name, exactly, first stored route first;
// chat at default (and at medium when no route is stored) follows the assistant's own model.
// The router keeps no state; what it reads of the world (keys, sign-in states) comes through
// `orvex_provider::Sources`.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/ai/error.h"
#include "desktop/ai/task.h"
#include "desktop/provider/connection_test.h"
#include "desktop/provider/profiles.h"
#include "desktop/settings/settings.h"
#include "libs/agent/provider/orvexcode-provider/language_model.h"
#include "libs/platform/engine/task.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_ai::providers {

// The provider's API key, never logged: for "fal" the credentials file's entry, else FAL_KEY
// (both trimmed, blank counts as none); for a chat provider other than "demo" its key as the
// provider connections resolve it; none for any other id.
std::optional<std::string> key_for(std::string_view provider_id, const orvex_provider::Sources& sources = {});

}  // namespace orvex_ai::providers

namespace orvex_ai::router {

using error::AiError;
using orvex_settings::settings::Settings;
using task::Task;
using task::Tier;

struct Route {
  std::string provider_id;
  std::string model_id;
  std::optional<std::string> base_url;  // the assistant's, when the route is to its provider
  friend bool operator==(const Route&, const Route&) = default;
};

// The first stored route of that task key and tier name, or none.
const orvex_settings::ai::AiRoute* stored_route(const Settings& settings, std::string_view key, std::string_view tier);

// Whether the provider can do work of that kind.
bool serves(Task kind, std::string_view provider_id, const orvex_provider::Sources& sources = {});

// Whether the provider can serve the model now: a key for "fal", the connections' readiness for a
// chat provider.
bool ready(const Settings& settings, std::string_view provider_id, std::string_view model_id,
           const orvex_provider::Sources& sources = {});

// The assistant's own model when it is out of demo mode, ready and has a model.
std::optional<Route> assistant_route(const Settings& settings, const orvex_provider::Sources& sources = {});

std::expected<Route, AiError> resolve_row(const Settings& settings, Task kind, std::string_view key, Tier tier,
                                          const orvex_provider::Sources& sources = {});
std::expected<Route, AiError> resolve(const Settings& settings, Task kind, Tier tier,
                                      const orvex_provider::Sources& sources = {});

// Kind name to the names of the tiers that resolve, kinds without one left out.
std::map<std::string, std::vector<std::string>> capabilities(const Settings& settings,
                                                             const orvex_provider::Sources& sources = {});
// Kind name to tier name to why it does not resolve, kinds that all resolve left out.
std::map<std::string, std::map<std::string, AiError>> unavailable(const Settings& settings,
                                                                  const orvex_provider::Sources& sources = {});

// The provider ids whose sign-in `refresh_sign_ins` refreshes, in its order: every stored route's
// and the assistant's, sorted, each once.
std::vector<std::string> sign_in_ids(const Settings& settings);
// Refreshes the sign-in of each of `sign_in_ids`, one after another.
orvex_engine::Task<void> refresh_sign_ins(Settings settings, orvex_provider::connection_test::World world = {});

}  // namespace orvex_ai::router

namespace orvex_ai::models {

// Makes the language model a chat route runs on.
class ModelBuilder {
 public:
  virtual ~ModelBuilder() = default;
  virtual std::expected<orvexcode_provider::SharedLanguageModel, std::string> build(const router::Route& route) = 0;
};

// The provider connections' language models.
class Registry final : public ModelBuilder {
 public:
  std::expected<orvexcode_provider::SharedLanguageModel, std::string> build(const router::Route& route) override;
};

// The builder the host holds among its typed state, else a new `Registry`.
std::shared_ptr<ModelBuilder> builder(orvex_host::host::Host& host);

}  // namespace orvex_ai::models
