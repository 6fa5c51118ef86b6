// The status card of each coding-agent window, and the consolidated status of its agent.
//
// A card is what the frame of an agent window shows: the lines and state its package set, the
// agent's own report of its task, and the agent it waits on with that agent's status. `Cards`
// holds the three in-memory maps behind the cards (what packages set, what agents reported, what
// was last sent to the UI), each behind its own lock; nothing of it is saved.
//
// The status of an agent is derived, never stored: `status_within` gathers its health, its report,
// its package's card, the terminal's state word, what waits for the person and whom it waits on,
// and lets `agent_status::consolidate` decide. Following whom an agent waits on stops after three
// agents, so a cycle of waiting agents ends too.
//
// The health loop calls `sweep` and `refresh_all` every round; `agents.setStatus` is `set_status`.
//
//   card::set_window(host, "claude", "w1", {"Building"}, AgentState::Working, false, 0);
//   orvex_json::Value status = card::status_of(host, "fox", "w1", "unknown");
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shared/model/agent_status.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_agents::env {
class AgentsHost;
}

namespace orvex_agents::card {

using orvex_desktop_model::agent_status::AgentState;
using orvex_desktop_model::agent_status::SelfStatus;
using orvex_desktop_model::agent_status::Status;
using orvex_desktop_model::agent_status::UpstreamCard;
using orvex_desktop_model::agent_status::WindowCard;

// A card keeps this many of the lines its package sets.
inline constexpr std::size_t kMaxLines = 6;

// What a package set for one of its windows.
struct PackageCard {
  std::vector<std::string> lines;
  std::optional<AgentState> state;
  friend bool operator==(const PackageCard&, const PackageCard&) = default;
};

// The card store: one per process, in the agents' state. Every operation takes the one lock of
// its map for the length of the call and answers copies.
class Cards {
 public:
  // The package's card for the window.
  std::optional<PackageCard> window(std::string_view window_id) const;
  // Stores the package's card for the window, replacing the one held.
  void set_window(std::string_view window_id, PackageCard card);
  // How many package cards are in the state "working"; agents' own reports do not count.
  std::size_t working() const;

  // The agent's latest self-report.
  std::optional<SelfStatus> report(std::string_view address) const;
  // Stores the report under the address, replacing the one held; without one, forgets it.
  void store_report(std::string_view address, std::optional<SelfStatus> report);
  // A report held under the old address moves to the new one (replacing what is there).
  void readdress(std::string_view from, std::string_view to);

  // The card last sent to the UI for the window.
  std::optional<WindowCard> published(std::string_view window_id) const;
  void record_published(std::string_view window_id, WindowCard card);

  // Forgets the package and published cards of windows not in `windows` and the reports of agents
  // not in `agents`, one map after the other.
  void retain(const std::set<std::string, std::less<>>& windows, const std::set<std::string, std::less<>>& agents);

 private:
  mutable std::mutex windows_mu_;
  std::map<std::string, PackageCard, std::less<>> windows_;
  mutable std::mutex reports_mu_;
  std::map<std::string, SelfStatus, std::less<>> reports_;
  mutable std::mutex published_mu_;
  std::map<std::string, WindowCard, std::less<>> published_;
};

// The host's clock as milliseconds since the Unix epoch.
std::int64_t now_ms(env::AgentsHost& host);

// ---- cards ----

// The agent name of the window record; none when the window is unknown or has no agent.
std::optional<std::string> address_of(env::AgentsHost& host, std::string_view window_id);

// The package's card for its window: kept to its first six lines and published. A window that does
// not exist or is not the package's is refused with a warning, and nothing is stored or sent. With
// `started` (the start of the agent's current run, `start`), a report the agent made before that
// start is forgotten.
void set_window(env::AgentsHost& host, std::string_view package_id, std::string_view window_id,
                std::vector<std::string> lines, std::optional<AgentState> state, bool started, std::int64_t start);

// The window's card as of `now` (Unix milliseconds), its texts redacted while public mode is on.
WindowCard card_at(env::AgentsHost& host, std::string_view window_id, std::int64_t now);
// `card_at` now, then `tell`.
void publish(env::AgentsHost& host, std::string_view window_id);
// Records the card as the window's published one, emits "agent.card" on the bus and, when the
// shell runs, sends it to the window's frame view ("wm-frame-<id>") as "wm://event"; a failure of
// that second send is ignored.
void tell(env::AgentsHost& host, std::string_view window_id, const WindowCard& card);
// Composes the card of every agent window again and sends those that changed (a window that
// never had one: those that are not empty). A quiet workbench sends nothing.
void refresh_all(env::AgentsHost& host);
// Sends the window's card again when there is anything to show: a package card, or a report of
// its agent.
void replay(env::AgentsHost& host, std::string_view window_id);
// Forgets the cards of closed windows and the reports of agents no window carries any more.
void sweep(env::AgentsHost& host);

// ---- status ----

// The consolidated status of the agent in that window. `word` is the terminal's state word
// ("working", "idle", "waitingOnPermission", "failed", …); `depth` bounds how many agents it
// waits on are followed.
Status status_within(env::AgentsHost& host, const std::optional<std::string>& address, std::string_view window_id,
                     std::string_view word, std::int64_t now, int depth);
// `status_within` three agents deep.
Status status_at(env::AgentsHost& host, std::string_view address, std::string_view window_id, std::string_view word,
                 std::int64_t now);
// `status_at` now, as `status_value` writes it.
orvex_json::Value status_of(env::AgentsHost& host, std::string_view address, std::string_view window_id,
                            std::string_view word);
// The status object: "state", "label", "reason", "next", "headline", "waitingOn", "currentTask".
orvex_json::Value status_value(env::AgentsHost& host, std::string_view address, const Status& status);
// Whether a permission request or a question waits for the person in this window (or, for a
// request, was raised by the agent).
bool needs_person(env::AgentsHost& host, const std::optional<std::string>& address, std::string_view window_id);
// The agent this one waits on, with its status `depth` − 1 deep: the one its report names, else
// (no report, or working without naming one) the first agent that owes it a reply.
std::optional<UpstreamCard> upstream_at(env::AgentsHost& host, const std::optional<std::string>& address,
                                        const std::optional<SelfStatus>& report, std::int64_t now, int depth);
// White space collapsed and trimmed; empty is none; longer than `max_chars` characters is cut to
// them, trailing white space dropped, and "…" appended.
std::optional<std::string> tidy(const std::optional<std::string>& text, std::size_t max_chars);

// agents.setStatus: stores the agent's own report and answers {"address", "windowId", "reported",
// "status"}.
std::expected<orvex_json::Value, orvex_wm_types::error::ApiError> set_status(
    env::AgentsHost& host, const orvex_wm_types::caller::Caller& caller,
    const orvex_wm_types::args::agents::StatusArgs& args);

}  // namespace orvex_agents::card
