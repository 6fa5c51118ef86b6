#include "libs/tools/orvexcode-tools-core/error.h"

#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "libs/platform/clock/clock.h"
#include "libs/platform/fs/os_error.h"

namespace orvexcode_tools_core::tool {

std::string ToolError::to_string() const {
  struct Text {
    std::string operator()(const Validation& e) const { return "Validation error: " + e.message; }
    std::string operator()(const ContextLimit& e) const { return "Context limit: " + e.message; }
    std::string operator()(const PermissionDenied& e) const { return "Permission denied: " + e.message; }
    std::string operator()(const ExecutionFailed& e) const { return "Execution failed: " + e.message; }
    std::string operator()(const Timeout& e) const { return "Timeout after " + orvex_clock::compact_duration(e.after); }
    std::string operator()(const Cancelled&) const { return "Cancelled"; }
    std::string operator()(const FileNotFound& e) const { return "File not found: " + e.path; }
    std::string operator()(const Io& e) const { return "IO error: " + orvex_fs::os_error_text(e.error); }
    std::string operator()(const Json& e) const { return "JSON error: " + e.error.to_string(); }
  };
  return std::visit(Text{}, kind_);
}

}  // namespace orvexcode_tools_core::tool
