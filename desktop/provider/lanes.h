// The model lanes "fast" and "task" beside the main provider setting: which provider and model
// serve a lane and why (`route`), the lane's task-engine model (`provider_for`) and context
// window (`context_limit`), the fastest usable model the person could pick (`fastest`), and the
// settings-page commands "providers.lanes" and "providers.setLane" (`command`).
//
// A lane without a usable choice of its own runs on the main model. Every operation reads one
// snapshot of the settings taken at its start, except `set_lane`, which changes them through the
// store's locked update. Log target "orvex_provider::lanes".
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/provider/connection_test.h"
#include "desktop/provider/orvexcode.h"
#include "desktop/provider/orvexcode_provider.h"
#include "desktop/provider/profiles.h"
#include "desktop/provider/stream_sink.h"
#include "desktop/settings/lanes.h"
#include "desktop/settings/provider.h"
#include "desktop/settings/settings.h"
#include "desktop/wm-types/error.h"
#include "libs/execution/rurodi-model/provider.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_provider::lanes {

inline constexpr std::string_view kLogTarget = "orvex_provider::lanes";

using orvex_settings::lanes::Effort;
using orvex_settings::lanes::Lane;
using orvex_settings::lanes::ModelChoice;
using orvex_settings::provider::ProviderSettings;
using orvex_settings::settings::Settings;
using orvex_wm_types::error::Result;

// The providers `fastest` and `view` walk, in this order.
inline constexpr std::array<std::string_view, 8> kLaneProviders = {
    "anthropic-cli", "openai-codex", "grok-cli", "anthropic", "openai", "xai", "quillmark", "custom"};

// A model some caller knows to be offered, by provider id and model id.
struct OfferedModel {
  std::string provider_id;
  std::string model_id;
  friend bool operator==(const OfferedModel&, const OfferedModel&) = default;
};

// What routing one lane decided.
struct LaneRoute {
  ProviderSettings connection;
  // Set only when the lane's saved choice cannot be used: why; the connection is then the main one.
  std::optional<std::string> fallback = std::nullopt;
  bool chosen = false;        // the lane's saved choice is in use
  bool is_default = false;  // the lane's built-in default is in use
  std::optional<Effort> effort = std::nullopt;  // the saved choice's, when it is in use
  friend bool operator==(const LaneRoute&, const LaneRoute&) = default;
};

// The lane's name in logs, JSON and the model it runs: "fast", "task", or "main" for none.
std::string_view lane_name(std::optional<Lane> lane);

// The provider settings of a lane choice: its provider and model, the main base URL when the
// choice's provider is the main one (else none), the settings' Quillmark address always, never
// demo.
ProviderSettings connection(const Settings& settings, const ModelChoice& choice);

// Whether the profile offers the model: any id not blank after trimming for a profile that takes
// any model id; else an id on its list, or one the registry maps onto a listed entry.
bool offers(const ProviderProfile& profile, std::string_view model_id);

// Why the choice cannot run (unknown provider, model not offered, provider not ready); none when
// it can.
std::optional<std::string> unusable(const Settings& settings, const ModelChoice& choice, const Sources& sources = {});

// The lane's built-in default for the main provider; the fast lane's only when `offered` holds it.
std::optional<ModelChoice> default_choice_with(const Settings& settings, Lane lane,
                                               std::span<const OfferedModel> offered);

LaneRoute route(const Settings& settings, std::optional<Lane> lane, const Sources& sources = {});

// The usable model with the best speed rank among the lane providers' lists; ties keep the first.
std::optional<ModelChoice> fastest(const Settings& settings, const Sources& sources = {});

namespace speed {
// The speed rank of a model (lower is preferred); none for a model that is not fast.
std::optional<std::uint32_t> preference(std::string_view model_id);
}  // namespace speed

// The route of a lane as JSON: "provider", "modelId", "chosen", "default", "fallback", "demo",
// "contextLimit".
orvex_json::Value using_route(const Settings& settings, std::optional<Lane> lane, const Sources& sources = {});

// The answer of "providers.lanes": "main", "lanes", "providers", "fastest".
orvex_json::Value view(orvex_host::host::Host& host, const Sources& sources = {});

// "providers.setLane": sets or clears one lane's choice, saves, emits "providers.changed" and
// answers `view`.
Result<orvex_json::Value> set_lane(orvex_host::host::Host& host, orvex_json::Value args, const Sources& sources = {});

// Serves "providers.lanes" and "providers.setLane" (by full name), after refreshing the ChatGPT
// and Grok sign-ins.
orvex_engine::Task<Result<orvex_json::Value>> command(orvex_host::host::Host& host, std::string name,
                                                      orvex_json::Value args, connection_test::World world = {});

// The task-engine model of the lane: its own when routed to a choice or default that builds,
// else the main model (which never fails).
std::shared_ptr<rurodi_model::model::ModelProvider> provider_for(
    orvex_host::host::Host& host, std::optional<Lane> lane, std::optional<model_runtime::StreamSink> sink,
    std::vector<orvexcode::Attachment> attachments, orvexcode::RequestObserver observer,
    std::optional<orvexcode::ReasoningEffort> effort, const orvexcode::BuildSources& from = {});

// The context window in tokens of the lane's routed model; `fallback` when it has no model or the
// catalogue knows no limit for it.
std::uint32_t context_limit(const Settings& settings, std::optional<Lane> lane, std::uint32_t fallback,
                            const Sources& sources = {});

}  // namespace orvex_provider::lanes
