// One attempt of a task-engine model call as a race of overlapping copies of the same request:
// the per-request counters of stream items, the request copies themselves, the attempt's context
// (deadlines, counters, stall board, where records go) and the records every copy, hedge and
// stall backoff leaves for the request observer.
//
// The race itself and the reading of its winner are `OrvexcodeProvider::attempt` and `read`.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/provider/deadlines.h"
#include "desktop/provider/retry.h"
#include "libs/agent/provider/orvexcode-provider/error.h"
#include "libs/agent/provider/orvexcode-provider/language_model.h"
#include "libs/agent/provider/request-phases/phases.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_provider::hedge {

using Duration = std::chrono::nanoseconds;
using orvexcode_provider::error::ProviderError;
using orvexcode_provider::StreamChunk;

// Items seen per label, ordered by label text.
using Counts = std::map<std::string, std::uint32_t, std::less<>>;

// The label an item is counted under ("text", "toolCall", "finish", "error", ...).
std::string_view label(const StreamChunk& item) noexcept;
// Whether the item is a sign of real output: a non-empty text or reasoning delta, or any piece of
// a tool call.
bool is_progress(const StreamChunk& item) noexcept;

// Adds every count of `from` to `into`.
void merge(Counts& into, const Counts& from);

// The counters of one request.
struct Tally {
  // Items seen, by stream item kind (the variant's index); `counts` gives them by label.
  std::array<std::uint32_t, std::variant_size_v<StreamChunk>> by_kind{};
  std::optional<orvex_clock::SteadyTime> first_event;
  std::optional<orvex_clock::SteadyTime> first_progress;
  std::optional<orvex_clock::SteadyTime> last_event;
  std::optional<orvex_clock::SteadyTime> last_progress;

  // Counts one item that arrived at `now`.
  void chunk(const StreamChunk& item, orvex_clock::SteadyTime now);
  // Items seen per label.
  Counts counts() const;
};

// An attempt error as a record shows it: its kind and its (masked) message.
struct ErrorNote {
  std::string kind;
  std::string message;
};

// One copy of the call. Copies share the phases and the tally.
class Request {
 public:
  Request(std::uint32_t n, const orvex_clock::Clock& clock);

  std::uint32_t n() const noexcept { return n_; }
  const orvex_request_phases::Phases& phases() const noexcept { return phases_; }

  // Counts one item now (or at `now`, read by the caller on the request's clock), under the
  // request's lock.
  void chunk(const StreamChunk& item) const;
  void chunk(const StreamChunk& item, orvex_clock::SteadyTime now) const;
  // Runs `f` with the tally under the request's lock, held only for `f`: for a caller that keeps
  // state of its own beside the count of each item under the same lock.
  template <class F>
  decltype(auto) with_tally(F&& f) const {
    std::lock_guard lock(shared_->mu);
    return std::forward<F>(f)(shared_->tally);
  }
  // First progress minus start; none without progress.
  std::optional<Duration> first_progress() const;
  Counts counts() const;

  // The attempt record: {"n", "startMs", "durMs", "outcome", "reason", "phases", "firstEventMs",
  // "firstProgressMs", "lastEventMs", "lastProgressMs", "events", "error", "errorKind"}.
  orvex_json::Value record(std::string_view outcome, std::optional<std::string_view> reason,
                           const std::optional<ErrorNote>& error) const;

 private:
  struct Shared {
    mutable std::mutex mu;
    Tally tally;
  };

  std::uint32_t n_;
  const orvex_clock::Clock* clock_;
  orvex_clock::SteadyTime start_;
  orvex_clock::WallTime start_wall_;
  orvex_request_phases::Phases phases_;
  std::shared_ptr<Shared> shared_;
};

// What a request task answers when it made progress, sent an error item or ended: its stream and
// the items it read, all counted already.
struct Ready {
  orvexcode_provider::ChunkStreamPtr stream;
  std::vector<StreamChunk> buffer;
  bool ended = false;  // the stream answered its end
};

using RequestEnd = std::expected<Ready, ProviderError>;

// A request in flight: the request and its index in the attempt's race of request tasks.
struct Live {
  Request request;
  std::size_t index = 0;
};

// Receives a record under its kind ("attempt", "hedge", "retry").
using ReportSink = std::function<void(std::string_view kind, const orvex_json::Value& record)>;

// The context of one attempt.
struct Race {
  std::string provider_id;
  ReportSink report;
  std::shared_ptr<progress::StallBoard> board;
  const retry::RetryPolicy* policy = nullptr;
  std::uint32_t* expiries = nullptr;  // the call plan's counts
  std::uint32_t* requests = nullptr;
  std::function<std::string(std::string_view)> mask;
  Duration cap{};
  Duration first_deadline{};
  Duration ceiling{};
  Duration idle_limit{};
  const orvex_clock::Clock* clock = nullptr;

  // Numbers a new request and makes its task: generate with copies of `messages` and `options`,
  // read until progress, an error item or the end (counting and keeping every item), with the
  // request's phases installed for the task.
  std::pair<Request, orvex_engine::Task<RequestEnd>> start(const std::vector<orvexcode_provider::Message>& messages,
                                                           const orvexcode_provider::GenerateOptions& options,
                                                           orvexcode_provider::SharedLanguageModel model) const;

  // Records every live request "stalled", merging its counts into `totals`, and answers the
  // give-up message.
  std::string give_up(const std::vector<Live>& live, const std::vector<Duration>& passed, Counts& totals) const;
};

// The kind of a provider error for the records: "timeout", "connect", "request_failed", "auth",
// "rate_limited", "context_overflow", "stream_cut", "cancelled", "http_<status>" or
// "provider_error".
std::string error_kind(const ProviderError& error);

// {"n", "afterMs", "inFlight", "reason"}.
orvex_json::Value hedge_record(std::uint32_t n, Duration after, std::size_t in_flight);
// {"next", "of", "waitMs", "reason", "kind"}: `next` is the backoffs so far plus 1, `others` the
// stalled requests to the provider besides this attempt.
orvex_json::Value stall_backoff_record(std::uint32_t next, Duration wait, std::uint64_t others);
// {"content", "toolCalls", "calledATool", "inputTokens", "outputTokens"}.
orvex_json::Value response_record(std::string_view text, const rurodi_model::model::ModelResponse& response);

}  // namespace orvex_provider::hedge
