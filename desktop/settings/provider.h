// The assistant's chat provider (settings member `provider`) and the provider families that serve
// media rather than chat. Provider API keys are not kept here: see credentials.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/json/record.h"

namespace orvex_settings::provider {

// What switching providers needs to know of a provider, from the provider connections.
struct Profile {
  std::vector<std::string> models;  // the models it offers, in order; the first is its default
  bool custom_models = false;       // it takes model names the person types (the "custom" endpoint)
};

// The provider connections' profiles and the built-in model catalogue, as far as switching
// providers asks of them. The provider component implements it; tests give a table of their own.
class Profiles {
 public:
  virtual ~Profiles() = default;
  // The profile of a provider id, or none for an id the connections do not know.
  virtual std::optional<Profile> profile(std::string_view provider_id) const = 0;
  // Whether the built-in model catalogue has a model of that id, of any provider.
  virtual bool catalogue_knows(std::string_view model_id) const = 0;
};

struct ProviderSettings {
  std::string provider_id = "demo";     // a provider id of the connections: "anthropic", "custom", ...
  std::optional<std::string> model_id;  // the chosen model, when one was chosen
  bool demo = true;                     // canned replies, nothing sent to a model
  std::optional<std::string> base_url;  // a self-hosted endpoint in place of the provider's own
  // The Quillmark service's root, whichever provider is chosen; none or blank: the hosted
  // service. Never taken from `base_url`, which may point at another provider's server.
  std::optional<std::string> quillmark_base_url = std::nullopt;

  // Switches to `provider_id` (stored as given), keeping the chosen model only where the new
  // provider can serve it: for a provider that takes custom names, a model the catalogue does not
  // know (a name the person typed); otherwise a model its profile lists. Else the profile's first
  // model, or none when there is no profile or it lists none. `demo`, `base_url` and
  // `quillmark_base_url` stay.
  void select_provider(std::string_view provider_id, const Profiles& profiles);

  static auto json_record() {
    using orvex_json::field;
    using S = ProviderSettings;
    // "quillmarkBaseUrl" is written only when set; the other members always are.
    return orvex_json::record<S>("ProviderSettings", field("providerId", &S::provider_id),
                                 field("modelId", &S::model_id).null_if_absent(), field("demo", &S::demo),
                                 field("baseUrl", &S::base_url).null_if_absent(),
                                 field("quillmarkBaseUrl", &S::quillmark_base_url));
  }
  friend bool operator==(const ProviderSettings&, const ProviderSettings&) = default;
};

// A provider family that serves media rather than chat.
struct NonChatFamily {
  std::string_view provider_id;
  std::string_view credentials_key;  // its entry in the credentials file's `apiKeys`
  std::string_view label;            // shown to the person
  std::string_view key_variable;     // the environment variable that may hold its key
  std::string_view base_url;         // its service
};

// The family of exactly that id ("fal"; case-sensitive, not trimmed), or none.
std::optional<NonChatFamily> non_chat_family(std::string_view provider_id);

}  // namespace orvex_settings::provider
