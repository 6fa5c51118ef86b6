// The delivery ledger's live side: who holds which inbox event right now, how each hand-over is
// classed, and the ledger rows of posts, hand-overs, refusals, deferrals, renewals, settlements
// and replies.
//
// The ledger itself is the task database's append-only `inbox_deliveries` (one row per step of one
// message); the holders live only in memory, in the process's `DeliveryState`. Events are their
// inbox JSON objects ("id", "sender", "recipient", "workspaceId", "createdAt", "attempts",
// "state", "outcome", …); an event without a text "id" is passed over by every operation.
//
// Any thread. The holder map and the run set each have their own lock, held only while one entry
// is read, copied, inserted or removed; no operation holds both, and no store call is made under
// either.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/delivery/env.h"
#include "desktop/host/ports.h"
#include "libs/execution/rurodi-inbox/deliveries.h"
#include "libs/execution/rurodi-inbox/inbox.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/value.h"

namespace orvex_delivery {

namespace breach {
class Announced;
}
namespace relay {
class Refusals;
namespace thread {
class ThreadRefusals;
}
}  // namespace relay

using rurodi_inbox::inbox::DeliveryStage;
using rurodi_inbox::inbox::Disposition;
using rurodi_inbox::inbox::NewDelivery;

namespace delivery {

// The handler that holds an event now.
struct Holder {
  std::string handler;  // the claim owner, such as "app:" + a package id
  std::string run;      // which run of that handler; a restarted package instance is another run
  std::optional<std::string> window{};
  orvex_clock::SteadyTime since{};
  friend bool operator==(const Holder&, const Holder&) = default;
};

// Event id → its holder, ordered by id.
class Deliveries {
 public:
  std::optional<Holder> holder(std::string_view event_id) const;
  void release(std::string_view event_id);
  // Forgets every holder of that run (its package instance stopped); answers how many.
  std::size_t handler_stopped(std::string_view run);
  // Stores the holder of the event, replacing an earlier one.
  void put(std::string event_id, Holder holder);
  // Every holder, copied, in id order.
  std::vector<std::pair<std::string, Holder>> snapshot() const;
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, Holder, std::less<>> held_;
};

// The handler runs that held an event since the program started; only grows.
class Runs {
 public:
  void add(std::string run);
  bool contains(std::string_view run) const;

 private:
  mutable std::mutex mu_;
  std::set<std::string, std::less<>> runs_;
};

// Why a hand-over was refused.
struct Held {
  enum class Kind : std::uint8_t { ByTheHandlerAsking, ByAnotherLiveHandler };
  Kind kind = Kind::ByTheHandlerAsking;
  std::string run{};  // with ByAnotherLiveHandler: the holder's run

  // {"held": "byTheHandlerAsking"} or {"held": "byAnotherLiveHandler", "run": run}.
  orvex_json::Value to_value() const;
  // The second form only when "held" is exactly "byAnotherLiveHandler" and "run" a text; every
  // other value reads as the first.
  static Held from_value(const orvex_json::Value& value);
  friend bool operator==(const Held&, const Held&) = default;
};

// Deliver with that disposition, or refused.
using Decision = std::variant<Disposition, Held>;

}  // namespace delivery

// The process's delivery state; also the port of the namespace "delivery", whose verbs the relay
// serves (none here).
class DeliveryState final : public orvex_host::ports::DeliveryPort {
 public:
  delivery::Deliveries deliveries;
  delivery::Runs runs;
  // The hop budget's muted senders and the thread budget's refusals of this run.
  orvex_agents::Held<relay::Refusals> refusals;
  orvex_agents::Held<relay::thread::ThreadRefusals> thread_refusals;
  // The delivery breaches already told to the console in this run.
  orvex_agents::Held<breach::Announced> announced;
  // How long the global view waits for a package's status answer, and for a control command
  // (read, prompt, interrupt, restart); tests shorten them.
  std::chrono::milliseconds status_wait{2500};
  std::chrono::milliseconds control_wait{30000};

  orvex_host::ports::Dispatched dispatch(orvex_host::host::Host& host, const orvex_wm_types::caller::Caller& caller,
                                         std::string_view verb, orvex_json::Value args) override;
  std::size_t held() const override { return deliveries.size(); }
};

namespace delivery {

using env::DeliveryHost;

// A handler run's id: "run-" + the number.
std::string run_of(std::uint64_t n);

// Now minus the event's "createdAt" in whole milliseconds; none when it is missing or unreadable.
std::optional<std::int64_t> waited_ms(DeliveryHost& host, const orvex_json::Value& event);

// How a hand-over of the event to `asking_run` is classed, or why it is refused.
Decision decide(DeliveryHost& host, const orvex_json::Value& event, std::string_view asking_run);
// Remembers the holder of the event (and its run), then kicks the keep-awake work watch.
void hold(DeliveryHost& host, const orvex_json::Value& event, std::string_view handler, std::string_view run,
          const std::optional<std::string>& window);

// The rows, built for the caller to write with its own inbox move.
std::optional<NewDelivery> posted_entry(const orvex_json::Value& event, bool created);
std::optional<NewDelivery> handoff_entry(DeliveryHost& host, const orvex_json::Value& event,
                                         std::string_view handler, std::string_view run,
                                         const std::optional<std::string>& window, Disposition disposition);
NewDelivery deferral_entry(DeliveryHost& host, const rurodi_inbox::inbox::InboxEvent& event, std::string_view until);

// Records a "suppressed" row for a refused hand-over.
void suppressed(DeliveryHost& host, const orvex_json::Value& event, std::string_view handler, std::string_view run,
                const std::optional<std::string>& window, const Held& held);

// Appends a row; without a task store it is dropped, a store error is logged.
void record(DeliveryHost& host, const NewDelivery& row);

// Renews or gives up each holder's lease; answers how many were renewed.
std::uint64_t renew_outstanding(DeliveryHost& host);
// The rows of a settlement ("accepted" by its holder when done and not answered, then "settled"),
// built for the caller to write with the settlement itself; `history` is the event's ledger.
std::vector<NewDelivery> settlement_entries(DeliveryHost& host, const orvex_json::Value& event,
                                            const std::vector<rurodi_inbox::inbox::Delivery>& history);
// After the event reached a final state and its rows were written: releases its holder and tells
// the agents (continuity, awaited replies, unsuccessful mail).
void after_settled(DeliveryHost& host, const orvex_json::Value& event);
// Both, for a settlement whose rows were not written with it.
void settled(DeliveryHost& host, const orvex_json::Value& event);
// After a reply to `answered_id` was posted: records it, and settles the answered message when the
// answer came back from the right party.
void replied(DeliveryHost& host, std::string_view answered_id, const orvex_json::Value& reply);

// Start-up housekeeping: answers how many messages were set aside.
std::uint64_t retire_stale_backlog(DeliveryHost& host);
std::uint64_t retire_replayed_backlog(DeliveryHost& host);

}  // namespace delivery
}  // namespace orvex_delivery
