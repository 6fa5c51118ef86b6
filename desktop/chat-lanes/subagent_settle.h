// The small operations that keep a task agent's conversation and report honest: filing the
// checked report when the task ends, deciding whether a report written beside a run may end the
// task, cutting a reply at its first `<run>`, and adding the person's corrections, the findings
// promoted into the task and the loop's notes to the conversation.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "desktop/chat-lanes/core.h"
#include "desktop/chat-lanes/registry.h"
#include "desktop/chat-lanes/report.h"
#include "desktop/shared/protocol/protocol.h"
#include "libs/execution/rurodi-model/model.h"
#include "libs/platform/json/value.h"

namespace orvex_chat_lanes::lanes::subagent {

// Files the report, checked against the task's run records, on the task; ends its repository
// record; sets it finished with the checked status (closing its corrections); and remembers the
// namespaces it loaded for later tasks. Answers whether the assistant is to be told: false when
// the task was called off quietly. Never fails: repository errors are logged and left there.
// Blocks on the task database: engine code wraps it in `orvex_engine::blocking`.
bool settle(core::LanesCore& env, registry::Task& task, const report::Report& report);

// The report to end the task with, when a report written beside a run bears itself out: it
// parses, has claims, every claim's evidence resolves in `runs`, the newest run record has `ok`
// true, and it checks as done without being downgraded. None otherwise.
std::optional<report::Report> accept_tentative(std::string_view text, std::span<const orvex_json::Value> runs);

// The tags of a reply up to and including its first `<run>`, without any `<result>` (results
// are the workbench's to write, never the model's).
std::vector<orvex_desktop_protocol::protocol::Element> up_to_first_run(
    std::span<const orvex_desktop_protocol::protocol::Element> tags);

// Takes the pending corrections and, when there were any, appends the corrections message to
// the conversation as a note.
void deliver_corrections(registry::Task& task);

// Takes the findings promoted into the task and, when there were any, appends their elements,
// one a line, to the conversation as a note.
void deliver_promoted(registry::Task& task);

// Appends the text to the newest message when that is a plain workbench (user) message, after a
// line feed; otherwise adds a new workbench message holding it.
void note_budget(std::vector<rurodi_model::model::Message>& conversation, std::string_view text);

}  // namespace orvex_chat_lanes::lanes::subagent
