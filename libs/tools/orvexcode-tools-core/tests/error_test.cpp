#include "libs/tools/orvexcode-tools-core/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <vector>

namespace orvexcode_tools_core::tool {
namespace {

using namespace std::chrono_literals;

// Each kind's whole display text.
TEST(ToolErrorTest, DisplayTexts) {
  struct Case {
    ToolError error;
    std::string text;
  };
  const std::vector<Case> cases = {
      {ToolError::Validation{"`path` is required"}, "Validation error: `path` is required"},
      {ToolError::ContextLimit{"too many tokens"}, "Context limit: too many tokens"},
      {ToolError::PermissionDenied{"read /etc"}, "Permission denied: read /etc"},
      {ToolError::ExecutionFailed{"exit 1"}, "Execution failed: exit 1"},
      {ToolError::Timeout{1500ms}, "Timeout after 1.5s"},
      {ToolError::Cancelled{}, "Cancelled"},
      {ToolError::FileNotFound{"notes/a.md"}, "File not found: notes/a.md"},
      {ToolError::Io{std::error_code(ENOENT, std::system_category())},
       "IO error: No such file or directory (os error 2)"},
      {ToolError::Json{orvex_json::Error{"missing field `query`", orvex_json::Position{2, 7}}},
       "JSON error: missing field `query` at line 2 column 7"},
      {ToolError::Json{orvex_json::Error{"trailing characters", std::nullopt}}, "JSON error: trailing characters"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
}

}  // namespace
}  // namespace orvexcode_tools_core::tool
