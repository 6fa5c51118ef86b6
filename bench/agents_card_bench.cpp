// One round of the status cards' refresh over 50 agent windows in which nothing changed (goal:
// under 200 µs, and no card sent): each window has its package's card, every other agent its own
// report, every fifth waits on the next agent, every seventh is owed a reply by its neighbour.
// The counter "sent" is the number of cards the measured rounds sent, and must stay 0.
#include <chrono>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "desktop/agents/awaiting.h"
#include "desktop/agents/card.h"
#include "desktop/settings/store.h"
#include "desktop/inbox/testing/fake_inbox_host.h"
#include "libs/testing/files.h"

namespace {

constexpr int kAgents = 50;

void BM_RefreshAllNothingChanged(benchmark::State& state) {
  namespace card = orvex_agents::card;
  using orvex_desktop_model::agent_status::ReportedState;
  orvex_testing::TempDir dir("orvex-card-bench");
  auto settings = orvex_settings::settings::SettingsStore::empty(dir.path() / "settings.json");
  auto host = orvex_testing::FakeInboxHost::make();
  host->set_settings(settings.get());
  const auto name = [](int i) { return "agent" + std::to_string(i); };
  for (int i = 0; i < kAgents; ++i) {
    host->add_instance({.name = name(i), .agent = name(i), .package_id = i % 2 == 0 ? "claude" : "codex",
                        .window_id = "w-" + std::to_string(i)},
                       "ws1");
  }
  card::Cards& cards = host->agent_state().cards.get();
  const std::int64_t now = card::now_ms(*host);
  for (int i = 0; i < kAgents; ++i) {
    const std::string window = "w-" + std::to_string(i);
    cards.set_window(window, card::PackageCard{.lines = {"Reading src/", "Running tests"},
                                               .state = i % 3 == 0 ? std::optional(card::AgentState::Working)
                                                                   : std::nullopt});
    if (i % 2 == 0) {
      std::optional<std::string> waits;
      if (i % 5 == 0) waits = name((i + 1) % kAgents);
      cards.store_report(name(i), card::SelfStatus{.task = "task " + std::to_string(i),
                                                   .state = ReportedState::Working,
                                                   .note = std::nullopt,
                                                   .ticket = "T-" + std::to_string(i),
                                                   .waiting_on = waits,
                                                   .at_ms = now});
    }
    if (i % 7 == 0) {
      host->agent_state().awaiting.get().set(name((i + 1) % kAgents), "e" + std::to_string(i), name(i), "?");
    }
  }
  card::refresh_all(*host);  // everything sent once

  auto events = host->bus().subscribe();
  for (auto _ : state) card::refresh_all(*host);
  std::size_t sent = 0;
  while (events.try_recv()) ++sent;
  state.counters["sent"] = static_cast<double>(sent);
}

BENCHMARK(BM_RefreshAllNothingChanged)->Unit(benchmark::kMicrosecond);

}  // namespace
