// Judging a streamed fast-lane reply: a 12,000-byte reply of says, tasks and runs ending at a
// `<stop/>`, fed in 16-byte chunks to the stream judge, beside the same chunks fed to the streaming
// tag parser alone. The judge (control-token look with its overlap, length cap, elements kept,
// hand-offs counted) should cost at most 1.3x the parser alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "bench/fail.h"
#include "desktop/chat-lanes/judge.h"
#include "desktop/shared/protocol/protocol.h"

namespace {

namespace fast_stream = orvex_chat_lanes::lanes::fast_stream;
namespace protocol = orvex_desktop_protocol::protocol;

constexpr std::size_t kChunk = 16;

std::string reply() {
  const std::string stop = "<stop/>";
  const std::string parts[] = {
      "<say>I'll open the build log and look at why the linker fails — one moment.</say>\n",
      "<task title=\"Check the build\">Find out why the desktop build fails to link and fix it; "
      "report what changed.</task>\n",
      "<run>await wm.windows.focus({ id: \"w2\" }); await wm.windows.move({ id: \"w2\", x: 0 })</run>\n",
      "<say persona=\"Deze\">Prüfe gerade die Fenster… the second screen is free now.</say>\n",
  };
  std::string text;
  for (std::size_t i = 0;; ++i) {
    const std::string& part = parts[i % std::size(parts)];
    if (text.size() + part.size() + stop.size() > fast_stream::kLengthCap) break;
    text += part;
  }
  return text + stop;
}

const std::vector<std::string_view>& chunks() {
  static const std::string text = reply();
  static const std::vector<std::string_view> made = [] {
    std::vector<std::string_view> out;
    for (std::size_t at = 0; at < text.size(); at += kChunk) out.push_back(std::string_view(text).substr(at, kChunk));
    return out;
  }();
  return made;
}

std::size_t bytes_of(const std::vector<std::string_view>& pieces) {
  std::size_t n = 0;
  for (std::string_view p : pieces) n += p.size();
  return n;
}

void BM_Judge(benchmark::State& state) {
  const auto& pieces = chunks();
  for (auto _ : state) {
    fast_stream::Judge judge(true);
    for (std::string_view chunk : pieces) judge.push(chunk);
    if (!std::holds_alternative<fast_stream::Stopped>(judge.verdict())) orvex_bench::fail(state, "the reply did not stop");
    benchmark::DoNotOptimize(judge.elements().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes_of(pieces)));
}
BENCHMARK(BM_Judge);

void BM_StreamingParserAlone(benchmark::State& state) {
  const auto& pieces = chunks();
  for (auto _ : state) {
    protocol::Streaming stream;
    std::size_t elements = 0;
    for (std::string_view chunk : pieces) elements += stream.push(chunk).size();
    benchmark::DoNotOptimize(elements);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes_of(pieces)));
}
BENCHMARK(BM_StreamingParserAlone);

// The goal paired: each iteration feeds the chunks to the judge and to the parser alone, timed
// apart; "ratio" is the judge's summed time over the parser's (at most 1.3).
void BM_JudgeBesideTheParser(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const auto& pieces = chunks();
  double judged = 0;
  double parsed = 0;
  for (auto _ : state) {
    Clock::time_point began = Clock::now();
    {
      fast_stream::Judge judge(true);
      for (std::string_view chunk : pieces) judge.push(chunk);
      if (!std::holds_alternative<fast_stream::Stopped>(judge.verdict())) orvex_bench::fail(state, "the reply did not stop");
      benchmark::DoNotOptimize(judge.elements().data());
    }
    judged += std::chrono::duration<double>(Clock::now() - began).count();
    began = Clock::now();
    {
      protocol::Streaming stream;
      std::size_t elements = 0;
      for (std::string_view chunk : pieces) elements += stream.push(chunk).size();
      benchmark::DoNotOptimize(elements);
    }
    parsed += std::chrono::duration<double>(Clock::now() - began).count();
  }
  if (parsed > 0) state.counters["ratio"] = judged / parsed;
}
BENCHMARK(BM_JudgeBesideTheParser);

}  // namespace
