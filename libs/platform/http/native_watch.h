// The watch over native model requests. A request left open while the machine sleeps is dead
// after waking although no error arrives, and a server may stop sending in the middle of a
// streamed reply; a watched request notices both and fails with an `Interruption` instead of
// hanging. Waiting for the head and for each body chunk takes a sample of the suspend clock every
// 10 ms: a wake from sleep is "resumed", 600 s of awake time without a body byte is "stalled".
// Time spent asleep never counts as a stall.
//
// The same module tells whether a failed send provably never reached the server
// (`definitely_unsent`), which lets a caller try again without sending the request twice.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "libs/platform/engine/task.h"
#include "libs/platform/http/client.h"
#include "libs/platform/http/suspend_clock.h"

namespace orvex_http::native_watch {

// How often a watched wait samples the clocks.
inline constexpr std::chrono::milliseconds kTick{10};
// Awake time without a body byte after which a watched body is stalled.
inline constexpr std::chrono::seconds kStallLimit{600};

enum class Interruption : std::uint8_t { SystemResumed = 0, StreamStalled = 1 };

// "The system resumed during the request", "The connected stream stopped sending bytes".
std::string_view to_string(Interruption interruption) noexcept;
// "SystemResumed", "StreamStalled".
std::string_view debug_name(Interruption interruption) noexcept;

// The HTTP client's error or an interruption.
struct WatchError {
  std::variant<Error, Interruption> value;

  const Error* http() const noexcept { return std::get_if<Error>(&value); }
  const Interruption* interruption() const noexcept { return std::get_if<Interruption>(&value); }
  // The error's text, or the interruption's.
  std::string to_string() const;
  friend bool operator==(const WatchError&, const WatchError&) = default;
};

using orvexcode_util::suspend_clock::Sample;

struct Watch {
  std::optional<Sample> last{};
  // The awake time at which body bytes last arrived (or the watch began).
  std::optional<std::chrono::nanoseconds> last_bytes{};
  // None: no stall detection.
  std::optional<std::chrono::nanoseconds> stall_limit{};

  // Takes a new sample (none: nothing is judged and nothing changes); `got_bytes` when body bytes
  // just arrived. Resumed when the machine slept since the last sample (the watch is then left as
  // it was); stalled when the awake time since bytes last came has reached the stall limit.
  std::optional<Interruption> check(std::optional<Sample> sample, bool got_bytes);
};

// A response whose head has come.
struct Answered {
  Response response;
  Head head;
};

// Awaits the head of `response`. Unwatched, that is all. Watched, the clocks are sampled every
// 10 ms while waiting and once more when the head or an error comes; a wake from sleep drops the
// request and answers `SystemResumed`. `source` replaces the system's clocks (tests); null: the
// system's. Send in a statement of its own, not inside the co_await: GCC 12 destroys an aggregate
// temporary made in a co_await's full expression (the `Request`) twice.
orvex_engine::Task<std::expected<Answered, WatchError>> patient(
    Response response, bool watch, std::shared_ptr<const orvexcode_util::suspend_clock::Source> source = nullptr);

// The body of an answered response as a stream. Unwatched: the chunks as they come. Watched: the
// watch starts now, with the stall limit; every 10 ms of waiting and every item is checked, and an
// interruption drops the item that came with it, is answered once, and ends the stream. The end
// of the stream drops the response. `source` as at `patient`. Not to be moved while `next()` is
// awaited.
class Body {
 public:
  Body(Response response, bool watch, std::shared_ptr<const orvexcode_util::suspend_clock::Source> source);
  Body(Body&&) noexcept = default;
  Body& operator=(Body&&) noexcept = default;

  // The next item: a chunk of bytes (never empty; valid until the next call), an error, or none at
  // the end. After an error the stream has ended.
  orvex_engine::Task<std::optional<std::expected<std::string_view, WatchError>>> next();

 private:
  // Kept in place while a chunk is awaited; null once the stream has ended (or was moved away).
  std::unique_ptr<Response> response_;
  bool watched_;
  std::optional<orvexcode_util::suspend_clock::Sampler> sampler_;
  Watch watch_;
};

Body bytes(Response response, bool watch, std::shared_ptr<const orvexcode_util::suspend_clock::Source> source = nullptr);

// True only when `native` is set and the error is a connect error that is a time-out or comes
// from a refused, unreachable, unconnected or unassignable connection, or one that timed out
// (ECONNREFUSED, EHOSTUNREACH, ENETUNREACH, ENOTCONN, EADDRNOTAVAIL, ETIMEDOUT): the request
// never reached the server.
bool definitely_unsent(const Error& error, bool native) noexcept;

}  // namespace orvex_http::native_watch
