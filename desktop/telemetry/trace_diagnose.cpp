#include "desktop/telemetry/trace_diagnose.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <deque>
#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "desktop/telemetry/inflight.h"
#include "desktop/telemetry/latency.h"
#include "desktop/telemetry/perf_recorder.h"
#include "desktop/telemetry/trace.h"
#include "desktop/telemetry/trace_files.h"
#include "desktop/telemetry/trace_read.h"
#include "desktop/telemetry/trace_recorder.h"
#include "libs/platform/json/write.h"

namespace orvex_telemetry::trace::diagnose {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

namespace {

constexpr std::size_t kMaxFailed = 10;
constexpr std::size_t kMaxStages = 5;
constexpr std::size_t kMaxFailedSpans = 5;
constexpr std::size_t kMaxStalls = 5;
constexpr std::size_t kMaxOps = 10;
constexpr std::size_t kMaxInflight = 5;
constexpr std::size_t kMaxDetails = 4;

constexpr std::string_view kUnattributed = "(unattributed)";

constexpr std::string_view kCaveatKeptSet =
    "Only slow (above their name's p95), failed and one in ten other traces are kept, so typical cases are "
    "under-represented and the kept set is not a sample of all interactions.";
constexpr std::string_view kCaveatOps =
    "Operation tables (ops) are each operation's last 256 samples since the app started, not this window.";
constexpr std::string_view kCaveatNothing =
    "No kept trace matches this window and filter. That is not evidence that nothing was slow: the interaction "
    "may not have been kept, may have left memory, or may not be traced (frame paint is not attributed to a "
    "trace).";
constexpr std::string_view kCaveatBeforeMemory =
    "The window starts before the oldest trace still in memory (at most the last 2,000 kept, 20 MB): anything "
    "kept earlier has left memory, or the app started later, and is only in the trace files.";
constexpr std::string_view kCaveatFilesOff =
    "Trace files are switched off (Settings \u25B8 Diagnostics \u25B8 Traces), so nothing that left memory can be "
    "read back.";
constexpr std::string_view kCaveatDroppedTail =
    " matching trace(s) dropped spans (past the cap, or ended after the trace was filed); their stages are "
    "incomplete.";

constexpr std::string_view kNextAskWhen =
    "Ask when the symptom happened (or have the person repeat it), then call perf.diagnose with since set just "
    "before it.";
constexpr std::string_view kNextTurns =
    "Spoken or typed turns: system.latency() for the turn's marks (speech end, STT, first token, first audio).";
constexpr std::string_view kNextRuns =
    "Runs: jobs.get(runId) for the run's journal (each wm.* call with ms and waitMs); runIds are the codeRun "
    "trace ids and the task step's `run` label.";
constexpr std::string_view kNextAlways =
    "Freezes and deliveries: system.stalls(), system.mailRecords(), system.healthTimeline(); the whole picture: "
    "system.diagnose().";

constexpr std::array<std::string_view, 5> kSources{"perf.traces", "perf.trace", "perf.ops", "perf.live",
                                                   "perf.settings"};

// ---------------------------------------------------------------------------------------------
// Reading records whose fields may be missing or of another type.

const Value* member(const Value* v, std::string_view key) noexcept { return v != nullptr ? v->find(key) : nullptr; }
const Value* member(const Value& v, std::string_view key) noexcept { return v.find(key); }

// A number, or 0 when absent, not a number or beyond the range of a double.
double number_or_zero(const Value* v) noexcept {
  if (v == nullptr || !v->is_number()) return 0;
  const double d = v->to_f64().value_or(0);
  return std::isfinite(d) ? d : 0;
}

Value copy_or_null(const Value* v) { return v != nullptr ? *v : Value(); }

const std::string* text(const Value* v) noexcept { return v != nullptr && v->is_string() ? &v->as_string() : nullptr; }

bool text_is(const Value* v, std::string_view expected) noexcept {
  const std::string* t = text(v);
  return t != nullptr && *t == expected;
}

const Value* label(const Value& v, std::string_view key) noexcept { return member(member(v, "labels"), key); }

// An outcome text other than "ok" and "detached".
bool failed_outcome(const Value* outcome) noexcept {
  const std::string* t = text(outcome);
  return t != nullptr && *t != "ok" && *t != "detached";
}

// Descending order of floats that stays a total order for every value.
bool greater(double a, double b) noexcept { return std::strong_order(a, b) > 0; }

// A key that two values share exactly when they are equal as JSON.
std::string identity(const Value& v) {
  std::string key(1, static_cast<char>('0' + static_cast<int>(v.kind())));
  if (v.is_string()) {
    key.append(v.as_string());
  } else if (v.is_number()) {
    key.append(v.number_text());
  } else {
    orvex_json::write_value(key, v);
  }
  return key;
}

// The id a span's children name as their parent; none when it is absent or null, so that such a
// span has no children (the root span's parent is null).
std::optional<std::string> span_key(const Value& span) {
  const Value* id = span.find("spanId");
  if (id == nullptr || id->is_null()) return std::nullopt;
  return identity(*id);
}

// A whole number of milliseconds written without decimals; an exact half goes to the even
// neighbour.
std::string whole(double ms) { return fmt::format("{:.0f}", std::nearbyint(ms) + 0.0); }

// Milliseconds as an unsigned integer, rounded half away from zero; missing, negative or not a
// number gives 0.
std::uint64_t whole_ms(const Value* v) noexcept {
  if (v == nullptr || !v->is_number()) return 0;
  const double d = std::round(v->to_f64().value_or(0));
  if (!(d > 0)) return 0;
  if (d >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(d);
}

// ---------------------------------------------------------------------------------------------
// Span trees.

// The spans of a record indexed by id: the children of each span id in list order, and the first
// span carrying each id.
class SpanIndex {
 public:
  explicit SpanIndex(const Array& spans) : spans_(spans) {
    for (std::size_t i = 0; i < spans.size(); ++i) {
      if (std::optional<std::string> key = span_key(spans[i])) first_with_id_.try_emplace(std::move(*key), i);
      const Value* parent = spans[i].find("parent");
      if (parent != nullptr && !parent->is_null()) children_[identity(*parent)].push_back(i);
    }
  }

  const Array& spans() const noexcept { return spans_; }

  // The spans naming the span at `i` as their parent, in list order.
  const std::vector<std::size_t>& children_of(std::size_t i) const {
    static const std::vector<std::size_t> none;
    const std::optional<std::string> key = span_key(spans_[i]);
    if (!key) return none;
    auto it = children_.find(*key);
    return it != children_.end() ? it->second : none;
  }

  // The first span whose id equals the value, or none.
  std::optional<std::size_t> with_id(const Value& id) const {
    auto it = first_with_id_.find(identity(id));
    if (it == first_with_id_.end()) return std::nullopt;
    return it->second;
  }

 private:
  const Array& spans_;
  std::unordered_map<std::string, std::vector<std::size_t>> children_;
  std::unordered_map<std::string, std::size_t> first_with_id_;
};

struct Stage {
  std::size_t index = 0;  // of the span
  double self_ms = 0;     // rounded to 3 decimals
  std::string parent;     // the parent span's name
};

// Every span with a parent, by its own time, largest first (ties in list order), at most 5.
std::vector<Stage> stage_list(const SpanIndex& index) {
  const Array& spans = index.spans();
  std::vector<Stage> out;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const Value& span = spans[i];
    const Value* parent = span.find("parent");
    if (parent == nullptr || parent->is_null()) continue;
    double child_ms = 0;
    for (std::size_t c : index.children_of(i)) child_ms += number_or_zero(spans[c].find("durMs"));
    const double own = number_or_zero(span.find("durMs")) - child_ms;
    Stage stage{i, round_ms(own > 0 ? own : 0), {}};
    if (std::optional<std::size_t> p = index.with_id(*parent)) {
      if (const std::string* name = text(spans[*p].find("name"))) stage.parent = *name;
    }
    out.push_back(std::move(stage));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Stage& a, const Stage& b) { return greater(a.self_ms, b.self_ms); });
  if (out.size() > kMaxStages) out.resize(kMaxStages);
  return out;
}

Value stage_row(const Array& spans, const Stage& stage) {
  const Value& span = spans[stage.index];
  Object row;
  row.reserve(7);
  row.push_back("name", copy_or_null(span.find("name")));
  row.push_back("parent", stage.parent);
  row.push_back("kind", copy_or_null(span.find("kind")));
  row.push_back("durMs", copy_or_null(span.find("durMs")));
  row.push_back("selfMs", stage.self_ms);
  row.push_back("outcome", copy_or_null(span.find("outcome")));
  row.push_back("labels", copy_or_null(span.find("labels")));
  return row;
}

const Array& spans_of(const Value& record) {
  static const Array none;
  const Value* spans = record.find("spans");
  return spans != nullptr && spans->is_array() ? spans->as_array() : none;
}

// What the descendants of the span at `top` say about errors, timeouts, hedges and retries,
// breadth first, after the top span's own detail; at most four. Each span is visited once, so
// ids that repeat or loop end the walk all the same.
std::vector<std::string> details_below(const SpanIndex& index, std::size_t top) {
  const Array& spans = index.spans();
  std::vector<std::string> details;
  if (const std::string* own = text(label(spans[top], "detail"))) details.push_back(*own);
  std::vector<bool> visited(spans.size(), false);
  visited[top] = true;
  std::deque<std::size_t> queue{top};
  while (!queue.empty() && details.size() < kMaxDetails) {
    const std::size_t at = queue.front();
    queue.pop_front();
    for (std::size_t c : index.children_of(at)) {
      if (visited[c]) continue;
      visited[c] = true;
      queue.push_back(c);
      const Value& child = spans[c];
      const std::string* detail = text(label(child, "detail"));
      if (detail == nullptr) continue;
      const Value* outcome = child.find("outcome");
      const Value* name = child.find("name");
      if (text_is(outcome, "error") || text_is(outcome, "timeout") || text_is(name, "hedge") ||
          text_is(name, "retry")) {
        const std::string* n = text(name);
        std::string line = n != nullptr ? *n : std::string();
        line.append(": ");
        line.append(*detail);
        details.push_back(std::move(line));
        if (details.size() >= kMaxDetails) break;
      }
    }
  }
  return details;
}

// The finding of a record: where most of its time went. None when it has no stages.
std::optional<Value> finding(const Value& record) {
  const Array& spans = spans_of(record);
  const SpanIndex index(spans);
  const std::vector<Stage> stages = stage_list(index);
  if (stages.empty()) return std::nullopt;

  const double total = number_or_zero(record.find("durMs"));
  const Stage& top = stages.front();
  const Value& top_span = spans[top.index];
  const double unattributed = number_or_zero(record.find("unattributedMs"));
  const bool unattributed_wins = unattributed > top.self_ms;
  std::string culprit;
  double culprit_ms = 0;
  if (unattributed_wins) {
    culprit = kUnattributed;
    culprit_ms = unattributed;
  } else {
    if (const std::string* name = text(top_span.find("name"))) culprit = *name;
    culprit_ms = top.self_ms;
  }
  const double share = total > 0 ? culprit_ms / total : 0;

  std::string tail;
  if (!unattributed_wins) {
    const std::vector<std::string> details = details_below(index, top.index);
    if (!details.empty()) {
      tail.append(" (");
      for (std::size_t i = 0; i < details.size(); ++i) {
        if (i > 0) tail.append("; ");
        tail.append(details[i]);
      }
      tail.append(")");
    }
  }

  const std::string* kind = text(record.find("kind"));
  const std::string* trace_id = text(record.find("traceId"));
  std::string observed = kind != nullptr ? *kind : std::string("trace");
  observed.append(" ");
  if (trace_id != nullptr) observed.append(*trace_id);
  observed.append(" took ");
  observed.append(whole(total));
  observed.append(" ms; ");
  observed.append(culprit);
  observed.append(" accounts for ");
  observed.append(whole(culprit_ms));
  observed.append(" ms (");
  observed.append(whole(share * 100));
  observed.append("%)");
  if (!unattributed_wins && text_is(top_span.find("kind"), "wait")) observed.append(", time spent waiting");
  observed.append(tail);

  Object out;
  out.reserve(5);
  out.push_back("observed", std::move(observed));
  out.push_back("traceId", copy_or_null(record.find("traceId")));
  out.push_back("stage", std::move(culprit));
  out.push_back("stageMs", round_ms(culprit_ms));
  out.push_back("share", round_ms(share));
  return Value(std::move(out));
}

// The records' order for "slowest": by duration, longest first, equal ones newest first.
std::vector<const Value*> slow_order(const std::vector<const Value*>& selected) {
  std::vector<const Value*> out = selected;
  std::stable_sort(out.begin(), out.end(), [](const Value* a, const Value* b) {
    return greater(number_or_zero(a->find("durMs")), number_or_zero(b->find("durMs")));
  });
  return out;
}

// A list member of an object, sorted by a number member, largest first (missing counts as 0;
// equal ones keep their order).
std::vector<const Value*> sorted_by(const Value* list, std::string_view key) {
  std::vector<const Value*> out;
  if (list == nullptr || !list->is_array()) return out;
  for (const Value& item : list->as_array()) out.push_back(&item);
  std::stable_sort(out.begin(), out.end(), [key](const Value* a, const Value* b) {
    return greater(number_or_zero(a->find(key)), number_or_zero(b->find(key)));
  });
  return out;
}

bool selects(const DiagnoseArgs& args, double until, const Value& record) {
  const double start = number_or_zero(record.find("startMs"));
  const double dur = number_or_zero(record.find("durMs"));
  if (!(start <= until)) return false;
  if (args.since && !(start + dur >= *args.since)) return false;
  if (args.kind && !text_is(record.find("kind"), *args.kind)) return false;
  if (args.workspace && !text_is(label(record, "workspace"), *args.workspace)) return false;
  if (args.task && !text_is(label(record, "task"), *args.task)) {
    const std::string* id = text(record.find("traceId"));
    if (id == nullptr || !id->starts_with("task-") || std::string_view(*id).substr(5) != *args.task) return false;
  }
  if (args.trace_id && !text_is(record.find("traceId"), *args.trace_id)) {
    const Value* links = record.find("links");
    if (links == nullptr || !links->is_array()) return false;
    const bool linked = std::any_of(links->as_array().begin(), links->as_array().end(),
                                    [&](const Value& link) { return text_is(link.find("traceId"), *args.trace_id); });
    if (!linked) return false;
  }
  return true;
}

Value stall_rows(const DiagnoseArgs& args, double until, const Evidence& evidence) {
  const double process_start = evidence.now_ms - evidence.uptime_ms;
  struct Kept {
    double gap_ms;
    Value row;
  };
  std::vector<Kept> kept;
  if (const Value* stalls = member(evidence.ops, "stalls"); stalls != nullptr && stalls->is_array()) {
    for (const Value& stall : stalls->as_array()) {
      const Value* at = stall.find("atMs");
      if (at == nullptr || !at->is_number()) continue;
      const double wall = process_start + number_or_zero(at);
      if (args.since && !(wall >= *args.since)) continue;
      if (!(wall <= until)) continue;
      Object row;
      row.reserve(4);
      row.push_back("atMs", round_ms(wall));
      row.push_back("gapMs", copy_or_null(stall.find("gapMs")));
      row.push_back("webview", copy_or_null(stall.find("webview")));
      row.push_back("before", copy_or_null(stall.find("before")));
      kept.push_back(Kept{number_or_zero(stall.find("gapMs")), std::move(row)});
    }
  }
  const std::uint64_t n = kept.size();
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return greater(a.gap_ms, b.gap_ms); });
  Array worst;
  for (std::size_t i = 0; i < kept.size() && i < kMaxStalls; ++i) worst.push_back(std::move(kept[i].row));
  Object out;
  out.reserve(2);
  out.push_back("n", n);
  out.push_back("worst", std::move(worst));
  return out;
}

Value by_kind(const std::vector<const Value*>& selected) {
  std::map<std::string, std::vector<std::uint64_t>, std::less<>> durations;
  for (const Value* record : selected) {
    const std::string* kind = text(record->find("kind"));
    const std::string_view word = kind != nullptr ? std::string_view(*kind) : "unknown";
    auto it = durations.find(word);
    if (it == durations.end()) it = durations.emplace(std::string(word), std::vector<std::uint64_t>()).first;
    it->second.push_back(whole_ms(record->find("durMs")));
  }
  Object out;
  out.reserve(durations.size());
  for (auto& [kind, values] : durations) {
    std::sort(values.begin(), values.end());
    Object figures;
    figures.reserve(4);
    figures.push_back("n", static_cast<std::uint64_t>(values.size()));
    figures.push_back("p50Ms", latency::nearest_rank(values, 0.5));
    figures.push_back("p95Ms", latency::nearest_rank(values, 0.95));
    figures.push_back("worstMs", values.back());
    out.push_back(kind, std::move(figures));
  }
  return out;
}

Value live_part(const Evidence& evidence) {
  Array inflight;
  for (const Value* row : sorted_by(member(evidence.live, "inflight"), "runningMs")) {
    if (inflight.size() >= kMaxInflight) break;
    Object copy;
    copy.reserve(3);
    copy.push_back("name", copy_or_null(row->find("name")));
    copy.push_back("owner", copy_or_null(row->find("owner")));
    copy.push_back("runningMs", copy_or_null(row->find("runningMs")));
    inflight.push_back(std::move(copy));
  }
  Object out;
  out.reserve(4);
  out.push_back("inflight", std::move(inflight));
  out.push_back("stalls60s", copy_or_null(member(evidence.live, "stalls60s")));
  out.push_back("cpu", copy_or_null(member(evidence.live, "cpu")));
  out.push_back("memoryMb", copy_or_null(member(evidence.live, "memoryMb")));
  return out;
}

}  // namespace

std::size_t DiagnoseArgs::effective_limit() const noexcept {
  if (!limit) return kDefaultLimit;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(*limit, 1, kMaxLimit));
}

Evidence gather(std::string_view version) {
  return gather(version, recorder::tracer(), files_repository::files(), perf::recorder());
}

Evidence gather(std::string_view version, const recorder::Tracer& tracer, const files_repository::TraceFiles& files,
                const perf::Recorder& perf) {
  Evidence evidence;
  const std::vector<recorder::TraceRow> rows = tracer.rows(nullptr, Evidence::kMaxRows);
  evidence.rows.reserve(rows.size());
  // A trace id filed twice is looked up once: the lookup finds its newest line either way.
  std::unordered_set<std::string_view> looked_up;
  looked_up.reserve(rows.size());
  for (const recorder::TraceRow& row : rows) {
    if (!looked_up.insert(row.trace_id).second) continue;
    std::optional<Value> record = read::trace(row.trace_id, tracer);
    if (record && record->is_object()) evidence.rows.push_back(std::move(*record));
  }
  evidence.files = read::file_settings(files.config());
  evidence.ops = read::ops(perf);
  evidence.live = read::live(perf, tracer, perf::inflight::list());
  evidence.uptime_ms = static_cast<double>(perf::since_start());
  evidence.now_ms = trace::now_ms();
  evidence.version = std::string(version);
  return evidence;
}

Array stages(const Value& record) {
  const Array& spans = spans_of(record);
  const SpanIndex index(spans);
  Array out;
  for (const Stage& stage : stage_list(index)) out.push_back(stage_row(spans, stage));
  return out;
}

Value summary(const Value& record) {
  Object out;
  out.reserve(12);
  for (std::string_view key : {"traceId", "kind", "name", "startMs", "durMs", "outcome", "kept", "unattributedMs"}) {
    out.push_back(std::string(key), copy_or_null(record.find(key)));
  }
  const Value* dropped = record.find("droppedSpans");
  out.push_back("droppedSpans", dropped != nullptr ? dropped->to_u64().value_or(0) : std::uint64_t{0});
  out.push_back("labels", copy_or_null(record.find("labels")));
  out.push_back("links", copy_or_null(record.find("links")));
  out.push_back("stages", stages(record));
  return out;
}

Value failure(const Value& record) {
  Object out;
  out.reserve(7);
  for (std::string_view key : {"traceId", "kind", "name", "startMs", "durMs", "outcome"}) {
    out.push_back(std::string(key), copy_or_null(record.find(key)));
  }
  Array failed;
  for (const Value& span : spans_of(record)) {
    if (failed.size() >= kMaxFailedSpans) break;
    if (!failed_outcome(span.find("outcome"))) continue;
    Object row;
    row.reserve(4);
    row.push_back("name", copy_or_null(span.find("name")));
    row.push_back("outcome", copy_or_null(span.find("outcome")));
    row.push_back("error", copy_or_null(label(span, "error")));
    row.push_back("detail", copy_or_null(label(span, "detail")));
    failed.push_back(std::move(row));
  }
  out.push_back("spans", std::move(failed));
  return out;
}

Value digest(const DiagnoseArgs& args, const Evidence& evidence) {
  const double until = args.until.value_or(evidence.now_ms);
  const std::size_t limit = args.effective_limit();

  std::optional<double> oldest;
  std::optional<double> newest;
  for (const Value& record : evidence.rows) {
    const Value* start = record.find("startMs");
    if (start == nullptr || !start->is_number()) continue;
    const double s = number_or_zero(start);
    if (!oldest || s < *oldest) oldest = s;
    if (!newest || s > *newest) newest = s;
  }

  std::vector<const Value*> selected;
  for (const Value& record : evidence.rows) {
    if (selects(args, until, record)) selected.push_back(&record);
  }
  const std::vector<const Value*> slow = slow_order(selected);

  Array slowest;
  Array findings;
  for (std::size_t i = 0; i < slow.size() && i < limit; ++i) {
    slowest.push_back(summary(*slow[i]));
    if (std::optional<Value> f = finding(*slow[i])) findings.push_back(std::move(*f));
  }

  Array failed;
  for (const Value* record : selected) {
    if (failed.size() >= kMaxFailed) break;
    if (failed_outcome(record->find("outcome"))) failed.push_back(failure(*record));
  }

  Array ops;
  for (const Value* row : sorted_by(member(evidence.ops, "ops"), "p95Ms")) {
    if (ops.size() >= kMaxOps) break;
    ops.push_back(latency::op_stats_brief(*row));
  }

  const bool starts_before_memory = args.since && oldest && *args.since < *oldest;
  const bool files_on = [&] {
    const Value* enabled = member(evidence.files, "enabled");
    return enabled != nullptr && enabled->is_bool() && enabled->as_bool();
  }();

  Array caveats;
  caveats.push_back(kCaveatKeptSet);
  caveats.push_back(kCaveatOps);
  if (selected.empty()) caveats.push_back(kCaveatNothing);
  if (starts_before_memory) caveats.push_back(kCaveatBeforeMemory);
  if (!files_on) caveats.push_back(kCaveatFilesOff);
  if (!selected.empty()) {
    const std::size_t dropped =
        static_cast<std::size_t>(std::count_if(selected.begin(), selected.end(), [](const Value* r) {
          const Value* d = r->find("droppedSpans");
          return d != nullptr && d->to_u64().value_or(0) > 0;
        }));
    if (dropped > 0) {
      std::string text = fmt::format("{}", dropped);
      text.append(kCaveatDroppedTail);
      caveats.push_back(std::move(text));
    }
  }
  if (selected.empty() && args.trace_id) {
    std::string text("Trace ");
    text.append(*args.trace_id);
    text.append(" is not in memory; read it from the trace files for its day.");
    caveats.push_back(std::move(text));
  }

  Array next;
  if (selected.empty()) {
    next.push_back(kNextAskWhen);
    // Without a folder nothing was ever written, so there is no file to point at.
    if (const std::string* dir = text(member(evidence.files, "dir")); files_on && dir != nullptr) {
      std::string older("Older traces: the trace files ");
      older.append(*dir);
      older.append("/YYYY-MM-DD.jsonl (UTC), one trace per line; ask the person or a coding agent to read them.");
      next.push_back(std::move(older));
    }
  }
  const auto any_kind = [&](std::initializer_list<std::string_view> kinds) {
    return std::any_of(selected.begin(), selected.end(), [&](const Value* r) {
      return std::any_of(kinds.begin(), kinds.end(), [&](std::string_view k) { return text_is(r->find("kind"), k); });
    });
  };
  if (any_kind({"turn"})) next.push_back(kNextTurns);
  if (any_kind({"task", "codeRun"}) || args.task) next.push_back(kNextRuns);
  next.push_back(kNextAlways);

  Object window;
  window.reserve(2);
  window.push_back("sinceMs", args.since ? Value(*args.since) : Value());
  window.push_back("untilMs", until);

  Object coverage;
  coverage.reserve(7);
  coverage.push_back("held", static_cast<std::uint64_t>(evidence.rows.size()));
  coverage.push_back("matched", static_cast<std::uint64_t>(selected.size()));
  coverage.push_back("oldestHeldMs", oldest ? Value(*oldest) : Value());
  coverage.push_back("newestHeldMs", newest ? Value(*newest) : Value());
  coverage.push_back("windowStartsBeforeMemory", starts_before_memory);
  coverage.push_back("files", evidence.files);
  coverage.push_back("caveats", std::move(caveats));

  Array sources;
  for (std::string_view s : kSources) sources.push_back(s);

  Object out;
  out.reserve(12);
  out.push_back("version", evidence.version);
  out.push_back("window", std::move(window));
  out.push_back("coverage", std::move(coverage));
  out.push_back("findings", std::move(findings));
  out.push_back("slowest", std::move(slowest));
  out.push_back("failed", std::move(failed));
  out.push_back("byKind", by_kind(selected));
  out.push_back("ops", std::move(ops));
  out.push_back("stalls", stall_rows(args, until, evidence));
  out.push_back("live", live_part(evidence));
  out.push_back("sources", std::move(sources));
  out.push_back("next", std::move(next));
  return out;
}

}  // namespace orvex_telemetry::trace::diagnose
