// The voice call's per-frame and per-event records: turn taking on a loud voiced frame (the
// autocorrelation runs) and on a quiet one, one session-log record, the voice health snapshot of
// five full logs, and one page playback report with 1,024 depth buckets. Each call is timed on its
// own; the counters are its p50 and p99 in microseconds, and for the frames how many times real
// time (a 1,024-sample frame is 21.3 ms of audio at 48 kHz).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "bench/percentile.h"
#include "desktop/speech/health.h"
#include "desktop/speech/turn_taking.h"
#include "desktop/telemetry/voice_playback.h"

namespace {

using orvex_speech::turn_taking::TurnTaking;

constexpr float kRate = 48000;
constexpr std::size_t kFrame = 1024;
constexpr double kFrameMs = 1000.0 * kFrame / kRate;

std::vector<float> tone(float amplitude) {
  std::vector<float> out(kFrame);
  for (std::size_t i = 0; i < kFrame; ++i) {
    out[i] = amplitude * std::sin(2 * std::numbers::pi_v<float> * 200 * static_cast<float>(i) / kRate);
  }
  return out;
}

template <class F>
void timed_us(benchmark::State& state, F&& once) {
  std::vector<double> us;
  us.reserve(1 << 16);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    once();
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["p50_us"] = orvex_bench::percentile(us, 50);
  state.counters["p99_us"] = orvex_bench::percentile(us, 99);
}

void frames(benchmark::State& state, const std::vector<float>& frame) {
  TurnTaking turns({}, kRate, 1000, 800, 120);
  double now = 0;
  timed_us(state, [&] {
    benchmark::DoNotOptimize(turns.frame(frame, false, 0, now));
    now += kFrameMs;
  });
  const double p99_ms = state.counters["p99_us"] / 1000.0;
  state.counters["realtime_x_p99"] = p99_ms > 0 ? kFrameMs / p99_ms : 0;
}

void BM_TurnTakingLoudVoicedFrame(benchmark::State& state) { frames(state, tone(0.3F)); }
BENCHMARK(BM_TurnTakingLoudVoicedFrame)->Iterations(20'000);

void BM_TurnTakingQuietFrame(benchmark::State& state) { frames(state, tone(0.002F)); }
BENCHMARK(BM_TurnTakingQuietFrame)->Iterations(50'000);

void BM_SessionLogRecord(benchmark::State& state) {
  orvex_speech::health::VoiceHealth health;
  auto log = health.begin(1, 1'700'000'000'000);
  std::uint64_t at = 1'700'000'000'000;
  timed_us(state, [&] { log->turn_started(++at); });
}
BENCHMARK(BM_SessionLogRecord)->Iterations(200'000);

void BM_VoiceHealthSnapshot(benchmark::State& state) {
  orvex_speech::health::VoiceHealth health;
  std::uint64_t at = 1'700'000'000'000;
  for (std::uint64_t call = 1; call <= 5; ++call) {
    auto log = health.begin(call, at);
    for (int i = 0; i < 400; ++i) {
      log->turn_transcribed(12, 300, ++at);
    }
  }
  timed_us(state, [&] { benchmark::DoNotOptimize(health.snapshot(at)); });
}
BENCHMARK(BM_VoiceHealthSnapshot)->Iterations(300);

void BM_PageWindow(benchmark::State& state) {
  orvex_telemetry::perf::voice::Playback playback([] { return std::uint64_t{0}; });
  playback.call_started(1, std::make_shared<orvex_telemetry::perf::voice::PumpCounters>());
  std::string report =
      R"({"wmPlayback":1,"starves":0,"starvedFrames":0,"dropped":0,"played":48000,"received":48000,"trimmed":0,)"
      R"("target":2400,"depthBucket":96,"depth":[)";
  for (int i = 0; i < 1024; ++i) report += (i ? "," : "") + std::to_string(i % 7);
  report += "]}";
  timed_us(state, [&] { playback.page_window(report); });
}
BENCHMARK(BM_PageWindow)->Iterations(20'000);

}  // namespace
