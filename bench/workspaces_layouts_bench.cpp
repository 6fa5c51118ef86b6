// Saved layouts on a real layouts file and a real settings file, through a windows port that
// answers the session snapshot and the window list of ten windows of the active workspace:
//   - `workspace.saveLayout` of the ten windows beside taking the file's lock and writing the same
//     bytes with `write_file_atomic` alone, each inside one iteration, alternating which goes first
//     (goal: at most 1.3 times; counter "ratio");
//   - `workspace.resetLayout` of a layout of the ten windows, all matched to live ones, on the
//     engine (goal: at most 2 ms a reset).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/fail.h"
#include "bench/paired.h"
#include "bench/workspace_world.h"
#include "desktop/settings/store.h"
#include "desktop/shared/model/window.h"
#include "desktop/workspaces/layouts.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/codec.h"
#include "libs/testing/files.h"

namespace {

namespace fs = std::filesystem;
namespace layouts = orvex_workspaces::workspaces::layouts;
using orvex_json::Value;

constexpr int kWindows = 10;

// The bench world with workspace ws-1 active, the layouts file in the sandbox, and the windows
// port answering ten terminal windows of ws-1 (live and in the session) and null to the rest.
orvex_bench::World& layout_world() {
  static orvex_bench::World& w = [] -> orvex_bench::World& {
    orvex_bench::World& w = orvex_bench::world();
    ::setenv(layouts::kPathVariable, (w.root() / "profile" / "layouts.json").c_str(), 1);
    orvex_desktop_model::Workspace one;
    one.id = "ws-1";
    one.name = "one";
    (void)w.store->update([&](orvex_settings::settings::Settings& s) {
      s.workspaces = {one};
      s.active_workspace = "ws-1";
    });
    std::vector<orvex_desktop_model::WindowInfo> live;
    orvex_json::Array records;
    for (int i = 0; i < kWindows; ++i) {
      orvex_desktop_model::WindowInfo window;
      window.id = fmt::format("t{}", i);
      window.kind = orvex_desktop_model::WindowKind::Terminal;
      window.workspace_id = "ws-1";
      window.rect = {40.0 * i, 30.0 * i, 640, 400};
      window.z = i;
      live.push_back(window);
      records.push_back(Value(orvex_json::Object{{"kind", Value("terminal")},
                                                 {"rect", orvex_json::to_value(window.rect)},
                                                 {"z", Value(static_cast<std::int64_t>(i))},
                                                 {"workspaceId", Value("ws-1")}}));
    }
    const Value list = orvex_json::to_value(live);
    const Value snapshot(orvex_json::Object{{"windows", Value(std::move(records))}});
    w.windows->on_dispatch([list, snapshot](orvex_host::host::Host&, const orvex_wm_types::caller::Caller&,
                                            std::string_view verb, Value) -> orvex_host::ports::Dispatched {
      if (verb == "list") return list;
      if (verb == "session.snapshot") return snapshot;
      return Value();
    });
    return w;
  }();
  return w;
}

void BM_SaveLayoutBesideAtomicWrite(benchmark::State& state) {
  orvex_bench::World& w = layout_world();
  if (!layouts::save(*w.host, "bench")) {
    orvex_bench::fail(state, "the first save failed");
    return;
  }
  const std::string bytes = orvex_testing::read_file(layouts::path());
  const fs::path bare = w.root() / "profile" / "bare.json";
  bool saved = true;
  bool written = true;
  const double ratio = orvex_bench::paired_ratio(
      state, [&] { saved = saved && layouts::save(*w.host, "bench").has_value(); },
      [&] {
        auto lock = orvex_fs::FileLock::acquire(bare);
        written = written && lock && orvex_fs::write_file_atomic(bare, bytes).has_value();
      });
  if (!saved || !written) orvex_bench::fail(state, "a save or a write failed");
  state.counters["ratio"] = ratio;
}
BENCHMARK(BM_SaveLayoutBesideAtomicWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ResetLayoutOfTenMatchedWindows(benchmark::State& state) {
  orvex_bench::World& w = layout_world();
  if (!layouts::save(*w.host, "bench")) {
    orvex_bench::fail(state, "the save failed");
    return;
  }
  orvex_engine::Engine engine(2);
  bool matched = true;
  for (auto _ : state) {
    auto reset = orvex_engine::block_on(engine, layouts::reset(*w.host, std::string("bench")));
    const Value* placed = reset ? reset->find("placed") : nullptr;
    matched = matched && placed != nullptr && placed->as_array().size() == kWindows;
  }
  if (!matched) orvex_bench::fail(state, "a reset did not place every window");
}
BENCHMARK(BM_ResetLayoutOfTenMatchedWindows)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
