// Resolving the program a package runs, on a real tools folder in the system's temporary folder:
// the package declares five tools (a system built-in among them) and runs "uvx", which the tool
// uv provides, with "versions" versions of uv installed side by side (50, the worst case, and 3;
// the current layout, one receipt and one program file each) and a few versions of the other
// tools. Each sample is one call of `installed::resolve_program`, its listings kept from the call
// before (nothing in the folder changes): what a package's every exec costs. Times in
// microseconds, p50 and p99. Goal: under 50 µs a call with 50 versions.
//   - Registry: the believed registry lists uv's programs and revokes its newest version;
//   - NoRegistry: no registry, so the receipts decide that uv provides "uvx";
//   - bare: in the same iteration, alternating which goes first, what reading the folder afresh
//     would cost at the least: listing the uv folder and each version folder and reading every
//     receipt.json whole, with nothing decoded.
// About ten seconds with `build-bench/bin/bench_tools_resolve`.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/fail.h"
#include "bench/percentile.h"
#include "desktop/tools/installed.h"
#include "desktop/tools/paths.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/codec.h"
#include "libs/testing/files.h"

namespace {

namespace fs = std::filesystem;
namespace installed = orvex_tools::installed;
namespace registry = orvex_tools::registry;
using Clock = std::chrono::steady_clock;

void install(const fs::path& tools, const std::string& id, const std::string& version,
             const std::map<std::string, std::string>& programs) {
  installed::Receipt r;
  r.id = id;
  r.version = version;
  r.arch = std::string(registry::this_arch());
  r.url = "https://example.org/releases/download/" + version + "/" + id + "-" + r.arch + ".tar.gz";
  r.sha256 = std::string(64, 'c');
  r.size = 18'000'000;
  r.programs = programs;
  r.licence = "MIT OR Apache-2.0";
  r.source = "https://example.org/" + id + "/tree/" + version;
  r.installed_at = "2026-10-16T09:30:00Z";
  r.requested_by = "package:notes";
  const fs::path folder = orvex_tools::paths::version_dir(tools, id, version, r.arch);
  orvex_testing::write_file(folder / "receipt.json", orvex_json::to_json(r));
  orvex_testing::write_file(folder / "NOTICE", id + " " + version + "\n");
  for (const auto& [name, path] : programs) orvex_testing::write_file(folder / "files" / path, "#!/bin/sh\n");
}

struct Folder {
  explicit Folder(int uv_versions) {
    for (int i = 1; i <= uv_versions; ++i) {
      const std::string v = "0." + std::to_string(i) + ".1";
      install(tmp.path(), "uv", v, {{"uv", "uv-" + v + "/uv"}, {"uvx", "uv-" + v + "/uvx"}});
    }
    for (const char* v : {"1.7.1", "1.8.2"}) install(tmp.path(), "jq", v, {{"jq", "jq"}});
    install(tmp.path(), "ripgrep", "15.2.0", {{"rg", "ripgrep/rg"}});
    install(tmp.path(), "yq", "4.54.1", {{"yq", "yq"}});
    index.tools["uv"].programs = {"uv", "uvx"};
    index.tools["jq"].programs = {"jq"};
    index.tools["ripgrep"].programs = {"rg"};
    index.tools["yq"].programs = {"yq"};
    index.revocations = {{"uv", "0." + std::to_string(uv_versions) + ".1", "a broken build"}};
  }
  orvex_testing::TempDir tmp{"orvex-bench-tools"};
  registry::Index index;
  const installed::Declared declared = {
      {"ffmpeg", "*"}, {"jq", "^1.7"}, {"ripgrep", ">=15"}, {"uv", ">=0.1 <1"}, {"yq", "4"}};
};

double us_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// The floor: the same folders listed and the same receipts read, nothing decoded.
std::size_t bare_walk(const fs::path& tools) {
  std::size_t bytes = 0;
  std::error_code error;
  for (fs::directory_iterator version(tools / "uv", error), end; !error && version != end; version.increment(error)) {
    std::error_code inner;
    for (fs::directory_iterator arch(version->path(), inner), arch_end; !inner && arch != arch_end;
         arch.increment(inner)) {
      if (auto text = orvex_fs::read_file(arch->path() / "receipt.json")) bytes += text->size();
    }
  }
  return bytes;
}

// The uvx of uv 0.<minor>.1 in the folder, as resolution gives it.
fs::path uvx(const fs::path& tools, int minor) {
  const std::string v = "0." + std::to_string(minor) + ".1";
  return fs::absolute(orvex_tools::paths::version_dir(tools, "uv", v, registry::this_arch()) / "files" /
                      ("uv-" + v) / "uvx");
}

void resolve_beside_bare(benchmark::State& state, bool with_registry) {
  const int versions = static_cast<int>(state.range(0));
  Folder folder(versions);
  // The registry revokes the newest, so the one below it runs.
  const fs::path want = uvx(folder.tmp.path(), with_registry ? versions - 1 : versions);
  std::vector<double> ours, bare;
  bool ours_first = true;
  bool wrong = false;
  for (auto _ : state) {
    orvex_bench::run_alternating(
        ours_first,
        [&] {
          const auto start = Clock::now();
          auto got = installed::resolve_program(folder.tmp.path(), with_registry ? &folder.index : nullptr,
                                                folder.declared, "uvx");
          ours.push_back(us_since(start));
          wrong = wrong || !got || !*got || **got != want;
        },
        [&] {
          const auto start = Clock::now();
          benchmark::DoNotOptimize(bare_walk(folder.tmp.path()));
          bare.push_back(us_since(start));
        });
  }
  if (wrong) orvex_bench::fail(state, "resolve_program did not give the newest uvx the range allows");
  state.counters["ours_p50_us"] = orvex_bench::percentile(ours, 50);
  state.counters["ours_p99_us"] = orvex_bench::percentile(ours, 99);
  state.counters["bare_p50_us"] = orvex_bench::percentile(bare, 50);
  state.counters["bare_p99_us"] = orvex_bench::percentile(bare, 99);
}

void BM_ResolveProgramRegistry(benchmark::State& state) { resolve_beside_bare(state, true); }
void BM_ResolveProgramNoRegistry(benchmark::State& state) { resolve_beside_bare(state, false); }
BENCHMARK(BM_ResolveProgramRegistry)->ArgName("versions")->Arg(50)->Arg(3)->Unit(benchmark::kMicrosecond)->MinTime(2);
BENCHMARK(BM_ResolveProgramNoRegistry)->ArgName("versions")->Arg(50)->Arg(3)->Unit(benchmark::kMicrosecond)->MinTime(2);

}  // namespace
