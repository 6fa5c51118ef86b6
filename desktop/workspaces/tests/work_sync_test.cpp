// Keeping sourced work items in step with their provider package: the status relay (success,
// error, conflict with its inbox notice, the item gone meanwhile, a failed save, a provider that
// never answers), adopting a provider's item, the refresh (one call per source key across
// workspaces, revisions, a silent provider) and refreshes asked for while one runs. A real
// settings file; the dispatcher plays the package "p" and the inbox keeps its posts.
#include "desktop/workspaces/work_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/workspaces/tests/linking.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/notify.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"
#include "libs/testing/watched_clock.h"

namespace {

namespace work = orvex_workspaces::work;
using orvex_desktop_model::SyncState;
using orvex_desktop_model::WorkItem;
using orvex_desktop_model::WorkSource;
using orvex_desktop_model::WorkStatus;
using orvex_desktop_model::Workspace;
using orvex_engine::Task;
using orvex_host::host::DispatchResult;
using orvex_json::Value;
using orvex_testing::json;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;
using orvex_workspaces::testing::workspace;

WorkSource from_p(std::string ref, std::string subsystem = "issues") {
  return WorkSource{"p", std::move(subsystem), std::move(ref)};
}

WorkItem item(std::string id, std::optional<WorkSource> source, SyncState sync = SyncState::Synced,
              std::optional<std::string> rev = std::nullopt) {
  WorkItem w;
  w.id = std::move(id);
  w.title = "Mine";
  w.status = WorkStatus::Done;
  w.priority = "high";
  w.source = std::move(source);
  w.source_rev = std::move(rev);
  w.sync = sync;
  w.created_at = "2026-01-01T00:00:00Z";
  w.updated_at = "2026-01-02T00:00:00Z";
  return w;
}

Workspace with_backlog(std::string id, std::vector<WorkItem> backlog) {
  Workspace w = workspace(std::move(id), "Space");
  w.backlog = std::move(backlog);
  return w;
}

std::string json_of(const WorkItem& w) { return orvex_json::to_string(orvex_json::to_value(w)); }

Task<DispatchResult> reply(DispatchResult answer) { co_return answer; }

// Answers only once notified: a provider that never answers when nobody notifies.
Task<DispatchResult> held(std::shared_ptr<orvex_engine::Notify> notify, std::shared_ptr<std::atomic<bool>> go,
                          DispatchResult answer) {
  for (;;) {
    auto notified = notify->notified();
    if (go->load()) break;
    co_await notified;
  }
  co_return answer;
}

// One package command the dispatcher got.
struct Call {
  std::string name;
  std::string args;
  std::string caller;
  friend bool operator==(const Call&, const Call&) = default;
};

// The workspace world with an engine and a dispatcher that records every command and answers it
// with what `answer` makes of it.
struct Sync : orvex_workspaces::testing::Linking {
  using Answer = std::function<Task<DispatchResult>(const std::string& name, const Value& args)>;

  orvex_engine::Engine engine{2};
  std::mutex calls_mu;
  std::vector<Call> sent;
  Answer answer = [](const std::string&, const Value&) { return reply(Value()); };

  Sync() {
    host().set_dispatch([this](Caller caller, std::string name, Value args) {
      Answer a;
      {
        std::lock_guard lock(calls_mu);
        sent.push_back(Call{name, orvex_json::to_string(args), caller.address()});
        a = answer;
      }
      return a(name, args);
    });
  }
  ~Sync() { engine.shutdown(); }

  void answer_with(Answer a) {
    std::lock_guard lock(calls_mu);
    answer = std::move(a);
  }
  std::vector<Call> calls() {
    std::lock_guard lock(calls_mu);
    return sent;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const Call& c : calls()) out.push_back(c.name);
    return out;
  }
  std::size_t pushes() {
    std::size_t n = 0;
    for (const std::string& verb : verbs()) n += verb == "pushState";
    return n;
  }
  std::shared_ptr<orvex_host::host::Host> arc() { return host().arc(); }

  void relay(std::string workspace_id, std::string item_id) {
    orvex_engine::block_on(engine, work::relay_status(arc(), std::move(workspace_id), std::move(item_id)));
  }
  void refresh() { orvex_engine::block_on(engine, work::refresh_linked(arc())); }

  // The stored item, from the settings file.
  WorkItem stored(std::string_view workspace_id, std::string_view item_id) const {
    for (const Workspace& w : saved_workspaces()) {
      if (w.id != workspace_id) continue;
      for (const WorkItem& i : w.backlog) {
        if (i.id == item_id) return i;
      }
    }
    throw std::runtime_error("no such item on disk");
  }

  // Puts a manual clock under the workspace code.
  std::shared_ptr<orvex_testing::WatchedClock> manual_clock() {
    auto clock = std::make_shared<orvex_testing::WatchedClock>();
    clock_state = clock;
    host().put_state(clock_state);
    return clock;
  }
  std::shared_ptr<const orvex_clock::Clock> clock_state;
};

Task<void> start_relay(std::shared_ptr<orvex_host::host::Host> host) {
  work::spawn_status_relay(std::move(host), "ws-1", "wt-1");
  co_return;
}

Task<Value> refresh_command(std::shared_ptr<orvex_host::host::Host> host) {
  auto answered = work::refresh(*host, json(R"({"ignored":1})"));
  co_return answered ? *answered : Value("failed");
}

// ---- adopting a provider's item ----

TEST(WorkSyncAdopt, KeyByKey) {
  WorkItem base = item("wt-1", from_p("T-1"));
  base.labels = {"old"};
  base.assignee = "ann";
  base.url = "https://example.test/1";
  base.checklist = {{"old step", true, std::nullopt}};
  base.order = 4;
  base.owner = orvex_desktop_model::Owner::User;
  base.schedule_ref = orvex_desktop_model::ScheduleRef{"sch-1", "2026-01-01T09:00:00Z"};
  struct Case {
    const char* name;
    const char* remote;
    bool keep_status;
    std::function<void(WorkItem&)> want;  // applied to the base item
  };
  const std::vector<Case> cases = {
      {"not an object", R"(["title"])", false, [](WorkItem&) {}},
      {"nothing present", R"({})", false, [](WorkItem&) {}},
      {"texts copied", R"({"title":"New","description":"Body"})", false,
       [](WorkItem& w) {
         w.title = "New";
         w.description = "Body";
       }},
      {"texts of another type ignored", R"({"title":7,"description":null})", false, [](WorkItem&) {}},
      {"status taken", R"({"status":"in-review"})", false, [](WorkItem& w) { w.status = WorkStatus::InReview; }},
      {"status kept", R"({"status":"in-review","title":"New"})", true, [](WorkItem& w) { w.title = "New"; }},
      {"status no word", R"({"status":"finished"})", false, [](WorkItem&) {}},
      {"status not text", R"({"status":3})", false, [](WorkItem&) {}},
      {"null clears, missing leaves", R"({"priority":null})", false, [](WorkItem& w) { w.priority.reset(); }},
      {"non-text clears", R"({"assignee":1,"url":false})", false,
       [](WorkItem& w) {
         w.assignee.reset();
         w.url.reset();
       }},
      {"optional texts copied", R"({"priority":"low","assignee":"bo","url":"u"})", false,
       [](WorkItem& w) {
         w.priority = "low";
         w.assignee = "bo";
         w.url = "u";
       }},
      {"labels: their texts", R"({"labels":["a",1,null,"b"]})", false,
       [](WorkItem& w) { w.labels = {"a", "b"}; }},
      {"labels not an array", R"({"labels":"a"})", false, [](WorkItem&) {}},
      {"checklist entries",
       R"({"checklist":[{"text":"one","done":true,"phase":"p1"},{"text":"two","done":"yes","phase":2},{"done":true},"three",{"text":3}]})",
       false,
       [](WorkItem& w) { w.checklist = {{"one", true, "p1"}, {"two", false, std::nullopt}}; }},
      {"empty checklist", R"({"checklist":[]})", false, [](WorkItem& w) { w.checklist.clear(); }},
      {"the item's own fields never change",
       R"({"id":"x","order":9,"createdAt":"c","updatedAt":"u","source":null,"owner":"system","scheduleRef":{},"sync":"error","sourceRev":"r9"})",
       false, [](WorkItem&) {}},
  };
  for (const Case& c : cases) {
    WorkItem got = base;
    work::adopt_remote(got, json(c.remote), c.keep_status);
    WorkItem want = base;
    c.want(want);
    EXPECT_EQ(json_of(got), json_of(want)) << c.name;
  }
}

// ---- the status relay ----

TEST(WorkSyncRelay, BuildsTheRequestFromTheStoredItem) {
  Sync w;
  WorkItem sourced = item("wt-2", from_p("T-2", ""), SyncState::Syncing);
  w.seed({with_backlog("ws-1", {item("wt-1", std::nullopt), sourced})});

  EXPECT_FALSE(work::build_status_request(w.host(), "ws-9", "wt-2")) << "no workspace";
  EXPECT_FALSE(work::build_status_request(w.host(), "ws-1", "wt-9")) << "no item";
  EXPECT_FALSE(work::build_status_request(w.host(), "ws-1", "wt-1")) << "no source";
  auto request = work::build_status_request(w.host(), "ws-1", "wt-2");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->package_id, "p");
  EXPECT_EQ(orvex_json::to_string(request->args),
            R"({"externalRef":"T-2","subsystem":"","status":"done","sourceRev":null,"item":)" + json_of(sourced) + "}");

  // Nothing to relay: no command, no notice.
  w.relay("ws-1", "wt-1");
  EXPECT_TRUE(w.calls().empty());
  EXPECT_EQ(w.pushes(), 0u);
}

TEST(WorkSyncRelay, TheProvidersAnswerSettlesTheItem) {
  struct Case {
    const char* name;
    DispatchResult answer;
    std::function<void(WorkItem&)> want;  // applied to the seeded item
    bool notice;
  };
  const std::vector<Case> cases = {
      {"accepted with a revision", json(R"({"sourceRev":"r2","title":"ignored"})"),
       [](WorkItem& w) {
         w.sync = SyncState::Synced;
         w.source_rev = "r2";
       }, false},
      {"an answer that is no object", json(R"("ok")"), [](WorkItem& w) { w.sync = SyncState::Synced; }, false},
      {"a revision that is no text", json(R"({"sourceRev":5})"), [](WorkItem& w) { w.sync = SyncState::Synced; },
       false},
      {"an error", std::unexpected(ApiError("unavailable", "packages are not running")),
       [](WorkItem& w) { w.sync = SyncState::Pending; }, false},
      {"a conflict", json(R"({"conflict":true,"remote":{"status":"todo","title":"Theirs","priority":null},"sourceRev":"r3"})"),
       [](WorkItem& w) {
         w.sync = SyncState::Synced;
         w.title = "Theirs";
         w.priority.reset();
         w.source_rev = "r3";
       }, true},
      {"a conflict without remote", json(R"({"conflict":true})"), [](WorkItem& w) { w.sync = SyncState::Synced; },
       true},
      {"conflict as text is none", json(R"({"conflict":"true","remote":{"title":"Theirs"}})"),
       [](WorkItem& w) { w.sync = SyncState::Synced; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sync w;
    const WorkItem seeded = item("wt-1", from_p("T-1"), SyncState::Syncing, "r1");
    w.seed({with_backlog("ws-1", {seeded, item("wt-2", from_p("T-2"), SyncState::Syncing)})});
    w.answer_with([answer = c.answer](const std::string&, const Value&) { return reply(answer); });

    w.relay("ws-1", "wt-1");

    ASSERT_EQ(w.calls().size(), 1u);
    EXPECT_EQ(w.calls()[0].name, "apps.p.providerSetStatus");
    EXPECT_EQ(w.calls()[0].caller, "system");
    WorkItem want = seeded;
    c.want(want);
    EXPECT_EQ(json_of(w.stored("ws-1", "wt-1")), json_of(want));
    EXPECT_EQ(w.stored("ws-1", "wt-2").sync, SyncState::Syncing) << "other items stay";
    EXPECT_EQ(w.pushes(), 1u);
    ASSERT_EQ(w.posts.size(), c.notice ? 1u : 0u);
    if (c.notice) {
      // The subject's quotes and dash are the characters themselves (read from the escapes).
      const Value expected = json(
          R"({"sender":"work","kind":"message","to":"console","subject":"Work \u201c)" + want.title +
          R"(\u201d \u2014 provider moved","body":"Kept your status for wt-1; the provider had changed it meanwhile. Its other fields were taken from the provider.","payload":null,"wake":false,"hops":null,"dedupeKey":"work-conflict:ws-1:wt-1","replyTo":null,"workspaceId":"ws-1","expectReply":null})");
      EXPECT_EQ(orvex_json::to_string(w.posts[0]), orvex_json::to_string(expected));
    }
  }
}

TEST(WorkSyncRelay, TheConflictNoticeTextIsExact) {
  Sync w;
  w.seed({with_backlog("ws-1", {item("wt-1", from_p("T-1"), SyncState::Syncing)})});
  w.answer_with([](const std::string&, const Value&) {
    return reply(json(R"({"conflict":true,"remote":{"title":"Fix it"}})"));
  });
  w.relay("ws-1", "wt-1");
  ASSERT_EQ(w.posts.size(), 1u);
  EXPECT_EQ(*w.posts[0].string_at("subject"), "Work \u201cFix it\u201d \u2014 provider moved");
  EXPECT_EQ(*w.posts[0].string_at("subject"), "Work \xE2\x80\x9C" "Fix it\xE2\x80\x9D \xE2\x80\x94 provider moved");
}

TEST(WorkSyncRelay, AnItemGoneMeanwhileOrAFailedSaveChangesNothingAndPostsNothing) {
  const char* conflict = R"({"conflict":true,"remote":{"title":"Theirs"}})";
  {
    Sync w;
    w.seed({with_backlog("ws-1", {item("wt-1", from_p("T-1"), SyncState::Syncing)})});
    // The person removes the item while the provider works on it.
    w.answer_with([&w, conflict](const std::string&, const Value&) {
      auto removed = w.store().update([](orvex_settings::settings::Settings& s) { s.workspaces[0].backlog.clear(); });
      EXPECT_TRUE(removed);
      return reply(json(conflict));
    });
    w.relay("ws-1", "wt-1");
    EXPECT_TRUE(w.saved_workspaces()[0].backlog.empty());
    EXPECT_TRUE(w.posts.empty());
    EXPECT_EQ(w.pushes(), 1u);
  }
  {
    Sync w;
    w.seed({with_backlog("ws-1", {item("wt-1", from_p("T-1"), SyncState::Syncing)})});
    w.answer_with([](const std::string&, const Value&) { return reply(json(R"({"conflict":true,"remote":{"title":"Theirs"}})")); });
    w.break_saves();
    w.relay("ws-1", "wt-1");
    EXPECT_TRUE(w.posts.empty()) << "no notice for a change that was not saved";
    EXPECT_EQ(w.pushes(), 1u);
  }
}

TEST(WorkSyncRelay, ASilentProviderLeavesTheItemPendingAtTheLimit) {
  Sync w;
  auto clock = w.manual_clock();
  w.seed({with_backlog("ws-1", {item("wt-1", from_p("T-1"), SyncState::Syncing)})});
  auto never = std::make_shared<orvex_engine::Notify>();
  auto go = std::make_shared<std::atomic<bool>>(false);
  w.answer_with([never, go](const std::string&, const Value&) { return held(never, go, Value()); });

  // Started in the background from a task, as a command starts it.
  orvex_engine::block_on(w.engine, start_relay(w.arc()));
  ASSERT_TRUE(clock->wait_for_alarm(std::chrono::seconds(60)));
  EXPECT_EQ(w.stored("ws-1", "wt-1").sync, SyncState::Syncing);
  EXPECT_EQ(w.pushes(), 0u);

  clock->advance(std::chrono::seconds(60));
  ASSERT_TRUE(orvex_testing::eventually([&] { return w.pushes() == 1; }));
  EXPECT_EQ(w.stored("ws-1", "wt-1").sync, SyncState::Pending);
  EXPECT_EQ(w.names(), std::vector<std::string>{"apps.p.providerSetStatus"});
}

TEST(WorkSyncProjection, FollowsARelayAndARefreshInEveryWorkspace) {
  Sync w;
  const std::filesystem::path one = w.folder("one");
  const std::filesystem::path two = w.folder("two");
  Workspace first = with_backlog("ws-1", {item("wt-1", from_p("T-1"), SyncState::Syncing)});
  first.sources = {orvex_workspaces::testing::source(one.string(), true)};
  first.active_item = "wt-1";
  Workspace second = with_backlog("ws-2", {item("wt-5", from_p("T-2"))});
  second.sources = {orvex_workspaces::testing::source(two.string(), true)};
  second.active_item = "wt-5";
  w.seed({first, second});
  auto projected = [](const std::filesystem::path& folder) {
    return json(orvex_testing::read_file(folder / ".orvexcode" / "work-item.json"));
  };

  w.answer_with([](const std::string&, const Value&) {
    return reply(json(R"({"conflict":true,"remote":{"title":"Kept status","status":"todo"}})"));
  });
  w.relay("ws-1", "wt-1");
  EXPECT_EQ(*projected(one).string_at("title"), "Kept status");
  EXPECT_EQ(*projected(one).string_at("status"), "done");
  EXPECT_FALSE(std::filesystem::exists(two / ".orvexcode")) << "a relay projects its own workspace";

  w.answer_with([](const std::string&, const Value& args) {
    return reply(json(R"({"title":"Refreshed )" + *args.string_at("externalRef") + R"(","status":"blocked"})"));
  });
  w.refresh();
  EXPECT_EQ(*projected(one).string_at("title"), "Refreshed T-1");
  EXPECT_EQ(*projected(two).string_at("title"), "Refreshed T-2");
  EXPECT_EQ(*projected(two).string_at("status"), "blocked");
}

// ---- the refresh ----

TEST(WorkSyncRefresh, OneCallPerSourceKeyUpdatesEveryWorkspace) {
  Sync w;
  WorkItem personal = item("wt-1", from_p("T-1"));
  w.seed({with_backlog("ws-1", {item("wt-1", std::nullopt), item("wt-2", from_p("T-1")),
                                item("wt-3", from_p("T-9"), SyncState::Pending),
                                item("wt-4", from_p("T-1", "bugs"))}),
          with_backlog("ws-2", {item("wt-7", from_p("T-1"), SyncState::Synced, "r0"),
                                item("wt-8", from_p("T-9"), SyncState::Syncing)})});
  auto kept = w.store().update([&](orvex_settings::settings::Settings& s) { s.personal_backlog = {personal}; });
  ASSERT_TRUE(kept);

  const std::vector<WorkSource> requests = work::collect_refresh_requests(w.host());
  EXPECT_EQ(requests, (std::vector<WorkSource>{from_p("T-1"), from_p("T-1", "bugs")}));

  w.answer_with([](const std::string&, const Value& args) {
    if (*args.string_at("subsystem") == "bugs") return reply(std::unexpected(ApiError("app_error", "tracker down")));
    return reply(json(R"({"title":"Theirs","status":"blocked","sourceRev":"r1"})"));
  });
  w.refresh();

  EXPECT_EQ(w.calls(), (std::vector<Call>{
                           {"apps.p.providerResolve", R"({"externalRef":"T-1","subsystem":"issues"})", "system"},
                           {"apps.p.providerResolve", R"({"externalRef":"T-1","subsystem":"bugs"})", "system"},
                       }));
  for (const auto& [space, id] : {std::pair{"ws-1", "wt-2"}, std::pair{"ws-2", "wt-7"}}) {
    const WorkItem got = w.stored(space, id);
    EXPECT_EQ(got.title, "Theirs") << id;
    EXPECT_EQ(got.status, WorkStatus::Blocked) << id;
    EXPECT_EQ(got.source_rev, "r1") << id;
    EXPECT_EQ(got.updated_at, "2026-01-02T00:00:00Z") << id;
  }
  EXPECT_EQ(w.stored("ws-1", "wt-4").title, "Mine") << "the failed request is skipped";
  EXPECT_EQ(w.stored("ws-1", "wt-3").title, "Mine") << "a pending item is left out";
  EXPECT_EQ(w.stored("ws-2", "wt-8").title, "Mine") << "a relay in flight is left out";
  EXPECT_EQ(json_of(w.store().get()->personal_backlog.at(0)), json_of(personal));
  EXPECT_EQ(w.pushes(), 1u);
}

TEST(WorkSyncRefresh, TheRevisionDecidesWhetherAnItemIsTouched) {
  struct Case {
    const char* name;
    std::optional<std::string> held;
    const char* answer;
    bool changed;  // by the first refresh
    bool again;    // by a second one, after the person retitled the item
    std::optional<std::string> rev_after;
  };
  const std::vector<Case> cases = {
      {"the same revision", "r1", R"({"title":"Theirs","sourceRev":"r1"})", false, false, "r1"},
      {"a new revision", "r1", R"({"title":"Theirs","sourceRev":"r2"})", true, false, "r2"},
      {"the item has none", std::nullopt, R"({"title":"Theirs","sourceRev":"r2"})", true, false, "r2"},
      {"the answer has none", "r1", R"({"title":"Theirs"})", true, true, "r1"},
      {"a revision that is no text", "r1", R"({"title":"Theirs","sourceRev":2})", true, true, "r1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sync w;
    w.seed({with_backlog("ws-1", {item("wt-1", from_p("T-1"), SyncState::Synced, c.held)})});
    const std::string answer = c.answer;
    w.answer_with([answer](const std::string&, const Value&) { return reply(json(answer)); });

    w.refresh();
    EXPECT_EQ(w.stored("ws-1", "wt-1").title, c.changed ? "Theirs" : "Mine");
    EXPECT_EQ(w.stored("ws-1", "wt-1").source_rev, c.rev_after);
    EXPECT_EQ(w.pushes(), c.changed ? 1u : 0u) << "a state push only after a change";

    auto retitled =
        w.store().update([](orvex_settings::settings::Settings& s) { s.workspaces[0].backlog[0].title = "Mine"; });
    ASSERT_TRUE(retitled);
    w.refresh();
    EXPECT_EQ(w.stored("ws-1", "wt-1").title, c.again ? "Theirs" : "Mine");
    EXPECT_EQ(w.stored("ws-1", "wt-1").source_rev, c.rev_after);
  }
}

TEST(WorkSyncRefresh, TheCommandAnswersAtOnceAndRefreshesInTheBackground) {
  Sync w;
  w.seed({with_backlog("ws-1", {item("wt-1", from_p("T-1"))})});
  w.answer_with([](const std::string&, const Value&) { return reply(json(R"({"title":"Theirs","sourceRev":"r1"})")); });
  EXPECT_EQ(orvex_json::to_string(orvex_engine::block_on(w.engine, refresh_command(w.arc()))), R"({"started":true})");
  ASSERT_TRUE(orvex_testing::eventually([&] { return w.pushes() == 1; }));
  EXPECT_EQ(w.stored("ws-1", "wt-1").title, "Theirs");

  // Nothing sourced: no package is asked and nothing is pushed.
  Sync bare;
  bare.seed({with_backlog("ws-1", {item("wt-1", std::nullopt)})});
  bare.refresh();
  EXPECT_TRUE(bare.calls().empty());
  EXPECT_EQ(bare.pushes(), 0u);
}

TEST(WorkSyncRefresh, ASilentProviderIsSkippedAtTheLimit) {
  Sync w;
  auto clock = w.manual_clock();
  w.seed({with_backlog("ws-1", {item("wt-1", from_p("T-1")), item("wt-2", from_p("T-2"))})});
  auto never = std::make_shared<orvex_engine::Notify>();
  auto go = std::make_shared<std::atomic<bool>>(false);
  w.answer_with([never, go](const std::string&, const Value& args) {
    if (*args.string_at("externalRef") == "T-1") return held(never, go, Value());
    return reply(json(R"({"title":"Theirs"})"));
  });
  auto done = orvex_engine::spawn(w.engine, work::refresh_linked(w.arc()));
  ASSERT_TRUE(clock->wait_for_alarm(std::chrono::seconds(60)));
  // The call runs beside the wait for it: it may reach the provider after the alarm is set.
  ASSERT_TRUE(orvex_testing::eventually([&] { return w.names().size() == 1; }));
  clock->advance(std::chrono::seconds(60));
  done.get();
  EXPECT_EQ(w.names().size(), 2u);
  EXPECT_EQ(w.stored("ws-1", "wt-1").title, "Mine");
  EXPECT_EQ(w.stored("ws-1", "wt-2").title, "Theirs");
  EXPECT_EQ(w.pushes(), 1u);
}

TEST(WorkSyncRefresh, RefreshesAskedForDuringOneAreFoldedIntoOneMoreRun) {
  Sync w;
  w.seed({with_backlog("ws-1", {item("wt-1", from_p("T-1"))})});
  // Each call waits until the test lets that many calls through.
  auto notify = std::make_shared<orvex_engine::Notify>();
  std::vector<std::shared_ptr<std::atomic<bool>>> gates;
  for (int i = 0; i < 3; ++i) gates.push_back(std::make_shared<std::atomic<bool>>(false));
  std::atomic<std::size_t> asked{0};
  w.answer_with([&](const std::string&, const Value&) {
    const std::size_t n = asked++;
    return held(notify, gates.at(n), json(R"({"title":"Theirs"})"));
  });
  auto open = [&](std::size_t n) {
    gates[n]->store(true);
    notify->notify_all();
  };

  auto first = orvex_engine::spawn(w.engine, work::refresh_linked(w.arc()));
  ASSERT_TRUE(orvex_testing::eventually([&] { return asked == 1; }));
  // Asked for twice while the first waits for its provider: both end at once, nothing overlaps.
  w.refresh();
  w.refresh();
  EXPECT_EQ(asked, 1u);

  open(0);
  ASSERT_TRUE(orvex_testing::eventually([&] { return asked == 2; })) << "one more run";
  open(1);
  first.get();
  EXPECT_EQ(asked, 2u) << "only one more run for both";
  EXPECT_EQ(w.pushes(), 2u);

  // Over: the next refresh runs by itself.
  open(2);
  w.refresh();
  EXPECT_EQ(asked, 3u);
}

TEST(WorkSyncRefresh, ARefreshFreedMidwayDoesNotHoldBackTheNext) {
  Sync w;
  w.seed({with_backlog("ws-1", {item("wt-1", from_p("T-1"))})});
  auto never = std::make_shared<orvex_engine::Notify>();
  auto go = std::make_shared<std::atomic<bool>>(false);
  w.answer_with([never, go](const std::string&, const Value&) { return held(never, go, Value()); });
  {
    // The refresh waits for its provider when its engine stops and frees it.
    orvex_engine::Engine stopping(1);
    auto dropped = orvex_engine::spawn(stopping, work::refresh_linked(w.arc()));
    ASSERT_TRUE(orvex_testing::eventually([&] { return w.calls().size() == 1; }));
    stopping.shutdown();
  }
  w.answer_with([](const std::string&, const Value&) { return reply(json(R"({"title":"Theirs"})")); });
  w.refresh();
  EXPECT_EQ(w.calls().size(), 2u);
  EXPECT_EQ(w.stored("ws-1", "wt-1").title, "Theirs");
}

Task<void> start_refresh_loop(std::shared_ptr<orvex_host::host::Host> host) {
  work::spawn_refresh_loop(std::move(host));
  co_return;
}

// The desktop program's refresh: 90 s on the host's clock, then a refresh, again and again; the
// first comes only after the first wait.
TEST(WorkSyncRefresh, TheProgramRefreshesEveryNinetySecondsOnTheHostsClock) {
  Sync w;
  auto clock = w.manual_clock();
  w.seed({with_backlog("ws-1", {item("wt-1", from_p("T-1"))})});
  w.answer_with([](const std::string&, const Value&) { return reply(json(R"({"title":"Theirs"})")); });
  orvex_engine::block_on(w.engine, start_refresh_loop(w.arc()));

  ASSERT_TRUE(clock->wait_for_alarm(std::chrono::seconds(90)));
  EXPECT_TRUE(w.calls().empty());
  clock->advance(std::chrono::seconds(90));
  ASSERT_TRUE(orvex_testing::eventually([&] { return w.pushes() == 1; }));
  EXPECT_EQ(w.stored("ws-1", "wt-1").title, "Theirs");
  ASSERT_TRUE(clock->wait_for_alarm(std::chrono::seconds(180)));
  clock->advance(std::chrono::seconds(90));
  ASSERT_TRUE(orvex_testing::eventually([&] { return w.names().size() == 2; }));
}


}  // namespace
