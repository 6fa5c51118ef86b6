// The three input modes and the five quiet input commands.
//
// Every synthetic pointer or key action runs in one mode: `Light` (page input in one window, the
// person's pointer and keyboard untouched, no consent), `Hard` (real input through the display
// server, behind consent and the guards of guard.h) or `Seat` (page input by DOM events only; the
// pointer commands click, press, release and move have a seat path, everything else treats it as
// `Light`). Commands and settings write a mode as its lower-case word; the settings' `inputMode`
// is the default, and a text that is not a mode word counts as the default, never as an error.
//
// The quiet commands ("input.mode", "input.setMode", "input.status", "input.cursor",
// "input.setCursor") read or change settings without acting: they are answered at once and never
// pass the consent gate.
#pragma once

#include <span>

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_computer_use::input {

using orvex_host::host::Host;
using orvex_wm_types::error::ApiError;

class Mode {
 public:
  enum Kind : std::uint8_t { Light, Hard, Seat };

  constexpr Mode(Kind kind) noexcept : kind_(kind) {}

  // The mode the text names once trimmed of white space at both ends and lower-cased (ASCII):
  // exactly "light", "hard" or "seat"; none for anything else.
  static std::optional<Mode> parse(std::string_view text);

  // "light", "hard" or "seat".
  std::string_view word() const noexcept;
  constexpr Kind kind() const noexcept { return kind_; }

  friend constexpr bool operator==(Mode, Mode) = default;

 private:
  Kind kind_;
};

// The given text when it names a mode, else the settings' `inputMode`, else `Light`.
Mode resolve_mode(Host& host, std::optional<std::string_view> text);
// `resolve_mode` with the command argument "mode", which counts only when it is a JSON string.
Mode effective_mode(Host& host, const orvex_json::Value& args);

// Stores "light" or "hard" as the settings' `inputMode` (saved at once, under the store's lock) and
// answers {"mode": word}. Any other text (a valid "seat" included) is "invalid_args"; a save error
// is answered as the store gives it, and the file keeps the mode it had.
std::expected<orvex_json::Value, ApiError> set_mode(Host& host, std::string_view text);
// {"default": the word of the settings' `inputMode` (light when it names no mode)}.
orvex_json::Value current_mode(Host& host);
// Whether real input can be posted now: {"ok", "permission" ("granted" or "denied"), "detail"}.
orvex_json::Value status(Host& host);

// Whether the name is one of the five quiet input commands.
bool is_quiet(std::string_view name);
// The quiet commands' names.
std::span<const std::string_view> quiet_names();
// Answers a quiet command; "unknown_command" for any other name.
std::expected<orvex_json::Value, ApiError> quiet(Host& host, std::string_view name, const orvex_json::Value& args);

}  // namespace orvex_computer_use::input
