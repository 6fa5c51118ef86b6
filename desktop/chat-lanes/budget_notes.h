// Notes about turn budgets: the note a task's report gets when the task came close to its turn
// limit or used it up, and the note the conversation gets when tasks were not started because the
// request's turns were used up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvex_chat_lanes::lanes::budget {

// The report with a budget note on a line of its own before its last "</task-report>", when the
// task used all its turns or came within 4 of the limit; otherwise (or without a closing tag) the
// report unchanged.
std::string with_report_note(std::string_view report, std::uint64_t used, std::uint64_t limit);

// The bracketed note that tasks were not started because the request used all `limit` of
// `name`'s turns, quoting each task's text (trimmed).
std::string refused_tasks(std::string_view name, std::uint64_t limit, const std::vector<std::string>& texts);

}  // namespace orvex_chat_lanes::lanes::budget
