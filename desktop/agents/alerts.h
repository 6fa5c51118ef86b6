// The person's alerts for agents blocked on them.
//
// When a coding agent has needed the person (its status needs attention and it is not merely
// waiting on another agent) for 30 seconds, one alert for that episode goes to the console's
// mailbox; it is settled when the agent moves again or its window closes. The alerts a previous run
// left open are taken over on the first round, with two minutes of grace before they can be
// settled, and duplicates are settled at once.
//
// `Alerts` holds the episodes (one per blocked window) behind one mutex; `round` is the alert round
// the health watch runs every 10 seconds:
//
//   const std::vector<std::string> posted = orvex_agents::alerts::round(host, now_ms);
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shared/model/agent_status.h"
#include "libs/platform/json/value.h"

namespace orvex_agents::env {
class AgentsHost;
}

namespace orvex_agents::alerts {

// How long an agent is blocked before its alert is raised.
inline constexpr std::int64_t kRaiseAfterMs = 30'000;
// How long an alert taken over from the previous run stays before it can be closed or settled.
inline constexpr std::int64_t kAdoptedGraceMs = 120'000;

// One agent window that is blocked, or was recently.
struct Episode {
  bool adopted = false;            // taken over from the previous run and not seen blocked since
  std::int64_t adopted_at_ms = 0;  // when it was taken over; meaningful only while `adopted`
  std::optional<std::string> alert_id{};
  std::int64_t since_ms = 0;  // when the episode began (for an adopted one, the start in its alert)
  friend bool operator==(const Episode&, const Episode&) = default;
};

// One coding-agent window, collected fresh each round.
struct Agent {
  std::string window_id;
  std::string address;  // the window's agent name
  std::string name;     // the window title, or the agent name when it has none
  std::optional<std::string> workspace_id{};
  friend bool operator==(const Agent&, const Agent&) = default;
};

// An alert found open in the console's mailbox.
struct OpenAlert {
  std::string window_id;
  std::string id;  // its inbox event id
  std::int64_t since_ms = 0;
  friend bool operator==(const OpenAlert&, const OpenAlert&) = default;
};

// What the episode rule asks of the round.
struct Step {
  enum class Kind : std::uint8_t { Nothing, Raise, Settle };
  Kind kind = Kind::Nothing;
  std::int64_t since_ms = 0;  // with Raise: the episode's start
  std::string alert_id{};     // with Settle
  friend bool operator==(const Step&, const Step&) = default;
};

// The alert episodes of every agent window, ordered by window id. Each operation holds the mutex
// for its own work only.
class Alerts {
 public:
  // The episode rule for one window in one round.
  Step step(std::string_view window_id, bool blocked, std::int64_t now_ms);
  // Keeps the posted alert's id in the window's episode, when it has one.
  void raised(std::string_view window_id, std::string_view alert_id);
  // Takes over alerts left open by the previous run; answers the ids superseded by a newer alert
  // for the same window, to be settled.
  std::vector<std::string> adopt(const std::vector<OpenAlert>& open, std::int64_t now_ms);
  // Removes the episodes of windows not in the set (adopted ones within their grace stay); answers
  // the alert ids of those removed, to be settled.
  std::vector<std::string> close_missing(const std::set<std::string, std::less<>>& window_ids,
                                         std::int64_t now_ms);
  // A copy of the window's episode.
  std::optional<Episode> episode(std::string_view window_id) const;

  // Sets the flag that says the previous run's alerts are taken over; true when it was clear, so
  // that only one round adopts.
  bool begin_adoption() noexcept { return !adopted_.exchange(true); }
  // Clears it again, so that the next round retries.
  void retry_adoption() noexcept { adopted_.store(false); }

 private:
  mutable std::mutex mu_;
  std::map<std::string, Episode, std::less<>> episodes_;
  std::atomic<bool> adopted_{false};
};

// One alert round at `now_ms` (milliseconds since the Unix epoch): adopts the previous run's open
// alerts once, reads every agent's status, raises and settles alerts, and settles those of closed
// windows. Answers the ids of the alerts posted.
std::vector<std::string> round(env::AgentsHost& host, std::int64_t now_ms);

// Every window of the registry that has an agent name, in registry order.
std::vector<Agent> agents(env::AgentsHost& host);

// Settles the alert as done with `note` as its outcome; a failure is logged and forgotten.
void settle(env::AgentsHost& host, std::string_view alert_id, std::string_view note);

// The open alert a console mailbox event is: an "alert" from "system" whose dedupe key is
// "agent-status:", a window id, ":" and the episode start; none for any other event.
std::optional<OpenAlert> open_alert(const orvex_json::Value& event);

// The status the host's `card_status` answers, read back; JSON that is not a status object reads as
// an idle status with no label.
orvex_desktop_model::agent_status::Status status_from(const orvex_json::Value& status);

}  // namespace orvex_agents::alerts
