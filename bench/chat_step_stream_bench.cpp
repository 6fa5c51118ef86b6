// The step stream's cost of one step pushed as the model streams it, in 32-byte chunks on a fresh
// step each time: one 4 KB step (a run block of about 4000 bytes, then a report), and the growth
// from a 4 KiB step to a 64 KiB one, both pushed in the same iteration and timed apart, the ratio
// of their costs per byte printed as a counter (1 when the cost is linear in the step's length).
// Beside them, the level of the finished 4 KB text alone.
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

// "<run>", lines of TypeScript, "</run>", then a closed report, `size` bytes in all.
std::string step_of(std::size_t size) {
  constexpr std::string_view kTail = "</run>\n<report>{\"status\":\"done\",\"claims\":[],\"notDone\":[]}</report>";
  std::string text = "<run>\n";
  for (int i = 0; text.size() < size - kTail.size(); ++i) {
    text += "const w" + std::to_string(i) + " = await wm.window.list(); // and the next one\n";
  }
  text.resize(size - kTail.size(), ' ');
  text += kTail;
  return text;
}

std::string four_kb_step() { return step_of(kStep); }

// Pushes `step` as one fresh step in 32-byte chunks.
void push_step(step_stream::StepStream& stream, std::string_view step) {
  stream.reset();
  for (std::size_t at = 0; at < step.size(); at += kChunk) stream.push(step.substr(at, kChunk));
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

void BM_PushGrowthFrom4KibTo64KibSteps(benchmark::State& state) {
  const std::string small = step_of(4 * 1024);
  const std::string large = step_of(64 * 1024);
  auto clock = std::make_shared<orvex_clock::ManualClock>();
  orvex_engine::Engine engine(1);
  const std::shared_ptr<step_stream::StepStream> stream = step_stream::StepStream::make(clock, engine);
  using Clock = std::chrono::steady_clock;
  Clock::duration small_time{};
  Clock::duration large_time{};
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    push_step(*stream, small);
    const Clock::time_point middle = Clock::now();
    push_step(*stream, large);
    const Clock::time_point end = Clock::now();
    small_time += middle - start;
    large_time += end - middle;
    state.PauseTiming();
    clock->advance(std::chrono::seconds(10));  // lets the waiting timers end
    state.ResumeTiming();
  }
  const auto us = [&](Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count() / static_cast<double>(state.iterations());
  };
  state.counters["us_4KiB"] = us(small_time);
  state.counters["us_64KiB"] = us(large_time);
  // The cost per byte of the long step over that of the short one.
  state.counters["per_byte_ratio"] = (us(large_time) / 64.0) / (us(small_time) / 4.0);
}
BENCHMARK(BM_PushGrowthFrom4KibTo64KibSteps)->Unit(benchmark::kMicrosecond);

void BM_LevelOfA4KbStep(benchmark::State& state) {
  const std::string step = four_kb_step();
  for (auto _ : state) benchmark::DoNotOptimize(step_stream::enough(step));
}
BENCHMARK(BM_LevelOfA4KbStep);

}  // namespace
