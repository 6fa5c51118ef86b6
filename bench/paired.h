// Both sides of a ratio timed inside one benchmark iteration, so that the machine's load falls on
// both alike.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

namespace orvex_bench {

// Runs `a` and `b` once each per iteration, alternating which goes first, and answers the time of
// `a` over the time of `b`.
template <class A, class B>
double paired_ratio(benchmark::State& state, A&& a, B&& b) {
  using Clock = std::chrono::steady_clock;
  Clock::duration first{};
  Clock::duration second{};
  auto timed = [](auto& f, Clock::duration& total) {
    const auto start = Clock::now();
    f();
    total += Clock::now() - start;
  };
  bool a_first = true;
  for (auto _ : state) {
    if (a_first) {
      timed(a, first);
      timed(b, second);
    } else {
      timed(b, second);
      timed(a, first);
    }
    a_first = !a_first;
  }
  return std::chrono::duration<double>(first) / std::chrono::duration<double>(second);
}

}  // namespace orvex_bench
