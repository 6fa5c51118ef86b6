// The admission decision of `app.memory` and `app.sourcebook`: taken on every call of either op,
// before anything runs. Goal: under 2 µs a decision.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "desktop/app-host/memory.h"
#include "desktop/app-host/sourcebook.h"

namespace {

using Admit = orvex_app_host::env::Result<void> (*)(bool, std::span<const std::string>, std::string_view);

void run(benchmark::State& state, Admit admit, std::string_view command, std::vector<std::string> origins) {
  for (auto _ : state) {
    auto decided = admit(true, origins, command);
    benchmark::DoNotOptimize(decided);
  }
}

void BM_MemoryOpenRead(benchmark::State& state) {
  run(state, orvex_app_host::memory::admit, "memory.trace", {"core"});
}
void BM_MemoryPersonsChangeFromTheOwnWindow(benchmark::State& state) {
  run(state, orvex_app_host::memory::admit, "memory.decide", {"ui", "ui", "ui"});
}
void BM_MemoryPersonsReadRefused(benchmark::State& state) {
  run(state, orvex_app_host::memory::admit, "memory.notes", {"ui", "kind:input"});
}
void BM_MemoryOutsideTheList(benchmark::State& state) {
  run(state, orvex_app_host::memory::admit, "memory.suggest", {});
}
void BM_SourceBookWire(benchmark::State& state) {
  run(state, orvex_app_host::sourcebook::admit, "sourcebook.searchSources", {"task:7"});
}
void BM_SourceBookRemovalFromTheOwnWindow(benchmark::State& state) {
  run(state, orvex_app_host::sourcebook::admit, "sourcebook.removeSource", {"ui"});
}
void BM_SourceBookOutsideTheWires(benchmark::State& state) {
  run(state, orvex_app_host::sourcebook::admit, "sourcebook.nothing", {});
}

BENCHMARK(BM_MemoryOpenRead);
BENCHMARK(BM_MemoryPersonsChangeFromTheOwnWindow);
BENCHMARK(BM_MemoryPersonsReadRefused);
BENCHMARK(BM_MemoryOutsideTheList);
BENCHMARK(BM_SourceBookWire);
BENCHMARK(BM_SourceBookRemovalFromTheOwnWindow);
BENCHMARK(BM_SourceBookOutsideTheWires);

}  // namespace
