// Background jobs: the notice of a run whose result is about 1 MiB (it must stay well under 5 ms:
// the wiring builds it as the run ends), and `jobs.recent` on a task database of 10,000 job
// records, for the console (the 50 newest) and for a package (its own 50 newest).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/fail.h"
#include "desktop/chat/jobs.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "desktop/chat/testing/fake_chat_core.h"
#include "libs/testing/files.h"
#include "libs/testing/sqlite_cli.h"

namespace {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;

// {"result": [{"id", "title", "body"}, ...]} of about 1 MiB of compact JSON.
Value megabyte_result() {
  Array items;
  std::size_t bytes = 0;
  for (int i = 0; bytes < (1u << 20); ++i) {
    Value item = Object{{"id", "item-" + std::to_string(i)},
                        {"title", "Quarterly report, section " + std::to_string(i)},
                        {"body", std::string(80, 'x')}};
    bytes += orvex_json::to_string(item).size() + 1;
    items.push_back(std::move(item));
  }
  return Object{{"result", std::move(items)}};
}

// Thirty call records, each with a few identifiers.
std::vector<Value> call_records() {
  std::vector<Value> calls;
  for (int i = 0; i < 30; ++i) {
    calls.push_back(Object{{"command", "fs.read"}, {"ok", true}, {"identifiers", Array{"a", "b", "c", "d", "e", "f"}}});
  }
  return calls;
}

void BM_NotificationOfAMegabyteResult(benchmark::State& state) {
  const orvex_chat::jobs::Outcome outcome = megabyte_result();
  const std::vector<Value> calls = call_records();
  for (auto _ : state) {
    orvex_chat::jobs::Notice notice = orvex_chat::jobs::notification("job-1", 3, outcome, calls);
    benchmark::DoNotOptimize(notice);
  }
}
BENCHMARK(BM_NotificationOfAMegabyteResult)->Unit(benchmark::kMillisecond);

// A task database of 10,000 settled records of ten owners, each with a small result and two
// call records.
struct Fixture {
  Fixture() : core(orvex_testing::FakeChatCore::make(clock, home.path())) {
    if (!core->tasks()) std::abort();
    orvex_testing::sqlite3_run(
        core->tasks_path(),
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i < 9999) "
        "INSERT INTO job_results(id, run_id, owner, state, result_json, calls_json, started_at, finished_at, "
        "expires_at) SELECT 'job-' || i, 'job-' || i, 'pkg-' || (i % 10), 'done', '{\"rows\":[1,2,3],\"n\":' || i "
        "|| '}', '[{\"command\":\"fs.read\",\"ok\":true,\"identifiers\":[\"a\",\"b\"]},{\"command\":\"fs.write\","
        "\"ok\":true}]', strftime('%Y-%m-%dT%H:%M:%S+00:00', '2026-12-01', '+' || i || ' seconds'), "
        "'2026-12-19T00:00:00+00:00', '2027-01-02T00:00:00+00:00' FROM n;");
  }
  orvex_testing::TempDir home;
  orvex_clock::ManualClock clock;
  std::shared_ptr<orvex_testing::FakeChatCore> core;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_RecentAmongTenThousand(benchmark::State& state, Caller caller) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto listed = orvex_chat::jobs::recent(*f.core, caller);
    if (!listed || listed->find("jobs")->as_array().size() != 50) orvex_bench::fail(state, "recent failed");
    benchmark::DoNotOptimize(listed);
  }
}
BENCHMARK_CAPTURE(BM_RecentAmongTenThousand, console, Caller(Caller::Console{}))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RecentAmongTenThousand, package, Caller(Caller::Package{"pkg-3"}))->Unit(benchmark::kMillisecond);

}  // namespace
