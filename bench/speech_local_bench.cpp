// On-device speech in the desktop program beside its bare parts:
// - transcribing 1 s of audio through the client on a warm speech program (tiny models made for the
//   run), against the same frames written and read by hand on a second program's pipes, paired;
// - a frame round trip through the client (a 5-byte request answered by one frame, as the probe
//   is), against a bare `cat` echoing the same bytes, paired;
// - narrowing and resampling 60 s of audio beside a plain conversion loop over the same samples;
// - the speech health summary with full rings;
// - `voice.status` over one WebSocket of the real headless program's command port (p99).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/fail.h"
#include "bench/paired.h"
#include "bench/pipe_child.h"
#include "bench/program_port.h"
#include "desktop/speech/local_stt.h"
#include "desktop/speech/pcm.h"
#include "desktop/speech/speech_health.h"
#include "desktop/stt-sidecar/frames.h"
#include "desktop/stt-sidecar/tests/speech_models.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "libs/testing/onnx_models.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

namespace fs = std::filesystem;
namespace models = orvex_stt_sidecar::testing;
namespace local_stt = orvex_speech::local_stt;

// A profile holding the tiny models, which the client's programs are started in; at its end the
// programs are stopped before the folder goes, and the variables are put back.
struct Profile {
  ~Profile() { local_stt::shutdown_sidecars(); }
  orvex_testing::SavedEnv env{"HOME", "ORVEX_STT_SIDECAR"};
  orvex_testing::TempDir dir{"orvex-bench-speech"};
  fs::path home = dir.path() / "home";
  bool made = models::make_listening_model(home / ".orvex-desktop" / "models" / "parakeet-tdt-0.6b-v3", 1) &&
              models::make_speaking_model(home / ".orvex-desktop" / "models" / "kokoro");
};

// Points the client at the real program in the profile; the run fails when the models or the
// runtime are missing.
void use_profile(benchmark::State& state, const Profile& profile) {
  if (!profile.made) orvex_bench::fail(state, "python3-onnx could not make the tiny models");
  if (auto runtime = orvex_testing::runtime_for_tests(); !runtime.runtime) orvex_bench::fail(state, runtime.missing);
  local_stt::shutdown_sidecars();
  ::setenv("HOME", profile.home.c_str(), 1);
  ::setenv("ORVEX_STT_SIDECAR", ORVEX_STT_SIDECAR, 1);
}

// One second at 16 kHz whose frames cycle through the tiny vocabulary and the blank.
std::vector<float> one_second() {
  std::vector<std::int32_t> ids;
  for (int i = 0; i < 100; ++i) ids.push_back(i % (models::kBlank + 1));
  return models::frames_of(ids);
}

void BM_TranscribeClientToHand(benchmark::State& state) {
  Profile profile;
  use_profile(state, profile);
  const std::vector<float> samples = one_second();
  const auto expected = local_stt::transcribe_via_sidecar(samples);  // the warm start
  if (!expected || expected->empty()) orvex_bench::fail(state, "the client did not transcribe");
  orvex_bench::PipeChild hand(ORVEX_STT_SIDECAR, {}, {{"HOME", profile.home.string()}, {"ORVEX_ROLE", "stt"}});
  const std::string request = orvex_stt_sidecar::frames::request_bytes(0, orvex_stt_sidecar::frames::sample_bytes(samples));
  auto by_hand = [&] {
    if (!hand.send(request)) return false;
    auto reply = orvex_stt_sidecar::frames::read_reply(hand.output());
    return reply && *reply == *expected;
  };
  if (!by_hand()) orvex_bench::fail(state, "the program on hand-written frames answered otherwise");
  bool broke = false;
  state.counters["client_to_hand"] = orvex_bench::paired_ratio(
      state, [&] { broke |= local_stt::transcribe_via_sidecar(samples) != expected; }, [&] { broke |= !by_hand(); });
  if (broke) orvex_bench::fail(state, "a transcription differed");
}
BENCHMARK(BM_TranscribeClientToHand)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FrameRoundTripClientToCat(benchmark::State& state) {
  Profile profile;
  use_profile(state, profile);
  // Nothing to say: the speaking program answers the 5-byte request with its end frame alone.
  const auto nothing = [] { return local_stt::speak_via_sidecar("", [](std::string_view) {}).has_value(); };
  if (!local_stt::tts_streaming_ready() || !nothing()) orvex_bench::fail(state, "the speaking program did not answer");
  orvex_bench::PipeChild cat("/bin/cat", {}, {});
  const std::string request = orvex_stt_sidecar::frames::request_bytes(1, "");
  char echo[5];
  bool broke = false;
  state.counters["client_to_cat"] = orvex_bench::paired_ratio(
      state, [&] { broke |= !nothing(); }, [&] { broke |= !cat.exchange(request, echo, sizeof echo); });
  if (broke) orvex_bench::fail(state, "an exchange broke off");
}
BENCHMARK(BM_FrameRoundTripClientToCat)->Unit(benchmark::kMicrosecond)->UseRealTime();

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

void BM_VoiceStatusOverThePort(benchmark::State& state) {
  namespace pp = orvex_bench::program_port;
  pp::Program program("orvex-bench-voice-status");
  const auto port = program.port();
  if (!port) orvex_bench::fail(state, "the program opened no port");
  pp::Client client(*port);
  pp::Arm ping;
  pp::Arm status;
  for (auto _ : state) {
    if (!ping.time(client, "system.ping", "{}")) orvex_bench::fail(state, "system.ping failed");
    if (!status.time(client, "voice.status", "{}")) orvex_bench::fail(state, "voice.status failed");
  }
  const double ping_p50 = ping.p50();
  ping.set(state, "ping", 0);
  status.set(state, "voice.status", ping_p50);
}
BENCHMARK(BM_VoiceStatusOverThePort)->Iterations(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
