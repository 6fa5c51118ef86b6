// The health of each coding-agent window: one state word, a reason, the next step the person can
// take and a sentence of advice, plus what survived the last restart of its session.
//
// `assess` turns what is known about one window (its `Signals`) into a `Verdict`; it is pure, so the
// health loop can judge every window of a round without touching anything else. `Watch` keeps each
// window's current `Health` and what a restart restored for it, each map behind its own mutex; no
// operation holds both. `publish` sends a window's health to the UI as "agent.health".
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shared/model/window.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}
namespace orvex_agents::env {
class AgentsHost;
}

namespace orvex_agents::health {

// What one round knows about one agent window.
struct Signals {
  // How long text typed into the agent's terminal has waited unread; none when nothing is reported.
  std::optional<std::uint64_t> input_waiting_ms{};
  // Time since the agent last drew output (negative when its last activity lies in the future).
  std::optional<std::int64_t> quiet_ms{};
  // The state word of the package process serving the window: "live", "stopped", "unreachable", or
  // "unknown".
  std::string detail = "unknown";
  // The package's own report of the agent session behind the window; none for JSON null.
  std::optional<orvex_json::Value> session{};
  // Whether a running package instance serves the window.
  bool served = false;
};

// The judgement of one window. `state`, `next` and `advice` are always fixed texts.
struct Verdict {
  std::string reason;
  std::string_view state;
  std::string_view next;
  std::string_view advice;
  friend bool operator==(const Verdict&, const Verdict&) = default;
};

// What survived the last restart of a window's session.
struct Continuity {
  std::optional<std::string> session{};  // "continued", "new" or "resuming"
  std::optional<std::string> reason{};   // why the session was not resumed
  std::optional<orvex_desktop_model::ContinuityNotice> notice{};
  friend bool operator==(const Continuity&, const Continuity&) = default;
};

// The current health of one window.
struct Health {
  std::string state;
  std::string reason;
  std::string next;
  std::string advice;
  std::string since;  // the round in which this state and next step were first seen (RFC 3339, UTC)
  Continuity continuity{};
  friend bool operator==(const Health&, const Health&) = default;
};

// What a restart restored for one window.
struct Restored {
  std::vector<std::string> restored{};
  std::optional<std::string> resend{};  // the inbox event id of the last instruction, to send again
  friend bool operator==(const Restored&, const Restored&) = default;
};

// The verdict for one window's signals; the first rule that applies decides.
Verdict assess(const Signals& signals);

// Whether the session report names a provider rate limit, in its "/health/fault" object or its
// "trouble" object ("kind" "rate_limit", or a "note" that reads as one).
bool rate_limited(const orvex_json::Value& session);

// Whether free text speaks of a rate limit: "429" as a whole run of ASCII letters and digits, or one
// of the phrases "rate limit", "rate_limit", "rate-limit", "too many requests", "usage limit"
// (ASCII case ignored).
bool reads_as_rate_limit(std::string_view text);

// The health as a JSON object: "state", "reason", "next", "advice", "since", "continuity".
orvex_json::Value to_json(const Health& health);
// The continuity as a JSON object: "session", "reason", "notice" (null when absent).
orvex_json::Value to_json(const Continuity& continuity);

// The badge the window frame shows.
orvex_desktop_model::AgentBadge badge(const Health& health);

// Each window's current health and what a restart restored for it. Shared by every thread.
class Watch {
 public:
  // Records a fresh verdict. A first sighting, or a change of state or next step, replaces the
  // entry (a new `since`, the continuity kept) and answers a copy of it; otherwise only the reason
  // is refreshed and nothing is answered.
  std::optional<Health> observe(std::string_view window_id, const Verdict& verdict, std::string_view now);
  // Replaces the entry's continuity when it differs and answers a copy of the whole entry; nothing
  // when it is equal or the window has no entry.
  std::optional<Health> annotate(std::string_view window_id, const Continuity& continuity);
  // A copy of the window's current health.
  std::optional<Health> get(std::string_view window_id) const;
  // Forgets the health and the restored record of every window not in the set.
  void retain(const std::set<std::string, std::less<>>& window_ids);

  // Stores or replaces what a restart restored for the window.
  void restored_with(std::string_view window_id, Restored restored);
  // A copy of what a restart restored for the window.
  std::optional<Restored> restored(std::string_view window_id) const;
  // Clears `resend` wherever it names that event: the instruction has been sent again.
  void resent(std::string_view event_id);

  // The watch loop ends: it runs no round after this.
  void stop() noexcept { stopped_.store(true); }
  bool stopped() const noexcept { return stopped_.load(); }

 private:
  mutable std::mutex current_mu_;
  std::map<std::string, Health, std::less<>> current_;
  mutable std::mutex restored_mu_;
  std::map<std::string, Restored, std::less<>> restored_;
  std::atomic<bool> stopped_{false};
};

// The window's health as JSON, or JSON null when the watch has none for it. The inventory and the
// agents list put it under "health" of each agent row.
orvex_json::Value of(const Watch& watch, std::string_view window_id);
// The same, from the host's agents state.
orvex_json::Value of(env::AgentsHost& host, std::string_view window_id);

// Emits "agent.health" with the window id and its badge on the event bus, then, when the shell
// runs, sends it to the window's frame view ("wm-frame-<id>") as "wm://event"; a failure of that
// second send is ignored.
void publish(orvex_host::host::Host& host, std::string_view window_id, const Health& health);

// Publishes the window's current health again, when it has one.
void replay(orvex_host::host::Host& host, const Watch& watch, std::string_view window_id);
// The same, from the host's agents state (the frame's request to show a window's health again).
void replay(env::AgentsHost& host, std::string_view window_id);

}  // namespace orvex_agents::health
