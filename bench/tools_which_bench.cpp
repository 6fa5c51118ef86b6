// `tools.which` over the command port of the real `orvex-desktop` (its own HOME and a tools folder
// holding one install), one request at a time on one WebSocket, beside `system.ping` on the same
// socket: the port's own floor. Both arms alternate in each iteration; times in milliseconds.
// Goal: tools.which p99 under 2 ms. Headless when run without DISPLAY.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench/percentile.h"
#include "bench/program_port.h"
#include "libs/testing/files.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

namespace fs = std::filesystem;
using orvex_bench::program_port::Arm;
using orvex_bench::program_port::Client;
using orvex_bench::program_port::Program;

// A tools folder with uv 0.13.1 installed for this machine.
void install_uv(const fs::path& tools) {
#if defined(__aarch64__)
  const std::string arch = "linux-arm64";
#else
  const std::string arch = "linux-x64";
#endif
  const fs::path folder = tools / "uv" / "0.13.1" / arch;
  orvex_testing::write_file(folder / "files" / "uv", "#!/bin/sh\n");
  orvex_testing::write_file(folder / "files" / "uvx", "#!/bin/sh\n");
  orvex_testing::write_file(
      folder / "receipt.json",
      R"({"id":"uv","version":"0.13.1","arch":")" + arch + R"(","url":"https://example.org/uv","sha256":")" +
          std::string(64, 'a') +
          R"(","size":1,"programs":{"uv":"uv","uvx":"uvx"},"licence":"MIT","source":"https://example.org",)"
          R"("installedAt":"2026-12-01T10:00:00Z","requestedBy":"console"})");
}

void BM_ToolsWhichOverThePortBesidePing(benchmark::State& state) {
  orvex_testing::TempDir tools("orvex-tools-which-bench");
  install_uv(tools.path());
  Program program("orvex-tools-which-program", {{"ORVEX_TOOLS_DIR", tools.path().string()}});
  const auto port = program.port();
  if (!port) {
    state.SkipWithError("the program did not start");
    return;
  }
  Client client(*port);
  constexpr std::string_view kWhich = R"({"id":"uv","program":"uvx"})";
  Arm which;
  Arm ping;
  for (int i = 0; i < 200; ++i) {  // both paths warm
    (void)client.call("tools.which", kWhich);
    (void)client.call("system.ping", "{}");
  }
  bool failed = false;
  bool which_first = true;
  for (auto _ : state) {
    orvex_bench::run_alternating(
        which_first, [&] { failed = !which.time(client, "tools.which", kWhich) || failed; },
        [&] { failed = !ping.time(client, "system.ping", "{}") || failed; });
  }
  if (failed) state.SkipWithError("a call failed");
  const double ping_p50 = ping.p50();
  which.set(state, "which", ping_p50);
  ping.set(state, "ping", 0);
}
BENCHMARK(BM_ToolsWhichOverThePortBesidePing)->Iterations(3000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
