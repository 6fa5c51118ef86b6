#include "desktop/chat/operations.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "desktop/chat/tests/task_store_fixture.h"
#include "libs/testing/json.h"

namespace orvex_chat::operations {
namespace {

using orvex_chat::testing::compact;
using orvex_json::Value;
using orvex_testing::json;

constexpr const char* kNow = "2026-12-19T10:00:00.250+00:00";

class OperationsTest : public orvex_chat::testing::TaskStoreTest {
 protected:
  const Caller console_ = Caller::Console{};

  Value ok(const Answer& answer) {
    EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error().message);
    return answer ? *answer : Value();
  }
  std::string error(const Answer& answer) {
    EXPECT_FALSE(answer.has_value()) << (answer ? compact(*answer) : "");
    return answer ? "" : answer.error().code + ": " + answer.error().message;
  }
  Value op(const char* id) { return ok(get(*core_, console_, json(std::string(R"({"id":")") + id + "\"}"))); }
  std::string item_status(const char* id, std::size_t ordinal) {
    return op(id).find("items")->as_array().at(ordinal).find("status")->as_string();
  }
  void three_items(const char* id, const Caller& caller) {
    ok(begin(*core_, caller,
             json(std::string(R"({"id":")") + id + R"(","kind":"sync","items":[{"key":"a"},{"key":"b"},{"key":"c"}]})")));
  }
  // n operations "p0".. of kind "sync" by `owner`, created a minute apart from `minute`.
  void plant_operations(int n, const char* owner, int minute, const char* prefix = "p") {
    plant("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i < " + std::to_string(n - 1) +
          ") INSERT INTO operations(id, kind, owner, status, created_at, updated_at) SELECT '" + prefix +
          "' || i, 'sync', '" + owner + "', 'running', strftime('%Y-%m-%dT%H:%M:%S+00:00', '2026-12-01', '+' || (i + " +
          std::to_string(minute) + ") || ' minutes'), '2026-12-01T00:00:00+00:00' FROM n;");
  }
};

TEST_F(OperationsTest, BeginCreatesThenResumesAddingOnlyNewItems) {
  Value created = ok(begin(*core_, Caller::Task{"t1"},
                           json(R"({"id":"sync-1","kind":"sync","plan":{"folders":2},)"
                                R"("items":[{"key":"a","plan":{"path":"/a"}},{"key":"b"}]})")));
  EXPECT_EQ(compact(created),
            std::string(R"({"id":"sync-1","kind":"sync","owner":"task:t1","status":"running","plan":{"folders":2},)") +
                R"("items":[{"key":"a","ordinal":0,"status":"pending","plan":{"path":"/a"},"steps":[],"updatedAt":")" +
                kNow + R"("},{"key":"b","ordinal":1,"status":"pending","steps":[],"updatedAt":")" + kNow +
                R"("}],"createdAt":")" + kNow + R"(","updatedAt":")" + kNow + R"(","done":0,"failed":0,"remaining":2})");

  ok(mark(*core_, console_, json(R"({"id":"sync-1","key":"a","status":"done","note":"copied"})")));
  clock_.advance(std::chrono::seconds(1));
  Value resumed = ok(begin(*core_, console_,
                           json(R"({"id":"sync-1","kind":"sync","plan":"ignored","items":[{"key":"b"},{"key":"c"},{"key":"a"}]})")));
  std::vector<std::string> keys;
  for (const Value& item : resumed.find("items")->as_array()) {
    keys.push_back(item.find("key")->as_string() + "/" + compact(*item.find("ordinal")) + "/" +
                   item.find("status")->as_string());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"a/0/done", "b/1/pending", "c/2/pending"}));
  EXPECT_EQ(compact(*resumed.find("owner")), R"("task:t1")");
  EXPECT_EQ(compact(*resumed.find("plan")), R"({"folders":2})");
  EXPECT_EQ(compact(*resumed.find("updatedAt")), R"("2026-12-19T10:00:01.250+00:00")");
  EXPECT_EQ(compact(*resumed.find("done")), "1");
  EXPECT_EQ(compact(*resumed.find("remaining")), "2");

  const std::string before = compact(op("sync-1"));
  EXPECT_EQ(error(begin(*core_, console_, json(R"({"id":"sync-1","kind":"copy","items":[{"key":"d"}]})"))),
            "internal: operation sync-1 is a sync operation; it cannot be resumed as a copy");
  EXPECT_EQ(compact(op("sync-1")), before);
}

TEST_F(OperationsTest, BeginRefusals) {
  struct Case {
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {R"({"id":" ","kind":"sync"})", "internal: an operation needs an id"},
      {R"({"id":"x","kind":""})", "internal: an operation needs a kind"},
      {R"({"id":"x","kind":"sync","items":[{"key":"a"},{"key":"\t"}]})",
       "internal: every item of an operation needs a key"},
  };
  for (const Case& c : cases) EXPECT_EQ(error(begin(*core_, console_, json(c.args))), c.error) << c.args;
  for (const char* args : {"null", R"({"id":"x"})", R"({"id":"x","kind":"sync","items":[{"plan":1}]})"}) {
    EXPECT_TRUE(error(begin(*core_, console_, json(args))).starts_with("invalid_args: ")) << args;
  }
  EXPECT_TRUE(op("x").is_null());
}

TEST_F(OperationsTest, StepsMoveOnlyPendingItemsAndReplaceTheirOutcome) {
  three_items("s", console_);
  ok(mark(*core_, console_, json(R"({"id":"s","key":"b","status":"waiting"})")));
  ok(mark(*core_, console_, json(R"({"id":"s","key":"c","status":"failed"})")));
  struct Case {
    const char* args;
    const char* status_after;  // of the item named, or the error
  };
  const Case cases[] = {
      {R"({"id":"s","key":"a","step":"copy","outcome":"started","detail":{"n":1}})", "running"},
      {R"({"id":"s","key":"b","step":"copy","outcome":"started"})", "waiting"},
      {R"({"id":"s","key":"c","step":"copy","outcome":"retry"})", "failed"},
      {R"({"id":"s","key":"z","step":"copy","outcome":"x"})",
       "not_found: operation s has no item z; it has to be part of the plan first"},
      {R"({"id":"nope","key":"a","step":"copy","outcome":"x"})",
       "not_found: operation nope has no item a; it has to be part of the plan first"},
      {R"({"id":"s","key":"a","step":" ","outcome":"x"})", "invalid_args: a step needs a name and an outcome"},
      {R"({"id":"s","key":"a","step":"copy","outcome":""})", "invalid_args: a step needs a name and an outcome"},
      {R"({"id":"s","key":"a","step":"$revision/1","outcome":"x"})",
       "internal: revision checkpoints must be written with append_operation_revision"},
  };
  for (const Case& c : cases) {
    Answer got = step(*core_, console_, json(c.args));
    EXPECT_EQ(got ? got->find("status")->as_string() : got.error().code + ": " + got.error().message, c.status_after)
        << c.args;
  }
  clock_.advance(std::chrono::seconds(2));
  Value again = ok(step(*core_, console_, json(R"({"id":"s","key":"a","step":"copy","outcome":"finished"})")));
  EXPECT_EQ(compact(*again.find("steps")),
            std::string(R"([{"step":"copy","outcome":"finished","at":")") + kNow + R"("}])");
  EXPECT_EQ(compact(*op("s").find("updatedAt")), R"("2026-12-19T10:00:02.250+00:00")");
}

TEST_F(OperationsTest, MarkTakesOnlyTheFiveStatusesAndReplacesTheNote) {
  three_items("m", console_);
  struct Case {
    const char* args;
    const char* answer;  // the item's status and note, or the error
  };
  const Case cases[] = {
      {R"({"id":"m","key":"a","status":"waiting","note":"on hold"})", "waiting/on hold"},
      {R"({"id":"m","key":"a","status":"done"})", "done/-"},
      {R"({"id":"m","key":"a","status":"pending","note":""})", "pending/"},
      {R"({"id":"m","key":"a","status":"Done"})",
       R"(invalid_args: "Done" is not an item status (pending, running, waiting, done, failed))"},
      {R"({"id":"m","key":"a","status":"don\"e"})",
       R"(invalid_args: "don\"e" is not an item status (pending, running, waiting, done, failed))"},
      {R"({"id":"m","key":"q","status":"done"})",
       "not_found: operation m has no item q; it has to be part of the plan first"},
  };
  for (const Case& c : cases) {
    Answer got = mark(*core_, console_, json(c.args));
    std::string answer;
    if (got) {
      const Value* note = got->find("note");
      answer = got->find("status")->as_string() + "/" + (note != nullptr ? note->as_string() : "-");
    } else {
      answer = got.error().code + ": " + got.error().message;
    }
    EXPECT_EQ(answer, c.answer) << c.args;
  }
  EXPECT_EQ(item_status("m", 0), "pending");
}

TEST_F(OperationsTest, ListIsNewestFirstWithinItsLimit) {
  plant_operations(210, "console", 0);
  plant("INSERT INTO operations(id, kind, owner, status, created_at, updated_at) VALUES "
        "('c1','copy','console','completed','2026-12-10T00:00:00+00:00','2026-12-10T00:00:00+00:00');");
  struct Case {
    const char* args;
    std::size_t count;
    const char* first;
  };
  const Case cases[] = {
      {"null", 20, "c1"},
      {"{}", 20, "c1"},
      {R"({"limit":1000})", 200, "c1"},
      {R"({"limit":5})", 5, "c1"},
      {R"({"limit":0})", 0, ""},
      {R"({"kind":"sync","limit":3})", 3, "p209"},
      {R"({"kind":"none"})", 0, ""},
  };
  for (const Case& c : cases) {
    Value got = ok(list(*core_, console_, json(c.args)));
    const orvex_json::Array& ops = got.find("operations")->as_array();
    EXPECT_EQ(ops.size(), c.count) << c.args;
    EXPECT_EQ(ops.empty() ? "" : ops.front().find("id")->as_string(), c.first) << c.args;
  }
  EXPECT_TRUE(error(list(*core_, console_, json(R"({"limit":-1})"))).starts_with("invalid_args: "));
}

TEST_F(OperationsTest, FinishCompletesOrAbandons) {
  three_items("f", console_);
  struct Case {
    const char* args;
    const char* answer;  // status after, or the error
  };
  const Case cases[] = {
      {R"({"id":"f"})", "completed"},
      {R"({"id":"f","status":"abandoned"})", "abandoned"},
      {R"({"id":"f","status":"completed"})", "completed"},
      {R"({"id":"f","status":"Completed"})",
       R"(invalid_args: an operation is finished as completed or abandoned, not "Completed")"},
      {R"({"id":"f","status":"running"})",
       R"(invalid_args: an operation is finished as completed or abandoned, not "running")"},
      {R"({"id":"ghost"})", "not_found: no operation ghost"},
  };
  for (const Case& c : cases) {
    Answer got = finish(*core_, console_, json(c.args));
    EXPECT_EQ(got ? got->find("status")->as_string() : got.error().code + ": " + got.error().message, c.answer)
        << c.args;
  }
  // A finished operation begun again stays finished and still takes new items.
  Value again = ok(begin(*core_, console_, json(R"({"id":"f","kind":"sync","items":[{"key":"d"}]})")));
  EXPECT_EQ(compact(*again.find("status")), R"("completed")");
  EXPECT_EQ(again.find("items")->as_array().size(), 4u);
}

TEST_F(OperationsTest, ContextBlockListsUnfinishedWork) {
  three_items("done-op", console_);
  ok(finish(*core_, console_, json(R"({"id":"done-op"})")));
  clock_.advance(std::chrono::seconds(1));
  ok(begin(*core_, Caller::Package{"notes"},
           json(R"({"id":"work","kind":"sync","items":[{"key":"a"},{"key":"b"},{"key":"c"},{"key":"d"}]})")));
  ok(mark(*core_, console_, json(R"({"id":"work","key":"a","status":"done"})")));
  ok(mark(*core_, console_, json(R"({"id":"work","key":"b","status":"failed"})")));
  ok(mark(*core_, console_, json(R"({"id":"work","key":"c","status":"waiting"})")));
  ok(step(*core_, console_, json(R"({"id":"work","key":"d","step":"s","outcome":"o"})")));
  EXPECT_EQ(compact(context_block(*core_)),
            R"([{"id":"work","kind":"sync","done":1,"failed":1,"remaining":2,"unfinished":["c","d"]}])");

  // Only the ten newest are looked at.
  plant_operations(10, "console", 1000000, "new");
  plant("UPDATE operations SET status='completed' WHERE id LIKE 'new%';");
  EXPECT_EQ(compact(context_block(*core_)), "[]");

  orvex_testing::TempDir broken_home;
  std::filesystem::create_directory(broken_home.path() / "tasks.sqlite");
  auto broken = orvex_testing::FakeChatCore::make(clock_, broken_home.path());
  EXPECT_EQ(compact(context_block(*broken)), "[]");
  EXPECT_TRUE(error(get(*broken, console_, json(R"({"id":"x"})"))).starts_with("internal: task store: "));
}

TEST_F(OperationsTest, PackagesReachOnlyTheirOwnOperations) {
  three_items("mine", Caller::Package{"notes"});
  const std::string before = compact(op("mine"));
  const std::string missing_item = "not_found: operation mine has no item a; it has to be part of the plan first";
  struct Case {
    const char* name;
    Caller caller;
    bool reaches;
  };
  const Case cases[] = {
      {"owner", Caller::Package{"notes"}, true},
      {"other package", Caller::Package{"other"}, false},
      {"agent of the owner", Caller::agent("notes", "helper"), false},
      {"console", Caller::Console{}, true},
      {"system", Caller::System{}, true},
      {"task", Caller::Task{"t9"}, true},
      {"command port", Caller::External{}, true},
  };
  for (const Case& c : cases) {
    const Value got = ok(get(*core_, c.caller, json(R"({"id":"mine"})")));
    EXPECT_EQ(!got.is_null(), c.reaches) << c.name;
    const Value listed = ok(list(*core_, c.caller, json("{}")));
    EXPECT_EQ(listed.find("operations")->as_array().size(), c.reaches ? 1u : 0u) << c.name;
    if (c.reaches) continue;
    // Everything else is answered as for an operation that does not exist, and changes nothing.
    EXPECT_EQ(error(step(*core_, c.caller, json(R"({"id":"mine","key":"a","step":"s","outcome":"o"})"))),
              missing_item)
        << c.name;
    EXPECT_EQ(error(mark(*core_, c.caller, json(R"({"id":"mine","key":"a","status":"done"})"))), missing_item)
        << c.name;
    EXPECT_EQ(error(finish(*core_, c.caller, json(R"({"id":"mine"})"))), "not_found: no operation mine") << c.name;
    EXPECT_EQ(error(begin(*core_, c.caller, json(R"({"id":"mine","kind":"sync","items":[{"key":"z"}]})"))),
              "internal: operation mine belongs to another caller; it cannot be resumed by " + c.caller.address())
        << c.name;
    EXPECT_EQ(compact(op("mine")), before) << c.name;
  }
  // Reaching callers change it.
  ok(step(*core_, Caller::Task{"t9"}, json(R"({"id":"mine","key":"a","step":"s","outcome":"o"})")));
  ok(mark(*core_, Caller::Package{"notes"}, json(R"({"id":"mine","key":"b","status":"done"})")));
  ok(begin(*core_, Caller::Package{"notes"}, json(R"({"id":"mine","kind":"sync","items":[{"key":"z"}]})")));
  EXPECT_EQ(compact(*ok(finish(*core_, Caller::External{}, json(R"({"id":"mine"})"))).find("remaining")), "3");
}

TEST_F(OperationsTest, AListOfOwnOperationsReadsPastOthers) {
  plant_operations(5, "notes", 0, "mine");
  plant_operations(60, "other", 100, "theirs");
  struct Case {
    const char* args;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {R"({"limit":3})", {"mine4", "mine3", "mine2"}},
      {"{}", {"mine4", "mine3", "mine2", "mine1", "mine0"}},
      {R"({"kind":"sync","limit":5})", {"mine4", "mine3", "mine2", "mine1", "mine0"}},
      {R"({"kind":"copy"})", {}},
  };
  for (const Case& c : cases) {
    const Value got = ok(list(*core_, Caller::Package{"notes"}, json(c.args)));
    std::vector<std::string> ids;
    for (const Value& op : got.find("operations")->as_array()) ids.push_back(op.find("id")->as_string());
    EXPECT_EQ(ids, c.ids) << c.args;
  }
  EXPECT_EQ(ok(list(*core_, Caller::Package{"other"}, json(R"({"limit":200})"))).find("operations")->as_array().size(),
            60u);
}

}  // namespace
}  // namespace orvex_chat::operations
