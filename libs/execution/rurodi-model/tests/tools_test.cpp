#include "libs/execution/rurodi-model/tools.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace rurodi_model::tools {
namespace {

TEST(ToolTable, RowsStandInTheirOrderWithOrdinalsCountedPerFamily) {
  const std::vector<std::string_view> names = {
      "get_todos", "add_todos", "replace_todo", "start_todo", "complete_todo", "block_todo", "get_notes",
      "add_notes", "get_context", "put_context", "apply_plan_patch", "revise_plan", "perform_task_blocking",
      "perform_task_deferred", "await_task_any", "await_task_all", "get_task_result", "request_user_input",
      "list_files", "search", "read_file", "write_file", "edit_file", "remove_path", "execute_command",
      "set_verification_plan", "revise_verification_command", "verify_plan", "verify_command",
      "complete_task",
  };
  std::vector<std::string_view> seen;
  std::map<Family, int> next_ordinal;
  for (const ToolSpec& row : table()) {
    seen.push_back(row.name);
    // Within a family the ordinals run 0, 1, 2, … in table order.
    EXPECT_EQ(row.ordinal, next_ordinal[row.family]++) << row.name;
    EXPECT_FALSE(row.always_kept) << row.name;
    EXPECT_EQ(row.grantable, row.name != "complete_task") << row.name;
  }
  EXPECT_EQ(seen, names);
  EXPECT_EQ(next_ordinal[Family::Task], 22);
  EXPECT_EQ(next_ordinal[Family::Workspace], 8);
}

TEST(ToolTable, SpecFindsExactNamesOnly) {
  const auto complete = spec("complete_task");
  ASSERT_TRUE(complete.has_value());
  EXPECT_EQ(*complete, (ToolSpec{"complete_task", Family::Task, 21, false, false}));
  EXPECT_EQ(spec("verify_command"), (ToolSpec{"verify_command", Family::Workspace, 7, false, true}));
  for (const char* name : {"Complete_task", "complete_task ", "complete", "web_fetch", ""}) {
    EXPECT_EQ(spec(name), std::nullopt) << name;
  }
}

}  // namespace
}  // namespace rurodi_model::tools
