#include "libs/execution/rurodi-provider/items.h"

#include <utility>

#include "libs/execution/rurodi-provider/strict.h"

namespace rurodi_provider::provider {
namespace {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

Value text() { return string_schema(); }
Value nullable_text() { return nullable_type_schema("string"); }

// {"type": "array", "minItems": 1, "items": item}
Value non_empty_list(Value item) {
  Object list{{"type", "array"}, {"minItems", 1}};
  list.push_back("items", std::move(item));
  return list;
}

Value todo_item() { return closed_object_schema({{"title", text()}, {"details", nullable_text()}}); }

Value note_item() {
  return closed_object_schema({
      {"kind", text()},
      {"content", text()},
      {"scope", Object{{"type", Array{"string", "null"}}, {"enum", Array{"subtree", "run", nullptr}}}},
  });
}

}  // namespace

Value string_schema() { return Object{{"type", "string"}}; }
Value nullable_type_schema(std::string_view type) { return Object{{"type", Array{type, "null"}}}; }

Value closed_object_schema(Object properties) {
  Array required;
  required.reserve(properties.size());
  for (const auto& [name, property] : properties) required.emplace_back(name);
  Object schema;
  schema.push_back("type", "object");
  schema.push_back("properties", std::move(properties));
  schema.push_back("required", std::move(required));
  schema.push_back("additionalProperties", false);
  return schema;
}

Value todo_id_schema() { return Object{{"type", "string"}, {"format", "uuid"}}; }

Value todo_items_schema() { return non_empty_list(todo_item()); }

Value note_items_schema() { return non_empty_list(note_item()); }

Value plan_items_schema() {
  return non_empty_list(closed_object_schema({
      {"local_ref", text()},
      {"title", text()},
      {"details", nullable_text()},
      {"depends_on", Object{{"type", "array"}, {"items", text()}}},
      {"template_id", nullable_text()},
      {"prompt", nullable_text()},
      {"inputs_json",
       Object{{"type", Array{"string", "null"}}, {"description", "Template inputs encoded as a JSON object string."}}},
      {"max_attempts", Object{{"type", "integer"}, {"minimum", 1}, {"maximum", 10}}},
  }));
}

Value todo_action_schema(bool reason) {
  Object properties{{"todo_id", todo_id_schema()}};
  if (reason) properties.push_back("reason", text());
  return closed_object_schema(std::move(properties));
}

Value task_ids_schema() {
  Value task_id = Object{{"type", "string"}, {"format", "uuid"}};
  Object task_ids{{"type", Array{"array", "null"}}, {"minItems", 1}};
  task_ids.push_back("items", std::move(task_id));
  return closed_object_schema({{"task_ids", std::move(task_ids)}});
}

Value child_schema() {
  Value input_pair = closed_object_schema({{"key", text()}, {"value", text()}});
  Object inputs{
      {"type", Array{"array", "null"}},
      {"description",
       "Optional simple template placeholder values. Keep the complete structured handoff in prompt; use null "
       "when the child template has no placeholders."},
  };
  inputs.push_back("items", std::move(input_pair));
  return closed_object_schema({
      {"template_id", text()},
      {"prompt", text()},
      {"slot",
       Object{{"type", Array{"string", "null"}},
              {"description", "Required child contract slot from task context, or null for an uncontracted delegation."}}},
      {"inputs", std::move(inputs)},
      {"todo_id", nullable(todo_id_schema())},
      {"todos", nullable(todo_items_schema())},
      {"notes", nullable(note_items_schema())},
  });
}

}  // namespace rurodi_provider::provider
