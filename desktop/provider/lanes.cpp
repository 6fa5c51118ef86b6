#include "desktop/provider/lanes.h"

#include <algorithm>
#include <utility>

#include "desktop/host/events.h"
#include "desktop/host/host.h"
#include "desktop/provider/deadlines.h"
#include "desktop/provider/model_runtime.h"
#include "desktop/settings/store.h"
#include "desktop/shared/model/event.h"
#include "desktop/wm-types/args.h"
#include "libs/agent/provider/orvexcode-provider/registry.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/white_space.h"

namespace orvex_provider::lanes {

namespace {

namespace registry = orvexcode_provider::registry;
namespace code = orvex_wm_types::error::code;
using orvex_wm_types::error::ApiError;

// The built-in lane defaults by main provider: the task lane's model, and the fast lane's when
// the caller offers it.
struct LaneDefault {
  std::string_view main_provider;
  std::string_view task;
  std::string_view fast;
};
constexpr std::array kLaneDefaults = {
    LaneDefault{"openai", "gpt-6.1-sol", "gpt-6-luna"},
    LaneDefault{"anthropic", "claude-sonnet-5-5", "claude-haiku-5-5"},
    LaneDefault{"openai-codex", "gpt-6.1-sol", "gpt-6-luna"},
};

// Fast models, preferred first: a model's rank is its place here.
constexpr std::array<std::string_view, 11> kSpeedPreference = {
    "claude-haiku-5-5", "claude-haiku-4-5-20251001", "gpt-6-luna",   "gpt-5.4-mini", "gpt-5-mini", "gpt-4.1-mini",
    "gpt-5.4-nano",     "gpt-5-nano",                "gpt-4.1-nano", "gpt-4o-mini",  "grok-3-mini"};

using SetLaneArgs = orvex_wm_types::args::providers::SetLaneArgs;

// The same effort in another enumeration of low, medium and high.
template <class To, class From>
To effort_as(From from) {
  switch (from) {
    case From::Low:
      return To::Low;
    case From::Medium:
      return To::Medium;
    case From::High:
      break;
  }
  return To::High;
}

const std::optional<ModelChoice>& saved_choice(const Settings& settings, Lane lane) {
  return lane == Lane::Fast ? settings.lanes.fast : settings.lanes.task;
}

// A lane provider's profile as `fastest` and `view` list it: known, with a fixed, non-empty list.
std::optional<ProviderProfile> listed_profile(std::string_view id, const Sources& sources) {
  std::optional<ProviderProfile> found = profile(id, sources);
  if (!found || found->custom_models || found->models.empty()) return std::nullopt;
  return found;
}

orvex_json::Value choice_json(const std::optional<ModelChoice>& choice) {
  return choice ? orvex_json::to_value(*choice) : orvex_json::Value();
}

std::uint32_t catalogue_context(std::string_view model_id, std::string_view provider_id) {
  return registry::get_model_info(model_id, provider_id).limit.context;
}

}  // namespace

std::string_view lane_name(std::optional<Lane> lane) {
  if (!lane) return "main";
  return *lane == Lane::Fast ? "fast" : "task";
}

ProviderSettings connection(const Settings& settings, const ModelChoice& choice) {
  const ProviderSettings& main = settings.provider;
  return ProviderSettings{.provider_id = choice.provider_id,
                          .model_id = choice.model_id,
                          .demo = false,
                          .base_url = choice.provider_id == main.provider_id ? main.base_url : std::nullopt,
                          .quillmark_base_url = main.quillmark_base_url};
}

bool offers(const ProviderProfile& profile, std::string_view model_id) {
  if (profile.custom_models) return !orvex_text::trim(model_id).empty();
  const auto listed = [&](std::string_view id) {
    return std::ranges::find(profile.models, id) != profile.models.end();
  };
  if (listed(model_id)) return true;
  const registry::ModelEntry* entry = registry::find_model_for(model_id, profile.id);
  return entry != nullptr && listed(entry->id);
}

std::optional<std::string> unusable(const Settings& settings, const ModelChoice& choice, const Sources& sources) {
  const std::optional<ProviderProfile> found = profile(choice.provider_id, sources);
  if (!found || choice.provider_id == "demo") return std::string(orvexcode::kUnknownProvider) + choice.provider_id;
  if (!offers(*found, choice.model_id)) return found->display_name + " does not offer " + choice.model_id;
  Status now = status(connection(settings, choice), sources);
  if (now.ready) return std::nullopt;
  return std::move(now.message);
}

std::optional<ModelChoice> default_choice_with(const Settings& settings, Lane lane,
                                               std::span<const OfferedModel> offered) {
  const std::string& main = settings.provider.provider_id;
  const auto row = std::ranges::find(kLaneDefaults, std::string_view(main), &LaneDefault::main_provider);
  if (row == kLaneDefaults.end()) return std::nullopt;
  if (lane == Lane::Task) return ModelChoice{main, std::string(row->task), std::nullopt};
  const OfferedModel fast{main, std::string(row->fast)};
  if (std::ranges::find(offered, fast) == offered.end()) return std::nullopt;
  return ModelChoice{main, fast.model_id, std::nullopt};
}

LaneRoute route(const Settings& settings, std::optional<Lane> lane, const Sources& sources) {
  LaneRoute main{.connection = settings.provider};
  if (!lane || settings.provider.demo) return main;
  if (const std::optional<ModelChoice>& saved = saved_choice(settings, *lane)) {
    if (std::optional<std::string> why = unusable(settings, *saved, sources)) {
      main.fallback = std::move(why);
      return main;
    }
    return LaneRoute{.connection = connection(settings, *saved), .chosen = true, .effort = saved->effort};
  }
  const std::optional<ModelChoice> builtin = default_choice_with(settings, *lane, {});
  // A default that cannot run is skipped without a word: the person never chose it.
  if (!builtin || unusable(settings, *builtin, sources)) return main;
  return LaneRoute{.connection = connection(settings, *builtin), .is_default = true};
}

namespace speed {
std::optional<std::uint32_t> preference(std::string_view model_id) {
  const registry::ModelEntry* entry = registry::find_model(model_id);
  for (std::uint32_t rank = 0; rank < kSpeedPreference.size(); ++rank) {
    const std::string_view fast = kSpeedPreference[rank];
    if (model_id == fast || (entry != nullptr && entry->id == fast)) return rank;
  }
  return std::nullopt;
}
}  // namespace speed

std::optional<ModelChoice> fastest(const Settings& settings, const Sources& sources) {
  std::optional<ModelChoice> best;
  std::uint32_t best_rank = 0;
  for (std::string_view id : kLaneProviders) {
    const std::optional<ProviderProfile> found = listed_profile(id, sources);
    if (!found) continue;
    for (const std::string& model : found->models) {
      const std::optional<std::uint32_t> rank = speed::preference(model);
      if (!rank || (best && *rank >= best_rank)) continue;
      ModelChoice candidate{std::string(id), model, std::nullopt};
      if (unusable(settings, candidate, sources)) continue;
      best = std::move(candidate);
      best_rank = *rank;
    }
  }
  return best;
}

orvex_json::Value using_route(const Settings& settings, std::optional<Lane> lane, const Sources& sources) {
  const LaneRoute routed = route(settings, lane, sources);
  const ProviderSettings& to = routed.connection;
  orvex_json::Object out;
  out.push_back("provider", to.provider_id);
  out.push_back("modelId", to.model_id ? orvex_json::Value(*to.model_id) : orvex_json::Value());
  out.push_back("chosen", routed.chosen);
  out.push_back("default", routed.is_default);
  out.push_back("fallback", routed.fallback ? orvex_json::Value(*routed.fallback) : orvex_json::Value());
  out.push_back("demo", to.demo);
  out.push_back("contextLimit", to.model_id ? catalogue_context(*to.model_id, to.provider_id) : 0u);
  return out;
}

orvex_json::Value view(orvex_host::host::Host& host, const Sources& sources) {
  const std::shared_ptr<const Settings> snapshot = host.settings().get();
  const Settings& settings = *snapshot;
  orvex_json::Object out;
  out.push_back("main", using_route(settings, std::nullopt, sources));

  orvex_json::Array lanes;
  for (const Lane lane : {Lane(Lane::Fast), Lane(Lane::Task)}) {
    orvex_json::Object one;
    one.push_back("lane", lane_name(lane));
    one.push_back("choice", choice_json(saved_choice(settings, lane)));
    one.push_back("default", choice_json(default_choice_with(settings, lane, {})));
    one.push_back("using", using_route(settings, lane, sources));
    lanes.emplace_back(std::move(one));
  }
  out.push_back("lanes", std::move(lanes));

  orvex_json::Array providers;
  for (std::string_view id : kLaneProviders) {
    const std::optional<ProviderProfile> found = listed_profile(id, sources);
    if (!found) continue;
    const ModelChoice first{found->id, found->models.front(), std::nullopt};
    const Status now = status(connection(settings, first), sources);
    orvex_json::Array models;
    for (const std::string& model : found->models) {
      const orvexcode_provider::ModelInfo info = registry::get_model_info(model, found->id);
      orvex_json::Object entry;
      entry.push_back("id", model);
      entry.push_back("name", info.name);
      entry.push_back("fast", speed::preference(model).has_value());
      entry.push_back("contextLimit", info.limit.context);
      models.emplace_back(std::move(entry));
    }
    orvex_json::Object one;
    one.push_back("id", found->id);
    one.push_back("name", found->display_name);
    one.push_back("ready", now.ready);
    one.push_back("message", now.message);
    one.push_back("models", std::move(models));
    providers.emplace_back(std::move(one));
  }
  out.push_back("providers", std::move(providers));
  out.push_back("fastest", choice_json(fastest(settings, sources)));
  return out;
}

Result<orvex_json::Value> set_lane(orvex_host::host::Host& host, orvex_json::Value args, const Sources& sources) {
  Result<SetLaneArgs> given = orvex_wm_types::error::parse<SetLaneArgs>(std::move(args));
  if (!given) return std::unexpected(std::move(given.error()));
  const std::optional<Lane> lane = Lane::parse(given->lane);
  if (!lane) return std::unexpected(ApiError(code::invalid_args, "no lane " + orvex_json::quoted(given->lane)));

  std::optional<ModelChoice> choice;
  const std::string provider_id(orvex_text::trim(given->provider_id.value_or("")));
  if (!provider_id.empty()) {
    const std::optional<ProviderProfile> found = profile(provider_id, sources);
    if (!found || provider_id == "demo") {
      return std::unexpected(ApiError(code::invalid_args, "no such provider: " + provider_id));
    }
    const std::string model_id(orvex_text::trim(given->model_id.value_or("")));
    if (model_id.empty()) return std::unexpected(ApiError(code::invalid_args, "choose a model as well"));
    if (!offers(*found, model_id)) {
      return std::unexpected(ApiError(code::invalid_args, found->display_name + " does not offer " + model_id));
    }
    choice = ModelChoice{provider_id, model_id, std::nullopt};
    if (given->effort) choice->effort = effort_as<Effort>(*given->effort);
  }

  auto saved = host.settings().update([&](Settings& s) { s.lanes.set(*lane, choice); });
  if (!saved) return std::unexpected(std::move(saved.error()));
  host.bus().emit(orvex_desktop_model::events::ProvidersChanged{});
  return view(host, sources);
}

orvex_engine::Task<Result<orvex_json::Value>> command(orvex_host::host::Host& host, std::string name,
                                                      orvex_json::Value args, connection_test::World world) {
  co_await connection_test::refresh_sign_in("openai-codex", world);
  co_await connection_test::refresh_sign_in("xai", world);
  const Sources& sources = world.from.sources;
  if (name == "providers.setLane") co_return set_lane(host, std::move(args), sources);
  if (name == "providers.lanes") co_return view(host, sources);
  co_return std::unexpected(ApiError(code::unknown_command, name + " is not a lane command"));
}

std::shared_ptr<rurodi_model::model::ModelProvider> provider_for(
    orvex_host::host::Host& host, std::optional<Lane> lane, std::optional<model_runtime::StreamSink> sink,
    std::vector<orvexcode::Attachment> attachments, orvexcode::RequestObserver observer,
    std::optional<orvexcode::ReasoningEffort> effort, const orvexcode::BuildSources& from) {
  const std::shared_ptr<const Settings> snapshot = host.settings().get();
  const LaneRoute routed = route(*snapshot, lane, from.sources);
  const std::string_view name = lane_name(lane);
  if (routed.fallback) {
    ORVEX_LOG_WARN(kLogTarget, "lanes: {} model unusable ({}); using the main model", name, *routed.fallback);
  }
  if (routed.chosen || routed.is_default) {
    std::optional<orvexcode::ReasoningEffort> use = effort;
    if (routed.effort) use = effort_as<orvexcode::ReasoningEffort>(*routed.effort);
    auto built = model_runtime::build(
        routed.connection, sink, attachments, observer, use,
        model_runtime::LaneOptions{.lane = std::string(name),
                                   .deadlines = progress::EffortDeadlines::from(snapshot->model_deadlines)},
        from);
    if (built) return std::move(*built);
    ORVEX_LOG_WARN(kLogTarget, "lanes: {} model {} failed to start ({}); using the main model", name,
                   routed.connection.provider_id, redact(built.error(), from.sources));
  }
  return model_runtime::provider_thinking(host, std::move(sink), std::move(attachments), std::move(observer), effort,
                                          from);
}

std::uint32_t context_limit(const Settings& settings, std::optional<Lane> lane, std::uint32_t fallback,
                            const Sources& sources) {
  const ProviderSettings to = route(settings, lane, sources).connection;
  if (!to.model_id) return fallback;
  const std::uint32_t limit = catalogue_context(*to.model_id, to.provider_id);
  return limit != 0 ? limit : fallback;
}

}  // namespace orvex_provider::lanes
