#include "desktop/telemetry/voice_playback.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "desktop/telemetry/latency_stats.h"
#include "desktop/telemetry/perf_recorder.h"
#include "libs/platform/json/read.h"

namespace orvex_telemetry::perf::voice {
namespace {

using orvex_json::Object;
using orvex_json::Value;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t plus(std::uint64_t a, std::uint64_t b) noexcept { return a > kMax - b ? kMax : a + b; }

// x / 48 rounded, halves away from zero.
std::uint64_t ms(std::uint64_t frames) noexcept {
  return static_cast<std::uint64_t>((static_cast<unsigned __int128>(frames) + kFramesPerMs / 2) / kFramesPerMs);
}

// round(max(v, 0)) as an unsigned count of milliseconds.
std::uint64_t whole_ms(float v) noexcept {
  if (!(v > 0)) return 0;
  if (v >= 1.8e19F) return kMax;
  return static_cast<std::uint64_t>(std::llround(static_cast<double>(v)));
}

std::uint64_t field(const Value& frame, std::string_view key) {
  const Value* v = frame.find(key);
  return v != nullptr ? v->to_u64().value_or(0) : 0;
}

void push_bounded(std::deque<std::uint64_t>& queue, std::uint64_t value) {
  if (queue.size() >= kCoreQueue) queue.pop_front();
  queue.push_back(value);
}

Value distribution(const std::deque<std::uint64_t>& values) {
  return latency::distribution(std::vector<std::uint64_t>(values.begin(), values.end()));
}

Value opt(std::optional<std::uint64_t> v) { return v ? Value(*v) : Value(nullptr); }

}  // namespace

void PumpCounters::record(std::uint64_t caught, std::uint64_t lost) noexcept {
  if (caught > 0) {
    catch_ups.fetch_add(1, std::memory_order_relaxed);
    caught_up_blocks.fetch_add(caught, std::memory_order_relaxed);
  }
  if (lost > 0) {
    resyncs.fetch_add(1, std::memory_order_relaxed);
    lost_blocks.fetch_add(lost, std::memory_order_relaxed);
  }
}

std::optional<std::uint64_t> CallRecord::depth_percentile(double p) const {
  std::uint64_t total = 0;
  for (std::uint64_t n : depth) total = plus(total, n);
  if (depth.empty() || total == 0 || depth_bucket == 0) return std::nullopt;
  const std::uint64_t target = std::max<std::uint64_t>(static_cast<std::uint64_t>(std::ceil(static_cast<double>(total) * p)), 1);
  std::uint64_t sum = 0;
  std::size_t k = 0;
  for (; k < depth.size(); ++k) {
    sum = plus(sum, depth[k]);
    if (sum >= target) break;
  }
  k = std::min(k, depth.size() - 1);
  const auto frames = static_cast<unsigned __int128>(depth_bucket) * (k + 1);
  const auto rounded = (frames + kFramesPerMs / 2) / kFramesPerMs;
  return rounded > kMax ? kMax : static_cast<std::uint64_t>(rounded);
}

bool CallRecord::degraded() const {
  const std::uint64_t lost = pump ? pump->lost_blocks.load(std::memory_order_relaxed) : 0;
  return starves != 0 || dropped != 0 || core.starved_replies != 0 || lost != 0;
}

Value CallRecord::report(bool ended, std::uint64_t ended_at) const {
  const auto load = [&](const std::atomic<std::uint64_t> PumpCounters::*c) {
    return pump ? (pump.get()->*c).load(std::memory_order_relaxed) : 0;
  };
  return Value(Object{
      {"call", call},
      {"startedMs", started_ms},
      {"endedMs", ended ? Value(ended_at) : Value(nullptr)},
      {"page", Object{{"windows", windows},
                      {"starveEpisodes", starves},
                      {"starvedMs", ms(starved_frames)},
                      {"droppedMs", ms(dropped)},
                      {"trimmedMs", ms(trimmed)},
                      {"played", played},
                      {"received", received},
                      {"cushionMs", ms(cushion)},
                      {"peakCushionMs", ms(peak_cushion)},
                      {"depthMs", Object{{"p50", opt(depth_percentile(0.5))}, {"p95", opt(depth_percentile(0.95))}}}}},
      {"pump", Object{{"catchUps", load(&PumpCounters::catch_ups)},
                      {"caughtUpBlocks", load(&PumpCounters::caught_up_blocks)},
                      {"resyncs", load(&PumpCounters::resyncs)},
                      {"lostMs", load(&PumpCounters::lost_blocks) * kPumpBlockMs}}},
      {"core", Object{{"replies", core.replies},
                      {"starvedReplies", core.starved_replies},
                      {"starveMsTotal", core.starve_ms_total},
                      {"starveMs", distribution(core.starve_ms)},
                      {"reprimes", core.reprimes},
                      {"reprimeMsTotal", core.reprime_ms_total},
                      {"clips", core.clips},
                      {"deficitClips", core.deficit_clips},
                      {"deficitMs", distribution(core.deficit_ms)},
                      {"reprimesArmed", core.reprimes_armed}}},
  });
}

std::string CallRecord::summary() const {
  const std::uint64_t catch_ups = pump ? pump->catch_ups.load(std::memory_order_relaxed) : 0;
  const std::uint64_t lost = pump ? pump->lost_blocks.load(std::memory_order_relaxed) : 0;
  const std::uint64_t worst =
      core.deficit_ms.empty() ? 0 : *std::max_element(core.deficit_ms.begin(), core.deficit_ms.end());
  return fmt::format(
      "voice: call {} playback {} — page: {} starve episode(s), {} ms silent, {} ms dropped, depth p50 {} ms p95 {} ms, "
      "cushion {} ms (peak {}); pump: {} catch-up(s), {} ms lost; core: {} of {} repl(y|ies) starved, {} ms dead air, "
      "{} re-prime(s), worst clip deficit {} ms — wm.system.perf()[\"voice.playback\"] has the rest",
      call, degraded() ? "had audible gaps" : "clean", starves, ms(starved_frames), ms(dropped),
      fmt_opt(depth_percentile(0.5)), fmt_opt(depth_percentile(0.95)), ms(cushion), ms(peak_cushion), catch_ups,
      lost * kPumpBlockMs, core.starved_replies, core.replies, core.starve_ms_total, core.reprimes, worst);
}

Playback::Playback(std::function<std::uint64_t()> now) : now_(std::move(now)) {}

void Playback::archive(const CallRecord& record) {
  if (recent_.size() >= kRecentCalls) recent_.pop_front();
  recent_.push_back(record.report(true, now_()));
}

void Playback::call_started(std::uint64_t call, std::shared_ptr<PumpCounters> counters) {
  std::lock_guard lock(mu_);
  if (current_) archive(*current_);
  current_.emplace();
  current_->call = call;
  current_->started_ms = now_();
  current_->pump = std::move(counters);
}

void Playback::page_window(std::string_view text) {
  auto frame = orvex_json::read(text);
  if (!frame || !frame->is_object()) return;
  const Value* marker = frame->find("wmPlayback");
  if (marker == nullptr || marker->to_u64() != std::optional<std::uint64_t>(1)) return;
  std::lock_guard lock(mu_);
  if (!current_) return;
  CallRecord& r = *current_;
  r.windows = plus(r.windows, 1);
  r.starves = plus(r.starves, field(*frame, "starves"));
  r.starved_frames = plus(r.starved_frames, field(*frame, "starvedFrames"));
  r.dropped = plus(r.dropped, field(*frame, "dropped"));
  r.played = plus(r.played, field(*frame, "played"));
  r.received = plus(r.received, field(*frame, "received"));
  r.trimmed = plus(r.trimmed, field(*frame, "trimmed"));
  r.cushion = field(*frame, "target");
  r.peak_cushion = std::max(r.peak_cushion, r.cushion);
  if (const Value* bucket = frame->find("depthBucket")) {
    if (auto width = bucket->to_u64()) r.depth_bucket = *width;
  }
  if (const Value* depth = frame->find("depth"); depth != nullptr && depth->is_array()) {
    const orvex_json::Array& counts = depth->as_array();
    const std::size_t m = std::min(counts.size(), kDepthBuckets);
    if (r.depth.size() < m) r.depth.resize(m, 0);
    for (std::size_t i = 0; i < m; ++i) {
      if (auto n = counts[i].to_u64()) r.depth[i] = plus(r.depth[i], *n);
    }
  }
}

void Playback::reply(std::uint64_t reprimes, float dead_air_ms, float reprime_ms) {
  std::lock_guard lock(mu_);
  if (!current_) return;
  CoreQueue& q = current_->core;
  q.replies = plus(q.replies, 1);
  const std::uint64_t dead = whole_ms(dead_air_ms);
  if (dead > 0) q.starved_replies = plus(q.starved_replies, 1);
  q.starve_ms_total = plus(q.starve_ms_total, dead);
  push_bounded(q.starve_ms, dead);
  q.reprimes = plus(q.reprimes, reprimes);
  q.reprime_ms_total = plus(q.reprime_ms_total, whole_ms(reprime_ms));
}

void Playback::clip(bool armed, float deficit_ms) {
  std::lock_guard lock(mu_);
  if (!current_) return;
  CoreQueue& q = current_->core;
  q.clips = plus(q.clips, 1);
  if (deficit_ms > 0) {
    q.deficit_clips = plus(q.deficit_clips, 1);
    push_bounded(q.deficit_ms, whole_ms(deficit_ms));
  }
  if (armed) q.reprimes_armed = plus(q.reprimes_armed, 1);
}

std::optional<Ended> Playback::call_ended(std::uint64_t call) {
  std::lock_guard lock(mu_);
  if (!current_ || current_->call != call) return std::nullopt;
  CallRecord record = std::move(*current_);
  current_.reset();
  Ended ended{record.degraded(), record.summary()};
  archive(record);
  return ended;
}

Value Playback::report() const {
  std::lock_guard lock(mu_);
  orvex_json::Array recent(recent_.begin(), recent_.end());
  return Value(Object{{"current", current_ ? current_->report(false, 0) : Value(nullptr)}, {"recent", std::move(recent)}});
}

std::optional<CallRecord> Playback::current() const {
  std::lock_guard lock(mu_);
  return current_;
}

Playback& global() {
  static Playback the([] { return since_start(); });
  return the;
}

void call_started(std::uint64_t call, std::shared_ptr<PumpCounters> counters) {
  global().call_started(call, std::move(counters));
}
void page_window(std::string_view text) { global().page_window(text); }
void reply(std::uint64_t reprimes, float dead_air_ms, float reprime_ms) {
  global().reply(reprimes, dead_air_ms, reprime_ms);
}
void clip(bool armed, float deficit_ms) { global().clip(armed, deficit_ms); }
std::optional<Ended> call_ended(std::uint64_t call) { return global().call_ended(call); }
Value report() { return global().report(); }

std::string fmt_opt(std::optional<std::uint64_t> value) { return value ? std::to_string(*value) : "-"; }

}  // namespace orvex_telemetry::perf::voice
