// How long agent messages take on their way: each stage of a send, and the four legs from the
// moment the sender began the send to the moment the recipient's isolate took the message from its
// queue. Kept as bounded distributions per stage for the performance report ("messages"); each
// completed delivery with a known sender and recipient goes to the mail-delivered hook.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "desktop/wm-types/caller.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/value.h"

namespace orvex_telemetry::perf::messages {

inline constexpr std::size_t kMaxMessages = 4096;   // message ids with a stamp
inline constexpr std::size_t kMaxDurations = 4096;  // durations held per stage

// The four end-to-end legs, in report order.
inline constexpr std::array<std::string_view, 4> kLegStages = {
    "msg.send_recorded", "msg.recorded_handed", "msg.handed_dequeued", "msg.send_dequeued"};

// The stages of a send, in report order.
inline constexpr std::array<std::string_view, 29> kSendStages = {
    "msg.send.as",
    "msg.send.route",
    "msg.send.resolve",
    "msg.send.body",
    "msg.send.budget",
    "msg.send.post",
    "msg.send.post.attribute",
    "msg.send.post.commit",
    "msg.send.post.replied",
    "msg.send.post.wake",
    "msg.send.post.present",
    "msg.present.lag",
    "msg.send.post.indicator",
    "msg.send.indicator.decide",
    "msg.send.indicator.endpoints",
    "msg.send.indicator.occluders",
    "msg.send.indicator.emit",
    "msg.send.post.attention",
    "msg.send.continuity",
    "msg.send.deliver",
    "msg.send.deliver.instance",
    "msg.send.deliver.decide",
    "msg.send.deliver.claim",
    "msg.send.deliver.hold",
    "msg.send.deliver.awaiting",
    "msg.send.deliver.notify",
    "msg.send.wake",
    "mcp.send_message",
    "mcp.send_message.dispatch",
};

using Instant = orvex_clock::SteadyTime;

// One message-timing store: stamps of messages on their way, durations per stage and failed
// hand-overs, behind one lock. The process has one (the free functions below); tests make their
// own with a manual clock.
class Inner {
 public:
  // `clock` must outlive the store.
  explicit Inner(const orvex_clock::Clock& clock);
  Inner(const Inner&) = delete;
  Inner& operator=(const Inner&) = delete;

  void stage(std::string_view label, std::chrono::nanoseconds duration);
  void recorded(std::string_view message_id, Instant sent, std::string_view sender, std::string_view recipient);
  void handed(std::string_view message_id);
  void notify_failed(std::string_view message_id);
  void dequeued(std::string_view kind, const orvex_json::Value& payload);
  orvex_json::Value distributions(std::span<const std::string_view> labels, bool include_empty) const;
  orvex_json::Value report() const;

 private:
  struct Stamp {
    std::optional<std::string> sender;
    std::optional<std::string> recipient;
    std::uint64_t handed_count = 0;
    std::optional<Instant> sent;
    std::optional<Instant> recorded;
    std::optional<Instant> handed;
  };
  struct Durations {
    std::vector<std::uint64_t> micros;  // at most kMaxDurations, overwritten oldest first
    std::size_t head = 0;
    std::uint64_t calls = 0;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };

  // The helpers below run under mu_.
  void took(std::string_view label, std::chrono::nanoseconds duration);
  void sample(std::string_view label, std::optional<Instant> start, Instant end);
  Stamp& stamp(std::string_view message_id);
  void forget_order(std::string_view message_id, bool every);

  const orvex_clock::Clock& clock_;
  mutable std::mutex mu_;
  std::deque<std::string> order_;
  std::unordered_map<std::string, Stamp, Hash, std::equal_to<>> stamps_;
  std::unordered_map<std::string, Durations, Hash, std::equal_to<>> samples_;
  std::uint64_t notify_failed_ = 0;
};

// The process-wide store, on the system clock.
Inner& inner() noexcept;

// Adds one duration to a stage.
void stage(std::string_view label, std::chrono::nanoseconds duration);
// The message was recorded; `sent` is the instant the send began.
void recorded(std::string_view message_id, Instant sent, std::string_view sender, std::string_view recipient);
// The "agentMessage" event was posted to the recipient instance's queue.
void handed(std::string_view message_id);
// The post failed because the isolate's queue was closed.
void notify_failed(std::string_view message_id);
// An isolate took the next event from its queue: its kind name and payload.
void dequeued(std::string_view kind, const orvex_json::Value& payload);
// Per label {"n", "calls", "p50Ms", "p95Ms", "p99Ms", "worstMs"}, in the labels' order; labels
// without durations are left out unless `include_empty`.
orvex_json::Value distributions(std::span<const std::string_view> labels, bool include_empty);
// {"target", "stages", "sendStages", "notifyFailed"}.
orvex_json::Value report();

// The operation name under which an inbox listing by this caller is timed.
std::string_view inbox_list_key(const orvex_wm_types::caller::Caller& caller) noexcept;

// Milliseconds from `from` to `to` (0 when `to` is earlier); none when either is absent.
std::optional<double> between(std::optional<Instant> from, std::optional<Instant> to) noexcept;

}  // namespace orvex_telemetry::perf::messages
