// Every reply schema of the stages against a hand-written golden text, and against
// python3-jsonschema: a valid schema by the metaschema, strict (every object lists all its
// properties as required, in order, and allows no others), accepting a valid reply and refusing
// three invalid ones.
#include <gtest/gtest.h>

#include "libs/ai/memory-pipeline/gardener.h"
#include "libs/ai/memory-pipeline/observer.h"
#include "libs/ai/memory-pipeline/reflector.h"
#include "libs/ai/memory-pipeline/splitter.h"
#include "libs/ai/memory-pipeline/summariser.h"
#include "libs/ai/memory-pipeline/tests/pipeline_fixture.h"
#include "libs/ai/memory-pipeline/wiki_ops.h"
#include "libs/ai/memory-retrieval/tests/python_oracle.h"

namespace memory_pipeline::testing {
namespace {

std::string strict(std::string_view properties) {
  // The keys of the properties object, in order, as the "required" list.
  const auto value = json(properties);
  std::string required;
  for (const auto& [key, v] : value.as_object().members()) required += (required.empty() ? "\"" : ",\"") + key + "\"";
  return R"({"type":"object","additionalProperties":false,"required":[)" + required + R"(],"properties":)" +
         std::string(properties) + "}";
}

const std::string kNullableString = R"({"type":["string","null"]})";
const std::string kStrings = R"({"type":"array","items":{"type":"string"}})";
const std::string kKinds =
    R"({"type":"string","enum":["fact","preference","decision","event","task","correction","deletion","confirmation"]})";

std::string op_item(std::string_view kinds, bool entities) {
  std::string p = R"({"op":{"type":"string","enum":[)" + std::string(kinds) + R"(]},"page_slug":{"type":"string"},)";
  for (const char* key : {"title", "summary", "claim_id", "text", "target_slug"}) p += "\"" + std::string(key) + "\":" + kNullableString + ",";
  p += R"("reflection_ids":)" + kStrings + R"(,"reason":{"type":"string"})";
  if (entities) {
    p += R"(,"kind":{"type":["string","null"],"enum":["me","person","org","project","place","topic",null]},"aliases":)" + kStrings +
         R"(,"qualifier":)" + kNullableString + R"(,"disambiguation":)" + kNullableString +
         R"(,"sensitive":{"type":["boolean","null"]},"relation":)" + kNullableString + R"(,"section":)" + kNullableString +
         R"(,"claim_ids":)" + kStrings + R"(,"mention":)" + kNullableString + R"(,"candidates":)" + kStrings;
  }
  return strict(p + "}");
}

std::string ops(std::string_view kinds, bool entities) {
  return strict(R"({"ops":{"type":"array","items":)" + op_item(kinds, entities) + "}}");
}

const char* kTopicKinds =
    R"("create_page","set_summary","add_claim","update_claim","supersede_claim","delete_claim","link_pages","move_page")";
const char* kEntityKinds =
    R"("create_entity","set_entity","set_summary","add_claim","update_claim","supersede_claim","delete_claim","add_alias","add_relation","remove_relation","link_pages","move_claims","defer_mention")";
const char* kGardenKinds =
    R"("merge_entities","unmerge_entities","set_entity","set_summary","add_alias","add_relation","move_claims","create_entity","add_claim","resolve_mention")";

const std::string kOp =
    R"({"op":"%","page_slug":"people/ana","title":null,"summary":null,"claim_id":null,"text":"Ana likes tea","target_slug":null,"reflection_ids":["ref_1"],"reason":"r")";
const std::string kEntityFields =
    R"(,"kind":"person","aliases":[],"qualifier":null,"disambiguation":null,"sensitive":null,"relation":null,"section":null,"claim_ids":[],"mention":null,"candidates":[])";

std::string op(std::string_view kind, bool entities, std::string_view extra = "") {
  std::string out = kOp;
  out.replace(out.find('%'), 1, kind);
  if (entities) out += kEntityFields;
  return R"({"ops":[)" + out + std::string(extra) + "}]}";
}

struct Case {
  const char* name;
  orvex_json::Value schema;
  std::string golden;
  std::string valid;
  std::vector<std::string> invalid;
};

TEST(ReplySchemas, MatchTheirGoldenTextsAndJsonSchemaJudgesThem) {
  const std::vector<Case> cases = {
      {"observations", observer::schema(),
       strict(R"({"observations":{"type":"array","items":)" +
              strict(R"({"text":{"type":"string"},"kind":)" + kKinds +
                     R"(,"speaker":{"type":"string","enum":["user","assistant","tool"]},"certainty":{"type":"number"},"source_message_ids":)" +
                     kStrings + "}") +
              "}}"),
       R"({"observations":[{"text":"t","kind":"fact","speaker":"user","certainty":0.5,"source_message_ids":["m"]}]})",
       {R"({"observations":[{"text":"t","kind":"fact","speaker":"system","certainty":0.5,"source_message_ids":[]}]})",
        R"({"observations":[{"text":"t","kind":"fact","speaker":"user","source_message_ids":[]}]})",
        R"({"observations":[],"extra":1})"}},
      {"reflections", reflector::schema(),
       strict(R"({"reflections":{"type":"array","items":)" +
              strict(R"({"text":{"type":"string"},"kind":)" + kKinds + R"(,"observation_ids":)" + kStrings +
                     R"(,"confidence":{"type":"number"},"promote":{"type":"boolean"},"reason":{"type":"string"}})") +
              R"(},"discard_observation_ids":)" + kStrings + "}"),
       R"({"reflections":[{"text":"t","kind":"task","observation_ids":["o"],"confidence":1,"promote":false,"reason":"r"}],"discard_observation_ids":[]})",
       {R"({"reflections":[]})",
        R"({"reflections":[{"text":"t","kind":"task","observation_ids":["o"],"confidence":"high","promote":false,"reason":"r"}],"discard_observation_ids":[]})",
        R"({"reflections":[],"discard_observation_ids":[1]})"}},
      {"topic wiki_ops", wiki_ops::op_schema(wiki_ops::kTopicPromoterOps, false), ops(kTopicKinds, false),
       op("add_claim", false),
       {op("create_entity", false), op("add_claim", false, R"(,"kind":"person")"), R"({"ops":[{"op":"add_claim"}]})"}},
      {"entity wiki_ops", wiki_ops::op_schema(wiki_ops::kEntityPromoterOps, true), ops(kEntityKinds, true),
       op("create_entity", true),
       {op("create_page", true), op("merge_entities", true), op("add_claim", false)}},
      {"gardener wiki_ops", gardener::schema(), ops(kGardenKinds, true), op("resolve_mention", true),
       {op("create_page", true), op("defer_mention", true), R"({"ops":{}})"}},
      {"wiki_split", splitter::schema(),
       strict(R"({"parts":{"type":"array","items":)" +
              strict(R"({"name":{"type":"string"},"summary":{"type":"string"},"sensitive":{"type":"boolean"},"claim_ids":)" +
                     kStrings + "}") +
              "}}"),
       R"({"parts":[{"name":"Work","summary":"s","sensitive":false,"claim_ids":["c"]}]})",
       {R"({"parts":[{"name":"Work","summary":null,"sensitive":false,"claim_ids":[]}]})",
        R"({"parts":[{"name":"Work","summary":"s","claim_ids":[]}]})", R"({})"}},
      {"turn_summaries", summariser::summariser_schema(),
       strict(R"({"summaries":{"type":"array","items":)" + strict(R"({"turn":{"type":"integer"},"summary":{"type":"string"}})") + "}}"),
       R"({"summaries":[{"turn":3,"summary":"s"}]})",
       {R"({"summaries":[{"turn":1.5,"summary":"s"}]})", R"({"summaries":[{"turn":1}]})",
        R"({"summaries":[{"turn":1,"summary":"s","extra":true}]})"}},
  };

  std::vector<orvex_json::Value> inputs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text_of(c.schema), text_of(json(c.golden)));
    orvex_json::Array invalid;
    for (const auto& text : c.invalid) invalid.push_back(json(text));
    orvex_json::Array line;
    line.push_back(c.schema);
    line.push_back(json(c.valid));
    line.push_back(orvex_json::Value(std::move(invalid)));
    inputs.push_back(orvex_json::Value(std::move(line)));
  }
  const auto judged = memory_retrieval::testing::python_on(R"(
import json, sys
from jsonschema import Draft202012Validator

def strict(node):
    if isinstance(node, dict):
        if node.get("type") == "object":
            props = list(node.get("properties", {}).keys())
            if node.get("required") != props or node.get("additionalProperties") is not False:
                return False
        if isinstance(node.get("type"), (str, list)) and list(node.keys())[0] != "type":
            return False
        return all(strict(v) for v in node.values())
    if isinstance(node, list):
        return all(strict(v) for v in node)
    return True

for line in open(sys.argv[1]):
    schema, valid, invalid = json.loads(line)
    Draft202012Validator.check_schema(schema)
    v = Draft202012Validator(schema)
    print(json.dumps([strict(schema), v.is_valid(valid), [not v.is_valid(x) for x in invalid]]))
)",
                                                           inputs);
  ASSERT_EQ(judged.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(text_of(judged[i]), "[true,true,[true,true,true]]");
  }
  EXPECT_EQ(json(ops(kTopicKinds, false)).find("properties")->find("ops")->find("items")->find("properties")->as_object().size(), 9u);
  EXPECT_EQ(json(ops(kEntityKinds, true)).find("properties")->find("ops")->find("items")->find("properties")->as_object().size(), 19u);
}

}  // namespace
}  // namespace memory_pipeline::testing
