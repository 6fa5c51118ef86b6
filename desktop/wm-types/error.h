// The error of every command, and the decoding of command arguments into typed records.
#pragma once

#include <expected>
#include <ostream>
#include <string>
#include <string_view>

#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace orvex_wm_types::error {

// The error codes in use across the system. Each names a kind of failure callers may branch on;
// messages carry the detail. A component may add a code of the same form for a failure of its own.
namespace code {
inline constexpr std::string_view invalid_args = "invalid_args";
inline constexpr std::string_view internal = "internal";
inline constexpr std::string_view not_found = "not_found";
inline constexpr std::string_view unknown_command = "unknown_command";
inline constexpr std::string_view timeout = "timeout";
inline constexpr std::string_view forbidden = "forbidden";
inline constexpr std::string_view unavailable = "unavailable";
inline constexpr std::string_view browser_error = "browser_error";
inline constexpr std::string_view app_error = "app_error";
inline constexpr std::string_view not_running = "not_running";
inline constexpr std::string_view not_ready = "not_ready";
inline constexpr std::string_view conflict = "conflict";
inline constexpr std::string_view git_failed = "git_failed";
inline constexpr std::string_view point_out_of_bounds = "point_out_of_bounds";
inline constexpr std::string_view pty_error = "pty_error";
inline constexpr std::string_view screenshot_failed = "screenshot_failed";
inline constexpr std::string_view unsupported = "unsupported";
inline constexpr std::string_view bad_args = "bad_args";
inline constexpr std::string_view too_large = "too_large";
inline constexpr std::string_view cancelled = "cancelled";
inline constexpr std::string_view denied = "denied";
inline constexpr std::string_view declined = "declined";
inline constexpr std::string_view changed = "changed";
inline constexpr std::string_view plan_changed = "plan_changed";
inline constexpr std::string_view already_open = "already_open";
inline constexpr std::string_view trash_failed = "trash_failed";
inline constexpr std::string_view ambiguous = "ambiguous";
inline constexpr std::string_view refused = "refused";
inline constexpr std::string_view invalid = "invalid";
inline constexpr std::string_view wrong_recipient = "wrong_recipient";
inline constexpr std::string_view limit = "limit";
inline constexpr std::string_view busy = "busy";
inline constexpr std::string_view unauthorized = "unauthorized";
inline constexpr std::string_view invalid_asset = "invalid_asset";
inline constexpr std::string_view registry = "registry";
inline constexpr std::string_view not_configured = "not_configured";
inline constexpr std::string_view not_a_repository = "not_a_repository";
inline constexpr std::string_view install_failed = "install_failed";
inline constexpr std::string_view rosetta_missing = "rosetta_missing";
inline constexpr std::string_view tool_revoked = "tool_revoked";
inline constexpr std::string_view thread_budget_exhausted = "thread_budget_exhausted";
inline constexpr std::string_view exec_arg_policy = "exec_arg_policy";
inline constexpr std::string_view cdp_error = "cdp_error";
inline constexpr std::string_view image_expired = "image_expired";
inline constexpr std::string_view no_focus = "no_focus";
inline constexpr std::string_view not_editable = "not_editable";
inline constexpr std::string_view script_error = "script_error";
inline constexpr std::string_view no_such_element = "no_such_element";
inline constexpr std::string_view not_text_field = "not_text_field";
inline constexpr std::string_view light_unsupported_surface = "light_unsupported_surface";
inline constexpr std::string_view target_occluded = "target_occluded";
inline constexpr std::string_view not_leased = "not_leased";
inline constexpr std::string_view not_owned = "not_owned";
inline constexpr std::string_view read_only_lease = "read_only_lease";
inline constexpr std::string_view lease_ended = "lease_ended";
inline constexpr std::string_view lease_paused = "lease_paused";
inline constexpr std::string_view seat_lease_limit = "seat_lease_limit";
inline constexpr std::string_view window_protected = "window_protected";
inline constexpr std::string_view page_changed = "page_changed";
inline constexpr std::string_view dialog_open = "dialog_open";
inline constexpr std::string_view no_dialog = "no_dialog";
inline constexpr std::string_view no_address_bar = "no_address_bar";
inline constexpr std::string_view snapshot_failed = "snapshot_failed";
inline constexpr std::string_view unsupported_target = "unsupported_target";
}  // namespace code

// A command's failure: a short snake_case code callers branch on ("invalid_args", "not_found",
// "forbidden", ...) and a sentence for the reader. Codes are always constants at the failing
// site; neither field is checked here.
struct ApiError {
  std::string code;
  std::string message;

  ApiError() = default;
  ApiError(std::string_view code, std::string_view message) : code(code), message(message) {}
  ApiError(std::string_view code, std::string&& message) : code(code), message(std::move(message)) {}
  ApiError(std::string_view code, const char* message) : code(code), message(message) {}

  // Lifts a lower layer's plain-text failure: code "internal", the text unchanged.
  static ApiError from(std::string message) { return ApiError(code::internal, std::move(message)); }

  // The diagnostic form for logs and test output: ApiError { code: "...", message: "..." }.
  std::string debug_string() const;

  friend bool operator==(const ApiError&, const ApiError&) = default;
};

std::ostream& operator<<(std::ostream& os, const ApiError& e);

template <class T>
using Result = std::expected<T, ApiError>;

// What a handler that accepts a missing argument value does first: null becomes {}; every other
// value, false, 0, "", [] and {} included, is returned unchanged.
inline orvex_json::Value optional(orvex_json::Value args) {
  if (args.is_null()) return orvex_json::Value(orvex_json::Object());
  return args;
}

// Decodes a command's argument value into its record. The value is consumed either way; a
// failure is "invalid_args" with the decoder's message exactly, without any position.
template <class T>
Result<T> parse(orvex_json::Value args) {
  auto decoded = orvex_json::from_value<T>(std::move(args));
  if (!decoded) return std::unexpected(ApiError(code::invalid_args, std::move(decoded.error().message)));
  return std::move(*decoded);
}

}  // namespace orvex_wm_types::error
