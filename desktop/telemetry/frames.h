// Frames and stalls of the web views, and the lag of the native main thread.
//
// Each web view measures its own frame pacing and sends a `FrameReport` ("perf.frames"), which
// `Recorder::frames` keeps as per-web-view totals with a histogram of frame gaps, line-motion
// samples, and stall records naming the operations that ran around each stall. Reports come from
// web pages: their lists and numbers are bounded before any lock is taken.
//
// The main thread is measured from outside: the thread "perf-main-lag" posts a tiny job to it
// every 25 ms (`probe`) and measures how long the job waits. While a probe waits, `watch` takes
// snapshots of the work in flight; a wait of 250 ms or more is handed, with those snapshots, to
// the installed stall sink as one main-thread stall. A wait the start-up orders on the main thread
// (`OrderedWait`) is part of the start, not a hang: a probe that waited through one is no stall.
//
// Lock order: the recorder's mutex is never held together with `MAIN_LAG`'s, and nothing of this
// module is locked while the stall sink is called. A `Beat`'s `pending` is taken before its
// `snapshots`, never the reverse.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/telemetry/perf_recorder.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace orvex_engine {
class MainQueue;
}  // namespace orvex_engine

namespace orvex_telemetry::perf::frames {

// Bounds of one frame report.
inline constexpr std::size_t kMaxReportStalls = 8;
inline constexpr std::size_t kMaxReportTags = 8;
inline constexpr std::size_t kMaxReportLines = 16;
inline constexpr std::size_t kMaxReportPairs = 512;  // histogram and end-point pairs
inline constexpr std::uint64_t kMaxFrames = 10'000;  // "frames" and "long"
inline constexpr std::uint64_t kMaxGapMs = 60'000;   // "worstGapMs", "visibleMs", stall numbers
inline constexpr std::uint64_t kMaxTagLines = 10'000;
inline constexpr std::uint64_t kMaxTagParticles = 100'000;
inline constexpr std::uint64_t kMaxTagDecodeBytes = std::uint64_t{1} << 30;
inline constexpr std::uint64_t kMaxHistCount = 10'000;
inline constexpr std::uint64_t kMaxEndpoint = 1'000'000;  // errors and their counts
inline constexpr double kMaxPxPerS = 1'000'000;
inline constexpr double kMaxJumpPx = 100'000;
inline constexpr std::size_t kLineSamples = 256;
inline constexpr std::size_t kLagSamples = 4096;

// A stall of this length or more goes to the stall sink; a probe this late is a stall.
inline constexpr std::chrono::milliseconds kStallAfter{250};
// The probe's interval.
inline constexpr std::chrono::milliseconds kProbeEvery{25};
// The ages of a waiting probe at which `watch` takes its first, second and third snapshot.
inline constexpr std::array<std::uint64_t, 3> kSnapshotAfterMs = {250, 1000, 5000};

// What went on in a page during one stall. Absent numbers read as 0, an absent "moving" as false.
struct StallTags {
  std::uint64_t lines = 0;
  std::uint64_t particles = 0;
  bool moving = false;
  std::uint64_t decode_bytes = 0;

  // {"lines", "particles", "moving", "decodeBytes"}.
  orvex_json::Value to_json() const;
  friend bool operator==(const StallTags&, const StallTags&) = default;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<StallTags>("StallTags", field("lines", &StallTags::lines, orvex_json::defaulted),
                                         field("particles", &StallTags::particles, orvex_json::defaulted),
                                         field("moving", &StallTags::moving, orvex_json::defaulted),
                                         field("decodeBytes", &StallTags::decode_bytes, orvex_json::defaulted));
  }
};

// One animated line's motion.
struct LineSample {
  double px_per_s = 0;
  double max_jump_px = 0;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<LineSample>("LineSample", field("pxPerS", &LineSample::px_per_s),
                                          field("maxJumpPx", &LineSample::max_jump_px));
  }
};

using Pair = std::pair<std::uint64_t, std::uint64_t>;

// The web-view key of a report's "webview": absent, null or "desktop" → "desktop"; "effects",
// "cursor" and "pill" → themselves; anything else → "other".
std::string_view webview_key(std::optional<std::string_view> name) noexcept;

// The nearest-rank percentile q of a gap-to-count histogram (the target rank is ceil(q × sum),
// at least 1); nothing when the histogram is empty or counts nothing.
std::optional<std::uint64_t> hist_percentile(const std::map<std::uint64_t, std::uint64_t>& hist, double q);

// The totals of one web-view key.
struct WebviewFrames {
  std::uint64_t reports = 0;
  std::uint64_t frames = 0;
  std::uint64_t long_frames = 0;
  std::uint64_t worst_gap_ms = 0;
  std::uint64_t visible_ms = 0;
  std::map<std::uint64_t, std::uint64_t> hist;  // gap bucket → frames

  // Adds one report. Of the histogram's first 512 pairs, a gap is capped at 60,000 and above
  // 200 ms rounded down to 10 ms; a count is capped at 10,000.
  void add(std::uint64_t frames, std::uint64_t long_frames, std::uint64_t worst_gap_ms, std::uint64_t visible_ms,
           std::span<const Pair> hist);
  // {"reports", "frames", "longFrames", "worstGapMs", "visibleMs", "longPer45s", "buckets",
  //  "p50Ms", "p95Ms", "p99Ms"}.
  orvex_json::Value report() const;
};

// Long frames per 45 s of visible time to one decimal; nothing when nothing was visible.
std::optional<double> long_per_45s(std::uint64_t long_frames, std::uint64_t visible_ms) noexcept;

// The line-motion samples.
struct Lines {
  perf::detail::Ring<LineSample, kLineSamples> samples;
  std::uint64_t count = 0;                           // samples ever accepted
  std::map<std::uint64_t, std::uint64_t> endpoint;  // error in tenths of a pixel → count

  // Accepts the first 16 samples whose numbers are finite, clamped to their ranges.
  void add(std::span<const LineSample> lines);
  // Adds the first 512 [error, count] pairs, both capped at 1,000,000.
  void add_endpoints(std::span<const Pair> errors);
  // {"count", "n", "expectedPxPerS", "speedP5", "speedP50", "speedP95", "jumpP50Px", "jumpP95Px",
  //  "jumpMaxPx", "endpointErrPx"}.
  orvex_json::Value report() const;
};

// The lag statistics of the main thread.
struct MainLag {
  perf::detail::Ring<std::uint64_t, kLagSamples> samples;  // microseconds
  std::uint64_t probes = 0;
  std::uint64_t over16 = 0;
  std::uint64_t over50 = 0;
  std::uint64_t worst = 0;  // microseconds

  void add(std::chrono::nanoseconds lag) noexcept;
  // {"op": "ui.main.lag", "everyMs", "probes", "n", "p50Us", "p95Us", "p99Us", "worstUs",
  //  "over16ms", "over50ms"}.
  orvex_json::Value report() const;
};

// `MAIN_LAG`, the process's lag statistics, with its mutex held as long as this lives.
class MainLagLock {
 public:
  MainLag& operator*() const noexcept { return *lag_; }
  MainLag* operator->() const noexcept { return lag_; }

 private:
  friend MainLagLock main_lag();
  MainLagLock(std::unique_lock<std::mutex> lock, MainLag& lag) noexcept : lock_(std::move(lock)), lag_(&lag) {}
  std::unique_lock<std::mutex> lock_;
  MainLag* lag_;
};

MainLagLock main_lag();
// The report of `MAIN_LAG` (the performance report's "ui.main.lag").
orvex_json::Value main_lag_report();

// The receiver of stalls of 250 ms or more, installed in `hooks::STALL_SINK` (the diagnostics
// stall list). It is called with no lock of telemetry held and may call back into the recorder.
class StallSink {
 public:
  virtual ~StallSink() = default;
  // One web-view stall: its key, start (milliseconds since process start), length and tags.
  virtual void webview(std::string_view key, std::uint64_t start_ms, std::uint64_t gap_ms,
                       const std::optional<StallTags>& tags, Recorder& recorder) = 0;
  // One main-thread stall with the in-flight snapshots taken while it lasted.
  virtual void main_thread(std::uint64_t start_ms, std::uint64_t length_ms, std::vector<orvex_json::Value> snapshots,
                           Recorder& recorder) = 0;
  // Every round of the probe thread, about every 25 ms.
  virtual void tick(std::uint64_t since_start_ms) = 0;
};

// The one way work is handed to the main thread.
class MainThread {
 public:
  using Job = std::move_only_function<void()>;
  virtual ~MainThread() = default;
  // Queues the job on the main thread's event loop, where it runs once, in order with the loop's
  // other events; false when it cannot be queued (the loop has gone).
  virtual bool run(Job job) = 0;
};

// `MainThread` over the main thread's queue (the process's `MainQueue`, which the GUI loop
// drains).
class MainThreadFn final : public MainThread {
 public:
  MainThreadFn() noexcept;
  explicit MainThreadFn(orvex_engine::MainQueue& queue) noexcept : queue_(queue) {}
  bool run(Job job) override;

 private:
  orvex_engine::MainQueue& queue_;
};

// The state one probe thread shares with the jobs it posts.
struct Beat {
  // `clock` must outlive the beat and every job posted with it.
  Beat() noexcept;
  explicit Beat(const orvex_clock::Clock& clock) noexcept : clock(clock) {}

  const orvex_clock::Clock& clock;
  std::mutex pending_mu;
  std::optional<orvex_clock::SteadyTime> pending;  // when the probe in flight was sent
  std::atomic<std::uint64_t> waits_at_send{0};     // `ordered_waits()` when it was sent
  std::mutex finished_mu;
  // The last late probe not yet reported: when it was sent and how late it ran.
  std::optional<std::pair<orvex_clock::SteadyTime, std::chrono::nanoseconds>> finished;
  std::mutex snapshots_mu;
  std::vector<orvex_json::Value> snapshots;  // at most 3, taken while the probe waits
  std::atomic<bool> outstanding{false};      // a probe is on its way to the main thread
};

// One main-thread stall as `watch` takes it.
struct MainStall {
  std::uint64_t start_ms = 0;  // when the late probe was sent, since process start
  std::uint64_t length_ms = 0;
  std::vector<orvex_json::Value> snapshots;
};

// Held on the main thread while it waits, by the start-up's order, for a step that runs elsewhere
// (the memory's boot). Probes that wait through it are counted in the lag but are no stall; the
// step's time is the start-up's to keep.
class OrderedWait {
 public:
  OrderedWait() noexcept;
  ~OrderedWait();
  OrderedWait(const OrderedWait&) = delete;
  OrderedWait& operator=(const OrderedWait&) = delete;
};

// Counts every beginning and end of an ordered wait in this process.
std::uint64_t ordered_waits() noexcept;

// Sends one probe unless one is still on its way.
void probe(MainThread& main, const std::shared_ptr<Beat>& beat);

// One watch round: snapshots of the work in flight while a probe waits (at 250 ms, 1 s and 5 s),
// then the finished stall, if any, to the stall sink, and a tick in every round.
std::optional<MainStall> watch(Beat& beat);

// Starts the thread "perf-main-lag", which for the life of the process sleeps 25 ms, probes and
// watches. A thread that cannot be started means no measurement; nothing is reported.
void start_main_lag_probe(std::shared_ptr<MainThread> main);

}  // namespace orvex_telemetry::perf::frames

namespace orvex_telemetry::hooks {
using StallSink = perf::frames::StallSink;
}  // namespace orvex_telemetry::hooks

namespace orvex_telemetry::perf {

// A frame report of one web view ("perf.frames"). Unknown keys are ignored; a missing required
// key, a key given twice or a value of the wrong type refuses the whole report.
struct FrameReport {
  std::uint64_t frames = 0;
  std::uint64_t long_frames = 0;
  std::uint64_t worst_gap_ms = 0;
  std::uint64_t visible_ms = 0;
  std::vector<perf::frames::Pair> stalls;  // [ago, gap]: a stall of gap ms that ended ago ms before the report
  std::optional<std::string> webview;
  std::vector<perf::frames::Pair> hist;  // [gap, count]
  std::vector<perf::frames::StallTags> stall_tags;  // the i-th describes the i-th stall
  std::vector<perf::frames::LineSample> lines;
  std::vector<perf::frames::Pair> endpoint_err;  // [error in tenths of a pixel, count]

  static auto json_record() {
    using orvex_json::defaulted;
    using orvex_json::field;
    return orvex_json::record<FrameReport>(
        "FrameReport", field("frames", &FrameReport::frames), field("long", &FrameReport::long_frames),
        field("worstGapMs", &FrameReport::worst_gap_ms), field("visibleMs", &FrameReport::visible_ms),
        field("stalls", &FrameReport::stalls, defaulted), field("webview", &FrameReport::webview),
        field("hist", &FrameReport::hist, defaulted), field("stallTags", &FrameReport::stall_tags, defaulted),
        field("lines", &FrameReport::lines, defaulted), field("endpointErr", &FrameReport::endpoint_err, defaulted));
  }
};

}  // namespace orvex_telemetry::perf
