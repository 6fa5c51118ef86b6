// The status card of an agent window: what the agent reports about itself, the status the
// workbench consolidates from what it can see, and the card the UI draws from both. Hard facts
// (a failed process, something waiting for the person, a stalled or rate-limited terminal) win;
// the agent's own report decides only what they leave open.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "libs/platform/json/record.h"

namespace orvex_desktop_model::agent_status {

// What an agent says about itself. An older agent's "waiting" reads as done and is written back
// as "done".
enum class ReportedState : std::uint8_t { Working, Blocked, Done };
inline auto json_words(std::type_identity<ReportedState>) {
  using enum ReportedState;
  return orvex_json::words<ReportedState>(
             {{Working, "working"}, {Blocked, "blocked"}, {Done, "done"}, {Done, "waiting"}})
      .bare_only();
}

// The consolidated state of an agent window.
enum class AgentState : std::uint8_t { Working, Idle, Waiting, Error };
inline auto json_words(std::type_identity<AgentState>) {
  using enum AgentState;
  return orvex_json::words<AgentState>({{Working, "working"}, {Idle, "idle"}, {Waiting, "waiting"}, {Error, "error"}})
      .bare_only();
}

// Exactly "working", "idle", "waiting" or "error"; no trimming, no case folding.
std::optional<AgentState> parse_agent_state(std::string_view word);

// An agent's last report of its own.
struct SelfStatus {
  std::optional<std::string> task;
  ReportedState state = ReportedState::Working;
  std::optional<std::string> note;        // what it is blocked on, for a blocked report
  std::optional<std::string> ticket;      // the work item it works under
  std::optional<std::string> waiting_on;  // the agent it says it waits on
  std::int64_t at_ms = 0;                 // when it reported, Unix milliseconds

  static auto json_record() {
    using orvex_json::field;
    using S = SelfStatus;
    return orvex_json::record<S>("SelfStatus", field("task", &S::task), field("state", &S::state),
                                 field("note", &S::note), field("ticket", &S::ticket),
                                 field("waitingOn", &S::waiting_on), field("atMs", &S::at_ms));
  }
  friend bool operator==(const SelfStatus&, const SelfStatus&) = default;
};

// The other agent a status waits on.
struct WaitingOn {
  std::string agent;     // its address
  std::string label;     // its own status label
  bool blocked = false;  // it needs the person itself

  static auto json_record() {
    using orvex_json::field;
    using S = WaitingOn;
    return orvex_json::record<S>("WaitingOn", field("agent", &S::agent), field("label", &S::label),
                                 field("blocked", &S::blocked));
  }
  friend bool operator==(const WaitingOn&, const WaitingOn&) = default;
};

// The consolidated status of one agent.
struct Status {
  AgentState state = AgentState::Idle;
  std::string label;  // the badge word
  std::optional<std::string> reason;
  bool task_stale = false;          // it reports working, is not, and the report is over 15 minutes old
  std::optional<std::string> next;  // the person's next step
  std::optional<WaitingOn> waiting_on;

  // Waiting or in error for a reason of its own, not because another agent holds it up.
  bool needs_attention() const;
  // Held up by another agent: waiting on one, or stalled while the one it waits on is blocked.
  bool waits_on_agent() const;

  static auto json_record() {
    using orvex_json::field;
    using S = Status;
    return orvex_json::record<S>("Status", field("state", &S::state), field("label", &S::label),
                                 field("reason", &S::reason), field("taskStale", &S::task_stale),
                                 field("next", &S::next), field("waitingOn", &S::waiting_on));
  }
  friend bool operator==(const Status&, const Status&) = default;
};

// The agent a card waits on, with its status.
struct UpstreamCard {
  std::string agent;
  Status status;

  static auto json_record() {
    using orvex_json::field;
    using S = UpstreamCard;
    return orvex_json::record<S>("UpstreamCard", field("agent", &S::agent), field("status", &S::status));
  }
  friend bool operator==(const UpstreamCard&, const UpstreamCard&) = default;
};

// The card of one agent window. Equal cards are not pushed to the UI again.
struct WindowCard {
  std::vector<std::string> lines;
  std::optional<AgentState> state;
  std::optional<SelfStatus> task;  // the agent's own last report
  std::optional<UpstreamCard> upstream;

  static auto json_record() {
    using orvex_json::field;
    using S = WindowCard;
    return orvex_json::record<S>("WindowCard", field("lines", &S::lines), field("state", &S::state),
                                 field("task", &S::task), field("upstream", &S::upstream));
  }
  friend bool operator==(const WindowCard&, const WindowCard&) = default;
};

// The facts about one agent window that `consolidate` weighs. Never written as JSON.
struct StatusSignals {
  // The health check's word; absent means healthy. Acted on: "unreachable", "wedged", "stalled",
  // "rate_limited"; any other word counts as healthy.
  std::optional<std::string> health;
  std::optional<std::string> health_reason;
  std::optional<std::string> advice;  // the health check's advice on what to do
  std::optional<SelfStatus> self_report;
  std::optional<UpstreamCard> upstream;  // the agent this one waits on, with its status
  std::int64_t now_ms = 0;               // on the clock of the report's `at_ms`
  std::optional<AgentState> activity;    // what the terminal or the window's card last showed
  bool needs_person = false;             // a permission card or question of this agent waits
};

Status consolidate(const StatusSignals& signals);

// Why the agent needs the person, for a status that needs attention; none otherwise.
std::optional<std::string> blocker(const Status& status);

// One line on the status for status answers: for a status waiting on another agent, or one that
// needs attention; none otherwise.
std::optional<std::string> headline(const Status& status);

}  // namespace orvex_desktop_model::agent_status
