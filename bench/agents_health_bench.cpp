// One round of judging the health of 100 agent windows, the inventory that feeds it excluded.
//
// The signals of the 100 windows are built once, as the health loop builds them from the rows of
// one inventory: a mix of healthy sessions, sessions with a trouble note to read for a rate limit
// (a few hundred bytes of text), quiet running turns, prompts being delivered and wedged
// terminals. Each iteration is what the loop does with them in one round: for every window the
// previous state (`Watch::get`), `assess`, `Watch::observe` and `Watch::annotate`, then
// `Watch::retain` with the seen windows. Every fourth round the quiet windows cross a threshold, so
// rounds with and without changes both count. Publishing is not part of it. Goal: under 1 ms per
// round.
#include <benchmark/benchmark.h>

#include <set>
#include <string>
#include <vector>

#include "desktop/agents/health.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"

namespace {

using orvex_agents::health::Signals;

constexpr int kWindows = 100;

orvex_json::Value session(int i) {
  std::string note = "upstream answered: ";
  for (int k = 0; k < 8; ++k) note += "the provider could not serve the request in time, retrying ";
  if (i % 10 == 3) note += "(HTTP 429)";
  std::string text;
  switch (i % 5) {
    case 0:
      text = R"({"working":true,"deliveryState":"idle","health":{"pty":"ok","cli":"found"}})";
      break;
    case 1:
      text = R"({"working":false,"trouble":{"kind":"network","note":")" + note + R"("}})";
      break;
    case 2:
      text = R"({"working":true,"health":{"delivery":{"state":"submitting"},"fault":{"note":")" + note + R"("}}})";
      break;
    case 3:
      text = R"({"working":false,"waitingForYou":"   ","health":{"fault":{"kind":"auth","note":")" + note + R"("}}})";
      break;
    default:
      text = R"({"working":true,"waitingForYou":"approve the edit?"})";
      break;
  }
  return *orvex_json::read(text);
}

std::vector<std::string> window_ids() {
  std::vector<std::string> ids;
  for (int i = 0; i < kWindows; ++i) ids.push_back("w" + std::to_string(i));
  return ids;
}

std::vector<Signals> signals(bool quiet) {
  std::vector<Signals> out;
  for (int i = 0; i < kWindows; ++i) {
    Signals s{.detail = "live", .session = session(i), .served = true};
    s.quiet_ms = quiet ? 90'000 : 5'000;
    if (i % 17 == 0) s.input_waiting_ms = 20'000 + static_cast<std::uint64_t>(i);
    if (i % 23 == 0) s.detail = "unreachable";
    out.push_back(std::move(s));
  }
  return out;
}

void BM_HealthRound(benchmark::State& state) {
  const std::vector<std::string> ids = window_ids();
  const std::vector<Signals> calm = signals(false);
  const std::vector<Signals> quiet = signals(true);
  const orvex_agents::health::Continuity continuity{.session = "continued"};
  orvex_agents::health::Watch watch;
  std::size_t round = 0;
  std::size_t changes = 0;
  for (auto _ : state) {
    const std::vector<Signals>& now = (round++ % 4 == 3) ? quiet : calm;
    const std::string now_text = "2026-12-31T10:00:" + std::to_string(10 + round % 40) + "+00:00";
    std::set<std::string, std::less<>> seen;
    for (int i = 0; i < kWindows; ++i) {
      seen.insert(ids[i]);
      benchmark::DoNotOptimize(watch.get(ids[i]));
      const orvex_agents::health::Verdict verdict = orvex_agents::health::assess(now[i]);
      if (watch.observe(ids[i], verdict, now_text)) ++changes;
      benchmark::DoNotOptimize(watch.annotate(ids[i], continuity));
    }
    watch.retain(seen);
  }
  state.counters["changes_per_round"] =
      benchmark::Counter(static_cast<double>(changes) / static_cast<double>(round == 0 ? 1 : round));
}
BENCHMARK(BM_HealthRound)->Unit(benchmark::kMicrosecond);

// The assessment alone, for the 100 windows.
void BM_AssessOnly(benchmark::State& state) {
  const std::vector<Signals> quiet = signals(true);
  for (auto _ : state) {
    for (const Signals& s : quiet) benchmark::DoNotOptimize(orvex_agents::health::assess(s));
  }
}
BENCHMARK(BM_AssessOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
