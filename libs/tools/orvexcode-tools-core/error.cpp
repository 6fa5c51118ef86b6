#include "libs/tools/orvexcode-tools-core/error.h"

#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "libs/platform/fs/os_error.h"

namespace orvexcode_tools_core::tool {

namespace {

// `whole` units of `unit_ns` nanoseconds and `rest` nanoseconds, the rest written as a fraction of
// as many digits as the unit has, trailing zeros dropped.
std::string in_unit(std::uint64_t ns, std::uint64_t unit_ns, int digits, std::string_view suffix) {
  const std::uint64_t whole = ns / unit_ns;
  const std::uint64_t rest = ns % unit_ns;
  if (rest == 0) return fmt::format("{}{}", whole, suffix);
  std::string fraction = fmt::format("{:0{}}", rest, digits);
  fraction.erase(fraction.find_last_not_of('0') + 1);
  return fmt::format("{}.{}{}", whole, fraction, suffix);
}

}  // namespace

std::string compact_duration(std::chrono::nanoseconds duration) {
  const std::int64_t count = duration.count();
  // A negative duration (none is made here) keeps its sign in front of the magnitude.
  const std::uint64_t ns = count < 0 ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
  std::string text;
  if (ns >= 1'000'000'000) {
    text = in_unit(ns, 1'000'000'000, 9, "s");
  } else if (ns >= 1'000'000) {
    text = in_unit(ns, 1'000'000, 6, "ms");
  } else if (ns >= 1'000) {
    text = in_unit(ns, 1'000, 3, "µs");
  } else {
    text = fmt::format("{}ns", ns);
  }
  return count < 0 ? "-" + text : text;
}

std::string ToolError::to_string() const {
  struct Text {
    std::string operator()(const Validation& e) const { return "Validation error: " + e.message; }
    std::string operator()(const ContextLimit& e) const { return "Context limit: " + e.message; }
    std::string operator()(const PermissionDenied& e) const { return "Permission denied: " + e.message; }
    std::string operator()(const ExecutionFailed& e) const { return "Execution failed: " + e.message; }
    std::string operator()(const Timeout& e) const { return "Timeout after " + compact_duration(e.after); }
    std::string operator()(const Cancelled&) const { return "Cancelled"; }
    std::string operator()(const FileNotFound& e) const { return "File not found: " + e.path; }
    std::string operator()(const Io& e) const { return "IO error: " + orvex_fs::os_error_text(e.error); }
    std::string operator()(const Json& e) const { return "JSON error: " + e.error.to_string(); }
  };
  return std::visit(Text{}, kind_);
}

}  // namespace orvexcode_tools_core::tool
