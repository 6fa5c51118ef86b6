// The judge of the fast model's reply while it streams: chunk by chunk it decides whether the reply
// is still in the tag protocol, has ended at a `<stop/>`, or has failed, and keeps the elements
// completed so far, so that the turn can start tasks before the reply ends and file the reply as
// far as it went. `degenerate` applies the same rules to a finished reply.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/shared/protocol/protocol.h"
#include "desktop/telemetry/latency.h"
#include "libs/platform/engine/notify.h"

namespace orvex_chat_lanes::lanes::fast_stream {

// The most reply the judge takes, in bytes.
inline constexpr std::size_t kLengthCap = 12'000;
// How far back before a chunk the look for model control tokens starts, so that a token split
// across chunks is still found.
inline constexpr std::size_t kTokenOverlap = 64;

// The reasons a reply fails.
inline constexpr std::string_view kModelTokens = "model control tokens in the reply";
inline constexpr std::string_view kTooLong = "the reply ran past its length cap";
inline constexpr std::string_view kLooseText = "loose text outside the protocol";
inline constexpr std::string_view kNoElement = "no element of the protocol in the reply";

// Nothing wrong so far; keep streaming.
struct Open {
  friend bool operator==(const Open&, const Open&) = default;
};
// A `<stop/>` completed.
struct Stopped {
  std::size_t bytes = 0;  // the text received up to and including the chunk that completed it
  friend bool operator==(const Stopped&, const Stopped&) = default;
};
// The reply is unusable.
struct Failed {
  std::string reason;
  friend bool operator==(const Failed&, const Failed&) = default;
};
using Verdict = std::variant<Open, Stopped, Failed>;

inline bool is_open(const Verdict& v) { return std::holds_alternative<Open>(v); }
inline bool is_failed(const Verdict& v) { return std::holds_alternative<Failed>(v); }

class Judge {
 public:
  // `strict`: loose text fails the reply (the fast model's attempt); cleared for the main model's.
  explicit Judge(bool strict) : strict_(strict) {
    text_.reserve(kLengthCap);
    elements_.reserve(kElementsReserved);
  }

  // Takes the next chunk and answers the verdict after it (the judge's own, as `verdict()`). Once
  // the verdict is not `Open`, chunks are neither kept nor parsed.
  const Verdict& push(std::string_view chunk);
  // The kept elements that hand work off: tasks with text, and runs with a script that is not a
  // finding promotion.
  std::size_t handoffs() const { return handoffs_; }

  const Verdict& verdict() const { return verdict_; }
  // Every chunk received while the verdict was `Open`, in order.
  const std::string& text() const { return text_; }
  // The completed elements kept, in order; a stop ends them.
  const std::vector<orvex_desktop_protocol::protocol::Element>& elements() const { return elements_; }
  bool strict() const { return strict_; }

 private:
  // Room for the elements of a reply of a few lines, kept without moving the earlier ones.
  static constexpr std::size_t kElementsReserved = 32;

  // Whether the text holds a model control token that the chunk after `old` bytes completed.
  bool new_token(std::size_t old);

  Verdict verdict_ = Open{};
  std::string text_;
  orvex_desktop_protocol::protocol::Streaming stream_;
  std::vector<orvex_desktop_protocol::protocol::Element> elements_;
  std::size_t handoffs_ = 0;
  std::size_t last_gt_ = std::string::npos;  // the offset of the text's last ">"
  std::size_t last_lt_ = std::string::npos;  // and of its last "<"
  bool strict_ = false;
};

// Whether an element hands work off (see `Judge::handoffs`).
bool is_handoff(const orvex_desktop_protocol::protocol::Element& element);

// Why a finished reply is unusable; none when it is usable.
std::optional<std::string> degenerate(std::string_view text, bool strict);

// The judge of one model attempt, shared by the stream callback (the provider's streaming side)
// and the turn, with the two notifications the callback signals: a hand-off element completed,
// and the verdict left `Open`. The turn reads the judge under the same lock with `with`.
class Watched {
 public:
  Watched(bool strict, std::shared_ptr<orvex_telemetry::latency::Timeline> timeline)
      : timeline_(std::move(timeline)), judge_(strict) {}
  Watched(const Watched&) = delete;
  Watched& operator=(const Watched&) = delete;

  // The stream callback: judges the chunk, marks "task.closed" on the timeline and signals the
  // hand-off when a hand-off element completed (and the reply has not failed), signals the
  // verdict the first time it is not `Open`, and answers whether the stream may go on (false
  // once the reply failed). Notifications are signalled after the lock is released.
  bool on_chunk(std::string_view chunk);

  // Runs `f` on the judge under its lock.
  template <class F>
  std::invoke_result_t<F, const Judge&> with(F&& f) const {
    std::lock_guard lock(mu_);
    return std::forward<F>(f)(static_cast<const Judge&>(judge_));
  }

  const orvex_engine::Notify& handoff() const { return handoff_; }
  const orvex_engine::Notify& verdict() const { return verdict_; }

 private:
  std::shared_ptr<orvex_telemetry::latency::Timeline> timeline_;
  orvex_engine::Notify handoff_;
  orvex_engine::Notify verdict_;
  mutable std::mutex mu_;
  Judge judge_;            // guarded by mu_
  bool told_ = false;      // guarded by mu_: the verdict was signalled
};

}  // namespace orvex_chat_lanes::lanes::fast_stream
