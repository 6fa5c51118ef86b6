#include "libs/execution/rurodi-provider/strict.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "libs/platform/json/write.h"
#include "libs/testing/json.h"

namespace rurodi_provider::provider {
namespace {

using orvex_json::Object;
using orvex_json::Value;
using orvex_json::to_string;
using orvex_testing::json;

enum class Op { Project, Nullable };

struct Rewrite {
  Op op;
  std::string_view input;
  std::string_view output;  // compact, so that key order counts
  std::string_view stderr_text;
};

constexpr std::string_view kNoType = "[rurodi] nullable() called on a schema with no `type`; left as is\n";

const Rewrite kRewrites[] = {
    // "required" and "additionalProperties" keep their places when present, else are appended in that order.
    {Op::Project,
     R"({"type":"object","required":["zz"],"properties":{"b":{},"a":{}},"additionalProperties":true,"title":"t"})",
     R"({"type":"object","required":["b","a"],"properties":{"b":{},"a":{}},"additionalProperties":false,"title":"t"})", ""},
    {Op::Project, R"({"type":"object","properties":{"a":{}}})",
     R"({"type":"object","properties":{"a":{}},"required":["a"],"additionalProperties":false})", ""},
    {Op::Project, R"({"additionalProperties":{},"type":"object","properties":{"a":{}}})",
     R"({"additionalProperties":false,"type":"object","properties":{"a":{}},"required":["a"]})", ""},
    {Op::Project, R"({"type":["object","null"],"properties":{"a":{"type":"string"}}})",
     R"({"type":["object","null"],"properties":{"a":{"type":"string"}},"required":["a"],"additionalProperties":false})",
     ""},
    {Op::Project, R"({"properties":{"a":{}}})", R"({"properties":{"a":{}}})", ""},
    {Op::Project, R"({"type":"Object","properties":{"a":{}}})", R"({"type":"Object","properties":{"a":{}}})", ""},
    {Op::Project, R"({"type":"object"})", R"({"type":"object"})", ""},
    {Op::Project, R"({"type":"object","properties":null})", R"({"type":"object","properties":null})", ""},
    // Objects are projected at every depth, definitions included.
    {Op::Project, R"({"$defs":{"X":{"type":"object","properties":{"a":{}}}},"definitions":{"Y":{"enum":[true]}}})",
     R"({"$defs":{"X":{"type":"object","properties":{"a":{}},"required":["a"],"additionalProperties":false}},"definitions":{"Y":{"enum":[true],"type":"boolean"}}})",
     ""},
    // A "type" from "const" or "enum" goes to the end and does not close the object.
    {Op::Project, R"({"const":{"a":1}})", R"({"const":{"a":1},"type":"object"})", ""},
    {Op::Project, R"({"const":{"a":1},"properties":{"a":{}}})", R"({"const":{"a":1},"properties":{"a":{}},"type":"object"})",
     ""},
    {Op::Project, R"({"const":5})", R"({"const":5,"type":"integer"})", ""},
    {Op::Project, R"({"const":-5})", R"({"const":-5,"type":"integer"})", ""},
    {Op::Project, R"({"const":18446744073709551615})", R"({"const":18446744073709551615,"type":"integer"})", ""},
    {Op::Project, R"({"const":18446744073709551616})", R"({"const":18446744073709551616,"type":"number"})", ""},
    {Op::Project, R"({"const":1.5})", R"({"const":1.5,"type":"number"})", ""},
    {Op::Project, R"({"const":1e3})", R"({"const":1e3,"type":"number"})", ""},
    {Op::Project, R"({"const":null})", R"({"const":null,"type":"null"})", ""},
    {Op::Project, R"({"const":false})", R"({"const":false,"type":"boolean"})", ""},
    {Op::Project, R"({"const":[1]})", R"({"const":[1],"type":"array"})", ""},
    {Op::Project, R"({"type":"string","const":5})", R"({"type":"string","const":5})", ""},
    {Op::Project, R"({"enum":["a","b"]})", R"({"enum":["a","b"],"type":"string"})", ""},
    {Op::Project, R"({"enum":[1,2]})", R"({"enum":[1,2],"type":"integer"})", ""},
    {Op::Project, R"({"enum":[null]})", R"({"enum":[null],"type":"null"})", ""},
    {Op::Project, R"({"enum":["a",1]})", R"({"enum":["a",1]})", ""},
    {Op::Project, R"({"enum":[1,2.5]})", R"({"enum":[1,2.5]})", ""},
    {Op::Project, R"({"enum":[]})", R"({"enum":[]})", ""},
    {Op::Project, R"({"enum":"a"})", R"({"enum":"a"})", ""},
    {Op::Project, R"({"const":"a","enum":[1]})", R"({"const":"a","enum":[1],"type":"string"})", ""},
    // Excluded keywords and the program's annotations go, at every depth; the rest stays in order.
    {Op::Project,
     R"({"if":{},"then":{},"else":{},"not":{},"allOf":[],"oneOf":[],"contains":{},"minContains":1,"maxContains":2,)"
     R"("uniqueItems":true,"patternProperties":{},"unevaluatedProperties":false,"x-rurodi-hint":1,"x-rurodi":2,)"
     R"("X-Rurodi-hint":3,"anyOf":[{"oneOf":[],"x-rurodi-hint":"h","minItems":1,"description":"d"}],"minItems":1,)"
     R"("description":"d","items":{"not":{"type":"null"},"type":"string"}})",
     R"({"x-rurodi":2,"X-Rurodi-hint":3,"anyOf":[{"minItems":1,"description":"d"}],"minItems":1,"description":"d",)"
     R"("items":{"type":"string"}})",
     ""},
    {Op::Project, R"({"properties":{"not":{"type":"string"},"b":{}}})", R"({"properties":{"b":{}}})", ""},
    {Op::Project, R"({"type":"object","properties":{"not":{"type":"string"},"b":{}}})",
     R"({"type":"object","properties":{"b":{}},"required":["b"],"additionalProperties":false})", ""},
    {Op::Project, R"([{"type":"object","properties":{"a":{}}}])",
     R"([{"type":"object","properties":{"a":{}},"required":["a"],"additionalProperties":false}])", ""},
    {Op::Project, R"(5)", R"(5)", ""},
    {Op::Project, R"("not")", R"("not")", ""},
    {Op::Project, R"(null)", R"(null)", ""},

    {Op::Nullable, R"({"type":"string","format":"uuid"})", R"({"type":["string","null"],"format":"uuid"})", ""},
    {Op::Nullable, R"({"a":1,"type":"integer","b":2})", R"({"a":1,"type":["integer","null"],"b":2})", ""},
    {Op::Nullable, R"({"type":["array"]})", R"({"type":["array","null"]})", ""},
    {Op::Nullable, R"({"type":[]})", R"({"type":["null"]})", ""},
    {Op::Nullable, R"({"type":["array","null"]})", R"({"type":["array","null"]})", ""},
    {Op::Nullable, R"({"type":["null","string"]})", R"({"type":["null","string"]})", ""},
    {Op::Nullable, R"({"type":5})", R"({"type":5})",
     "[rurodi] nullable() got a `type` that is neither string nor array: 5\n"},
    {Op::Nullable, R"({"type":{"a": [1, "b"]}})", R"({"type":{"a":[1,"b"]}})",
     "[rurodi] nullable() got a `type` that is neither string nor array: {\"a\":[1,\"b\"]}\n"},
    {Op::Nullable, R"({"type":null})", R"({"type":null})",
     "[rurodi] nullable() got a `type` that is neither string nor array: null\n"},
    {Op::Nullable, R"({"enum":["a"]})", R"({"enum":["a"]})", kNoType},
    {Op::Nullable, R"(true)", R"(true)", kNoType},
    {Op::Nullable, R"(["string"])", R"(["string"])", kNoType},
};

TEST(StrictSchema, ProjectionAndNullableRewriteExactly) {
  for (const Rewrite& row : kRewrites) {
    Value input = json(row.input);
    ::testing::internal::CaptureStderr();
    Value output = row.op == Op::Project ? strict_transport_projection(input) : nullable(input);
    std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(to_string(output), row.output) << row.input;
    EXPECT_EQ(written, row.stderr_text) << row.input;
  }
}

TEST(StrictSchema, TheTestAcceptsOnlyTheStrictForm) {
  const struct {
    std::string_view schema;
    bool strict;
  } cases[] = {
      {R"(5)", true},
      {R"(null)", true},
      {R"([{"oneOf":[]}])", true},  // not an object: not looked into
      {R"({})", true},
      {R"({"x-rurodi-hint":1})", true},
      {R"({"anyOf":{"type":"object"}})", true},
      {R"({"items":[{"type":"object"}]})", true},
      {R"({"additionalProperties":{"not":{}}})", true},
      {R"({"properties":{"a":5},"required":[]})", true},  // no object "type": not checked as one
      {R"({"type":"Object"})", true},
      {R"({"type":"object","properties":{"a":{}},"required":["a",5,"a"],"additionalProperties":false})", true},
      {R"({"type":["null","object"],"properties":{},"required":[],"additionalProperties":false})", true},
      {R"({"type":"object","properties":{"b":{},"a":{}},"required":["a","b"],"additionalProperties":false})", true},
      {R"({"anyOf":[{"type":"string"},{"type":"null"}]})", true},
      {R"({"type":"object"})", false},
      {R"({"type":"object","properties":null,"required":[],"additionalProperties":false})", false},
      {R"({"const":{"a":1},"type":"object"})", false},
      {R"({"anyOf":[{"type":"object"}]})", false},
      {R"({"anyOf":[{"type":"string"},{"allOf":[]}]})", false},
      {R"({"items":{"type":"object"}})", false},
      {R"({"oneOf":[]})", false},
      {R"({"type":"object","properties":{"a":{}},"required":["a","b"],"additionalProperties":false})", false},
      {R"({"type":"object","properties":{"a":{},"b":{}},"required":["a"],"additionalProperties":false})", false},
      {R"({"type":"object","properties":{"a":{}},"required":"a","additionalProperties":false})", false},
      {R"({"type":"object","properties":{"a":{}},"required":["a"],"additionalProperties":0})", false},
      {R"({"type":"object","properties":{"a":{}},"required":["a"]})", false},
      {R"({"type":"object","properties":{"a":{"oneOf":[]}},"required":["a"],"additionalProperties":false})", false},
      {R"({"$defs":{"X":{"type":"object"}}})", false},
      {R"({"definitions":{"X":{"not":{}}}})", false},
  };
  for (const auto& row : cases) {
    Value schema = json(row.schema);
    EXPECT_EQ(strict_transport_schema_compatible(schema), row.strict) << row.schema;
    EXPECT_EQ(schema_is_strict_compatible(schema), row.strict) << row.schema;
  }
  for (std::string_view keyword : {"if", "then", "else", "not", "allOf", "oneOf", "contains", "minContains",
                                   "maxContains", "uniqueItems", "patternProperties", "unevaluatedProperties"}) {
    Object schema{{"type", "string"}};
    schema.push_back(std::string(keyword), Value());
    EXPECT_FALSE(strict_transport_schema_compatible(schema)) << keyword;
    // What the projection sends passes.
    EXPECT_TRUE(strict_transport_schema_compatible(strict_transport_projection(schema))) << keyword;
  }
}

// A chain of `levels` nested schemas {"type": "array", "x-rurodi-hint": 1, "items": …} ending in
// {"type": "string", "x-rurodi-hint": 1}; the levels up to `projected` are given without the hint,
// as the projection makes them.
Value chain(std::size_t levels, std::size_t projected) {
  Value schema;
  for (std::size_t level = levels; level >= 1; --level) {
    Object node{{"type", level == levels ? "string" : "array"}};
    if (level > projected) node.push_back("x-rurodi-hint", 1);
    if (level != levels) node.push_back("items", std::move(schema));
    schema = std::move(node);
  }
  return schema;
}

TEST(StrictSchema, WalksStopBelowTheDepthBound) {
  ASSERT_EQ(kMaxSchemaDepth, 64U);
  // Down to the bound, everything is projected and the result passes.
  EXPECT_EQ(to_string(strict_transport_projection(chain(64, 0))), to_string(chain(64, 64)));
  EXPECT_TRUE(strict_transport_schema_compatible(chain(64, 64)));

  // One level more: the 65th comes out as it went in, and the schema fails the test.
  EXPECT_EQ(to_string(strict_transport_projection(chain(65, 0))), to_string(chain(65, 64)));
  EXPECT_FALSE(strict_transport_schema_compatible(chain(65, 64)));
  EXPECT_FALSE(strict_transport_schema_compatible(chain(65, 0)));
}

TEST(StrictSchema, ToolWithStrictnessBuildsTheDeclarationInOrder) {
  Value tool = tool_with_strictness("get_todos", "Read the TODO list.", json(R"({"type":"object","properties":{}})"), true);
  EXPECT_EQ(to_string(tool),
            R"({"type":"function","function":{"name":"get_todos","description":"Read the TODO list.",)"
            R"("parameters":{"type":"object","properties":{}},"strict":true}})");
  Value loose = tool_with_strictness("put_context", "", json(R"({"b":1,"a":[true]})"), false);
  EXPECT_EQ(to_string(loose),
            R"({"type":"function","function":{"name":"put_context","description":"","parameters":{"b":1,"a":[true]},"strict":false}})");
}

}  // namespace
}  // namespace rurodi_provider::provider
