#include "libs/execution/rurodi-model/tools.h"

#include <array>

namespace rurodi_model::tools {

namespace {

constexpr ToolSpec task(std::string_view name, std::uint8_t ordinal, bool grantable = true) {
  return {name, Family::Task, ordinal, false, grantable};
}
constexpr ToolSpec workspace(std::string_view name, std::uint8_t ordinal) {
  return {name, Family::Workspace, ordinal, false, true};
}

constexpr std::array kTable{
    task("get_todos", 0),
    task("add_todos", 1),
    task("replace_todo", 2),
    task("start_todo", 3),
    task("complete_todo", 4),
    task("block_todo", 5),
    task("get_notes", 6),
    task("add_notes", 7),
    task("get_context", 8),
    task("put_context", 9),
    task("apply_plan_patch", 10),
    task("revise_plan", 11),
    task("perform_task_blocking", 12),
    task("perform_task_deferred", 13),
    task("await_task_any", 14),
    task("await_task_all", 15),
    task("get_task_result", 16),
    task("request_user_input", 17),
    workspace("list_files", 0),
    workspace("search", 1),
    workspace("read_file", 2),
    workspace("write_file", 3),
    workspace("edit_file", 4),
    workspace("remove_path", 5),
    workspace("execute_command", 6),
    task("set_verification_plan", 18),
    task("revise_verification_command", 19),
    task("verify_plan", 20),
    workspace("verify_command", 7),
    // The one row a task is never granted.
    task("complete_task", 21, /*grantable=*/false),
};

}  // namespace

std::span<const ToolSpec> table() noexcept { return kTable; }

std::optional<ToolSpec> spec(std::string_view name) noexcept {
  for (const ToolSpec& row : kTable) {
    if (row.name == name) return row;
  }
  return std::nullopt;
}

}  // namespace rurodi_model::tools
