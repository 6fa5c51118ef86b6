// The providers as the workbench presents them: a profile for each chat provider the person can
// pick, the API key a provider uses and where it came from, the local or subscription sign-in it
// relies on, and the readiness report (`Status`) that the settings page, the command API and the
// lanes show. `redact` masks the saved keys in a text before it is logged or shown.
//
// Everything here is a plain synchronous function without state of its own, callable from any
// thread. What the functions read of the world (environment variables, the provider credentials
// file, the sign-in states) comes through `Sources`, so tests give their own.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/settings/provider.h"
#include "libs/agent/provider/orvexcode-provider/registry.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/tagged.h"

namespace orvex_provider {

using orvex_settings::provider::ProviderSettings;

// A ready-made endpoint for the custom provider.
struct Preset {
  std::string id;
  std::string name;
  std::string base_url;
  std::string list_models_command;

  static auto json_record() {
    using orvex_json::field;
    using S = Preset;
    return orvex_json::record<S>("Preset", field("id", &S::id), field("name", &S::name),
                                 field("baseUrl", &S::base_url), field("listModelsCommand", &S::list_models_command));
  }
  friend bool operator==(const Preset&, const Preset&) = default;
};

// One provider as the workbench presents it.
struct ProviderProfile {
  std::string id;
  std::string display_name;
  // A configurable endpoint's base URL; otherwise the provider's probe URL, or empty.
  std::string endpoint;
  // "endpoint", "subscription", "API key" ("deterministic" for the demo).
  std::string api;
  std::string key_env;    // the variable that may hold the key; empty when none
  std::string key_entry;  // its entry in the credentials file; empty when the provider takes no key
  std::vector<std::string> models;
  std::string hint;
  std::vector<Preset> presets;
  bool needs_key = false;
  bool configurable_endpoint = false;
  bool custom_models = false;  // any model id may be typed; `models` only suggests

  friend bool operator==(const ProviderProfile&, const ProviderProfile&) = default;
};

// Where a resolved key came from. JSON: {"kind": "none"}, {"kind": "saved"} or
// {"kind": "environment", "detail": <variable name>}.
namespace key_source {
struct None {
  friend bool operator==(const None&, const None&) = default;
};
// The provider credentials file.
struct Saved {
  friend bool operator==(const Saved&, const Saved&) = default;
};
struct Environment {
  std::string detail;  // the variable's name
  static auto json_record() {
    return orvex_json::record<Environment>("Environment", orvex_json::field("detail", &Environment::detail));
  }
  friend bool operator==(const Environment&, const Environment&) = default;
};
using KeySource = std::variant<None, Saved, Environment>;
// Beside the alternatives, where argument-dependent lookup finds it.
inline auto json_tagged(std::type_identity<KeySource>) {
  return orvex_json::tagged<KeySource>("KeySource", "kind", orvex_json::alternative<None>("none"),
                                       orvex_json::alternative<Saved>("saved"),
                                       orvex_json::alternative<Environment>("environment"));
}
}  // namespace key_source
using key_source::KeySource;

// A key as stored or read (never trimmed) and where it came from.
struct ResolvedKey {
  std::string key;
  KeySource source;
  friend bool operator==(const ResolvedKey&, const ResolvedKey&) = default;
};

// The local command-line or subscription sign-in a provider relies on.
struct LocalAuth {
  enum class State { None, SignedIn, NotSignedIn };
  State state = State::None;  // None: no local sign-in applies
  std::string command;        // NotSignedIn: the command that signs in ("claude login")
  friend bool operator==(const LocalAuth&, const LocalAuth&) = default;
};

// The subscription sign-in flow a provider uses: ChatGPT's or Grok's.
enum class SubscriptionSignin { ChatGpt, Grok };

// A provider's readiness, written as JSON with its keys in this order.
struct Status {
  std::string provider_id;
  std::string display_name;
  std::string endpoint;
  std::string api;
  std::optional<std::string> model_id;
  std::vector<std::string> models;
  bool configurable_endpoint = false;
  bool custom_models = false;
  std::vector<Preset> presets;
  bool demo = false;
  bool ready = false;
  std::string message;
  KeySource key_source;
  std::optional<std::string> action;
  std::optional<std::string> subscription;  // "codex" or "grok"; left out when none

  static auto json_record() {
    using orvex_json::field;
    using S = Status;
    return orvex_json::record<S>(
        "Status", field("providerId", &S::provider_id), field("displayName", &S::display_name),
        field("endpoint", &S::endpoint), field("api", &S::api), field("modelId", &S::model_id).null_if_absent(),
        field("models", &S::models), field("configurableEndpoint", &S::configurable_endpoint),
        field("customModels", &S::custom_models), field("presets", &S::presets), field("demo", &S::demo),
        field("ready", &S::ready), field("message", &S::message), field("keySource", &S::key_source),
        field("action", &S::action).null_if_absent(), field("subscription", &S::subscription));
  }
  friend bool operator==(const Status&, const Status&) = default;
};

// What the profiles read of the ChatGPT and Grok sign-in states and of the ChatGPT account's model
// catalogue, at the time of each call. Reading never waits.
class SignInFacts {
 public:
  virtual ~SignInFacts() = default;
  // The ChatGPT sign-in's signed-in flag, taken for reading without waiting; none while it is busy.
  virtual std::optional<bool> chatgpt_signed_in() const = 0;
  // The same for the Grok sign-in.
  virtual std::optional<bool> grok_signed_in() const = 0;
  // The model ids the ChatGPT account serves; empty while none are known.
  virtual std::vector<std::string> served_codex_models() const = 0;
};

// The sign-in states and the account's model catalogue of this process.
const SignInFacts& process_sign_ins();

// What the functions here read of the world. The defaults read this process: its environment,
// the provider credentials file and its sign-in states. `env` and `saved_keys` are always set.
struct Sources {
  // Environment variables: the provider key variables, ORVEX_CUSTOM_BASE_URL, HOME.
  orvexcode_provider::registry::EnvLookup env = orvexcode_provider::registry::process_env;
  // The credentials file's entries, entry name to key as stored (empty when it cannot be read).
  std::function<std::map<std::string, std::string>()> saved_keys = default_saved_keys;
  // Null: nobody is signed in and no served models are known.
  const SignInFacts* sign_ins = &process_sign_ins();

  static std::map<std::string, std::string> default_saved_keys();
};

// The nine profiles in their order: "demo", "anthropic-cli", "openai-codex", "grok-cli",
// "anthropic", "openai", "xai", "quillmark", "custom" (one whose registry entry is missing is
// skipped).
std::vector<ProviderProfile> profiles(const Sources& sources = {});

// The profile of exactly that id among the nine; none for every other id, also for registry ids
// such as "openrouter" that are not offered here.
std::optional<ProviderProfile> profile(std::string_view id, const Sources& sources = {});

ProviderProfile demo_profile();

// The profile made from the registry entry of that id; none when the registry has no entry.
std::optional<ProviderProfile> from_registry(std::string_view id, const Sources& sources = {});

// The profile of the settings' provider, a configurable endpoint replaced by the address the
// settings and the environment resolve to, and Quillmark's address by the model list at the root
// that `quillmark_base_url` makes of the settings' Quillmark address.
std::optional<ProviderProfile> resolved_profile(const ProviderSettings& settings, const Sources& sources = {});

// The root of the Quillmark service: the settings' Quillmark address (`quillmark_base_url`)
// trimmed, without trailing "/", when that leaves any text; else the service's default root.
std::string quillmark_base_url(const std::optional<std::string>& base_url);

// The address the settings give their own provider, as `orvexcode::build` takes it: Quillmark's
// own address for "quillmark", the shared base URL for every other provider.
std::optional<std::string> base_url_for(const ProviderSettings& settings);

// The credentials entry under which a provider's key is saved, and its label: a non-chat
// family's ("fal") entry and label; else a profile's `key_entry` and display name; else none.
struct CredentialEntry {
  std::string entry;
  std::string label;
  friend bool operator==(const CredentialEntry&, const CredentialEntry&) = default;
};
std::optional<CredentialEntry> credential_entry(std::string_view provider_id);

// The profile's key: the saved entry when it is not blank, else its variable when set and not
// blank; the key is answered as stored. Profiles without a key entry never resolve one.
std::optional<ResolvedKey> resolve_key(const ProviderProfile& profile, const Sources& sources = {});

// The local sign-in of a provider id. A busy sign-in flag counts as not signed in.
LocalAuth local_auth(std::string_view id, const Sources& sources = {});

// "openai-codex" and "openai": ChatGPT; "grok-cli" and "xai": Grok; otherwise none.
std::optional<SubscriptionSignin> subscription_signin(std::string_view id);

// The readiness of the provider the settings name (the demo profile's fields for an id that
// `profile` does not know).
Status status(const ProviderSettings& settings, const Sources& sources = {});

// Why a key may not go to `endpoint`, or none when it may: a key never goes over plain http to
// another machine than this one (another scheme than http and https is the adapter's to refuse): "the custom provider sends its key only over https (or
// to this machine)".
std::optional<std::string> key_refused_for(std::string_view endpoint);

// The text with every saved key (the credentials file's values) and the known key shapes masked.
std::string redact(std::string_view text, const Sources& sources = {});

// What switching providers in the settings asks of the profiles: a provider's offered models and
// whether it takes typed model names, from `profile`; and whether a model id (or alias) is built
// in, for any provider.
class SettingsProfiles final : public orvex_settings::provider::Profiles {
 public:
  explicit SettingsProfiles(Sources sources = {}) : sources_(std::move(sources)) {}
  std::optional<orvex_settings::provider::Profile> profile(std::string_view provider_id) const override;
  bool catalogue_knows(std::string_view model_id) const override;

 private:
  Sources sources_;
};

}  // namespace orvex_provider
