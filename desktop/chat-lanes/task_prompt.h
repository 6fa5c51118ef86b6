// The texts of a task agent's own conversation with the task model: the opening (its system text
// and first context), the list of the other tasks running beside it, and the messages that carry
// the person's corrections and the results of its runs back to the model.
//
// All four are renderings; `others` reads the registry and each task under their own locks.
// Text that comes from outside (a correction, a run's result) is written as element text, so it
// can neither close its element nor open another.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/json/value.h"

namespace orvex_chat_lanes::lanes::declarations {
class Catalogue;
}  // namespace orvex_chat_lanes::lanes::declarations

namespace orvex_chat_lanes::lanes::registry {
class Registry;
}  // namespace orvex_chat_lanes::lanes::registry

namespace orvex_chat_lanes::lanes::prompt {

// The fixed part of a task model's system text: role, elements and rules.
std::string_view built_in_task();

// What introduces the other running tasks.
inline constexpr std::string_view kOtherTasks =
    "Running now. Do not undo or fight them; the screen is shared, and they take turns on it with you. A task is "
    "not an agent: it has no mailbox, and `wm.agents.sendMessage` cannot reach it. When one of them needs a "
    "correction, put it in your report, naming the task's id; the assistant passes it on, and the task reads it at "
    "its next step.";

// What follows the corrections a task is given.
inline constexpr std::string_view kCorrection =
    "The person corrected this task while it ran. Do what the correction says from here on: where it and the brief "
    "disagree, the correction wins. Keep what you have done that still holds, say in <progress> that you took it, "
    "and make your report answer the request as corrected.";

// "**You have <limit> turns; each reply is one.** …".
std::string turns_paragraph(std::uint64_t turn_limit);

struct Opening {
  std::string text{};     // the task model's system text
  std::string context{};  // the namespaces loaded for it and the other tasks, each block only when filled
};

// The opening of a task's conversation: the system text with the turn limit, the on-screen hint,
// the playbook index and the `wm` index; the context with the declarations of `load` in a
// `<loaded>` block and the `others` lines in an `<other-tasks>` block.
Opening subagent_opening(const declarations::Catalogue& catalogue, std::span<const std::string> load,
                         std::span<const std::string> others, std::uint64_t turn_limit);

// The status line of every unfinished task but `own_id`, in registry order.
std::vector<std::string> others(const registry::Registry& registry, std::string_view own_id);

// Each correction as `<correction from="person">…</correction>` on a line of its own, then the
// correction text; the correction text alone when there are none.
std::string corrections_message(std::span<const std::string> corrections);

// `<result id="r<run>">` + the value's compact JSON as element text, bounded to 8000 bytes with a
// cut notice + `</result>`, with no line break after it.
std::string result_message(std::uint64_t run, const orvex_json::Value& value);

}  // namespace orvex_chat_lanes::lanes::prompt
