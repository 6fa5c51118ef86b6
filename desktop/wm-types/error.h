// The error of every command, and the decoding of command arguments into typed records.
#pragma once

#include <expected>
#include <ostream>
#include <string>
#include <string_view>

#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace orvex_wm_types::error {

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
  static ApiError from(std::string message) { return ApiError("internal", std::move(message)); }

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
  if (!decoded) return std::unexpected(ApiError("invalid_args", std::move(decoded.error().message)));
  return std::move(*decoded);
}

}  // namespace orvex_wm_types::error
