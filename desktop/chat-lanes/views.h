// The renderings of a task record: its JSON summary for lists, the one-line text of what it is
// doing now, its brief line, the full trace an engineer reads and the light trace of the task
// inspector. They only read the task, each part under its own lock in turn, so a view is not a
// snapshot of one instant.
#pragma once

#include <optional>
#include <string>

#include "desktop/chat-lanes/registry.h"
#include "libs/platform/json/value.h"

namespace orvex_chat_lanes::lanes::registry {

// What a waiting state waits on: {"on": "person", "what"}, {"on": "timer", "untilMs"} or
// {"on": "agent", "agent"}; none for every other state.
std::optional<orvex_json::Value> waiting(const State& state);

// The title shown for the task: the given title, or one made from the task text.
std::string title(const Task& task);

// {"pending", "delivered", "undelivered"} of the task's corrections.
orvex_json::Value corrections_json(const Task& task);

// What the task is doing now; none once it has finished.
std::optional<std::string> now(const Task& task);

// The task text on one line, cut to 100 characters and "…".
std::string brief_line(const Task& task);

// {"id", "title", "now", "state", "waiting", "stateSinceMs", "holdsSlot", "progress", "createdMs",
// "finishedMs", "modelCallSinceMs", "steps", "runs", "stepBudget", "budgetUsed", "spoken", "report",
// "origin", "uid", "restored", "corrections"}.
orvex_json::Value summary(const Task& task);

// The full record: {"task", "text", "system", "steps", "report"}, each step with its request.
orvex_json::Value trace(const Task& task);

// The task inspector's view: {"task" (the summary with "model", "context" and "prep"), "brief",
// "steps", "inFlight", "report", "reportClaims", "restored", "route"}. `stored` says the task was
// loaded from the task repository.
orvex_json::Value light_trace(const Task& task, bool stored);

}  // namespace orvex_chat_lanes::lanes::registry
