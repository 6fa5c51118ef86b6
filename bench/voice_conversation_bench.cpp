// A spoken conversation's parts on the audio path and in its reports:
// - `LiveStt::tick` on a frame that sends no pass (a pass already runs), each call timed: goal p99
//   under 5 µs;
// - `voice_load::report` over 64 turn records as the latency log keeps them: goal under 1 ms.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/fail.h"
#include "bench/percentile.h"
#include "desktop/speech/live_stt.h"
#include "desktop/telemetry/latency_voice_load.h"
#include "libs/platform/json/read.h"

namespace {

namespace live_stt = orvex_speech::live_stt;

void BM_LiveTickWithoutASend(benchmark::State& state) {
  // A pass that runs until the end of the arm, so that every tick only looks and returns.
  std::mutex mu;
  std::condition_variable done;
  bool running = false;
  bool finished = false;
  auto live = live_stt::LiveStt::start(
      [&](std::span<const float>) -> std::expected<std::string, std::string> {
        std::unique_lock lock(mu);
        running = true;
        done.notify_all();
        done.wait(lock, [&] { return finished; });
        return std::string();
      },
      48000);
  std::vector<float> audio(48000 * 5, 0.1f);
  live->tick(orvex_speech::turn_taking::Hearing{.audio = audio, .turn = 1, .voiced_length = audio.size(), .pause_ms = 0});
  {
    std::unique_lock lock(mu);
    if (!done.wait_for(lock, std::chrono::seconds(20), [&] { return running; })) {
      orvex_bench::fail(state, "the first pass did not start");
    }
  }
  std::vector<double> micros;
  micros.reserve(1 << 20);
  std::uint64_t length = 96000;
  for (auto _ : state) {
    length = length + 960 < audio.size() ? length + 960 : 96000;
    const auto start = std::chrono::steady_clock::now();
    live->tick(orvex_speech::turn_taking::Hearing{.audio = std::span<const float>(audio.data(), length), .turn = 1, .voiced_length = length,
                                 .pause_ms = 0});
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["p99_us"] = orvex_bench::percentile(micros, 99);
  {
    std::lock_guard lock(mu);
    finished = true;
  }
  done.notify_all();
}
BENCHMARK(BM_LiveTickWithoutASend);

// 64 turn records of the voice surface, half of them contended, with every stage of a reply.
std::vector<orvex_json::Value> turn_records() {
  std::vector<orvex_json::Value> out;
  for (int i = 0; i < 64; ++i) {
    const std::string ms = std::to_string(800 + i * 7);
    auto v = orvex_json::read(
        R"({"surface":"voice","disposition":")" + std::string(i % 5 == 0 ? "stopped" : "answered") +
        R"(","stages":[{"stage":"speech.end","atMs":0},{"stage":"turn.end","atMs":40},{"stage":"stt.start","atMs":45},)"
        R"({"stage":"stt.done","atMs":210},{"stage":"model.request","atMs":230},{"stage":"model.firstToken","atMs":480},)"
        R"({"stage":"tts.request","atMs":560},{"stage":"tts.firstAudio","atMs":700},{"stage":"playback.start","atMs":)" +
        ms + R"(}],"facts":{"sttLive":")" + (i % 3 == 0 ? "miss" : "hit") +
        R"(","sttLiveShare":0.9,"emptyTranscript":false,"contention":{"contended":)" + (i % 2 == 0 ? "true" : "false") +
        "}}}");
    out.push_back(std::move(*v));
  }
  return out;
}

void BM_VoiceLoadReport64(benchmark::State& state) {
  const std::vector<orvex_json::Value> records = turn_records();
  for (auto _ : state) benchmark::DoNotOptimize(orvex_telemetry::latency::voice_load::report(records));
}
BENCHMARK(BM_VoiceLoadReport64)->Unit(benchmark::kMicrosecond);

}  // namespace
