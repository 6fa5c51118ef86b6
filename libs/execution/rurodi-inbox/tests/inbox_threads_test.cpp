// Thread budgets on a real task database: who belongs to a thread, which thread a new event
// joins, budgets counted with their extensions, extensions from many threads adding up, and the
// pruning of extensions whose thread has no event left.
#include "libs/execution/rurodi-db/rows.h"
#include "libs/execution/rurodi-inbox/inbox_threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "libs/execution/rurodi-db/store.h"
#include "libs/execution/rurodi-inbox/schema.h"
#include "libs/platform/clock/clock.h"
#include "libs/testing/files.h"
#include "libs/testing/sqlite_cli.h"

namespace rurodi_inbox::store::inbox_threads {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using rurodi_inbox::inbox::ThreadBudget;
using rurodi_inbox::inbox::ThreadBudgetExhausted;

const orvex_clock::WallTime kStart{std::chrono::sys_days{std::chrono::year{2025} / 1 / 1}};

ThreadBudget fresh(std::string root, std::int64_t sent) { return {.root = std::move(root), .sent = sent}; }

class Threads : public ::testing::Test {
 protected:
  Threads() {
    auto opened = rurodi_db::Store::open_with(db_.string(), {&schema::inbox()});
    if (!opened) throw std::runtime_error(opened.error().to_string());
    store_.emplace(std::move(*opened));
    threads_.emplace(*store_);
  }

  rurodi_db::pool::Pooled conn() {
    auto pooled = store_->connection();
    if (!pooled) throw std::runtime_error(pooled.error().to_string());
    return std::move(*pooled);
  }

  // An event of the thread `root` (NULL as rows written before threads existed have it).
  void add(std::string_view id, std::optional<std::string_view> root, std::string_view state = "pending") {
    auto inserted = rurodi_db::execute_once(
        conn().conn(),
        "INSERT INTO inbox_events (id, kind, workspace_id, sender, recipient, body, state, available_at, created_at, "
        "updated_at, thread_root) VALUES (?1, 'message', 'ws', 'agent:a', 'agent:b', '', ?2, ?3, ?3, ?3, ?4)",
        id, state, rurodi_db::now(), root);
    ASSERT_TRUE(inserted.has_value()) << inserted.error().to_string();
  }

  rurodi_db::Result<ThreadBudget> budget(std::string_view root) { return budget_of(conn().conn(), root); }

  std::string query(const std::string& sql) { return orvex_testing::sqlite3_run(db_, sql + "\n"); }

  orvex_clock::ManualClock clock_{kStart};
  rurodi_db::ScopedClock scoped_clock_{clock_};
  orvex_testing::TempDir dir_{"rurodi-threads"};
  fs::path db_ = dir_.path() / "tasks.sqlite";
  std::optional<rurodi_db::Store> store_;
  std::optional<InboxThreadStore> threads_;
};

// Roots and joins over: a thread started by "a" with a reply "b" and a reply to the reply "c"
// (stored with a's root, as posting stores it), and "old", written before threads existed.
TEST_F(Threads, RootsAndJoinsFollowTheFirstEventOfTheThread) {
  add("a", "a");
  add("b", "a");
  add("c", "a");
  add("old", std::nullopt);
  using Root = std::optional<std::string>;
  const std::pair<std::string_view, Root> roots[] = {
      {"a", "a"}, {"b", "a"}, {"c", "a"}, {"old", "old"}, {"missing", std::nullopt}};
  for (const auto& [id, root] : roots) EXPECT_EQ(thread_root_of(conn().conn(), id).value(), root) << id;

  struct Join {
    Root reply_to, hint, joined;
  };
  const Join joins[] = {
      {"c", std::nullopt, "a"},          // a reply to a reply joins the first event's thread
      {"old", "a", "old"},               // the reply-to id wins over the hint
      {std::nullopt, "b", "a"},          // the hint serves when there is no reply-to id
      {"missing", "a", std::nullopt},    // an unknown reply-to id: the hint is not tried
      {std::nullopt, "missing", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Join& j : joins) {
    EXPECT_EQ(joined_thread(conn().conn(), j.reply_to, j.hint).value(), j.joined)
        << j.reply_to.value_or("-") << " " << j.hint.value_or("-");
  }
}

TEST_F(Threads, BudgetCountsEveryEventOfTheThreadInEveryState) {
  add("r1", "r1");
  add("r1-reply", "r1");
  add("r1-done", "r1", "done");
  add("r1-dropped", "r1", "dropped");
  add("r2", "r2");
  add("old", std::nullopt);
  add("old-reply", "old");
  const ThreadBudget cases[] = {
      fresh("r1", 4),
      fresh("r2", 1),     // a new thread: the root alone
      fresh("old", 2),    // a root stored without its own id still counts in its thread
      fresh("nobody", 0),
  };
  for (const ThreadBudget& want : cases) EXPECT_EQ(budget(want.root), want) << want.root;
}

TEST_F(Threads, ExtensionsAddUpAsGrants) {
  add("r", "r");
  auto first = threads_->extend_inbox_thread_budget("r", 10);
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  EXPECT_EQ(*first, (ThreadBudget{.root = "r", .sent = 1, .extended = 10, .grants = 1, .allowance = 74}));

  clock_.advance(2s);
  auto second = threads_->extend_inbox_thread_budget("r", 5);
  ASSERT_TRUE(second.has_value()) << second.error().to_string();
  EXPECT_EQ(orvex_json::to_json(*second),
            R"({"root":"r","sent":1,"cap":64,"extended":15,"grants":2,"allowance":79})");
  EXPECT_EQ(budget("r"), *second);
  EXPECT_EQ(query("SELECT * FROM inbox_thread_extensions;"), "r|15|2|2025-01-01T00:00:02+00:00\n");

  // A root that no event has is extended all the same.
  EXPECT_EQ(threads_->extend_inbox_thread_budget("nobody", 1),
            (ThreadBudget{.root = "nobody", .sent = 0, .extended = 1, .grants = 1, .allowance = 65}));
}

TEST_F(Threads, AnExtensionMustBePositiveAndWritesNothingOtherwise) {
  add("r", "r");
  for (std::int64_t events : {std::int64_t{0}, std::int64_t{-3}, std::numeric_limits<std::int64_t>::min()}) {
    auto refused = threads_->extend_inbox_thread_budget("r", events);
    ASSERT_FALSE(refused.has_value()) << events;
    EXPECT_EQ(refused.error().to_string(),
              "a thread budget extension must be positive, got " + std::to_string(events));
  }
  EXPECT_EQ(query("SELECT COUNT(*) FROM inbox_thread_extensions;"), "0\n");
}

// Sent reaching the allowance is what refuses the next post; an extension lifts it.
TEST_F(Threads, AThreadIsExhaustedWhenItHasCarriedItsAllowance) {
  add("r", "r");
  for (int i = 1; i < 63; ++i) add("r-" + std::to_string(i), "r");
  auto below = budget("r");
  ASSERT_TRUE(below.has_value());
  EXPECT_EQ(below->sent, 63);
  EXPECT_FALSE(below->exhausted());
  add("r-63", "r");
  EXPECT_TRUE(budget("r")->exhausted());
  EXPECT_FALSE(threads_->extend_inbox_thread_budget("r", 1)->exhausted());
  add("r-64", "r");
  EXPECT_TRUE(budget("r")->exhausted());

  const ThreadBudgetExhausted refusal{*budget("r")};
  EXPECT_EQ(refusal.to_string(), "thread budget exhausted: the thread rooted at r has carried 65 of its 65 messages");
  EXPECT_EQ(refusal.debug_string(),
            R"(ThreadBudgetExhausted({"root":"r","sent":65,"cap":64,"extended":1,"grants":1,"allowance":65}))");
}

// Each extension reads the budget inside its own transaction, so every answer shows a different
// number of grants and nothing is lost between writers.
TEST_F(Threads, ConcurrentExtensionsOfOneThreadAllCount) {
  add("r", "r");
  constexpr int kThreads = 8;
  constexpr int kEach = 25;
  std::vector<std::vector<std::int64_t>> grants(kThreads);
  std::vector<std::string> failures(kThreads);
  {
    std::vector<std::jthread> workers;
    for (int t = 0; t < kThreads; ++t) {
      workers.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          auto extended = threads_->extend_inbox_thread_budget("r", 2);
          if (!extended) {
            failures[t] = extended.error().to_string();
            return;
          }
          grants[t].push_back(extended->grants);
        }
      });
    }
  }
  std::set<std::int64_t> seen;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], "") << t;
    seen.insert(grants[t].begin(), grants[t].end());
  }
  EXPECT_EQ(seen.size(), std::size_t{kThreads * kEach});
  EXPECT_EQ(*seen.begin(), 1);
  EXPECT_EQ(*seen.rbegin(), kThreads * kEach);
  EXPECT_EQ(budget("r"), (ThreadBudget{.root = "r",
                                       .sent = 1,
                                       .extended = 2 * kThreads * kEach,
                                       .grants = kThreads * kEach,
                                       .allowance = 64 + 2 * kThreads * kEach}));
}

// An extension goes once neither its root event nor any event stored under its root is left.
TEST_F(Threads, PruningDropsExtensionsOfThreadsWithoutEvents) {
  add("alive", "alive");
  add("headless", "headless");
  add("headless-reply", "headless");
  add("gone", "gone");
  add("gone-reply", "gone");
  add("old", std::nullopt);
  for (const char* root : {"alive", "headless", "gone", "old", "never"}) {
    ASSERT_TRUE(threads_->extend_inbox_thread_budget(root, 3).has_value()) << root;
  }
  query("DELETE FROM inbox_events WHERE id IN ('headless', 'gone', 'gone-reply');");

  auto pruned = prune_thread_extensions(conn().conn());
  ASSERT_TRUE(pruned.has_value()) << pruned.error().to_string();
  EXPECT_EQ(*pruned, 2);
  EXPECT_EQ(query("SELECT thread_root FROM inbox_thread_extensions ORDER BY thread_root;"), "alive\nheadless\nold\n");
  EXPECT_EQ(prune_thread_extensions(conn().conn()), 0);
}

}  // namespace
}  // namespace rurodi_inbox::store::inbox_threads
