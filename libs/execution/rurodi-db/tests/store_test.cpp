// Opening the task database: the file, the connection settings, the schemas and their migrations,
// the column test and the time stamps.
#include "libs/execution/rurodi-db/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "libs/execution/rurodi-db/tests/store_fixture.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/eventually.h"
#include "libs/testing/process_engine.h"
#include "libs/testing/sqlite_cli.h"

namespace rurodi_db::testing {
namespace {

using namespace std::chrono_literals;
using orvex_sqlite::Connection;
using orvex_sqlite::Statement;

template <class T>
T pragma(Connection& conn, const char* sql) {
  return conn.row_cached(sql, [](const Statement& row) { return row.get<T>(0); }).value();
}

unsigned permissions(const std::filesystem::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
  return st.st_mode & 0777;
}

// The file is its owner's alone from the start, written ahead, and every connection checks
// foreign keys, syncs fully and caches 128 statements.
TEST_F(TaskDbTest, OpensAPrivateFileInWriteAheadModeWithTheConnectionSettings) {
  const mode_t umask_before = ::umask(022);
  const Store store = open();
  ::umask(umask_before);
  EXPECT_EQ(permissions(path), 0600u);
  EXPECT_EQ(orvex_testing::sqlite3_run(path, "PRAGMA journal_mode;"), "wal\n");

  auto first = store.connection();
  ASSERT_TRUE(first);
  auto second = store.connection();  // a new one, opened for this request
  ASSERT_TRUE(second);
  ASSERT_EQ(store.open_count(), 2u);
  for (pool::Pooled* conn : {&*first, &*second}) {
    EXPECT_EQ(pragma<std::int64_t>(**conn, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(pragma<std::int64_t>(**conn, "PRAGMA synchronous"), 2);  // FULL
    EXPECT_EQ((*conn)->cache_capacity(), 128u);
  }
  // SQLite gives the log the database file's permissions.
  ASSERT_TRUE((*first)->exec_cached("INSERT INTO items (name) VALUES ('a')"));
  EXPECT_EQ(permissions(path.string() + "-wal"), 0600u);
}

// Once no write has come for `Store::kQuiet` on the store's clock, the log is folded back into the
// database and cut to nothing: a database at rest keeps none of it. A write within the quiet spell
// puts the fold off until the spell after it has passed.
TEST_F(TaskDbTest, TheLogIsFoldedBackOnceWritesAreQuiet) {
  orvex_testing::process_engine();
  const Store store = open();
  const std::filesystem::path wal = path.string() + "-wal";
  const auto write = [&](const char* name) {
    auto conn = store.connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->exec_cached("INSERT INTO items (name) VALUES (?1)", std::string(name)));
  };
  write("a");
  EXPECT_GT(std::filesystem::file_size(wal), 0u);
  clock->advance(Store::kQuiet - 1ms);
  write("b");
  EXPECT_GT(std::filesystem::file_size(wal), 0u);
  // Past the first write's quiet spell, 1 ms short of the second's.
  clock->advance(Store::kQuiet - 1ms);
  EXPECT_GT(std::filesystem::file_size(wal), 0u);
  clock->advance(1ms);
  EXPECT_TRUE(orvex_testing::eventually([&] { return std::filesystem::file_size(wal) == 0; }));
  {
    auto conn = store.connection();
    ASSERT_TRUE(conn);
    EXPECT_EQ(count_items(**conn), 2);
  }
  // A later write is folded back as well.
  write("c");
  EXPECT_GT(std::filesystem::file_size(wal), 0u);
  clock->advance(Store::kQuiet);
  EXPECT_TRUE(orvex_testing::eventually([&] { return std::filesystem::file_size(wal) == 0; }));
}

// Opening an existing database applies every schema again: creation text and migrations are
// written to be harmless the second time, and the data stays.
TEST_F(TaskDbTest, ReopeningAppliesTheSchemasAgainWithoutChangingData) {
  const schema::StaticSchema with_note{
      "notes",
      "CREATE TABLE IF NOT EXISTS notes (id INTEGER PRIMARY KEY);"
      "CREATE INDEX IF NOT EXISTS notes_id ON notes (id);",
      {[](Connection& conn) -> Result<void> {
        auto exists = migrations::column_exists(conn, "notes", "body");
        if (!exists) return std::unexpected(exists.error());
        if (*exists) return {};
        return lift(conn.execute_batch("ALTER TABLE notes ADD COLUMN body TEXT NOT NULL DEFAULT ''"));
      }}};
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto store = Store::open_with(path.string(), {&kItems, &with_note}, {.clock = clock});
    ASSERT_TRUE(store) << store.error().message;
    auto conn = store->connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->exec_cached("INSERT INTO notes (body) VALUES (?1)", "round " + std::to_string(round)));
    EXPECT_EQ(pragma<std::int64_t>(**conn, "SELECT count(*) FROM notes"), round + 1);
  }
  EXPECT_EQ(orvex_testing::sqlite3_run(path, "SELECT group_concat(body, ',') FROM notes;"),
            "round 0,round 1,round 2\n");
}

// A failing creation text or migration step fails the open with the schema's name in context;
// the steps after a failing one and the schemas after it do not run, those before stay applied.
TEST_F(TaskDbTest, AFailingSchemaFailsTheOpenWithItsContext) {
  std::vector<std::string> ran;
  const auto step = [&ran](std::string name, const char* sql) -> schema::Migration {
    return [&ran, name, sql](Connection& conn) -> Result<void> {
      ran.push_back(name);
      return lift(conn.execute_batch(sql));
    };
  };
  const schema::StaticSchema bad_ddl{"tasks",
                                     "CREATE TABLE IF NOT EXISTS tasks (id INTEGER PRIMARY KEY); CREATE TABL x;",
                                     {step("never", "SELECT 1")}};
  const schema::StaticSchema bad_step{"inbox",
                                      "CREATE TABLE IF NOT EXISTS inbox (id INTEGER PRIMARY KEY);",
                                      {step("first", "ALTER TABLE inbox ADD COLUMN a TEXT"),
                                       step("second", "ALTER TABLE missing ADD COLUMN b TEXT"),
                                       step("third", "ALTER TABLE inbox ADD COLUMN c TEXT")}};
  const schema::StaticSchema later{"ledger", "CREATE TABLE IF NOT EXISTS ledger (id INTEGER PRIMARY KEY);", {}};
  struct Case {
    const schema::Schema* failing;
    std::string error;
    std::vector<std::string> ran;
  } cases[] = {
      {&bad_ddl, "creating the tasks schema: near \"TABL\": syntax error", {}},
      {&bad_step, "migrating the inbox schema: no such table: missing", {"first", "second"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    ran.clear();
    auto store = Store::open_with(path.string(), {&kItems, c.failing, &later}, {.clock = clock});
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().message, c.error);
    ASSERT_TRUE(store.error().sqlite);
    EXPECT_EQ(ran, c.ran);
  }
  // The schema before the failing one stays, the one after was never created.
  EXPECT_EQ(orvex_testing::sqlite3_run(
                path, "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_schema WHERE type = 'table' "
                      "ORDER BY name);"),
            "inbox items tasks\n");
}

// The column test compares names exactly, letter case included.
TEST_F(TaskDbTest, ColumnExistsComparesNamesExactly) {
  const Store store = open();
  auto conn = store.connection();
  ASSERT_TRUE(conn);
  ASSERT_TRUE((*conn)->execute_batch("CREATE TABLE people (id INTEGER PRIMARY KEY, \"Name\" TEXT)"));
  struct Case {
    const char* table;
    const char* column;
    bool exists;
  } cases[] = {
      {"people", "Name", true}, {"people", "name", false}, {"people", "NAME", false},
      {"people", "id", true},   {"people", "Nam", false},  {"nowhere", "id", false},
  };
  for (const Case& c : cases) {
    auto exists = migrations::column_exists(**conn, c.table, c.column);
    ASSERT_TRUE(exists) << exists.error().message;
    EXPECT_EQ(*exists, c.exists) << c.table << "." << c.column;
  }
  EXPECT_FALSE(migrations::column_exists(**conn, "people)", "id"));  // text that is no table name
}

// Time stamps read the clock put in place for a scope, in UTC with "+00:00" and a fraction only
// as far as it is not zero; the system's clock is back after the scope.
TEST(TaskDbNow, StampsTheScopedClockInUtc) {
  const orvex_clock::WallTime second = std::chrono::sys_days{std::chrono::year{2001} / 3 / 9} + 7h + 5min + 3s;
  orvex_clock::ManualClock manual(second);
  {
    ScopedClock scoped(manual);
    EXPECT_EQ(now(), "2001-03-09T07:05:03+00:00");
    manual.advance(120ms);
    EXPECT_EQ(now(), "2001-03-09T07:05:03.120+00:00");
    manual.advance(7us);
    EXPECT_EQ(now(), "2001-03-09T07:05:03.120007+00:00");
  }
  EXPECT_NE(now().substr(0, 4), "2001") << "the manual clock stayed in place";
}

// Scopes may overlap and end in any order, on any thread (a test's host can outlive the next
// test's when a worker thread lets go of it last): the clock in place is always the newest open
// scope's, and the system's once none is open, never one whose scope has ended.
TEST(TaskDbNow, TheNewestOpenScopeIsInPlaceWhateverOrderScopesEndIn) {
  orvex_clock::ManualClock first(std::chrono::sys_days{std::chrono::year{2001} / 1 / 1});
  orvex_clock::ManualClock second(std::chrono::sys_days{std::chrono::year{2002} / 1 / 1});
  struct Case {
    const char* name;
    bool first_ends_first;
    bool on_another_thread;
  } cases[] = {
      {"in the order opened, last first", false, false},
      {"the older one first", true, false},
      {"the older one first, on another thread", true, true},
  };
  const auto year = [] { return now().substr(0, 4); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto older = std::make_unique<ScopedClock>(first);
    auto newer = std::make_unique<ScopedClock>(second);
    EXPECT_EQ(year(), "2002");
    std::unique_ptr<ScopedClock>& ending = c.first_ends_first ? older : newer;
    if (c.on_another_thread) {
      std::thread([&ending] { ending.reset(); }).join();
    } else {
      ending.reset();
    }
    EXPECT_EQ(year(), c.first_ends_first ? "2002" : "2001");
    older.reset();
    newer.reset();
    EXPECT_NE(year(), "2001");
    EXPECT_NE(year(), "2002");
  }
}

// Taking a connection may block; on an engine worker it aborts, as every blocking wait does.
TEST(TaskDbDeathTest, TakingAConnectionOnAnEngineWorkerAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  orvex_testing::TempDir dir;
  const Store store = Store::open_with((dir.path() / "tasks.sqlite").string(), {}).value();
  EXPECT_DEATH(
      {
        orvex_engine::Engine engine(1);
        orvex_engine::block_on(engine, [&store]() -> orvex_engine::Task<void> {
          (void)store.connection();
          co_return;
        }());
      },
      "rurodi_db::Store::connection\\(\\) called on an engine worker");
}

}  // namespace
}  // namespace rurodi_db::testing
