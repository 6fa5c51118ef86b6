// A benchmark that cannot measure what it is for ends its program at once with the reason and
// status 1. Google Benchmark 1.7's statistics over repetitions mishandle a repetition skipped
// with an error: they crash in ComputeStats, abort on one of its checks, or print no figure at all
// while the program exits 0. So no benchmark here is skipped that way.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace orvex_bench {

[[noreturn]] inline void fail(benchmark::State& state, std::string_view why) {
  (void)state;
  std::fflush(stdout);
  std::fprintf(stderr, "benchmark failed: %.*s\n", static_cast<int>(why.size()), why.data());
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace orvex_bench
