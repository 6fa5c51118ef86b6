// The operation ledger on a real task database: begins and resumes with their ordinals, steps and
// item changes, finishing, reading and listing, the refusals, lenient reads, the cascades of the
// "ledger" schema, and two callers resuming one operation at once.
#include "libs/execution/rurodi-db/rows.h"
#include "libs/execution/rurodi-ledger/operation_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "libs/execution/rurodi-ledger/tests/ledger_fixture.h"
#include "libs/platform/json/codec.h"
#include "libs/testing/json.h"

namespace rurodi_ledger::operation_store {
namespace {

using namespace std::chrono_literals;
using operations::ItemStatus;
using operations::NewOperation;
using operations::Operation;
using operations::OperationItem;
using operations::OperationStatus;
using orvex_testing::json;

class Operations : public testing::LedgerTest {
 protected:
  Operations() : ops_(*store_) {}

  static NewOperation plan(std::string id, std::vector<std::string> keys, std::string kind = "import",
                           std::string owner = "chat", orvex_json::Value plan = json(R"({"files":3})")) {
    NewOperation op{std::move(id), std::move(kind), std::move(owner), std::move(plan), {}};
    for (std::string& key : keys) op.items.push_back({key, orvex_json::Object{{"path", key}}});
    return op;
  }

  Operation begin(const NewOperation& op) {
    auto begun = ops_.begin_operation(op);
    if (!begun) throw std::runtime_error(begun.error().to_string());
    return *begun;
  }

  OperationItem step(std::string_view key, std::string_view name, std::string_view outcome,
                     orvex_json::Value detail = {}) {
    auto item = ops_.record_operation_step("op", key, name, outcome, detail);
    if (!item) throw std::runtime_error(item.error().to_string());
    return *item;
  }

  Operation read(std::string_view id) {
    auto op = ops_.operation(id);
    if (!op) throw std::runtime_error(op.error().to_string());
    if (!*op) throw std::runtime_error("no operation " + std::string(id));
    return **op;
  }

  // The operation's items as "key:ordinal:status" in ordinal order.
  static std::vector<std::string> items_of(const Operation& op) {
    std::vector<std::string> out;
    for (const OperationItem& item : op.items) {
      out.push_back(item.key + ":" + std::to_string(item.ordinal) + ":" +
                    std::string(operations::item_status_word(item.status)));
    }
    return out;
  }

  std::string error_of(const auto& result) {
    EXPECT_FALSE(result.has_value());
    return result.has_value() ? "" : result.error().to_string();
  }

  OperationStore ops_;
};

TEST_F(Operations, ABeginStoresThePlanAndReadsBackInTheJsonForm) {
  const Operation op = begin(plan("op", {"a", "b"}));
  EXPECT_EQ(orvex_json::to_json(op),
            R"({"id":"op","kind":"import","owner":"chat","status":"running","plan":{"files":3},"items":[)"
            R"({"key":"a","ordinal":0,"status":"pending","plan":{"path":"a"},"steps":[],)"
            R"("updatedAt":"2025-01-01T00:00:00+00:00"},)"
            R"({"key":"b","ordinal":1,"status":"pending","plan":{"path":"b"},"steps":[],)"
            R"("updatedAt":"2025-01-01T00:00:00+00:00"}],)"
            R"("createdAt":"2025-01-01T00:00:00+00:00","updatedAt":"2025-01-01T00:00:00+00:00"})");

  clock_.advance(1s);
  step("a", "fetch", "ok", json(R"({"bytes":10})"));
  ASSERT_TRUE(ops_.set_operation_item("op", "b", ItemStatus::Waiting, "needs a key").has_value());
  EXPECT_EQ(orvex_json::to_json(read("op").items),
            R"([{"key":"a","ordinal":0,"status":"running","plan":{"path":"a"},"steps":[)"
            R"({"step":"fetch","outcome":"ok","detail":{"bytes":10},"at":"2025-01-01T00:00:01+00:00"}],)"
            R"("updatedAt":"2025-01-01T00:00:01+00:00"},)"
            R"({"key":"b","ordinal":1,"status":"waiting","plan":{"path":"b"},"note":"needs a key","steps":[],)"
            R"("updatedAt":"2025-01-01T00:00:01+00:00"}])");

  // A null plan and a null detail are left out of the JSON and stored as 'null'.
  const Operation bare = begin(NewOperation{"bare", "sync", "", nullptr, {{"x", nullptr}}});
  ASSERT_TRUE(ops_.record_operation_step("bare", "x", "s", "o", nullptr).has_value());
  EXPECT_EQ(orvex_json::to_json(read("bare")),
            R"({"id":"bare","kind":"sync","owner":"","status":"running","items":[)"
            R"({"key":"x","ordinal":0,"status":"running","steps":[)"
            R"({"step":"s","outcome":"o","at":"2025-01-01T00:00:01+00:00"}],)"
            R"("updatedAt":"2025-01-01T00:00:01+00:00"}],)"
            R"("createdAt":"2025-01-01T00:00:01+00:00","updatedAt":"2025-01-01T00:00:01+00:00"})");
  EXPECT_EQ(query("SELECT plan_json FROM operations WHERE id='bare'; SELECT plan_json FROM operation_items "
                  "WHERE operation_id='bare'; SELECT detail_json FROM operation_steps WHERE operation_id='bare';"),
            "null\nnull\nnull\n");
}

TEST_F(Operations, AResumeAppendsOnlyNewKeysAfterTheExistingItems) {
  begin(plan("op", {"a", "b", "c"}));
  EXPECT_EQ(items_of(read("op")), (std::vector<std::string>{"a:0:pending", "b:1:pending", "c:2:pending"}));
  clock_.advance(1s);
  ASSERT_TRUE(ops_.set_operation_item("op", "b", ItemStatus::Done, std::nullopt).has_value());
  const Operation resumed = begin(plan("op", {"b", "d", "d"}, "import", "other-owner", json("[1]")));
  EXPECT_EQ(items_of(resumed),
            (std::vector<std::string>{"a:0:pending", "b:1:done", "c:2:pending", "d:3:pending"}));
  EXPECT_EQ(resumed.owner, "chat");
  EXPECT_EQ(resumed.plan, json(R"({"files":3})"));
  EXPECT_EQ(resumed.created_at, stamp());
  EXPECT_EQ(resumed.updated_at, stamp(1s));
  EXPECT_EQ(resumed.items[1].plan, json(R"({"path":"b"})"));
}

TEST_F(Operations, AFinishedOperationResumesWithItsStatusAndPlan) {
  for (const OperationStatus status : {OperationStatus::Completed, OperationStatus::Abandoned}) {
    const std::string id{operations::operation_status_word(status)};
    begin(plan(id, {"a"}));
    ASSERT_TRUE(ops_.finish_operation(id, status).has_value());
    const Operation resumed = begin(plan(id, {"a", "b"}, "import", "other", json("null")));
    EXPECT_EQ(resumed.status, status) << id;
    EXPECT_EQ(resumed.plan, json(R"({"files":3})")) << id;
    EXPECT_EQ(items_of(resumed), (std::vector<std::string>{"a:0:pending", "b:1:pending"})) << id;
  }
}

TEST_F(Operations, BeginsThatCannotBeStoredChangeNothing) {
  begin(plan("op", {"a"}));
  const std::string before = query("SELECT * FROM operations; SELECT * FROM operation_items;");
  clock_.advance(1s);
  struct Case {
    NewOperation op;
    std::string message;
  };
  const Case cases[] = {
      {plan("", {"a"}), "an operation needs an id"},
      {plan(" \u00a0", {"a"}), "an operation needs an id"},
      {plan("new", {"a"}, "\t"), "an operation needs a kind"},
      {plan("op", {"z"}, "export"), "operation op is a import operation; it cannot be resumed as a export"},
      {plan("op", {"z"}, "Import"), "operation op is a import operation; it cannot be resumed as a Import"},
      {plan("op", {"z", " "}), "every item of an operation needs a key"},
      {plan("new", {"x", "y", ""}), "every item of an operation needs a key"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(ops_.begin_operation(c.op)), c.message);
  EXPECT_EQ(query("SELECT * FROM operations; SELECT * FROM operation_items;"), before);
}

TEST_F(Operations, StepsMoveAPendingItemAndKeepTheirFirstTime) {
  begin(plan("op", {"a", "b"}));
  clock_.advance(1s);
  EXPECT_EQ(step("a", "upload", "started").status, ItemStatus::Running);
  clock_.advance(1s);
  step("a", "fetch", "ok");
  clock_.advance(1s);
  const OperationItem again = step("a", "upload", "done", json(R"({"id":7})"));
  EXPECT_EQ(again.updated_at, stamp(3s));
  EXPECT_EQ(orvex_json::to_json(again.steps),
            R"([{"step":"upload","outcome":"done","detail":{"id":7},"at":"2025-01-01T00:00:01+00:00"},)"
            R"({"step":"fetch","outcome":"ok","at":"2025-01-01T00:00:02+00:00"}])");
  EXPECT_EQ(query("SELECT COUNT(*) FROM operation_steps;"), "2\n");

  // Steps of one moment sort by name; a step never moves an item out of a status other than pending.
  ASSERT_TRUE(ops_.set_operation_item("op", "b", ItemStatus::Done, std::nullopt).has_value());
  step("b", "zeta", "ok");
  const OperationItem b = step("b", "alpha", "ok");
  EXPECT_EQ(b.status, ItemStatus::Done);
  ASSERT_EQ(b.steps.size(), 2U);
  EXPECT_EQ(b.steps[0].step, "alpha");
  EXPECT_EQ(read("op").updated_at, stamp(3s));
}

TEST_F(Operations, StepsThatCannotBeRecordedChangeNothing) {
  begin(plan("op", {"a"}));
  struct Case {
    std::string id, key, step, outcome, message;
  };
  const Case cases[] = {
      {"op", "a", " ", "ok", "a step needs a name and an outcome"},
      {"op", "a", "fetch", "\n", "a step needs a name and an outcome"},
      {"op", "a", "$revision/1", "ok", "revision checkpoints must be written with append_operation_revision"},
      // Refused before anything is read: the operation need not exist.
      {"ghost", "a", "$revision/x", "ok", "revision checkpoints must be written with append_operation_revision"},
      {"op", "z", "fetch", "ok", "operation op has no item z; it has to be part of the plan first"},
      {"ghost", "a", "fetch", "ok", "operation ghost has no item a; it has to be part of the plan first"},
  };
  clock_.advance(1s);
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(ops_.record_operation_step(c.id, c.key, c.step, c.outcome, nullptr)), c.message);
  }
  EXPECT_EQ(error_of(ops_.set_operation_item("op", "z", ItemStatus::Done, "n")),
            "operation op has no item z; it has to be part of the plan first");
  EXPECT_EQ(query("SELECT COUNT(*) FROM operation_steps; SELECT status, updated_at FROM operation_items; "
                  "SELECT updated_at FROM operations;"),
            "0\npending|" + stamp() + "\n" + stamp() + "\n");
  // "$revision" without the slash is an ordinary step name.
  EXPECT_EQ(step("a", "$revision", "ok").steps.size(), 1U);
}

TEST_F(Operations, SettingAnItemReplacesItsStatusAndNote) {
  begin(plan("op", {"a"}));
  struct Case {
    ItemStatus status;
    std::optional<std::string_view> note;
  };
  for (const Case& c : {Case{ItemStatus::Failed, "disk full"}, Case{ItemStatus::Pending, std::nullopt},
                        Case{ItemStatus::Done, ""}}) {
    clock_.advance(1s);
    auto item = ops_.set_operation_item("op", "a", c.status, c.note);
    ASSERT_TRUE(item.has_value()) << item.error().to_string();
    EXPECT_EQ(item->status, c.status);
    EXPECT_EQ(item->note, c.note ? std::optional<std::string>(*c.note) : std::nullopt);
    EXPECT_EQ(item->updated_at, rurodi_db::now());
    EXPECT_EQ(read("op").updated_at, rurodi_db::now());
  }
}

TEST_F(Operations, FinishingClosesOnceAndMaySwitchBetweenTheEndings) {
  begin(plan("op", {"a"}));
  EXPECT_EQ(error_of(ops_.finish_operation("op", OperationStatus::Running)),
            "finishing an operation means it is no longer running");
  EXPECT_EQ(error_of(ops_.finish_operation("ghost", OperationStatus::Completed)), "no operation ghost");
  clock_.advance(1s);
  auto completed = ops_.finish_operation("op", OperationStatus::Completed);
  ASSERT_TRUE(completed.has_value()) << completed.error().to_string();
  EXPECT_EQ(completed->status, OperationStatus::Completed);
  EXPECT_EQ(completed->updated_at, stamp(1s));
  clock_.advance(1s);
  ASSERT_TRUE(ops_.finish_operation("op", OperationStatus::Abandoned).has_value());
  EXPECT_EQ(read("op").status, OperationStatus::Abandoned);
  EXPECT_EQ(query("SELECT status, updated_at FROM operations;"), "abandoned|" + stamp(2s) + "\n");
}

TEST_F(Operations, ReadingAMissingOperationOrItem) {
  begin(plan("op", {"a"}));
  auto none = ops_.operation("ghost");
  ASSERT_TRUE(none.has_value()) << none.error().to_string();
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(error_of(ops_.operation_item("ghost", "a")), "no item a in operation ghost");
  EXPECT_EQ(error_of(ops_.operation_item("op", "b")), "no item b in operation op");
  auto item = ops_.operation_item("op", "a");
  ASSERT_TRUE(item.has_value()) << item.error().to_string();
  EXPECT_EQ(item->key, "a");
}

TEST_F(Operations, ListsAreNewestFirstWithTiesByTheLargerId) {
  begin(plan("old", {}, "import"));
  clock_.advance(1s);
  begin(plan("b", {}, "export"));
  begin(plan("c", {}, "import"));
  begin(plan("a", {}, "import"));
  auto ids = [&](std::optional<std::string_view> kind, std::size_t limit) {
    std::vector<std::string> out;
    auto listed = ops_.list_operations(kind, limit);
    EXPECT_TRUE(listed.has_value()) << listed.error().to_string();
    for (const Operation& op : listed.value_or(std::vector<Operation>{})) out.push_back(op.id);
    return out;
  };
  EXPECT_EQ(ids(std::nullopt, 2), (std::vector<std::string>{"c", "b"}));
  EXPECT_EQ(ids(std::nullopt, 10), (std::vector<std::string>{"c", "b", "a", "old"}));
  EXPECT_EQ(ids("import", 10), (std::vector<std::string>{"c", "a", "old"}));
  EXPECT_EQ(ids("none", 10), std::vector<std::string>{});
}

TEST_F(Operations, CountsAndStoredWordsOutsideTheSetsRead) {
  begin(plan("op", {"p", "r", "w", "d1", "d2", "f", "odd"}));
  for (const auto& [key, status] : {std::pair{"r", ItemStatus::Running}, std::pair{"w", ItemStatus::Waiting},
                                    std::pair{"d1", ItemStatus::Done}, std::pair{"d2", ItemStatus::Done},
                                    std::pair{"f", ItemStatus::Failed}, std::pair{"odd", ItemStatus::Done}}) {
    ASSERT_TRUE(ops_.set_operation_item("op", key, status, std::nullopt).has_value());
  }
  query("PRAGMA ignore_check_constraints=ON; UPDATE operation_items SET status='skipped', plan_json='{bad' "
        "WHERE key='odd'; UPDATE operations SET status='paused', plan_json='nope';");
  const Operation op = read("op");
  EXPECT_EQ(op.status, OperationStatus::Running);
  EXPECT_TRUE(op.plan.is_null());
  EXPECT_EQ(op.items.back().status, ItemStatus::Pending);
  EXPECT_TRUE(op.items.back().plan.is_null());
  EXPECT_EQ(op.done(), 2U);
  EXPECT_EQ(op.failed(), 1U);
  EXPECT_EQ(op.remaining(), 4U);
}

TEST_F(Operations, ItemsAndStepsGoWithTheirOperation) {
  begin(plan("op", {"a", "b"}));
  begin(plan("other", {"a"}));
  step("a", "fetch", "ok");
  ASSERT_TRUE(ops_.record_operation_step("other", "a", "fetch", "ok", nullptr).has_value());
  auto conn = store_->connection();
  ASSERT_TRUE(conn.has_value());
  ASSERT_TRUE(rurodi_db::execute_once(conn->conn(), "DELETE FROM operations WHERE id='op'").has_value());
  EXPECT_EQ(query("SELECT operation_id, key FROM operation_items; SELECT operation_id, key FROM operation_steps;"),
            "other|a\nother|a\n");
  // A step row needs its item.
  EXPECT_FALSE(rurodi_db::execute_once(conn->conn(),
                                       "INSERT INTO operation_steps(operation_id, key, step, outcome, at) "
                                       "VALUES('other', 'z', 's', 'o', 't')")
                   .has_value());
}

TEST_F(Operations, TwoCallersResumingOneOperationInsertEachKeyOnceWithoutGaps) {
  constexpr int kCallers = 4;
  constexpr int kKeys = 30;
  std::vector<std::thread> callers;
  std::vector<std::string> failures(kCallers);
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      OperationStore own(*store_);
      // Each caller plans overlapping keys in its own order, in a few resumes.
      for (int round = 0; round < 3; ++round) {
        std::vector<std::string> keys;
        for (int k = 0; k < kKeys; ++k) {
          if ((k + c + round) % 3 != 0) keys.push_back("k" + std::to_string((k * (c + 1)) % kKeys));
        }
        if (auto begun = own.begin_operation(plan("op", keys)); !begun) failures[c] = begun.error().to_string();
      }
    });
  }
  for (std::thread& t : callers) t.join();
  for (const std::string& f : failures) EXPECT_EQ(f, "");
  const Operation op = read("op");
  std::set<std::string> keys;
  for (std::size_t i = 0; i < op.items.size(); ++i) {
    EXPECT_EQ(op.items[i].ordinal, static_cast<std::int64_t>(i));
    keys.insert(op.items[i].key);
  }
  EXPECT_EQ(keys.size(), op.items.size());
  EXPECT_EQ(query("SELECT COUNT(*), COUNT(DISTINCT ordinal), MAX(ordinal) FROM operation_items;"),
            std::to_string(op.items.size()) + "|" + std::to_string(op.items.size()) + "|" +
                std::to_string(op.items.size() - 1) + "\n");
}

}  // namespace
}  // namespace rurodi_ledger::operation_store
