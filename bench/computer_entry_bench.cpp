// The computer commands' entry, with the audit log beside a settings file in a temporary folder
// and nobody listening on the event bus:
//   - EntryAroundANothingRoute: `computer.appClick` with a summary through `dispatch` (key
//     normalising and check, the summary, the caption, a route that answers at once, the audit
//     line): goal at most 25 µs;
//   - AuditLine beside BareAppend: one `record` of that command beside opening the log, one
//     `append_whole` of the same line and closing it: goal at most 1.2×;
//   - SummaryOf160: `summary::validate` of 160 characters: goal at most 5 µs;
//   - SessionAmongAThousand: one session operation with 1,000 sessions in the table: goal at most
//     1 µs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "desktop/computer-use/computer/dispatch.h"
#include "desktop/computer-use/computer/record.h"
#include "desktop/computer-use/computer/session.h"
#include "desktop/computer-use/computer/summary.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/value.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"

namespace {

using orvex_host::host::Host;
using orvex_json::Value;
namespace computer = orvex_computer_use::computer;

struct Logged {
  orvex_testing::TempDir dir{"orvex-computer-bench"};
  std::shared_ptr<orvex_testing::FakeHost> host = orvex_testing::FakeHost::make();
  Logged() { ::setenv("VAVOVEZ_ER_SETTINGS", (dir.path() / "settings.json").c_str(), 1); }
  std::filesystem::path log() const { return dir.path() / "audit.jsonl"; }
};

const std::string kSummary = "Opens the Filters menu of the search results page";

// Timed inside one task on the engine, as the command port's dispatcher runs it: the trip from
// this thread to the engine is not the entry's.
orvex_engine::Task<double> dispatched(Host& host, const Value& args, int times) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < times; ++i) {
    auto answer = co_await computer::dispatch(host, orvex_wm_types::caller::Caller::Console{}, "computer.appClick", args);
    benchmark::DoNotOptimize(answer);
  }
  co_return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / times;
}

void BM_EntryAroundANothingRoute(benchmark::State& state) {
  Logged logged;
  orvex_engine::Engine engine{1};
  const Value args = orvex_testing::json(R"({"app": "browser", "element_index": 3, "actionSummary": ")" + kSummary + "\"}");
  for (auto _ : state) state.SetIterationTime(orvex_engine::block_on(engine, dispatched(*logged.host, args, 100)));
  engine.shutdown();
}
BENCHMARK(BM_EntryAroundANothingRoute)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_AuditLine(benchmark::State& state) {
  Logged logged;
  const orvex_wm_types::error::Result<Value> answer = orvex_testing::json(R"({"result": "success"})");
  for (auto _ : state) computer::record(*logged.host, "console", "appClick", std::string("p3"), kSummary, answer);
}
BENCHMARK(BM_AuditLine)->Unit(benchmark::kMicrosecond);

void BM_BareAppend(benchmark::State& state) {
  Logged logged;
  const std::string line = R"({"at":"2026-12-30T18:00:00.000Z","kind":"computer","action":"appClick","recorder":"console",)"
                           R"("subject":"p3","outcome":"success","note":")" + kSummary + "\"}\n";
  const std::string path = logged.log().string();
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    benchmark::DoNotOptimize(orvex_fs::append_whole(fd, line));
    ::close(fd);
  }
}
BENCHMARK(BM_BareAppend)->Unit(benchmark::kMicrosecond);

void BM_SummaryOf160(benchmark::State& state) {
  std::string text;
  while (text.size() < 160) text += "Opens the menu ";
  text.resize(160);
  for (auto _ : state) benchmark::DoNotOptimize(computer::summary::validate(text));
}
BENCHMARK(BM_SummaryOf160)->Unit(benchmark::kMicrosecond);

void BM_SessionAmongAThousand(benchmark::State& state) {
  for (int i = 0; i < 1000; ++i) (void)computer::session::is_granted("task:bench-" + std::to_string(i), "orvex.browser");
  const std::string key = "task:bench-500";
  for (auto _ : state) benchmark::DoNotOptimize(computer::session::is_granted(key, "orvex.browser"));
}
BENCHMARK(BM_SessionAmongAThousand);

}  // namespace
