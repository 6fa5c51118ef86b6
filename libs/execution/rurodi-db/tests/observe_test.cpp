// Lock contention reports: waits for the database lock (another process holds it) and write
// holds, to the observer and, from 100 ms on, as lines on standard error.
#include "libs/execution/rurodi-db/observe.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "libs/execution/rurodi-db/tests/store_fixture.h"
#include "libs/platform/thread/thread.h"
#include "libs/testing/eventually.h"
#include "libs/testing/sqlite_cli.h"

namespace rurodi_db::testing {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

using Sample = std::pair<std::string, nanoseconds>;

std::mutex g_mu;
std::vector<Sample> g_samples;
std::atomic<int> g_other_calls{0};

void record(std::string_view name, nanoseconds elapsed) {
  std::lock_guard lock(g_mu);
  g_samples.emplace_back(name, elapsed);
}

void other_observer(std::string_view, nanoseconds) { ++g_other_calls; }

// The recorder is the process's observer: installed by the first test that asks for it.
bool recorder_installed_first() {
  static const bool installed = observe::set_db_observer(&record);
  return installed;
}

std::vector<Sample> take_samples() {
  std::lock_guard lock(g_mu);
  return std::exchange(g_samples, {});
}

// A manual clock that counts how often its monotonic time is read: the busy handler reads it
// every time SQLite calls it, which tells a test that a statement is waiting for the lock.
class CountingClock final : public orvex_clock::Clock {
 public:
  orvex_clock::WallTime now() const override { return manual.now(); }
  orvex_clock::SteadyTime steady_now() const override {
    const orvex_clock::SteadyTime t = manual.steady_now();
    reads.fetch_add(1);
    return t;
  }
  bool call_at(orvex_clock::SteadyTime at, std::function<void()> fire) const override {
    return manual.call_at(at, std::move(fire));
  }
  orvex_clock::ManualClock manual;
  mutable std::atomic<int> reads{0};
};

class TaskDbObserveTest : public TaskDbTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(recorder_installed_first());
    take_samples();
  }
};

TEST_F(TaskDbObserveTest, TheFirstObserverStaysForTheProcess) {
  EXPECT_FALSE(observe::set_db_observer(&other_observer));
  EXPECT_FALSE(observe::set_db_observer(&record));
  observe::finished_waiting(5ms, "a statement");
  EXPECT_EQ(take_samples(), (std::vector<Sample>{{"db.busy_wait", 5ms}}));
  EXPECT_EQ(g_other_calls, 0);
}

// One step of a transaction script: a statement, or the clock moving on.
struct Step {
  const char* sql = nullptr;
  milliseconds advance{0};
  bool fails = false;
};

Step sql(const char* text) { return {.sql = text}; }
Step failing(const char* text) { return {.sql = text, .fails = true}; }
Step wait(milliseconds by) { return {.advance = by}; }

// A write transaction's hold runs from BEGIN IMMEDIATE (or EXCLUSIVE) to its end and names its
// first statement; a savepoint's rollback ends nothing, a deferred transaction holds nothing, and
// a statement that fails leaves the hold as it was.
TEST_F(TaskDbObserveTest, WriteHoldsRunFromAnImmediateBeginToTheTransactionsEnd) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<milliseconds> holds;
    std::string line;  // after "held the write lock "; empty for none
  } cases[] = {
      {"names the first statement",
       {sql("BEGIN IMMEDIATE"), sql("UPDATE items\n   SET name = 'b'\tWHERE id = 1"), sql("SELECT 1"), wait(150ms),
        sql("COMMIT")},
       {150ms},
       "150 ms: UPDATE items SET name = 'b' WHERE id = 1"},
      {"no statement, any letter case",
       {sql("begin immediate transaction"), wait(100ms), sql(" \n\tEnd")},
       {100ms},
       "100 ms: (no statement)"},
      {"rolling back to a savepoint ends nothing",
       {sql("BEGIN EXCLUSIVE"), sql("INSERT INTO items (name) VALUES ('x')"), sql("SAVEPOINT s"), wait(60ms),
        sql("ROLLBACK TO s"), sql("rollback transaction\nto savepoint s"), wait(60ms), sql("ROLLBACK")},
       {120ms},
       "120 ms: INSERT INTO items (name) VALUES ('x')"},
      {"below 100 ms only the observer hears of it",
       {sql("BEGIN IMMEDIATE"), sql("DELETE FROM items"), wait(99ms), sql("COMMIT")},
       {99ms},
       ""},
      {"deferred transactions hold nothing",
       {sql("BEGIN"), sql("DELETE FROM items"), wait(150ms), sql("COMMIT"), sql("BEGIN DEFERRED"),
        sql("DELETE FROM items"), wait(150ms), sql("END")},
       {},
       ""},
      {"failing statements change nothing",
       {failing("COMMIT"), sql("BEGIN IMMEDIATE"), sql("DELETE FROM items"), wait(50ms),
        failing("BEGIN IMMEDIATE"), wait(100ms), sql("COMMIT")},
       {150ms},
       "150 ms: DELETE FROM items"},
  };
  const Store store = open();
  auto conn = store.connection();
  ASSERT_TRUE(conn);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    for (const Step& step : c.steps) {
      if (step.sql == nullptr) {
        clock->advance(step.advance);
        continue;
      }
      auto ran = (*conn)->execute_batch(step.sql);
      EXPECT_EQ(ran.has_value(), !step.fails) << step.sql;
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    std::vector<Sample> expected;
    for (milliseconds hold : c.holds) expected.emplace_back("db.write_hold", hold);
    EXPECT_EQ(take_samples(), expected);
    EXPECT_EQ(said,
              c.line.empty() ? "" : "[rurodi] db: " + observe::thread_name() + " held the write lock " + c.line + "\n");
  }
}

// Another process holds the write lock while a store write waits: the wait goes to the observer,
// from 100 ms on to standard error naming the statement, and past the busy limit the statement
// gives up with SQLite's busy error.
TEST_F(TaskDbObserveTest, AWaitForTheLockIsReportedWhenItEnds) {
  struct Case {
    milliseconds waited;
    bool gives_up;
    std::string line;  // empty for none
  } cases[] = {
      {40ms, false, ""},
      {120ms, false,
       "[rurodi] db: db-writer waited 120 ms for the store's lock: INSERT INTO items (name) VALUES ('w')\n"},
      {1000ms, true, "[rurodi] db: db-writer waited 1000 ms for the store's lock: a statement that gave up waiting\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.waited.count());
    auto counting = std::make_shared<CountingClock>();
    const Store store = open({.busy_limit = 1s, .clock = counting});
    orvex_testing::HeldWriteLock lock(path);
    ::testing::internal::CaptureStderr();
    std::atomic<bool> taken{false};
    Result<std::int64_t> written;
    std::thread writer = orvex_thread::start("db-writer", [&] {
      auto conn = store.connection();
      taken = true;
      if (conn) written = lift((*conn)->exec_cached("INSERT INTO items (name) VALUES ('w')"));
    });
    // Once the clock has been read twice after the connection was taken, the busy handler has
    // noted when the wait began.
    ASSERT_TRUE(orvex_testing::eventually([&] { return taken.load(); }));
    const int reads = counting->reads;
    ASSERT_TRUE(orvex_testing::eventually([&] { return counting->reads >= reads + 2; }));
    counting->manual.advance(c.waited);
    if (!c.gives_up) lock.release();
    writer.join();
    lock.release();
    const std::string said = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(said, c.line);
    EXPECT_EQ(take_samples(), (std::vector<Sample>{{"db.busy_wait", c.waited}}));
    if (c.gives_up) {
      ASSERT_FALSE(written);
      EXPECT_TRUE(written.error().is_busy()) << written.error().message;
    } else {
      EXPECT_TRUE(written) << written.error().message;
    }
  }
}

TEST(TaskDbStatementHead, WordsJoinedBySingleSpacesCutTo120Characters) {
  std::string spaced;
  for (int i = 0; i < 70; ++i) spaced += "a ";
  std::string accents;
  for (int i = 0; i < 130; ++i) accents += "é";
  struct Case {
    std::string sql;
    std::string head;
  } cases[] = {
      {"  SELECT\n\t*   FROM\r\nitems  ", "SELECT * FROM items"},
      {"", ""},
      {"UPDATE\u00A0items\u2003SET x = 1", "UPDATE items SET x = 1"},  // any white space splits
      {spaced, spaced.substr(0, 120)},                                  // may end in the separator
      {accents, accents.substr(0, 240)},                                // characters, not bytes
  };
  for (const Case& c : cases) EXPECT_EQ(observe::head(c.sql), c.head) << c.sql;
}

TEST(TaskDbThreadName, TheThreadsOwnNameOrAnUnnamedThread) {
  std::string named, unnamed;
  orvex_thread::start("db-worker", [&] { named = observe::thread_name(); }).join();
  std::thread([&] {
    ::pthread_setname_np(::pthread_self(), "");
    unnamed = observe::thread_name();
  }).join();
  EXPECT_EQ(named, "db-worker");
  EXPECT_EQ(unnamed, "an unnamed thread");
}

}  // namespace
}  // namespace rurodi_db::testing
