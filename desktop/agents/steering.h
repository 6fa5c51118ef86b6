// Whether a coding agent can take an instruction now, and the record of input that reached an
// agent without going through the inbox.
//
// `assess` and `silent_for` are pure. The recorders post a settled "input" event to the agent's
// mailbox through the host, so that every instruction an agent received is in its mailbox, marked
// as not mail; they never fail (the input has already reached the agent when they run).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/agents/env.h"
#include "desktop/wm-types/caller.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/value.h"

namespace orvex_agents::steering {

// The silence after which an agent busy with a turn counts as stuck.
inline constexpr std::chrono::milliseconds kStuckAfter{300000};

struct Steer {
  std::string state;
  bool safe_to_steer = false;
  std::string next;
  std::string advice;

  // {"state", "safeToSteer", "next", "advice"}, in that order.
  orvex_json::Value to_value() const;
  friend bool operator==(const Steer&, const Steer&) = default;
};

// The advice for an agent from its terminal's process word and turn word, the package's session
// report for its window (if any) and how long it has been silent (if known).
Steer assess(std::string_view process, std::string_view turn, const std::optional<orvex_json::Value>& session,
             std::optional<std::chrono::milliseconds> silence);

// `now` minus the RFC 3339 time (any offset), in whole milliseconds truncated toward zero
// (negative for a time in the future); none without a readable time.
std::optional<std::chrono::milliseconds> silent_for(const std::optional<std::string>& at, orvex_clock::WallTime now);

// Posts the text typed straight into `agent` as an inbox event from `sender`, settled "done" at
// once and asking for no wake; answers the event's id, none when it could not be posted.
std::optional<std::string> record_direct_input(env::AgentsHost& host, std::string_view sender, std::string_view agent,
                                               const std::optional<std::string>& window_id, std::string_view text,
                                               std::string_view channel);

// Records the input `app.send` handed to a package that declares an agent; nothing for the
// person's console or a package without an agent.
std::optional<std::string> record_app_send(env::AgentsHost& host, const orvex_wm_types::caller::Caller& caller,
                                           std::string_view package_id, const std::optional<std::string>& window_id,
                                           std::string_view text);

}  // namespace orvex_agents::steering
