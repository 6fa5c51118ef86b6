// The fast lane's system prompt and the `<status>` block of running tasks.
//
// The fast model answers every turn in the tag protocol: it talks with the person and hands off
// anything that touches the workbench. Its system prompt is separate from the chat's: the
// built-in text below (roles, elements, rules), the task budget, the quick actions, the on-screen
// hint with the context note and the person's standing instructions, styled by the behaviour
// settings and, on a call, followed by the call section. The status block tells the model, on
// the newest message, which tasks are going and how each is doing; the task agents list the
// other tasks with the same line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "desktop/chat/core.h"
#include "desktop/chat-lanes/fast_memo.h"

namespace orvex_chat_lanes::lanes::registry {
class Registry;
class Task;
}  // namespace orvex_chat_lanes::lanes::registry

namespace orvex_chat_lanes::lanes::prompt {

// The fixed part of the fast-lane prompt: role, elements and rules.
std::string_view built_in_fast();

// The line that follows the context note under "What was on screen".
inline constexpr std::string_view kScreenHint =
    "It is a hint for writing a good task — which window, which page — never an answer to give.";

// "**Task budget.** Each task you hand off may take <steps> steps, …".
std::string budget_paragraph(std::uint64_t steps);

// The fast lane's system prompt for this turn, from a fresh settings snapshot; `voice` says the
// turn is on a call.
std::string fast_system(orvex_chat::core::ChatCore& core, bool voice);

// `fast_system`, kept in `memo` from the last turn while the settings snapshot it was built from
// is still the store's current one: the prompt depends on that snapshot and `voice` alone, and
// every settings change publishes a new snapshot. Reads nothing but the settings in memory. No
// memo: built afresh.
std::string cached_fast_system(orvex_chat::core::ChatCore& core, bool voice, FastMemo* memo);

// How long a task has waited, from milliseconds: whole minutes + " min" from 120000 on, else
// whole seconds + " s".
std::string waited(std::uint64_t ms);

// One line for the task: id, state word in brackets, brief line, progress note and detail.
std::string status_line(const registry::Task& task);

// "<status>\n" + one status line per unfinished task, then per finished task restored after a
// restart and left blocked, + "\n</status>\n\n"; empty when there is no such task.
std::string status_block(const registry::Registry& registry);

}  // namespace orvex_chat_lanes::lanes::prompt
