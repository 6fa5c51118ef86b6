// `tools.which` over the command port of the real `orvex-desktop` (headless, its own HOME and
// tools folder holding one install), one request per call on a fresh connection, beside
// `system.ping` over the same port: the port's own floor. Goal: tools.which p99 under 2 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/percentile.h"
#include "libs/testing/files.h"
#include "libs/testing/launch.h"
#include "libs/testing/port_client.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

namespace fs = std::filesystem;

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
      R"({"id":"uv","version":"0.13.1","arch":")" + arch +
          R"(","url":"https://example.org/uv","sha256":")" + std::string(64, 'a') +
          R"(","size":1,"programs":{"uv":"uv","uvx":"uvx"},"licence":"MIT","source":"https://example.org",)"
          R"("installedAt":"2026-12-01T10:00:00Z","requestedBy":"console"})");
}

double call_ms(std::uint16_t port, const std::string& body) {
  const std::string request = orvex_testing::http_request("POST", "/command", body,
                                                          std::string("Bearer ") + orvex_testing::kLaunchToken);
  const auto start = std::chrono::steady_clock::now();
  const std::string answer = orvex_testing::http_exchange(port, request);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (answer.find(R"("ok":true)") == std::string::npos) throw std::runtime_error("the call failed: " + answer);
  return ms;
}

void BM_ToolsWhichOverThePortBesidePing(benchmark::State& state) {
  orvex_testing::TempDir dir("orvex-tools-which-bench");
  install_uv(dir.path() / "tools");
  orvex_testing::Launch launch(ORVEX_DESKTOP_BINARY, dir.path() / "home",
                               {.env = {{"ORVEX_TOOLS_DIR", (dir.path() / "tools").string()}}});
  const auto port = launch.port();
  if (!port) {
    state.SkipWithError("the program did not start");
    return;
  }
  const auto p = static_cast<std::uint16_t>(*port);
  const std::string which = R"({"cmd":"tools.which","args":{"id":"uv","program":"uvx"}})";
  const std::string ping = R"({"cmd":"system.ping"})";
  for (int i = 0; i < 200; ++i) call_ms(p, which), call_ms(p, ping);  // warm both paths
  std::vector<double> ours;
  std::vector<double> floor;
  bool ours_first = true;
  for (auto _ : state) {
    orvex_bench::run_alternating(ours_first, [&] { ours.push_back(call_ms(p, which)); },
                                 [&] { floor.push_back(call_ms(p, ping)); });
  }
  orvex_bench::report_pair_ms(state, ours, "ping_", floor);
}
BENCHMARK(BM_ToolsWhichOverThePortBesidePing)->Iterations(3000)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
