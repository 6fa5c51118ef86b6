// The router of the chat task commands: the dispatcher hands it every task command name.
//
// It answers "chat.openTask" itself (the person's click on a task card), "chat.tasks" with the
// lanes' task list, and passes every other task command, with whether the caller is the person, to
// the lanes' task commands.
#pragma once

#include <vector>

#include <string_view>

#include "desktop/host/host.h"
#include "libs/platform/json/value.h"

namespace orvex_desktop::api {
class Core;
}

namespace orvex_desktop::task_commands {

// The names of these commands, for the dispatcher's table.
std::vector<std::string_view> names();

// Answers the task command `name`; `caller_is_person` is true for the person at the console only.
// "chat.openTask" from anyone else is "forbidden"; from the person, its {id} is decoded and the
// task's details window opens (titled from the registry when it knows the task).
orvex_host::host::DispatchResult command(api::Core& core, bool caller_is_person, std::string_view name,
                                         orvex_json::Value args);

}  // namespace orvex_desktop::task_commands
