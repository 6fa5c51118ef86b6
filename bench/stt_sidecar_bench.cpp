// The speech sidecar beside its bare parts, on tiny models made for the run:
// - a probe through the real program over its pipes, beside the same exchange with a bare `cat`
//   child on the same kind of pipes (p99 in the counters);
// - listening to 10 s of audio, beside the three sessions' runs alone on the same tensors;
// - speaking one 160-character piece, beside normalising and phonemising it alone and the model's
//   run alone;
// - phonemising 1,000 words of prose, beside espeak-ng given the same text whole.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/fail.h"
#include "bench/pipe_child.h"
#include "desktop/shared/text/speech/lexicon.h"
#include "desktop/stt-sidecar/frames.h"
#include "desktop/stt-sidecar/g2p.h"
#include "desktop/stt-sidecar/kokoro.h"
#include "desktop/stt-sidecar/normalise.h"
#include "desktop/stt-sidecar/parakeet.h"
#include "desktop/stt-sidecar/tests/speech_models.h"
#include "libs/platform/onnx/session.h"
#include "libs/platform/process/spawn.h"
#include "libs/platform/text/white_space.h"
#include "libs/testing/files.h"
#include "libs/testing/onnx_models.h"

namespace {

namespace sidecar = orvex_stt_sidecar;
namespace fs = std::filesystem;

void round_trips(benchmark::State& state, orvex_bench::PipeChild& child, std::string_view request, std::size_t reply_size) {
  if (!child.started()) orvex_bench::fail(state, "the child did not start");
  std::vector<double> micros;
  char reply[64];
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!child.exchange(request, reply, reply_size)) orvex_bench::fail(state, "the exchange broke off");
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::ranges::sort(micros);
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

void BM_ProbeThroughTheSidecar(benchmark::State& state) {
  orvex_testing::TempDir home;
  orvex_bench::PipeChild child(ORVEX_STT_SIDECAR, {}, {{"HOME", home.path().string()}, {"ORVEX_ROLE", "tts"}});
  round_trips(state, child, sidecar::frames::request_bytes(2, ""), 16);
}
BENCHMARK(BM_ProbeThroughTheSidecar);

void BM_SameExchangeWithCat(benchmark::State& state) {
  orvex_bench::PipeChild child("/bin/cat", {}, {});
  round_trips(state, child, std::string(16, 'x'), 16);
}
BENCHMARK(BM_SameExchangeWithCat);

// The tiny models of the run, made once.
struct Models {
  orvex_testing::TempDir dir;
  fs::path listening = dir.path() / "parakeet";
  fs::path speaking = dir.path() / "kokoro";
  bool made = sidecar::testing::make_listening_model(listening, 1) && sidecar::testing::make_speaking_model(speaking);
};
Models& models() {
  static Models m;
  return m;
}

std::shared_ptr<const orvex_onnx::Runtime> runtime_or_fail(benchmark::State& state) {
  if (!models().made) orvex_bench::fail(state, "python3-onnx could not make the tiny models");
  auto runtime = orvex_testing::runtime_for_tests();
  if (!runtime.runtime) orvex_bench::fail(state, runtime.missing);
  return runtime.runtime;
}

// Ten seconds at 16 kHz: 1,000 frames whose tokens cycle through the vocabulary and the blank.
std::vector<float> ten_seconds() {
  std::vector<std::int32_t> ids;
  for (int i = 0; i < 1000; ++i) ids.push_back(i % (sidecar::testing::kBlank + 1));
  return sidecar::testing::frames_of(ids);
}

void BM_ListenTenSeconds(benchmark::State& state) {
  runtime_or_fail(state);
  auto model = sidecar::parakeet::Model::load(models().listening, orvex_onnx::SessionConfig{});
  if (!model) orvex_bench::fail(state, model.error().chain());
  const std::vector<float> samples = ten_seconds();
  for (auto _ : state) {
    auto text = (*model)->transcribe(samples);
    if (!text) orvex_bench::fail(state, text.error().chain());
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ListenTenSeconds)->Unit(benchmark::kMillisecond);

void BM_ListeningRunsAlone(benchmark::State& state) {
  auto runtime = runtime_or_fail(state);
  auto open = [&](std::string_view file) {
    auto session = orvex_onnx::Session::open(runtime, models().listening / file);
    if (!session) orvex_bench::fail(state, session.error());
    return std::move(*session);
  };
  const orvex_onnx::Session pre = open("nemo128.onnx");
  const orvex_onnx::Session enc = open("encoder-model.onnx");
  const orvex_onnx::Session joint = open("decoder_joint-model.onnx");
  const std::vector<float> samples = ten_seconds();
  const std::array<std::int64_t, 2> wave_shape{1, static_cast<std::int64_t>(samples.size())};
  const std::array<std::int64_t, 1> one{1};
  const std::array<std::int64_t, 1> wave_lens{static_cast<std::int64_t>(samples.size())};
  const std::array<std::int64_t, 1> frames{1000};
  const std::vector<float> features(1000, 1.0F);
  const std::array<std::int64_t, 3> feature_shape{1, 1, 1000};
  std::vector<float> frame(sidecar::testing::kDepth, 1.0F);
  const std::array<std::int64_t, 3> frame_shape{1, sidecar::testing::kDepth, 1};
  const std::array<std::int32_t, 1> target{0};
  const std::array<std::int64_t, 2> target_shape{1, 1};
  const std::array<std::int32_t, 1> target_length{1};
  std::vector<float> states(6, 0.0F);
  const std::array<std::int64_t, 3> state_shape{2, 1, 3};
  const std::array<std::string, 2> pre_out{"features", "features_lens"};
  const std::array<std::string, 2> enc_out{"outputs", "encoded_lengths"};
  const std::array<std::string, 3> joint_out{"outputs", "output_states_1", "output_states_2"};
  for (auto _ : state) {
    const std::array<orvex_onnx::Input, 2> pre_in{orvex_onnx::Input::floats("waveforms", samples, wave_shape),
                                                  orvex_onnx::Input::int64s("waveforms_lens", wave_lens, one)};
    benchmark::DoNotOptimize(pre.run(pre_in, pre_out));
    const std::array<orvex_onnx::Input, 2> enc_in{orvex_onnx::Input::floats("audio_signal", features, feature_shape),
                                                  orvex_onnx::Input::int64s("length", frames, one)};
    benchmark::DoNotOptimize(enc.run(enc_in, enc_out));
    for (int t = 0; t < 1000; ++t) {
      const std::array<orvex_onnx::Input, 5> joint_in{
          orvex_onnx::Input::floats("encoder_outputs", frame, frame_shape),
          orvex_onnx::Input::int32s("targets", target, target_shape),
          orvex_onnx::Input::int32s("target_length", target_length, one),
          orvex_onnx::Input::floats("input_states_1", states, state_shape),
          orvex_onnx::Input::floats("input_states_2", states, state_shape),
      };
      benchmark::DoNotOptimize(joint.run(joint_in, joint_out));
    }
  }
}
BENCHMARK(BM_ListeningRunsAlone)->Unit(benchmark::kMillisecond);

// One piece of 160 characters.
const std::string kPiece =
    "The quick brown fox jumps over the lazy dog while the river runs past the old mill, and the "
    "children laugh as the evening light fades over the quiet hills.";

sidecar::kokoro::Parts speaking_parts() {
  sidecar::kokoro::Parts parts;
  parts.model = sidecar::kokoro::onnx_model();
  parts.log = [](std::string_view) {};
  return parts;
}

void BM_SpeakOnePiece(benchmark::State& state) {
  runtime_or_fail(state);
  auto engine = sidecar::kokoro::Kokoro::load(models().speaking, "af_heart", speaking_parts());
  if (!engine) orvex_bench::fail(state, engine.error().chain());
  for (auto _ : state) {
    auto samples = (*engine)->synth(kPiece);
    if (!samples || samples->empty()) orvex_bench::fail(state, "no samples");
    benchmark::DoNotOptimize(samples);
  }
}
BENCHMARK(BM_SpeakOnePiece)->Unit(benchmark::kMicrosecond);

void BM_NormaliseAndPhonemiseAlone(benchmark::State& state) {
  const auto lexicon = orvex_desktop_text::speech::lexicon::Lexicon::make_default();
  auto engine = sidecar::g2p::espeak(sidecar::g2p::Variety::american, {.log = [](std::string_view) {}});
  for (auto _ : state) {
    auto phonemes = sidecar::normalise::phonemise(sidecar::normalise::normalise(kPiece, lexicon), *engine);
    if (!phonemes) orvex_bench::fail(state, phonemes.error());
    benchmark::DoNotOptimize(phonemes);
  }
}
BENCHMARK(BM_NormaliseAndPhonemiseAlone)->Unit(benchmark::kMicrosecond);

void BM_SpeakingRunAlone(benchmark::State& state) {
  auto runtime = runtime_or_fail(state);
  auto model = sidecar::kokoro::onnx_model()(models().speaking / "model_q8f16.onnx", sidecar::qos::Class::UserInitiated);
  if (!model) orvex_bench::fail(state, model.error().chain());
  // As many ids as the piece's phonemes give.
  const std::vector<std::int64_t> ids(150, 5);
  const std::vector<float> style(sidecar::kokoro::kStyleWidth, 0.5F);
  for (auto _ : state) {
    auto samples = (*model)->run(ids, style, 1.0F);
    if (!samples) orvex_bench::fail(state, samples.error().chain());
    benchmark::DoNotOptimize(samples);
  }
}
BENCHMARK(BM_SpeakingRunAlone)->Unit(benchmark::kMicrosecond);

// 1,000 words of prose.
std::string prose() {
  const std::string sentence =
      "the morning was cold and bright and the road ran along the river past fields of wheat and "
      "a small church where people stood talking about the weather and the harvest ";
  std::string out;
  std::size_t words = 0;
  while (words < 1000) {
    for (const std::string_view word : orvex_text::words(sentence)) {
      if (words == 1000) break;
      out += word;
      out += ' ';
      ++words;
    }
  }
  return out;
}

void BM_PhonemiseProse(benchmark::State& state) {
  auto engine = sidecar::g2p::espeak(sidecar::g2p::Variety::american, {.log = [](std::string_view) {}});
  const std::string text = prose();
  for (auto _ : state) {
    auto phonemes = sidecar::normalise::phonemise(text, *engine);
    if (!phonemes) orvex_bench::fail(state, phonemes.error());
    benchmark::DoNotOptimize(phonemes);
  }
}
BENCHMARK(BM_PhonemiseProse)->Unit(benchmark::kMillisecond);

void BM_EspeakAloneOnTheProse(benchmark::State& state) {
  auto engine = sidecar::g2p::espeak(sidecar::g2p::Variety::american, {.log = [](std::string_view) {}});
  const std::string text = prose();
  for (auto _ : state) {
    auto phonemes = engine->phrase(text);
    if (!phonemes) orvex_bench::fail(state, phonemes.error());
    benchmark::DoNotOptimize(phonemes);
  }
}
BENCHMARK(BM_EspeakAloneOnTheProse)->Unit(benchmark::kMillisecond);

}  // namespace
