// The work commands on a real settings file: ids, orders and the activation rule of add, the
// idempotent source, each changing command's effect and errors, the lenient workspace scope, the
// listing forms, the notices and the projection that follow a saved change, and a failed save.
#include "desktop/workspaces/work.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "desktop/workspaces/tests/world.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "libs/testing/json.h"

namespace {

namespace work = orvex_workspaces::work;
using orvex_desktop_model::WorkItem;
using orvex_desktop_model::WorkStatus;
using orvex_json::Value;
using orvex_testing::json;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;
using orvex_workspaces::testing::source;
using orvex_workspaces::testing::workspace;
using Command = std::function<Result<Value>(orvex_host::host::Host&, Value)>;

constexpr const char* kNow = "2026-03-04T05:06:07Z";

WorkItem item(std::string id, WorkStatus status, std::int64_t order = 0) {
  WorkItem w;
  w.id = std::move(id);
  w.title = "Item " + w.id;
  w.status = status;
  w.order = order;
  w.created_at = "2026-01-01T00:00:00Z";
  w.updated_at = "2026-01-01T00:00:00Z";
  return w;
}

// A world whose host keeps a manual clock standing at kNow.
struct Backlog : orvex_workspaces::testing::World {
  Backlog() {
    auto at = orvex_clock::read_rfc3339(kNow);
    clock = std::make_shared<orvex_clock::ManualClock>(*at);
    host().put_state(clock);
  }

  std::string run(const Command& command, std::string_view args) {
    auto answer = command(host(), json(args));
    if (!answer) return answer.error().code + ": " + answer.error().message;
    return orvex_json::to_string(*answer);
  }

  // "id status order" of each saved item of the workspace, in stored order, and its active item.
  std::string summary(std::string_view id) {
    for (const auto& w : saved_workspaces()) {
      if (w.id != id) continue;
      std::string out;
      for (const WorkItem& i : w.backlog) {
        if (!out.empty()) out += ", ";
        out += i.id + " " + orvex_json::to_value(i.status).as_string() + " " + std::to_string(i.order);
      }
      return out + " | " + w.active_item.value_or("-");
    }
    return "no workspace";
  }

  std::shared_ptr<const orvex_clock::Clock> clock;
};

TEST(WorkAdd, MintsTheIdAndOrderAndAppliesTheActivationRule) {
  auto sourced = item("wt-3", WorkStatus::Active, 5);
  struct Case {
    const char* name;
    std::vector<WorkItem> backlog;
    std::optional<std::string> active;
    const char* args;
    const char* want;  // the summary after the add
  };
  const std::vector<Case> cases = {
      {"an empty backlog without an active item", {}, std::nullopt, R"({"title":"A"})", "wt-1 active 0 | wt-1"},
      {"the next free number past the length", {item("wt-1", WorkStatus::Todo, 0), sourced}, "wt-3",
       R"({"title":"A"})", "wt-1 todo 0, wt-3 active 5, wt-4 todo 6 | wt-3"},
      {"activate moves the other active item back to todo", {item("wt-1", WorkStatus::Active, 0)}, "wt-1",
       R"({"title":"A","activate":true})", "wt-1 todo 0, wt-2 active 1 | wt-2"},
      {"an active item that names nothing counts as one", {item("wt-1", WorkStatus::Todo, 0)}, "wt-9",
       R"({"title":"A"})", "wt-1 todo 0, wt-2 todo 1 | wt-9"},
      {"activation keeps a status past todo", {}, std::nullopt, R"({"title":"A","status":"blocked"})",
       "wt-1 blocked 0 | wt-1"},
      {"activation lifts backlog to active", {}, std::nullopt, R"({"title":"A","status":"backlog"})",
       "wt-1 active 0 | wt-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Backlog w;
    auto space = workspace("ws-1", "Named");
    space.custom_name = true;
    space.backlog = c.backlog;
    space.active_item = c.active;
    w.seed({space}, "ws-1");
    auto added = work::add(w.host(), json(c.args));
    ASSERT_TRUE(added) << added.error().message;
    EXPECT_EQ(w.summary("ws-1"), c.want);
  }
}

TEST(WorkAdd, AnswersTheStoredItemNotifiesProjectsAndAdoptsAName) {
  Backlog w;
  const auto project = w.folder("project");
  w.seed({workspace("ws-1", "default", {source(project.string(), true)})}, "ws-1");
  auto added = work::add(w.host(), json(R"({"title":"Fix the login","labels":["ui"],"checklist":[{"text":"a"}],
                                            "url":"https://x.test/1","priority":"high","ignored":1})"));
  ASSERT_TRUE(added) << added.error().message;
  EXPECT_EQ(orvex_json::to_string(*added),
            R"({"id":"wt-1","title":"Fix the login","description":"","status":"active","priority":"high",)"
            R"("labels":["ui"],"checklist":[{"text":"a","done":false}],"url":"https://x.test/1","order":0,)"
            R"("createdAt":"2026-03-04T05:06:07Z","updatedAt":"2026-03-04T05:06:07Z"})");
  EXPECT_EQ(orvex_json::to_value(w.saved_workspaces()[0].backlog[0]), *added);
  // The two notices of the change, then the push of the adopted name.
  EXPECT_EQ(w.verbs(), (std::vector<std::string>{"insetsChanged", "pushState", "pushState"}));
  EXPECT_EQ(w.saved_workspaces()[0].name, "Fix the login");
  EXPECT_TRUE(std::filesystem::is_regular_file(project / ".orvexcode" / "work-item.json"));
}

TEST(WorkAdd, IsIdempotentOnTheWholeSource) {
  Backlog w;
  w.seed({workspace("ws-1", "Named")}, "ws-1");
  const char* first = R"({"title":"T","source":{"extension":"tracker","subsystem":"issues","externalRef":"T-9"}})";
  const std::string one = w.run(work::add, first);
  EXPECT_EQ(w.run(work::add, R"({"title":"Other","activate":true,
                                 "source":{"extension":"tracker","subsystem":"issues","externalRef":"T-9"}})"),
            one)
      << "the same source answers the stored item and activates nothing";
  EXPECT_EQ(w.summary("ws-1"), "wt-1 active 0 | wt-1");
  w.run(work::add, R"({"title":"T","source":{"extension":"tracker","subsystem":"issues","externalRef":"T-10"}})");
  w.run(work::add, R"({"title":"T","source":{"extension":"tracker","externalRef":"T-9"}})");
  EXPECT_EQ(w.summary("ws-1"), "wt-1 active 0, wt-2 todo 1, wt-3 todo 2 | wt-1");
}

// Each changing command on a backlog of three items in ws-1 (active, wt-1 active and carrying a
// checklist of one, wt-2 from a provider) beside ws-2.
TEST(WorkCommands, ChangeTheBacklogOrAnswerTheirErrors) {
  struct Case {
    const char* name;
    Command command;
    const char* args;
    std::string want;          // the answer, or "code: message"
    const char* after;         // the summary of ws-1 after it
    const char* item = nullptr;  // when given: that item's saved JSON
  };
  const std::string untouched = "wt-1 active 0, wt-2 todo 1, wt-3 todo 2 | wt-1";
  const std::vector<Case> cases = {
      {"reorder past the end", work::reorder, R"({"id":"wt-1","toIndex":99})", "null",
       "wt-2 todo 0, wt-3 todo 1, wt-1 active 2 | wt-1"},
      {"reorder to the front", work::reorder, R"({"id":"wt-3","toIndex":0})", "null",
       "wt-3 todo 0, wt-1 active 1, wt-2 todo 2 | wt-1"},
      {"reorder an unknown item", work::reorder, R"({"id":"wt-9","toIndex":0})", "not_found: no work item wt-9",
       untouched.c_str()},
      {"activate", work::activate, R"({"id":"wt-3"})", R"({"active":"wt-3"})",
       "wt-1 todo 0, wt-2 todo 1, wt-3 active 2 | wt-3"},
      {"activate an unknown item", work::activate, R"({"id":"wt-9"})", "not_found: no work item wt-9",
       untouched.c_str()},
      {"set the status of a sourced item", work::set_status, R"({"id":"wt-2","status":"done"})", "",
       "wt-1 active 0, wt-2 done 1, wt-3 todo 2 | wt-1",
       R"({"id":"wt-2","title":"Item wt-2","description":"","status":"done",)"
       R"("source":{"extension":"p","subsystem":"","externalRef":"E-2"},"sync":"syncing","order":1,)"
       R"("createdAt":"2026-01-01T00:00:00Z","updatedAt":"2026-03-04T05:06:07Z"})"},
      {"set the status of an own item: other items keep theirs", work::set_status,
       R"({"id":"wt-3","status":"active"})", "", "wt-1 active 0, wt-2 todo 1, wt-3 active 2 | wt-1",
       R"({"id":"wt-3","title":"Item wt-3","description":"","status":"active","order":2,)"
       R"("createdAt":"2026-01-01T00:00:00Z","updatedAt":"2026-03-04T05:06:07Z"})"},
      {"edit: present keys replace, null and absent ones stay", work::edit,
       R"({"id":"wt-3","title":"New","labels":["a","b"],"priority":"p1","assignee":null,"url":"u"})", "",
       untouched.c_str(),
       R"({"id":"wt-3","title":"New","description":"","status":"todo","priority":"p1","labels":["a","b"],"url":"u",)"
       R"("order":2,"createdAt":"2026-01-01T00:00:00Z","updatedAt":"2026-03-04T05:06:07Z"})"},
      {"check an entry", work::checklist, R"({"id":"wt-1","index":0,"done":true})", "", untouched.c_str(),
       R"({"id":"wt-1","title":"Item wt-1","description":"","status":"active",)"
       R"("checklist":[{"text":"c","done":true,"phase":"p"}],"order":0,)"
       R"("createdAt":"2026-01-01T00:00:00Z","updatedAt":"2026-03-04T05:06:07Z"})"},
      {"a checklist index at the length", work::checklist, R"({"id":"wt-1","index":1,"done":true})",
       "not_found: no checklist item 1", untouched.c_str()},
      {"remove the active item", work::remove, R"({"id":"wt-1"})", "null", "wt-2 todo 1, wt-3 todo 2 | -"},
      {"remove an unknown item", work::remove, R"({"id":"wt-9"})", "not_found: no work item wt-9", untouched.c_str()},
      {"an unknown workspace", work::remove, R"({"id":"wt-1","workspaceId":"ws-9"})", "not_found: no workspace ws-9",
       untouched.c_str()},
      {"a blank workspaceId is the active workspace", work::remove, R"({"id":"wt-3","workspaceId":"  "})", "null",
       "wt-1 active 0, wt-2 todo 1 | wt-1"},
      {"a workspaceId that is no text is the active workspace", work::remove, R"({"id":"wt-3","workspaceId":7})",
       "null", "wt-1 active 0, wt-2 todo 1 | wt-1"},
      {"a workspaceId is trimmed", work::activate, R"({"id":"wt-1","workspaceId":" ws-2 "})",
       "not_found: no work item wt-1", untouched.c_str()},
      {"add without a title", work::add, R"({"description":"d"})", "bad_request: missing field `title`",
       untouched.c_str()},
      {"a status that is no status word", work::set_status, R"({"id":"wt-1","status":"later"})",
       "bad_request: unknown variant `later`, expected one of `backlog`, `todo`, `active`, `in-review`, `blocked`, "
       "`done`, `cancelled`",
       untouched.c_str()},
      {"a negative index", work::checklist, R"({"id":"wt-1","index":-1,"done":true})",
       "bad_request: invalid value: integer `-1`, expected u64", untouched.c_str()},
      {"no arguments", work::reorder, "null", "bad_request: missing field `id`", untouched.c_str()},
      {"arguments that are no object", work::remove, R"("wt-1")",
       "bad_request: invalid type: string \"wt-1\", expected struct IdArgs", untouched.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Backlog w;
    auto one = workspace("ws-1", "One");
    one.custom_name = true;
    one.backlog = {item("wt-1", WorkStatus::Active, 0), item("wt-2", WorkStatus::Todo, 1),
                   item("wt-3", WorkStatus::Todo, 2)};
    one.backlog[0].checklist = {{"c", false, "p"}};
    one.backlog[1].source = orvex_desktop_model::WorkSource{"p", "", "E-2"};
    one.active_item = "wt-1";
    auto two = workspace("ws-2", "Two");
    two.custom_name = true;
    w.seed({one, two}, "ws-1");
    const std::string answer = w.run(c.command, c.args);
    if (c.item != nullptr) {
      EXPECT_EQ(answer, c.item);
      const std::string id = *json(c.item).string_at("id");
      const auto saved_spaces = w.saved_workspaces();
      for (const WorkItem& saved : saved_spaces[0].backlog) {
        if (saved.id == id) EXPECT_EQ(orvex_json::to_string(orvex_json::to_value(saved)), c.item) << "as saved";
      }
    } else {
      EXPECT_EQ(answer, c.want);
    }
    EXPECT_EQ(w.summary("ws-1"), c.after);
    const bool failed = answer.starts_with("not_found") || answer.starts_with("bad_request");
    const std::vector<std::string> notices =
        failed ? std::vector<std::string>() : std::vector<std::string>{"insetsChanged", "pushState"};
    EXPECT_EQ(w.verbs(), notices);
  }
}

// A command on an engine thread, as the dispatcher runs it.
orvex_engine::Task<Result<Value>> on_engine(orvex_host::host::Host& host, Command command, std::string args) {
  co_return command(host, json(args));
}

orvex_engine::Task<orvex_host::host::DispatchResult> accepted() { co_return Value(orvex_json::Object()); }

// A sourced item's status change is handed to its provider in the background; an own item's is
// not.
TEST(WorkCommands, SetStatusHandsASourcedItemsChangeToItsProvider) {
  struct World : Backlog {
    ~World() { engine.shutdown(); }
    orvex_engine::Engine engine{2};
    std::mutex mu;
    std::vector<std::string> commands;
  } w;
  w.host().set_dispatch([&w](orvex_wm_types::caller::Caller, std::string name, Value) {
    std::lock_guard lock(w.mu);
    w.commands.push_back(std::move(name));
    return accepted();
  });
  auto space = workspace("ws-1", "One");
  space.backlog = {item("wt-1", WorkStatus::Todo, 0), item("wt-2", WorkStatus::Todo, 1)};
  space.backlog[0].source = orvex_desktop_model::WorkSource{"p", "", "E-1"};
  w.seed({space}, "ws-1");

  auto own =
      orvex_engine::block_on(w.engine, on_engine(w.host(), work::set_status, R"({"id":"wt-2","status":"done"})"));
  ASSERT_TRUE(own);
  auto sourced =
      orvex_engine::block_on(w.engine, on_engine(w.host(), work::set_status, R"({"id":"wt-1","status":"done"})"));
  ASSERT_TRUE(sourced);
  EXPECT_EQ(*sourced->string_at("sync"), "syncing");
  ASSERT_TRUE(orvex_testing::eventually([&] {
    return w.saved_workspaces()[0].backlog[0].sync != orvex_desktop_model::SyncState::Syncing;
  }));
  std::lock_guard lock(w.mu);
  EXPECT_EQ(w.commands, std::vector<std::string>{"apps.p.providerSetStatus"});
}

TEST(WorkListing, AnswersTheScopedWorkspaceOrTheEmptyForm) {
  Backlog w;
  auto one = workspace("ws-1", "One");
  one.backlog = {item("wt-1", WorkStatus::Todo, 0), item("wt-2", WorkStatus::Active, 1)};
  one.active_item = "wt-2";
  auto two = workspace("ws-2", "Two");
  two.backlog = {item("wt-1", WorkStatus::Todo, 0)};
  two.active_item = "wt-7";
  w.seed({one, two});
  const std::string empty = R"({"workspaceId":null,"active":null,"items":[]})";
  EXPECT_EQ(w.run(work::list, "{}"), empty) << "no active workspace";
  EXPECT_EQ(w.run(work::active, "null"), "null");
  EXPECT_EQ(w.run(work::list, R"({"workspaceId":"ws-9"})"), "not_found: no workspace ws-9");
  EXPECT_EQ(w.run(work::active, R"({"workspaceId":"ws-9"})"), "not_found: no workspace ws-9");
  EXPECT_EQ(w.run(work::active, R"({"workspaceId":" ws-2"})"), "null") << "the active item names no item";
  EXPECT_EQ(w.run(work::list, R"({"workspaceId":"ws-2 "})"),
            R"({"workspaceId":"ws-2","active":"wt-7","items":[)" +
                orvex_json::to_string(orvex_json::to_value(two.backlog[0])) + "]}");

  w.seed({one, two}, "ws-gone");
  EXPECT_EQ(w.run(work::list, R"({"workspaceId":""})"), empty) << "the active id names no workspace";
  w.seed({one, two}, "ws-1");
  EXPECT_EQ(w.run(work::list, "{}"), R"({"workspaceId":"ws-1","active":"wt-2","items":[)" +
                                         orvex_json::to_string(orvex_json::to_value(one.backlog[0])) + "," +
                                         orvex_json::to_string(orvex_json::to_value(one.backlog[1])) + "]}");
  EXPECT_EQ(w.run(work::active, "{}"), orvex_json::to_string(orvex_json::to_value(one.backlog[1])));
  EXPECT_EQ(w.verbs(), std::vector<std::string>{}) << "reading notifies nothing";
}

TEST(WorkCommands, RemovingTheActiveItemDeletesItsFile) {
  Backlog w;
  const auto project = w.folder("project");
  auto space = workspace("ws-1", "One", {source(project.string())});
  space.custom_name = true;
  w.seed({space}, "ws-1");
  ASSERT_EQ(w.run(work::add, R"({"title":"A"})").substr(0, 12), R"({"id":"wt-1")");
  const auto file = project / ".orvexcode" / "work-item.json";
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(w.run(work::remove, R"({"id":"wt-1"})"), "null");
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(std::filesystem::is_directory(project / ".orvexcode"));
}

TEST(WorkCommands, AFailedSaveIsTheAnswerAndNothingFollows) {
  Backlog w;
  const auto project = w.folder("project");
  auto space = workspace("ws-1", "One", {source(project.string())});
  space.custom_name = true;
  w.seed({space}, "ws-1");
  w.break_saves();
  auto added = work::add(w.host(), json(R"({"title":"A"})"));
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().code, "internal");
  EXPECT_EQ(w.verbs(), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(project / ".orvexcode"));
}

TEST(WorkProviders, ListsThePackagesThatDeclareAWorkItemProvider) {
  Backlog w;
  auto apps = std::make_shared<orvex_testing::FakeAppsPort>();
  apps->on_dispatch([](orvex_host::host::Host&, const orvex_wm_types::caller::Caller&, std::string_view verb,
                       Value) -> orvex_host::ports::Dispatched {
    if (verb != "installedManifests") return orvex_host::ports::Dispatched();
    return json(R"([{"id":"cal","scheduleProvider":{"verbs":["scheduleSearch"]}},
                    {"id":"tickets","name":"Tickets","provider":{"subsystems":["issues"],"verbs":["providerSearch",
                      "providerResolve","providerCreate","providerSetStatus","providerListStatuses"]}}])");
  });
  w.host().set_apps(apps);
  auto answer = work::providers(w.host());
  ASSERT_TRUE(answer);
  EXPECT_EQ(orvex_json::to_string(*answer),
            R"({"providers":[{"id":"tickets","label":"Tickets","subsystems":["issues"],"verbs":["providerSearch",)"
            R"("providerResolve","providerCreate","providerSetStatus","providerListStatuses"],"complete":true}]})");
}

}  // namespace
