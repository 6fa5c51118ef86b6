// What the benches on GTK and WebKitGTK share: percentiles of their own timings, the main context
// run until a step ends, and a main that opens the X display with HOME in a temporary folder.
#pragma once

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/fail.h"
#include "desktop/native-views/gtk/ui_scheme.h"
#include "desktop/shell/run_context/assets.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"

namespace orvex_bench::gtk {

using Clock = std::chrono::steady_clock;

// How long the main thread waits for any one measured step before the bench gives up.
inline constexpr std::chrono::seconds kStepLimit{30};

// The bare peer's web context: a context of its own with its data in "bare-webkit" under `home`,
// answering the program's scheme from the same assets. Owned by the caller.
inline WebKitWebContext* bare_context(const std::filesystem::path& home,
                                      std::shared_ptr<const orvex_desktop::run_context::Assets> assets) {
  const std::string base = (home / "bare-webkit").string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                                                   "base-cache-directory", base.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  orvex_native_views::gtk::register_schemes(context, std::move(assets));
  return context;
}

inline double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The p50 and p95 of `seconds` as counters in milliseconds, named after `prefix`.
inline void report(benchmark::State& state, const std::string& prefix, const std::vector<double>& seconds) {
  if (seconds.empty()) return;
  state.counters[prefix + "p50_ms"] = benchmark::Counter(percentile(seconds, 0.5) * 1e3);
  state.counters[prefix + "p95_ms"] = benchmark::Counter(percentile(seconds, 0.95) * 1e3);
}

// Ours against the bare peer: "ratio", the sum of ours over the sum of bare; "ratio_p95", their p95s.
inline void report_ratio(benchmark::State& state, const std::vector<double>& ours, const std::vector<double>& bare) {
  double ours_total = 0;
  double bare_total = 0;
  for (const double v : ours) ours_total += v;
  for (const double v : bare) bare_total += v;
  state.counters["ratio"] = ours_total / bare_total;
  state.counters["ratio_p95"] = percentile(ours, 0.95) / percentile(bare, 0.95);
}

// Both sides' percentiles ("ours_", "bare_") and their ratios.
inline void report_pair(benchmark::State& state, const std::vector<double>& ours, const std::vector<double>& bare) {
  report(state, "ours_", ours);
  report(state, "bare_", bare);
  report_ratio(state, ours, bare);
}

// Stops the benchmark with `what` unless `ok`.
inline void fail_unless(benchmark::State& state, bool ok, const char* what) {
  if (!ok) orvex_bench::fail(state, what);
}

// Runs the main context until `done()`; a step that never ends stops the bench named `bench`.
template <class Done>
void loop_until(Done done, std::string_view bench) {
  const auto deadline = Clock::now() + kStepLimit;
  while (!done()) {
    if (Clock::now() > deadline) {
      std::fprintf(stderr, "%.*s: a step did not end within %llds\n", static_cast<int>(bench.size()), bench.data(),
                   static_cast<long long>(kStepLimit.count()));
      std::abort();
    }
    g_main_context_iteration(nullptr, TRUE);
  }
}

// The bench's main: HOME in a temporary folder named `home_name`, no accessibility bus, GTK on the
// X display; then `run(home)` runs the benchmarks. 1 without a display.
template <class Run>
int main(int argc, char** argv, const char* home_name, Run run) {
  orvex_testing::SavedEnv saved{"HOME", "NO_AT_BRIDGE"};
  orvex_testing::TempDir home{home_name};
  setenv("HOME", home.path().c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  gdk_set_allowed_backends("x11");
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    std::fprintf(stderr, "no X display: run under xvfb-run -a -s \"-screen 0 1920x1200x24\"\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  run(home.path());
  benchmark::Shutdown();
  return 0;
}

}  // namespace orvex_bench::gtk
