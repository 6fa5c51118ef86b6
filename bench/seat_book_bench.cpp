// The seat lease book with 64 live leases (16 windows, each with a holder and three seats waiting
// behind it, one of the holders still being asked about), each operation on its own:
//   - Admit: a new seat asks for a held window without waiting (every scan of admission, a lease
//     built and refused): goal at most 2 µs;
//   - Activate: the asking lease is granted (with a hold, since seats wait); it is set back to
//     asking outside the timing: goal at most 2 µs;
//   - Sweep: the four passes over the book when nothing ran out (the watch's tick): goal at most
//     2 µs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <variant>

#include "desktop/computer-use/seat/book.h"
#include "libs/platform/clock/clock.h"

namespace {

using namespace orvex_computer_use::seat::lease;

constexpr int kWindows = 16;

struct Filled {
  orvex_clock::ManualClock clock;
  Book book{clock};
  std::string asking;

  Filled() {
    int n = 0;
    for (int w = 0; w < kWindows; ++w) {
      const std::string window = "window-" + std::to_string(w);
      const Admission first = book.admit(Seat{"agent-" + std::to_string(n), "Agent", std::nullopt}, window, std::nullopt,
                                         false, 0, 0);
      ++n;
      const std::string id = std::get<admission::Asking>(first).id;
      if (w + 1 < kWindows) {
        book.activate(id, Grant::session, 0);
      } else {
        asking = id;
      }
      for (int q = 0; q < 3; ++q, ++n) {
        book.admit(Seat{"agent-" + std::to_string(n), "Agent", std::nullopt}, window, std::nullopt, true, 120000, 0);
      }
    }
    if (book.leases().size() != 64) std::abort();
  }
};

void BM_Admit(benchmark::State& state) {
  Filled f;
  const Seat seat{"agent-new", "Agent", std::nullopt};
  for (auto _ : state) {
    auto got = f.book.admit(seat, "window-7", std::nullopt, false, 0, 1000);
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_Admit);

void BM_Activate(benchmark::State& state) {
  Filled f;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto got = f.book.activate(f.asking, Grant::once, 1000);
    benchmark::DoNotOptimize(got);
    const auto took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    Lease* lease = f.book.live(f.asking);
    lease->state = LeaseState::asking;
    lease->hold_until_ms.reset();
  }
}
BENCHMARK(BM_Activate)->UseManualTime();

void BM_Sweep(benchmark::State& state) {
  Filled f;
  for (auto _ : state) {
    auto ended = f.book.sweep(1000);
    benchmark::DoNotOptimize(ended);
  }
}
BENCHMARK(BM_Sweep);

}  // namespace
