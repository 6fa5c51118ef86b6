// The tool-use approvals of a coding-agent program, asked of the person as the workbench's own
// permission card: a call of the builtin tool "permission_prompt" answers {"behavior": "allow",
// "updatedInput"} or {"behavior": "deny", "message"}. A "session" answer is kept as a command
// grant on the exact tool use, so the same use goes through without a card afterwards.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/mcp-server/env.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_mcp_server::permission_prompt {

// The one input field that says what the tool will touch: "command" of "Bash", "file_path" of
// "Read", "Edit", "Write" and "NotebookEdit", "pattern" of "Glob" and "Grep", "url" of
// "WebFetch"; none for any other tool or a value that is no text.
std::optional<std::string> detail(std::string_view tool, const orvex_json::Value& input);
// What the card shows: "<tool>: <detail on one line, at most 200 characters then …>", or the
// tool alone.
std::string card_subject(std::string_view tool, const orvex_json::Value& input);
// What a session grant is keyed on: "<tool>: <detail trimmed>", or "<tool>: input sha256:<the
// digest of the input's compact JSON>".
std::string grant_subject(std::string_view tool, const orvex_json::Value& input);

// One call: the decision, never a failure. A prompt past the bound of cards one caller may have
// waiting on the person (`orvex_consent::security::kWaitingPerCaller`, counted over every kind of
// card) is denied at once, without a card.
orvex_engine::Task<orvex_json::Value> answer(std::shared_ptr<env::McpHost> host, std::string requester,
                                             orvex_json::Value arguments);

}  // namespace orvex_mcp_server::permission_prompt
