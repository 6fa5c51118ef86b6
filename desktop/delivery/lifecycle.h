// Where one inbox message stands on its way from posting to settlement, how long each step took,
// who holds it and whether it broke a delivery bound: always recomputed from the inbox event row,
// its delivery ledger rows and the live facts of the moment (holder, owed answer, running
// instances, the clock), never stored.
//
//   auto described = lifecycle::status(host, caller, "ev-12");   // agents.status
//   auto metrics = lifecycle::metrics(host, std::nullopt, 200);   // agents.deliveryMetrics
//
// `describe` reads a full history; `reading` reads the same facts from a message record of the
// task store's message listing, so that views over many messages need one query. Any thread; no
// lock of its own (the holder lookup takes the ledger's lock for one lookup).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/delivery/env.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/effect.h"
#include "desktop/wm-types/error.h"
#include "libs/execution/rurodi-inbox/deliveries.h"
#include "libs/execution/rurodi-inbox/inbox.h"
#include "libs/platform/json/value.h"

namespace orvex_delivery::lifecycle {

using env::DeliveryHost;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::reply_expected::Expectation;

// The documented delivery bounds in milliseconds; a value within a bound is at most it.
inline constexpr std::int64_t kHandoffMs = 1000;
inline constexpr std::int64_t kWakeMs = 90'000;
inline constexpr std::int64_t kAcceptanceMs = 10'000;  // an idle agent
// Waiting out a running turn: ten minutes and eighteen seconds.
inline constexpr std::int64_t kBusyAcceptanceCeilingMs = 618'000;

// A failed read of the task store as these views answer it: "internal" with "inbox: " and the
// store's text.
ApiError store_error(const rurodi_db::Error& error);

// to − from in whole milliseconds, the fraction dropped toward zero; none when either is absent
// or is not RFC 3339 text. Not clamped.
std::optional<std::int64_t> between(std::optional<std::string_view> from, std::optional<std::string_view> to);

// The stage times of one message (RFC 3339 texts).
struct Dates {
  std::string recorded;
  std::optional<std::string> wake_requested{};  // the first request
  std::optional<std::string> wake_started{};    // the last start
  std::optional<std::string> wake_failed{};     // the last failure
  std::optional<std::string> handed_over{};     // the last hand-over
  std::optional<std::string> accepted{};        // receipted, or else the settlement of a done message
  std::optional<std::string> replied{};         // the first reply
  bool receipted = false;                       // an acceptance was recorded, not inferred
};

// The step durations of one message in milliseconds; absent when a time is missing or unreadable.
struct Latency {
  std::optional<std::int64_t> recorded_to_handoff_ms{};
  std::optional<std::int64_t> wake_ms{};  // to the hand-over, else the failure, else the start
  std::optional<std::int64_t> handoff_to_acceptance_ms{};
  std::optional<std::int64_t> total_to_reply_ms{};
  std::optional<std::int64_t> age_ms{};  // recorded to now; absent once settled

  static Latency measure(const Dates& dates, std::string_view now, bool settled);
  // Only the present values: "recordedToHandoffMs", "wakeMs", "handoffToAcceptanceMs",
  // "totalToReplyMs", "ageMs".
  orvex_json::Value to_json() const;
  friend bool operator==(const Latency&, const Latency&) = default;
};

// In this order; the first six are not yet accepted.
enum class MessageStage : std::uint8_t {
  Recorded,
  Queued,
  WakeRequested,
  WakeStarted,
  WakeFailed,
  HandedOver,
  Accepted,
  Processing,
  Replied,
  Failed,
  Dropped,
};

std::string_view word(MessageStage stage) noexcept;
// The sentence that says what the stage means.
std::string_view meaning(MessageStage stage) noexcept;
// Accepted, processing and replied.
bool is_accepted(MessageStage stage) noexcept;
// Replied, failed and dropped.
bool is_terminal(MessageStage stage) noexcept;
// The first six: neither accepted nor terminal.
bool is_before_acceptance(MessageStage stage) noexcept;

// "console", "system" and "task:…": parties that read their mail in their own inbox.
bool internal(std::string_view address) noexcept;

// Whether something runs for the address now: always for an internal one; otherwise whether a
// package instance serves the window of the running agent it resolves to.
bool serving(DeliveryHost& host, std::string_view address);

// Whether the caller may see the message. The console, the system and command-port clients see
// all; a package what it sent or was sent, or what went to one of its running agents; an agent
// what it sent or was sent, or what went to its owner; a task what "task:" + its id sent or was
// sent.
bool party_to(DeliveryHost& host, const orvex_wm_types::caller::Caller& caller,
              const rurodi_inbox::inbox::InboxEvent& event);

// The message description from the event and its ledger rows in seq order; never fails.
orvex_json::Value describe(DeliveryHost& host, const rurodi_inbox::inbox::InboxEvent& event,
                           const std::vector<rurodi_inbox::inbox::Delivery>& history);

// The description of the message with that id, read from the task store. A message the caller is
// not a party to is answered as one that does not exist.
std::expected<orvex_json::Value, ApiError> status(DeliveryHost& host, const orvex_wm_types::caller::Caller& caller,
                                                  std::string_view id);

// The facts of one message record that every view classifies it by.
struct MessageReading {
  Latency latency;
  Expectation expectation;
  bool internal = false;
  bool receipted = false;
  MessageStage stage = MessageStage::Queued;
};

// The reading of a record at the host clock's now; a record never reads as recorded.
MessageReading reading(DeliveryHost& host, const rurodi_inbox::inbox::MessageRecord& record);
// The same at the given now (RFC 3339), for a listing that takes the time once.
MessageReading reading(DeliveryHost& host, const rurodi_inbox::inbox::MessageRecord& record, std::string_view now);

// A record's acceptance time: its receipt, or the settlement of a done message.
std::optional<std::string> acceptance_of(const rurodi_inbox::inbox::MessageRecord& record);

// How long each step of delivery takes over the newest messages of a workspace (every one when
// none is given), at most `limit` of them (200 when none is given).
std::expected<orvex_json::Value, ApiError> metrics(DeliveryHost& host, const std::optional<std::string>& workspace_id,
                                                   std::optional<std::uint32_t> limit);

}  // namespace orvex_delivery::lifecycle

namespace orvex_delivery::delivery {

// One message's whole life for "inbox.lifecycle": the event, its ledger rows and their counts, the
// description's stage, timings and deferral, a verdict on its hand-overs, and whether a handler
// holds it now.
std::expected<orvex_json::Value, orvex_wm_types::error::ApiError> lifecycle(env::DeliveryHost& host,
                                                                           std::string_view event_id);

}  // namespace orvex_delivery::delivery
