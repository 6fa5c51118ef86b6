// Seat commands in process on a workbench of 40 windows (a real window registry, settings and the
// audit log in a temporary HOME, the recording computer leaves holding the approvals):
//   - LeaseWithARememberedApproval: "seat.lease" by the assistant's seat for a window the person
//     approved for the session earlier (the sweep, the target checks, the admission, the approval
//     lookup, the audit lines, the activation and the markers event), released again outside the
//     timing: goal "p95_ms" at most 1;
//   - StatusWith40Windows: "seat.status" of a coding agent, which checks every window for it:
//     goal at most 1 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/fail.h"
#include "bench/percentile.h"
#include "desktop/computer-use/input/tests/input_fixture.h"
#include "desktop/computer-use/seat/api.h"
#include "desktop/computer-use/seat/entry.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/json.h"

namespace {

using orvex_computer_use::seams::PermissionScope;
using orvex_desktop_model::WindowKind;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;
namespace seat = orvex_computer_use::seat;

constexpr int kWindows = 40;

struct Workbench {
  orvex_computer_use::input::testing::InputHost h;
  orvex_engine::Engine engine{1};

  Workbench() {
    seat::lease::shared_book().use_clock(h.clock);
    h.change_settings([](orvex_settings::settings::Settings& s) {
      orvex_desktop_model::Workspace w;
      w.id = "ws-1";
      w.name = "Garden";
      s.workspaces.push_back(std::move(w));
    });
    auto state = h.registry->lock();
    for (int i = 0; i < kWindows; ++i) {
      orvex_desktop_model::WindowInfo w;
      w.id = "p" + std::to_string(i + 1);
      w.workspace_id = i < 30 ? std::optional<std::string>("ws-1") : std::nullopt;
      w.title = "window " + std::to_string(i + 1);
      w.kind = i == 0 ? WindowKind::Terminal : i % 3 == 0 ? WindowKind::Viewer : WindowKind::Browser;
      if (i == 0) {
        w.app_id = "code";
        w.agent = "scribe";
      }
      state->windows.push_back(std::move(w));
    }
  }
  ~Workbench() { engine.shutdown(); }

  orvex_wm_types::error::Result<Value> call(const Caller& caller, std::string name, const Value& args) {
    return orvex_engine::block_on(engine, seat::dispatch(*h.host, caller, std::move(name), args));
  }
};

void BM_LeaseWithARememberedApproval(benchmark::State& state) {
  Workbench bench;
  bench.h.leaves->give_grant("agent:windowLease", "system may lease window p3", PermissionScope::Session);
  const Caller ruza = Caller::Task{"t-1"};
  const Value ask = orvex_testing::json(R"({"windowId":"p3","reason":"tidy the notes"})");
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto got = bench.call(ruza, "seat.lease", ask);
    const auto end = std::chrono::steady_clock::now();
    if (!got || bench.h.leaves->waiting() != 0) {
      orvex_bench::fail(state, "the lease was not granted by the remembered approval");
      return;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    Value release(orvex_json::Object{{"leaseId", Value(*got->string_at("id"))}});
    (void)bench.call(ruza, "seat.release", release);
  }
  state.counters["p95_ms"] = orvex_bench::percentile(ms, 95);
}
BENCHMARK(BM_LeaseWithARememberedApproval)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_StatusWith40Windows(benchmark::State& state) {
  Workbench bench;
  const Caller scribe = Caller::agent("code", std::string("scribe"));
  const Value none = orvex_testing::json("{}");
  if (auto first = bench.call(scribe, "seat.status", none); !first || first->find("windows")->as_array().size() < 29) {
    orvex_bench::fail(state, "the status does not list the workspace's windows");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(bench.call(scribe, "seat.status", none));
}
BENCHMARK(BM_StatusWith40Windows)->Unit(benchmark::kMicrosecond);

}  // namespace
