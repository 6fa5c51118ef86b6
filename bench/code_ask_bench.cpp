// A script's question reaching the person: from code mode's `ask` hook being called to the card
// listed by the core's permission broker, beside a bare `PermissionBroker::request` raise of the
// same card on the same core. Goal: the hook's card listed within 2 ms ("hook_ms"), and the hook
// adding little to the bare raise ("ratio", hook time over bare time). The broker lists a card
// once its inbox copy is stored, so both include one task-database write.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>

#include "bench/kept.h"
#include "desktop/codemode/hooks.h"
#include "desktop/consent/broker.h"
#include "desktop/consent/consent.h"
#include "desktop/shell/core/core.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"

namespace {

using Clock = std::chrono::steady_clock;
using orvex_desktop_permissions::PermissionRequest;
using orvex_desktop_permissions::PermissionScope;

// The core as the program builds it, in a temporary home.
struct Bench {
  Bench() {
    setenv("HOME", home.path().c_str(), 1);
    setenv("VAVOVEZ_ER_SETTINGS", (home.path() / "profile" / "settings.json").c_str(), 1);
    setenv("ORVEX_SECRETS_FILE", (home.path() / "profile" / "secrets.json").c_str(), 1);
    setenv("DOZAVUZ_IZ_ERIZE_RE", (home.path() / "tasks.sqlite").c_str(), 1);
    orvex_engine::Engine::install(engine);
    core = orvex_desktop::api::Core::new_arc();
    broker = core->consent_state().security;
    hooks = orvex_codemode_host::codemode::hooks::hooks_of(*core);
  }

  orvex_testing::SavedEnv env{"HOME", "VAVOVEZ_ER_SETTINGS", "ORVEX_SECRETS_FILE", "DOZAVUZ_IZ_ERIZE_RE"};
  orvex_testing::TempDir home{"orvex-bench-code-ask"};
  orvex_engine::Engine engine{4};
  std::shared_ptr<orvex_desktop::api::Core> core;
  std::shared_ptr<orvex_consent::security::PermissionBroker> broker;
  std::shared_ptr<orvex_codemode_host::codemode::hooks::CodeHooks> hooks;
};

Bench& bench() {
  // Kept for the process: the engine's workers outlive main's return.
  static Bench* made = orvex_bench::kept<Bench>([](Bench& b) { return b.home.path(); });
  return *made;
}

// The card a script's read outside its folders puts to the person.
PermissionRequest card() {
  PermissionRequest request;
  request.requester = "system";
  request.capability = "fs.read";
  request.subject = "/srv/notes/plan.txt";
  request.title = "Read files here";
  request.excludes = "This does not allow changing them.";
  request.suggested_scopes = {PermissionScope::Once, PermissionScope::Session, PermissionScope::Workspace,
                              PermissionScope::Persistent};
  request.job_id = "bench-job";
  return request;
}

// Raises one card with `raise` (which answers the raiser's join handle), times it until the broker
// lists it, then declines it and waits for the raiser to end.
template <class Raise>
double raise_and_answer(Bench& b, Raise raise) {
  const Clock::time_point start = Clock::now();
  auto raiser = raise(b);
  std::string id;
  while (id.empty()) {
    for (const PermissionRequest& waiting : b.broker->snapshot()) id = waiting.id;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  b.broker->resolve(id, false, std::nullopt);
  benchmark::DoNotOptimize(raiser.get());
  return seconds;
}

// Each iteration raises the card through the hook and then bare, so that both meet the same
// inbox (each card's copy is one more event in it); the iteration's time is the hook's.
void BM_CodeHookAsk(benchmark::State& state) {
  Bench& b = bench();
  double hook_total = 0;
  double bare_total = 0;
  for (auto _ : state) {
    const double hook = raise_and_answer(b, [](Bench& on) {
      return orvex_engine::spawn(on.engine, on.hooks->ask(*on.core, card()));
    });
    bare_total += raise_and_answer(b, [](Bench& on) {
      return orvex_engine::spawn(on.engine, on.broker->request(card()));
    });
    hook_total += hook;
    state.SetIterationTime(hook);
  }
  const double n = state.iterations() > 0 ? static_cast<double>(state.iterations()) : 1;
  state.counters["goal_ms"] = 2.0;
  state.counters["hook_ms"] = hook_total / n * 1e3;
  state.counters["bare_ms"] = bare_total / n * 1e3;
  if (bare_total > 0) state.counters["ratio"] = hook_total / bare_total;
}
BENCHMARK(BM_CodeHookAsk)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
