// The answer of a sign-in poll, shared by the ChatGPT and the Grok sign-ins: one JSON object
// with the key "state" and, for a failed sign-in, its text under "message".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/json/value.h"

namespace orvex_provider::sign_in {

struct Poll {
  enum class State : std::uint8_t { idle, waiting, signed_in, failed };
  State state = State::idle;
  // Why the sign-in failed; only with `failed`.
  std::optional<std::string> message;

  static Poll idle() { return {State::idle, std::nullopt}; }
  static Poll waiting() { return {State::waiting, std::nullopt}; }
  static Poll signed_in() { return {State::signed_in, std::nullopt}; }
  static Poll failed(std::string text) { return {State::failed, std::move(text)}; }

  // "idle", "waiting", "signedIn" or "failed".
  static std::string_view state_name(State state);
  // {"state": ...} and, when failed, "message" after it.
  orvex_json::Value to_json() const;

  friend bool operator==(const Poll&, const Poll&) = default;
};

// The keys both sign-in statuses begin with: "signedIn", "mode", "email", "pendingUrl" (a missing
// text is null).
orvex_json::Object status_object(bool signed_in, const std::optional<std::string>& mode,
                                 const std::optional<std::string>& email, const std::optional<std::string>& pending_url);

// The text, or null.
orvex_json::Value text_or_null(const std::optional<std::string>& text);

}  // namespace orvex_provider::sign_in
