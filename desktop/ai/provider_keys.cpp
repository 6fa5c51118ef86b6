#include "desktop/ai/provider_keys.h"

#include <string>
#include <utility>

#include "desktop/ai/settings_api.h"
#include "desktop/host/events.h"
#include "desktop/host/host.h"
#include "desktop/provider/profiles.h"
#include "desktop/settings/credentials.h"
#include "desktop/settings/store.h"
#include "desktop/shared/model/event.h"
#include "libs/platform/json/record.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/white_space.h"

namespace orvex_ai::settings_api {
namespace {

namespace code = orvex_wm_types::error::code;
namespace credentials = orvex_settings::provider;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_settings::settings::Settings;
using orvex_wm_types::error::ApiError;

constexpr std::string_view kLogTarget = "orvex_ai::settings_api";

// The key commands' arguments as the decoder sees them: any object. Both members are read as
// values, so that a member of another type counts as absent (providerId) or empty (key).
struct KeyArgs {
  std::optional<Value> provider_id;
  std::optional<Value> key;

  static auto json_record() {
    using orvex_json::field;
    using S = KeyArgs;
    return orvex_json::record<S>("KeyArgs", field("providerId", &S::provider_id), field("key", &S::key));
  }
};


ApiError takes_no_key(std::string_view provider_id) {
  return ApiError(code::invalid_args, std::string(provider_id) + " does not use an API key");
}

Value family_status(const orvex_settings::provider::NonChatFamily& family) {
  const std::string_view source = family_key(family);
  const std::string label(family.label);
  std::string message = family_key_message(family, source);
  return Value(Object{{"providerId", std::string(family.provider_id)},
                      {"displayName", label},
                      {"endpoint", std::string(family.base_url)},
                      {"api", "API key"},
                      {"models", Array{}},
                      {"configurableEndpoint", false},
                      {"customModels", false},
                      {"presets", Array{}},
                      {"demo", false},
                      {"ready", source != "none"},
                      {"message", std::move(message)},
                      {"keySource", Value(Object{{"kind", std::string(source)}})}});
}

}  // namespace

Result<void> save_key(std::string_view provider_id, std::string_view key) {
  const std::string trimmed(orvex_text::trim(key));
  if (trimmed.empty()) return std::unexpected(ApiError(code::invalid_args, "the key is empty"));
  const std::optional<orvex_provider::CredentialEntry> entry = orvex_provider::credential_entry(provider_id);
  if (!entry) return std::unexpected(takes_no_key(provider_id));
  auto written = credentials::update_credentials(
      [&](credentials::Credentials& file) { file.api_keys.insert_or_assign(entry->entry, trimmed); });
  if (!written) {
    return std::unexpected(ApiError(written.error().code, entry->label + ": " + written.error().message));
  }
  ORVEX_LOG_INFO(kLogTarget, "[orvex-ai] the {} key was saved", entry->label);
  return {};
}

Result<void> clear_key(std::string_view provider_id) {
  const std::optional<orvex_provider::CredentialEntry> entry = orvex_provider::credential_entry(provider_id);
  if (!entry) return std::unexpected(takes_no_key(provider_id));
  auto written = credentials::update_credentials([&](credentials::Credentials& file) { file.api_keys.erase(entry->entry); });
  if (!written) return std::unexpected(std::move(written.error()));
  ORVEX_LOG_INFO(kLogTarget, "[orvex-ai] the {} key was cleared", entry->label);
  return {};
}

std::optional<Value> row_status(const Settings& settings, std::string_view provider_id) {
  if (const auto family = orvex_settings::provider::non_chat_family(provider_id)) return family_status(*family);
  const std::optional<orvex_provider::ProviderProfile> profile = orvex_provider::profile(provider_id);
  if (!profile || profile->id == "demo") return std::nullopt;
  return orvex_json::to_value(orvex_provider::status(row_settings(settings, provider_id, profile)));
}

Result<std::optional<Value>> key_command(orvex_host::host::Host& host, std::string_view name, Value args) {
  // The decoder's text quotes what it found, which here may be the key itself: arguments that are
  // not an object are refused with a text of our own.
  if (!args.is_null() && !args.is_object()) {
    return std::unexpected(ApiError(code::invalid_args, std::string(name) + " takes an object of arguments"));
  }
  auto decoded = orvex_wm_types::error::parse<KeyArgs>(orvex_wm_types::error::optional(std::move(args)));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  Object named;
  if (decoded->provider_id) named.set("providerId", std::move(*decoded->provider_id));
  const std::optional<std::string> row = row_of(host, Value(std::move(named)));
  const std::shared_ptr<const Settings> settings = host.settings().get();
  const std::string target = row ? *row : settings->provider.provider_id;

  if (name == "providers.saveKey") {
    const std::string* key = decoded->key ? decoded->key->if_string() : nullptr;
    auto saved = save_key(target, key != nullptr ? std::string_view(*key) : std::string_view());
    if (!saved) return std::unexpected(std::move(saved.error()));
  } else {
    // The assistant's provider without a key to forget: nothing to change.
    if (!row && !orvex_provider::credential_entry(target)) return std::optional<Value>();
    auto cleared = clear_key(target);
    if (!cleared) return std::unexpected(std::move(cleared.error()));
  }
  if (!row) return std::optional<Value>();

  host.bus().emit(orvex_desktop_model::events::ProvidersChanged{});
  std::optional<Value> status = row_status(*host.settings().get(), target);
  if (!status) return std::unexpected(ApiError(code::invalid_args, "no such provider: " + target));
  return status;
}

}  // namespace orvex_ai::settings_api
