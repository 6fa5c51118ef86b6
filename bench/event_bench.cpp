// Writing a "state.changed" event: the whole UI state with 50 windows, once per consumer of every
// state change.
#include <benchmark/benchmark.h>

#include "desktop/shared/model/event.h"

namespace {

orvex_desktop_model::UiState state_with_windows(int n) {
  using namespace orvex_desktop_model;
  UiState s;
  for (int i = 0; i < n; ++i) {
    WindowInfo w;
    w.id = "w" + std::to_string(i);
    w.kind = i % 3 == 0 ? WindowKind::Browser : i % 3 == 1 ? WindowKind::Terminal : WindowKind::App;
    w.title = "Window number " + std::to_string(i) + " — \"quoted\" title";
    w.url = "https://example.test/path/" + std::to_string(i) + "?q=1";
    w.rect = {10.5 * i, 20.25 * i, 640, 480};
    w.z = i;
    w.workspace_id = "ws-" + std::to_string(i % 4);
    w.pinnable = true;
    if (i % 10 == 0) {
      w.tabs = {w.id, w.id + "-a", w.id + "-b"};
      w.tab_strip = TabStrip{{{w.id, "One", std::nullopt, false}, {w.id + "-a", "Two", "https://x/", true}}, w.id, true, false};
    }
    s.windows.push_back(std::move(w));
  }
  for (int i = 0; i < 4; ++i) {
    Workspace ws;
    ws.id = "ws-" + std::to_string(i);
    ws.name = "Workspace " + std::to_string(i);
    s.workspaces.push_back(std::move(ws));
  }
  s.active_workspace = "ws-0";
  s.focused = "w3";
  s.canvas_left = 232;
  return s;
}

void BM_WriteStateChanged50Windows(benchmark::State& state) {
  const orvex_desktop_model::WmEvent event = orvex_desktop_model::events::StateChanged{state_with_windows(50)};
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    event.write(out);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteStateChanged50Windows);

void BM_CopyStateChanged50Windows(benchmark::State& state) {
  const orvex_desktop_model::WmEvent event = orvex_desktop_model::events::StateChanged{state_with_windows(50)};
  for (auto _ : state) {
    orvex_desktop_model::WmEvent copy = event;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopyStateChanged50Windows);

}  // namespace
