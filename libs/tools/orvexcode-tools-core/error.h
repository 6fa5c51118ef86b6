#pragma once
// The error of one tool call, and its display text: the text is the whole message a caller hands
// back; nothing is added around it.
#include <chrono>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "libs/platform/json/error.h"

namespace orvexcode_tools_core::tool {

class ToolError {
 public:
  struct Validation {
    std::string message;
  };
  struct ContextLimit {
    std::string message;
  };
  struct PermissionDenied {
    std::string message;
  };
  struct ExecutionFailed {
    std::string message;
  };
  struct Timeout {
    std::chrono::nanoseconds after;
  };
  struct Cancelled {};
  struct FileNotFound {
    std::string path;
  };
  struct Io {
    std::error_code error;
  };
  struct Json {
    orvex_json::Error error;
  };

  using Kind = std::variant<Validation, ContextLimit, PermissionDenied, ExecutionFailed, Timeout, Cancelled,
                            FileNotFound, Io, Json>;

  // From any of the kinds: `std::unexpected(ToolError::Cancelled{})`.
  template <class K>
    requires std::is_constructible_v<Kind, K&&>
  ToolError(K&& kind) : kind_(std::forward<K>(kind)) {}

  const Kind& kind() const noexcept { return kind_; }
  template <class K>
  bool is() const noexcept {
    return std::holds_alternative<K>(kind_);
  }

  // "Validation error: <message>", "Timeout after 1.5s", "Cancelled", "IO error: <the error's
  // own text>", ...
  std::string to_string() const;

 private:
  Kind kind_;
};


}  // namespace orvexcode_tools_core::tool
