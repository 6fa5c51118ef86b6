// The voice key: the person's own OpenAI key for cloud speech, apart from any
// chat sign-in, and the masking of keys and tokens in every text that speech
// code shows, logs or returns.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/json/value.h"

namespace orvex_speech::keys {

// The provider id under which the voice key is saved.
inline constexpr std::string_view kSavedId = "openai-realtime";

// Where the voice key came from.
struct KeySource {
  enum class Kind : unsigned char { none, saved, environment };
  Kind kind = Kind::none;
  std::string detail; // the variable's name, for `environment`

  // {"kind"} or {"kind", "detail"}.
  orvex_json::Value view() const;
  friend bool operator==(const KeySource &, const KeySource &) = default;
};

struct VoiceKey {
  std::string key; // as stored or as set, untrimmed
  KeySource source;
};

// The first non-blank of: the saved "openai-realtime" key,
// OPENAI_REALTIME_API_KEY, OPENAI_API_KEY. Reads the credentials file and the
// environment on every call.
std::optional<VoiceKey> resolve_key();

// The text with the saved provider keys (in ascending order of provider id) and
// key-shaped tokens masked.
std::string redact(std::string_view text);

} // namespace orvex_speech::keys
