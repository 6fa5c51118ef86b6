// What the wake tells about mail: which mail belongs to a task rather than to the assistant, and
// waking the tasks that a posted message answers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "desktop/inbox/env.h"
#include "libs/platform/json/value.h"

namespace orvex_inbox::wake::notice::task_owned {

// Whose an event is, by the first "task" hop of its payload's origin.
enum class Owner : std::uint8_t {
  None = 0,      // not a task's (no origin, no task hop, no such task)
  Running = 1,   // left to the task, which still runs
  Finished = 2,  // answers a task that finished after the event was written
};

Owner owner(env::InboxHost& host, const orvex_json::Value& event);

// For mail to "system" with a readable origin: wakes each running task named by a "task" hop (once
// each, in lineage order) and answers their ids.
std::vector<std::string> wake_waiting_tasks(env::InboxHost& host, const orvex_json::Value& event);

}  // namespace orvex_inbox::wake::notice::task_owned
