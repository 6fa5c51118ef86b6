#include "desktop/ai/router.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "desktop/host/host.h"
#include "desktop/provider/orvexcode.h"
#include "desktop/settings/provider.h"
#include "libs/platform/text/white_space.h"

namespace orvex_ai::providers {

std::optional<std::string> key_for(std::string_view provider_id, const orvex_provider::Sources& sources) {
  if (const auto family = orvex_settings::provider::non_chat_family(provider_id)) {
    const std::map<std::string, std::string> saved = sources.saved_keys();
    if (const auto it = saved.find(std::string(family->credentials_key)); it != saved.end()) {
      const std::string_view key = orvex_text::trim(it->second);
      if (!key.empty()) return std::string(key);
    }
    if (const std::optional<std::string> from_env = sources.env(family->key_variable)) {
      const std::string_view key = orvex_text::trim(*from_env);
      if (!key.empty()) return std::string(key);
    }
    return std::nullopt;
  }
  if (provider_id == "demo") return std::nullopt;
  const std::optional<orvex_provider::ProviderProfile> found = orvex_provider::profile(provider_id, sources);
  if (!found) return std::nullopt;
  std::optional<orvex_provider::ResolvedKey> resolved = orvex_provider::resolve_key(*found, sources);
  if (!resolved) return std::nullopt;
  return std::move(resolved->key);
}

}  // namespace orvex_ai::providers

namespace orvex_ai::router {

namespace {

using orvex_settings::provider::ProviderSettings;

bool chat_provider(std::string_view id, const orvex_provider::Sources& sources) {
  return id != "demo" && orvex_provider::profile(id, sources).has_value();
}

// The address a route to the provider is sent to: Quillmark's own address for "quillmark", the
// assistant's endpoint for the assistant's provider, else the provider's default.
std::optional<std::string> inherited_base_url(const Settings& settings, std::string_view provider_id) {
  ProviderSettings row;
  row.provider_id = std::string(provider_id);
  row.quillmark_base_url = settings.provider.quillmark_base_url;
  if (provider_id == settings.provider.provider_id) row.base_url = settings.provider.base_url;
  return orvex_provider::base_url_for(row);
}

ProviderSettings settings_for(const Settings& settings, std::string_view provider_id, std::string_view model_id) {
  ProviderSettings out;
  out.provider_id = std::string(provider_id);
  out.model_id = std::string(model_id);
  out.demo = false;
  out.quillmark_base_url = settings.provider.quillmark_base_url;
  if (provider_id == settings.provider.provider_id) out.base_url = settings.provider.base_url;
  return out;
}

std::string joined_tiers(Task kind) {
  std::vector<std::string> names;
  for (const Tier tier : kind.tiers()) names.emplace_back(tier.name());
  return orvex_text::join(names, ", ");
}

// Why a stored route that serves its kind is not ready (resolution step 7).
AiError not_ready(const Settings& settings, Task kind, Tier tier, const orvex_settings::ai::AiRoute& route,
                  const orvex_provider::Sources& sources) {
  const AiError not_ready{error::AiErrorCode::not_configured,
                          fmt::format("The provider chosen for {} {} is not ready: add its key or sign in, in "
                                      "Settings \u25B8 AI.",
                                      tier.name(), kind.name()),
                          std::nullopt};
  if (providers::key_for(route.provider_id, sources)) return not_ready;
  if (orvex_settings::provider::non_chat_family(route.provider_id)) return AiError::route_without_key(kind, tier);
  if (route.provider_id == "demo") return not_ready;
  const std::optional<orvex_provider::ProviderProfile> found = orvex_provider::profile(route.provider_id, sources);
  if (!found || found->key_entry.empty()) return not_ready;
  const orvex_provider::Status now =
      orvex_provider::status(settings_for(settings, route.provider_id, route.model_id), sources);
  if (now.subscription) return not_ready;
  return AiError::route_without_key(kind, tier);
}

}  // namespace

const orvex_settings::ai::AiRoute* stored_route(const Settings& settings, std::string_view key, std::string_view tier) {
  for (const orvex_settings::ai::AiRoute& route : settings.ai.routes) {
    if (route.task == key && route.tier == tier) return &route;
  }
  return nullptr;
}

bool serves(Task kind, std::string_view provider_id, const orvex_provider::Sources& sources) {
  switch (kind) {
    case Task::Chat:
      return chat_provider(provider_id, sources);
    case Task::Image:
      return provider_id == "fal" || provider_id == "openai";
    case Task::Video:
    case Task::Music:
      return orvex_settings::provider::non_chat_family(provider_id).has_value();
    case Task::Embed:
      break;
  }
  return provider_id == "openai" || provider_id == "custom";
}

bool ready(const Settings& settings, std::string_view provider_id, std::string_view model_id,
           const orvex_provider::Sources& sources) {
  if (orvex_settings::provider::non_chat_family(provider_id)) {
    return providers::key_for(provider_id, sources).has_value();
  }
  if (!chat_provider(provider_id, sources)) return false;
  return orvex_provider::status(settings_for(settings, provider_id, model_id), sources).ready;
}

std::optional<Route> assistant_route(const Settings& settings, const orvex_provider::Sources& sources) {
  const ProviderSettings& assistant = settings.provider;
  if (assistant.demo) return std::nullopt;
  if (!orvex_provider::status(assistant, sources).ready) return std::nullopt;
  if (!assistant.model_id) return std::nullopt;
  return Route{assistant.provider_id, *assistant.model_id, orvex_provider::base_url_for(assistant)};
}

std::expected<Route, AiError> resolve_row(const Settings& settings, Task kind, std::string_view key, Tier tier,
                                          const orvex_provider::Sources& sources) {
  if (kind != Task::Chat && tier == Tier::Default) {
    return std::unexpected(AiError{error::AiErrorCode::invalid_input,
                                   fmt::format("{} has no default tier (it has {})", kind.name(), joined_tiers(kind)),
                                   std::nullopt});
  }
  const orvex_settings::ai::AiRoute* stored = nullptr;
  if (kind == Task::Chat && tier == Tier::Default) {
    if (auto own = assistant_route(settings, sources)) return std::move(*own);
    return std::unexpected(AiError::not_configured(kind, tier));
  }
  stored = stored_route(settings, key, tier.name());
  if (stored == nullptr) {
    if (kind == Task::Chat && tier == Tier::Medium) {
      if (auto own = assistant_route(settings, sources)) return std::move(*own);
    }
    return std::unexpected(AiError::not_configured(kind, tier));
  }
  if (!serves(kind, stored->provider_id, sources)) return std::unexpected(AiError::cannot_serve(kind, tier));
  if (ready(settings, stored->provider_id, stored->model_id, sources)) {
    return Route{stored->provider_id, stored->model_id, inherited_base_url(settings, stored->provider_id)};
  }
  return std::unexpected(not_ready(settings, kind, tier, *stored, sources));
}

std::expected<Route, AiError> resolve(const Settings& settings, Task kind, Tier tier,
                                      const orvex_provider::Sources& sources) {
  return resolve_row(settings, kind, kind.name(), tier, sources);
}

std::map<std::string, std::vector<std::string>> capabilities(const Settings& settings,
                                                             const orvex_provider::Sources& sources) {
  std::map<std::string, std::vector<std::string>> out;
  for (const Task kind : task::kTasks) {
    std::vector<std::string> tiers;
    for (const Tier tier : kind.tiers()) {
      if (resolve(settings, kind, tier, sources)) tiers.emplace_back(tier.name());
    }
    if (!tiers.empty()) out.emplace(std::string(kind.name()), std::move(tiers));
  }
  return out;
}

std::map<std::string, std::map<std::string, AiError>> unavailable(const Settings& settings,
                                                                  const orvex_provider::Sources& sources) {
  std::map<std::string, std::map<std::string, AiError>> out;
  for (const Task kind : task::kTasks) {
    std::map<std::string, AiError> failing;
    for (const Tier tier : kind.tiers()) {
      auto resolved = resolve(settings, kind, tier, sources);
      if (!resolved) failing.emplace(std::string(tier.name()), std::move(resolved.error()));
    }
    if (!failing.empty()) out.emplace(std::string(kind.name()), std::move(failing));
  }
  return out;
}

std::vector<std::string> sign_in_ids(const Settings& settings) {
  std::vector<std::string> ids;
  for (const orvex_settings::ai::AiRoute& route : settings.ai.routes) ids.push_back(route.provider_id);
  ids.push_back(settings.provider.provider_id);
  std::ranges::sort(ids);
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

orvex_engine::Task<void> refresh_sign_ins(Settings settings, orvex_provider::connection_test::World world) {
  const std::vector<std::string> ids = sign_in_ids(settings);
  for (const std::string& id : ids) {
    std::string named = id;
    orvex_provider::connection_test::World copy = world;
    co_await orvex_provider::connection_test::refresh_sign_in(std::move(named), std::move(copy));
  }
}

}  // namespace orvex_ai::router

namespace orvex_ai::models {

std::expected<orvexcode_provider::SharedLanguageModel, std::string> Registry::build(const router::Route& route) {
  return orvex_provider::orvexcode::language_model_for(route.provider_id, route.model_id, route.base_url);
}

std::shared_ptr<ModelBuilder> builder(orvex_host::host::Host& host) {
  if (auto* held = orvex_host::host::state<std::shared_ptr<ModelBuilder>>(host); held != nullptr && *held) {
    return *held;
  }
  return std::make_shared<Registry>();
}

}  // namespace orvex_ai::models
