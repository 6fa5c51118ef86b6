#include "libs/execution/rurodi-provider/entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "libs/execution/rurodi-provider/catalogue.h"
#include "libs/execution/rurodi-provider/strict.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/write.h"
#include "libs/testing/json.h"

namespace rurodi_provider::provider {
namespace {

using orvex_json::Value;
using orvex_testing::json;

const std::filesystem::path kGolden =
    std::filesystem::path(ORVEX_SOURCE_DIR) / "libs/execution/rurodi-provider/tests/golden";

std::string golden(std::string_view file) {
  auto text = orvex_fs::read_file(kGolden / file);
  EXPECT_TRUE(text.has_value()) << file;
  return text.value_or("");
}

std::vector<std::string> all_names() {
  std::vector<std::string> names;
  for (const CatalogueEntry& entry : catalogue()) names.emplace_back(entry.name);
  return names;
}

const Value& function_of(const Value& declaration) { return *declaration.find("function"); }

// The declarations sent for a task with every tool enabled, as the provider connection asks for
// them (no required-context schemas): names, descriptions, key orders and bounds.
TEST(BuiltinToolSchemasTest, AllToolsMatchTheGoldenFile) {
  const std::vector<Value> declarations = builtin_tool_schemas(all_names(), {});
  const std::string file = golden("builtin_tool_schemas.json");
  const Value expected = json(file);
  ASSERT_EQ(declarations.size(), expected.as_array().size());
  // Tool by tool first, so that a difference names its tool; the reader keeps key order and
  // number text, so the comparison sees both.
  for (std::size_t i = 0; i < declarations.size(); ++i) {
    EXPECT_EQ(orvex_json::to_pretty_string(declarations[i]), orvex_json::to_pretty_string(expected.as_array()[i]))
        << function_of(expected.as_array()[i]).find("name")->as_string();
  }
  if (HasFailure()) return;
  EXPECT_EQ(orvex_json::to_pretty_string(orvex_json::Array(declarations.begin(), declarations.end())) + "\n", file);
}

// Every catalogue schema is already in the projected form, and all but put_context's generic
// parameters are offered under strict function calling.
TEST(BuiltinToolSchemasTest, ProjectionLeavesTheCatalogueUnchanged) {
  const std::vector<Value> catalogued = OpenAiProvider::tools(all_names(), {});
  const std::vector<Value> sent = builtin_tool_schemas(all_names(), {});
  ASSERT_EQ(sent.size(), catalogued.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const std::string& name = function_of(sent[i]).find("name")->as_string();
    EXPECT_EQ(orvex_json::to_string(sent[i]), orvex_json::to_string(catalogued[i])) << name;
    EXPECT_EQ(schema_is_strict_compatible(*function_of(sent[i]).find("parameters")), name != "put_context") << name;
  }
}

TEST(BuiltinToolSchemasTest, SingleRequiredFactMakesPutContextStrictAndOffered) {
  const RequiredContextSchemas schemas = {
      {"release", json(R"({"type":"object","properties":{"version":{"type":"string"}}})")}};
  const std::vector<std::string> enabled = {"put_context", "get_context"};
  const std::vector<Value> sent = builtin_tool_schemas(enabled, schemas);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(function_of(sent[0]).find("name")->as_string(), "get_context");
  const Value& put_context = function_of(sent[1]);
  EXPECT_EQ(*put_context.find("strict"), Value(true));
  EXPECT_TRUE(schema_is_strict_compatible(*put_context.find("parameters")));
  EXPECT_EQ(orvex_json::to_string(*put_context.find("parameters")->find("$defs")),
            R"({"rurodi_required_context_value":{"type":"object","properties":{"version":{"type":"string"}},"required":["version"],"additionalProperties":false}})");
}

// Without required-context schemas the declarations come from one catalogue built beforehand:
// they must be the ones a fresh build selects.
TEST(BuiltinToolSchemasTest, SelectsWhatTheCatalogueSelects) {
  std::vector<std::string> reversed = all_names();
  std::reverse(reversed.begin(), reversed.end());
  const std::vector<std::vector<std::string>> lists = {
      {},
      {"read_file", "list_files"},
      {"Search", "complete_task"},
      {"verify_plan", "put_context", "get_todos", "get_todos"},
      reversed,
  };
  for (const std::vector<std::string>& enabled : lists) {
    const std::vector<Value> sent = builtin_tool_schemas(enabled, {});
    EXPECT_EQ(sent, OpenAiProvider::tools(enabled, {})) << enabled.size() << " names";
  }
}

TEST(TaskProtocolPromptTest, EmbedsPromptAndContextInTheProtocolRules) {
  EXPECT_EQ(task_protocol_prompt("You are a careful release engineer.", "Release 4.2 ships on Friday."),
            golden("task_protocol_prompt.txt"));
}

TEST(TaskProtocolPromptTest, EmptyTextsLeaveTheFrame) {
  const std::string prompt = task_protocol_prompt("", "");
  EXPECT_TRUE(prompt.starts_with("\n\nRURODI RECOVERY RULE:")) << prompt.substr(0, 40);
  EXPECT_NE(prompt.find("Task context:\n\n\n"), std::string::npos);
  EXPECT_TRUE(prompt.ends_with("Never return prose or XML as terminal content."));
}

// The texts go in as they are: nothing trimmed, escaped or read as a format.
TEST(TaskProtocolPromptTest, TakesTheTextsVerbatim) {
  const std::string system = "  {} {0} %s \\n\n";
  const std::string context = "\n{\"key\": \"}\"}\t ";
  const std::string prompt = task_protocol_prompt(system, context);
  EXPECT_TRUE(prompt.starts_with(system + "\n\nRURODI RECOVERY RULE:"));
  EXPECT_NE(prompt.find("\n\nTask context:\n" + context + "\n\nYou are running inside Rurodi."), std::string::npos);
  EXPECT_EQ(prompt.size(), task_protocol_prompt("", "").size() + system.size() + context.size());
}

}  // namespace
}  // namespace rurodi_provider::provider
