#include "libs/execution/rurodi-provider/context.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "libs/execution/rurodi-provider/strict.h"
#include "libs/platform/json/write.h"
#include "libs/testing/json.h"

namespace rurodi_provider::provider {
namespace {

using orvex_json::Value;
using orvex_json::to_string;
using orvex_testing::json;

const std::string kScope = R"("scope":{"type":"string","enum":["subtree","run"]})";
const std::string kFactTail = R"(},"required":["key","value","schema","scope"],"additionalProperties":false})";
const std::string kRootTail = R"(}},"required":["items"],"additionalProperties":false})";

const std::string kGeneric =
    R"({"type":"object","properties":{"items":{"type":"array","minItems":1,"items":{"type":"object","properties":{)"
    R"("key":{"type":"string"},)"
    R"("value":{"type":["object","array","string","number","boolean","null"],)"
    R"("description":"The structured fact as a native JSON value. Do not encode it as a JSON string."},)"
    R"("schema":{"type":["string","null"]},)" +
    kScope + kFactTail + kRootTail;

// The single-fact form for the required key `key` with the root definitions `defs`.
std::string single_fact(std::string_view key, std::string_view defs) {
  const std::string constant = R"({"type":"string","const":")" + std::string(key) + R"("})";
  return R"({"type":"object","$defs":)" + std::string(defs) +
         R"(,"properties":{"items":{"type":"array","minItems":1,"maxItems":1,"items":{"type":"object","properties":{)"
         R"("key":)" + constant + R"(,"value":{"$ref":"#/$defs/rurodi_required_context_value"},)" +
         R"("schema":{"anyOf":[)" + constant + R"(,{"type":"null"}]},)" + kScope + kFactTail + kRootTail;
}

TEST(PutContextParameters, FormDependsOnTheRequiredContextSchemas) {
  const struct {
    const char* name;
    std::string_view schemas;  // a JSON object: context key to schema
    std::string parameters;
    bool strict;
  } cases[] = {
      {"no entry", R"({})", kGeneric, false},
      {"two entries", R"({"a":{"type":"string"},"b":{"type":"object","properties":{}}})", kGeneric, false},
      {"one entry", R"({"release":{"type":"object","properties":{"a":{"type":"string"}}}})",
       single_fact("release",
                   R"({"rurodi_required_context_value":{"type":"object","properties":{"a":{"type":"string"}},)"
                   R"("required":["a"],"additionalProperties":false}})"),
       true},
      // The schema's own definitions move to the root, ahead of the schema, whose last key takes the
      // place of its "$defs".
      {"own definitions",
       R"({"k":{"type":"object","properties":{"a":{"$ref":"#/$defs/X"}},"$defs":{"X":{"type":"string","enum":["p","q"]}}}})",
       single_fact("k",
                   R"({"X":{"type":"string","enum":["p","q"]},"rurodi_required_context_value":{"type":"object",)"
                   R"("properties":{"a":{"$ref":"#/$defs/X"}},"additionalProperties":false,"required":["a"]}})"),
       true},
      {"reserved name defined already", R"({"k":{"type":"string","$defs":{"rurodi_required_context_value":{}}}})",
       kGeneric, false},
      {"null definitions", R"({"k":{"$defs":null,"type":"string","minLength":1}})",
       single_fact("k", R"({"rurodi_required_context_value":{"minLength":1,"type":"string"}})"), true},
      {"older definitions stay", R"({"k":{"type":"object","properties":{},"definitions":{"Y":{"type":"string"}}}})",
       single_fact("k",
                   R"({"rurodi_required_context_value":{"type":"object","properties":{},)"
                   R"("definitions":{"Y":{"type":"string"}},"required":[],"additionalProperties":false}})"),
       true},
      {"oneOf", R"({"k":{"oneOf":[{"type":"string"}]}})", single_fact("k", R"({"rurodi_required_context_value":{}})"),
       true},
      {"enum", R"({"k":{"enum":["p","q"]}})",
       single_fact("k", R"({"rurodi_required_context_value":{"enum":["p","q"],"type":"string"}})"), true},
      {"open object", R"({"k":{"type":"object"}})",
       single_fact("k", R"({"rurodi_required_context_value":{"type":"object"}})"), false},
      {"not an object", R"({"k":true})", single_fact("k", R"({"rurodi_required_context_value":true})"), true},
      {"key needing escapes", R"({"a\"b":{"type":"string"}})",
       single_fact(R"(a\"b)", R"({"rurodi_required_context_value":{"type":"string"}})"), true},
  };
  for (const auto& row : cases) {
    const Value entries = json(row.schemas);
    RequiredContextSchemas schemas;
    for (const auto& [key, schema] : entries.as_object()) schemas.emplace(key, schema);
    Value parameters = put_context_parameters(schemas);
    EXPECT_EQ(to_string(parameters), row.parameters) << row.name;
    EXPECT_EQ(strict_transport_schema_compatible(parameters), row.strict) << row.name;
  }
}

TEST(PutContextParameters, GenericFormStandsAlone) {
  EXPECT_EQ(to_string(generic_put_context_parameters()), kGeneric);
  EXPECT_FALSE(strict_transport_schema_compatible(generic_put_context_parameters()));
}

}  // namespace
}  // namespace rurodi_provider::provider
