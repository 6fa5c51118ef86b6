// On-device speech in the desktop program beside its bare parts: narrowing and resampling 60 s of
// audio beside a plain conversion loop over the same samples, and the speech health summary with
// full rings.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "desktop/speech/local_stt.h"
#include "desktop/speech/pcm.h"
#include "desktop/speech/speech_health.h"

namespace {

constexpr std::size_t kSamples = 60 * 24000;  // 60 s at 24 kHz

std::string float_bytes() {
  std::string out(kSamples * 4, '\0');
  for (std::size_t i = 0; i < kSamples; ++i) {
    const float x = static_cast<float>((i % 200) / 100.0 - 1.0);
    std::memcpy(out.data() + 4 * i, &x, 4);
  }
  return out;
}

void BM_PlainNarrowingLoop(benchmark::State& state) {
  const std::string in = float_bytes();
  for (auto _ : state) {
    std::string out(kSamples * 2, '\0');
    for (std::size_t i = 0; i < kSamples; ++i) {
      float x;
      std::memcpy(&x, in.data() + 4 * i, 4);
      const auto s = static_cast<std::int16_t>((x > 1 ? 1 : x < -1 ? -1 : x) * 32767.0f);
      std::memcpy(out.data() + 2 * i, &s, 2);
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_PlainNarrowingLoop)->Unit(benchmark::kMillisecond);

void BM_NarrowToPcm16(benchmark::State& state) {
  const std::string in = float_bytes();
  for (auto _ : state) benchmark::DoNotOptimize(orvex_speech::local_stt::narrow_to_pcm16(in));
}
BENCHMARK(BM_NarrowToPcm16)->Unit(benchmark::kMillisecond);

void BM_PlainWideningLoop(benchmark::State& state) {
  const std::string pcm = orvex_speech::local_stt::narrow_to_pcm16(float_bytes());
  for (auto _ : state) {
    std::vector<float> out(2 * kSamples);
    for (std::size_t i = 0; i + 1 < kSamples; ++i) {
      const float a = orvex_speech::pcm::widen_sample(orvex_speech::pcm::pcm16_at(pcm, i));
      const float b = orvex_speech::pcm::widen_sample(orvex_speech::pcm::pcm16_at(pcm, i + 1));
      out[2 * i] = a;
      out[2 * i + 1] = a + (b - a) * 0.5f;
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_PlainWideningLoop)->Unit(benchmark::kMillisecond);

void BM_Resampler(benchmark::State& state) {
  const std::string pcm = orvex_speech::local_stt::narrow_to_pcm16(float_bytes());
  for (auto _ : state) {
    orvex_speech::pcm::Resampler r(0.5);
    std::size_t made = 0;
    for (std::size_t at = 0; at < pcm.size(); at += 4800) made += r.push(std::string_view(pcm).substr(at, 4800)).size();
    made += r.finish().size();
    benchmark::DoNotOptimize(made);
  }
}
BENCHMARK(BM_Resampler)->Unit(benchmark::kMillisecond);

void BM_HealthSummaryFullRings(benchmark::State& state) {
  orvex_clock::SystemClock clock;
  orvex_speech::speech_health::SpeechHealth health(clock);
  for (int i = 0; i < 100; ++i) health.turn_missed(15'000, 16'000);
  for (int i = 0; i < 200; ++i) {
    for (const char* kind : {"stt", "tts"}) {
      auto t = health.queued(kind);
      t.start();
      std::move(t).done(i % 7 != 0);
    }
  }
  for (auto _ : state) benchmark::DoNotOptimize(health.summary());
}
BENCHMARK(BM_HealthSummaryFullRings)->Unit(benchmark::kMicrosecond);

}  // namespace
