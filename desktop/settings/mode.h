// The assistant's manner of answering, kept as `responseMode` in the prompt settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

#include "desktop/settings/behavior.h"  // orvex_json::WrappedWordsCodec
#include "libs/platform/json/record.h"

namespace orvex_settings::mode {

// "casual" or "debug". `ResponseMode::Casual` and `ResponseMode::Debug` work as enumerators; the
// mode picks the assistant's reply style of the same name.
struct ResponseMode {
  enum Value : std::uint8_t { Casual, Debug };

  constexpr ResponseMode() noexcept = default;
  constexpr ResponseMode(Value v) noexcept : value(v) {}
  constexpr operator Value() const noexcept { return value; }

  // A mode word from command arguments, trimmed, ASCII letters without regard to case: "casual",
  // "normal" and "concise" give casual, "debug" and "verbose" give debug; empty text and every
  // other word give none. The stored form accepts only "casual" and "debug" (the JSON reader).
  static std::optional<ResponseMode> parse(std::string_view text);

  // The stored word: "casual" or "debug".
  std::string_view word() const;

  Value value = Casual;
};

inline auto json_words(std::type_identity<ResponseMode::Value>) {
  return orvex_json::words<ResponseMode::Value>({{ResponseMode::Casual, "casual"}, {ResponseMode::Debug, "debug"}})
      .bare_only();
}

}  // namespace orvex_settings::mode

// Written and read as its word; any other text is an "unknown variant".
template <>
struct orvex_json::Codec<orvex_settings::mode::ResponseMode>
    : orvex_json::WrappedWordsCodec<orvex_settings::mode::ResponseMode> {};
