// The memory's model per stage request above the provider binding: the host's memory provider
// reads the settings, routes the stage's lane and builds the adapter on the blocking pool, beside
// building the same adapter alone (the peer) and alone on the blocking pool (what the hand-off to
// the pool costs by itself). The settings name the "custom" provider at a loopback address; nothing
// is sent.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "bench/fail.h"
#include "desktop/memory-engine/llm.h"
#include "desktop/provider/orvexcode.h"
#include "desktop/settings/store.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/fake_host.h"
#include "libs/testing/files.h"

namespace {

orvex_provider::orvexcode::BuildSources quiet_sources() {
  orvex_provider::orvexcode::BuildSources from;
  from.sources.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  from.sources.saved_keys = [] { return std::map<std::string, std::string>{}; };
  from.sources.sign_ins = nullptr;
  return from;
}

constexpr std::string_view kBase = "http://127.0.0.1:9/v1";

struct World {
  orvex_testing::TempDir tmp{"orvex-memory-host-bench"};
  std::shared_ptr<orvex_settings::settings::SettingsStore> store =
      orvex_settings::settings::SettingsStore::empty(tmp.path() / "settings.json");
  std::shared_ptr<orvex_testing::FakeHost> host = orvex_testing::FakeHost::make();
  orvex_engine::Engine engine{2, 2};
  std::shared_ptr<orvex_memory_engine::llm::LaneRouting> routing;

  World() {
    (void)store->update([](orvex_settings::settings::Settings& s) {
      s.provider.provider_id = "custom";
      s.provider.model_id = "main-model";
      s.provider.demo = false;
      s.provider.base_url = std::string(kBase);
      s.lanes.set(orvex_settings::lanes::Lane::Fast,
                  orvex_settings::lanes::ModelChoice{"custom", "fast-model", std::nullopt});
    });
    host->set_settings(store.get());
    routing = std::make_shared<orvex_memory_engine::llm::LaneRouting>(host, quiet_sources());
  }
};

World& world() {
  static World w;
  return w;
}

void BM_LanguageModelFor(benchmark::State& state) {
  const auto from = quiet_sources();
  for (auto _ : state) {
    auto model = orvex_provider::orvexcode::language_model_for("custom", "fast-model", std::string(kBase), from);
    benchmark::DoNotOptimize(model);
  }
}
BENCHMARK(BM_LanguageModelFor);

void BM_LanguageModelForOnTheBlockingPool(benchmark::State& state) {
  World& w = world();
  const auto from = quiet_sources();
  for (auto _ : state) {
    auto model = orvex_engine::block_on(w.engine, [&]() -> orvex_engine::Task<bool> {
      auto built = co_await orvex_engine::blocking(
          [&] { return orvex_provider::orvexcode::language_model_for("custom", "fast-model", std::string(kBase), from); });
      co_return built.has_value();
    }());
    benchmark::DoNotOptimize(model);
  }
}
BENCHMARK(BM_LanguageModelForOnTheBlockingPool);

// The settings read, the routing and the build, on the calling thread.
void BM_LaneRouting(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    auto model = w.routing->model("lane:fast");
    if (!model) orvex_bench::fail(state, "the lane did not route");
    benchmark::DoNotOptimize(model);
  }
}
BENCHMARK(BM_LaneRouting);

// What the host's memory provider does before the binding of each request.
void BM_HostLlmRouting(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    auto model = orvex_engine::block_on(w.engine, [&]() -> orvex_engine::Task<bool> {
      auto built = co_await orvex_engine::blocking([&] { return w.routing->model("lane:fast"); });
      co_return built.has_value();
    }());
    if (!model) orvex_bench::fail(state, "the lane did not route");
    benchmark::DoNotOptimize(model);
  }
}
BENCHMARK(BM_HostLlmRouting);

}  // namespace
