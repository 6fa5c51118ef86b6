// Installing a tool from a 50 MiB tar.gz served by nginx on 127.0.0.1 (one ELF program beside
// 50 MiB of incompressible data), beside `curl -o`, `sha256sum` and `tar -xzf` of the same file
// run by the shell. Both arms run in the same iteration, alternating which goes first; times in
// milliseconds; each arm starts from an empty folder. Goal "ratio_p50" at most 1.3. About twenty
// seconds with `build-bench/bin/bench_tools_install`.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/fail.h"
#include "bench/percentile.h"
#include "libs/platform/download/download_client.h"
#include "desktop/tools/install.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/files.h"
#include "libs/testing/nginx.h"
#include "libs/testing/programs.h"

namespace {

namespace fs = std::filesystem;
using namespace orvex_tools;

void BM_InstallTarGzBesideCurlSha256sumTar(benchmark::State& state) {
  orvex_testing::TempDir dir("orvex-install-bench");
  orvex_testing::Nginx nginx;
  const fs::path src = dir.path() / "src";
  fs::create_directories(src / "bin");
  fs::copy_file("/usr/bin/true", src / "bin" / "demo");
  orvex_testing::write_file(src / "bin" / "data", orvex_testing::random_bytes(50u << 20, 7));
  const fs::path served = nginx.root() / "demo.tar.gz";
  const std::string q = orvex_testing::shell_quoted(served.string());
  if (std::system(("tar -czf " + q + " -C " + orvex_testing::shell_quoted(src.string()) + " bin").c_str()) != 0) {
    orvex_bench::fail(state, "could not pack the download");
    return;
  }
  auto digest = orvex_download::download_client::sha256_file(served);
  if (!digest) {
    orvex_bench::fail(state, digest.error().c_str());
    return;
  }

  registry::Index index;
  registry::Tool& tool = index.tools["demo"];
  tool.name = "Demo";
  tool.summary = "A program for benchmarks.";
  tool.programs = {"demo"};
  registry::ToolVersion& version = tool.versions["1.0.0"];
  version.licence = {.spdx = "MIT", .text = "https://example.org/licence", .summary = std::nullopt};
  version.source = {.url = "https://example.org/source", .build_script = std::nullopt, .configure = std::nullopt};
  version.builder = "the benchmark";
  version.artifacts[std::string(registry::this_arch())] = registry::Artifact{
      .url = nginx.url("/demo.tar.gz"),
      .sha256 = *digest,
      .size = fs::file_size(served),
      .format = registry::Format::TarGz,
      .files = {{"demo", {.path = "bin/demo", .sha256 = std::nullopt, .signature = std::nullopt}}}};
  auto planned = install::plan(index, "demo", std::nullopt, registry::this_arch(), false);
  if (!planned) {
    orvex_bench::fail(state, planned.error().message.c_str());
    return;
  }

  orvex_engine::Engine engine(2);
  const fs::path tools = dir.path() / "tools";
  const fs::path peer_dir = dir.path() / "peer";
  const std::string peer_command =
      "cd " + orvex_testing::shell_quoted(peer_dir.string()) + " && curl -s -f -o demo.tar.gz " +
      orvex_testing::shell_quoted(nginx.url("/demo.tar.gz")) +
      " && sha256sum demo.tar.gz > /dev/null && mkdir files && tar -xzf demo.tar.gz -C files";
  bool failed = false;
  auto ours_arm = [&] {
    auto done = orvex_engine::block_on(engine, install::install(tools, *planned, "console", install::default_checks()));
    if (!done) failed = true;
  };
  auto peer_arm = [&] {
    if (std::system(peer_command.c_str()) != 0) failed = true;
  };
  auto reset = [&] {
    fs::remove_all(tools);
    fs::remove_all(peer_dir);
    fs::create_directories(peer_dir);
  };
  for (int i = 0; i < 2; ++i) {
    reset();
    ours_arm();
    peer_arm();
  }
  if (failed) {
    orvex_bench::fail(state, "an arm failed while warming up");
    return;
  }

  std::vector<double> ours;
  std::vector<double> peer;
  bool ours_first = true;
  for (auto _ : state) {
    state.PauseTiming();
    reset();
    state.ResumeTiming();
    orvex_bench::time_alternating_ms(ours_first, ours, ours_arm, peer, peer_arm);
  }
  if (failed) orvex_bench::fail(state, "an arm failed");
  orvex_bench::report_pair_ms(state, ours, "shell_", peer);
  state.counters["download_MiB"] = static_cast<double>(fs::file_size(served)) / (1 << 20);
}
BENCHMARK(BM_InstallTarGzBesideCurlSha256sumTar)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace
