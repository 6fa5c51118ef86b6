#include "desktop/ai/settings_api.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <map>
#include <utility>
#include <variant>

#include "desktop/ai/image_routes.h"
#include "desktop/ai/router.h"
#include "desktop/ai/task.h"
#include "desktop/host/host.h"
#include "desktop/provider/embeddings.h"
#include "desktop/settings/provider.h"
#include "desktop/settings/store.h"
#include "libs/agent/provider/orvexcode-provider/registry.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/text/white_space.h"

namespace orvex_ai::settings_api {

namespace {

namespace code = orvex_wm_types::error::code;
using orvex_provider::Sources;
using orvex_settings::ai::AiRoute;
using orvex_settings::provider::NonChatFamily;
using orvex_settings::provider::ProviderSettings;
using orvex_wm_types::error::ApiError;
using task::Task;
using task::Tier;

// The chat providers the page lists, in its order.
constexpr std::array<std::string_view, 8> kChatProviders = {"anthropic-cli", "openai-codex", "grok-cli",  "anthropic",
                                                            "openai",        "xai",          "quillmark", "custom"};

struct TaskRow {
  std::string_view key;
  Task kind;
};
constexpr std::array<TaskRow, 6> kTaskRows = {{{"chat", Task::Chat},
                                               {"image", Task::Image},
                                               {"video", Task::Video},
                                               {"video.edit", Task::Video},
                                               {"music", Task::Music},
                                               {"embed", Task::Embed}}};

struct MediaDefault {
  std::string_view key;
  std::array<std::string_view, 3> models;  // cheap, medium, expensive
};
constexpr std::array<MediaDefault, 3> kMediaDefaults = {{
    {"video", {"fal-ai/kling-video/v2.5-turbo/pro/text-to-video", "fal-ai/veo3.1/fast", "fal-ai/veo3.1"}},
    {"video.edit",
     {"decart/lucy-edit/fast", "fal-ai/kling-video/o1/video-to-video/edit",
      "fal-ai/kling-video/o3/pro/video-to-video/edit"}},
    {"music", {"fal-ai/stable-audio-25/text-to-audio", "fal-ai/lyria3", "fal-ai/elevenlabs/music"}},
}};

constexpr std::array<Tier, 3> kPaidTiers = {Tier::Cheap, Tier::Medium, Tier::Expensive};

NonChatFamily fal() { return *orvex_settings::provider::non_chat_family("fal"); }

orvex_json::Value text_or_null(const std::optional<std::string>& text) {
  if (text) return orvex_json::Value(*text);
  return orvex_json::Value();
}

orvex_json::Value strings(const std::vector<std::string>& items) {
  orvex_json::Array out;
  for (const std::string& item : items) out.emplace_back(item);
  return out;
}

orvex_json::Value capabilities_json(const Settings& settings, const Sources& sources) {
  orvex_json::Object out;
  for (const auto& [kind, tiers] : router::capabilities(settings, sources)) out.push_back(kind, strings(tiers));
  return out;
}

std::string_view key_source_kind(const orvex_provider::KeySource& source) {
  if (std::holds_alternative<orvex_provider::key_source::Saved>(source)) return "saved";
  if (std::holds_alternative<orvex_provider::key_source::Environment>(source)) return "environment";
  return "none";
}

std::optional<orvex_json::Value> provider_row(const Settings& settings, std::string_view id, const Sources& sources) {
  if (id == "demo") return std::nullopt;
  const std::optional<orvex_provider::ProviderProfile> found = orvex_provider::profile(id, sources);
  if (!found) return std::nullopt;
  const orvex_provider::Status now = orvex_provider::status(row_settings(settings, id, found), sources);
  orvex_json::Array tasks;
  tasks.emplace_back("chat");
  if (id == "openai" || id == "custom") tasks.emplace_back("embed");
  orvex_json::Object out;
  out.push_back("id", found->id);
  out.push_back("name", found->display_name);
  out.push_back("kind", "chat");
  out.push_back("endpoint", found->endpoint);
  out.push_back("usesKey", !found->key_entry.empty());
  out.push_back("keySource", key_source_kind(now.key_source));
  out.push_back("ready", now.ready);
  out.push_back("message", now.message);
  out.push_back("action", text_or_null(now.action));
  out.push_back("models", strings(found->models));
  out.push_back("customModels", found->custom_models);
  out.push_back("assistant", id == settings.provider.provider_id && !settings.provider.demo);
  out.push_back("tasks", std::move(tasks));
  return orvex_json::Value(std::move(out));
}

orvex_json::Value fal_row(const Sources& sources) {
  const NonChatFamily family = fal();
  const std::string_view source = family_key(family, sources);
  const std::string message = family_key_message(family, source);
  orvex_json::Array tasks;
  for (std::string_view t : {"image", "video", "music"}) tasks.emplace_back(t);
  orvex_json::Object out;
  out.push_back("id", family.provider_id);
  out.push_back("name", family.label);
  out.push_back("kind", "media");
  out.push_back("endpoint", family.base_url);
  out.push_back("usesKey", true);
  out.push_back("keySource", source);
  out.push_back("ready", source != "none");
  out.push_back("message", std::move(message));
  out.push_back("models", orvex_json::Array());
  out.push_back("tasks", std::move(tasks));
  return out;
}

orvex_json::Value model_choice(std::string_view id, orvex_json::Array models, bool custom) {
  orvex_json::Object out;
  out.push_back("id", id);
  out.push_back("models", std::move(models));
  out.push_back("customModels", custom);
  return out;
}

orvex_json::Array task_providers(Task kind, std::string_view key) {
  switch (kind) {
    case Task::Chat:
      return {};
    case Task::Image:
      return image::route_choices();
    case Task::Video:
    case Task::Music: {
      orvex_json::Array models;
      for (const Tier tier : kPaidTiers) {
        if (auto model = media_default(key, tier.name(), "fal")) models.emplace_back(*model);
      }
      orvex_json::Array out;
      out.push_back(model_choice("fal", std::move(models), true));
      return out;
    }
    case Task::Embed:
      break;
  }
  orvex_json::Array out;
  for (std::string_view id : {"openai", "custom"}) {
    const std::vector<std::string> known = orvex_provider::embedding::embedding_models(id);
    orvex_json::Array models;
    for (const std::string& model : known) models.emplace_back(model);
    if (known.empty()) models.emplace_back("nomic-embed-text");
    out.push_back(model_choice(id, std::move(models), known.empty()));
  }
  return out;
}

// One task row; the names of its tiers that resolve go to `ready_tiers`.
orvex_json::Value task_row(const Settings& settings, const TaskRow& row, const Sources& sources,
                           std::vector<std::string>& ready_tiers) {
  orvex_json::Array tiers;
  for (const Tier tier : row.kind.tiers()) {
    const AiRoute* stored = router::stored_route(settings, row.key, tier.name());
    const auto resolved = router::resolve_row(settings, row.kind, row.key, tier, sources);
    const bool follows =
        row.kind == Task::Chat && (tier == Tier::Default || (tier == Tier::Medium && stored == nullptr));
    orvex_json::Object one;
    one.push_back("tier", tier.name());
    one.push_back("providerId", stored != nullptr ? orvex_json::Value(stored->provider_id) : orvex_json::Value());
    one.push_back("modelId", stored != nullptr ? orvex_json::Value(stored->model_id) : orvex_json::Value());
    one.push_back("followsAssistant", follows);
    one.push_back("editable", tier != Tier::Default);
    one.push_back("ready", resolved.has_value());
    if (resolved) ready_tiers.emplace_back(tier.name());
    one.push_back("problem", resolved ? orvex_json::Value() : orvex_json::Value(resolved.error().message));
    tiers.emplace_back(std::move(one));
  }
  orvex_json::Object out;
  out.push_back("task", row.key);
  out.push_back("supported", true);
  out.push_back("tiers", std::move(tiers));
  out.push_back("providers", task_providers(row.kind, row.key));
  return out;
}

orvex_json::Value route_json(const AiRoute& route) {
  orvex_json::Object out;
  out.push_back("task", route.task);
  out.push_back("tier", route.tier);
  out.push_back("providerId", route.provider_id);
  out.push_back("modelId", route.model_id);
  return out;
}

// The chat routes suggested from the first listed provider with a key and two priced models.
void suggest_chat(const Settings& settings, const Sources& sources, std::vector<AiRoute>& out) {
  for (std::string_view id : kChatProviders) {
    const std::optional<orvex_provider::ProviderProfile> found = orvex_provider::profile(id, sources);
    if (!found || found->key_entry.empty() || !orvex_provider::resolve_key(*found, sources)) continue;
    std::vector<std::pair<double, std::string>> priced;
    for (const std::string& model : found->models) {
      const auto info = orvexcode_provider::registry::get_model_info(model, found->id);
      const double sum = info.cost.input + info.cost.output;
      if (sum > 0) priced.emplace_back(sum, model);
    }
    if (priced.size() < 2) continue;
    std::ranges::stable_sort(priced, {}, &std::pair<double, std::string>::first);
    if (router::stored_route(settings, "chat", "cheap") == nullptr) {
      out.push_back({"chat", "cheap", found->id, priced.front().second});
    }
    if (router::stored_route(settings, "chat", "expensive") == nullptr) {
      out.push_back({"chat", "expensive", found->id, priced.back().second});
    }
    return;
  }
}

void add_unless_stored(const Settings& settings, AiRoute route, std::vector<AiRoute>& out) {
  if (router::stored_route(settings, route.task, route.tier) != nullptr) return;
  out.push_back(std::move(route));
}

}  // namespace

std::optional<std::string_view> media_default(std::string_view key, std::string_view tier,
                                              std::string_view provider_id) {
  if (provider_id != "fal") return std::nullopt;
  for (const MediaDefault& row : kMediaDefaults) {
    if (row.key != key) continue;
    for (std::size_t i = 0; i < kPaidTiers.size(); ++i) {
      if (kPaidTiers[i].name() == tier) return row.models[i];
    }
  }
  return std::nullopt;
}

std::vector<AiRoute> suggested(const Settings& settings, const Sources& sources) {
  std::vector<AiRoute> out;
  suggest_chat(settings, sources, out);
  for (AiRoute& route : image::suggested(settings, sources)) out.push_back(std::move(route));
  const std::optional<orvex_provider::ProviderProfile> openai = orvex_provider::profile("openai", sources);
  if (openai && orvex_provider::resolve_key(*openai, sources)) {
    add_unless_stored(settings, {"embed", "medium", "openai", "text-embedding-3-small"}, out);
    add_unless_stored(settings, {"embed", "expensive", "openai", "text-embedding-3-large"}, out);
  }
  if (settings.provider.provider_id == "custom" && !settings.provider.demo) {
    add_unless_stored(settings, {"embed", "cheap", "custom", "nomic-embed-text"}, out);
  }
  if (providers::key_for("fal", sources)) {
    for (std::string_view key : {"video", "video.edit", "music"}) {
      for (const Tier tier : kPaidTiers) {
        const std::string_view model = *media_default(key, tier.name(), "fal");
        add_unless_stored(settings, {std::string(key), std::string(tier.name()), "fal", std::string(model)}, out);
      }
    }
  }
  return out;
}

orvex_json::Value view(const Settings& settings, const Sources& sources) {
  orvex_json::Array rows;
  for (std::string_view id : kChatProviders) {
    if (auto row = provider_row(settings, id, sources)) rows.push_back(std::move(*row));
  }
  rows.push_back(fal_row(sources));

  // The rows keyed by their kind's own name resolve as the router's capabilities do: their ready
  // tiers are the capabilities, so nothing is resolved twice.
  orvex_json::Array tasks;
  std::map<std::string, std::vector<std::string>> capabilities;
  for (const TaskRow& row : kTaskRows) {
    std::vector<std::string> ready_tiers;
    tasks.push_back(task_row(settings, row, sources, ready_tiers));
    if (row.key == row.kind.name() && !ready_tiers.empty()) {
      capabilities.emplace(std::string(row.key), std::move(ready_tiers));
    }
  }
  orvex_json::Object capabilities_view;
  for (const auto& [kind, tiers] : capabilities) capabilities_view.push_back(kind, strings(tiers));

  const std::optional<router::Route> own = router::assistant_route(settings, sources);
  orvex_json::Object assistant;
  assistant.push_back("ready", own.has_value());
  assistant.push_back("providerId", own ? orvex_json::Value(own->provider_id) : orvex_json::Value());
  assistant.push_back("modelId", own ? orvex_json::Value(own->model_id) : orvex_json::Value());

  orvex_json::Array suggestions;
  for (const AiRoute& route : suggested(settings, sources)) suggestions.push_back(route_json(route));

  orvex_json::Object out;
  out.push_back("providers", std::move(rows));
  out.push_back("tasks", std::move(tasks));
  out.push_back("assistant", std::move(assistant));
  out.push_back("suggested", std::move(suggestions));
  out.push_back("capabilities", std::move(capabilities_view));
  return out;
}

orvex_json::Value view(orvex_host::host::Host& host, const Sources& sources) {
  const std::shared_ptr<const Settings> snapshot = host.settings().get();
  return view(*snapshot, sources);
}

Result<orvex_json::Value> set_route(orvex_host::host::Host& host, orvex_json::Value args, const Sources& sources) {
  Result<SetRouteArgs> given = orvex_wm_types::error::parse<SetRouteArgs>(std::move(args));
  if (!given) return std::unexpected(std::move(given.error()));

  std::optional<Task> kind = Task::parse(given->task);
  std::string key;
  if (kind) {
    key = std::string(kind->name());
  } else if (orvex_text::trim(given->task) == "video.edit") {
    kind = Task::Video;
    key = "video.edit";
  } else {
    return std::unexpected(ApiError(code::invalid_args, "no AI task " + orvex_json::quoted(given->task)));
  }
  const std::optional<Tier> tier = Tier::parse(given->tier);
  if (!tier || !kind->offers(*tier)) {
    return std::unexpected(
        ApiError(code::invalid_args, fmt::format("{} has no tier {}", kind->name(), orvex_json::quoted(given->tier))));
  }
  if (*tier == Tier::Default) {
    return std::unexpected(
        ApiError(code::invalid_args,
                 "the default chat tier is always the assistant's model; change it in Settings \u25B8 Model"));
  }

  std::optional<orvex_settings::ai::RouteChoice> choice;
  const std::string provider_id(orvex_text::trim(given->provider_id.value_or("")));
  if (!provider_id.empty()) {
    std::string model_id(orvex_text::trim(given->model_id.value_or("")));
    if (model_id.empty()) {
      const std::optional<std::string_view> fallback = media_default(key, tier->name(), provider_id);
      if (!fallback) return std::unexpected(ApiError(code::invalid_args, "choose a model as well"));
      model_id = std::string(*fallback);
    }
    if (!router::serves(*kind, provider_id, sources)) {
      return std::unexpected(
          ApiError(code::invalid_args, fmt::format("{} cannot serve {}", provider_id, kind->name())));
    }
    choice = orvex_settings::ai::RouteChoice{provider_id, std::move(model_id)};
  }

  const std::string tier_name(tier->name());
  auto saved = host.settings().update([&](Settings& s) { s.ai.set_route(key, tier_name, choice); });
  if (!saved) return std::unexpected(std::move(saved.error()));
  return view(host, sources);
}

Result<orvex_json::Value> use_suggested(orvex_host::host::Host& host, const Sources& sources) {
  const std::shared_ptr<const Settings> snapshot = host.settings().get();
  const std::vector<AiRoute> routes = suggested(*snapshot, sources);
  auto saved = host.settings().update([&](Settings& s) {
    for (const AiRoute& route : routes) {
      s.ai.set_route(route.task, route.tier, orvex_settings::ai::RouteChoice{route.provider_id, route.model_id});
    }
  });
  if (!saved) return std::unexpected(std::move(saved.error()));
  return view(host, sources);
}

orvex_engine::Task<Result<orvex_json::Value>> command(orvex_host::host::Host& host, std::string name,
                                                      orvex_json::Value args,
                                                      orvex_provider::connection_test::World world) {
  for (std::string_view id : {"openai-codex", "xai"}) {
    std::string provider_id(id);
    orvex_provider::connection_test::World each = world;
    co_await orvex_provider::connection_test::refresh_sign_in(std::move(provider_id), std::move(each));
  }
  const Sources& sources = world.from.sources;
  if (name == "ai.settings") co_return view(host, sources);
  if (name == "ai.setRoute") co_return set_route(host, std::move(args), sources);
  if (name == "ai.useSuggested") co_return use_suggested(host, sources);
  if (name == "ai.capabilities") {
    const std::shared_ptr<const Settings> snapshot = host.settings().get();
    co_return capabilities_json(*snapshot, sources);
  }
  co_return std::unexpected(ApiError(code::unknown_command, name + " is not an ai command"));
}

std::optional<std::string> row_of(orvex_host::host::Host& host, const orvex_json::Value& args) {
  const orvex_json::Object* fields = args.if_object();
  if (fields == nullptr) return std::nullopt;
  const orvex_json::Value* given = fields->find("providerId");
  if (given == nullptr || !given->is_string()) return std::nullopt;
  const std::string_view id = orvex_text::trim(given->as_string());
  if (id.empty()) return std::nullopt;
  const std::shared_ptr<const Settings> snapshot = host.settings().get();
  if (id == snapshot->provider.provider_id) return std::nullopt;
  return std::string(id);
}

orvex_engine::Task<std::optional<Result<orvex_json::Value>>> row_test(orvex_host::host::Host& host,
                                                                      orvex_json::Value args,
                                                                      orvex_provider::connection_test::World world) {
  const std::optional<std::string> row = row_of(host, args);
  if (!row) co_return std::nullopt;
  const Sources& sources = world.from.sources;
  if (const auto family = orvex_settings::provider::non_chat_family(*row)) {
    const bool found = family_key(*family, sources) != "none";
    orvex_json::Object out;
    out.push_back("ok", found);
    out.push_back("message",
                  found ? fmt::format("{0} key found. {0} checks it on the first image request.", family->label)
                        : family_key_message(*family, "none"));
    co_return Result<orvex_json::Value>(orvex_json::Value(std::move(out)));
  }
  const std::optional<orvex_provider::ProviderProfile> found = orvex_provider::profile(*row, sources);
  if (!found || *row == "demo") {
    co_return Result<orvex_json::Value>(std::unexpected(ApiError(code::invalid_args, "no such provider: " + *row)));
  }
  const std::shared_ptr<const Settings> snapshot = host.settings().get();
  ProviderSettings tested = row_settings(*snapshot, *row, found);
  Result<orvex_json::Value> answer =
      co_await orvex_provider::connection_test::test_settings(std::move(tested), host, std::move(world));
  co_return answer;
}

std::string_view family_key(const NonChatFamily& family, const Sources& sources) {
  const std::map<std::string, std::string> saved = sources.saved_keys();
  if (const auto it = saved.find(std::string(family.credentials_key));
      it != saved.end() && !orvex_text::trim(it->second).empty()) {
    return "saved";
  }
  if (const std::optional<std::string> from_env = sources.env(family.key_variable);
      from_env && !orvex_text::trim(*from_env).empty()) {
    return "environment";
  }
  return "none";
}

std::string family_key_message(const NonChatFamily& family, std::string_view source) {
  if (source != "none") {
    return fmt::format("{} key {}.", family.label, source == "saved" ? "saved" : "read from the environment");
  }
  return fmt::format(
      "No {0} key yet. Paste it here, or set {1} in the environment of the desktop session (for example in "
      "~/.profile): {1} set only in a terminal's shell profile such as ~/.bashrc is not seen when Orvex is "
      "started from the desktop.",
      family.label, family.key_variable);
}

ProviderSettings row_settings(const Settings& settings, std::string_view provider_id,
                              const std::optional<orvex_provider::ProviderProfile>& found) {
  ProviderSettings out;
  out.provider_id = std::string(provider_id);
  out.demo = false;
  out.quillmark_base_url = settings.provider.quillmark_base_url;
  const bool assistants = provider_id == settings.provider.provider_id;
  const auto named =
      std::ranges::find_if(settings.ai.routes, [&](const AiRoute& r) { return r.provider_id == provider_id; });
  if (named != settings.ai.routes.end()) {
    out.model_id = named->model_id;
  } else if (assistants && settings.provider.model_id) {
    out.model_id = settings.provider.model_id;
  } else if (found && !found->models.empty()) {
    out.model_id = found->models.front();
  }
  if (assistants) out.base_url = settings.provider.base_url;
  return out;
}

}  // namespace orvex_ai::settings_api
