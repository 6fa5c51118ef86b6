// The step stream rescans the whole step on every chunk the model streams, so a step costs the
// square of its length over the chunk size. Measured: one 4 KB step (a run block of about 4000
// bytes, then a report) pushed in 32-byte chunks, 128 pushes per step, on a fresh step each time.
// Beside it, the level of the finished 4 KB text alone, the cost of one rescan.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/chat-lanes/step_stream.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"

namespace {

namespace step_stream = orvex_chat_lanes::lanes::step_stream;

constexpr std::size_t kStep = 4096;
constexpr std::size_t kChunk = 32;

// "<run>", lines of TypeScript, "</run>", then a closed report, 4096 bytes in all.
std::string four_kb_step() {
  constexpr std::string_view kTail = "</run>\n<report>{\"status\":\"done\",\"claims\":[],\"notDone\":[]}</report>";
  std::string text = "<run>\n";
  for (int i = 0; text.size() < kStep - kTail.size(); ++i) {
    text += "const w" + std::to_string(i) + " = await wm.window.list(); // and the next one\n";
  }
  text.resize(kStep - kTail.size(), ' ');
  text += kTail;
  return text;
}

void BM_PushA4KbStepIn32ByteChunks(benchmark::State& state) {
  const std::string step = four_kb_step();
  // The clock moves only by hand, so each step's 1 s and 10 s timers wait until it is moved on.
  auto clock = std::make_shared<orvex_clock::ManualClock>();
  orvex_engine::Engine engine(1);
  const std::shared_ptr<step_stream::StepStream> stream = step_stream::StepStream::make(clock, engine);
  std::size_t steps = 0;
  for (auto _ : state) {
    stream->reset();
    for (std::size_t at = 0; at < step.size(); at += kChunk) {
      stream->push(std::string_view(step).substr(at, kChunk));
    }
    if (++steps % 256 == 0) {
      state.PauseTiming();
      clock->advance(std::chrono::seconds(10));  // lets the waiting timers end
      state.ResumeTiming();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * step.size()));
}
BENCHMARK(BM_PushA4KbStepIn32ByteChunks);

void BM_LevelOfA4KbStep(benchmark::State& state) {
  const std::string step = four_kb_step();
  for (auto _ : state) benchmark::DoNotOptimize(step_stream::enough(step));
}
BENCHMARK(BM_LevelOfA4KbStep);

}  // namespace
