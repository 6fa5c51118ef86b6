// Request traces: one unit of work (a turn, a task, a code run, a package call, a workbench
// action, the start-up) followed across tasks and threads as a root and its child spans.
//
// A root or span is opened here and ends when its guard goes away; the finished rows go to the
// process-wide trace recorder (trace_recorder.h), which files whole traces. The current context
// is task-local: `scope` sets it for the duration of a task, so it follows the task across
// co_await and engine threads, and plain threads re-enter a carried context with `scope(ctx, fn)`.
//
// Tracing never changes what the traced work does: no operation here fails towards its caller,
// and everything degrades to "nothing recorded" when there is no trace to attach to.
#pragma once

#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/wm-types/error.h"
#include "libs/platform/engine/locals.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/record.h"

namespace orvex_telemetry::trace {

// A monotonic instant: where spans start and end.
using Instant = std::chrono::steady_clock::time_point;

// A trace id: immutable text shared by every holder.
using TraceId = std::shared_ptr<const std::string>;

// ---------------------------------------------------------------------------------------------
// Identifiers.

// A span id, from one process-wide counter that starts at 1.
struct SpanId {
  std::uint64_t value = 0;

  // The next id of the process (one atomic add).
  static SpanId next() noexcept;
  // The written form: "s-" and the number in lower-case hexadecimal ("s-ff").
  std::string wire() const;

  friend constexpr bool operator==(SpanId, SpanId) = default;
};

// Where new spans attach: the trace, and the span new children hang under (none: the context
// only names a trace, and nothing can be opened under it). Copying it copies a shared pointer.
struct TraceCtx {
  TraceId trace;
  std::optional<SpanId> span;
};

// A copy of the running task's (or this thread's) context; none outside every traced scope.
std::optional<TraceCtx> current();

// ---------------------------------------------------------------------------------------------
// Vocabulary.

enum class Outcome : std::uint8_t { Ok, Error, Cancelled, Timeout, Detached };

// What kind of work a trace follows. `TraceKind::Turn` and the other values work as enumerators;
// `TraceKind::parse` reads the written word back.
struct TraceKind {
  enum Value : std::uint8_t { Turn, Task, CodeRun, PackageCall, Workbench, Startup };

  constexpr TraceKind() noexcept = default;
  constexpr TraceKind(Value v) noexcept : value(v) {}
  constexpr operator Value() const noexcept { return value; }

  // The kind whose word is exactly `word` (case-sensitive); none otherwise.
  static std::optional<TraceKind> parse(std::string_view word) noexcept;
  std::string_view word() const noexcept;

  Value value = Turn;
};

enum class Lane : std::uint8_t { Fast, Task, Console, Package, Voice, Workbench };

// The clock a span measures.
enum class SpanKind : std::uint8_t { Wall, Wait, Cpu };

// Why one trace points at another.
enum class LinkWhy : std::uint8_t { TaskOf, TurnOf };

inline auto json_words(std::type_identity<Outcome>) {
  return orvex_json::words<Outcome>({{Outcome::Ok, "ok"},
                                     {Outcome::Error, "error"},
                                     {Outcome::Cancelled, "cancelled"},
                                     {Outcome::Timeout, "timeout"},
                                     {Outcome::Detached, "detached"}});
}
inline auto json_words(std::type_identity<TraceKind::Value>) {
  return orvex_json::words<TraceKind::Value>({{TraceKind::Turn, "turn"},
                                              {TraceKind::Task, "task"},
                                              {TraceKind::CodeRun, "codeRun"},
                                              {TraceKind::PackageCall, "packageCall"},
                                              {TraceKind::Workbench, "workbench"},
                                              {TraceKind::Startup, "startup"}});
}
inline auto json_words(std::type_identity<Lane>) {
  return orvex_json::words<Lane>({{Lane::Fast, "fast"},
                                  {Lane::Task, "task"},
                                  {Lane::Console, "console"},
                                  {Lane::Package, "package"},
                                  {Lane::Voice, "voice"},
                                  {Lane::Workbench, "workbench"}});
}
inline auto json_words(std::type_identity<SpanKind>) {
  return orvex_json::words<SpanKind>({{SpanKind::Wall, "wall"}, {SpanKind::Wait, "wait"}, {SpanKind::Cpu, "cpu"}});
}
inline auto json_words(std::type_identity<LinkWhy>) {
  return orvex_json::words<LinkWhy>({{LinkWhy::TaskOf, "taskOf"}, {LinkWhy::TurnOf, "turnOf"}});
}

// The name of a root or span: a string literal kept as it is, or a text built at run time.
class Name {
 public:
  // A string literal (no copy).
  template <std::size_t N>
  Name(const char (&literal)[N]) noexcept : view_(literal, N - 1) {}
  // A text built at run time (owned).
  Name(std::string owned) noexcept : owned_(std::move(owned)), is_owned_(true) {}
  // Text that lives as long as the process, such as a name from a static table (no copy).
  static Name of_static(std::string_view text) noexcept {
    Name n;
    n.view_ = text;
    return n;
  }

  std::string_view view() const noexcept { return is_owned_ ? std::string_view(owned_) : view_; }
  bool is_static() const noexcept { return !is_owned_; }

 private:
  Name() noexcept = default;
  std::string_view view_;
  std::string owned_;
  bool is_owned_ = false;
};

// ---------------------------------------------------------------------------------------------
// Labels.

// Optional facts of a root or span; every field is absent unless set (designated initializers
// name the ones to set). JSON: an object of the present fields only, in declaration order.
struct Labels {
  std::optional<Lane> lane{};
  std::optional<std::string> workspace{};
  std::optional<std::string> window{};
  std::optional<std::string> package{};
  std::optional<std::string> command{};
  std::optional<std::string> provider{};
  std::optional<std::string> model{};
  std::optional<std::uint64_t> tokens_in{};
  std::optional<std::uint64_t> tokens_out{};
  std::optional<std::uint64_t> bytes{};
  std::optional<std::string> task{};
  std::optional<std::string> run{};
  std::optional<std::uint64_t> turn{};
  std::optional<std::uint64_t> step{};
  std::optional<std::string> status{};
  std::optional<std::string> error{};
  std::optional<double> first_token_ms{};
  std::optional<std::string> detail{};
  std::optional<std::string> request_id{};

  // Every field present in `other` replaces the same field here; absent ones change nothing.
  void merge(Labels other);
  // Every text passed through its cleaner: `error` through `error_label`, `detail` through
  // `detail_label`, the others through `id_label`. Numbers and the lane stay.
  Labels cleaned() const&;
  Labels cleaned() &&;
  bool empty() const noexcept;

  friend bool operator==(const Labels&, const Labels&) = default;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Labels>(
        "Labels", field("lane", &Labels::lane), field("workspace", &Labels::workspace),
        field("window", &Labels::window), field("package", &Labels::package), field("command", &Labels::command),
        field("provider", &Labels::provider), field("model", &Labels::model),
        field("tokensIn", &Labels::tokens_in), field("tokensOut", &Labels::tokens_out),
        field("bytes", &Labels::bytes), field("task", &Labels::task), field("run", &Labels::run),
        field("turn", &Labels::turn), field("step", &Labels::step), field("status", &Labels::status),
        field("error", &Labels::error), field("firstTokenMs", &Labels::first_token_ms),
        field("detail", &Labels::detail), field("requestId", &Labels::request_id));
  }
};

// Identifier-like texts: kept when 1 to 80 bytes of ASCII letters, digits and "-._:/@", not
// beginning with "/", "~" or a secret-token prefix, and without "//"; else "(redacted)".
std::string id_label(std::string_view text);
// Error kinds: kept when 1 to 40 bytes of lower-case ASCII letters, digits and "_"; else "other".
std::string error_label(std::string_view text);
// Free text: the first line, words that look like secrets, URLs or paths replaced by
// "(redacted)", single spaces, at most 200 characters and then "…".
std::string detail_label(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Time.

// Unix milliseconds of a monotonic instant, on one time base read on first use (the wall clock
// then, plus the monotonic distance), so later changes of the wall clock do not move traces.
double unix_ms(Instant t) noexcept;
double now_ms() noexcept;
// Rounded to 3 decimals, halves away from zero.
double round_ms(double ms) noexcept;

// A new trace id: the prefix, "-" and 12 lower-case hexadecimal digits of a random UUID.
std::string fresh_id(std::string_view prefix);

// ---------------------------------------------------------------------------------------------
// Rows.

// One finished span as the recorder keeps it. JSON keys "traceId", "spanId", "parent" (null
// without one), "name", "kind", "startMs", "durMs", "outcome", "labels".
struct Span {
  TraceId trace_id;
  SpanId span_id;
  std::optional<SpanId> parent;
  Name name{""};
  SpanKind kind = SpanKind::Wall;
  double start_ms = 0;
  double dur_ms = 0;
  Outcome outcome = Outcome::Ok;
  Labels labels;
};

// One trace pointing at another. JSON keys "traceId" (the other trace) and "why".
struct Link {
  std::string trace_id;
  LinkWhy why = LinkWhy::TaskOf;

  friend bool operator==(const Link&, const Link&) = default;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Link>("Link", field("traceId", &Link::trace_id), field("why", &Link::why));
  }
};

// ---------------------------------------------------------------------------------------------
// Guards.

namespace detail {
// The outcome a command error's code stands for: "cancelled", "timeout", else error.
Outcome outcome_of_code(std::string_view code) noexcept;
}  // namespace detail

// The result-marking operations shared by spans, roots and what `enter` opened. A success
// changes nothing; a command error sets the outcome from its code and the "error" label to the
// code; any other failure sets outcome error and the "error" label "error". On an inert guard
// nothing happens.
template <class Self>
class MarksResult {
 public:
  template <class T>
  void set_result(const std::expected<T, orvex_wm_types::error::ApiError>& result) {
    if (!result) self().fail(detail::outcome_of_code(result.error().code), result.error().code);
  }
  template <class T, class E>
  void set_result(const std::expected<T, E>& result) {
    if (!result) self().fail(Outcome::Error, "error");
  }
  // A failure carried as an exception: null means success.
  void set_result(const std::exception_ptr& failure) {
    if (failure) self().fail(Outcome::Error, "error");
  }

 private:
  Self& self() { return static_cast<Self&>(*this); }
};

// An open child span, or an inert guard that records nothing. It ends when it goes away: its row
// is pushed to the recorder once.
class [[nodiscard]] SpanGuard : public MarksResult<SpanGuard> {
 public:
  SpanGuard() noexcept = default;
  SpanGuard(SpanGuard&& other) noexcept;
  SpanGuard& operator=(SpanGuard&& other) noexcept;
  ~SpanGuard();

  bool active() const noexcept { return open_.has_value(); }
  // The context children of this span attach under; none when inert.
  std::optional<TraceCtx> ctx() const;
  // Merges labels (dropped when inert) and hands the guard back.
  SpanGuard labels(Labels more) &&;
  void add_labels(Labels more);
  void set_outcome(Outcome outcome) noexcept;

 private:
  friend class MarksResult<SpanGuard>;
  friend SpanGuard span_in(const TraceCtx& ctx, Name name);
  friend class Entered;
  void fail(Outcome outcome, std::string_view error);
  void end() noexcept;

  struct Open {
    std::optional<SpanId> parent;
    TraceId trace;
    Labels labels;
    Name name;
    Instant start;
    SpanId id;
    SpanKind kind = SpanKind::Wall;
    Outcome outcome = Outcome::Ok;
  };
  std::optional<Open> open_;
};

// An open root, or an inert one. It ends when it goes away: the recorder is told once that the
// root of its trace ended, with its outcome, its cleaned labels and its duration.
class [[nodiscard]] Root : public MarksResult<Root> {
 public:
  Root() noexcept = default;
  Root(Root&& other) noexcept;
  Root& operator=(Root&& other) noexcept;
  ~Root();

  bool active() const noexcept { return open_.has_value(); }
  std::optional<TraceCtx> ctx() const;
  void add_labels(Labels more);
  void set_outcome(Outcome outcome) noexcept;
  // The duration to report instead of the time measured between opening and ending.
  void set_duration_ms(double ms) noexcept;
  // Links this trace to another trace id (cleaned with `id_label`).
  void link(std::string_view other, LinkWhy why) const;

 private:
  friend class MarksResult<Root>;
  friend Root begin_at(TraceKind kind, Name name, std::string_view trace_id, Labels labels, Instant start);
  friend class Entered;
  void fail(Outcome outcome, std::string_view error);
  void end() noexcept;

  struct Open {
    SpanId id;
    TraceId trace;
    Labels labels;
    std::optional<double> fixed_ms;
    Instant start;
    Outcome outcome = Outcome::Ok;
  };
  std::optional<Open> open_;
};

// What `enter` opened: a child span or a new root, either of which may be inert.
class [[nodiscard]] Entered : public MarksResult<Entered> {
 public:
  Entered(SpanGuard span) noexcept : held_(std::move(span)) {}
  Entered(Root root) noexcept : held_(std::move(root)) {}

  std::optional<TraceCtx> ctx() const;
  bool is_root() const noexcept { return std::holds_alternative<Root>(held_); }
  void set_outcome(Outcome outcome) noexcept;

 private:
  friend class MarksResult<Entered>;
  void fail(Outcome outcome, std::string_view error);
  std::variant<SpanGuard, Root> held_;
};

// Keeps a trace open in the recorder after its root ended, for as long as it lives.
class [[nodiscard]] Hold {
 public:
  Hold() noexcept = default;
  explicit Hold(TraceId trace);
  Hold(Hold&& other) noexcept : trace_(std::move(other.trace_)) {}
  Hold& operator=(Hold&& other) noexcept;
  ~Hold();

  bool active() const noexcept { return trace_ != nullptr; }

 private:
  void release() noexcept;
  TraceId trace_;
};

// ---------------------------------------------------------------------------------------------
// Opening and recording.

// Opens a root under `trace_id` (cleaned with `id_label`) starting at `start`. The root is inert,
// and the labels dropped, when a trace with that id is already open.
Root begin_at(TraceKind kind, Name name, std::string_view trace_id, Labels labels, Instant start);
Root begin(TraceKind kind, Name name, std::string_view trace_id, Labels labels);

// A child span under the current context, or under `ctx`; inert without a context or span.
SpanGuard span(Name name);
SpanGuard span_in(const TraceCtx& ctx, Name name);

// The prefix of the fresh trace id of a root opened by `enter` outside any trace.
enum class RootPrefix : std::uint8_t { Pkg, Wb };

// With a parent that has a span: a child span carrying the labels. With a parent without a span:
// an inert span. Without a parent: a new root with a fresh id of the prefix.
Entered enter_under(std::optional<TraceCtx> parent, TraceKind kind, Name name, Labels labels,
                    RootPrefix prefix = RootPrefix::Pkg);
// `enter_under` the current context.
Entered enter(TraceKind kind, Name name, Labels labels, RootPrefix prefix = RootPrefix::Pkg);

// A finished span between two instants under the context's span (outcome ok); nothing when the
// context has no span. An end before the start gives duration 0.
void record(const TraceCtx& ctx, Name name, SpanKind kind, Instant start, Instant end, Labels labels);
// A finished span given in numbers, under an explicit parent (none: a span without a parent) of
// the context's trace. A negative duration is recorded as 0.
void record_at(const TraceCtx& ctx, std::optional<SpanId> parent, Name name, double start_ms, double dur_ms,
               SpanKind kind, Outcome outcome, Labels labels);

// Links `trace_id` to another trace id (cleaned with `id_label`).
void link(std::string_view trace_id, std::string_view other, LinkWhy why);

// Holds the context's trace open; an empty hold without a context.
Hold hold(const std::optional<TraceCtx>& ctx);

// An id for one model invocation. Outside any traced scope a random version-4 UUID; inside one,
// the UUID of a 128-bit number whose upper half is SipHash-1-3 (zero keys) of the trace id and
// the byte 0xFF and whose lower half is a new value of the span counter, so that the invocation
// ids of one trace share their first half. Lower-case 8-4-4-4-12 text.
std::string invocation_id();

// ---------------------------------------------------------------------------------------------
// Requests in flight and their traces.

// Which trace serves which request, for operations that cannot tell which request they serve.
// At most 64 pairs, in insertion order.
class RequestTraces {
 public:
  static constexpr std::size_t kCapacity = 64;

  // Appends the pair; dropped when the list is full.
  void insert(std::string request_id, TraceCtx ctx);
  // Removes every pair of the request.
  void remove(std::string_view request_id);
  // The context when exactly one pair is listed; none otherwise.
  std::optional<TraceCtx> sole() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, TraceCtx>> list_;
};

// ---------------------------------------------------------------------------------------------
// The current context.

namespace detail {
const orvex_engine::TaskLocal<TraceCtx>& current_slot() noexcept;

template <class T>
inline constexpr bool is_task = false;
template <class T>
inline constexpr bool is_task<orvex_engine::Task<T>> = true;

template <class T>
orvex_engine::Task<T> run_in(std::shared_ptr<const TraceCtx> ctx, orvex_engine::Task<T> inner) {
  return orvex_engine::with_local(current_slot(), std::move(ctx), std::move(inner));
}

template <class T>
orvex_engine::Task<T> run_offloaded(TraceCtx ctx, Instant queued_at, orvex_engine::Task<T> work) {
  record(ctx, "off_isolate", SpanKind::Wait, queued_at, std::chrono::steady_clock::now(), Labels{});
  SpanGuard dispatch = span_in(ctx, "dispatch");
  std::optional<TraceCtx> inner = dispatch.ctx();
  if (!inner) inner = std::move(ctx);
  if constexpr (std::is_void_v<T>) {
    co_await run_in(std::make_shared<const TraceCtx>(std::move(*inner)), std::move(work));
  } else {
    co_return co_await run_in(std::make_shared<const TraceCtx>(std::move(*inner)), std::move(work));
  }
}
}  // namespace detail

// Runs the task with the current context set to `ctx` (restored afterwards, also when it throws;
// an inner scope overrides it for its own task only). Without a context the task runs as it is.
template <class T>
orvex_engine::Task<T> scope(std::optional<TraceCtx> ctx, orvex_engine::Task<T> inner) {
  if (!ctx) return inner;
  return detail::run_in(std::make_shared<const TraceCtx>(std::move(*ctx)), std::move(inner));
}

// Runs a plain callable on this thread with the current context set to `ctx`; how threads of
// their own (isolates, the main thread) re-enter a context they were handed.
template <class F>
  requires std::invocable<F&>
decltype(auto) scope(std::optional<TraceCtx> ctx, F&& fn) {
  static_assert(!detail::is_task<std::remove_cvref_t<std::invoke_result_t<F&>>>,
                "a callable that makes a task runs it later: pass the task itself to scope");
  if (!ctx) return std::invoke(fn);
  typename orvex_engine::TaskLocal<TraceCtx>::Scoped in(detail::current_slot(),
                                                         std::make_shared<const TraceCtx>(std::move(*ctx)));
  return std::invoke(fn);
}

// Work queued at `queued_at` for another runtime, run there: with a context, first an
// "off_isolate" wait span for the time in the queue, then the work inside a "dispatch" span whose
// context it runs under. Without a context the work runs as it is.
template <class T>
orvex_engine::Task<T> offloaded(std::optional<TraceCtx> ctx, Instant queued_at, orvex_engine::Task<T> work) {
  if (!ctx) return work;
  return detail::run_offloaded(std::move(*ctx), queued_at, std::move(work));
}

}  // namespace orvex_telemetry::trace

// JSON forms of the trace kind and the span row.
namespace orvex_json {

template <>
struct Codec<orvex_telemetry::trace::TraceKind> {
  using Kind = orvex_telemetry::trace::TraceKind;
  static std::string_view expecting() { return Codec<Kind::Value>::expecting(); }
  static bool decode(Value&& v, Kind& out, Failure& f) {
    Kind::Value value{};
    if (!Codec<Kind::Value>::decode(std::move(v), value, f)) return false;
    out = value;
    return true;
  }
  template <class Sink>
  static void encode(Sink& s, Kind kind) {
    s.string(kind.word());
  }
};

template <>
struct Codec<orvex_telemetry::trace::Span> {
  template <class Sink>
  static void encode(Sink& s, const orvex_telemetry::trace::Span& span) {
    s.begin_object();
    s.key("traceId");
    s.string(span.trace_id ? std::string_view(*span.trace_id) : std::string_view());
    s.key("spanId");
    s.string(span.span_id.wire());
    s.key("parent");
    if (span.parent) {
      s.string(span.parent->wire());
    } else {
      s.null();
    }
    s.key("name");
    s.string(span.name.view());
    s.key("kind");
    Codec<orvex_telemetry::trace::SpanKind>::encode(s, span.kind);
    s.key("startMs");
    s.floating(span.start_ms);
    s.key("durMs");
    s.floating(span.dur_ms);
    s.key("outcome");
    Codec<orvex_telemetry::trace::Outcome>::encode(s, span.outcome);
    s.key("labels");
    Codec<orvex_telemetry::trace::Labels>::encode(s, span.labels);
    s.end_object();
  }
};

}  // namespace orvex_json
