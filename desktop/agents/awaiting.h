// Replies the coding agents owe: which inbox event each agent was asked and by whom, and, for four
// hours after it answered, whom it answered, so that follow-ups thread onto the same event.
//
// In memory only; one `Awaiting` lives in the agents' state. Its two maps have a lock each and no
// operation holds both: every operation copies what it answers before it unlocks.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/agents/env.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/value.h"

namespace orvex_agents::awaiting {

// How long an answered entry is kept for follow-ups.
inline constexpr std::chrono::seconds ANSWERED_KEEP{14'400};

struct AwaitedReply {
  std::string event_id;  // the inbox event the agent owes an answer to
  std::string asker;     // the address of whoever asked
  std::string body;      // what was asked; empty when unknown
  friend bool operator==(const AwaitedReply&, const AwaitedReply&) = default;
};

struct AnsweredReply {
  std::string event_id;
  std::string asker;
  orvex_clock::SteadyTime answered_at;
  friend bool operator==(const AnsweredReply&, const AnsweredReply&) = default;
};

using Answers = std::map<std::string, AnsweredReply, std::less<>>;

// Removes the entries older than ANSWERED_KEEP at `now` (an entry stamped after `now` is of age
// zero).
void expire(Answers& answers, orvex_clock::SteadyTime now);

// What the message status of an event reads as (the inbox's status object, or its error).
using StatusOf = std::function<orvex_wm_types::error::Result<orvex_json::Value>(std::string_view event_id)>;

class Awaiting {
 public:
  // The agent now owes `asker` an answer to the event; its answered entry goes.
  void set(std::string_view agent, std::string_view event_id, std::string_view asker, std::string_view body);
  // The event the agent owes an answer to.
  std::optional<std::string> get(std::string_view agent) const;
  // Whom the agent owes an answer.
  std::optional<std::string> asker(std::string_view agent) const;
  // {"id", "from", "asked"} of what the agent owes, or null.
  orvex_json::Value describe(std::string_view agent) const;
  // `describe` with the stage the asked message has reached; the status is read only when the
  // agent owes something.
  orvex_json::Value describe_with_state(std::string_view agent, const StatusOf& status) const;
  // The first agent (in name order), other than the address itself, that owes the address an
  // answer.
  std::optional<std::string> owed_to(std::string_view address) const;
  // The first agent (in name order) that owes the answer to that event.
  std::optional<std::string> owing(std::string_view event_id) const;
  // The agent answered at `now`: its awaited reply becomes its answered entry.
  void clear(std::string_view agent, orvex_clock::SteadyTime now);
  // The (event, asker) the agent answered no longer than `within` before `now`.
  std::optional<std::pair<std::string, std::string>> follow_up(std::string_view agent,
                                                               std::chrono::nanoseconds within,
                                                               orvex_clock::SteadyTime now) const;
  // Removes every awaited reply on the event: the agents it removed, in name order.
  std::vector<std::string> forget(std::string_view event_id);
  // Removes everything of the agent.
  void finished(std::string_view agent);
  // Drops the answered entries too old at `now`.
  void sweep(orvex_clock::SteadyTime now);

 private:
  mutable std::mutex awaited_mu_;
  std::map<std::string, AwaitedReply, std::less<>> awaited_;
  mutable std::mutex answers_mu_;
  Answers answers_;
};

// ---- over the agents' environment ----

// The host's message status of an event, asked as the system.
StatusOf status_of(env::AgentsHost& host);
// The agent answered now, by the host's clock.
void clear(env::AgentsHost& host, std::string_view agent);
// `follow_up` at the host's current instant.
std::optional<std::pair<std::string, std::string>> follow_up(env::AgentsHost& host, std::string_view agent,
                                                             std::chrono::nanoseconds within);
// Forgets the replies owed on that event.
void forget_event(env::AgentsHost& host, std::string_view event_id);
// The agent that owes the answer to that event.
std::optional<std::string> is_owed(env::AgentsHost& host, std::string_view event_id);
// The window that answers for a hand-off to the package: the given one, else the window of the
// package's one agent instance among `in_view`.
std::optional<std::string> answering_window(const std::vector<Instance>& in_view,
                                            const std::optional<std::string>& window_id);
// The same over the package's agent instances in view.
std::optional<std::string> answering_window(env::AgentsHost& host, std::string_view package_id,
                                            const std::optional<std::string>& window_id);

}  // namespace orvex_agents::awaiting
