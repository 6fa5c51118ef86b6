// The task commands of the "chat" namespace, the task events pushed to the UI, and the test that
// tells a task's script runs from every other run.
//
// The desktop's router hands every task command but "chat.openTask" and "chat.tasks" to `command`;
// the siblings stand on their own. All of them work on the process-wide task registry.
//
//   auto answer = lanes::command(env, caller.holds<Caller::Console>(), "chat.cancelTask", args);
//
// Cancelling and steering are the person's alone, and so is changing the task limit (it is the
// person's setting): every other caller is refused "forbidden" before its arguments are read. The
// commands return without waiting on a task: cancelling only asks it to stop, steering only queues
// a correction. A failed command changes nothing (apart from what a failed settings save leaves).
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "desktop/chat-lanes/core.h"
#include "desktop/chat-lanes/registry.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_host::events {
class EventBus;
}

namespace orvex_chat_lanes::lanes {

using orvex_wm_types::error::Result;

// Answers the task command `name` for a caller (`caller_is_person` for the person at the console):
// "chat.task", "chat.taskLimits", "chat.setTaskLimits", "chat.cancelTask", "chat.steerTask"; any
// other name is answered as "chat.task". The arguments are consumed.
Result<orvex_json::Value> command(core::LanesCore& env, bool caller_is_person, std::string_view name,
                                  orvex_json::Value args);

// "chat.tasks": `tasks_of` the process-wide registry.
orvex_json::Value tasks();
// The registry's slot counts with "tasks": the summary of every held task, in registry order.
orvex_json::Value tasks_of(const registry::Registry& registry);

// The full trace of a held task; "not_found" with "no task <id> is held".
Result<orvex_json::Value> task(std::string_view id);
// The light trace of a held task, or else of a finished task stored in the task repository (shown
// as restored); "not_found" with "no task <id> is held or stored".
Result<orvex_json::Value> task_light(core::LanesCore& env, std::string_view id);
// Asks the task to stop: {"cancelled": whether an unfinished task was asked}. Logs either way.
orvex_json::Value cancel_task(std::string_view id);
// Queues a correction from {id, text}: {"task", "queued": true, "corrections"}, or the refusal.
Result<orvex_json::Value> steer_task(orvex_json::Value args);

// Installs the process-wide registry's callbacks (replacing any installed before): every state
// change emits "task.status" {taskId, status}, every step notification "task.step" {taskId}, on
// the thread that changed the task. `ended` (when given) hears the id of a task that finished for
// good: a blocked task may be answered and run again under its id, so it is not told.
void watch(std::shared_ptr<orvex_host::events::EventBus> bus, std::function<void(std::string_view id)> ended = {});

// Whether a code-mode run id names a task's script run: longer than four bytes and beginning with
// "task-".
bool is_task_run(std::string_view run_id);

}  // namespace orvex_chat_lanes::lanes
