#include "desktop/provider/profiles.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>
#include <utility>

#include "desktop/provider/chatgpt_signin.h"
#include "desktop/provider/codex_catalog.h"
#include "desktop/provider/grok_signin.h"
#include "desktop/settings/credentials.h"
#include "libs/agent/provider/orvexcode-provider/openai_compatible.h"
#include "libs/agent/provider/orvexcode-provider/quillmark.h"
#include "libs/platform/text/redact.h"
#include "libs/platform/text/white_space.h"
#include "libs/platform/url/url.h"

namespace orvex_provider {

namespace {

// The process-wide sign-in states, read without waiting: their flags are atomic.
class ProcessSignIns final : public SignInFacts {
 public:
  std::optional<bool> chatgpt_signed_in() const override { return codex_auth::state().signed_in(); }
  std::optional<bool> grok_signed_in() const override { return grok_auth::state().signed_in(); }
  std::vector<std::string> served_codex_models() const override {
    return codex_catalog::served().value_or(std::vector<std::string>{});
  }
};

namespace registry = orvexcode_provider::registry;
namespace quillmark = orvexcode_provider::quillmark;
using namespace std::string_view_literals;

constexpr std::array kOffered = {"demo"sv,      "anthropic-cli"sv, "openai-codex"sv, "grok-cli"sv, "anthropic"sv,
                                 "openai"sv,    "xai"sv,           "quillmark"sv,    "custom"sv};

constexpr std::string_view kSignInHint = "Signs in with your subscription. If it has not been set up: ";
constexpr std::string_view kCodexLogin = "codex login";
constexpr std::string_view kGrokLogin = "grok login";

bool offered(std::string_view id) { return std::ranges::find(kOffered, id) != kOffered.end(); }

bool blank(std::string_view text) { return orvex_text::trim(text).empty(); }

// The command-line or subscription kind: a provider that takes no key at all.
bool subscription_kind(const registry::ProviderEntry& entry) {
  return entry.key_requirement == registry::KeyRequirement::NoKey;
}

std::vector<std::string> catalogue_models(const registry::ProviderEntry& entry) {
  std::vector<std::string> ids;
  for (const registry::ModelEntry* model : registry::get_models_for_provider(entry.id)) ids.emplace_back(model->id);
  if (ids.empty() && !entry.custom_models && !entry.default_model.empty()) ids.emplace_back(entry.default_model);
  return ids;
}

LocalAuth from_flag(std::optional<bool> signed_in, std::string_view command) {
  if (signed_in.value_or(false)) return {LocalAuth::State::SignedIn, {}};
  return {LocalAuth::State::NotSignedIn, std::string(command)};
}

}  // namespace

std::map<std::string, std::string> Sources::default_saved_keys() {
  return orvex_settings::provider::load_credentials().api_keys;
}

ProviderProfile demo_profile() {
  return ProviderProfile{.id = "demo",
                         .display_name = "Demo (no model)",
                         .endpoint = "",
                         .api = "deterministic",
                         .key_env = "",
                         .key_entry = "",
                         .models = {"demo"},
                         .hint = "Canned replies. Nothing is sent anywhere.",
                         .presets = {},
                         .needs_key = false,
                         .configurable_endpoint = false,
                         .custom_models = false};
}

std::optional<ProviderProfile> from_registry(std::string_view id, const Sources& sources) {
  const registry::ProviderEntry* entry = registry::get_provider(id);
  if (entry == nullptr) return std::nullopt;
  ProviderProfile made;
  made.id = std::string(entry->id);
  made.display_name = std::string(entry->display_name);
  if (entry->endpoint) {
    made.endpoint = std::string(entry->endpoint->default_base_url);
  } else if (entry->probe) {
    made.endpoint = std::string(entry->probe->url);
  }
  made.api = entry->endpoint ? "endpoint" : subscription_kind(*entry) ? "subscription" : "API key";
  if (entry->key && !subscription_kind(*entry)) {
    made.key_env = std::string(entry->key->env_var);
    made.key_entry = std::string(entry->key->credential_entry);
  }
  made.models = catalogue_models(*entry);
  if (made.id == "openai-codex" && sources.sign_ins != nullptr) {
    if (std::vector<std::string> served = sources.sign_ins->served_codex_models(); !served.empty()) {
      made.models = std::move(served);
    }
  }
  made.hint = entry->cli ? std::string(kSignInHint) + std::string(entry->cli->login_command) : std::string(entry->hint);
  if (entry->endpoint) {
    for (const registry::EndpointPreset& preset : entry->endpoint->presets) {
      made.presets.push_back({std::string(preset.id), std::string(preset.label), std::string(preset.base_url),
                              std::string(preset.list_models_command)});
    }
  }
  made.needs_key = entry->key_requirement == registry::KeyRequirement::Required;
  made.configurable_endpoint = entry->endpoint.has_value();
  made.custom_models = entry->custom_models;
  return made;
}

std::optional<ProviderProfile> profile(std::string_view id, const Sources& sources) {
  if (id == "demo") return demo_profile();
  if (!offered(id)) return std::nullopt;
  return from_registry(id, sources);
}

const SignInFacts& process_sign_ins() {
  static const ProcessSignIns facts;
  return facts;
}

std::vector<ProviderProfile> profiles(const Sources& sources) {
  std::vector<ProviderProfile> all;
  for (std::string_view id : kOffered) {
    if (std::optional<ProviderProfile> one = profile(id, sources)) all.push_back(std::move(*one));
  }
  return all;
}

std::optional<ProviderProfile> resolved_profile(const ProviderSettings& settings, const Sources& sources) {
  std::optional<ProviderProfile> found = profile(settings.provider_id, sources);
  if (found && found->configurable_endpoint) {
    const std::optional<std::string_view> configured =
        settings.base_url ? std::optional<std::string_view>(*settings.base_url) : std::nullopt;
    if (std::optional<std::string> base = registry::resolve_base_url(found->id, configured, sources.env)) {
      found->endpoint = std::move(*base);
    }
  }
  if (found && found->id == quillmark::kProviderId) {
    found->endpoint = quillmark_base_url(settings.quillmark_base_url) + std::string(quillmark::kModelsPath);
  }
  return found;
}

std::string quillmark_base_url(const std::optional<std::string>& base_url) {
  std::string_view root = base_url ? orvex_text::trim(*base_url) : std::string_view();
  while (root.ends_with('/')) root.remove_suffix(1);
  return std::string(root.empty() ? quillmark::kDefaultBaseUrl : root);
}

std::optional<std::string> base_url_for(const ProviderSettings& settings) {
  return settings.provider_id == quillmark::kProviderId ? settings.quillmark_base_url : settings.base_url;
}

std::optional<CredentialEntry> credential_entry(std::string_view provider_id) {
  if (const auto family = orvex_settings::provider::non_chat_family(provider_id)) {
    return CredentialEntry{std::string(family->credentials_key), std::string(family->label)};
  }
  // Only the key entry matters here: the default sources read no sign-in state.
  const std::optional<ProviderProfile> found = profile(provider_id);
  if (!found || found->key_entry.empty()) return std::nullopt;
  return CredentialEntry{found->key_entry, found->display_name};
}

std::optional<ResolvedKey> resolve_key(const ProviderProfile& profile, const Sources& sources) {
  if (profile.key_entry.empty()) return std::nullopt;
  const std::map<std::string, std::string> saved = sources.saved_keys();
  if (const auto it = saved.find(profile.key_entry); it != saved.end() && !blank(it->second)) {
    return ResolvedKey{it->second, key_source::Saved{}};
  }
  if (!profile.key_env.empty()) {
    if (std::optional<std::string> value = sources.env(profile.key_env); value && !blank(*value)) {
      return ResolvedKey{std::move(*value), key_source::Environment{profile.key_env}};
    }
  }
  return std::nullopt;
}

LocalAuth local_auth(std::string_view id, const Sources& sources) {
  const SignInFacts* sign_ins = sources.sign_ins;
  if (id == "openai-codex") return from_flag(sign_ins ? sign_ins->chatgpt_signed_in() : std::nullopt, kCodexLogin);
  if (id == "xai" || id == "grok-cli") {
    return from_flag(sign_ins ? sign_ins->grok_signed_in() : std::nullopt, kGrokLogin);
  }
  const registry::ProviderEntry* entry = registry::get_provider(id);
  if (entry == nullptr || !entry->cli) return {};
  const std::optional<std::string> home = sources.env("HOME");
  const std::filesystem::path config = std::filesystem::path(home ? *home : ".") / entry->cli->config_path;
  std::error_code ignored;
  if (std::filesystem::exists(config, ignored)) return {LocalAuth::State::SignedIn, {}};
  return {LocalAuth::State::NotSignedIn, std::string(entry->cli->login_command)};
}

std::optional<SubscriptionSignin> subscription_signin(std::string_view id) {
  if (id == "openai-codex" || id == "openai") return SubscriptionSignin::ChatGpt;
  if (id == "grok-cli" || id == "xai") return SubscriptionSignin::Grok;
  return std::nullopt;
}

Status status(const ProviderSettings& settings, const Sources& sources) {
  const ProviderProfile p = resolved_profile(settings, sources).value_or(demo_profile());
  Status out{.provider_id = p.id,
             .display_name = p.display_name,
             .endpoint = p.endpoint,
             .api = p.api,
             .model_id = settings.model_id,
             .models = p.models,
             .configurable_endpoint = p.configurable_endpoint,
             .custom_models = p.custom_models,
             .presets = p.presets,
             .demo = settings.demo,
             .ready = false,
             .message = {},
             .key_source = key_source::None{},
             .action = std::nullopt,
             .subscription = std::nullopt};
  if (settings.demo) {
    out.ready = true;
    out.message = "Demo mode: replies are canned, and nothing is sent anywhere.";
    out.action = "Turn off demo mode and add a key to use a real model.";
    return out;
  }
  if (const std::optional<SubscriptionSignin> signin = subscription_signin(p.id)) {
    out.subscription = *signin == SubscriptionSignin::ChatGpt ? "codex" : "grok";
  }
  const std::optional<ResolvedKey> key = resolve_key(p, sources);
  const LocalAuth local = local_auth(p.id, sources);
  const std::optional<std::string>& model = settings.model_id;
  const bool needs_key = p.needs_key && local.state != LocalAuth::State::SignedIn;
  if (key) out.key_source = key->source;

  const auto ready = [&](bool signed_in_already) {
    out.ready = true;
    if (p.configurable_endpoint) {
      out.message = "Ready: " + *model + " at " + p.endpoint + ".";
    } else {
      out.message = "Ready: " + *model + " on " + p.display_name + (signed_in_already ? ", signed in already." : ".");
    }
  };
  const auto no_model = [&] {
    out.message = "No model chosen.";
    out.action = "Pick a model above.";
  };
  const auto not_signed_in = [&](std::string action) {
    out.message = "Not signed in to " + p.display_name + ".";
    out.action = std::move(action);
  };

  if (key) {
    if (model) {
      ready(false);
    } else {
      no_model();
    }
  } else if (needs_key) {
    if (local.state == LocalAuth::State::NotSignedIn) {
      not_signed_in("Press Sign in below, or paste an API key instead.");
    } else {
      out.message = "No API key for " + p.display_name + ".";
      out.action = "Paste your key below. (Or set " + p.key_env + " before launching.)";
    }
  } else if (!model) {
    no_model();
  } else if (local.state == LocalAuth::State::SignedIn) {
    ready(true);
  } else if (local.state == LocalAuth::State::None) {
    ready(false);
    out.action = p.hint;
  } else {
    constexpr std::array kSignInHere = {"xai"sv, "openai"sv, "openai-codex"sv, "grok-cli"sv};
    not_signed_in(std::ranges::find(kSignInHere, p.id) != kSignInHere.end()
                      ? std::string("Press Sign in below.")
                      : "Run `" + local.command + "` in a terminal.");
  }
  return out;
}

std::optional<std::string> key_refused_for(std::string_view endpoint) {
  return orvexcode_provider::openai_compatible::key_refused_for(endpoint);
}

std::string redact(std::string_view text, const Sources& sources) {
  return orvex_crash_reports::redact::redact_with(text, sources.saved_keys());
}

std::optional<orvex_settings::provider::Profile> SettingsProfiles::profile(std::string_view provider_id) const {
  std::optional<ProviderProfile> found = orvex_provider::profile(provider_id, sources_);
  if (!found) return std::nullopt;
  return orvex_settings::provider::Profile{.models = std::move(found->models), .custom_models = found->custom_models};
}

bool SettingsProfiles::catalogue_knows(std::string_view model_id) const {
  return registry::find_model(model_id) != nullptr;
}

}  // namespace orvex_provider
