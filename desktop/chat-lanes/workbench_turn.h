// Turns that do not start with the person: a task's report or news told to the assistant, who
// answers it like any other turn, once the person has stopped speaking and no turn runs.
//
// Log target "orvex_chat_lanes::lanes::fast".
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/chat-lanes/core.h"
#include "desktop/chat-lanes/registry.h"
#include "desktop/shared/permissions/provenance.h"
#include "libs/platform/engine/task.h"

namespace orvex_chat_lanes::lanes::fast {

// The quiet a workbench turn waits for, how often it looks, and how long it waits at most.
inline constexpr std::chrono::milliseconds kQuietAfterSpeech{1200};
inline constexpr std::chrono::milliseconds kQuietPoll{200};
inline constexpr std::chrono::seconds kQuietWaitLimit{60};

// The sentence a task tells the assistant when it starts waiting on the person's card.
inline constexpr std::string_view kWaitingForPerson =
    "is waiting for the person to answer a card on screen. It carries on by itself once they answer.";

// Waits for the chat to be quiet (at most 60 s), then runs a fast-lane turn of kind workbench on
// the text, under the task's origin with one more follow-up hop; its answer is dropped, a failure
// logged, and its timeline filed in the latency log.
orvex_engine::Task<void> workbench_turn(std::string text, orvex_desktop_permissions::provenance::Origin origin,
                                        std::shared_ptr<core::LanesCore> core, std::string task_id);

// Tells the assistant about a settled task: its rendered report, with the budget note, in a
// workbench turn started on the engine. Nothing when the task holds no report.
void relay_report(const std::shared_ptr<core::LanesCore>& core, std::shared_ptr<registry::Task> task);

// Tells the assistant a task's news ("<task-update …>Task <id> <text></task-update>") in a
// workbench turn started on the engine; nobody waits for it.
void tell(const std::shared_ptr<core::LanesCore>& core, const registry::Task& task, std::string_view text);

// Installs the three as the task agents' relay, the run loop's tell and the quick actions'
// workbench turn.
void install_relays();

}  // namespace orvex_chat_lanes::lanes::fast
