// The process log on the path of every command: a log call the level turns away, a kept line
// written to a file, and the tail a crash report takes.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "desktop/telemetry/logging.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/log/log.h"

namespace {

using namespace orvex_telemetry::logging;

std::filesystem::path make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orvex-log-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

// A log in a temp folder behind an installed facade, removed at exit.
struct Bench {
  Bench() { orvex_log::set_logger(facade); }
  ~Bench() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  const std::filesystem::path dir = make_temp_dir();
  orvex_clock::SystemClock clock;
  Log log{clock, dir / "orvex.log"};
  Facade facade{log, false};
};

Bench& bench() {
  static Bench b;
  return b;
}

void BM_CallBelowTheLevel(benchmark::State& state) {
  bench();
  set_level(Level::info);
  int i = 0;
  for (auto _ : state) {
    ORVEX_LOG_DEBUG("orvex_desktop::boot", "step {} of {}", i, 100);
    benchmark::DoNotOptimize(++i);
  }
}
BENCHMARK(BM_CallBelowTheLevel);

void BM_CallKeptToFile(benchmark::State& state) {
  bench();
  set_level(Level::info);
  int i = 0;
  for (auto _ : state) {
    ORVEX_LOG_INFO("orvex_desktop::boot", "step {} of the start-up, {} ms", ++i, 12.5);
  }
}
BENCHMARK(BM_CallKeptToFile);

void BM_Tail50(benchmark::State& state) {
  Log& log = bench().log;
  set_level(Level::info);
  for (int i = 0; i < 4000; ++i) {
    log.say("info", "orvex_desktop::boot", fmt::format("a line of an ordinary length, number {}", i));
  }
  for (auto _ : state) benchmark::DoNotOptimize(log.tail(50));
}
BENCHMARK(BM_Tail50);

}  // namespace
