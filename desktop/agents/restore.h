// What a coding agent is told when its window opens again: the restore object the package gets
// under "continuity" in its open payload, the one prompt line it can type into the fresh agent
// program, and the health watch's view of what survived a restart.
//
// The restore object is computed from the record as it was before this opening; the opening itself
// is recorded too, so opening the same window twice in a row restores the same things both times.
//
//   std::optional<orvex_json::Value> restore = orvex_agents::continuity::for_window(host, "w1");
//   health::Continuity seen = orvex_agents::continuity::describe(row_session, watch.restored("w1"));
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/agents/continuity.h"
#include "desktop/agents/env.h"
#include "desktop/agents/health.h"
#include "libs/platform/json/value.h"

namespace orvex_agents::continuity {

// The three things a restart never keeps, in the order the restore object lists them.
inline constexpr std::string_view kNotKept[] = {
    "the previous screen output (scrollback)",
    "message bodies and prompts, which can carry secrets",
    "tokens, keys and anything else the secret redactor finds",
};

// The restore object for the agent in that window, from the package-opening path; none when no
// running agent has that window. A restored agent's window is told to the health watch.
std::optional<orvex_json::Value> for_window(env::AgentsHost& host, std::string_view window_id);

// The restore object for a named agent; records the opening. An answer the agent still owed is
// registered again when its event is "done" and nothing is registered for the agent yet.
orvex_json::Value for_open(env::AgentsHost& host, std::string_view name, std::string_view app_id,
                           std::optional<std::string> role, std::optional<std::string> workspace_id);

// The "[Continuity after a restart] …" line for the record; none when nothing of it applies.
std::optional<std::string> prompt_line(const Record& record);

// What the health watch keeps of a restore object: the texts of what it restored and the
// instruction to send again.
health::Restored restored_of(const orvex_json::Value& restore);

// The session word, its reason and the notice for a window's badge, from the session value of its
// inventory row (none when missing or null) and what its last restart restored.
health::Continuity describe(const std::optional<orvex_json::Value>& session,
                            const std::optional<health::Restored>& restored);

}  // namespace orvex_agents::continuity
