// The task database's hot paths: taking a connection from a warm pool and giving it back (alone
// and from eight threads at once), and a key lookup through the connection's statement cache
// against the same statement kept prepared on the raw SQLite handle.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "libs/execution/rurodi-db/store.h"

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kRows = 10'000;
constexpr const char* kLookup = "SELECT value FROM kv WHERE key = ?1";

const rurodi_db::schema::StaticSchema kKv{
    "kv", "CREATE TABLE IF NOT EXISTS kv (key INTEGER PRIMARY KEY, value INTEGER NOT NULL);", {}};

// A store of the run's own in a fresh folder, holding kRows keys.
struct Fixture {
  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "orvex-bench-task-db-XXXXXX").string();
    folder = ::mkdtemp(tmpl.data());
    store.emplace(rurodi_db::Store::open_with((folder / "tasks.sqlite").string(), {&kKv}).value());
    auto conn = store->connection().value();
    auto filled = orvex_sqlite::in_immediate_transaction(conn.conn(), [](orvex_sqlite::Connection& c) {
      for (std::int64_t key = 0; key < kRows; ++key) {
        if (auto put = c.exec_cached("INSERT OR REPLACE INTO kv (key, value) VALUES (?1, ?2)", key, key * 7); !put) {
          return orvex_sqlite::Result<void>(std::unexpected(put.error()));
        }
      }
      return orvex_sqlite::Result<void>();
    });
    if (!filled) std::abort();
  }
  ~Fixture() {
    store.reset();
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  fs::path folder;
  std::optional<rurodi_db::Store> store;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Checkout and return on a warm pool; with threads, each thread takes its own connection.
void BM_PoolCheckoutReturn(benchmark::State& state) {
  const rurodi_db::Store& store = *fixture().store;
  for (auto _ : state) {
    auto conn = store.connection();
    benchmark::DoNotOptimize(conn);
  }
}
BENCHMARK(BM_PoolCheckoutReturn)->Threads(1)->Threads(8)->UseRealTime();

// One key lookup through row_cached on a pooled connection.
void BM_RowCachedLookup(benchmark::State& state) {
  auto conn = fixture().store->connection().value();
  std::int64_t key = 0;
  for (auto _ : state) {
    auto value = conn->row_cached(
        kLookup, [](const orvex_sqlite::Statement& row) { return row.get<std::int64_t>(0); }, key);
    benchmark::DoNotOptimize(value);
    key = (key + 7919) % kRows;
  }
}
BENCHMARK(BM_RowCachedLookup);

// The same lookup with one statement kept prepared on the connection's raw handle.
void BM_RawPreparedLookup(benchmark::State& state) {
  auto conn = fixture().store->connection().value();
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(conn->handle(), kLookup, -1, &stmt, nullptr) != SQLITE_OK) std::abort();
  std::int64_t key = 0;
  for (auto _ : state) {
    sqlite3_bind_int64(stmt, 1, key);
    if (sqlite3_step(stmt) != SQLITE_ROW) std::abort();
    benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 0));
    sqlite3_reset(stmt);
    key = (key + 7919) % kRows;
  }
  sqlite3_finalize(stmt);
}
BENCHMARK(BM_RawPreparedLookup);

}  // namespace
