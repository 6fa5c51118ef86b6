// The inbox at work and at size.
//
// Post + claim: one event posted (with its "posted" ledger row) and claimed (with its "handoff"
// ledger row) through the inbox store and the facade, beside a raw baseline doing the same durable
// work through the SQLite C API with its statements kept prepared: one transaction inserting the
// event and its ledger row, one updating the event and inserting the second row. Both run with
// the write-ahead log and synchronous FULL, on the real disk (/tmp) and on tmpfs (/dev/shm). Goal:
// the store's rate at least half the baseline's. No event is settled during the run, so claimed
// events pile up, and the sweep of expired leases that every claim runs first passes over all of
// them: the store's rate falls as the run grows while the index of that sweep is (state,
// updated_at).
//
// At size: one page of 50 events among 100,000 (goal: under 1 ms), and one recipient's summary
// over them.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/fail.h"
#include "libs/execution/rurodi-db/store.h"
#include "libs/execution/rurodi-inbox/deliveries.h"
#include "libs/execution/rurodi-inbox/inbox.h"
#include "libs/execution/rurodi/store.h"
#include "libs/platform/hash/uuid.h"

namespace {

namespace fs = std::filesystem;
namespace inbox = rurodi_inbox::inbox;

constexpr int kEvents = 100'000;
constexpr int kRecipients = 10;

// A folder of this run's own under `parent`, removed at exit.
struct Folder {
  explicit Folder(const fs::path& parent) {
    std::string tmpl = (parent / "rurodi-inbox-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("cannot make a folder under " + parent.string());
    path = tmpl;
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

enum class Where { Disk, Tmpfs };

const fs::path& folder(Where where) {
  static const Folder disk("/tmp");
  static const Folder tmpfs("/dev/shm");
  return where == Where::Disk ? disk.path : tmpfs.path;
}

// A fresh database with the store's schemas, named for the benchmark that uses it.
rurodi::store::Store open_fresh(Where where, const std::string& name) {
  const fs::path file = folder(where) / (name + ".sqlite");
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
  auto store = rurodi::store::Store::open(file);
  if (!store) throw std::runtime_error(store.error().to_string());
  return std::move(*store);
}

inbox::NewInboxEvent message(int n) {
  inbox::NewInboxEvent event;
  event.kind = "message";
  event.workspace_id = "w1";
  event.sender = "assistant";
  event.recipient = "agent-" + std::to_string(n % kRecipients);
  event.subject = "Subject";
  event.body = "Please look at item " + std::to_string(n);
  return event;
}

inbox::NewDelivery ledger_row(const std::string& event_id, inbox::DeliveryStage stage, std::int64_t attempt) {
  inbox::NewDelivery row;
  row.event_id = event_id;
  row.stage = stage;
  row.disposition = inbox::Disposition::FirstDelivery;
  row.handler = "agent-1";
  row.workspace_id = "w1";
  row.attempt = attempt;
  return row;
}

// Post + claim through the stores: the inbox subsystem posts on the inbox store directly and
// claims through the facade.
void BM_PostClaim(benchmark::State& state, Where where) {
  const rurodi::store::Store store = open_fresh(where, "store");
  const rurodi_inbox::store::inbox::InboxStore events(store.db());
  const auto posted_row = [](const inbox::InboxEvent& event, bool) {
    return std::optional(ledger_row(event.id, inbox::DeliveryStage::Posted, 0));
  };
  int n = 0;
  for (auto _ : state) {
    auto posted = events.post_inbox_event_recorded(message(++n), posted_row);
    if (!posted) {
      orvex_bench::fail(state, posted.error().to_string().c_str());
      break;
    }
    const std::string& id = posted->event.id;
    auto lease = store.claim_inbox_event_recorded(id, "agent-1", 60, 5,
                                                  ledger_row(id, inbox::DeliveryStage::Handoff, 1));
    if (!lease || !*lease) {
      orvex_bench::fail(state, lease ? "the claim found nothing" : lease.error().to_string().c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_PostClaim, disk, Where::Disk)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PostClaim, tmpfs, Where::Tmpfs)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The raw SQLite handle and its statements, kept prepared for the whole run.
class Raw {
 public:
  explicit Raw(const fs::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(db_));
    }
    check(sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=FULL;", nullptr,
                       nullptr, nullptr));
    begin_ = prepare("BEGIN IMMEDIATE");
    commit_ = prepare("COMMIT");
    insert_event_ = prepare(
        "INSERT INTO inbox_events (id, kind, workspace_id, sender, recipient, subject, body, payload_json, state, "
        "available_at, hops, wake, created_at, updated_at, thread_root) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, '{}', 'pending', ?8, 8, 0, ?8, ?8, ?1)");
    claim_event_ = prepare(
        "UPDATE inbox_events SET state='claimed', owner=?2, lease_expires_at=?3, attempts=attempts+1, updated_at=?4 "
        "WHERE id=?1");
    insert_row_ = prepare(
        "INSERT INTO inbox_deliveries (event_id, at, stage, disposition, handler, workspace_id, attempt) "
        "VALUES (?1, ?2, ?3, 'firstDelivery', ?4, 'w1', ?5)");
  }
  ~Raw() {
    for (sqlite3_stmt* stmt : {begin_, commit_, insert_event_, claim_event_, insert_row_}) sqlite3_finalize(stmt);
    sqlite3_close_v2(db_);
  }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;

  void post(const inbox::NewInboxEvent& event, const std::string& id) {
    const std::string now = rurodi_db::now();
    run(begin_);
    text(insert_event_, 1, id);
    text(insert_event_, 2, event.kind);
    text(insert_event_, 3, event.workspace_id);
    text(insert_event_, 4, event.sender);
    text(insert_event_, 5, event.recipient);
    text(insert_event_, 6, *event.subject);
    text(insert_event_, 7, event.body);
    text(insert_event_, 8, now);
    run(insert_event_);
    row(id, now, "posted", 0);
    run(commit_);
  }
  void claim(const std::string& id, const std::string& owner) {
    const std::string now = rurodi_db::now();
    run(begin_);
    text(claim_event_, 1, id);
    text(claim_event_, 2, owner);
    text(claim_event_, 3, now);
    text(claim_event_, 4, now);
    run(claim_event_);
    row(id, now, "handoff", 1);
    run(commit_);
  }

 private:
  void row(const std::string& id, const std::string& now, const char* stage, int attempt) {
    text(insert_row_, 1, id);
    text(insert_row_, 2, now);
    text(insert_row_, 3, stage);
    text(insert_row_, 4, "agent-1");
    sqlite3_bind_int64(insert_row_, 5, attempt);
    run(insert_row_);
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    check(sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr));
    return stmt;
  }
  static void text(sqlite3_stmt* stmt, int index, const std::string& value) {
    sqlite3_bind_text(stmt, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  }
  void run(sqlite3_stmt* stmt) {
    const int rc = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
  }
  void check(int rc) {
    if (rc != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
  sqlite3_stmt* insert_event_ = nullptr;
  sqlite3_stmt* claim_event_ = nullptr;
  sqlite3_stmt* insert_row_ = nullptr;
};

// The baseline: the same rows written through the C API on a database with the same schema.
void BM_RawPostClaim(benchmark::State& state, Where where) {
  (void)open_fresh(where, "raw");  // the schema, then the store lets go of the file
  Raw raw(folder(where) / "raw.sqlite");
  int n = 0;
  for (auto _ : state) {
    const std::string id = orvex_hash::Uuid::new_v4().to_string();
    raw.post(message(++n), id);
    raw.claim(id, "agent-1");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_RawPostClaim, disk, Where::Disk)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_RawPostClaim, tmpfs, Where::Tmpfs)->Unit(benchmark::kMicrosecond)->UseRealTime();

// 100,000 events over ten recipients on the real disk, written once in one transaction: mostly
// pending messages, every fifth a notice, every seventh claimed, every eleventh done, every
// thirteenth asking for a wake.
const rurodi::store::Store& large() {
  static const rurodi::store::Store store = [] {
    rurodi::store::Store made = open_fresh(Where::Disk, "large");
    auto conn = made.db().connection();
    if (!conn) throw std::runtime_error(conn.error().to_string());
    const std::string sql =
        "BEGIN IMMEDIATE; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(kEvents) +
        ") INSERT INTO inbox_events (id, kind, workspace_id, sender, recipient, subject, body, payload_json, state, "
        "owner, attempts, available_at, hops, wake, created_at, updated_at, thread_root) "
        "SELECT printf('%08d-0000-4000-8000-000000000000', i), CASE WHEN i % 5 = 0 THEN 'notice' ELSE 'message' END, "
        "'w1', 'assistant', 'agent-' || (i % " +
        std::to_string(kRecipients) +
        "), 'Subject', 'Please look at item ' || i, '{}', "
        "CASE WHEN i % 11 = 0 THEN 'done' WHEN i % 7 = 0 THEN 'claimed' ELSE 'pending' END, "
        "CASE WHEN i % 7 = 0 THEN 'agent-1' END, 0, "
        "printf('2026-01-01T00:%02d:%02d.%06d+00:00', i / 60000, (i / 1000) % 60, i % 1000 * 1000), 8, "
        "CASE WHEN i % 13 = 0 THEN 1 ELSE 0 END, "
        "printf('2026-01-01T00:%02d:%02d.%06d+00:00', i / 60000, (i / 1000) % 60, i % 1000 * 1000), "
        "printf('2026-01-01T00:%02d:%02d.%06d+00:00', i / 60000, (i / 1000) % 60, i % 1000 * 1000), "
        "printf('%08d-0000-4000-8000-000000000000', i) FROM n; COMMIT;";
    if (auto written = conn->conn().execute_batch(sql); !written) {
      throw std::runtime_error(written.error().to_string());
    }
    return made;
  }();
  return store;
}

// The newest 50 events with the count of all that match: of the whole inbox, and of one
// recipient's pending events.
void BM_ListInboxPage(benchmark::State& state, bool one_recipient) {
  const rurodi::store::Store& store = large();
  inbox::InboxQuery query;
  query.limit = 50;
  std::vector<inbox::InboxState> states;
  if (one_recipient) {
    query.recipient = "agent-3";
    states.push_back(inbox::InboxState::Pending);
  }
  for (auto _ : state) {
    auto page = store.list_inbox_page(query, states, 0);
    if (!page || page->events.size() != 50) {
      orvex_bench::fail(state, page ? "the page is short" : page.error().to_string().c_str());
      break;
    }
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK_CAPTURE(BM_ListInboxPage, of_100k, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ListInboxPage, one_recipient_pending, true)->Unit(benchmark::kMicrosecond);

// One recipient's summary (10,000 of the 100,000 events).
void BM_InboxSummary(benchmark::State& state) {
  const rurodi::store::Store& store = large();
  for (auto _ : state) {
    auto summary = store.inbox_summary("agent-3", std::nullopt);
    if (!summary) {
      orvex_bench::fail(state, summary.error().to_string().c_str());
      break;
    }
    benchmark::DoNotOptimize(summary);
  }
}
BENCHMARK(BM_InboxSummary)->Unit(benchmark::kMicrosecond);

}  // namespace
