// A package's question reaching the person: from package code calling `op_app_ask` to the card
// listed by the question broker (the question decoded, checked, redacted by public mode and
// raised off the isolate), beside a bare `AskBroker::raise_with_timeout` of the same card on the
// same broker. Goal: the op's card listed within 2 ms ("ask_ms"). Each card is then answered and
// its audit line written before the next, outside the timed part.
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/fail.h"
#include "bench/kept.h"
#include "bench/package_runtime.h"
#include "desktop/app-host/package_asks.h"
#include "desktop/consent/consent.h"
#include "desktop/host/events.h"
#include "desktop/settings/store.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/testing/env.h"
#include "desktop/app-host/testing/fake_app_host_env.h"
#include "desktop/consent/testing/fake_workbench.h"
#include "libs/testing/files.h"

namespace {

using Clock = std::chrono::steady_clock;
using orvex_json::Value;

const Value& fields() {
  static const Value made = *orvex_json::read(
      R"([{"kind":"choice","id":"decision","label":"","options":[{"value":"approve","label":"Approve"},)"
      R"({"value":"reject","label":"Reject","danger":true}]}])");
  return made;
}

struct Bench {
  Bench() {
    ::setenv("HOME", home.path().c_str(), 1);
    ::unsetenv("VAVOVEZ_ER_SETTINGS");
    wb->set_consent(consent.get());
    wb->fake_host().set_settings(settings.get());
    consent->attach(wb);
    env->fake_host->set_settings(settings.get());
    env->on_raise_ask = [this](std::string from, std::string title, Value card, std::optional<std::string> window,
                               std::chrono::nanoseconds limit) {
      return consent->asks->raise_with_timeout(std::move(from), std::move(title), std::move(card), std::move(window),
                                               limit);
    };
    ctx->manifest.id = "mailer";
    ctx->manifest.permissions.assistant.value = true;
    ctx->env = env;
  }

  // Waits for the one card, answers it and answers how long it took to be listed.
  std::chrono::duration<double> answer_one(Clock::time_point start) {
    std::string id;
    while (id.empty()) {
      for (const Value& card : consent->asks->pending()) id = card.find("id")->as_string();
    }
    const auto listed = Clock::now() - start;
    consent->asks->answer(id, *orvex_json::read(R"({"decision":"approve"})"));
    return listed;
  }

  orvex_testing::SavedEnv saved{"HOME", "VAVOVEZ_ER_SETTINGS"};
  orvex_testing::TempDir home{"orvex-bench-app-ask"};
  orvex_engine::Engine* engine = new orvex_engine::Engine(4);  // kept: its workers outlive main's return
  std::shared_ptr<orvex_host::events::EventBus> bus = std::make_shared<orvex_host::events::EventBus>();
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings =
      orvex_settings::settings::SettingsStore::empty(home.path() / "settings.json");
  std::unique_ptr<orvex_consent::workbench::Consent> consent = std::make_unique<orvex_consent::workbench::Consent>(
      orvex_consent::workbench::BrokerEnv{bus, std::make_shared<orvex_clock::SystemClock>(), engine});
  std::shared_ptr<orvex_testing::FakeWorkbench> wb = std::make_shared<orvex_testing::FakeWorkbench>();
  std::shared_ptr<orvex_testing::FakeAppHostEnv> env = orvex_testing::FakeAppHostEnv::make();
  std::shared_ptr<orvex_app_host::AppCtx> ctx = std::make_shared<orvex_app_host::AppCtx>();
};

Bench& bench() {
  static Bench* made = orvex_bench::kept<Bench>([](Bench& b) { return b.home.path(); });
  return *made;
}

void BM_AppAskCardRaised(benchmark::State& state) {
  Bench& b = bench();
  orvex_app_host::app_ext::Bodies bodies;
  orvex_app_host::package_asks::add_to(bodies);
  auto runtime = orvex_bench::package_runtime(state, *b.engine, std::move(bodies), b.ctx);
  if (!runtime) return;
  double ours_total = 0;
  double bare_total = 0;
  bool failed = false;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    failed |= !runtime->execute_script("<ask>", R"(__ops.op_app_ask('{"title":"Send the report?"}');)");
    const double ours = b.answer_one(start).count();
    failed |= !runtime->run_event_loop();

    const Clock::time_point bare_start = Clock::now();
    auto bare = orvex_engine::spawn(*b.engine, b.consent->asks->raise_with_timeout(
                                                   "mailer", "Send the report?", fields(), std::nullopt,
                                                   orvex_app_host::package_asks::kAskLimit));
    bare_total += b.answer_one(bare_start).count();
    benchmark::DoNotOptimize(bare.get());

    ours_total += ours;
    state.SetIterationTime(ours);
  }
  if (failed) orvex_bench::fail(state, "a round failed");
  const double n = state.iterations() > 0 ? static_cast<double>(state.iterations()) : 1;
  state.counters["goal_ms"] = 2.0;
  state.counters["ask_ms"] = ours_total / n * 1e3;
  state.counters["bare_ms"] = bare_total / n * 1e3;
  if (bare_total > 0) state.counters["ratio"] = ours_total / bare_total;
}
BENCHMARK(BM_AppAskCardRaised)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
