#include "libs/platform/sqlite/sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "libs/testing/files.h"

namespace orvex_sqlite {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// A database file of the test's own.
class SqliteTest : public ::testing::Test {
 protected:
  Connection open() {
    auto conn = Connection::open(db_.string());
    if (!conn) throw std::runtime_error(conn.error().to_string());
    return std::move(*conn);
  }

  orvex_testing::TempDir dir_;
  std::filesystem::path db_ = dir_.path() / "test.sqlite";
};

// The SQL texts of every statement the connection has prepared and not yet finalized.
std::multiset<std::string> live_statements(const Connection& conn) {
  std::multiset<std::string> texts;
  for (sqlite3_stmt* stmt = sqlite3_next_stmt(conn.handle(), nullptr); stmt != nullptr;
       stmt = sqlite3_next_stmt(conn.handle(), stmt)) {
    texts.insert(sqlite3_sql(stmt));
  }
  return texts;
}

// Readers of a one-column row.
Result<std::int64_t> int_column(const Statement& row) { return row.get<std::int64_t>(0); }
Result<std::string> text_column(const Statement& row) { return row.get<std::string>(0); }

// Reads the column as T, keeping only whether that worked.
template <class T, int Column>
Result<void> read_as(const Statement& row) {
  auto value = row.get<T>(Column);
  if (!value) return std::unexpected(value.error());
  return {};
}

// Every row's integer, in order.
std::vector<std::int64_t> ints(Connection& conn, std::string_view sql) {
  std::vector<std::int64_t> seen;
  auto walked = conn.prepare(sql).value().for_each([&](const Statement& row) -> Result<void> {
    seen.push_back(row.get<std::int64_t>(0).value());
    return {};
  });
  if (!walked) throw std::runtime_error(walked.error().to_string());
  return seen;
}

Blob bytes(std::string_view text) {
  Blob blob;
  for (char c : text) blob.push_back(static_cast<std::byte>(c));
  return blob;
}

// ---------------------------------------------------------------------------------------------
// Binding and reading

using Value = std::variant<std::int64_t, std::int32_t, std::uint32_t, std::uint64_t, bool, double, std::string, Blob,
                           std::optional<std::int64_t>, std::optional<std::uint32_t>, std::optional<double>,
                           std::optional<std::string>>;

TEST_F(SqliteTest, ValuesRoundTripThroughTheirStorageClass) {
  struct Case {
    const char* name;
    Value value;
    const char* stored_as;  // SQL typeof() of the stored value
  };
  const Case cases[] = {
      {"int64 min", std::numeric_limits<std::int64_t>::min(), "integer"},
      {"int64 max", std::numeric_limits<std::int64_t>::max(), "integer"},
      {"int32 min", std::numeric_limits<std::int32_t>::min(), "integer"},
      {"uint32 max", std::numeric_limits<std::uint32_t>::max(), "integer"},
      {"uint64 at int64 max", static_cast<std::uint64_t>(INT64_MAX), "integer"},
      {"bool", true, "integer"},
      {"double", -1234.5e-7, "real"},
      {"utf-8 text", "grüße ✓ 日本"s, "text"},
      {"text with a NUL", "a\0b"s, "text"},
      {"empty text is not NULL", ""s, "text"},
      {"blob with every kind of byte", bytes("\x00\xff\x7f"s), "blob"},
      {"empty blob is not NULL", Blob{}, "blob"},
      {"NULL as int64", std::optional<std::int64_t>(), "null"},
      {"NULL as uint32", std::optional<std::uint32_t>(), "null"},
      {"NULL as double", std::optional<double>(), "null"},
      {"NULL as text", std::optional<std::string>(), "null"},
      {"present optional text", std::optional<std::string>("x"), "text"},
      {"present optional uint32", std::optional<std::uint32_t>(7), "integer"},
  };
  Connection conn = open();
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE t(v)"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::visit(
        [&](const auto& value) {
          using T = std::decay_t<decltype(value)>;
          ASSERT_TRUE(conn.execute_batch("DELETE FROM t"));
          auto inserted = conn.exec_cached("INSERT INTO t(v) VALUES (?1)", value);
          ASSERT_TRUE(inserted) << inserted.error().to_string();
          EXPECT_EQ(*inserted, 1);
          auto stored = conn.row_cached("SELECT typeof(v) FROM t", text_column);
          ASSERT_TRUE(stored) << stored.error().to_string();
          EXPECT_EQ(*stored, c.stored_as);
          auto read = conn.row_cached("SELECT v FROM t", [](const Statement& row) { return row.get<T>(0); });
          ASSERT_TRUE(read) << read.error().to_string();
          EXPECT_EQ(*read, value);
        },
        c.value);
  }
  // A text with no storage behind it (a default string_view) is an empty text too, not NULL.
  ASSERT_TRUE(conn.exec_cached("UPDATE t SET v = ?1", std::string_view()));
  auto stored = conn.row_cached("SELECT typeof(v) FROM t", text_column);
  EXPECT_EQ(stored.value(), "text");
}

TEST_F(SqliteTest, IntegersOutsideTheTargetTypeAreRefused) {
  Connection conn = open();
  // Above INT64_MAX SQLite has no integer to store: refused before anything runs.
  auto stmt = conn.prepare("SELECT ?1");
  ASSERT_TRUE(stmt);
  auto refused = stmt->bind(1, static_cast<std::uint64_t>(INT64_MAX) + 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Error::Kind::Other);
  EXPECT_NE(refused.error().message.find("parameter 1"), std::string::npos) << refused.error().message;

  struct Case {
    const char* sql;
    Result<void> (*read)(const Statement&);
  };
  const Case cases[] = {
      {"SELECT 2147483648 AS v", read_as<std::int32_t, 0>},
      {"SELECT -2147483649 AS v", read_as<std::int32_t, 0>},
      {"SELECT -1 AS v", read_as<std::uint32_t, 0>},
      {"SELECT 4294967296 AS v", read_as<std::uint32_t, 0>},
      {"SELECT -1 AS v", read_as<std::uint64_t, 0>},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto read = conn.row_cached(c.sql, c.read);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, Error::Kind::TypeMismatch);
    EXPECT_NE(read.error().message.find("column 0 (\"v\")"), std::string::npos) << read.error().message;
    EXPECT_NE(read.error().message.find("out of range"), std::string::npos) << read.error().message;
  }
}

TEST_F(SqliteTest, ReadingAValueAsAnotherTypeNamesTheColumnAndBothTypes) {
  struct Case {
    const char* literal;
    Result<void> (*read)(const Statement&);
    const char* message;
  };
  const Case cases[] = {
      {"'12'", read_as<std::int64_t, 1>, "column 1 (\"payload\") holds TEXT, read as int64"},
      {"1.5", read_as<std::int64_t, 1>, "column 1 (\"payload\") holds REAL, read as int64"},
      {"NULL", read_as<std::string, 1>, "column 1 (\"payload\") holds NULL, read as text"},
      {"NULL", read_as<bool, 1>, "column 1 (\"payload\") holds NULL, read as bool"},
      {"x'00'", read_as<std::string, 1>, "column 1 (\"payload\") holds BLOB, read as text"},
      {"'abc'", read_as<Blob, 1>, "column 1 (\"payload\") holds TEXT, read as blob"},
      {"'1.5'", read_as<double, 1>, "column 1 (\"payload\") holds TEXT, read as double"},
      {"'7'", read_as<std::optional<std::int64_t>, 1>, "column 1 (\"payload\") holds TEXT, read as int64"},
  };
  Connection conn = open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal);
    const std::string sql = "SELECT 0 AS id, "s + c.literal + " AS payload";
    auto read = conn.row_cached(sql, c.read);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, Error::Kind::TypeMismatch);
    EXPECT_EQ(read.error().message, c.message);
  }
  // An integer reads as a double; a column past the row's end is refused, not read.
  auto widened = conn.row_cached("SELECT 3", [](const Statement& row) { return row.get<double>(0); });
  ASSERT_TRUE(widened);
  EXPECT_EQ(*widened, 3.0);
  auto past = conn.row_cached("SELECT 3", [](const Statement& row) { return row.get<std::int64_t>(1); });
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().kind, Error::Kind::Other);
}

// ---------------------------------------------------------------------------------------------
// Errors

TEST_F(SqliteTest, NoRowIsToldApartFromRealErrors) {
  Connection conn = open();
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE t(k TEXT PRIMARY KEY, n INTEGER NOT NULL)"));
  const auto read_n = int_column;

  auto missing = conn.row_cached("SELECT n FROM t WHERE k = ?1", read_n, "absent");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_no_row());
  EXPECT_FALSE(missing.error().is_busy());

  auto syntax = conn.prepare("SELEC n FROM t");
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error().kind, Error::Kind::Sqlite);
  EXPECT_EQ(syntax.error().code, SQLITE_ERROR);
  EXPECT_NE(syntax.error().message.find("syntax error"), std::string::npos) << syntax.error().message;
  EXPECT_FALSE(syntax.error().is_no_row());

  ASSERT_TRUE(conn.exec_cached("INSERT INTO t VALUES (?1, ?2)", "a", 1));
  auto duplicate = conn.exec_cached("INSERT INTO t VALUES (?1, ?2)", "a", 2);
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().code, SQLITE_CONSTRAINT_PRIMARYKEY);
  EXPECT_EQ(duplicate.error().primary(), SQLITE_CONSTRAINT);
  EXPECT_EQ(duplicate.error().to_string(),
            duplicate.error().message + " (code " + std::to_string(SQLITE_CONSTRAINT_PRIMARYKEY) + ")");
  ASSERT_TRUE(conn.execute_batch("CREATE UNIQUE INDEX t_n ON t(n)"));
  auto unique = conn.exec_cached("INSERT INTO t VALUES (?1, ?2)", "b", 1);
  ASSERT_FALSE(unique);
  EXPECT_EQ(unique.error().code, SQLITE_CONSTRAINT_UNIQUE);
  EXPECT_NE(unique.error().message.find("UNIQUE constraint failed: t.n"), std::string::npos);

  // The failed statement went back to the cache in a state that runs again.
  auto again = conn.exec_cached("INSERT INTO t VALUES (?1, ?2)", "c", 3);
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(conn.last_insert_rowid(), 2);
}

TEST_F(SqliteTest, AWrongParameterCountRunsNothing) {
  Connection conn = open();
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE t(a, b)"));
  struct Case {
    const char* name;
    Result<std::int64_t> (*run)(Connection&);
    const char* message;
  };
  const Case cases[] = {
      {"too few",
       [](Connection& c) { return c.exec_cached("INSERT INTO t VALUES (?1, ?2)", 1); },
       "wrong number of parameters: the statement takes 2, 1 given"},
      {"too many",
       [](Connection& c) { return c.exec_cached("INSERT INTO t VALUES (?1, ?2)", 1, 2, 3); },
       "wrong number of parameters: the statement takes 2, 3 given"},
      {"none taken",
       [](Connection& c) { return c.exec_cached("INSERT INTO t VALUES (1, 2)", "x"); },
       "wrong number of parameters: the statement takes 0, 1 given"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = c.run(conn);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().kind, Error::Kind::ParameterCount);
    EXPECT_EQ(run.error().message, c.message);
  }
  auto rows = conn.row_cached("SELECT count(*) FROM t", int_column);
  EXPECT_EQ(rows.value(), 0);
}

TEST_F(SqliteTest, ExecuteRefusesARowAndCountsChanges) {
  Connection conn = open();
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE t(n); INSERT INTO t VALUES (1), (2), (3);"));
  auto select = conn.exec_cached("SELECT n FROM t");
  ASSERT_FALSE(select);
  EXPECT_EQ(select.error().kind, Error::Kind::ReturnedRow);
  auto update = conn.exec_cached("UPDATE t SET n = n + ?1 WHERE n >= ?2", 10, 2);
  ASSERT_TRUE(update);
  EXPECT_EQ(*update, 2);
  EXPECT_EQ(conn.changes(), 2);
}

TEST_F(SqliteTest, PrepareTakesExactlyOneStatement) {
  Connection conn = open();
  for (const char* sql : {"SELECT 1;", "SELECT 1;  \n", "SELECT 1; -- a note\n", "SELECT 1 /* note */;"}) {
    SCOPED_TRACE(sql);
    auto stmt = conn.prepare(sql);
    EXPECT_TRUE(stmt) << stmt.error().to_string();
  }
  for (const std::string_view sql : {"SELECT 1; SELECT 2"sv, "SELECT 1; garbage"sv, std::string_view(),
                                     "  -- only a note"sv, "SELECT 1\0; SELECT 2"sv}) {
    SCOPED_TRACE(sql);
    auto stmt = conn.prepare(sql);
    ASSERT_FALSE(stmt);
    EXPECT_EQ(stmt.error().kind, Error::Kind::Other);
  }
}

TEST_F(SqliteTest, ABatchStopsAtItsFirstError) {
  Connection conn = open();
  auto batch = conn.execute_batch("CREATE TABLE t(n); INSERT INTO t VALUES (1); INSERT INTO nowhere VALUES (2); "
                                  "INSERT INTO t VALUES (3);");
  ASSERT_FALSE(batch);
  EXPECT_NE(batch.error().message.find("no such table: nowhere"), std::string::npos) << batch.error().message;
  EXPECT_EQ(ints(conn, "SELECT n FROM t"), std::vector<std::int64_t>{1});
  // Text after a NUL byte would never run: the batch is refused whole.
  auto cut = conn.execute_batch("INSERT INTO t VALUES (4);\0INSERT INTO t VALUES (5);"s);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, Error::Kind::Other);
  EXPECT_EQ(ints(conn, "SELECT n FROM t"), std::vector<std::int64_t>{1});
}

TEST_F(SqliteTest, ForEachStopsAtTheFirstErrorOfItsCallback) {
  Connection conn = open();
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE t(n); INSERT INTO t VALUES (1), (2), (3);"));
  auto stmt = conn.prepare("SELECT n FROM t WHERE n >= ?1 ORDER BY n");
  ASSERT_TRUE(stmt);
  std::vector<std::int64_t> seen;
  auto walked = stmt->for_each(
      [&](const Statement& row) -> Result<void> {
        seen.push_back(row.get<std::int64_t>(0).value());
        if (seen.size() == 2) return std::unexpected(Error::other("enough"));
        return {};
      },
      1);
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error().message, "enough");
  EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2}));
  // The walk left the statement reset: no read transaction stays open.
  EXPECT_FALSE(sqlite3_stmt_busy(stmt->handle()));
}

TEST_F(SqliteTest, OpeningHonoursFlagsAndUriNames) {
  const auto missing_folder = dir_.path() / "no-such-folder" / "x.sqlite";
  auto cannot = Connection::open(missing_folder.string());
  ASSERT_FALSE(cannot);
  EXPECT_EQ(cannot.error().code, SQLITE_CANTOPEN);

  auto read_only_missing = Connection::open(db_.string(), kReadOnly);
  ASSERT_FALSE(read_only_missing);
  EXPECT_EQ(read_only_missing.error().primary(), SQLITE_CANTOPEN);

  {
    Connection conn = open();
    ASSERT_TRUE(conn.execute_batch("CREATE TABLE t(n)"));
  }
  auto by_uri = Connection::open("file:" + db_.string() + "?mode=ro");
  ASSERT_TRUE(by_uri) << by_uri.error().to_string();
  auto write = by_uri->execute_batch("INSERT INTO t VALUES (1)");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().primary(), SQLITE_READONLY);
}

// ---------------------------------------------------------------------------------------------
// Statement cache

TEST_F(SqliteTest, TheCacheReusesStatementsAndNeverLendsOneTwice) {
  Connection conn = open();
  const std::string sql = "SELECT ?1";
  sqlite3_stmt* first = nullptr;
  {
    auto stmt = conn.prepare_cached(sql);
    ASSERT_TRUE(stmt);
    first = (*stmt)->handle();
    EXPECT_EQ(conn.cached_count(), 0u);  // out on loan
  }
  EXPECT_EQ(conn.cached_count(), 1u);
  {
    auto hit = conn.prepare_cached(sql);
    ASSERT_TRUE(hit);
    EXPECT_EQ((*hit)->handle(), first);
    // The same text asked for while the first is lent out is a statement of its own.
    auto second = conn.prepare_cached(sql);
    ASSERT_TRUE(second);
    EXPECT_NE((*second)->handle(), first);
    EXPECT_EQ(live_statements(conn).count(sql), 2u);
  }
  // Both came back; one copy is kept.
  EXPECT_EQ(conn.cached_count(), 1u);
  EXPECT_EQ(live_statements(conn).count(sql), 1u);
}

TEST_F(SqliteTest, AStatementComesBackResetWithItsBindingsCleared) {
  Connection conn = open();
  const std::string sql = "SELECT ?1 IS NULL FROM (SELECT 1 UNION ALL SELECT 2)";
  {
    auto stmt = conn.prepare_cached(sql);
    ASSERT_TRUE(stmt);
    ASSERT_TRUE((*stmt)->bind(1, 5));
    ASSERT_TRUE((*stmt)->step().value());  // mid-walk when dropped
  }
  auto stmt = conn.prepare_cached(sql);
  ASSERT_TRUE(stmt);
  EXPECT_FALSE(sqlite3_stmt_busy((*stmt)->handle()));
  ASSERT_TRUE((*stmt)->step().value());
  EXPECT_EQ((*stmt)->get<bool>(0).value(), true);
}

TEST_F(SqliteTest, TheLeastRecentlyUsedStatementIsEvictedAtCapacity) {
  Connection conn = open();
  conn.set_cache_capacity(2);
  const auto use = [&](const char* sql) { ASSERT_TRUE(conn.row_cached(sql, text_column)); };
  use("SELECT 'a'");
  use("SELECT 'b'");
  use("SELECT 'a'");  // 'b' is now the oldest
  use("SELECT 'c'");
  EXPECT_EQ(live_statements(conn), (std::multiset<std::string>{"SELECT 'a'", "SELECT 'c'"}));
  conn.set_cache_capacity(1);
  EXPECT_EQ(live_statements(conn), (std::multiset<std::string>{"SELECT 'c'"}));
  conn.set_cache_capacity(0);
  use("SELECT 'd'");
  EXPECT_EQ(conn.cached_count(), 0u);
  EXPECT_TRUE(live_statements(conn).empty());
}

// ---------------------------------------------------------------------------------------------
// Transactions

TEST_F(SqliteTest, ATransactionCommitsOrRollsBackWhenDropped) {
  Connection conn = open();
  Connection other = open();
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE t(n)"));
  const auto count = [&] {
    return other.row_cached("SELECT count(*) FROM t", int_column)
        .value();
  };
  {
    auto tx = Transaction::begin_immediate(conn);
    ASSERT_TRUE(tx);
    EXPECT_FALSE(conn.is_autocommit());
    ASSERT_TRUE(conn.exec_cached("INSERT INTO t VALUES (1)"));
    ASSERT_TRUE(tx->commit());
    EXPECT_FALSE(tx->commit());  // only once
  }
  EXPECT_EQ(count(), 1);
  {
    auto tx = Transaction::begin_immediate(conn);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(conn.exec_cached("INSERT INTO t VALUES (2)"));
  }
  EXPECT_TRUE(conn.is_autocommit());
  EXPECT_EQ(count(), 1);
}

TEST_F(SqliteTest, AFailingStepRollsBackEverythingAndAnswersItsError) {
  Connection conn = open();
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE t(n UNIQUE)"));
  auto failed = in_immediate_transaction(conn, [](Connection& c) -> Result<std::int64_t> {
    if (auto first = c.exec_cached("INSERT INTO t VALUES (1)"); !first) return first;
    return c.exec_cached("INSERT INTO t VALUES (1)");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, SQLITE_CONSTRAINT_UNIQUE);
  EXPECT_TRUE(conn.is_autocommit());

  auto done = in_immediate_transaction(conn, [](Connection& c) { return c.exec_cached("INSERT INTO t VALUES (2)"); });
  ASSERT_TRUE(done);
  EXPECT_EQ(ints(conn, "SELECT n FROM t"), std::vector<std::int64_t>{2});
}

// Parts of one transaction in savepoints: a part that fails leaves nothing of itself, the parts
// around it stay, and the one COMMIT keeps them all; outside a transaction or under a name that
// is not a plain identifier no savepoint begins.
TEST_F(SqliteTest, AFailingSavepointUndoesItsPartAlone) {
  Connection conn = open();
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE t(n UNIQUE)"));
  const auto insert = [](std::int64_t n) {
    return [n](Connection& c) { return c.exec_cached("INSERT INTO t VALUES (?1)", n); };
  };
  auto done = in_immediate_transaction(conn, [&](Connection& c) -> Result<void> {
    if (auto first = in_savepoint(c, "first", insert(1)); !first) return std::unexpected(first.error());
    // Inserts 2, then fails on a second 1: the 2 goes with it.
    auto failed = in_savepoint(c, "second", [&](Connection& inner) -> Result<std::int64_t> {
      if (auto two = insert(2)(inner); !two) return two;
      return insert(1)(inner);
    });
    EXPECT_FALSE(failed);
    if (failed) return {};
    EXPECT_EQ(failed.error().code, SQLITE_CONSTRAINT_UNIQUE);
    EXPECT_FALSE(c.is_autocommit());
    if (auto third = in_savepoint(c, "third_part", insert(3)); !third) return std::unexpected(third.error());
    return {};
  });
  ASSERT_TRUE(done) << done.error().to_string();
  EXPECT_TRUE(conn.is_autocommit());
  EXPECT_EQ(ints(conn, "SELECT n FROM t ORDER BY n"), (std::vector<std::int64_t>{1, 3}));

  // A savepoint dropped without release undoes its part; one released twice says so.
  {
    auto tx = Transaction::begin_immediate(conn);
    ASSERT_TRUE(tx);
    {
      auto sp = Savepoint::begin(conn, "dropped");
      ASSERT_TRUE(sp);
      ASSERT_TRUE(insert(4)(conn));
    }
    auto sp = Savepoint::begin(conn, "kept");
    ASSERT_TRUE(sp);
    ASSERT_TRUE(insert(5)(conn));
    ASSERT_TRUE(sp->release());
    EXPECT_FALSE(sp->release());
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(ints(conn, "SELECT n FROM t ORDER BY n"), (std::vector<std::int64_t>{1, 3, 5}));

  // A part that cannot be rolled back to its savepoint (here the savepoint is already gone) ends
  // the whole transaction rather than leave its writes to be committed.
  {
    auto tx = Transaction::begin_immediate(conn);
    ASSERT_TRUE(tx);
    {
      auto sp = Savepoint::begin(conn, "lost_part");
      ASSERT_TRUE(sp);
      ASSERT_TRUE(insert(6)(conn));
      ASSERT_TRUE(conn.execute_batch("RELEASE lost_part"));
    }
    EXPECT_TRUE(conn.is_autocommit());
    EXPECT_FALSE(tx->commit());
  }
  EXPECT_EQ(ints(conn, "SELECT n FROM t ORDER BY n"), (std::vector<std::int64_t>{1, 3, 5}));

  const struct {
    std::string_view name;
    bool in_transaction;
  } refused[] = {{"outside", false}, {"", true}, {"9lives", true}, {"two words", true}, {"x; DROP TABLE t", true}};
  for (const auto& c : refused) {
    std::optional<Transaction> tx;
    if (c.in_transaction) tx.emplace(Transaction::begin_immediate(conn).value());
    auto sp = Savepoint::begin(conn, c.name);
    ASSERT_FALSE(sp) << c.name;
    EXPECT_EQ(sp.error().kind, Error::Kind::Other) << c.name;
  }
  EXPECT_TRUE(conn.is_autocommit());
  EXPECT_EQ(ints(conn, "SELECT n FROM t ORDER BY n"), (std::vector<std::int64_t>{1, 3, 5}));
}

TEST_F(SqliteTest, ACommitThatFailsLeavesTheRollbackToTheGuard) {
  // In rollback-journal mode a reader's shared lock makes COMMIT busy while the writer's
  // transaction stays open.
  Connection conn = open();
  Connection reader = open();
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE t(n); INSERT INTO t VALUES (0);"));
  auto reading = reader.prepare("SELECT n FROM t");
  ASSERT_TRUE(reading);
  ASSERT_TRUE(reading->step().value());
  {
    auto tx = Transaction::begin_immediate(conn);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(conn.exec_cached("INSERT INTO t VALUES (1)"));
    auto committed = tx->commit();
    ASSERT_FALSE(committed);
    EXPECT_TRUE(committed.error().is_busy());
    EXPECT_FALSE(conn.is_autocommit());
  }
  EXPECT_TRUE(conn.is_autocommit());
  reading->reset();
  auto rows = conn.row_cached("SELECT count(*) FROM t", int_column);
  EXPECT_EQ(rows.value(), 1);
}

// ---------------------------------------------------------------------------------------------
// Hooks

TEST_F(SqliteTest, TheBusyHandlerIsAskedUntilItGivesUp) {
  Connection holder = open();
  Connection waiter = open();
  std::vector<int> asked;
  waiter.set_busy_handler([&](int n) {
    asked.push_back(n);
    return n < 3;
  });
  ASSERT_TRUE(holder.execute_batch("BEGIN IMMEDIATE"));
  auto blocked = Transaction::begin_immediate(waiter);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().is_busy()) << blocked.error().to_string();
  EXPECT_EQ(asked, (std::vector<int>{0, 1, 2, 3}));

  // A handler that frees the lock on its first call lets the statement through.
  asked.clear();
  waiter.set_busy_handler([&](int n) {
    asked.push_back(n);
    if (n == 0) {
      EXPECT_TRUE(holder.execute_batch("COMMIT"));
    }
    return true;
  });
  auto through = Transaction::begin_immediate(waiter);
  ASSERT_TRUE(through) << through.error().to_string();
  EXPECT_EQ(asked, std::vector<int>{0});
  ASSERT_TRUE(through->commit());

  // Without a handler the wait fails at once.
  waiter.set_busy_handler(nullptr);
  ASSERT_TRUE(holder.execute_batch("BEGIN IMMEDIATE"));
  auto at_once = waiter.execute_batch("BEGIN IMMEDIATE");
  ASSERT_FALSE(at_once);
  EXPECT_EQ(at_once.error().code, SQLITE_BUSY);
}

TEST_F(SqliteTest, TheProfileHookSeesEachFinishedStatementAcrossAMove) {
  Connection first = open();
  std::vector<std::string> finished;
  first.set_profile_hook([&](std::string_view sql, std::chrono::nanoseconds took) {
    EXPECT_GE(took.count(), 0);
    finished.emplace_back(sql);
  });
  // The hook stays with the connection when the connection moves.
  Connection conn = std::move(first);
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE t(n); INSERT INTO t VALUES (1)"));
  ASSERT_TRUE(conn.exec_cached("INSERT INTO t VALUES (?1)", 2));
  ASSERT_TRUE(conn.row_cached("SELECT count(*) FROM t", int_column));
  EXPECT_EQ(finished, (std::vector<std::string>{"CREATE TABLE t(n);", "INSERT INTO t VALUES (1)",
                                                "INSERT INTO t VALUES (?1)", "SELECT count(*) FROM t"}));
  conn.set_profile_hook(nullptr);
  ASSERT_TRUE(conn.execute_batch("DELETE FROM t"));
  EXPECT_EQ(finished.size(), 4u);
}

TEST_F(SqliteTest, ATextFunctionMapsTextsAndPassesNull) {
  Connection conn = open();
  ASSERT_TRUE(define_text_function(conn, "shout", [](std::string_view s) { return std::string(s) + "!"; }));
  auto row = conn.prepare("SELECT shout('a'), shout(12), shout(NULL), shout('')").value();
  ASSERT_TRUE(row.step().value());
  EXPECT_EQ(row.get<std::string>(0).value(), "a!");
  EXPECT_EQ(row.get<std::string>(1).value(), "12!");
  EXPECT_TRUE(row.is_null(2));
  EXPECT_EQ(row.get<std::string>(3).value(), "!");
  // A name SQLite refuses is its error, and the function is freed.
  auto refused = define_text_function(conn, std::string(300, 'x'), [](std::string_view s) { return std::string(s); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Error::Kind::Sqlite);
}

}  // namespace
}  // namespace orvex_sqlite
