// Decoding base64 (the character map a model's tokenizer carries is some 300 KiB of it) at 32 KiB,
// 320 KiB and 3.2 MiB of text, with the cost per KiB, so that the cost shows as linear in the text.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <random>
#include <string>

#include "libs/platform/text/base64.h"

namespace {

void BM_Base64Decode(benchmark::State& state) {
  std::mt19937 rng(5);
  std::string bytes(static_cast<std::size_t>(state.range(0)) / 4 * 3, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  const std::string text = orvex_text::base64_encode(bytes);
  for (auto _ : state) {
    auto decoded = orvex_text::base64_decode(text);
    if (!decoded || decoded->size() != bytes.size()) state.SkipWithError("the text did not decode");
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
  // Seconds per KiB of text (shown with an SI prefix: "1.2u" is 1.2 µs).
  state.counters["per_kib"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(text.size()) / 1024,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Base64Decode)->Unit(benchmark::kMicrosecond)->Arg(32 << 10)->Arg(320 << 10)->Arg(3200 << 10);

}  // namespace
