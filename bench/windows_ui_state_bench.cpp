// Building the UI state of 100 windows and writing it as JSON, as every state push does, against
// writing the same 100 `WindowInfo` records bare. The sidebar is docked, so every rectangle is
// re-centred and fitted. Goal: at most 300 µs, and at most twice the bare writing.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "desktop/shared/model/ui_state.h"
#include "desktop/windows/state_push.h"
#include "desktop/windows/tests/fixture.h"
#include "libs/platform/json/codec.h"

namespace {

namespace win = orvex_windows::windows;

constexpr int kWindows = 100;

void add_windows(orvex_windows::testing::Fixture& f) {
  for (int i = 1; i <= kWindows; ++i) {
    auto& w = f.add("p" + std::to_string(i), orvex_desktop_model::WindowKind::Browser,
                    {12.0 * i, 7.0 * i, 400.0 + i, 300.0 + i}, static_cast<std::int32_t>(i));
    w.title = "A page about the window numbered " + std::to_string(i);
    w.url = "https://example.org/pages/" + std::to_string(i) + "?from=bench";
    w.workspace_id = "ws-1";
  }
  auto state = f.registry->lock();
  state->sidebar_docked = true;
  state->focused = "p50";
}

void BM_UiStateJson(benchmark::State& state) {
  orvex_windows::testing::Fixture f;
  add_windows(f);
  std::string out;
  for (auto _ : state) {
    out.clear();
    const orvex_desktop_model::UiState ui = win::ui_state(*f.host);
    orvex_json::write(out, ui);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_UiStateJson)->Unit(benchmark::kMicrosecond);

// The bare peer: the same records, copied out of the registry once, written as a JSON list.
void BM_BareWindowsJson(benchmark::State& state) {
  orvex_windows::testing::Fixture f;
  add_windows(f);
  const std::vector<orvex_desktop_model::WindowInfo> records = f.registry->lock()->windows;
  std::string out;
  for (auto _ : state) {
    out.clear();
    orvex_json::write(out, records);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_BareWindowsJson)->Unit(benchmark::kMicrosecond);

}  // namespace
