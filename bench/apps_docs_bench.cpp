// One `app.devDocs` page of the longest topic, "wm-api", in process: the page found, cut and
// answered, and its answer written as JSON text, as the command port sends it. The peer writes
// the same page's bytes alone as a JSON text, which every answer of that page must do too. The
// pages are taken in turn from the start, so every cut of the topic is measured.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/apps/dev_docs.h"
#include "libs/platform/json/write.h"

namespace {

namespace dev_docs = orvex_apps::dev_docs;

// The start of every page of "wm-api", by following "next".
std::vector<std::uint64_t> page_starts() {
  std::vector<std::uint64_t> starts;
  std::uint64_t offset = 0;
  for (;;) {
    starts.push_back(offset);
    auto page = dev_docs::read("wm-api", offset);
    const orvex_json::Value* next = page ? page->find("next") : nullptr;
    if (next == nullptr || next->is_null()) return starts;
    offset = next->to_u64().value_or(0);
  }
}

void BM_DocsPage(benchmark::State& state) {
  const std::vector<std::uint64_t> starts = page_starts();
  const std::optional<std::string> topic = "wm-api";
  std::size_t at = 0;
  for (auto _ : state) {
    auto answer = dev_docs::command(topic, starts[at]);
    std::string text = orvex_json::to_string(*answer);
    benchmark::DoNotOptimize(text);
    at = (at + 1) % starts.size();
  }
  state.counters["pages"] = static_cast<double>(starts.size());
}
BENCHMARK(BM_DocsPage)->Unit(benchmark::kMicrosecond);

void BM_PageBytesAlone(benchmark::State& state) {
  const std::vector<std::uint64_t> starts = page_starts();
  const std::string_view text = dev_docs::find("wm-api")->text();
  std::vector<std::string_view> pages;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : text.size();
    pages.push_back(text.substr(starts[i], end - starts[i]));
  }
  std::size_t at = 0;
  for (auto _ : state) {
    std::string written = orvex_json::to_string(orvex_json::Value(pages[at]));
    benchmark::DoNotOptimize(written);
    at = (at + 1) % pages.size();
  }
}
BENCHMARK(BM_PageBytesAlone)->Unit(benchmark::kMicrosecond);

}  // namespace
