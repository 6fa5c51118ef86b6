// The browser tools in process, on a window registry without views (the tests' `RegistryHost`)
// holding three browser windows of 8, 8 and 4 tabs that make up the agent's tab group:
//   - `site::permitted` for a tab on a four-label host that no grant covers, with 1,000 stored
//     "browser.site" grants in the real grant store behind the browser leaves (so every candidate
//     subject scans them all): goal at most 5 µs;
//   - `browser.batch` of 20 `tabsContext` actions beside the 20 `tabsContext` commands one after
//     another, each side one engine task awaited from this thread, the two alternating within each
//     iteration (bench/paired.h): goal "ratio" (batch over singles) at most 1.1.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/fail.h"
#include "bench/paired.h"
#include "desktop/browser/browser_parity/run.h"
#include "desktop/browser/browser_parity/site.h"
#include "desktop/browser/browser_parity/state.h"
#include "desktop/browser/seams.h"
#include "desktop/consent/grants.h"
#include "desktop/windows/tests/registry_host.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/value.h"

namespace {

namespace parity = orvex_browser::browser_parity;
using orvex_consent::grants::GrantStore;
using orvex_desktop_model::WindowKind;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;

constexpr int kGrants = 1000;
constexpr int kActions = 20;

// The grant queries on a real store, as the desktop's leaves make them.
class StoreLeaves final : public orvex_browser::seams::BrowserLeaves {
 public:
  bool grants_allow_host(std::string_view host, const std::optional<std::string>& workspace) override {
    return store.allows_host(host, workspace);
  }
  bool grants_allow_command(std::string_view command, std::string_view subject, std::string_view requester,
                            const std::optional<std::string>& workspace) override {
    return store.allows_command(command, subject, requester, workspace);
  }
  GrantStore store;
};

struct World {
  orvex_windows::testing::RegistryHost registry;
  parity::State state;
  std::shared_ptr<StoreLeaves> leaves = std::make_shared<StoreLeaves>();
  orvex_browser::seams::Leaves held{leaves};
  orvex_engine::Engine engine{2};
  Caller task = Caller::Task{"t1"};

  explicit World(int grants = kGrants) {
    registry.host->put_state(state);
    registry.host->put_state(held);
    for (int i = 0; i < grants; ++i) {
      leaves->store.record_command_grant(orvex_consent::grants::PermissionScope::Session, "browser.site",
                                         fmt::format("s{}.example.com", i), "system", std::nullopt);
    }
    // Three windows of 8, 8 and 4 members, each window's first tab owned by the group.
    const int sizes[] = {8, 8, 4};
    int next = 1;
    auto locked = registry.registry->lock();
    for (int w = 0; w < 3; ++w) {
      const std::string host_id = "p" + std::to_string(next);
      orvex_desktop_model::WindowInfo top;
      top.id = host_id;
      top.kind = WindowKind::Browser;
      top.url = "https://a.b.other.example.org/";
      for (int t = 0; t < sizes[w]; ++t) top.tabs.push_back("p" + std::to_string(next + t));
      top.active_tab = host_id;
      locked->windows.push_back(top);
      for (int t = 1; t < sizes[w]; ++t) {
        orvex_desktop_model::WindowInfo tab;
        tab.id = "p" + std::to_string(next + t);
        tab.kind = WindowKind::Browser;
        tab.url = "https://example.org/" + std::to_string(t);
        tab.host_id = host_id;
        locked->windows.push_back(std::move(tab));
      }
      state.groups["system"].push_back(host_id);
      next += sizes[w];
    }
  }
};

void BM_SitePermitted(benchmark::State& state) {
  World world;
  for (auto _ : state) {
    benchmark::DoNotOptimize(parity::site::permitted(*world.registry.host, world.task, "p1", "a.b.other.example.org"));
  }
}
BENCHMARK(BM_SitePermitted);

orvex_engine::Task<std::size_t> singles(World& world) {
  std::size_t ok = 0;
  for (int i = 0; i < kActions; ++i) {
    orvex_host::host::DispatchResult r =
        co_await parity::dispatch(*world.registry.host, world.task, "browser.tabsContext", Value());
    ok += r.has_value() ? 1 : 0;
  }
  co_return ok;
}

orvex_engine::Task<std::size_t> batched(World& world, Value args) {
  orvex_host::host::DispatchResult r =
      co_await parity::dispatch(*world.registry.host, world.task, "browser.batch", std::move(args));
  co_return r && r->find("ok") != nullptr && r->find("ok")->is_bool() && r->find("ok")->as_bool() ? kActions : 0;
}

void BM_BatchOfTwentyBesideSingles(benchmark::State& state) {
  World world;
  orvex_json::Array actions;
  for (int i = 0; i < kActions; ++i) {
    orvex_json::Object action;
    action.push_back("name", Value("tabsContext"));
    actions.emplace_back(std::move(action));
  }
  orvex_json::Object args;
  args.push_back("actions", Value(std::move(actions)));
  const Value batch_args(std::move(args));
  std::size_t answered = 0;
  const double ratio = orvex_bench::paired_ratio(
      state, [&] { answered += orvex_engine::block_on(world.engine, batched(world, batch_args)); },
      [&] { answered += orvex_engine::block_on(world.engine, singles(world)); });
  if (answered != static_cast<std::size_t>(2 * kActions) * state.iterations()) orvex_bench::fail(state, "a call failed");
  state.counters["ratio"] = ratio;
}
BENCHMARK(BM_BatchOfTwentyBesideSingles)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {
// The same check with no grant stored: what it costs besides the grant scans.
void BM_SitePermittedNoGrants(benchmark::State& state) {
  World world(0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(parity::site::permitted(*world.registry.host, world.task, "p1", "a.b.other.example.org"));
  }
}
BENCHMARK(BM_SitePermittedNoGrants);
}  // namespace
