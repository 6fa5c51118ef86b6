// BLAKE3 of the memory ledger: a 256 MiB buffer (beside `b3sum --num-threads 1` on the same bytes
// written to a file, timed by hand) and 1 KiB, the size of one node's content.
#include <benchmark/benchmark.h>

#include "bench/percentile.h"

#include <algorithm>
#include <string>
#include <vector>

#include "libs/platform/hash/blake3.h"

namespace {

std::string painted(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

void BM_Blake3(benchmark::State& st) {
  const std::string input = painted(static_cast<std::size_t>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(orvex_hash::blake3(input));
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * st.range(0));
}
BENCHMARK(BM_Blake3)->Arg(1024)->ComputeStatistics("p99", orvex_bench::p99);
BENCHMARK(BM_Blake3)->Arg(256 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
