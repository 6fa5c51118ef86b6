#include "libs/agent/provider/codex-client/tool_schema.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/json/write.h"
#include "libs/testing/json.h"
#include "libs/testing/programs.h"

namespace orvex_codex_client::tool_schema {
namespace {

using orvex_testing::json;

struct LiteralCase {
  const char* schema;
  std::optional<std::string_view> type;
};

TEST(ToolSchemaTest, InfersTheTypeOfConstAndUniformEnum) {
  const LiteralCase cases[] = {
      {R"({"const":null})", "null"},
      {R"({"const":false})", "boolean"},
      {R"({"const":3})", "integer"},
      {R"({"const":-3})", "integer"},
      {R"({"const":18446744073709551615})", "integer"},
      {R"({"const":18446744073709551616})", "number"},
      {R"({"const":3.5})", "number"},
      {R"({"const":-0})", "number"},
      {R"({"const":1.0})", "number"},
      {R"({"const":1e2})", "number"},
      {R"({"const":"s"})", "string"},
      {R"({"const":[1]})", std::nullopt},
      {R"({"const":{}})", std::nullopt},
      // "const" decides alone, even when "enum" would name a type.
      {R"({"const":[1],"enum":["a"]})", std::nullopt},
      {R"({"enum":["a","b"],"const":"c"})", "string"},
      {R"({"enum":["fast","slow"]})", "string"},
      {R"({"enum":[1,2]})", "integer"},
      {R"({"enum":[null]})", "null"},
      {R"({"enum":[1,2.5]})", std::nullopt},
      {R"({"enum":[1,"a"]})", std::nullopt},
      {R"({"enum":[[1],[2]]})", std::nullopt},
      {R"({"enum":[]})", std::nullopt},
      {R"({"enum":"a"})", std::nullopt},
      {R"({"type":"string"})", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inferred_literal_type(json(c.schema)), c.type) << c.schema;
  }
}

struct NormalizeCase {
  const char* name;
  const char* schema;
  bool strict;
  const char* rewritten;  // the schema after normalize; nullptr: unchanged
};

// Inputs that are valid JSON Schemas (draft 2020-12), so the rewrite can be checked to stay one.
const NormalizeCase kCases[] = {
    {"empty object has nothing to infer", R"({})", false, nullptr},
    {"bare object type gains its closing keys", R"({"type":"object"})", true,
     R"({"type":"object","additionalProperties":false,"properties":{},"required":[]})"},
    {"required lists every property, in place", R"({"type":"object","properties":{"a":{"type":"string"},"b":{"type":"integer"}},"required":["a"]})",
     true,
     R"({"type":"object","properties":{"a":{"type":"string"},"b":{"type":"integer"}},"required":["a","b"],"additionalProperties":false})"},
    {"existing additionalProperties false keeps its place",
     R"({"type":"object","additionalProperties":false,"properties":{"a":{"type":"string"}}})", true,
     R"({"type":"object","additionalProperties":false,"properties":{"a":{"type":"string"}},"required":["a"]})"},
    {"literal properties gain their type",
     R"({"type":"object","properties":{"mode":{"enum":["fast","slow"]},"n":{"const":3},"x":{"const":3.5}}})", true,
     R"({"type":"object","properties":{"mode":{"enum":["fast","slow"],"type":"string"},"n":{"const":3,"type":"integer"},"x":{"const":3.5,"type":"number"}},"additionalProperties":false,"required":["mode","n","x"]})"},
    {"mixed enum in a property", R"({"type":"object","properties":{"v":{"enum":[1,"a"]}}})", false, nullptr},
    {"key outside the vocabulary deep in the tree",
     R"({"type":"object","properties":{"list":{"type":"array","items":{"type":"string","default":"x"}}}})", false,
     nullptr},
    {"oneOf", R"({"oneOf":[{"type":"string"}],"type":"string"})", false, nullptr},
    {"allOf in a property", R"({"type":"object","properties":{"a":{"allOf":[{"type":"string"}],"type":"string"}}})",
     false, nullptr},
    {"additionalProperties true", R"({"type":"object","additionalProperties":true})", false, nullptr},
    {"additionalProperties as a schema", R"({"type":"object","additionalProperties":{"type":"string"}})", false,
     nullptr},
    {"format outside the list", R"({"type":"string","format":"uri"})", false, nullptr},
    {"format date-time", R"({"type":"string","format":"date-time"})", true, nullptr},
    {"string keys of the vocabulary",
     R"({"type":"string","title":"t","description":"d","minLength":1,"maxLength":5,"pattern":"^a","format":"email"})",
     true, nullptr},
    {"number keys of the vocabulary", R"({"type":"number","minimum":0,"maximum":9,"multipleOf":0.5})", true,
     nullptr},
    {"array keys and rewritten items",
     R"({"type":"array","minItems":1,"maxItems":3,"items":{"type":"object","properties":{"id":{"type":"integer"}}}})",
     true,
     R"({"type":"array","minItems":1,"maxItems":3,"items":{"type":"object","properties":{"id":{"type":"integer"}},"additionalProperties":false,"required":["id"]}})"},
    {"boolean items", R"({"type":"array","items":true})", false, nullptr},
    {"anyOf without a type gets none", R"({"anyOf":[{"type":"string"},{"type":"null"}]})", true, nullptr},
    {"anyOf branches are rewritten", R"({"anyOf":[{"type":"object"},{"const":"none"}]})", true,
     R"({"anyOf":[{"type":"object","additionalProperties":false,"properties":{},"required":[]},{"const":"none","type":"string"}]})"},
    {"anyOf branch outside the vocabulary", R"({"anyOf":[{"type":"string"},{"not":{}}]})", false, nullptr},
    {"properties without type or anyOf", R"({"properties":{"a":{"type":"string"}}})", false, nullptr},
    {"list of type names", R"({"type":["string","null"]})", true, nullptr},
    {"nested object schemas",
     R"({"type":"object","properties":{"inner":{"type":"object","properties":{"x":{"type":"string"}}}}})", true,
     R"({"type":"object","properties":{"inner":{"type":"object","properties":{"x":{"type":"string"}},"additionalProperties":false,"required":["x"]}},"additionalProperties":false,"required":["inner"]})"},
    {"boolean schema", R"(true)", false, nullptr},
};

// Inputs that are not valid JSON Schemas of draft 2020-12 (the tuple form of "items", an empty
// "anyOf", values of the wrong kind) yet show what the test refuses and what it leaves uninspected.
const NormalizeCase kOtherInputs[] = {
    {"format that is not a string", R"({"type":"string","format":5})", false, nullptr},
    {"array root", R"(["type"])", false, nullptr},
    {"tuple items", R"({"type":"array","items":[{"type":"string"}]})", false, nullptr},
    {"properties without a type, beside an empty anyOf, which passes", R"({"anyOf":[],"properties":{"a":{"type":"string"}}})", true,
     R"({"anyOf":[],"properties":{"a":{"type":"string"}},"additionalProperties":false,"required":["a"]})"},

    {"properties that is not an object", R"({"type":"object","properties":true})", true,
     R"({"type":"object","properties":true,"additionalProperties":false})"},
    {"anyOf that is not an array", R"({"type":"string","anyOf":{"default":1}})", true, nullptr},
};

void expect_normalized(const NormalizeCase& c) {
  orvex_json::Value schema = json(c.schema);
  EXPECT_EQ(normalize(schema), c.strict) << c.name;
  EXPECT_EQ(orvex_json::to_string(schema), c.rewritten != nullptr ? c.rewritten : c.schema) << c.name;
}

TEST(ToolSchemaTest, NormalizeRewritesStrictSchemasAndLeavesOthersUnchanged) {
  for (const auto& c : kCases) expect_normalized(c);
  for (const auto& c : kOtherInputs) expect_normalized(c);
}

TEST(ToolSchemaTest, EnsureStrictSchemaAlsoWalksBranchesTheTestRefuses) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"oneOf":[{"type":"object"}],"allOf":[{"const":1}],"additionalProperties":{"type":"object"}})",
       R"({"oneOf":[{"type":"object","additionalProperties":false,"properties":{},"required":[]}],"allOf":[{"const":1,"type":"integer"}],"additionalProperties":{"type":"object","additionalProperties":false,"properties":{},"required":[]}})"},
      // An object schema's additionalProperties becomes false before the walk reaches it.
      {R"({"type":"object","additionalProperties":{"type":"object"}})",
       R"({"type":"object","additionalProperties":false,"properties":{},"required":[]})"},
      {R"("object")", R"("object")"},
  };
  for (const auto& [input, expected] : cases) {
    orvex_json::Value schema = json(input);
    ensure_strict_schema(schema);
    EXPECT_EQ(orvex_json::to_string(schema), expected) << input;
  }
}

// A chain of `levels` schemas, each level nesting the next through "properties", "items" or
// "anyOf" in turn; the innermost is a bare object schema. Levels up to `strict_upto` are written
// in their strict form.
std::string chain(std::size_t levels, std::size_t strict_upto, std::size_t level = 1) {
  const bool strict = level <= strict_upto;
  if (level == levels) {
    return strict ? R"({"type":"object","additionalProperties":false,"properties":{},"required":[]})"
                  : R"({"type":"object"})";
  }
  const std::string inner = chain(levels, strict_upto, level + 1);
  switch (level % 3) {
    case 0:
      return strict ? R"({"type":"object","properties":{"p":)" + inner +
                          R"(},"additionalProperties":false,"required":["p"]})"
                    : R"({"type":"object","properties":{"p":)" + inner + "}}";
    case 1:
      return R"({"type":"array","items":)" + inner + "}";
    default:
      return R"({"anyOf":[)" + inner + "]}";
  }
}

TEST(ToolSchemaTest, NestingDepthIsBoundedAt64) {
  orvex_json::Value at_bound = json(chain(kMaxDepth, 0));
  EXPECT_TRUE(normalize(at_bound));
  EXPECT_EQ(orvex_json::to_string(at_bound), chain(kMaxDepth, kMaxDepth));

  const std::string deeper = chain(kMaxDepth + 1, 0);
  orvex_json::Value beyond = json(deeper);
  EXPECT_FALSE(can_normalize_strict_schema(beyond));
  EXPECT_FALSE(normalize(beyond));
  EXPECT_EQ(orvex_json::to_string(beyond), deeper);

  // Called on its own, the rewrite stops at the bound and leaves the deeper level as it was.
  ensure_strict_schema(beyond);
  EXPECT_EQ(orvex_json::to_string(beyond), chain(kMaxDepth + 1, kMaxDepth));
}

// Each rewritten schema of kCases, checked by python3-jsonschema's meta-schema check.
TEST(ToolSchemaTest, RewrittenSchemasStayValidJsonSchemas) {
  const std::string python(orvex_testing::kSystemPython);
  if (!orvex_testing::run_capture(python + " -c 'import jsonschema' 2>/dev/null")) {
    GTEST_SKIP() << "python3 with jsonschema (python3-jsonschema) is not installed";
  }
  std::vector<std::string> names;
  std::string batch = "[";
  for (const auto& c : kCases) {
    for (bool rewrite : {false, true}) {
      orvex_json::Value schema = json(c.schema);
      if (rewrite && !normalize(schema)) continue;
      names.push_back(std::string(rewrite ? "rewritten: " : "input: ") + c.name);
      if (batch.size() > 1) batch += ',';
      batch += orvex_json::to_string(schema);
    }
  }
  batch += ']';
  constexpr std::string_view kCheck =
      "import json, sys, jsonschema\n"
      "for schema in json.load(open(sys.argv[1])):\n"
      "    try:\n"
      "        jsonschema.Draft202012Validator.check_schema(schema)\n"
      "        print('valid')\n"
      "    except jsonschema.SchemaError as e:\n"
      "        print('invalid: ' + e.message.replace('\\n', ' '))\n";
  const auto verdicts = orvex_testing::script_lines(python + " -c", kCheck, batch);
  ASSERT_TRUE(verdicts.has_value());
  ASSERT_EQ(verdicts->size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ((*verdicts)[i], "valid") << names[i];
}

}  // namespace
}  // namespace orvex_codex_client::tool_schema
