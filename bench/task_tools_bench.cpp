// The task-protocol tool declarations as the provider connection asks for them on every model
// call of the task engine: all 29 tools with no required-context schemas, each declaration written
// as compact JSON; beside it, copying a catalogue value built beforehand (alone, and with the same
// writing), which is the floor for handing out a fresh value.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/paired.h"
#include "libs/execution/rurodi-provider/catalogue.h"
#include "libs/execution/rurodi-provider/entry.h"
#include "libs/platform/json/write.h"

namespace {

using rurodi_provider::provider::builtin_tool_schemas;

std::vector<std::string> all_names() {
  std::vector<std::string> names;
  for (const auto& entry : rurodi_provider::provider::catalogue()) names.emplace_back(entry.name);
  return names;
}

std::size_t written_size(const std::vector<orvex_json::Value>& declarations) {
  std::size_t bytes = 0;
  for (const orvex_json::Value& declaration : declarations) bytes += orvex_json::to_string(declaration).size();
  return bytes;
}

void BM_BuiltinToolSchemasWritten(benchmark::State& state) {
  const std::vector<std::string> names = all_names();
  for (auto _ : state) {
    std::vector<orvex_json::Value> declarations = builtin_tool_schemas(names, {});
    benchmark::DoNotOptimize(written_size(declarations));
  }
}
BENCHMARK(BM_BuiltinToolSchemasWritten)->Unit(benchmark::kMicrosecond);

void BM_BuiltinToolSchemas(benchmark::State& state) {
  const std::vector<std::string> names = all_names();
  for (auto _ : state) {
    std::vector<orvex_json::Value> declarations = builtin_tool_schemas(names, {});
    benchmark::DoNotOptimize(declarations.data());
  }
}
BENCHMARK(BM_BuiltinToolSchemas)->Unit(benchmark::kMicrosecond);

void BM_CopyPrebuiltCatalogue(benchmark::State& state) {
  const std::vector<orvex_json::Value> prebuilt = builtin_tool_schemas(all_names(), {});
  for (auto _ : state) {
    std::vector<orvex_json::Value> copy = prebuilt;
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_CopyPrebuiltCatalogue)->Unit(benchmark::kMicrosecond);

void BM_CopyPrebuiltCatalogueWritten(benchmark::State& state) {
  const std::vector<orvex_json::Value> prebuilt = builtin_tool_schemas(all_names(), {});
  for (auto _ : state) {
    std::vector<orvex_json::Value> copy = prebuilt;
    benchmark::DoNotOptimize(written_size(copy));
  }
}
BENCHMARK(BM_CopyPrebuiltCatalogueWritten)->Unit(benchmark::kMicrosecond);

// `fresh` over `floor`, both timed in each iteration: the counter "ratio".
template <class Fresh, class Floor>
void paired(benchmark::State& state, Fresh fresh, Floor floor) {
  state.counters["ratio"] = orvex_bench::paired_ratio(state, fresh, floor);
}

// The declarations built and written beside the prebuilt catalogue copied and written.
void BM_SchemasWrittenOverCopyWritten(benchmark::State& state) {
  const std::vector<std::string> names = all_names();
  const std::vector<orvex_json::Value> prebuilt = builtin_tool_schemas(names, {});
  const auto fresh = [&] {
    std::vector<orvex_json::Value> declarations = builtin_tool_schemas(names, {});
    benchmark::DoNotOptimize(written_size(declarations));
  };
  const auto floor = [&] {
    std::vector<orvex_json::Value> copy = prebuilt;
    benchmark::DoNotOptimize(written_size(copy));
  };
  paired(state, fresh, floor);
}
BENCHMARK(BM_SchemasWrittenOverCopyWritten)->Unit(benchmark::kMicrosecond);

// The task-protocol prompt around a task's own prompt and context, beside copying the same text
// made beforehand (the floor for handing out a fresh string).
void BM_TaskProtocolPromptOverCopy(benchmark::State& state) {
  const std::string system_prompt(2000, 's');
  const std::string context(4000, 'c');
  const std::string prebuilt = rurodi_provider::provider::task_protocol_prompt(system_prompt, context);
  const auto fresh = [&] {
    std::string prompt = rurodi_provider::provider::task_protocol_prompt(system_prompt, context);
    benchmark::DoNotOptimize(prompt);
  };
  const auto floor = [&] {
    std::string copy = prebuilt;
    benchmark::DoNotOptimize(copy);
  };
  paired(state, fresh, floor);
}
BENCHMARK(BM_TaskProtocolPromptOverCopy)->Unit(benchmark::kMicrosecond);

}  // namespace
