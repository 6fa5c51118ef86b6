#include "desktop/telemetry/trace_recorder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace orvex_telemetry::trace::recorder {

namespace {

double ms_between(Instant from, Instant to) noexcept {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

bool failed(Outcome o) noexcept { return o == Outcome::Error || o == Outcome::Cancelled || o == Outcome::Timeout; }

// The root's time that its direct children do not cover: each child clipped to the root's window,
// overlapping or touching intervals merged, their lengths subtracted from the root's duration.
double unattributed(const std::vector<Span>& spans, SpanId root, double start_ms, double dur_ms) {
  const double window_end = start_ms + dur_ms;
  std::vector<std::pair<double, double>> parts;
  for (const Span& s : spans) {
    if (!s.parent || *s.parent != root) continue;
    const double from = std::max(s.start_ms, start_ms);
    const double to = std::min(s.start_ms + s.dur_ms, window_end);
    if (to > from) parts.emplace_back(from, to);
  }
  std::sort(parts.begin(), parts.end());
  double covered = 0;
  std::size_t i = 0;
  while (i < parts.size()) {
    double from = parts[i].first, to = parts[i].second;
    for (++i; i < parts.size() && parts[i].first <= to; ++i) to = std::max(to, parts[i].second);
    covered += to - from;
  }
  return round_ms(std::max(dur_ms - covered, 0.0));
}

// Ascending, a duration that is not a number after every other, so that the sorted list has one
// order whatever it holds.
bool earlier_rank(double a, double b) noexcept { return std::isnan(b) ? !std::isnan(a) : a < b; }

}  // namespace

void DurationHistory::push(double ms, std::size_t limit) {
  if (!arrived_.empty() && arrived_.size() >= limit) {
    sorted_.erase(std::lower_bound(sorted_.begin(), sorted_.end(), arrived_.front(), earlier_rank));
    arrived_.pop_front();
  }
  arrived_.push_back(ms);
  sorted_.insert(std::upper_bound(sorted_.begin(), sorted_.end(), ms, earlier_rank), ms);
}

Tracer::Tracer(const orvex_clock::Clock& clock) : clock_(clock) {}

Tracer::Locked Tracer::lock() { return Locked{std::unique_lock(mu_), inner_}; }

void Tracer::set_sink(std::shared_ptr<TraceSink> sink) {
  std::unique_lock lock(sink_mu_);
  sink_.swap(sink);
  // The earlier sink, if this was its last owner, goes away outside the lock.
  lock.unlock();
}

OpenTrace Tracer::take(Inner& inner, std::unordered_map<std::string_view, OpenTrace>::iterator it) {
  auto node = inner.open.extract(it);
  return std::move(node.mapped());
}

bool Tracer::open(TraceId id, SpanId root, TraceKind kind, Name name, Instant start) {
  if (!id) return false;
  std::vector<OpenTrace> stale;
  std::vector<OpenTrace> evicted;
  {
    std::lock_guard lock(mu_);
    auto& open = inner_.open;
    if (open.contains(*id)) return false;
    const Instant now = clock_.steady_now();
    if (inner_.earliest_start < now - kMaxAge) {
      Instant earliest = Instant::max();
      for (auto it = open.begin(); it != open.end();) {
        if (now - it->second.start > kMaxAge) {
          stale.push_back(take(inner_, it++));
        } else {
          earliest = std::min(earliest, it->second.start);
          ++it;
        }
      }
      inner_.earliest_start = earliest;
    }
    while (open.size() >= kMaxOpen) {
      auto oldest = open.begin();
      for (auto it = open.begin(); it != open.end(); ++it) {
        if (it->second.start < oldest->second.start) oldest = it;
      }
      evicted.push_back(take(inner_, oldest));
    }
    const std::string_view key = *id;
    OpenTrace trace;
    trace.id = std::move(id);
    trace.name = std::move(name);
    trace.start = start;
    trace.root = root;
    trace.kind = kind;
    open.emplace(key, std::move(trace));
    inner_.earliest_start = std::min(inner_.earliest_start, start);
  }
  std::stable_sort(stale.begin(), stale.end(),
                   [](const OpenTrace& a, const OpenTrace& b) { return a.start < b.start; });
  for (OpenTrace& t : stale) file(std::move(t));
  for (OpenTrace& t : evicted) file(std::move(t));
  return true;
}

void Tracer::push(Span span) {
  try {
    std::lock_guard lock(mu_);
    auto it = span.trace_id ? inner_.open.find(*span.trace_id) : inner_.open.end();
    if (it == inner_.open.end()) {
      if (inner_.lost_spans != std::numeric_limits<std::uint64_t>::max()) ++inner_.lost_spans;
      return;
    }
    OpenTrace& t = it->second;
    if (t.spans.size() >= kMaxSpans) {
      if (t.dropped != std::numeric_limits<std::uint64_t>::max()) ++t.dropped;
      return;
    }
    t.spans.push_back(std::move(span));
  } catch (...) {
    // Out of memory: the span is lost, the work goes on.
  }
}

void Tracer::link(std::string_view trace_id, std::string other, LinkWhy why) {
  try {
    std::lock_guard lock(mu_);
    auto it = inner_.open.find(trace_id);
    if (it == inner_.open.end()) return;
    auto& links = it->second.links;
    if (links.size() >= kMaxLinks) return;
    if (std::any_of(links.begin(), links.end(), [&](const Link& l) { return l.trace_id == other; })) return;
    links.push_back(Link{std::move(other), why});
  } catch (...) {
  }
}

void Tracer::hold(std::string_view trace_id) {
  std::lock_guard lock(mu_);
  auto it = inner_.open.find(trace_id);
  if (it != inner_.open.end() && it->second.holds != std::numeric_limits<std::uint32_t>::max()) ++it->second.holds;
}

void Tracer::release(std::string_view trace_id) {
  std::optional<OpenTrace> finished;
  {
    std::lock_guard lock(mu_);
    auto it = inner_.open.find(trace_id);
    if (it == inner_.open.end()) return;
    const std::uint32_t before = it->second.holds;
    if (before > 0) --it->second.holds;
    if (before <= 1 && it->second.end) finished.emplace(take(inner_, it));
  }
  if (finished) file(std::move(*finished));
}

void Tracer::end_root(std::string_view trace_id, Outcome outcome, Labels labels, double dur_ms) {
  std::optional<OpenTrace> finished;
  {
    std::lock_guard lock(mu_);
    auto it = inner_.open.find(trace_id);
    if (it == inner_.open.end()) return;
    it->second.end = RootEnd{dur_ms, outcome, std::move(labels)};
    if (it->second.holds == 0) finished.emplace(take(inner_, it));
  }
  if (finished) file(std::move(*finished));
}

void Tracer::file(OpenTrace t) noexcept {
  try {
    double dur = 0;
    Outcome outcome = Outcome::Cancelled;
    Labels labels;
    if (t.end) {
      dur = t.end->dur_ms;
      outcome = t.end->outcome;
      labels = std::move(t.end->labels);
    } else {
      dur = std::max(ms_between(t.start, clock_.steady_now()), 0.0);
    }
    const double start_ms = round_ms(unix_ms(t.start));
    const double dur_ms = round_ms(dur);
    const std::uint64_t seq = filed_.fetch_add(1, std::memory_order_relaxed);

    std::optional<KeepReason> reason;
    {
      std::lock_guard lock(mu_);
      auto& history = inner_.history;
      auto it = history.find(t.name.view());
      bool slow = true;
      if (it != history.end() && it->second.size() >= 10) {
        const std::size_t count = it->second.size();
        // ceil(count × 0.95) in whole numbers, and its 0-based position among the sorted values.
        const std::size_t rank = (count * 19 + 19) / 20;
        slow = dur_ms > it->second.at_rank(std::min(rank, count) - 1);
      }
      if (it == history.end()) it = history.emplace(std::string(t.name.view()), DurationHistory()).first;
      it->second.push(dur_ms, kHistoryDurations);
      if (history.size() > kHistoryNames) history.clear();

      if (failed(outcome)) {
        reason = KeepReason::error;
      } else if (slow) {
        reason = KeepReason::slow;
      } else if (seq % 10 == 0) {
        reason = KeepReason::sampled;
      }
    }
    if (!reason) return;

    Trace trace;
    trace.trace_id = t.id;
    trace.name = t.name;
    trace.kind = t.kind;
    trace.start_ms = start_ms;
    trace.dur_ms = dur_ms;
    trace.outcome = outcome;
    trace.labels = labels;
    trace.unattributed_ms = unattributed(t.spans, t.root, start_ms, dur_ms);
    trace.kept = *reason;
    trace.dropped_spans = t.dropped;
    trace.links = std::move(t.links);
    trace.spans.reserve(t.spans.size() + 1);
    trace.spans.push_back(
        Span{t.id, t.root, std::nullopt, t.name, SpanKind::Wall, start_ms, dur_ms, outcome, std::move(labels)});
    std::optional<Slowest> slowest;
    for (Span& s : t.spans) {
      if (!slowest || s.dur_ms >= slowest->dur_ms) slowest = Slowest{std::string(s.name.view()), s.dur_ms};
      trace.spans.push_back(std::move(s));
    }

    std::string text;
    text.reserve(128);
    orvex_json::write(text, trace);
    auto line = std::make_shared<const std::string>(std::move(text));

    TraceRow row{*t.id, std::string(t.name.view()), t.kind, start_ms, dur_ms, outcome, std::move(slowest),
                 trace.spans.front().labels, *reason};
    {
      std::lock_guard lock(mu_);
      auto& kept = inner_.kept;
      kept.push_back(KeptTrace{std::move(row), line});
      const std::uint64_t size = line->size();
      inner_.kept_bytes = inner_.kept_bytes > std::numeric_limits<std::uint64_t>::max() - size
                              ? std::numeric_limits<std::uint64_t>::max()
                              : inner_.kept_bytes + size;
      while (!kept.empty() && (kept.size() > kMaxKept || inner_.kept_bytes > kMaxKeptBytes)) {
        const std::uint64_t gone = kept.front().line->size();
        inner_.kept_bytes = inner_.kept_bytes > gone ? inner_.kept_bytes - gone : 0;
        kept.pop_front();
      }
    }

    std::shared_ptr<TraceSink> sink;
    {
      std::shared_lock lock(sink_mu_);
      sink = sink_;
    }
    if (sink) sink->kept(trace, std::move(line));
  } catch (...) {
    // A trace that cannot be rendered or handed on is dropped; the recorder goes on.
  }
}

std::vector<TraceRow> Tracer::rows(const std::function<bool(const TraceRow&)>& filter, std::size_t max) const {
  std::vector<TraceRow> out;
  std::lock_guard lock(mu_);
  for (auto it = inner_.kept.rbegin(); it != inner_.kept.rend() && out.size() < max; ++it) {
    if (!filter || filter(it->row)) out.push_back(it->row);
  }
  return out;
}

std::shared_ptr<const std::string> Tracer::line(std::string_view trace_id) const {
  std::lock_guard lock(mu_);
  for (auto it = inner_.kept.rbegin(); it != inner_.kept.rend(); ++it) {
    if (it->row.trace_id == trace_id) return it->line;
  }
  return nullptr;
}

KeptCounts Tracer::kept_counts() const {
  KeptCounts counts;
  std::lock_guard lock(mu_);
  for (const KeptTrace& k : inner_.kept) {
    switch (k.row.kept) {
      case KeepReason::slow: ++counts.slow; break;
      case KeepReason::error: ++counts.error; break;
      case KeepReason::sampled: ++counts.sampled; break;
    }
  }
  return counts;
}

std::vector<std::pair<std::string, double>> Tracer::open_now() const {
  std::vector<std::pair<Instant, std::string_view>> running;
  std::vector<std::pair<std::string, double>> out;
  std::lock_guard lock(mu_);
  const Instant now = clock_.steady_now();
  for (const auto& [key, t] : inner_.open) {
    if (!t.end) running.emplace_back(t.start, t.name.view());
  }
  std::stable_sort(running.begin(), running.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < running.size() && i < kOpenNowMax; ++i) {
    out.emplace_back(std::string(running[i].second), round_ms(ms_between(running[i].first, now)));
  }
  return out;
}

Tracer& tracer() {
  // Never destroyed: spans may end on other threads while the process exits.
  static const orvex_clock::SystemClock* clock = new orvex_clock::SystemClock();
  static Tracer* t = new Tracer(*clock);
  return *t;
}

}  // namespace orvex_telemetry::trace::recorder
