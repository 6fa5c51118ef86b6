#include "libs/execution/rurodi-provider/items.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "libs/execution/rurodi-provider/strict.h"
#include "libs/platform/json/write.h"

namespace rurodi_provider::provider {
namespace {

using orvex_json::Value;
using orvex_json::to_string;

const std::string kTodoId = R"({"type":"string","format":"uuid"})";
const std::string kTodoItem =
    R"({"type":"object","properties":{"title":{"type":"string"},"details":{"type":["string","null"]}},)"
    R"("required":["title","details"],"additionalProperties":false})";
const std::string kNoteItem =
    R"({"type":"object","properties":{"kind":{"type":"string"},"content":{"type":"string"},)"
    R"("scope":{"type":["string","null"],"enum":["subtree","run",null]}},)"
    R"("required":["kind","content","scope"],"additionalProperties":false})";

TEST(ItemSchemas, BuildersGiveTheirExactStrictSchemas) {
  const struct {
    const char* name;
    std::function<Value()> build;
    std::string text;
  } builders[] = {
      {"todo_id_schema", todo_id_schema, kTodoId},
      {"todo_items_schema", todo_items_schema, R"({"type":"array","minItems":1,"items":)" + kTodoItem + "}"},
      {"note_items_schema", note_items_schema, R"({"type":"array","minItems":1,"items":)" + kNoteItem + "}"},
      {"plan_items_schema", plan_items_schema,
       R"({"type":"array","minItems":1,"items":{"type":"object","properties":{"local_ref":{"type":"string"},)"
       R"("title":{"type":"string"},"details":{"type":["string","null"]},)"
       R"("depends_on":{"type":"array","items":{"type":"string"}},"template_id":{"type":["string","null"]},)"
       R"("prompt":{"type":["string","null"]},)"
       R"("inputs_json":{"type":["string","null"],"description":"Template inputs encoded as a JSON object string."},)"
       R"("max_attempts":{"type":"integer","minimum":1,"maximum":10}},)"
       R"("required":["local_ref","title","details","depends_on","template_id","prompt","inputs_json","max_attempts"],)"
       R"("additionalProperties":false}})"},
      {"todo_action_schema(false)", [] { return todo_action_schema(false); },
       R"({"type":"object","properties":{"todo_id":)" + kTodoId +
           R"(},"required":["todo_id"],"additionalProperties":false})"},
      {"todo_action_schema(true)", [] { return todo_action_schema(true); },
       R"({"type":"object","properties":{"todo_id":)" + kTodoId +
           R"(,"reason":{"type":"string"}},"required":["todo_id","reason"],"additionalProperties":false})"},
      {"task_ids_schema", task_ids_schema,
       R"({"type":"object","properties":{"task_ids":{"type":["array","null"],"minItems":1,)"
       R"("items":{"type":"string","format":"uuid"}}},"required":["task_ids"],"additionalProperties":false})"},
      {"child_schema", child_schema,
       R"({"type":"object","properties":{"template_id":{"type":"string"},"prompt":{"type":"string"},)"
       R"("slot":{"type":["string","null"],"description":"Required child contract slot from task context, or null )"
       R"(for an uncontracted delegation."},)"
       R"("inputs":{"type":["array","null"],"description":"Optional simple template placeholder values. Keep the )"
       R"(complete structured handoff in prompt; use null when the child template has no placeholders.",)"
       R"("items":{"type":"object","properties":{"key":{"type":"string"},"value":{"type":"string"}},)"
       R"("required":["key","value"],"additionalProperties":false}},)"
       R"("todo_id":{"type":["string","null"],"format":"uuid"},)"
       R"("todos":{"type":["array","null"],"minItems":1,"items":)" + kTodoItem + "}," +
           R"("notes":{"type":["array","null"],"minItems":1,"items":)" + kNoteItem + "}}," +
           R"("required":["template_id","prompt","slot","inputs","todo_id","todos","notes"],)"
           R"("additionalProperties":false})"},
  };
  for (const auto& builder : builders) {
    ::testing::internal::CaptureStderr();
    Value schema = builder.build();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << builder.name;  // nullable() had a "type" each time
    EXPECT_EQ(to_string(schema), builder.text) << builder.name;
    EXPECT_EQ(to_string(strict_transport_projection(schema)), builder.text) << builder.name;
    EXPECT_TRUE(strict_transport_schema_compatible(schema)) << builder.name;
  }
}

}  // namespace
}  // namespace rurodi_provider::provider
