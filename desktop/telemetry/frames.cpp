#include "desktop/telemetry/frames.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "desktop/telemetry/hooks.h"
#include "desktop/telemetry/inflight.h"
#include "desktop/telemetry/latency_stats.h"
#include "libs/platform/engine/main_queue.h"
#include "libs/platform/thread/thread.h"

namespace orvex_telemetry::perf::frames {
namespace {

using perf::detail::saturating_add;
using perf::detail::whole_ms;

// The speed the UI's line animation is designed to move at.
constexpr std::uint64_t kExpectedPxPerS = 1500;
// Frame gaps up to this keep 1 ms buckets; longer ones 10 ms.
constexpr std::uint64_t kFineGapMs = 200;

const orvex_clock::Clock& system_clock() noexcept {
  static const orvex_clock::SystemClock* const clock = new orvex_clock::SystemClock();  // outlives every thread
  return *clock;
}

orvex_json::Value optional_number(std::optional<std::uint64_t> v) {
  return v ? orvex_json::Value(*v) : orvex_json::Value();
}

orvex_json::Value tenths(std::optional<std::uint64_t> v) {
  return v ? orvex_json::Value(static_cast<double>(*v) / 10.0) : orvex_json::Value();
}

// A number rounded half away from zero to a whole number (the values are clamped non-negative).
std::uint64_t rounded(double v) noexcept { return static_cast<std::uint64_t>(std::max(0.0, std::round(v))); }

struct ProcessLag {
  std::mutex mu;
  MainLag lag;
};

ProcessLag& process_lag() {
  static ProcessLag* const lag = new ProcessLag();  // lives as long as the process
  return *lag;
}

orvex_json::Value lag_report(std::vector<std::uint64_t> values, const MainLag& counters) {
  std::sort(values.begin(), values.end());
  orvex_json::Object o;
  o.reserve(10);
  o.push_back("op", "ui.main.lag");
  o.push_back("everyMs", static_cast<std::uint64_t>(kProbeEvery.count()));
  o.push_back("probes", counters.probes);
  o.push_back("n", static_cast<std::uint64_t>(values.size()));
  o.push_back("p50Us", latency::nearest_rank(values, 0.5));
  o.push_back("p95Us", latency::nearest_rank(values, 0.95));
  o.push_back("p99Us", latency::nearest_rank(values, 0.99));
  o.push_back("worstUs", counters.worst);
  o.push_back("over16ms", counters.over16);
  o.push_back("over50ms", counters.over50);
  return o;
}

// The beginnings and ends of ordered waits so far, and the waits still held.
std::atomic<std::uint64_t> ORDERED_EDGES{0};
std::atomic<std::uint32_t> ORDERED_HELD{0};

// The beat's job on the main thread.
void answered(Beat& beat, orvex_clock::SteadyTime sent) {
  const std::chrono::nanoseconds lag = beat.clock.steady_now() - sent;
  main_lag()->add(lag);
  inflight::mark_main_thread();
  // A probe that waited while an ordered wait began or ended.
  const bool ordered = ORDERED_HELD.load(std::memory_order_acquire) != 0 ||
                       ORDERED_EDGES.load(std::memory_order_acquire) != beat.waits_at_send.load(std::memory_order_acquire);
  if (lag >= kStallAfter && !ordered) {
    std::lock_guard lock(beat.finished_mu);
    beat.finished.emplace(sent, lag);
  }
  beat.outstanding.store(false, std::memory_order_release);
}

}  // namespace

orvex_json::Value StallTags::to_json() const {
  orvex_json::Object o;
  o.reserve(4);
  o.push_back("lines", lines);
  o.push_back("particles", particles);
  o.push_back("moving", moving);
  o.push_back("decodeBytes", decode_bytes);
  return o;
}

std::string_view webview_key(std::optional<std::string_view> name) noexcept {
  if (!name || *name == "desktop") return "desktop";
  for (std::string_view key : {"effects", "cursor", "pill"}) {
    if (*name == key) return key;
  }
  return "other";
}

std::optional<std::uint64_t> hist_percentile(const std::map<std::uint64_t, std::uint64_t>& hist, double q) {
  std::uint64_t sum = 0;
  for (const auto& [gap, count] : hist) sum = saturating_add(sum, count);
  if (sum == 0) return std::nullopt;
  const double want = std::ceil(q * static_cast<double>(sum));
  std::uint64_t target = want >= static_cast<double>(sum) ? sum : static_cast<std::uint64_t>(std::max(want, 0.0));
  if (target == 0) target = 1;
  std::uint64_t seen = 0;
  for (const auto& [gap, count] : hist) {
    seen = saturating_add(seen, count);
    if (seen >= target) return gap;
  }
  return hist.rbegin()->first;
}

std::optional<double> long_per_45s(std::uint64_t long_frames, std::uint64_t visible_ms) noexcept {
  if (visible_ms == 0) return std::nullopt;
  const double per = static_cast<double>(long_frames) * 45'000.0 / static_cast<double>(visible_ms);
  return std::round(per * 10.0) / 10.0;
}

void WebviewFrames::add(std::uint64_t frames_in, std::uint64_t long_in, std::uint64_t worst_gap_in,
                        std::uint64_t visible_in, std::span<const Pair> hist_in) {
  reports = saturating_add(reports, 1);
  frames = saturating_add(frames, frames_in);
  long_frames = saturating_add(long_frames, long_in);
  worst_gap_ms = std::max(worst_gap_ms, worst_gap_in);
  visible_ms = saturating_add(visible_ms, visible_in);
  for (const auto& [gap, count] : hist_in.first(std::min(hist_in.size(), kMaxReportPairs))) {
    std::uint64_t bucket = std::min(gap, kMaxGapMs);
    if (gap > kFineGapMs) bucket -= bucket % 10;
    std::uint64_t& held = hist[bucket];
    held = saturating_add(held, std::min(count, kMaxHistCount));
  }
}

orvex_json::Value WebviewFrames::report() const {
  std::uint64_t le17 = 0, le34 = 0, le50 = 0, le100 = 0, over100 = 0;
  for (const auto& [gap, count] : hist) {
    std::uint64_t& into = gap <= 17 ? le17 : gap <= 34 ? le34 : gap <= 50 ? le50 : gap <= 100 ? le100 : over100;
    into = saturating_add(into, count);
  }
  orvex_json::Object buckets;
  buckets.reserve(5);
  buckets.push_back("le17", le17);
  buckets.push_back("le34", le34);
  buckets.push_back("le50", le50);
  buckets.push_back("le100", le100);
  buckets.push_back("over100", over100);

  orvex_json::Object o;
  o.reserve(10);
  o.push_back("reports", reports);
  o.push_back("frames", frames);
  o.push_back("longFrames", long_frames);
  o.push_back("worstGapMs", worst_gap_ms);
  o.push_back("visibleMs", visible_ms);
  const auto per45 = long_per_45s(long_frames, visible_ms);
  o.push_back("longPer45s", per45 ? orvex_json::Value(*per45) : orvex_json::Value());
  o.push_back("buckets", std::move(buckets));
  o.push_back("p50Ms", optional_number(hist_percentile(hist, 0.5)));
  o.push_back("p95Ms", optional_number(hist_percentile(hist, 0.95)));
  o.push_back("p99Ms", optional_number(hist_percentile(hist, 0.99)));
  return o;
}

void Lines::add(std::span<const LineSample> lines) {
  for (const LineSample& s : lines.first(std::min(lines.size(), kMaxReportLines))) {
    if (!std::isfinite(s.px_per_s) || !std::isfinite(s.max_jump_px)) continue;
    samples.push(LineSample{std::clamp(s.px_per_s, 0.0, kMaxPxPerS), std::clamp(s.max_jump_px, 0.0, kMaxJumpPx)});
    count = saturating_add(count, 1);
  }
}

void Lines::add_endpoints(std::span<const Pair> errors) {
  for (const auto& [error, n] : errors.first(std::min(errors.size(), kMaxReportPairs))) {
    std::uint64_t& held = endpoint[std::min(error, kMaxEndpoint)];
    held = saturating_add(held, std::min(n, kMaxEndpoint));
  }
}

orvex_json::Value Lines::report() const {
  std::vector<std::uint64_t> speeds;
  std::vector<std::uint64_t> jumps;
  speeds.reserve(samples.size());
  jumps.reserve(samples.size());
  samples.each([&](const LineSample& s) {
    speeds.push_back(rounded(s.px_per_s));
    jumps.push_back(rounded(s.max_jump_px));
  });
  std::sort(speeds.begin(), speeds.end());
  std::sort(jumps.begin(), jumps.end());

  std::uint64_t endpoints = 0;
  for (const auto& [error, n] : endpoint) endpoints = saturating_add(endpoints, n);
  orvex_json::Object err;
  err.reserve(4);
  err.push_back("n", endpoints);
  err.push_back("p50", tenths(hist_percentile(endpoint, 0.5)));
  err.push_back("p95", tenths(hist_percentile(endpoint, 0.95)));
  err.push_back("max", tenths(endpoint.empty() ? std::nullopt : std::optional(endpoint.rbegin()->first)));

  orvex_json::Object o;
  o.reserve(10);
  o.push_back("count", count);
  o.push_back("n", static_cast<std::uint64_t>(samples.size()));
  o.push_back("expectedPxPerS", kExpectedPxPerS);
  o.push_back("speedP5", latency::nearest_rank(speeds, 0.05));
  o.push_back("speedP50", latency::nearest_rank(speeds, 0.5));
  o.push_back("speedP95", latency::nearest_rank(speeds, 0.95));
  o.push_back("jumpP50Px", latency::nearest_rank(jumps, 0.5));
  o.push_back("jumpP95Px", latency::nearest_rank(jumps, 0.95));
  o.push_back("jumpMaxPx", jumps.empty() ? std::uint64_t{0} : jumps.back());
  o.push_back("endpointErrPx", std::move(err));
  return o;
}

void MainLag::add(std::chrono::nanoseconds lag) noexcept {
  const std::uint64_t us = lag.count() <= 0 ? 0 : static_cast<std::uint64_t>(lag.count()) / 1000u;
  probes = saturating_add(probes, 1);
  if (us > 16'000) {
    over16 = saturating_add(over16, 1);
    if (us > 50'000) over50 = saturating_add(over50, 1);
  }
  worst = std::max(worst, us);
  samples.push(us);
}

orvex_json::Value MainLag::report() const {
  std::vector<std::uint64_t> values;
  values.reserve(samples.size());
  samples.each([&](std::uint64_t us) { values.push_back(us); });
  return lag_report(std::move(values), *this);
}

MainLagLock main_lag() {
  ProcessLag& p = process_lag();
  return MainLagLock(std::unique_lock(p.mu), p.lag);
}

orvex_json::Value main_lag_report() {
  // Copy under the lock (the main thread's probe job waits on it); sort after releasing it.
  std::vector<std::uint64_t> values;
  values.reserve(kLagSamples);
  MainLag counters;
  {
    auto lag = main_lag();
    lag->samples.each([&](std::uint64_t us) { values.push_back(us); });
    counters.probes = lag->probes;
    counters.over16 = lag->over16;
    counters.over50 = lag->over50;
    counters.worst = lag->worst;
  }
  return lag_report(std::move(values), counters);
}

MainThreadFn::MainThreadFn() noexcept : queue_(orvex_engine::MainQueue::global()) {}

bool MainThreadFn::run(Job job) {
  // The queue takes copyable callables; the job itself may be move-only.
  auto boxed = std::make_shared<Job>(std::move(job));
  return queue_.post([boxed] { (*boxed)(); });
}

Beat::Beat() noexcept : Beat(system_clock()) {}

OrderedWait::OrderedWait() noexcept {
  ORDERED_HELD.fetch_add(1, std::memory_order_acq_rel);
  ORDERED_EDGES.fetch_add(1, std::memory_order_acq_rel);
}

OrderedWait::~OrderedWait() {
  ORDERED_EDGES.fetch_add(1, std::memory_order_acq_rel);
  ORDERED_HELD.fetch_sub(1, std::memory_order_acq_rel);
}

std::uint64_t ordered_waits() noexcept { return ORDERED_EDGES.load(std::memory_order_acquire); }

void probe(MainThread& main, const std::shared_ptr<Beat>& beat) {
  if (beat->outstanding.exchange(true, std::memory_order_acq_rel)) return;  // one probe at a time
  // The previous probe has answered. Unless it was late, snapshots taken while it waited belong
  // to no stall (it answered just under the threshold): drop them so they are not pinned on the
  // next one.
  bool late = false;
  {
    std::lock_guard lock(beat->finished_mu);
    late = beat->finished.has_value();
  }
  if (!late) {
    std::lock_guard lock(beat->snapshots_mu);
    beat->snapshots.clear();
  }
  const orvex_clock::SteadyTime sent = beat->clock.steady_now();
  {
    std::lock_guard lock(beat->pending_mu);
    beat->pending = sent;
  }
  beat->waits_at_send.store(ordered_waits(), std::memory_order_release);
  if (!main.run([beat, sent] { answered(*beat, sent); })) beat->outstanding.store(false, std::memory_order_release);
}

std::optional<MainStall> watch(Beat& beat) {
  if (beat.outstanding.load(std::memory_order_acquire)) {
    std::lock_guard pending(beat.pending_mu);
    if (beat.pending) {
      const std::uint64_t age = whole_ms(beat.clock.steady_now() - *beat.pending);
      std::lock_guard snapshots(beat.snapshots_mu);
      const std::size_t n = beat.snapshots.size();
      if (n < kSnapshotAfterMs.size() && age >= kSnapshotAfterMs[n]) {
        orvex_json::Value snapshot = inflight::snapshot();
        if (auto* o = snapshot.if_object()) o->push_back("atMs", age);
        beat.snapshots.push_back(std::move(snapshot));
      }
    }
  }

  std::optional<std::pair<orvex_clock::SteadyTime, std::chrono::nanoseconds>> finished;
  {
    std::lock_guard lock(beat.finished_mu);
    finished = std::exchange(beat.finished, std::nullopt);
  }
  std::optional<MainStall> stall;
  if (finished) {
    stall.emplace();
    stall->start_ms = since_start_at(finished->first);
    stall->length_ms = whole_ms(finished->second);
    std::lock_guard lock(beat.snapshots_mu);
    stall->snapshots = std::exchange(beat.snapshots, {});
  }

  if (auto sink = hooks::STALL_SINK.get()) {
    if (stall) sink->main_thread(stall->start_ms, stall->length_ms, stall->snapshots, recorder());
    sink->tick(since_start());
  }
  return stall;
}

void start_main_lag_probe(std::shared_ptr<MainThread> main) {
  if (!main) return;
  try {
    auto beat = std::make_shared<Beat>();
    orvex_thread::start("perf-main-lag", [main = std::move(main), beat = std::move(beat)] {
      for (;;) {
        std::this_thread::sleep_for(kProbeEvery);
        probe(*main, beat);
        (void)watch(*beat);
      }
    }).detach();
  } catch (...) {
    // No thread, no measurement; nothing to report.
  }
}

}  // namespace orvex_telemetry::perf::frames
