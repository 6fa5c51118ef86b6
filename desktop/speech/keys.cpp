#include "desktop/speech/keys.h"

#include <cstdlib>
#include <utility>

#include "desktop/settings/credentials.h"
#include "libs/platform/text/redact.h"
#include "libs/platform/text/white_space.h"

namespace orvex_speech::keys {

orvex_json::Value KeySource::view() const {
  switch (kind) {
  case Kind::saved:
    return orvex_json::Object{{"kind", "saved"}};
  case Kind::environment:
    return orvex_json::Object{{"kind", "environment"}, {"detail", detail}};
  case Kind::none:
    break;
  }
  return orvex_json::Object{{"kind", "none"}};
}

std::optional<VoiceKey> resolve_key() {
  const orvex_settings::provider::Credentials saved =
      orvex_settings::provider::load_credentials();
  if (auto it = saved.api_keys.find(std::string(kSavedId));
      it != saved.api_keys.end() && !orvex_text::trim(it->second).empty()) {
    return VoiceKey{it->second, KeySource{KeySource::Kind::saved, {}}};
  }
  for (const char *name : {"OPENAI_REALTIME_API_KEY", "OPENAI_API_KEY"}) {
    const char *value = std::getenv(name);
    if (value != nullptr && !orvex_text::trim(value).empty()) {
      return VoiceKey{value, KeySource{KeySource::Kind::environment, name}};
    }
  }
  return std::nullopt;
}

std::string redact(std::string_view text) {
  return orvex_crash_reports::redact::redact_with(
      text, orvex_settings::provider::load_credentials().api_keys);
}

} // namespace orvex_speech::keys
