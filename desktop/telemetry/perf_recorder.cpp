#include "desktop/telemetry/perf_recorder.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>

#include "desktop/telemetry/frames.h"
#include "desktop/telemetry/glow.h"
#include "desktop/telemetry/hooks.h"
#include "desktop/telemetry/latency_stats.h"
#include "desktop/telemetry/messages.h"
#include "desktop/telemetry/stacking.h"
#include "desktop/telemetry/trace_entry.h"
#include "desktop/telemetry/voice_playback.h"
#include "libs/platform/log/log.h"

namespace orvex_telemetry::perf {

namespace detail {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t whole_ms(std::chrono::nanoseconds d) noexcept {
  return d.count() <= 0 ? 0 : static_cast<std::uint64_t>(d.count()) / 1'000'000u;
}

}  // namespace detail

namespace {

using detail::Ring;
using detail::saturating_add;
using detail::whole_ms;
using Steady = std::chrono::steady_clock;

// The process-start instant as steady-clock ticks; kUnset until the first write wins.
constexpr Steady::rep kUnset = std::numeric_limits<Steady::rep>::min();
std::atomic<Steady::rep> process_start{kUnset};

Steady::rep start_ticks() noexcept {
  Steady::rep start = process_start.load(std::memory_order_acquire);
  if (start != kUnset) return start;
  Steady::rep now = Steady::now().time_since_epoch().count();
  if (process_start.compare_exchange_strong(start, now, std::memory_order_acq_rel)) return now;
  return start;  // another thread won; `start` holds its value
}

const orvex_clock::Clock& system_clock() noexcept {
  static const orvex_clock::SystemClock* const clock = new orvex_clock::SystemClock();  // outlives every thread
  return *clock;
}

struct SlowPrefix {
  std::string_view prefix;
  std::chrono::nanoseconds after;
};

using std::chrono::milliseconds;
using std::chrono::seconds;
constexpr SlowPrefix kSlowPrefixes[] = {
    {"cmd.window.", milliseconds(250)},     {"cmd.workspace.", milliseconds(250)},
    {"cmd.terminal.", milliseconds(250)},   {"cmd.system.viewport", milliseconds(250)},
    {"cmd.system.state", milliseconds(250)}, {"ui.window.", milliseconds(250)},
    {"ui.frame.", milliseconds(250)},       {"window.", milliseconds(750)},
    {"workspace.", milliseconds(750)},      {"isolate.", seconds(3)},
    {"pty.", std::chrono::nanoseconds::max()},
};
constexpr std::chrono::nanoseconds kDefaultSlow = seconds(5);

// p95 budgets of operations, checked in this order.
struct OpBudget {
  std::string_view op;
  std::uint64_t p95_ms;
};
constexpr OpBudget kOpBudgets[] = {
    {"cmd.system.viewport", 25},     {"cmd.window.move", 120},         {"cmd.window.resize", 120},
    {"cmd.window.focus", 120},       {"cmd.workspace.switch", 150},    {"workspace.visibility", 400},
    {"cmd.window.open", 600},        {"window.webview.terminal", 500}, {"window.webview.browser", 500},
    {"cmd.app.open", 1000},
};
// A budget is judged only on this many retained samples or more.
constexpr std::uint64_t kBudgetMinSamples = 10;

// Budgets of start-up stages: when they are first reached.
constexpr OpBudget kStartupBudgets[] = {{"commandApi", 4000}, {"firstFrame", 5000}, {"sessionRestored", 8000}};

constexpr std::size_t kSlowest = 10;

// The worst-gap sample names of the web-view keys.
constexpr std::pair<std::string_view, std::string_view> kGapNames[] = {
    {"desktop", "ui.frame.gap"},          {"effects", "ui.frame.gap.effects"}, {"cursor", "ui.frame.gap.cursor"},
    {"pill", "ui.frame.gap.pill"},        {"other", "ui.frame.gap.other"},
};

std::string_view gap_name(std::string_view key) noexcept {
  for (const auto& [k, name] : kGapNames) {
    if (k == key) return name;
  }
  return "ui.frame.gap.other";
}

struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

std::optional<std::uint64_t> u64_of(const orvex_json::Value* v) {
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->to_u64();
}

// Counts of one name during a walk of the recent list.
struct Tally {
  std::uint64_t n = 0;
  std::uint64_t total_ms = 0;
  std::uint64_t longest_ms = 0;
};

// One operation name with its tally; the name lives as long as its recorder.
struct Counted {
  const std::string* name;
  Tally tally;
};

// A stall record; its JSON form is {"atMs", "gapMs", "before", "webview", "tags"}.
struct StallRecord {
  std::uint64_t at_ms = 0;
  std::uint64_t gap_ms = 0;
  std::vector<Counted> before;  // sorted by name
  std::string_view webview;     // one of the fixed web-view keys
  std::optional<frames::StallTags> tags;

  orvex_json::Value to_json() const {
    orvex_json::Object ops;
    ops.reserve(before.size());
    for (const Counted& c : before) {
      orvex_json::Object counts;
      counts.reserve(2);
      counts.push_back("n", c.tally.n);
      counts.push_back("totalMs", c.tally.total_ms);
      ops.push_back(*c.name, std::move(counts));
    }
    orvex_json::Object o;
    o.reserve(5);
    o.push_back("atMs", at_ms);
    o.push_back("gapMs", gap_ms);
    o.push_back("before", std::move(ops));
    o.push_back("webview", webview);
    if (tags) o.push_back("tags", tags->to_json());
    return o;
  }
};

bool by_name(const Counted& a, const Counted& b) { return *a.name < *b.name; }

}  // namespace

void process_started() noexcept { (void)start_ticks(); }

std::uint64_t since_start() noexcept { return since_start_at(Steady::now()); }

std::uint64_t since_start_at(Steady::time_point at) noexcept {
  const Steady::rep start = start_ticks();
  const Steady::rep now = at.time_since_epoch().count();
  if (now <= start) return 0;
  return whole_ms(std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::duration(now - start)));
}

std::chrono::nanoseconds slow_after(std::string_view name) noexcept {
  for (const auto& rule : kSlowPrefixes) {
    if (name.starts_with(rule.prefix)) return rule.after;
  }
  return kDefaultSlow;
}

orvex_json::Value SlowOp::to_json() const {
  orvex_json::Object o;
  o.reserve(3);
  o.push_back("op", orvex_json::Value(op));
  o.push_back("ms", orvex_json::Value(ms));
  o.push_back("atMs", orvex_json::Value(at_ms));
  return o;
}

struct Recorder::Inner {
  struct OpStats {
    Ring<std::uint64_t, kSamplesPerOp> samples;
    std::uint32_t index = 0;  // into `names`
    std::uint64_t calls = 0;
    std::uint64_t total_ms = 0;
  };
  // Recent and slow entries name their operation by its index.
  struct Recent {
    std::uint32_t index = 0;
    std::uint64_t at_ms = 0;
    std::uint64_t ms = 0;
  };
  struct Slow {
    std::uint32_t index = 0;
    std::uint64_t ms = 0;
    std::uint64_t at_ms = 0;
  };
  struct Desktop {
    std::uint64_t reports = 0;
    std::uint64_t frames = 0;
    std::uint64_t long_frames = 0;
    std::uint64_t worst_gap_ms = 0;
    std::uint64_t visible_ms = 0;
  };

  std::unordered_map<std::string, OpStats, NameHash, std::equal_to<>> ops;
  std::vector<std::shared_ptr<const std::string>> names;  // by admission; never shrinks
  std::uint64_t refused = 0;
  Ring<Recent, kRecentOps> recent;
  Ring<Slow, kSlowOps> slow;
  Ring<std::shared_ptr<const StallRecord>, kStallRecords> stalls;
  std::vector<StartupStage> stages;
  Desktop desktop;
  std::map<std::string_view, frames::WebviewFrames> by_webview;
  frames::Lines lines;
  Ring<std::shared_ptr<const orvex_json::Value>, kResourceSamples> resources;

  // Walks `recent` from the newest entry until `stop` holds, counting by name every entry that
  // `skip` does not reject. `tallies` has one slot per admitted name, all zero; the slots
  // touched are listed in `touched`.
  template <class Stop, class Skip>
  void tally(std::vector<Tally>& tallies, std::vector<std::uint32_t>& touched, Stop stop, Skip skip) const {
    recent.each_newest_first([&](const Recent& r) {
      if (stop(r)) return false;
      if (skip(r)) return true;
      Tally& t = tallies[r.index];
      if (t.n == 0) touched.push_back(r.index);
      t.n = saturating_add(t.n, 1);
      t.total_ms = saturating_add(t.total_ms, r.ms);
      t.longest_ms = std::max(t.longest_ms, r.ms);
      return true;
    });
  }
};

Recorder::Recorder() : Recorder(system_clock()) {}

Recorder::Recorder(const orvex_clock::Clock& clock) : clock_(clock), inner_(std::make_unique<Inner>()) {
  inner_->ops.reserve(kMaxOpNames);
  inner_->names.reserve(kMaxOpNames);
}

Recorder::~Recorder() = default;

std::uint64_t Recorder::now_ms() const noexcept { return since_start_at(clock_.steady_now()); }

void Recorder::record(std::string_view name, std::chrono::nanoseconds duration) {
  const std::uint64_t ms = whole_ms(duration);
  const bool slow = duration >= slow_after(name);
  {
    std::lock_guard lock(mu_);
    Inner& in = *inner_;
    auto it = in.ops.find(name);
    if (it == in.ops.end()) {
      if (in.ops.size() >= kMaxOpNames) {
        in.refused = saturating_add(in.refused, 1);
        return;
      }
      it = in.ops.emplace(std::string(name), Inner::OpStats{}).first;
      it->second.index = static_cast<std::uint32_t>(in.names.size());
      in.names.push_back(std::make_shared<const std::string>(name));
    }
    Inner::OpStats& op = it->second;
    op.samples.push(ms);
    op.calls = saturating_add(op.calls, 1);
    op.total_ms = saturating_add(op.total_ms, ms);
    // Read under the lock so that the recent list is ordered by its end times.
    const std::uint64_t at_ms = now_ms();
    in.recent.push(Inner::Recent{op.index, at_ms, ms});
    if (slow) in.slow.push(Inner::Slow{op.index, ms, at_ms});
  }
  if (slow) ORVEX_LOG_INFO("orvex_telemetry::perf", "perf: {} took {}ms", name, ms);
}

void Recorder::startup(std::string_view stage) {
  const std::uint64_t ms = now_ms();
  {
    std::lock_guard lock(mu_);
    auto& stages = inner_->stages;
    if (std::any_of(stages.begin(), stages.end(), [&](const StartupStage& s) { return s.first == stage; })) return;
    stages.emplace_back(std::string(stage), ms);
  }
  ORVEX_LOG_INFO("orvex_telemetry::perf", "perf: startup {} at {}ms", stage, ms);
}

std::vector<StartupStage> Recorder::startup_stages() const {
  std::lock_guard lock(mu_);
  return inner_->stages;
}

std::vector<std::pair<std::string, std::vector<std::uint64_t>>> Recorder::op_samples() const {
  std::vector<std::pair<std::string, std::vector<std::uint64_t>>> out;
  {
    std::lock_guard lock(mu_);
    out.reserve(inner_->ops.size());
    for (const auto& [name, op] : inner_->ops) {
      std::vector<std::uint64_t> samples;
      samples.reserve(op.samples.size());
      op.samples.each([&](std::uint64_t v) { samples.push_back(v); });
      out.emplace_back(name, std::move(samples));
    }
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

std::optional<OpTotals> Recorder::op_totals(std::string_view name) const {
  std::lock_guard lock(mu_);
  auto it = inner_->ops.find(name);
  if (it == inner_->ops.end()) return std::nullopt;
  return OpTotals{it->second.calls, it->second.total_ms};
}

std::vector<RecentOp> Recorder::recent() const {
  std::vector<RecentOp> out;
  std::lock_guard lock(mu_);
  out.reserve(inner_->recent.size());
  inner_->recent.each([&](const Inner::Recent& r) { out.push_back(RecentOp{inner_->names[r.index], r.at_ms, r.ms}); });
  return out;
}

std::vector<SlowOp> Recorder::slow() const {
  std::vector<std::pair<const std::string*, Inner::Slow>> copied;
  {
    std::lock_guard lock(mu_);
    copied.reserve(inner_->slow.size());
    inner_->slow.each([&](const Inner::Slow& s) { copied.emplace_back(inner_->names[s.index].get(), s); });
  }
  // Names are never removed, so they outlive the lock.
  std::vector<SlowOp> out;
  out.reserve(copied.size());
  for (const auto& [name, s] : copied) out.push_back(SlowOp{*name, s.ms, s.at_ms});
  return out;
}

std::uint64_t Recorder::refused() const {
  std::lock_guard lock(mu_);
  return inner_->refused;
}

std::vector<OpRun> Recorder::ran_between(std::uint64_t from_ms, std::uint64_t to_ms) const {
  std::vector<Tally> tallies(kMaxOpNames);
  std::vector<std::uint32_t> touched;
  touched.reserve(kMaxOpNames);
  std::vector<Counted> counted;
  counted.reserve(kMaxOpNames);
  {
    std::lock_guard lock(mu_);
    inner_->tally(
        tallies, touched, [&](const Inner::Recent& r) { return r.at_ms < from_ms; },
        [&](const Inner::Recent& r) { return (r.at_ms >= r.ms ? r.at_ms - r.ms : 0) > to_ms; });
    for (std::uint32_t i : touched) counted.push_back(Counted{inner_->names[i].get(), tallies[i]});
  }
  std::sort(counted.begin(), counted.end(), [](const Counted& a, const Counted& b) {
    if (a.tally.total_ms != b.tally.total_ms) return a.tally.total_ms > b.tally.total_ms;
    return *a.name < *b.name;
  });
  std::vector<OpRun> out;
  out.reserve(counted.size());
  for (const Counted& c : counted) out.push_back(OpRun{*c.name, c.tally.n, c.tally.total_ms, c.tally.longest_ms});
  return out;
}

void Recorder::frames(FrameReport report) {
  namespace fr = perf::frames;
  const std::string_view key =
      fr::webview_key(report.webview ? std::optional<std::string_view>(*report.webview) : std::nullopt);

  // Bound the report before any lock: it comes from a web page.
  if (report.stalls.size() > fr::kMaxReportStalls) report.stalls.resize(fr::kMaxReportStalls);
  for (auto& [ago, gap] : report.stalls) {
    ago = std::min(ago, fr::kMaxGapMs);
    gap = std::min(gap, fr::kMaxGapMs);
  }
  if (report.stall_tags.size() > fr::kMaxReportTags) report.stall_tags.resize(fr::kMaxReportTags);
  for (auto& tags : report.stall_tags) {
    tags.lines = std::min(tags.lines, fr::kMaxTagLines);
    tags.particles = std::min(tags.particles, fr::kMaxTagParticles);
    tags.decode_bytes = std::min(tags.decode_bytes, fr::kMaxTagDecodeBytes);
  }
  report.frames = std::min(report.frames, fr::kMaxFrames);
  report.long_frames = std::min(report.long_frames, fr::kMaxFrames);
  report.worst_gap_ms = std::min(report.worst_gap_ms, fr::kMaxGapMs);
  report.visible_ms = std::min(report.visible_ms, fr::kMaxGapMs);
  if (report.lines.size() > fr::kMaxReportLines) report.lines.resize(fr::kMaxReportLines);
  if (report.hist.size() > fr::kMaxReportPairs) report.hist.resize(fr::kMaxReportPairs);
  if (report.endpoint_err.size() > fr::kMaxReportPairs) report.endpoint_err.resize(fr::kMaxReportPairs);
  const std::uint64_t now = now_ms();

  // The stall records without their "before", and the stalls for the sink.
  struct Noted {
    std::uint64_t start_ms;
    std::uint64_t gap_ms;
    std::optional<fr::StallTags> tags;
  };
  std::vector<Noted> noted;
  std::vector<std::shared_ptr<StallRecord>> records;
  records.reserve(report.stalls.size());
  std::vector<Tally> tallies;
  std::vector<std::uint32_t> touched;
  if (!report.stalls.empty()) {
    tallies.resize(kMaxOpNames);
    touched.reserve(kMaxOpNames);
  }
  for (std::size_t i = 0; i < report.stalls.size(); ++i) {
    const auto [ago, gap] = report.stalls[i];
    auto record = std::make_shared<StallRecord>();
    record->at_ms = now >= ago ? now - ago : 0;
    record->gap_ms = gap;
    record->webview = key;
    if (i < report.stall_tags.size()) record->tags = report.stall_tags[i];
    if (gap >= static_cast<std::uint64_t>(fr::kStallAfter.count())) {
      noted.push_back(Noted{record->at_ms >= gap ? record->at_ms - gap : 0, gap, record->tags});
    }
    records.push_back(std::move(record));
  }

  {
    std::lock_guard lock(mu_);
    Inner& in = *inner_;
    if (key == "desktop") {
      in.desktop.frames = saturating_add(in.desktop.frames, report.frames);
      in.desktop.long_frames = saturating_add(in.desktop.long_frames, report.long_frames);
      in.desktop.worst_gap_ms = std::max(in.desktop.worst_gap_ms, report.worst_gap_ms);
      in.desktop.visible_ms = saturating_add(in.desktop.visible_ms, report.visible_ms);
      in.desktop.reports = saturating_add(in.desktop.reports, 1);
    }
    in.by_webview[key].add(report.frames, report.long_frames, report.worst_gap_ms, report.visible_ms, report.hist);
    in.lines.add(report.lines);
    in.lines.add_endpoints(report.endpoint_err);
    for (auto& record : records) {
      // The operations that ended during the stall or in the 250 ms before it began.
      const std::uint64_t reach = record->gap_ms + static_cast<std::uint64_t>(fr::kStallAfter.count());
      const std::uint64_t window_start = record->at_ms >= reach ? record->at_ms - reach : 0;
      const std::uint64_t end = record->at_ms;
      in.tally(
          tallies, touched, [&](const Inner::Recent& r) { return r.at_ms < window_start; },
          [&](const Inner::Recent& r) { return r.at_ms > end; });
      record->before.reserve(touched.size());
      for (std::uint32_t i : touched) {
        record->before.push_back(Counted{in.names[i].get(), tallies[i]});
        tallies[i] = Tally{};
      }
      touched.clear();
      std::sort(record->before.begin(), record->before.end(), by_name);
      in.stalls.push(std::move(record));
    }
  }

  if (!noted.empty() && this == &recorder()) {
    if (auto sink = hooks::STALL_SINK.get()) {
      for (const Noted& n : noted) sink->webview(key, n.start_ms, n.gap_ms, n.tags, *this);
    }
  }
  if (report.long_frames != 0) record(gap_name(key), std::chrono::milliseconds(report.worst_gap_ms));
}

void Recorder::resources(orvex_json::Value sample) {
  auto kept = std::make_shared<const orvex_json::Value>(std::move(sample));
  std::shared_ptr<const orvex_json::Value> dropped;
  {
    std::lock_guard lock(mu_);
    if (inner_->resources.size() == kResourceSamples) dropped = inner_->resources.at(0);
    inner_->resources.push(std::move(kept));
  }
  // The oldest sample, if dropped, is freed here, outside the lock.
}

std::optional<orvex_json::Value> Recorder::latest_resources() const {
  std::shared_ptr<const orvex_json::Value> latest;
  {
    std::lock_guard lock(mu_);
    if (inner_->resources.empty()) return std::nullopt;
    latest = inner_->resources.newest();
  }
  return *latest;
}

orvex_json::Value Recorder::report(std::size_t slow_limit) const {
  struct OpCopy {
    const std::string* name;
    std::vector<std::uint64_t> samples;
    std::uint64_t calls;
    std::uint64_t total_ms;
  };
  std::vector<OpCopy> ops;
  std::vector<std::pair<const std::string*, Inner::Slow>> slow;
  std::vector<std::shared_ptr<const orvex_json::Value>> resources;
  std::vector<std::shared_ptr<const StallRecord>> stalls;
  std::vector<std::pair<std::string_view, orvex_json::Value>> webviews;
  orvex_json::Value lines;
  std::vector<StartupStage> stages;
  Inner::Desktop desktop;
  std::uint64_t refused = 0;
  {
    std::lock_guard lock(mu_);
    const Inner& in = *inner_;
    ops.reserve(in.ops.size());
    for (const auto& [name, op] : in.ops) {
      OpCopy copy{in.names[op.index].get(), {}, op.calls, op.total_ms};
      copy.samples.reserve(op.samples.size());
      op.samples.each([&](std::uint64_t v) { copy.samples.push_back(v); });
      ops.push_back(std::move(copy));
    }
    slow.reserve(std::min(slow_limit, in.slow.size()));
    in.slow.each_newest_first([&](const Inner::Slow& s) {
      if (slow.size() >= slow_limit) return false;
      slow.emplace_back(in.names[s.index].get(), s);
      return true;
    });
    resources.reserve(in.resources.size());
    in.resources.each([&](const auto& r) { resources.push_back(r); });
    stalls.reserve(in.stalls.size());
    in.stalls.each_newest_first([&](const auto& s) {
      stalls.push_back(s);
      return true;
    });
    webviews.reserve(in.by_webview.size());
    for (const auto& [key, totals] : in.by_webview) webviews.emplace_back(key, totals.report());
    lines = in.lines.report();
    stages = in.stages;
    desktop = in.desktop;
    refused = in.refused;
  }

  orvex_json::Object out;
  out.reserve(16);
  out.push_back("uptimeMs", now_ms());

  orvex_json::Object startup;
  startup.reserve(stages.size());
  for (auto& [stage, ms] : stages) startup.push_back(std::move(stage), ms);
  out.push_back("startup", std::move(startup));

  std::sort(ops.begin(), ops.end(), [](const OpCopy& a, const OpCopy& b) { return *a.name < *b.name; });
  orvex_json::Object by_op;
  by_op.reserve(ops.size());
  std::vector<std::pair<const std::string*, std::uint64_t>> p95s;
  p95s.reserve(ops.size());
  for (OpCopy& op : ops) {
    orvex_json::Value dist = latency::distribution(std::move(op.samples));
    p95s.emplace_back(op.name, u64_of(dist.find("p95Ms")).value_or(0));
    if (auto* o = dist.if_object()) {
      o->push_back("calls", op.calls);
      o->push_back("totalMs", op.total_ms);
    }
    by_op.push_back(*op.name, std::move(dist));
  }
  out.push_back("ops", std::move(by_op));

  const std::size_t slowest_n = std::min(kSlowest, p95s.size());
  std::partial_sort(p95s.begin(), p95s.begin() + static_cast<std::ptrdiff_t>(slowest_n), p95s.end(),
                    [](const auto& a, const auto& b) {
                      if (a.second != b.second) return a.second > b.second;
                      return *a.first < *b.first;
                    });
  orvex_json::Array slowest;
  slowest.reserve(slowest_n);
  for (std::size_t i = 0; i < slowest_n; ++i) {
    orvex_json::Object row;
    row.reserve(2);
    row.push_back("op", *p95s[i].first);
    row.push_back("p95Ms", p95s[i].second);
    slowest.push_back(std::move(row));
  }
  out.push_back("slowest", std::move(slowest));

  orvex_json::Array slow_list;
  slow_list.reserve(slow.size());
  for (const auto& [name, s] : slow) slow_list.push_back(SlowOp{*name, s.ms, s.at_ms}.to_json());
  out.push_back("slow", std::move(slow_list));

  orvex_json::Object frames_out;
  frames_out.reserve(7);
  frames_out.push_back("reports", desktop.reports);
  frames_out.push_back("frames", desktop.frames);
  frames_out.push_back("longFrames", desktop.long_frames);
  frames_out.push_back("worstGapMs", desktop.worst_gap_ms);
  frames_out.push_back("visibleMs", desktop.visible_ms);
  const auto per45 = perf::frames::long_per_45s(desktop.long_frames, desktop.visible_ms);
  frames_out.push_back("longPer45s", per45 ? orvex_json::Value(*per45) : orvex_json::Value());
  orvex_json::Object by_webview;
  by_webview.reserve(webviews.size());
  for (auto& [key, value] : webviews) by_webview.push_back(std::string(key), std::move(value));
  frames_out.push_back("byWebview", std::move(by_webview));
  out.push_back("frames", std::move(frames_out));

  out.push_back("ui.main.lag", perf::frames::main_lag_report());
  out.push_back("lines", std::move(lines));
  out.push_back("glow.lag", perf::glow::report());
  out.push_back("ui.stacking.violations", perf::stacking::report());
  out.push_back("ui.app.deliver.batch", hooks::app_delivery_report("ui.app.deliver.batch"));

  orvex_json::Array stall_list;
  stall_list.reserve(stalls.size());
  for (const auto& s : stalls) stall_list.push_back(s->to_json());
  out.push_back("stalls", std::move(stall_list));

  orvex_json::Array resource_list;
  resource_list.reserve(resources.size());
  for (const auto& r : resources) resource_list.push_back(*r);
  out.push_back("resources", std::move(resource_list));

  out.push_back("refusedOps", refused);
  out.push_back("messages", messages::report());
  out.push_back("voice.playback", voice::report());
  out.push_back("appNap", hooks::app_nap_report("appNap"));
  return out;
}

orvex_json::Value Recorder::report_with_budget(std::size_t slow_limit) const {
  orvex_json::Value out = report(slow_limit);
  const std::vector<std::string> over = over_budget(out);
  orvex_json::Array texts;
  texts.reserve(over.size());
  for (const std::string& text : over) texts.push_back(text);
  if (auto* o = out.if_object()) {
    o->push_back("withinBudget", over.empty());
    o->push_back("overBudget", std::move(texts));
  }
  return out;
}

std::vector<std::string> over_budget(const orvex_json::Value& report) {
  std::vector<std::string> out;
  if (!report.is_object()) return out;
  const orvex_json::Value* ops = report.find("ops");
  for (const OpBudget& budget : kOpBudgets) {
    const orvex_json::Value* op = ops != nullptr ? ops->find(budget.op) : nullptr;
    if (op == nullptr) continue;
    const auto n = u64_of(op->find("n"));
    const auto p95 = u64_of(op->find("p95Ms"));
    if (!n || !p95 || *n < kBudgetMinSamples || *p95 <= budget.p95_ms) continue;
    out.push_back(fmt::format("{}: p95 {}ms over its {}ms budget (n={})", budget.op, *p95, budget.p95_ms, *n));
  }
  const orvex_json::Value* startup = report.find("startup");
  for (const OpBudget& budget : kStartupBudgets) {
    const auto ms = u64_of(startup != nullptr ? startup->find(budget.op) : nullptr);
    if (!ms || *ms <= budget.p95_ms) continue;
    out.push_back(fmt::format("startup {} at {}ms over its {}ms budget", budget.op, *ms, budget.p95_ms));
  }
  return out;
}

Recorder& recorder() noexcept {
  static Recorder* const process_recorder = new Recorder();  // lives as long as the process
  return *process_recorder;
}

void record(std::string_view name, std::chrono::nanoseconds duration) { recorder().record(name, duration); }

void startup(std::string_view stage) {
  Recorder& r = recorder();
  r.startup(stage);
  const std::vector<StartupStage> stages = r.startup_stages();
  std::vector<trace::entry::Stage> views;
  views.reserve(stages.size());
  for (const auto& [name, ms] : stages) views.emplace_back(name, ms);
  trace::entry::startup(views, since_start());
}

}  // namespace orvex_telemetry::perf
