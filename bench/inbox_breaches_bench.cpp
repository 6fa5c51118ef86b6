// The delivery breaches (inbox.breaches) over the 200 newest messages, against the store's message
// listing it is made of.
//
// 2,000 messages in a task database on the real disk (/tmp, write-ahead log), each with a post, a
// wake request, a hand-over and (for the settled ones) an acceptance row; a third are still handed
// over, a third done and a third failed, and their times are spread so that every kind of bound is
// broken by some of them. `list` reads the 200 newest records, takes each one's reading, classifies
// it and builds the entries, the thread rows and the bounds. The baseline reads the same 200
// records through the store and nothing else. Goal: `list` within 1.3 times the baseline.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "bench/fail.h"
#include "desktop/delivery/breach.h"
#include "libs/execution/rurodi/store.h"
#include "desktop/inbox/testing/fake_inbox_host.h"
#include "libs/testing/files.h"

namespace {

constexpr int kMessages = 2'000;

struct Fixture {
  orvex_testing::TempDir dir{"orvex-inbox-breaches-bench"};
  std::shared_ptr<orvex_testing::FakeInboxHost> host = orvex_testing::FakeInboxHost::make();
  std::shared_ptr<rurodi::store::Store> store;

  Fixture() {
    store = host->open_store(dir.path() / "tasks.db");
    host->add_instance({.name = "claude/fox", .agent = "fox", .package_id = "claude", .window_id = "w1"}, "ws1");
    auto conn = store->db().connection();
    if (!conn) throw std::runtime_error(conn.error().to_string());
    const std::string id = "printf('%08d-0000-4000-8000-000000000000', i)";
    // Message i is recorded i seconds after midnight; its steps follow it by i % 700 seconds at most.
    const auto stamp = [](const std::string& seconds) {
      return "strftime('%Y-%m-%dT%H:%M:%S', '2026-01-01', '+' || (" + seconds + ") || ' seconds') || '.000+00:00'";
    };
    const std::string state = "CASE i % 3 WHEN 0 THEN 'claimed' WHEN 1 THEN 'done' ELSE 'failed' END";
    const std::string step = stamp("i + (i % 700) * k / 3");
    const std::string sql =
        "BEGIN IMMEDIATE; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(kMessages) +
        ") INSERT INTO inbox_events (id, kind, workspace_id, sender, recipient, subject, body, payload_json, state, "
        "attempts, available_at, hops, wake, created_at, updated_at, thread_root) SELECT " +
        id + ", 'message', 'ws1', CASE i % 2 WHEN 0 THEN 'console' ELSE 'codex/owl' END, 'claude/fox', 'Subject', "
             "'Look at the failing test in the parser.', '{}', " +
        state + ", 1, " + stamp("i") + ", 8, 1, " + stamp("i") + ", " + stamp("i + i % 700") + ", " + id +
        " FROM n; "
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(kMessages) +
        "), s(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM s WHERE k < 3) "
        "INSERT INTO inbox_deliveries (event_id, at, stage, disposition, handler, handler_run, window_id, note) "
        "SELECT " +
        id + ", " + step +
        ", CASE k WHEN 0 THEN 'posted' WHEN 1 THEN 'wakeRequested' WHEN 2 THEN 'handoff' ELSE 'accepted' END, "
        "CASE k WHEN 2 THEN 'firstDelivery' ELSE 'recorded' END, 'app:claude', 'run-1', 'w1', 'step' FROM n, s "
        "WHERE k < 3 OR i % 3 = 1; COMMIT;";
    if (auto written = conn->conn().execute_batch(sql); !written) throw std::runtime_error(written.error().to_string());
    // The listing is read an hour after the last message was recorded.
    host->manual_clock().advance(std::chrono::seconds(kMessages) + std::chrono::hours(1));
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_Breaches(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto listed = orvex_delivery::breach::list(*f.host, std::nullopt);
    if (!listed || listed->find("scanned")->to_u64() != orvex_delivery::breach::kScanned ||
        listed->find("breached")->to_u64() == 0u) {
      orvex_bench::fail(state, listed ? "the listing is short" : listed.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(listed);
  }
}
BENCHMARK(BM_Breaches)->Unit(benchmark::kMicrosecond);

void BM_MessageRecordsAlone(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto records = f.store->message_records(std::nullopt, std::nullopt, orvex_delivery::breach::kScanned, 0);
    if (!records || records->size() != orvex_delivery::breach::kScanned) {
      orvex_bench::fail(state, "the read is short");
      break;
    }
    benchmark::DoNotOptimize(records);
  }
}
BENCHMARK(BM_MessageRecordsAlone)->Unit(benchmark::kMicrosecond);

}  // namespace
