#include "libs/execution/rurodi-provider/catalogue.h"

#include <algorithm>
#include <array>
#include <utility>

#include "libs/execution/rurodi-model/tools.h"
#include "libs/execution/rurodi-provider/items.h"
#include "libs/execution/rurodi-provider/strict.h"

namespace rurodi_provider::provider {
namespace {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

// Property schemas. Within a property "type" comes first, then its constraints, "description" last.

Value text() { return string_schema(); }
Value nullable_of(std::string_view type) { return nullable_type_schema(type); }
Value described(Value type, std::string_view description) {
  return Object{{"type", std::move(type)}, {"description", description}};
}
Value text_list() { return Object{{"type", "array"}, {"items", text()}}; }
Value integer_within(Value type, int minimum, int maximum) {
  return Object{{"type", std::move(type)}, {"minimum", minimum}, {"maximum", maximum}};
}

Value no_arguments(const RequiredContextSchemas&) { return closed_object_schema({}); }

// The command invocation shape of execute_command and verify_command (with nullable "args"), and
// the planned command object of a verification plan (a "label" first, "args" never null).
Value command_schema(bool planned) {
  Object properties;
  if (planned) properties.push_back("label", text());
  properties.push_back("program", text());
  properties.push_back("args", Object{{"type", planned ? Value("array") : Value(Array{"array", "null"})},
                                      {"items", text()}});
  properties.push_back("cwd", nullable_of("string"));
  properties.push_back("stdin", nullable_of("string"));
  properties.push_back("expect_stdout_contains", text_list());
  properties.push_back("expect_stderr_contains", text_list());
  return closed_object_schema(std::move(properties));
}

// TODO tools.

Value add_todos(const RequiredContextSchemas&) { return closed_object_schema({{"items", todo_items_schema()}}); }

Value replace_todo(const RequiredContextSchemas&) {
  return closed_object_schema({{"todo_id", todo_id_schema()}, {"items", todo_items_schema()}, {"reason", text()}});
}

Value start_todo(const RequiredContextSchemas&) { return todo_action_schema(false); }

Value complete_todo(const RequiredContextSchemas&) {
  return closed_object_schema({
      {"todo_id", todo_id_schema()},
      {"result", described(Array{"string", "null"},
                           R"(A plain string or any structured JSON value serialized as a JSON string.)")},
      {"evidence", Object{{"type", Array{"array", "null"}},
                          {"items", described("string", R"(A plain reference or a structured JSON value serialized as a JSON string.)")}}},
  });
}

Value block_todo(const RequiredContextSchemas&) { return todo_action_schema(true); }

// Notes and context facts.

Value add_notes(const RequiredContextSchemas&) { return closed_object_schema({{"items", note_items_schema()}}); }

Value get_context(const RequiredContextSchemas&) { return closed_object_schema({{"key", nullable_of("string")}}); }

Value put_context(const RequiredContextSchemas& schemas) { return put_context_parameters(schemas); }

// Plans, child tasks and waiting.

Value apply_plan_patch(const RequiredContextSchemas&) { return closed_object_schema({{"items", plan_items_schema()}}); }

Value revise_plan(const RequiredContextSchemas&) {
  return closed_object_schema({
      {"target_ref", text()},
      {"replacement_ref", text()},
      {"reason", text()},
      {"items", plan_items_schema()},
  });
}

Value child_task(const RequiredContextSchemas&) { return child_schema(); }

Value await_tasks(const RequiredContextSchemas&) { return task_ids_schema(); }

Value get_task_result(const RequiredContextSchemas&) {
  return closed_object_schema({{"task_id", Object{{"type", "string"}, {"format", "uuid"}}}});
}

Value request_user_input(const RequiredContextSchemas&) {
  return closed_object_schema({
      {"todo_id", todo_id_schema()},
      {"question", text()},
      {"scope", Object{{"type", "string"},
                       {"enum", Array{"subtree", "run"}},
                       {"description", R"(Visibility of the persisted answer note. Use subtree unless unrelated task branches must also inherit it.)"}}},
  });
}

// Workspace files.

Value list_files(const RequiredContextSchemas&) {
  return closed_object_schema({
      {"path", nullable_of("string")},
      {"max_depth", integer_within(Array{"integer", "null"}, 0, 8)},
      {"include_ignored",
       described(Array{"boolean", "null"}, R"(Set true only when generated or vendor directories are relevant.)")},
  });
}

Value search(const RequiredContextSchemas&) {
  return closed_object_schema({
      {"query", Object{{"type", "string"}, {"minLength", 1}}},
      {"path", nullable_of("string")},
      {"case_sensitive", nullable_of("boolean")},
      {"include_ignored", nullable_of("boolean")},
      {"max_results", integer_within(Array{"integer", "null"}, 1, 200)},
  });
}

Value path_only(const RequiredContextSchemas&) { return closed_object_schema({{"path", text()}}); }

Value write_file(const RequiredContextSchemas&) {
  return closed_object_schema({{"path", text()}, {"content", text()}});
}

Value edit_file(const RequiredContextSchemas&) {
  return closed_object_schema({{"path", text()}, {"old_text", text()}, {"new_text", text()}});
}

// Commands and verification.

Value command_invocation(const RequiredContextSchemas&) { return command_schema(false); }

Value set_verification_plan(const RequiredContextSchemas&) {
  Object commands{{"type", "array"}, {"minItems", 1}};
  commands.push_back("items", command_schema(true));
  return closed_object_schema({{"commands", std::move(commands)}});
}

Value revise_verification_command(const RequiredContextSchemas&) {
  return closed_object_schema({{"label", text()}, {"replacement", command_schema(true)}, {"reason", text()}});
}

constexpr std::array<CatalogueEntry, 29> kCatalogue = {{
    {"get_todos", R"(Read the current task's durable TODO list.)", no_arguments, StrictRule::Always},
    {"add_todos", R"(Append one or more durable TODOs to the current task.)", add_todos, StrictRule::Always},
    {"replace_todo",
     R"(Supersede one unfinished TODO with one or more refined TODOs. Completed TODOs are immutable.)",
     replace_todo, StrictRule::Always},
    {"start_todo", R"(Mark a pending or blocked TODO as in progress.)", start_todo, StrictRule::Always},
    {"complete_todo",
     R"(Check off a TODO after its result has been evaluated. Delegated child completion alone does not check off the parent TODO.)",
     complete_todo, StrictRule::Always},
    {"block_todo", R"(Mark a TODO blocked and record why. Blocked TODOs still prevent task completion.)", block_todo,
     StrictRule::Always},
    {"get_notes", R"(Read the durable notes visible to this task according to their recorded scope.)", no_arguments,
     StrictRule::Always},
    {"add_notes",
     R"(Persist durable task notes. Use run scope only when the note must be visible to every task in this run.)",
     add_notes, StrictRule::Always},
    {"get_context",
     R"(Read current durable named context facts visible to this task. Supply a key to retrieve one canonical fact without scanning the full injected context.)",
     get_context, StrictRule::Always},
    {"put_context",
     R"(Persist or supersede named structured context facts. User-authored facts cannot be overwritten by agent facts.)",
     put_context, StrictRule::SingleCompatibleFact},
    {"apply_plan_patch",
     R"(Atomically append a validated DAG of durable work items. Items with template_id and prompt are scheduler-managed child tasks; items without them remain local TODOs. Dependencies use stable local_ref values, never task UUIDs.)",
     apply_plan_patch, StrictRule::Always},
    {"revise_plan",
     R"(Atomically supersede one blocked scheduler-managed plan item with a replacement DAG and rewire its unfinished dependents to the nominated replacement item.)",
     revise_plan, StrictRule::Always},
    {"perform_task_blocking", R"(Create a child task and suspend this task until the child finishes.)", child_task,
     StrictRule::Always},
    {"perform_task_deferred", R"(Create an independently scheduled child task and immediately return its UUID.)",
     child_task, StrictRule::Always},
    {"await_task_any",
     R"(Suspend until any listed task reaches a terminal state. Use task_ids null to target all direct child tasks without copying UUIDs.)",
     await_tasks, StrictRule::Always},
    {"await_task_all",
     R"(Suspend until all listed tasks reach terminal states. Prefer task_ids null to await every direct child task without copying UUIDs.)",
     await_tasks, StrictRule::Always},
    {"get_task_result", R"(Read the current status and result of a task.)", get_task_result, StrictRule::Always},
    {"request_user_input", R"(Suspend this task until a user supplies an answer for the specified TODO.)",
     request_user_input, StrictRule::Always},
    {"list_files",
     R"(List a workspace path. Use null, an empty string, or '.' for the workspace root. A missing path succeeds with exists=false and an empty entry list. Use this before reading a path that was not supplied as evidence.)",
     list_files, StrictRule::Always},
    {"search",
     R"(Search UTF-8 workspace files for a literal text query. Results are bounded and include path, line number, and matching line text.)",
     search, StrictRule::Always},
    {"read_file", R"(Read a UTF-8 text file inside the task workspace.)", path_only, StrictRule::Always},
    {"write_file", R"(Write a UTF-8 text file inside the task workspace, creating parent directories.)", write_file,
     StrictRule::Always},
    {"edit_file", R"(Replace exactly one occurrence of old_text in an existing UTF-8 workspace file.)", edit_file,
     StrictRule::Always},
    {"remove_path",
     R"(Remove a workspace-relative file, symlink, or directory. Directories are removed recursively. A missing path succeeds as an idempotent no-op.)",
     path_only, StrictRule::Always},
    {"execute_command",
     R"(Execute an inspection or operational program in the task workspace without a shell. Put the executable only in program and exclude it from args. Use stdin for scripted interaction and output expectations for observable assertions. Use verify_command for acceptance evidence.)",
     command_invocation, StrictRule::Always},
    {"set_verification_plan",
     R"(Persist exact mandatory commands in required execution order, with scripted stdin and observable output assertions. stdin is exactly what the user types: never include a prompt or other text printed by the program. Every asserted observation must be caused by that command's exact args or stdin. After every workspace mutation, prefer verify_plan to execute every missing or stale command in order. Every planned command needs a later exact successful verification receipt before configured task gates can pass.)",
     set_verification_plan, StrictRule::Always},
    {"revise_verification_command",
     R"(Replace one context-projected verification command only after that exact command's process succeeded but a concrete expected stdout or stderr observation was missing. Process failures, timeouts, bad executable arguments, compilation errors, and warnings are product or tooling defects and cannot revise the contract. The revision is audited and inherited by every later task in the same root run. Then call set_verification_plan with the corrected command inventory.)",
     revise_verification_command, StrictRule::Always},
    {"verify_plan",
     R"(Execute the persisted verification plan deterministically in order. Current receipts are reused. Execution stops at the first failed command and returns its exact evidence; make one targeted repair and call verify_plan again to resume. Use this instead of issuing each planned verify_command separately.)",
     no_arguments, StrictRule::Always},
    {"verify_command",
     R"(Execute a command and persist a machine-verifiable receipt. Script input-driven behavior with stdin containing only what the user types, never the program's displayed prompt. Assert only output caused by that exact interaction; process exit alone proves only that the program exited successfully. A failed receipt requires remediation and a later successful receipt.)",
     command_invocation, StrictRule::Always},
}};

bool enabled_name(std::span<const std::string> enabled, std::string_view name) {
  return std::find(enabled.begin(), enabled.end(), name) != enabled.end();
}

bool strict_flag(StrictRule rule, const RequiredContextSchemas& schemas, const Value& parameters) {
  switch (rule) {
    case StrictRule::Always:
      return true;
    case StrictRule::SingleCompatibleFact:
      return schemas.size() == 1 && strict_transport_schema_compatible(parameters);
  }
  return false;
}

}  // namespace

std::span<const CatalogueEntry> catalogue() noexcept { return kCatalogue; }

bool tool_selected(std::string_view name, std::span<const std::string> enabled) {
  const auto spec = rurodi_model::tools::spec(name);
  if (!spec || !spec->grantable) return false;
  if (spec->always_kept || enabled_name(enabled, name)) return true;
  return name == "search" && enabled_name(enabled, "list_files") && enabled_name(enabled, "read_file");
}

std::vector<Value> OpenAiProvider::tools(std::span<const std::string> enabled, const RequiredContextSchemas& schemas) {
  // Rows are selected by their own names before they are built: building is pure, so a dropped
  // row need not be made.
  std::vector<Value> kept;
  for (const CatalogueEntry& entry : kCatalogue) {
    if (!tool_selected(entry.name, enabled)) continue;
    Value parameters = entry.parameters(schemas);
    const bool strict = strict_flag(entry.strict, schemas, parameters);
    kept.push_back(tool_with_strictness(entry.name, entry.description, std::move(parameters), strict));
  }
  return kept;
}

}  // namespace rurodi_provider::provider
