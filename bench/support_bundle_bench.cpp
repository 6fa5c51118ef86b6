// The support bundle of a large profile: a log folder of 100 MB (`orvex.log` at 20 MB and its
// four rotations), 50 crash reports and full record rings (500 mail, 500 health, 100 stall
// records, loaded from their files). The whole bundle beside `tar czf` of the same log folder
// (the goal: at most a quarter of it), and the zip step alone beside `zip -q -6` of the same
// entries written as files (at most 1.2 times). The counter "peakGrowthMiB" is how far the
// process's peak resident size rose while bundling.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/fail.h"
#include "desktop/crash-reports/support.h"
#include "desktop/diagnostics/bundle.h"
#include "desktop/diagnostics/crash.h"
#include "desktop/diagnostics/ring.h"
#include "libs/testing/files.h"

namespace {

namespace fs = std::filesystem;
namespace bundle = orvex_diagnostics::bundle;

struct Profile {
  orvex_testing::TempDir dir{"orvex-support-bundle-bench"};
  fs::path logs;
  bundle::Sources sources;
  std::vector<orvex_crash_reports::support::SupportEntry> entries;
  fs::path entry_files;
  int serial = 0;
};

void write_log(const fs::path& path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::string line;
  for (std::size_t n = 0, i = 0; n < bytes; ++i) {
    line = "12:00:00.000  info orvex_desktop::api command system.ping answered in 0.2 ms, line " + std::to_string(i) + "\n";
    out << line;
    n += line.size();
  }
}

// The process's peak resident size in KiB (VmHWM) since it was last reset.
long peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmHWM:") {
      status >> value;
      return value;
    }
    status.ignore(1 << 12, '\n');
  }
  return 0;
}

Profile& profile() {
  static Profile* made = [] {
    auto* p = new Profile;
    ::setenv("HOME", p->dir.path().c_str(), 1);
    p->logs = p->dir.path() / ".orvex-desktop";
    fs::create_directories(p->logs);
    write_log(p->logs / "orvex.log", 20u << 20);
    for (int i = 1; i <= 4; ++i) write_log(p->logs / ("orvex.log." + std::to_string(i)), 20u << 20);
    // Full rings: their files written before they are attached, so that they load full.
    const fs::path diagnostics = p->logs / "diagnostics";
    fs::create_directories(diagnostics);
    const std::pair<const char*, int> rings[] = {{"mail.jsonl", 500}, {"health.jsonl", 500}, {"stalls.jsonl", 100}};
    for (const auto& [file, count] : rings) {
      std::ofstream out(diagnostics / file, std::ios::binary);
      for (int i = 0; i < count; ++i) {
        out << R"({"at":"2026-01-31T08:15:02.417Z","id":"record-)" << i
            << R"(","reason":"a delivery that took its time, with some words to carry"})" << '\n';
      }
    }
    orvex_diagnostics::attach(p->logs / "settings.json");
    (void)orvex_diagnostics::crash::install("orvex-desktop", std::string("there is no log at nowhere"));
    orvex_diagnostics::trace::TraceLog trace;
    for (int i = 0; i < 50; ++i) {
      (void)orvex_diagnostics::crash::from_webview(trace, "host-ui", "failure " + std::to_string(i),
                                                   std::string(4096, 's'));
    }
    p->sources.log_path = p->logs / "orvex.log";
    p->sources.crash_folder = p->logs / "crashes";
    p->sources.secrets = {"plantedproviderkey000001", "plantedvaultsecret000002"};
    p->entries = bundle::entries(p->sources);
    p->entry_files = p->dir.path() / "entries";
    for (const auto& entry : p->entries) {
      const fs::path file = p->entry_files / entry.name;
      fs::create_directories(file.parent_path());
      std::ofstream(file, std::ios::binary) << entry.bytes;
    }
    return p;
  }();
  return *made;
}

fs::path next_zip(Profile& p) { return p.dir.path() / ("out-" + std::to_string(++p.serial) + ".zip"); }

void run_or_fail(benchmark::State& state, const std::string& command) {
  if (std::system(command.c_str()) != 0) orvex_bench::fail(state, "could not run: " + command);
}

void BM_SupportBundle(benchmark::State& state) {
  Profile& p = profile();
  // The peak is reset to the resident size now (writing "5" to clear_refs), so that what the
  // profile's making took does not count.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = peak_kib();
  for (auto _ : state) {
    p.sources.output = next_zip(p);
    const bundle::DispatchResult written = bundle::build(p.sources);
    if (!written) orvex_bench::fail(state, written.error().message);
    state.PauseTiming();
    fs::remove(p.sources.output);
    state.ResumeTiming();
  }
  state.counters["peakGrowthMiB"] = static_cast<double>(peak_kib() - before) / 1024.0;
}
BENCHMARK(BM_SupportBundle)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TarCzfOfTheLogFolder(benchmark::State& state) {
  Profile& p = profile();
  const fs::path out = p.dir.path() / "logs.tgz";
  for (auto _ : state) {
    run_or_fail(state, "tar czf '" + out.string() + "' -C '" + p.logs.string() + "' orvex.log orvex.log.1 orvex.log.2 "
                       "orvex.log.3 orvex.log.4");
    state.PauseTiming();
    fs::remove(out);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TarCzfOfTheLogFolder)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ZipStep(benchmark::State& state) {
  Profile& p = profile();
  for (auto _ : state) {
    const fs::path out = next_zip(p);
    auto written = orvex_crash_reports::support_adapter::write_zip(out, p.entries);
    if (!written) orvex_bench::fail(state, written.error().message());
    state.PauseTiming();
    fs::remove(out);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ZipStep)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ZipCliOfTheSameEntries(benchmark::State& state) {
  Profile& p = profile();
  const fs::path out = p.dir.path() / "cli.zip";
  for (auto _ : state) {
    run_or_fail(state, "cd '" + p.entry_files.string() + "' && zip -q -6 -r '" + out.string() + "' .");
    state.PauseTiming();
    fs::remove(out);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ZipCliOfTheSameEntries)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
