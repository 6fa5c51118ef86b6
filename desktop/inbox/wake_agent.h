// Waking agents that run as packages: mail to a package agent that nothing serves starts the
// package, hands the message over and records each step in the delivery ledger ("wakeRequested",
// "wakeStarted", "wakeFailed"), at most three times per message with a growing back-off.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop/inbox/env.h"
#include "libs/execution/rurodi-inbox/deliveries.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_inbox::wake::agent {

// What to wake for an address.
struct Target {
  std::string package;                    // the package to start
  std::optional<std::string> window{};    // the window of the running instance the address names
  std::optional<std::string> workspace{};  // that window's workspace
  bool has_ui = false;                    // the manifest declares a "ui"
  friend bool operator==(const Target&, const Target&) = default;
};

// The outcome of waking for one message.
struct Outcome {
  enum class Kind : std::uint8_t { AlreadyServed, HandedOver, StartedNotHanded, Failed, GaveUp };
  Kind kind = Kind::AlreadyServed;
  std::string message{};  // with Failed and GaveUp: why
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// The package to start for the address: that of the running agent it names (with its window and
// workspace), else the address itself; none when the package's manifest declares no "agent".
std::optional<Target> target_of(env::InboxHost& host, std::string_view address);
// Whether an instance serves the target's window, or without one runs in any workspace.
bool already_serving(env::InboxHost& host, const Target& target);
// Its "wakeRequested" rows; 0 without a task store or on a store error.
std::size_t attempts_so_far(env::InboxHost& host, std::string_view event_id);
// Whether its history already has the "wakeFailed" row that says the wake gave up (not one of a
// start that failed).
bool already_said_exhausted(env::InboxHost& host, std::string_view event_id);
// Whether the back-off since the newest "wakeRequested" row has passed: 5 s after the first
// attempt, 20 s after the second, 80 s after the third, then 320 s and 1280 s.
bool due_for_another_attempt(const std::vector<rurodi_inbox::inbox::Delivery>& history, orvex_clock::WallTime now);
// Appends one ledger row for the event, from "app:" + the target's package with its window and
// workspace; a store error is written to standard error, without a task store nothing is kept.
void note(env::InboxHost& host, std::string_view event_id, rurodi_inbox::inbox::DeliveryStage stage,
          const Target& target, std::string text);

// Wakes the recipient of one posted message (its inbox JSON): starts its package when nothing
// serves it, at most three times and no longer than the wake state's start limit each, then hands
// the message over. One wake per message at a time: a second one meanwhile answers AlreadyServed
// and records nothing. Runs on an engine task.
orvex_engine::Task<Outcome> wake_for(std::shared_ptr<env::InboxHost> host, orvex_json::Value event);

// `wake_for` as the agents see its outcome: served or handed over is Has, started but not yet
// handed is Starting, anything else Failed with why. Without a host (it is going away) Failed with
// `gone`.
orvex_engine::Task<orvex_agents::WakeOutcome> wake_outcome(std::shared_ptr<env::InboxHost> host,
                                                          orvex_json::Value event, std::string gone);

// The sweeper's pass over the pending messages to package agents whose back-off has passed, one
// at a time: answers how many were handed over or started.
orvex_engine::Task<std::size_t> sweep(std::shared_ptr<env::InboxHost> host);

}  // namespace orvex_inbox::wake::agent
