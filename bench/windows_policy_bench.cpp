// The navigation policy of agent-owned browser windows on the fake host: `decide` for a window an
// agent owns, among 40 windows, going to a public name whose verdict is already recorded (goal: at
// most 20 µs; it runs on the main thread for every navigation), and `seat_url` on a typed address
// and on full URLs (goal: at most 5 µs). The bare WHATWG parse of the same URL is the peer.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/fail.h"
#include "desktop/windows/owned_nav.h"
#include "desktop/windows/tests/fixture.h"
#include "desktop/windows/urls.h"
#include "libs/platform/url/url.h"

namespace {

namespace nav = orvex_windows::owned_nav;
namespace urls = orvex_windows::urls;
using orvex_desktop_model::WindowKind;

constexpr std::string_view kUrl = "https://docs.example.com/guide/start?lang=en#install";

void BM_DecideWarmVerdict(benchmark::State& bench) {
  orvex_windows::testing::Fixture f;
  for (int i = 1; i <= 40; ++i) {
    orvex_desktop_model::WindowInfo& w = f.add("p" + std::to_string(i), WindowKind::Browser, {0, 0, 400, 300}, i);
    if (i == 40) w.owner = "agent:scout";
  }
  nav::with_verdicts([&](nav::Verdicts& verdicts) {
    verdicts.clear();
    verdicts.keep("docs.example.com", std::nullopt, f.clock->steady_now());
  });
  for (auto _ : bench) {
    bool allowed = nav::decide(*f.host, "p40", kUrl, false);
    benchmark::DoNotOptimize(allowed);
  }
  if (!nav::decide(*f.host, "p40", kUrl, false)) orvex_bench::fail(bench, "the warm verdict did not allow");
}
BENCHMARK(BM_DecideWarmVerdict)->Unit(benchmark::kMicrosecond);

void BM_SeatUrlFull(benchmark::State& bench) {
  const urls::OwnPorts ports = std::vector<std::uint16_t>{4100, 4101};
  for (auto _ : bench) {
    auto answer = urls::seat_url(kUrl, ports);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_SeatUrlFull)->Unit(benchmark::kMicrosecond);

void BM_SeatUrlTyped(benchmark::State& bench) {
  const urls::OwnPorts ports = std::vector<std::uint16_t>{4100, 4101};
  for (auto _ : bench) {
    auto answer = urls::seat_url("  docs.example.com/guide ", ports);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_SeatUrlTyped)->Unit(benchmark::kMicrosecond);

void BM_SeatUrlLoopbackV6(benchmark::State& bench) {
  const urls::OwnPorts ports = std::vector<std::uint16_t>{4100, 4101};
  for (auto _ : bench) {
    auto answer = urls::seat_url("http://[::ffff:127.0.0.1]:4100/", ports);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_SeatUrlLoopbackV6)->Unit(benchmark::kMicrosecond);

// The peer: the parse alone.
void BM_BareParse(benchmark::State& bench) {
  for (auto _ : bench) {
    auto parsed = orvex_url::parse(kUrl);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_BareParse)->Unit(benchmark::kMicrosecond);

}  // namespace
