// A package drawing a diagram over the command port, end to end on the real program: `orvex-desktop`
// (a temporary HOME, the test frontend as its UI) with the fixture package "diagrammer", its
// "diagrams" permission approved in the settings file it starts with, and one WebSocket client of
// the command port sending one request at a time, timed from writing it to reading its answer. In
// one run, alternating: `apps.diagrammer.render` of a 10-node D2 diagram, and the same package's
// `apps.diagrammer.fixed`, which answers a fixed string (the floor of a package command).
// Goal: render's p99 at most 2 times fixed's p99.
//
//   cmake/xvfb-test.sh bench_diagram_port
#include <benchmark/benchmark.h>

#include <string>

#include "bench/fail.h"
#include "libs/platform/json/quote.h"
#include "libs/testing/files.h"
#include "desktop/apps/testing/packages/fixtures.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program"
#endif
#ifndef ORVEX_TEST_FRONTEND
#error "ORVEX_TEST_FRONTEND must name the test frontend folder"
#endif

#include "bench/program_port.h"

namespace {

using orvex_bench::program_port::Arm;
using orvex_bench::program_port::Client;
using orvex_bench::program_port::Program;

constexpr int kRounds = 400;

// Ten boxes in two rows, joined in a chain and across.
std::string ten_nodes() {
  std::string source;
  for (int i = 0; i < 9; ++i) source += "n" + std::to_string(i) + " -> n" + std::to_string(i + 1) + "\n";
  source += "n0 -> n5: across\nn2 -> n7\n";
  return source;
}

void BM_DiagramOverThePort(benchmark::State& state) {
  orvex_testing::TempDir apps("orvex-diagram-port-apps");
  if (!orvex_testing::packages::diagrammer(apps.path())) orvex_bench::fail(state, "the package was not written");
  Program program("orvex-diagram-port", {{"VAVOVEZ_ER_APPS_DIR", apps.path().string()}}, false,
                  [](const std::filesystem::path& home) {
                    orvex_testing::write_file(home / ".orvex-desktop" / "settings.json",
                                              R"({"approvedPermissions": {"diagrammer": ["diagrams"]}})");
                  });
  const auto port = program.port();
  if (!port) orvex_bench::fail(state, "the program wrote no endpoint file");
  Client client(*port);
  const std::string render = R"({"language": "d2", "source": )" + orvex_json::quoted(ten_nodes()) + "}";
  auto drawn = [&] {
    const auto [answer, took] = client.call("apps.diagrammer.render", render);
    const orvex_json::Value* result = answer.find("result");
    return Client::succeeded(answer) && result != nullptr && result->string_at("svg") != nullptr;
  };
  // The package starts with its first call.
  for (int i = 0; i < 20; ++i) {
    if (!drawn()) orvex_bench::fail(state, "the diagram was not drawn");
  }
  Arm ours;
  Arm fixed;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      if (!ours.time(client, "apps.diagrammer.render", render)) orvex_bench::fail(state, "render failed");
      if (!fixed.time(client, "apps.diagrammer.fixed", "{}")) orvex_bench::fail(state, "fixed failed");
    }
  }
  ours.set(state, "render", fixed.p50());
  fixed.set(state, "fixed", 0);
  std::sort(ours.ms.begin(), ours.ms.end());
  std::sort(fixed.ms.begin(), fixed.ms.end());
  const auto p99 = [](const std::vector<double>& ms) { return ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]; };
  state.counters["render_p99_to_fixed_p99"] = p99(ours.ms) / p99(fixed.ms);
}
BENCHMARK(BM_DiagramOverThePort)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
