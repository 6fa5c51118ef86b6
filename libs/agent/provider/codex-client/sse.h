// The framer of a streamed Responses reply: server-sent events cut out of the body as it comes,
// each turned into a `ResponseEvent`, with a tally of what arrived that is written to the log once
// when the stream ends, fails or is dropped.
//
// A block ends at the first blank line ("\n\n" or "\r\n\r\n"). Its "event:" line names the type
// ("message" without one), its "data:" lines are joined with "\n", and a block without data is a
// keep-alive. The buffer of bytes not yet framed holds at most 10 MiB; the search for a separator
// resumes where the last one stopped, so a reply that comes in small chunks frames in linear time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "libs/agent/provider/codex-client/error.h"
#include "libs/agent/provider/codex-client/events.h"
#include "libs/agent/provider/codex-client/identity.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/http/native_watch.h"

namespace orvex_codex_client::streaming {

inline constexpr std::string_view kLogTarget = "orvex_codex_client::streaming";
inline constexpr std::size_t kMaxBuffer = 10485760;

using Instant = std::chrono::steady_clock::time_point;

// What one reply delivered.
struct Tally {
  Instant started;
  std::optional<Instant> last_event{};
  std::optional<Instant> last_output{};
  std::uint64_t events = 0;
  std::uint64_t data_bytes = 0;
  std::uint64_t keepalives = 0;
  std::map<std::string, std::uint64_t, std::less<>> kinds{};
  bool finished = false;

  explicit Tally(Instant started) : started(started) {}

  // Writes the closing record ("SSE stream <reason>" with the counts) the first time; later calls
  // do nothing. Info level for "dropped", debug for the rest.
  void finish(std::string_view reason);
  // The fields of the closing record: "events=3 keepalives=1 data_bytes=52 ms=120 last_event_ms=118
  // kinds=a=2,b=1" (the last times only when set; kinds by count, highest first).
  std::string fields(Instant now) const;
};

// Whole milliseconds of a duration (negative counts as 0).
std::size_t millis(std::chrono::steady_clock::duration d);

// The `StreamCut` of a body that broke off or timed out.
error::ApiError stream_cut(const orvex_http::Error& error, const Tally& tally);

using Item = std::expected<events::ResponseEvent, error::ApiError>;



class SseStream {
 public:
  // Frames the body of an answered response, watched when `native` (then native tool identities
  // are checked too). `source` replaces the system's clocks for the watch (tests).
  static SseStream from_response_policy(orvex_http::Response response, bool native,
                                        std::shared_ptr<const orvexcode_util::suspend_clock::Source> source = nullptr);
  // A framer without a body, fed through `push` (tests and benchmarks).
  static SseStream detached(bool native);

  SseStream(SseStream&&) noexcept = default;
  SseStream& operator=(SseStream&&) noexcept;
  // A stream dropped before it finished logs "dropped".
  ~SseStream();

  // Appends received bytes, unless the buffer would pass 10 MiB: then the bytes are dropped and
  // the size error answered.
  std::expected<void, error::ApiError> push(std::string_view bytes);
  // Frames at most one event out of the buffer: the event, an error, or none when more bytes are
  // needed. Keep-alives are counted and passed over.
  std::optional<Item> parse_buffered_event();

  // The next item of the body: bytes (valid until the next call), its error, or none at its end.
  // A framer without a body is at its end.
  orvex_engine::Task<std::optional<std::expected<std::string_view, orvex_http::native_watch::WatchError>>> read();

  // `Tally::finish` of this stream's tally.
  void finish(std::string_view reason) { state_->tally.finish(reason); }

  const Tally& tally() const { return state_->tally; }
  // Bytes received and not yet framed.
  std::size_t buffered() const { return state_->buffer.size() - state_->head; }

 private:
  struct State {
    explicit State(bool native) : tally(std::chrono::steady_clock::now()) {
      if (native) identity.emplace();
    }
    std::string buffer;
    std::size_t head = 0;  // bytes before it are framed already
    std::size_t scan = 0;  // where the search for a separator goes on (from `head`)
    Tally tally;
    std::optional<orvex_http::native_watch::Body> source;
    std::optional<identity::NativeToolIdentity> identity;
  };
  explicit SseStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
  std::optional<Item> frame(std::string_view block);

  std::unique_ptr<State> state_;
};

// What a streamed call answers: the framer and whether the body has ended.
class ResponseStream {
 public:
  explicit ResponseStream(SseStream stream) : stream(std::move(stream)) {}

  // The next item: an event, an error (the stream goes on after it), or none once the body has
  // ended. After "[DONE]" the stream keeps reading until the body ends.
  orvex_engine::Task<std::optional<Item>> next();

  SseStream stream;
  bool ended = false;
};

}  // namespace orvex_codex_client::streaming
