// The delivery bounds one message broke, from its reading: to be handed over quickly, to wake its
// recipient within a cold start, to be taken in by the recipient's window, and to be answered when
// an answer is expected; a delivery that failed for good; and a thread that carried every message
// it may. A breach other than a failure is late, not lost: the message is still durable.
//
//   auto told = breach::sweep(host);                 // each pass of the inbox's wake sweeper
//   auto listed = breach::list(host, std::nullopt);  // inbox.breaches
//
// The sweep tells the console once per message and kind (at most 5 alerts a pass) and remembers
// what it told in the delivery state's announced set, for this run only. Any thread; the set's lock
// is held for one in-memory step, never across a store read or a post.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/delivery/env.h"
#include "desktop/delivery/lifecycle.h"
#include "desktop/wm-types/effect.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_delivery::breach {

// How long an answer that is expected may take, in milliseconds.
inline constexpr std::int64_t kReplyMs = 1'800'000;
// The messages a thread may carry before its sends are refused.
inline constexpr std::int64_t kThreadSendCap = 64;
// The newest messages the sweep and the listing read, every recipient.
inline constexpr std::uint32_t kScanned = 200;
// The sweep looks only at messages recorded within this long of now.
inline constexpr std::chrono::seconds kSweepWindow{86'400};
// Alerts one sweep posts at most.
inline constexpr std::uint64_t kAlertsPerSweep = 5;

// In this order (the order is the kind's number). A thread budget is never found by `classify`:
// it is the kind of the thread refusal rows.
enum class Kind : std::uint8_t { Handoff, Wake, Acceptance, AcceptanceCeiling, Reply, TerminalFailure, ThreadBudget };

std::string_view name(Kind kind) noexcept;
// The fixed sentence that says what a breach of the kind means.
std::string_view means(Kind kind) noexcept;
// Whether the operator is told of it unprompted.
bool told(Kind kind) noexcept;
// False only for a terminal failure.
bool recoverable(Kind kind) noexcept;

// One breach of one message.
struct Found {
  std::optional<std::int64_t> measured{};  // milliseconds; absent for a state
  std::optional<std::int64_t> bound{};     // the bound exceeded; absent for a state
  orvex_wm_types::reply_expected::Expectation expectation{};
  Kind kind = Kind::Handoff;

  // {"kind", "measured", "boundMs", "recoverable", "told", "means", "replyExpected"}.
  orvex_json::Value to_json() const;
  friend bool operator==(const Found&, const Found&) = default;
};

// The breaches: a failure; then, unless the recipient reads its own inbox, a slow hand-over, a slow
// or failed wake, a slow acceptance (receipted only) and its ceiling, an age past the ceiling
// before acceptance, and an expected answer that is late. Every comparison is strict: a duration
// equal to its bound is no breach.
std::vector<Found> classify(lifecycle::MessageStage stage, const lifecycle::Latency& latency, bool internal,
                            bool receipted, const orvex_wm_types::reply_expected::Expectation& expectation);

// The findings' JSON in order.
orvex_json::Value to_json(const std::vector<Found>& found);

// The breaches already told to the console in this run, as keys "breach:" + message id + ":" +
// kind name. Owned by the delivery state; never written to disk.
class Announced {
 public:
  // Inserts the key; true when it was not there.
  bool insert(std::string key);
  // Keeps only the "breach:" keys whose message id is one of `ids`.
  void keep_messages(const std::set<std::string, std::less<>>& ids);
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::set<std::string, std::less<>> keys_;
};

// The key a told breach is announced and deduplicated under.
std::string key(std::string_view message_id, Kind kind);

// Tells the console of the told breaches of the 200 newest messages recorded in the last 24
// hours that it was not told of yet: one alert per message and kind, at most 5. Answers how many
// were posted; a missing store or a failed read posts none.
std::uint64_t sweep(env::DeliveryHost& host);

// inbox.breaches: every breach of the 200 newest messages (of the workspace, when one is given),
// the thread refusals of this run and the bounds themselves.
std::expected<orvex_json::Value, orvex_wm_types::error::ApiError> list(env::DeliveryHost& host,
                                                                      const std::optional<std::string>& workspace_id);
// The command: {"workspaceId"} absent or "*" lists every workspace.
std::expected<orvex_json::Value, orvex_wm_types::error::ApiError> command(env::DeliveryHost& host,
                                                                         orvex_json::Value args);

}  // namespace orvex_delivery::breach
