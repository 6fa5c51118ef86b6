// Where one message stands (agents.status), against the two store reads it is made of.
//
// One message with 40 ledger rows (posted, wake steps, hand-overs, refusals, renewals, a deferral,
// an acceptance), among 2,000 other messages with a few rows each, in a task database on the real
// disk (/tmp, write-ahead log); its recipient is a running agent. `status` reads the event and its
// history and describes it: stage, stage times, durations, target, deferral, bounds, breaches and
// the note. The baseline makes the same two reads through the store and nothing else. Goal:
// `status` within 1.3 times the baseline.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "bench/fail.h"
#include "desktop/delivery/lifecycle.h"
#include "libs/execution/rurodi/store.h"
#include "desktop/inbox/testing/fake_inbox_host.h"
#include "libs/testing/files.h"

namespace {

constexpr int kMessages = 2'000;
constexpr int kRows = 40;
const std::string kId = "00000001-0000-4000-8000-000000000000";

struct Fixture {
  orvex_testing::TempDir dir{"orvex-delivery-status-bench"};
  std::shared_ptr<orvex_testing::FakeInboxHost> host = orvex_testing::FakeInboxHost::make();
  std::shared_ptr<rurodi::store::Store> store;

  Fixture() {
    store = host->open_store(dir.path() / "tasks.db");
    host->add_instance({.name = "claude/fox", .agent = "fox", .package_id = "claude", .window_id = "w1"}, "ws1");
    auto conn = store->db().connection();
    if (!conn) throw std::runtime_error(conn.error().to_string());
    const std::string id = "printf('%08d-0000-4000-8000-000000000000', i)";
    const std::string stamp = "printf('2026-01-01T00:%02d:%02d.%03d+00:00', i / 60, i % 60, i % 1000)";
    // The stages of the measured message's 40 rows, cycled; the others get the first four.
    const std::string stage =
        "CASE i % 10 WHEN 0 THEN 'posted' WHEN 1 THEN 'wakeRequested' WHEN 2 THEN 'wakeStarted' WHEN 3 THEN "
        "'handoff' WHEN 4 THEN 'suppressed' WHEN 5 THEN 'renewed' WHEN 6 THEN 'deferred' WHEN 7 THEN 'handoff' "
        "WHEN 8 THEN 'renewed' ELSE 'accepted' END";
    const std::string disposition =
        "CASE i % 10 WHEN 3 THEN 'firstDelivery' WHEN 4 THEN 'duplicateSuppressed' WHEN 7 THEN 'afterDefer' ELSE "
        "'recorded' END";
    const std::string sql =
        "BEGIN IMMEDIATE; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(kMessages) +
        ") INSERT INTO inbox_events (id, kind, workspace_id, sender, recipient, subject, body, payload_json, state, "
        "attempts, available_at, hops, wake, created_at, updated_at, thread_root) SELECT " +
        id + ", 'message', 'ws1', 'console', 'claude/fox', 'Subject', 'Look at the failing test in the parser.', "
             "'{}', 'claimed', 1, " +
        stamp + ", 8, 1, " + stamp + ", " + stamp + ", " + id +
        " FROM n; "
        "WITH RECURSIVE r(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM r WHERE i < " +
        std::to_string(kRows - 1) +
        ") INSERT INTO inbox_deliveries (event_id, at, stage, disposition, handler, handler_run, window_id, note) "
        "SELECT '" +
        kId + "', " + stamp + ", " + stage + ", " + disposition +
        ", 'app:claude', 'run-' || (i / 10), 'w1', 'step ' || i FROM r; "
        "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(kMessages) +
        "), s(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM s WHERE k < 3) "
        "INSERT INTO inbox_deliveries (event_id, at, stage, disposition, handler, handler_run, window_id, note) "
        "SELECT " +
        id + ", " + stamp + ", CASE k WHEN 0 THEN 'posted' WHEN 1 THEN 'wakeRequested' WHEN 2 THEN 'wakeStarted' "
                           "ELSE 'handoff' END, CASE k WHEN 3 THEN 'firstDelivery' ELSE 'recorded' END, "
                           "'app:claude', 'run-1', 'w1', 'step' FROM n, s; COMMIT;";
    if (auto written = conn->conn().execute_batch(sql); !written) throw std::runtime_error(written.error().to_string());
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_Status(benchmark::State& state) {
  Fixture& f = fixture();
  const orvex_wm_types::caller::Caller console = orvex_wm_types::caller::Caller::Console{};
  for (auto _ : state) {
    auto described = orvex_delivery::lifecycle::status(*f.host, console, kId);
    if (!described || described->find("deliveries")->to_u64() != 8u) {
      orvex_bench::fail(state, described ? "the description miscounts" : described.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(described);
  }
}
BENCHMARK(BM_Status)->Unit(benchmark::kMicrosecond);

void BM_StoreReadsAlone(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto event = f.store->inbox_event(kId);
    auto history = f.store->delivery_history(kId);
    if (!event || !event->has_value() || !history || history->size() != static_cast<std::size_t>(kRows)) {
      orvex_bench::fail(state, "the reads are short");
      break;
    }
    benchmark::DoNotOptimize(event);
    benchmark::DoNotOptimize(history);
  }
}
BENCHMARK(BM_StoreReadsAlone)->Unit(benchmark::kMicrosecond);

}  // namespace
