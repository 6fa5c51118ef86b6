// The checks in front of real input, on the input tests' host (a real window registry, 40 windows
// on the canvas, a main window at (100, 50)). Goals: a window point resolved to the screen and
// its screen point checked against the permission card and the protected panels in at most 5 µs;
// the consent step of a caller holding a stored grant (on the real grant store) in at most 20 µs.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>

#include "bench/fail.h"
#include "desktop/computer-use/input/consent.h"
#include "desktop/computer-use/input/guard.h"
#include "desktop/computer-use/input/tests/input_fixture.h"
#include "desktop/consent/grants.h"
#include "libs/platform/engine/engine.h"

namespace {

namespace input = orvex_computer_use::input;
using orvex_desktop_model::WindowKind;
using orvex_wm_types::caller::Caller;

constexpr int kWindows = 40;

// The grant calls on the real store; everything else keeps its default.
class StoreLeaves final : public orvex_computer_use::seams::ComputerLeaves {
 public:
  bool grant_allows_literal(orvex_host::host::Host&, std::string_view command, std::string_view subject,
                            const std::optional<std::string>& workspace) override {
    return store.allows_literal(command, subject, workspace);
  }
  orvex_consent::grants::GrantStore store;
};

struct Canvas {
  input::testing::InputHost h;
  Canvas() {
    for (int i = 0; i < kWindows; ++i) {
      // Eight columns and five rows over the 1600 × 1000 canvas, each window over its neighbours.
      const double x = 10 + (i % 8) * 150;
      const double y = 10 + (i / 8) * 140;
      h.add(fmt::format("w{}", i), i % 10 == 5 ? WindowKind::Settings : WindowKind::Browser,
            orvex_desktop_chrome::WindowRect{x, y, 320, 260}, i);
    }
  }
};

void BM_ResolveAndCheckThePoint(benchmark::State& state) {
  Canvas canvas;
  // The top window: nothing is in front of it, and every window is looked through to know.
  const std::string target = fmt::format("w{}", kWindows - 1);
  if (auto first = input::resolve(*canvas.h.host, target, 40, 40); !first) {
    orvex_bench::fail(state, ("the target window does not resolve: " + first.error().message).c_str());
    return;
  }
  for (auto _ : state) {
    auto resolved = input::resolve(*canvas.h.host, target, 40, 40);
    auto checked = input::guard::hard_point(*canvas.h.host, resolved->screen);
    benchmark::DoNotOptimize(checked);
  }
}
BENCHMARK(BM_ResolveAndCheckThePoint);

// Consent steps run back to back inside one task, so the figure is the step's own cost and not
// the engine's hop into the task: the time shown is that of 1000 steps, so milliseconds read as
// microseconds a step.
orvex_engine::Task<int> consent_steps(orvex_host::host::Host& host, int count) {
  int granted = 0;
  for (int i = 0; i < count; ++i) {
    auto consented = co_await input::ensure_consent(host, Caller(Caller::System{}));
    if (consented) ++granted;
  }
  co_return granted;
}

void BM_ConsentWithAStoredGrant(benchmark::State& state) {
  constexpr int kSteps = 1000;
  Canvas canvas;
  auto leaves = std::make_shared<StoreLeaves>();
  leaves->store.record_literal_grant(orvex_desktop_permissions::PermissionScope::Session, "input",
                                     input::input_subject(*canvas.h.host, "system"), "system", std::nullopt);
  orvex_computer_use::seams::Leaves kept{leaves};
  canvas.h.host->put_state(kept);
  orvex_engine::Engine engine(1);
  if (orvex_engine::block_on(engine, consent_steps(*canvas.h.host, 1)) != 1) {
    orvex_bench::fail(state, "the stored grant does not pass");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(orvex_engine::block_on(engine, consent_steps(*canvas.h.host, kSteps)));
}
BENCHMARK(BM_ConsentWithAStoredGrant)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
