// The declarations catalogue is cut once per process from the surface's real declaration text,
// before the first task's prompt: its cost is reported here (bytes per second of declaration
// text), beside the opening prompt of a task that starts with three namespaces.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "desktop/chat-lanes/declarations.h"
#include "desktop/surface/builtin.h"

namespace {

namespace declarations = orvex_chat_lanes::lanes::declarations;

void BM_ParseRealDeclarations(benchmark::State& state) {
  const std::string text = orvex_surface::generate::dts();
  for (auto _ : state) {
    declarations::Catalogue catalogue = declarations::Catalogue::parse(text);
    benchmark::DoNotOptimize(catalogue);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseRealDeclarations);

void BM_OpeningPromptOfThreeNamespaces(benchmark::State& state) {
  const declarations::Catalogue catalogue = declarations::Catalogue::parse(orvex_surface::generate::dts());
  std::vector<std::string> starting;
  for (const auto& [name, block] : catalogue.namespaces()) {
    if (starting.size() == 3) break;
    starting.push_back(name);
  }
  for (auto _ : state) {
    std::string prompt = catalogue.prompt(starting);
    benchmark::DoNotOptimize(prompt);
  }
}
BENCHMARK(BM_OpeningPromptOfThreeNamespaces);

}  // namespace
