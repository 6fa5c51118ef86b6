#include "libs/execution/rurodi-provider/catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "libs/execution/rurodi-model/tools.h"
#include "libs/testing/json.h"

namespace rurodi_provider::provider {
namespace {

using orvex_json::Value;
using orvex_testing::json;

std::vector<std::string> all_names() {
  std::vector<std::string> names;
  for (const CatalogueEntry& entry : catalogue()) names.emplace_back(entry.name);
  return names;
}

const Value& function_of(const Value& declaration) { return *declaration.find("function"); }
std::string name_of(const Value& declaration) { return function_of(declaration).find("name")->as_string(); }
bool strict_of(const Value& declaration) { return function_of(declaration).find("strict")->as_bool(); }
const Value& parameters_of(const Value& declaration) { return *function_of(declaration).find("parameters"); }

std::vector<std::string> names_of(const std::vector<Value>& declarations) {
  std::vector<std::string> names;
  for (const Value& declaration : declarations) names.push_back(name_of(declaration));
  return names;
}

// The catalogue and the task store's tool table must agree on every name: a row the table does not
// know, or does not grant, would never be offered.
TEST(CatalogueTest, EveryRowIsAGrantableToolOfTheTaskStoreInItsOrder) {
  std::vector<std::string> granted;
  for (const rurodi_model::tools::ToolSpec& spec : rurodi_model::tools::table()) {
    if (spec.grantable) granted.emplace_back(spec.name);
  }
  EXPECT_EQ(all_names(), granted);
  EXPECT_EQ(catalogue().size(), 29u);
}

struct SelectionCase {
  const char* what;
  std::vector<std::string> enabled;
  std::vector<std::string> kept;
};

TEST(CatalogueTest, KeepsTheEnabledToolsInCatalogueOrder) {
  std::vector<std::string> reversed_twice = all_names();
  reversed_twice.insert(reversed_twice.end(), reversed_twice.begin(), reversed_twice.end());
  std::reverse(reversed_twice.begin(), reversed_twice.end());

  const SelectionCase cases[] = {
      {"nothing enabled", {}, {}},
      {"list_files and read_file bring in search", {"list_files", "read_file"}, {"list_files", "search", "read_file"}},
      {"in either order", {"read_file", "list_files"}, {"list_files", "search", "read_file"}},
      {"search enabled as well appears once", {"search", "read_file", "list_files"},
       {"list_files", "search", "read_file"}},
      {"list_files alone", {"list_files"}, {"list_files"}},
      {"read_file alone", {"read_file"}, {"read_file"}},
      {"search alone", {"search"}, {"search"}},
      {"names are case-sensitive", {"Search", "READ_FILE"}, {}},
      {"names are compared byte for byte", {"search ", " list_files", "read_file\n"}, {}},
      {"complete_task has no entry", {"complete_task"}, {}},
      {"unknown names", {"", "shell", "get_todos2"}, {}},
      {"order and repeats of the enabled names", {"verify_command", "get_todos", "get_todos", "verify_command"},
       {"get_todos", "verify_command"}},
      {"every name, reversed and repeated", reversed_twice, all_names()},
  };
  for (const SelectionCase& c : cases) {
    EXPECT_EQ(names_of(OpenAiProvider::tools(c.enabled, {})), c.kept) << c.what;
  }
}

TEST(CatalogueTest, EveryToolButPutContextIsStrictWithoutRequiredContext) {
  const std::vector<Value> tools = OpenAiProvider::tools(all_names(), {});
  ASSERT_EQ(tools.size(), 29u);
  for (const Value& tool : tools) {
    EXPECT_EQ(strict_of(tool), name_of(tool) != "put_context") << name_of(tool);
  }
}

// Every parameter root is a closed object schema: "type", "properties", "required",
// "additionalProperties" in that order, every property required.
TEST(CatalogueTest, ParameterRootsAreClosedObjectSchemas) {
  for (const Value& tool : OpenAiProvider::tools(all_names(), {})) {
    const Value& parameters = parameters_of(tool);
    std::vector<std::string> keys;
    for (const auto& [key, value] : parameters.as_object()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"type", "properties", "required", "additionalProperties"}))
        << name_of(tool);
    Value required = orvex_json::Array{};
    for (const auto& [key, value] : parameters.find("properties")->as_object()) required.as_array().emplace_back(key);
    EXPECT_EQ(*parameters.find("required"), required) << name_of(tool);
    EXPECT_EQ(*parameters.find("additionalProperties"), Value(false)) << name_of(tool);
  }
}

struct PutContextCase {
  const char* what;
  RequiredContextSchemas schemas;
  bool strict;
};

TEST(CatalogueTest, PutContextFollowsTheRequiredContextSchemas) {
  const Value release = json(R"({"type":"object","properties":{"version":{"type":"string"}}})");
  const PutContextCase cases[] = {
      {"no required context: generic parameters", {}, false},
      {"one entry whose parameters are strict-compatible", {{"release", release}}, true},
      {"one entry whose parameters are not", {{"release", json(R"({"type":"object"})")}}, false},
      {"two entries: generic parameters", {{"release", release}, {"owner", json(R"({"type":"string"})")}}, false},
  };
  const std::vector<std::string> enabled = {"put_context"};
  for (const PutContextCase& c : cases) {
    const std::vector<Value> tools = OpenAiProvider::tools(enabled, c.schemas);
    ASSERT_EQ(tools.size(), 1u) << c.what;
    EXPECT_EQ(strict_of(tools[0]), c.strict) << c.what;
    EXPECT_EQ(parameters_of(tools[0]), put_context_parameters(c.schemas)) << c.what;
  }
  EXPECT_EQ(put_context_parameters({}), generic_put_context_parameters());
}

// The required-context schemas reach put_context only: every other tool is declared the same with
// or without them.
TEST(CatalogueTest, RequiredContextChangesNoOtherTool) {
  const RequiredContextSchemas one = {{"release", json(R"({"type":"object","properties":{"v":{"type":"string"}}})")}};
  const std::vector<Value> without = OpenAiProvider::tools(all_names(), {});
  const std::vector<Value> with = OpenAiProvider::tools(all_names(), one);
  ASSERT_EQ(without.size(), with.size());
  for (std::size_t i = 0; i < with.size(); ++i) {
    if (name_of(with[i]) == "put_context") {
      EXPECT_NE(with[i], without[i]);
    } else {
      EXPECT_EQ(with[i], without[i]) << name_of(with[i]);
    }
  }
}

}  // namespace
}  // namespace rurodi_provider::provider
