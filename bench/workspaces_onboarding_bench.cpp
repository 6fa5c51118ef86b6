// `system.onboardingStatus`: the first-run path's stages worked out on a fake host over a real
// settings file (three workspaces, one open, one milestone marked), a provider port answering its
// status and a consent port answering an audit of 200 records whose latest refusal lies at the
// start, so the walk back reads them all; then the assistant's name put in, as the command does.
// Goal: at most 1 ms a status.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "desktop/chat/behavior.h"
#include "desktop/workspaces/onboarding.h"
#include "desktop/workspaces/tests/world.h"
#include "libs/platform/json/value.h"

namespace {

using orvex_host::ports::Dispatched;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_workspaces::testing::workspace;

struct Bench {
  Bench() {
    world.seed({workspace("ws-1", "Alpha"), workspace("ws-2", "Beta"), workspace("ws-3", "Gamma")}, "ws-2");
    auto marked =
        world.store().update([](orvex_settings::settings::Settings& s) { s.setup.golden_path = {"permissions"}; });
    if (!marked) throw std::runtime_error(marked.error().message);

    auto provider = std::make_shared<orvex_testing::FakeProviderPort>();
    provider->on_dispatch([](orvex_host::host::Host&, const orvex_wm_types::caller::Caller&, std::string_view verb,
                             Value) -> Dispatched {
      if (verb != "status") return std::nullopt;
      return Dispatched(
          Value(Object{{"ready", true}, {"demo", false}, {"message", "Using local-model."}, {"action", Value()}}));
    });
    world.host().set_provider(provider);

    Array records;
    records.push_back(Value(Object{{"capability", "net.fetch"}, {"subject", "example.com"}, {"granted", false}}));
    for (int i = 1; i < 200; ++i) {
      records.push_back(
          Value(Object{{"capability", "fs.read"}, {"subject", fmt::format("/work/file-{}", i)}, {"granted", true}}));
    }
    auto consent = std::make_shared<orvex_testing::FakeConsentPort>();
    consent->on_dispatch([audit = Value(std::move(records))](orvex_host::host::Host&,
                                                             const orvex_wm_types::caller::Caller&, std::string_view verb,
                                                             Value) -> Dispatched {
      if (verb != "audit") return std::nullopt;
      return Dispatched(audit);
    });
    world.host().set_consent(consent);
  }

  orvex_workspaces::testing::World world;
};

void BM_OnboardingStatus(benchmark::State& state) {
  Bench bench;
  for (auto _ : state) {
    Value status = orvex_workspaces::onboarding::status(bench.world.host());
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_OnboardingStatus)->Unit(benchmark::kMicrosecond);

// As the command answers it: the status with the configured assistant name in place of "Vidir".
void BM_OnboardingStatusRenamed(benchmark::State& state) {
  Bench bench;
  for (auto _ : state) {
    Value status = orvex_workspaces::onboarding::status(bench.world.host());
    Value renamed =
        orvex_chat::chat::behavior::renamed(std::move(status), bench.world.store().get()->prompt.behavior);
    benchmark::DoNotOptimize(renamed);
  }
}
BENCHMARK(BM_OnboardingStatusRenamed)->Unit(benchmark::kMicrosecond);

}  // namespace
