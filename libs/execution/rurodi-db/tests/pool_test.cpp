// The connection pool: waiting when it is full, nesting threads, and which connections it keeps.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <future>
#include <latch>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "libs/execution/rurodi-db/store.h"
#include "libs/execution/rurodi-db/tests/store_fixture.h"
#include "libs/testing/eventually.h"
#include "libs/testing/sqlite_cli.h"

namespace rurodi_db::testing {
namespace {

using namespace std::chrono_literals;
using orvex_testing::eventually;

using TaskDbPoolTest = TaskDbTest;

// Threads that each take one connection and keep it until told to give it back.
class Holders {
 public:
  Holders(const Store& store, std::size_t n) : taken_(static_cast<std::ptrdiff_t>(n)), releases_(n) {
    for (std::size_t i = 0; i < n; ++i) {
      threads_.emplace_back([this, &store, released = releases_[i].get_future()] {
        auto conn = store.connection();
        EXPECT_TRUE(conn) << conn.error().message;
        taken_.count_down();
        released.wait();
      });
    }
    taken_.wait();
  }
  ~Holders() {
    for (std::size_t i = 0; i < threads_.size(); ++i) release(i);
  }
  void release(std::size_t i) {
    if (!threads_[i].joinable()) return;
    releases_[i].set_value();
    threads_[i].join();
  }

 private:
  std::latch taken_;
  std::vector<std::promise<void>> releases_;
  std::vector<std::thread> threads_;
};

// What a request for a connection came to, taken on a thread of its own.
std::future<std::string> request(const Store& store) {
  return std::async(std::launch::async, [&store] {
    auto conn = store.connection();
    return conn ? std::string("served") : conn.error().message;
  });
}

// With every connection held by another thread, a request waits: it gets the first connection
// given back before its deadline, or fails at the deadline naming the path, the open count and
// the wait.
TEST_F(TaskDbPoolTest, AFullPoolMakesARequestWaitForAReturnOrItsDeadline) {
  struct Case {
    std::chrono::milliseconds timeout;
    bool one_returns;
    std::string outcome;  // "served", or the error's text after the path
  } cases[] = {
      {30s, true, "served"},
      {30s, false, " is exhausted: 16 connections open and none returned within 30s"},
      {1500ms, false, " is exhausted: 16 connections open and none returned within 1.5s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome);
    clock = std::make_shared<orvex_clock::ManualClock>();
    const Store store = open({.timeout = c.timeout});
    Holders holders(store, 16);
    ASSERT_EQ(store.open_count(), 16u);
    auto waiter = request(store);
    // The waiter sets an alarm on the clock for its deadline only once it has to wait.
    ASSERT_TRUE(eventually([&] { return clock->alarms() == 1; }));
    if (c.one_returns) {
      holders.release(3);
    } else {
      clock->advance(c.timeout - 1ms);
      EXPECT_EQ(clock->alarms(), 1u);  // not due yet
      clock->advance(1ms);
    }
    const std::string outcome = waiter.get();
    EXPECT_EQ(outcome, c.outcome == "served" ? c.outcome : "store connection pool for " + path.string() + c.outcome);
    EXPECT_EQ(store.open_count(), 16u);
  }
}

// A thread that holds a connection never waits for itself: it gets another at once, past the
// limit (a zero wait would fail at once otherwise).
TEST_F(TaskDbPoolTest, AHoldingThreadGetsAnotherConnectionPastTheLimit) {
  const Store store = open({.timeout = 0ms});
  std::vector<pool::Pooled> held;
  for (int i = 0; i < 17; ++i) {
    auto conn = store.connection();
    ASSERT_TRUE(conn) << i << ": " << conn.error().message;
    held.push_back(std::move(*conn));
  }
  EXPECT_EQ(store.open_count(), 17u);
  // Another thread, holding none, is refused.
  auto other = request(store);
  EXPECT_EQ(other.get(), "store connection pool for " + path.string() +
                             " is exhausted: 17 connections open and none returned within 0ns");
}

// A connection comes back to the idle stack only when it is outside any transaction; one given
// back inside a transaction is closed, which rolls the transaction back.
TEST_F(TaskDbPoolTest, AConnectionGivenBackInsideATransactionIsClosed) {
  struct Case {
    const char* begin;  // the transaction left open, if any
    std::size_t idle;
  } cases[] = {{nullptr, 1}, {"BEGIN IMMEDIATE", 0}, {"BEGIN", 0}};
  const Store store = open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.begin ? c.begin : "no transaction");
    {
      auto conn = store.connection();
      ASSERT_TRUE(conn);
      if (c.begin) {
        ASSERT_TRUE((*conn)->execute_batch(c.begin));
      }
      ASSERT_TRUE((*conn)->exec_cached("INSERT INTO items (name) VALUES ('kept only when committed')"));
      EXPECT_EQ(store.open_count(), 1u);
    }
    EXPECT_EQ(store.open_count(), c.idle);
    EXPECT_EQ(store.idle_count(), c.idle);
    auto conn = store.connection();
    ASSERT_TRUE(conn);
    EXPECT_TRUE((*conn)->is_autocommit());
    EXPECT_EQ(count_items(**conn), 1);  // only the row written outside a transaction
  }
}

// The idle stack holds at most eight connections and hands out the most recently returned first.
TEST_F(TaskDbPoolTest, IdleConnectionsAreAStackOfEight) {
  const Store store = open();
  std::deque<pool::Pooled> held;
  for (int i = 0; i < 9; ++i) held.push_back(std::move(store.connection().value()));
  ASSERT_EQ(store.open_count(), 9u);
  // Given back in the order taken: the eighth fills the stack, the ninth is closed.
  const sqlite3* eighth = held[7]->handle();
  while (!held.empty()) held.pop_front();
  EXPECT_EQ(store.idle_count(), 8u);
  EXPECT_EQ(store.open_count(), 8u);
  auto again = store.connection();
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->handle(), eighth);
}

// A connection given back while its thread unwinds after a failure is closed even when it is
// outside a transaction; one taken and given back by clean-up code during the unwinding is not.
TEST_F(TaskDbPoolTest, AConnectionGivenBackWhileItsThreadUnwindsIsClosed) {
  const Store store = open();
  ASSERT_EQ(store.idle_count(), 1u);
  struct CleanUp {
    const Store& store;
    ~CleanUp() {
      auto conn = store.connection();
      EXPECT_TRUE(conn);
    }
  };
  try {
    auto conn = store.connection();
    ASSERT_TRUE(conn);
    CleanUp clean_up{store};
    throw std::runtime_error("failed");
  } catch (const std::runtime_error&) {
  }
  // The unwinding closed the connection the failing code held; the clean-up's went back idle.
  EXPECT_EQ(store.open_count(), 1u);
  EXPECT_EQ(store.idle_count(), 1u);
}

// A connection that cannot be opened gives its slot back: the next request fails the same way
// instead of waiting for a slot that nobody holds.
TEST_F(TaskDbPoolTest, AFailedOpenGivesItsSlotBack) {
  path = dir.path() / "sub" / "tasks.sqlite";
  std::filesystem::create_directory(path.parent_path());
  const Store store = open({.timeout = 0ms, .max_open = 1});
  {
    auto conn = store.connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->execute_batch("BEGIN"));  // so that it is closed when given back
  }
  ASSERT_EQ(store.open_count(), 0u);
  std::filesystem::remove_all(path.parent_path());
  for (int i = 0; i < 2; ++i) {
    auto conn = store.connection();
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().message, "unable to open database file") << i;
    EXPECT_EQ(store.open_count(), 0u);
  }
}

// A new connection costs the open ones none of their locks (closing any descriptor of a file
// drops every POSIX lock the process holds on it, SQLite's included). So another program that
// reads the database while the store is open does not take itself for the last user and leaves
// the write-ahead log where the store's connections still use it.
TEST_F(TaskDbPoolTest, OpeningAnotherConnectionKeepsTheOpenOnesLocks) {
  const std::filesystem::path wal = path.string() + "-wal";
  const Store store = open();
  auto first = store.connection();
  ASSERT_TRUE(first);
  ASSERT_TRUE((*first)->exec_cached("INSERT INTO items (name) VALUES ('first')"));
  auto second = store.connection();  // a new one: the first is on loan
  ASSERT_TRUE(second);
  ASSERT_EQ(store.open_count(), 2u);
  EXPECT_EQ(orvex_testing::sqlite3_run(path, "SELECT name FROM items;"), "first\n");
  EXPECT_TRUE(std::filesystem::exists(wal));
  ASSERT_TRUE((*second)->exec_cached("INSERT INTO items (name) VALUES ('second')"));
  EXPECT_EQ(orvex_testing::sqlite3_run(path, "SELECT name FROM items ORDER BY id;"), "first\nsecond\n");
}

// Closing the store closes every connection: the idle ones at once, one on loan when it comes
// back. The close waits until its deadline for another thread's loan, never for the closing
// thread's own; from then on every request is refused, and with the last connection SQLite folds
// the write-ahead log into the file and removes it.
TEST_F(TaskDbPoolTest, ClosingClosesEveryConnectionAndRefusesLaterRequests) {
  enum class Loan { none, other_returns, other_keeps, own };
  struct Case {
    const char* name;
    Loan loan;
    std::string outcome;  // "closed", or the error's text after the count
  } cases[] = {
      {"nothing on loan", Loan::none, "closed"},
      {"another thread gives its loan back during the wait", Loan::other_returns, "closed"},
      {"another thread keeps its loan past the wait", Loan::other_keeps, "1 connection(s) to "},
      {"the closing thread holds one", Loan::own, "1 connection(s) to "},
  };
  const std::filesystem::path wal = path.string() + "-wal";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
    clock = std::make_shared<orvex_clock::ManualClock>();
    const Store store = open();
    {
      auto conn = store.connection();
      ASSERT_TRUE(conn);
      ASSERT_TRUE((*conn)->exec_cached("INSERT INTO items (name) VALUES ('kept')"));
    }
    ASSERT_TRUE(std::filesystem::exists(wal));

    std::optional<Holders> other;
    std::optional<pool::Pooled> own;
    if (c.loan == Loan::other_returns || c.loan == Loan::other_keeps) other.emplace(store, 1);
    if (c.loan == Loan::own) own.emplace(std::move(store.connection().value()));
    auto closing = std::async(c.loan == Loan::own ? std::launch::deferred : std::launch::async, [&store] {
      auto closed = store.close(30s);
      return closed ? std::string("closed") : closed.error().message;
    });
    if (other) {
      // The close sets an alarm for its deadline once it has to wait.
      ASSERT_TRUE(eventually([&] { return clock->alarms() == 1; }));
      if (c.loan == Loan::other_returns) {
        other->release(0);
      } else {
        clock->advance(30s);
      }
    }
    const std::string outcome = closing.get();
    EXPECT_EQ(outcome, c.outcome == "closed" ? c.outcome
                                             : c.outcome + path.string() +
                                                   " were still on loan when the store closed; each closes when it "
                                                   "comes back");
    EXPECT_EQ(store.idle_count(), 0u);
    auto refused = store.connection();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "the store at " + path.string() + " is closed");

    // A loan still out closes when it comes back.
    other.reset();
    own.reset();
    EXPECT_EQ(store.open_count(), 0u);
    EXPECT_FALSE(std::filesystem::exists(wal));
    EXPECT_EQ(orvex_testing::sqlite3_run(path, "SELECT name FROM items;"), "kept\n");
    EXPECT_TRUE(store.close(0ms));  // again: nothing left to close
  }
}

}  // namespace
}  // namespace rurodi_db::testing
