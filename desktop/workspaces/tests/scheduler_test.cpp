// The schedule tick and its loop on a watched manual clock and a real settings file: the minted
// item and its inbox notice for each owner and autonomy, the title's date, an occurrence's own
// brief, the duplicate check across offsets, catching up after an outage, the ids, the target
// list, the sleep between ticks and the nudge that cuts it, two ticks racing, and a failed save.
#include "desktop/workspaces/scheduler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/workspaces/tests/schedule_world.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"

namespace {

namespace scheduler = orvex_workspaces::scheduler;
using namespace std::chrono_literals;
using orvex_desktop_model::Autonomy;
using orvex_desktop_model::Owner;
using orvex_desktop_model::ScheduleRef;
using orvex_desktop_model::WorkItem;
using orvex_desktop_model::WorkStatus;
using orvex_desktop_model::Workspace;
using orvex_json::Value;
using orvex_workspaces::testing::a_schedule;
using orvex_workspaces::testing::kScheduleStart;
using orvex_workspaces::testing::ScheduleWorld;
using orvex_workspaces::testing::workspace;

std::string text(const Value& v) { return orvex_json::to_string(v); }

WorkItem minted_item(std::string id, std::string schedule_id, std::string occurrence, std::int64_t order = 0) {
  WorkItem w;
  w.id = std::move(id);
  w.title = "Earlier";
  w.order = order;
  w.schedule_ref = ScheduleRef{std::move(schedule_id), std::move(occurrence)};
  return w;
}

Workspace with_backlog(std::string id, std::vector<WorkItem> backlog) {
  Workspace w = workspace(std::move(id), "Space");
  w.backlog = std::move(backlog);
  return w;
}

// Each owner and autonomy: the item's status and owner, and the notice's subject, body and wake.
TEST(SchedulerTick, MintsTheDueOccurrenceIntoTheTargetWithItsNotice) {
  struct Case {
    std::optional<Owner> owner;
    Autonomy autonomy;
    WorkStatus status;
    const char* item_owner;
    const char* subject;
    bool wakes;
  };
  const std::vector<Case> cases = {
      {Owner::System, Autonomy::Auto, WorkStatus::Active, "system", "Scheduled task will run: Deploy", true},
      {Owner::System, Autonomy::Propose, WorkStatus::Todo, "system", "Scheduled task is proposed: Deploy", false},
      {Owner::System, Autonomy::Notify, WorkStatus::Todo, "system", "Scheduled task is due: Deploy", false},
      {Owner::User, Autonomy::Auto, WorkStatus::Todo, "user", "Reminder: Deploy", false},
      {std::nullopt, Autonomy::Notify, WorkStatus::Todo, "user", "Reminder: Deploy", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    ScheduleWorld w;
    w.seed({with_backlog("ws-1", {minted_item("wt-1", "sch-0", "2026-01-01T00:00:00Z", 4)})});
    auto s = a_schedule("sch-1", "Deploy", "2026-03-02T07:30:00Z");
    s.brief = "Ship it";
    s.labels = {"ops"};
    s.owner = c.owner;
    s.autonomy = c.autonomy;
    s.target_workspace = "ws-1";
    w.seed_schedules({s});

    scheduler::tick(w.host());

    const auto stored = w.store().get();
    ASSERT_EQ(stored->workspaces.at(0).backlog.size(), 2u);
    EXPECT_EQ(stored->personal_backlog.size(), 0u);
    const WorkItem& item = stored->workspaces[0].backlog[1];
    EXPECT_EQ(item.status, c.status);
    EXPECT_EQ(text(orvex_json::to_value(item)),
              R"({"id":"wt-2","title":"Deploy","description":"Ship it","status":")" +
                  text(orvex_json::to_value(c.status)).substr(1) +
                  R"(,"labels":["ops"],"owner":")" + c.item_owner +
                  R"(","scheduleRef":{"scheduleId":"sch-1","occurrence":"2026-03-02T07:30:00+00:00"},)"
                  R"("order":5,"createdAt":"2026-03-02T08:00:00Z","updatedAt":"2026-03-02T08:00:00Z"})");
    EXPECT_EQ(stored->workspaces[0].active_item, std::nullopt) << "the active item is not changed";

    const std::vector<Value> posts = w.posted();
    ASSERT_EQ(posts.size(), 1u);
    const std::string body =
        c.wakes ? "A scheduled task is due \u2014 work it now.\n\nTask wt-2: Deploy\n\nShip it" : "";
    EXPECT_EQ(text(posts[0]), R"({"sender":"scheduler","kind":"message","to":"system","subject":")" +
                                  std::string(c.subject) + R"(","body":)" + text(Value(body)) +
                                  R"(,"payload":null,"wake":)" + (c.wakes ? "true" : "false") +
                                  R"(,"hops":null,"dedupeKey":"schedule-fire:sch-1:2026-03-02T07:30:00+00:00",)"
                                  R"("replyTo":null,"workspaceId":"ws-1","expectReply":null})");
    EXPECT_EQ(w.verbs(), std::vector<std::string>{"pushState"});

    scheduler::tick(w.host());
    EXPECT_EQ(w.store().get()->workspaces[0].backlog.size(), 2u) << "minted once";
    EXPECT_EQ(w.posted().size(), 1u);
  }
}

TEST(SchedulerTick, TitlesTakeTheOccurrencesDateAndAnOccurrenceMayHaveItsOwnBrief) {
  struct Case {
    const char* title;
    const char* occurrence;
    const char* expected;
  };
  for (const Case& c : std::vector<Case>{
           {"Standup {date}", "2026-03-02T09:00:00+01:00", "Standup 2026-03-02"},
           {"{date}: {date}", "2026-03-02T09:00:00+01:00", "2026-03-02: 2026-03-02"},
           {"No date", "2026-03-02T09:00:00+01:00", "No date"},
           {"On {date}", "soon", "On soon"},
       }) {
    SCOPED_TRACE(c.title);
    ScheduleWorld w;
    auto s = a_schedule("sch-1", c.title, "2026-03-02T08:00:00Z");
    s.brief = "the usual";
    auto item = scheduler::fire(w.host(), s, c.occurrence);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->title, c.expected);
    EXPECT_EQ(item->description, "the usual");
    EXPECT_EQ(item->id, "wt-1") << "into an empty personal backlog";
  }

  // An edit keyed by any spelling of the occurrence, or one that moved an occurrence to it, gives
  // its brief.
  ScheduleWorld w;
  auto s = a_schedule("sch-1", "Standup", "2026-03-02T08:00:00Z", "FREQ=DAILY");
  s.brief = "the usual";
  s.timing.overrides["2026-03-02T09:00:00+01:00"] = {.skipped = false, .start = std::nullopt, .brief = "demo day"};
  s.timing.overrides["2026-03-03T08:00:00Z"] = {.skipped = false, .start = "2026-03-05T12:00:00Z", .brief = "moved"};
  EXPECT_EQ(scheduler::fire(w.host(), s, "2026-03-02T08:00:00+00:00")->description, "demo day");
  EXPECT_EQ(scheduler::fire(w.host(), s, "2026-03-05T12:00:00+00:00")->description, "moved");
  EXPECT_EQ(scheduler::fire(w.host(), s, "2026-03-04T08:00:00+00:00")->description, "the usual");
}

// An item of the same schedule and instant anywhere, however the instant is written, means minted.
TEST(SchedulerTick, AnOccurrenceWithAnItemAnywhereIsNotMintedAgain) {
  struct Case {
    const char* what;
    std::vector<WorkItem> personal;
    std::vector<WorkItem> in_workspace;
    std::size_t minted;
  };
  const std::vector<Case> cases = {
      {"same instant, another offset", {minted_item("wt-1", "sch-1", "2026-03-02T08:30:00+01:00")}, {}, 0},
      {"in a workspace's backlog", {}, {minted_item("wt-1", "sch-1", "2026-03-02T07:30:00Z")}, 0},
      {"another schedule's item", {minted_item("wt-1", "sch-2", "2026-03-02T07:30:00Z")}, {}, 1},
      {"an earlier occurrence's item", {minted_item("wt-1", "sch-1", "2026-03-01T07:30:00Z")}, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScheduleWorld w;
    w.seed({with_backlog("ws-1", c.in_workspace)});
    ASSERT_TRUE(w.store().update([&](orvex_settings::settings::Settings& s) { s.personal_backlog = c.personal; }));
    w.seed_schedules({a_schedule("sch-1", "Standup", "2026-03-01T07:30:00Z", "FREQ=DAILY")});
    scheduler::tick(w.host());
    EXPECT_EQ(w.personal().size(), c.personal.size() + c.minted);
    EXPECT_EQ(w.posted().size(), c.minted);
  }
}

// After an outage only the latest missed occurrence is caught up; a target that is gone sends it
// to the personal backlog.
TEST(SchedulerTick, ThreeMissedOccurrencesGiveOneItemForTheLatest) {
  ScheduleWorld w;
  auto s = a_schedule("sch-1", "Standup {date}", "2026-02-27T09:00:00Z", "FREQ=DAILY");
  s.target_workspace = "ws-gone";
  w.seed_schedules({s, a_schedule("sch-2", "Not yet", "2026-03-02T09:00:00Z", "FREQ=DAILY")});
  scheduler::tick(w.host());
  scheduler::tick(w.host());
  const std::vector<WorkItem> items = w.personal();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].title, "Standup 2026-03-01");
  EXPECT_EQ(items[0].schedule_ref, (ScheduleRef{"sch-1", "2026-03-01T09:00:00+00:00"}));
  ASSERT_EQ(w.posted().size(), 1u);
  EXPECT_EQ(*w.posted()[0].string_at("workspaceId"), "ws-gone");
}

// A daily schedule older than the catch-up window mints the occurrence of its last day.
TEST(SchedulerTick, AScheduleOlderThanTheWindowMintsItsLatestDay) {
  ScheduleWorld w;
  auto s = a_schedule("sch-1", "Check {date}", "2024-09-01T07:15:00Z", "FREQ=DAILY");
  s.target_workspace = "ws-gone";
  w.seed_schedules({s});
  scheduler::tick(w.host());
  const std::vector<WorkItem> items = w.personal();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].schedule_ref, (ScheduleRef{"sch-1", "2026-03-02T07:15:00+00:00"}));
}

TEST(SchedulerIds, NextItemIdIsTheFirstFreeFromTheLengthPlusOne) {
  struct Case {
    std::vector<std::string> ids;
    const char* next;
  };
  for (const Case& c : std::vector<Case>{{{}, "wt-1"},
                                         {{"wt-1", "wt-2"}, "wt-3"},
                                         {{"wt-2", "wt-3"}, "wt-4"},
                                         {{"wt-7"}, "wt-2"}}) {
    std::vector<WorkItem> list;
    for (const std::string& id : c.ids) list.push_back(minted_item(id, "s", "t"));
    EXPECT_EQ(scheduler::next_item_id(list), c.next);
  }
}

TEST(SchedulerSleep, SleepsUntilTheNextOccurrenceWithinFiveMinutesButAtLeastASecond) {
  struct Case {
    const char* what;
    std::vector<std::string> starts;
    std::chrono::milliseconds sleep;
  };
  const std::vector<Case> cases = {
      {"no schedules", {}, 300'000ms},
      {"due in 200 ms", {"2026-03-02T08:00:00.2Z"}, 1'000ms},
      {"due in 90.5 s and in 2 min", {"2026-03-02T08:02:00Z", "2026-03-02T08:01:30.5Z"}, 90'500ms},
      {"due in ten minutes", {"2026-03-02T08:10:00Z"}, 300'000ms},
      {"due long ago only", {"2025-03-02T08:10:00Z"}, 300'000ms},
      {"a start that is no time", {"tomorrow"}, 300'000ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScheduleWorld w;
    std::vector<orvex_desktop_model::Schedule> schedules;
    for (const std::string& start : c.starts) schedules.push_back(a_schedule("sch-1", "X", start));
    w.seed_schedules(schedules);
    EXPECT_EQ(scheduler::sleep_length(w.host()), c.sleep);
  }
  ScheduleWorld w;
  w.seed_schedules(
      {a_schedule("sch-1", "X", "2026-03-02T08:02:00Z"), a_schedule("sch-2", "Y", "2026-03-02T08:01:00+01:00")});
  const auto after = orvex_wm_types::recur::parse_instant("2026-03-02T07:00:00Z");
  EXPECT_EQ(scheduler::next_wake_after(w.host(), *after), orvex_wm_types::recur::parse_instant("2026-03-02T07:01:00Z"));
  EXPECT_EQ(scheduler::next_wake_after(w.host(), *orvex_wm_types::recur::parse_instant("2026-03-02T08:02:00Z")),
            std::nullopt);
}

TEST(SchedulerSleep, ANudgeGivenBeforeTheSleepEndsItAtOnceAndOnlyOnce) {
  orvex_engine::Engine engine(1);
  orvex_testing::WatchedClock clock;
  scheduler::Nudge nudge;
  nudge.notify();
  EXPECT_TRUE(orvex_engine::block_on(engine, scheduler::sleep_or_nudged(clock, 300'000ms, nudge)));

  // The signal was used up: this sleep lasts until the clock gets there.
  auto sleep = orvex_engine::spawn(engine, scheduler::sleep_or_nudged(clock, 5'000ms, nudge));
  ASSERT_TRUE(clock.wait_for_alarm(5'000ms));
  clock.advance(5'000ms);
  EXPECT_FALSE(sleep.get());

  // A signal during a sleep ends it.
  auto cut = orvex_engine::spawn(engine, scheduler::sleep_or_nudged(clock, 300'000ms, nudge));
  ASSERT_TRUE(clock.wait_for_alarm(305'000ms));
  nudge.notify();
  EXPECT_TRUE(cut.get());
  EXPECT_FALSE(nudge.take()) << "the sleep took the signal";
}

// The loop as the program starts it, on an engine of the test's.
struct Loop : ScheduleWorld {
  orvex_engine::Engine engine{2};
  Loop() { orvex_engine::Engine::install(engine); }
  ~Loop() { engine.shutdown(); }
};

TEST(SchedulerLoop, SleepsFiveMinutesWithoutSchedulesAndOneSecondForOneDueSooner) {
  Loop w;
  w.seed_schedules({a_schedule("sch-1", "Soon", "2026-03-02T08:00:00.2Z")});
  scheduler::spawn(w.host().arc());
  ASSERT_TRUE(w.clock->wait_for_alarm(1'000ms)) << "due in 200 ms: one second";
  EXPECT_EQ(w.personal().size(), 0u);

  w.clock->advance(1'000ms);
  ASSERT_TRUE(orvex_testing::eventually([&] { return w.personal().size() == 1; }));
  EXPECT_TRUE(w.clock->wait_for_alarm(301'000ms)) << "nothing further: five minutes";
  EXPECT_EQ(w.posted().size(), 1u);
}

TEST(SchedulerLoop, TheNudgeCutsTheSleepShort) {
  Loop w;
  scheduler::spawn(w.host().arc());
  ASSERT_TRUE(w.clock->wait_for_alarm(300'000ms)) << "no schedules: five minutes";
  // A schedule stored behind the loop's back, due a minute ago, is minted once the loop is woken,
  // without the clock moving.
  w.seed_schedules({a_schedule("sch-1", "Missed", "2026-03-02T07:59:00Z")});
  scheduler::nudge::NUDGE.notify();
  EXPECT_TRUE(orvex_testing::eventually([&] { return w.personal().size() == 1; }));
}

// A clock whose first readings on two threads wait for each other, round by round: two ticks that
// read it meet after their first reading and again right before their settings updates, after
// both have looked for an existing item.
class MeetingClock final : public orvex_clock::Clock {
 public:
  explicit MeetingClock(int rounds) : inner_(kScheduleStart), rounds_(rounds) {}
  orvex_clock::WallTime now() const override {
    std::unique_lock lock(mu_);
    if (round_ < rounds_) {
      const int mine = round_;
      if (++arrived_ == 2) {
        arrived_ = 0;
        ++round_;
        cv_.notify_all();
      } else {
        cv_.wait_for(lock, 20s, [&] { return round_ != mine; });
      }
    }
    return inner_.now();
  }
  orvex_clock::SteadyTime steady_now() const override { return inner_.steady_now(); }

 private:
  orvex_clock::ManualClock inner_;
  const int rounds_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable int round_ = 0;
  mutable int arrived_ = 0;
};

TEST(SchedulerTick, TwoTicksRacingMintOnce) {
  ScheduleWorld w;
  std::shared_ptr<const orvex_clock::Clock> meeting = std::make_shared<MeetingClock>(2);
  w.host().put_state(meeting);
  w.seed_schedules({a_schedule("sch-1", "Standup", "2026-03-02T07:30:00Z")});
  std::thread loop([&] { scheduler::tick(w.host()); });
  std::thread command([&] { scheduler::tick(w.host()); });
  loop.join();
  command.join();
  EXPECT_EQ(w.personal().size(), 1u);
  EXPECT_EQ(w.posted().size(), 1u);
}

// A save that fails stores nothing and announces nothing (a notice would name no item, and its
// dedupe key would then swallow the real one); the next tick mints it.
TEST(SchedulerTick, AFailedSaveAnnouncesNothingAndTheNextTickMints) {
  ScheduleWorld w;
  w.seed_schedules({a_schedule("sch-1", "Standup", "2026-03-02T07:30:00Z")});
  w.break_saves();
  scheduler::tick(w.host());
  EXPECT_EQ(w.personal().size(), 0u);
  EXPECT_EQ(w.posted().size(), 0u);
  EXPECT_EQ(w.verbs(), std::vector<std::string>{});

  std::filesystem::remove_all(w.settings_file());
  scheduler::tick(w.host());
  ASSERT_EQ(w.personal().size(), 1u);
  ASSERT_EQ(w.posted().size(), 1u);
  EXPECT_EQ(*w.posted()[0].string_at("dedupeKey"), "schedule-fire:sch-1:2026-03-02T07:30:00+00:00");
  EXPECT_NE(w.file_text().find("\"wt-1\""), std::string::npos) << "saved";
}

}  // namespace
