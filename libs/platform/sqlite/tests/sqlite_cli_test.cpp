// The sqlite3-shell test helpers against this layer: the shell as a second process on one file.
#include "libs/testing/sqlite_cli.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "libs/platform/sqlite/sqlite.h"
#include "libs/testing/files.h"

namespace orvex_testing {
namespace {

using orvex_sqlite::Connection;
using orvex_sqlite::Statement;

TEST(SqliteCli, BuildsAFixtureAndReadsItBack) {
  TempDir dir;
  const auto db = dir.path() / "fixture.sqlite";
  EXPECT_EQ(sqlite3_run(db, "CREATE TABLE t(k TEXT, n INTEGER);\nINSERT INTO t VALUES ('a', 1), ('b', 2);\n"), "");
  EXPECT_EQ(sqlite3_run(db, ".schema t\n"), "CREATE TABLE t(k TEXT, n INTEGER);\n");
  EXPECT_EQ(sqlite3_run(db, "SELECT k, n FROM t ORDER BY k;"), "a|1\nb|2\n");

  auto conn = Connection::open(db.string());
  ASSERT_TRUE(conn);
  auto sum = conn->row_cached("SELECT sum(n) FROM t", [](const Statement& row) { return row.get<std::int64_t>(0); });
  EXPECT_EQ(sum.value(), 3);

  // A failing input stops there and is thrown with what the shell said.
  try {
    sqlite3_run(db,
                "INSERT INTO t VALUES ('c', 3);\nINSERT INTO nowhere VALUES (1);\nINSERT INTO t VALUES ('d', 4);\n");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("no such table: nowhere"), std::string::npos) << e.what();
  }
  EXPECT_EQ(sqlite3_run(db, "SELECT group_concat(k, '') FROM t;"), "abc\n");
}

TEST(SqliteCli, AHeldWriteLockMakesWritersBusyUntilReleased) {
  TempDir dir;
  const auto db = dir.path() / "locked.sqlite";
  sqlite3_run(db, "PRAGMA journal_mode = WAL; CREATE TABLE t(n);");
  auto conn = Connection::open(db.string());
  ASSERT_TRUE(conn);

  HeldWriteLock lock(db);
  ASSERT_TRUE(lock.held());
  auto busy = conn->execute_batch("BEGIN IMMEDIATE");
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().is_busy()) << busy.error().to_string();
  // A second holder cannot take the lock either, and says so.
  EXPECT_THROW(HeldWriteLock second(db), std::runtime_error);
  // Readers go on under the write-ahead log.
  auto rows = conn->row_cached("SELECT count(*) FROM t", [](const Statement& row) { return row.get<std::int64_t>(0); });
  EXPECT_EQ(rows.value(), 0);

  lock.release();
  EXPECT_FALSE(lock.held());
  auto tx = orvex_sqlite::Transaction::begin_immediate(*conn);
  ASSERT_TRUE(tx) << tx.error().to_string();
  ASSERT_TRUE(conn->exec_cached("INSERT INTO t VALUES (1)"));
  ASSERT_TRUE(tx->commit());
}

}  // namespace
}  // namespace orvex_testing
