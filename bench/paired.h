// Both sides of a ratio timed inside one benchmark iteration, so that the machine's load falls on
// both alike.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

namespace orvex_bench {

// Runs `a` and `b` once each per iteration, alternating which goes first; `each` after both.
template <class A, class B, class Each>
void alternating(benchmark::State& state, A&& a, B&& b, Each&& each) {
  bool a_first = true;
  for (auto _ : state) {
    if (a_first) {
      a();
      b();
    } else {
      b();
      a();
    }
    a_first = !a_first;
    each();
  }
}
template <class A, class B>
void alternating(benchmark::State& state, A&& a, B&& b) {
  alternating(state, a, b, [] {});
}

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
  alternating(state, [&] { timed(a, first); }, [&] { timed(b, second); });
  return std::chrono::duration<double>(first) / std::chrono::duration<double>(second);
}

}  // namespace orvex_bench
