// Whether a piece of mail still describes something live.
//
// Every event a reader is shown carries a freshness class: a message from an agent that runs now
// in the event's workspace and has not spoken since is "current-live"; one that is old, or from an
// agent that moved on, stopped or left its workspace, is not. Mail from the system's own senders,
// live-chat mail and anything read while an agent's health is unreachable is "unknown".
//
//   auto snapshot = freshness::Snapshot::collect(host);   // once per listing, read or summary
//   for (const auto& event : events) freshness::classify(snapshot, event_json, host.clock().now());
//
// A snapshot reads every agent's last activity in one query of the task store; when the store
// cannot be read it has no activity times and classification goes on without them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/inbox/env.h"
#include "desktop/inbox/inbox.h"
#include "libs/execution/rurodi-inbox/inbox.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/value.h"

namespace orvex_inbox::inbox::freshness {

// In this order.
enum class Class : std::uint8_t { CurrentLive, Historical, StaleWorkspace, AgentNotRunning, Unknown };

inline constexpr std::array<Class, 5> kClasses{Class::CurrentLive, Class::Historical, Class::StaleWorkspace,
                                                Class::AgentNotRunning, Class::Unknown};

// "current-live", "historical", "stale-workspace", "agent-not-running", "unknown".
std::string_view name(Class c) noexcept;

// A running coding agent as the snapshot saw it.
struct Agent {
  std::string address;                     // its window's appId: what its mail carries as sender
  std::optional<std::string> workspace{};  // the workspace of its window
  std::optional<std::string> last_sent{};  // createdAt of the newest event it sent
  bool live = false;                       // a package instance runs for it
  friend bool operator==(const Agent&, const Agent&) = default;
};

struct Snapshot {
  std::vector<Agent> agents{};
  // False while the health watch of an agent with a live instance reads "unreachable".
  bool complete = true;
  // The settings' workspace ids and "global".
  std::set<std::string, std::less<>> workspaces{};
  // Every running package id and the agent value of every agent instance.
  KnownPackages known_packages{};

  static Snapshot collect(env::InboxHost& host);

  // The agent with that address (a live one when several windows share it), or nullptr.
  const Agent* agent(std::string_view address) const noexcept;
};

// Whether more than half an hour (1800 s) passed from `created` to `now`: mail that old describes
// the past, whoever sent it.
bool older_than_live(const orvex_clock::Rfc3339& created, orvex_clock::WallTime now);

// The class of one event (its JSON as the store writes it) at `now`.
Class classify(const Snapshot& snapshot, const orvex_json::Value& event, orvex_clock::WallTime now);

// The class word of one event now, from a snapshot taken for it alone.
std::string word_now(env::InboxHost& host, const orvex_json::Value& event);

// {"agent-not-running": n, "current-live": n, "historical": n, "stale-workspace": n, "unknown": n},
// every class present.
orvex_json::Value counts(const Snapshot& snapshot, std::span<const rurodi_inbox::inbox::InboxEvent> events,
                         orvex_clock::WallTime now);

}  // namespace orvex_inbox::inbox::freshness
