// The window session file on a real registry of 100 browser windows, each hosting 5 tabs with
// titles, addresses, browser ids and small restore hints (600 windows in all), and the tab
// sidebars' state, in a host with the default tabs environment:
//   - Snapshot: `snapshot` of that registry. Goal: at most 2 ms.
//   - Save: `save` of it into a temp folder (snapshot, serialisation and the synced atomic
//     replacement), beside BareWrite, `write_file_atomic` of the same bytes into the same folder.
//     Goal: Save at most 1.2 × BareWrite.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdint>
#include <memory>
#include <string>

#include "bench/fail.h"
#include "bench/kept.h"
#include "desktop/tabs/session.h"
#include "desktop/tabs/sidebar_state.h"
#include "desktop/windows/windows.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/write.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"

namespace {

using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;

constexpr int kHosts = 100;
constexpr int kTabsEach = 5;

struct World {
  orvex_testing::TempDir folder{"orvex-bench-session"};
  std::shared_ptr<orvex_windows::windows::WindowRegistry> registry = orvex_windows::windows::WindowRegistry::create();
  orvex_tabs::windows::tabs::sidebar::TabsState tabs_state;
  std::shared_ptr<orvex_testing::FakeHost> host = orvex_testing::FakeHost::make();

  World() {
    ::setenv("VAVOVEZ_ER_SESSION", (folder.path() / "session.json").c_str(), 1);
    host->put_state(registry);
    host->put_state(tabs_state);
    auto state = registry->lock();
    int next = 0;
    for (int h = 0; h < kHosts; ++h) {
      WindowInfo w;
      w.id = "w" + std::to_string(h);
      w.kind = WindowKind::Browser;
      w.rect = {10.0 * h, 5.0 * h, 900, 700};
      w.z = h;
      w.url = "https://example.test/host/" + std::to_string(h);
      w.browser_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
      w.workspace_id = "ws-main";
      w.tabs.push_back(w.id);
      std::vector<WindowInfo> tabs;
      for (int t = 0; t < kTabsEach; ++t) {
        WindowInfo tab = w;
        tab.id = "p" + std::to_string(++next);
        tab.host_id = w.id;
        tab.tabs.clear();
        tab.title = "A page with a title " + std::to_string(next);
        tab.url = "https://example.test/page/" + std::to_string(next);
        w.tabs.push_back(tab.id);
        state->tab_restores[tab.id] =
            orvex_json::Value(orvex_json::Object{{"scrollY", orvex_json::Value(std::int64_t{120 * t})}});
        tabs.push_back(std::move(tab));
      }
      w.active_tab = w.tabs[3];
      state->windows.push_back(std::move(w));
      for (WindowInfo& tab : tabs) state->windows.push_back(std::move(tab));
    }
  }
};

World& world() {
  static World* w = orvex_bench::kept<World>([](World& made) { return made.folder.path(); });
  return *w;
}

void Snapshot(benchmark::State& st) {
  World& w = world();
  for (auto _ : st) {
    auto taken = orvex_tabs::session::snapshot(*w.host);
    if (!taken) orvex_bench::fail(st, taken.error().message.c_str());
    benchmark::DoNotOptimize(taken);
  }
}
BENCHMARK(Snapshot)->Unit(benchmark::kMicrosecond);

void Save(benchmark::State& st) {
  World& w = world();
  for (auto _ : st) {
    auto saved = orvex_tabs::session::save(*w.host);
    if (!saved) orvex_bench::fail(st, saved.error().message.c_str());
  }
}
BENCHMARK(Save)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BareWrite(benchmark::State& st) {
  World& w = world();
  auto taken = orvex_tabs::session::snapshot(*w.host);
  if (!taken) {
    orvex_bench::fail(st, taken.error().message.c_str());
    return;
  }
  const std::string bytes = orvex_json::to_pretty_string(orvex_json::to_value(*taken));
  const auto file = w.folder.path() / "bare.json";
  for (auto _ : st) {
    if (!orvex_fs::write_file_atomic(file, bytes)) orvex_bench::fail(st, "write_file_atomic failed");
  }
  st.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BareWrite)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
