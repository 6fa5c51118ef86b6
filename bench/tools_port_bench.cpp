// The tools queries over the command port of the real `orvex-desktop` (its own HOME, a tools
// folder of the benchmark's and a signed registry of its own named by ORVEX_TOOLS_REGISTRY), one
// request at a time on one WebSocket, each beside `system.ping` on the same socket: the port's
// own floor. Both arms alternate in each iteration; times in milliseconds. Headless when run
// without DISPLAY.
//   - which: `tools.which` of a program of the one install; goal p99 under 2 ms;
//   - list: `tools.list` with 20 registry tools and 40 installs (two versions of each); goal p99
//     under 3 ms.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/fail.h"
#include "bench/percentile.h"
#include "bench/program_port.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/files.h"
#include "libs/testing/minisign.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

namespace fs = std::filesystem;
using orvex_bench::program_port::Arm;
using orvex_bench::program_port::Client;
using orvex_bench::program_port::Program;

#if defined(__aarch64__)
constexpr std::string_view kArch = "linux-arm64";
#else
constexpr std::string_view kArch = "linux-x64";
#endif

// An install of the tool's version for this machine, its one program named after the tool.
void install(const fs::path& tools, const std::string& id, const std::string& version) {
  const fs::path folder = tools / id / version / std::string(kArch);
  orvex_testing::write_file(folder / "files" / id, "#!/bin/sh\n");
  orvex_testing::write_file(
      folder / "receipt.json",
      R"({"id":")" + id + R"(","version":")" + version + R"(","arch":")" + std::string(kArch) +
          R"(","url":"https://example.org/)" + id + R"(","sha256":")" + std::string(64, 'a') +
          R"(","size":1,"programs":{")" + id + R"(":")" + id +
          R"("},"licence":"MIT","source":"https://example.org","installedAt":"2026-12-01T10:00:00Z",)"
          R"("requestedBy":"console"})");
}

// A registry of `tools` tools named tool-01 ..., each with the versions 1.0.0 and 1.1.0 for this
// machine.
std::string registry_document(int tools) {
  std::string doc = R"({"schema":1,"serial":1,"generated":"2026-12-01T00:00:00Z","expires":"2099-01-01T00:00:00Z","tools":{)";
  for (int t = 1; t <= tools; ++t) {
    const std::string id = (t < 10 ? "tool-0" : "tool-") + std::to_string(t);
    if (t > 1) doc += ',';
    doc += '"' + id + R"(":{"name":")" + id + R"(","summary":"One of the benchmark's tools.","homepage":"https://example.org/)" +
           id + R"(","tier":1,"programs":[")" + id + R"("],"versions":{)";
    for (const char* version : {"1.0.0", "1.1.0"}) {
      if (std::string_view(version) != "1.0.0") doc += ',';
      doc += std::string("\"") + version + R"(":{"licence":{"spdx":"MIT","text":"https://example.org/licence"},)"
             R"("source":{"url":"https://example.org/source"},"builder":"the maintainers","artifacts":{")" +
             std::string(kArch) + R"(":{"url":"https://example.org/)" + id + "-" + version +
             R"(.tar.gz","sha256":")" + std::string(64, 'b') + R"(","size":4096,"format":"tar.gz","files":{")" +
             id + R"(":{"path":")" + id + R"("}}}}})";
    }
    doc += "}}";
  }
  return doc + "}}";
}

// The program with a tools folder of 20 tools, two versions each, and the signed registry
// listing them.
struct ToolsProgram {
  orvex_testing::TempDir dir{"orvex-tools-port-bench"};
  std::optional<Program> program;

  ToolsProgram() {
    const fs::path tools = dir.path() / "tools";
    for (int t = 1; t <= 20; ++t) {
      const std::string id = (t < 10 ? "tool-0" : "tool-") + std::to_string(t);
      install(tools, id, "1.0.0");
      install(tools, id, "1.1.0");
    }
    orvex_testing::Minisign minisign(dir.path());
    const orvex_testing::MinisignKey key = minisign.key("registry");
    const std::string document = registry_document(20);
    orvex_testing::write_file(dir.path() / "published" / "tools.json", document);
    orvex_testing::write_file(dir.path() / "published" / "tools.json.minisig", minisign.sign(key, document));
    const fs::path source = dir.path() / "source.json";
    orvex_testing::write_file(
        source, orvex_json::to_string(orvex_json::Value(orvex_json::Object{
                    {"url", orvex_json::Value("file://" + (dir.path() / "published" / "tools.json").string())},
                    {"publicKey", orvex_json::Value(key.public_key)}})));
    fs::permissions(source, fs::perms::owner_read | fs::perms::owner_write);
    program.emplace("orvex-tools-port-program", std::vector<std::pair<std::string, std::string>>{
                                                    {"ORVEX_TOOLS_DIR", tools.string()},
                                                    {"ORVEX_TOOLS_REGISTRY", source.string()}});
  }
};

// Times `cmd` beside system.ping, both warmed first.
void beside_ping(benchmark::State& state, std::string_view name, std::string_view cmd, std::string_view args) {
  ToolsProgram tools;
  const auto port = tools.program->port();
  if (!port) {
    orvex_bench::fail(state, "the program did not start");
    return;
  }
  Client client(*port);
  Arm ours;
  Arm ping;
  for (int i = 0; i < 200; ++i) {
    (void)client.call(cmd, args);
    (void)client.call("system.ping", "{}");
  }
  bool failed = false;
  bool ours_first = true;
  for (auto _ : state) {
    orvex_bench::run_alternating(
        ours_first, [&] { failed = !ours.time(client, cmd, args) || failed; },
        [&] { failed = !ping.time(client, "system.ping", "{}") || failed; });
  }
  if (failed) orvex_bench::fail(state, "a call failed");
  const double ping_p50 = ping.p50();
  ours.set(state, std::string(name), ping_p50);
  ping.set(state, "ping", 0);
}

void BM_ToolsWhichOverThePortBesidePing(benchmark::State& state) {
  beside_ping(state, "which", "tools.which", R"({"id":"tool-07","range":"^1.0"})");
}
BENCHMARK(BM_ToolsWhichOverThePortBesidePing)->Iterations(3000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ToolsListOverThePortBesidePing(benchmark::State& state) {
  beside_ping(state, "list", "tools.list", "{}");
}
BENCHMARK(BM_ToolsListOverThePortBesidePing)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
