// Element capture in a browser window of the real GTK layer (WebKitGTK views) with 20 browser
// windows open (bench/windows_gtk_host.h), on a page served by nginx on this machine, in one run
// under an X display (NO_AT_BRIDGE=1 cmake/xvfb-test.sh build-bench/bin/bench_computer_capture).
// The pair alternates within each iteration; times in milliseconds.
//   - the capture script on a page of 1,500 interactive elements, run quietly in the window's page
//     and read into the element list, beside a bare quiet evaluation of the same script whose
//     answer is left unread: goal "ratio_p95" at most 1.3 and "ours_p95_ms" at most 40.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/fail.h"
#include "bench/gtk_bench.h"
#include "bench/windows_gtk_host.h"
#include "desktop/browser/browser_parity/state.h"
#include "desktop/computer-use/computer/elements.h"
#include "desktop/windows/quiet_eval.h"
#include "libs/testing/files.h"
#include "libs/testing/nginx.h"

namespace {

using orvex_bench::gtk::fail_unless;
using orvex_bench::windows_gtk::go;
using orvex_bench::windows_gtk::run;
using orvex_json::Value;
using World = orvex_bench::windows_gtk::World;
namespace elements = orvex_computer_use::computer::elements;

constexpr std::string_view kBench = "computer capture bench";
constexpr int kWarmup = 5;

World* g_world = nullptr;
orvex_testing::Nginx* g_nginx = nullptr;

// 1,500 buttons, links, fields and checkboxes in a wrapping grid, the first rows on screen and the
// rest below it, as a long form or listing is.
std::string elements_page() {
  std::string page =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>Elements</title><style>"
      "main{display:flex;flex-wrap:wrap;gap:2px}main>*{width:40px;height:16px;font:10px sans-serif;margin:0}"
      "</style></head><body><main>";
  for (int i = 0; i < 1500; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 4) {
      case 0: page += "<button>Do " + n + "</button>"; break;
      case 1: page += "<a href=\"/item/" + n + "\">Item " + n + "</a>"; break;
      case 2: page += "<input placeholder=\"Field " + n + "\" value=\"v" + n + "\">"; break;
      default: page += "<input type=checkbox aria-label=\"Pick " + n + "\">"; break;
    }
  }
  return page + "</main></body></html>";
}

void BM_CaptureBesideBareEvaluation(benchmark::State& state) {
  World& world = *g_world;
  const std::string id = world.open_ids[0];
  fail_unless(state, go(world, id, g_nginx->url("/elements.html")), "the elements page did not load");
  const std::string script = elements::capture_js();
  std::vector<double> ours;
  std::vector<double> bare;
  std::size_t kept = 0;
  std::uint64_t total = 0;
  const auto capture = [&] {
    const auto start = orvex_bench::windows_gtk::Clock::now();
    auto [answer, seconds] = run(world, orvex_windows::quiet_eval::browser(*world.host, id, script));
    (void)seconds;
    if (!answer) {
      orvex_bench::fail(state, answer.error().message.c_str());
      return 0.0;
    }
    const Value* value = answer->find("value");
    const elements::Capture c = elements::parse(value != nullptr ? *value : Value(), false, 0, 0, 0);
    const double elapsed = orvex_bench::gtk::seconds_since(start);
    kept = c.elements.size();
    total = c.total;
    return elapsed;
  };
  const auto evaluate = [&] {
    auto [answer, seconds] = run(world, orvex_windows::quiet_eval::browser(*world.host, id, script));
    if (!answer) orvex_bench::fail(state, answer.error().message.c_str());
    return seconds;
  };
  for (int i = 0; i < kWarmup; ++i) capture(), evaluate();
  if (kept != elements::kKeepLimit) {
    orvex_bench::fail(state, "the capture did not keep its limit of elements");
    return;
  }
  state.counters["kept"] = static_cast<double>(kept);
  state.counters["total"] = static_cast<double>(total);
  bool ours_first = true;
  for (auto _ : state) {
    if (ours_first) {
      ours.push_back(capture());
      bare.push_back(evaluate());
    } else {
      bare.push_back(evaluate());
      ours.push_back(capture());
    }
    ours_first = !ours_first;
  }
  orvex_bench::gtk::report_pair(state, ours, bare);
}
BENCHMARK(BM_CaptureBesideBareEvaluation)->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return orvex_bench::gtk::main(argc, argv, "orvex-computer-capture-home", [](const std::filesystem::path& home) {
    orvex_testing::Nginx nginx;
    orvex_testing::write_file(nginx.root() / "elements.html", elements_page());
    g_nginx = &nginx;
    World world(home, kBench);
    orvex_browser::browser_parity::State state;
    world.host->put_state(state);
    g_world = &world;
    benchmark::RunSpecifiedBenchmarks();
    g_world = nullptr;
    g_nginx = nullptr;
  });
}
