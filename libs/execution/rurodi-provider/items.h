// The argument schemas that several task-protocol tools share: a TODO id, lists of new TODOs,
// notes and plan items, an action on one TODO, a wait on tasks and a child-task creation. Each is
// already in the strict form (every property required, "additionalProperties" false, a value
// that may be left empty typed as [type, "null"]), and each call builds a new value.
#pragma once

#include <string_view>

#include "libs/platform/json/value.h"

namespace rurodi_provider::provider {

// {"type": "string"}
orvex_json::Value string_schema();
// {"type": [type, "null"]}
orvex_json::Value nullable_type_schema(std::string_view type);

// The closed object schema of these properties, in their order:
//   {"type": "object", "properties": …, "required": [every property name], "additionalProperties": false}
orvex_json::Value closed_object_schema(orvex_json::Object properties);

// {"type": "string", "format": "uuid"}
orvex_json::Value todo_id_schema();

// A non-empty list of new TODOs, each with a "title" and nullable "details".
orvex_json::Value todo_items_schema();

// A non-empty list of notes, each with a "kind", a "content" and a "scope" of "subtree", "run"
// or null.
orvex_json::Value note_items_schema();

// A non-empty list of plan items: "local_ref", "title", "details", "depends_on", "template_id",
// "prompt", "inputs_json" and "max_attempts" (an integer from 1 to 10).
orvex_json::Value plan_items_schema();

// The parameters of an action on one TODO: its "todo_id", followed by a "reason" text when
// `reason` is true.
orvex_json::Value todo_action_schema(bool reason);

// The parameters of a wait on tasks: "task_ids", null or a non-empty list of task UUIDs.
orvex_json::Value task_ids_schema();

// The parameters of a child-task creation: "template_id", "prompt", "slot", "inputs", and the
// nullable "todo_id", "todos" and "notes".
orvex_json::Value child_schema();

}  // namespace rurodi_provider::provider
