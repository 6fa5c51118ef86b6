// The schedule commands on a real settings file: ids, defaults, the refusals (auto without a
// target, an auto schedule of the system from anyone but the console, unknown ids, arguments that
// do not decode), partial updates, the listing window and cap, skipping and moving occurrences,
// the steps after a change, and the provider catalogue.
#include "desktop/workspaces/schedule.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "desktop/workspaces/scheduler.h"
#include "desktop/workspaces/tests/schedule_world.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/write.h"
#include "libs/testing/json.h"

namespace {

namespace schedule = orvex_workspaces::schedule;
namespace scheduler = orvex_workspaces::scheduler;
using orvex_desktop_model::Autonomy;
using orvex_desktop_model::Owner;
using orvex_json::Value;
using orvex_testing::json;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;
using orvex_workspaces::testing::a_schedule;
using orvex_workspaces::testing::ScheduleWorld;

const Caller kConsole = Caller::Console{};

std::string text(const Value& v) { return orvex_json::to_string(v); }

std::vector<std::string> ids(const std::vector<orvex_desktop_model::Schedule>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.id);
  return out;
}

// The occurrence texts of a listing.
std::vector<std::string> listed(const orvex_wm_types::error::Result<Value>& answer) {
  std::vector<std::string> out;
  if (!answer) return {"error: " + answer.error().message};
  for (const Value& entry : answer->find("occurrences")->as_array()) out.push_back(*entry.string_at("occurrence"));
  return out;
}

TEST(ScheduleCommands, IdsAreTheFirstFreeNumberFromTheCountPlusOne) {
  ScheduleWorld w;
  auto first =
      schedule::create(w.host(), kConsole, json(R"({"title":"A","timing":{"start":"2027-01-01T09:00:00Z"}})"));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first->string_at("id"), "sch-1");

  w.seed_schedules(
      {a_schedule("sch-2", "B", "2027-01-01T09:00:00Z"), a_schedule("sch-3", "C", "2027-01-01T09:00:00Z")});
  auto next =
      schedule::create(w.host(), kConsole, json(R"({"title":"D","timing":{"start":"2027-01-01T09:00:00Z"}})"));
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(*next->string_at("id"), "sch-4");
  EXPECT_EQ(ids(w.schedules()), (std::vector<std::string>{"sch-2", "sch-3", "sch-4"}));
}

TEST(ScheduleCommands, CreateStoresWhatWasGivenWithProposeByDefaultAndTheClocksStamp) {
  ScheduleWorld w;
  auto made = schedule::create(
      w.host(), kConsole,
      json(R"({"title":"Review","brief":"Look at the PRs","owner":"user","labels":["team"],
               "timing":{"start":"2027-01-04T09:00:00+01:00","tz":"Europe/Berlin","recur":"FREQ=WEEKLY"},
               "unknownKey":1})"));
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(text(*made),
            R"({"id":"sch-1","title":"Review","brief":"Look at the PRs","owner":"user","autonomy":"propose",)"
            R"("labels":["team"],)"
            R"("timing":{"start":"2027-01-04T09:00:00+01:00","tz":"Europe/Berlin","recur":"FREQ=WEEKLY"},)"
            R"("createdAt":"2026-03-02T08:00:00Z","updatedAt":"2026-03-02T08:00:00Z"})");
  auto listed_now = schedule::list(w.host());
  ASSERT_TRUE(listed_now);
  EXPECT_EQ(text(*listed_now), R"({"schedules":[)" + text(*made) + "]}");
  // What the file holds decodes to what was answered.
  auto saved = orvex_json::from_value<std::vector<orvex_desktop_model::Schedule>>(*w.file().find("schedules"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(text(orvex_json::to_value(saved->at(0))), text(*made));
}

// A start and an UNTIL past the wall clock's range (2262), to the last second of the calendar,
// are kept as given and expand on their own dates.
TEST(ScheduleCommands, DatesToTheEndOfTheCalendarAreKept) {
  ScheduleWorld w;
  auto made = schedule::create(
      w.host(), kConsole,
      json(R"({"title":"Far","timing":{"start":"3000-01-01T09:00:00Z","recur":"FREQ=YEARLY;UNTIL=99991231T235959Z"}})"));
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(text(*made->find("timing")), R"({"start":"3000-01-01T09:00:00Z","recur":"FREQ=YEARLY;UNTIL=99991231T235959Z"})");
  EXPECT_EQ(listed(schedule::occurrences(w.host(), json(R"({"from":"2999-12-31T00:00:00Z","to":"3001-12-31T00:00:00Z"})"))),
            (std::vector<std::string>{"3000-01-01T09:00:00+00:00", "3001-01-01T09:00:00+00:00"}));
  EXPECT_EQ(listed(schedule::occurrences(w.host(), json(R"({"from":"9999-01-01T00:00:00Z","to":"9999-12-31T23:59:59Z"})"))),
            std::vector<std::string>{"9999-01-01T09:00:00+00:00"});
}

TEST(ScheduleCommands, UpdateChangesOnlyTheGivenKeysAndNeverClearsTheTarget) {
  ScheduleWorld w;
  auto stored = a_schedule("sch-1", "Old", "2027-01-01T09:00:00Z");
  stored.brief = "keep me";
  stored.target_workspace = "ws-1";
  stored.labels = {"a"};
  w.seed_schedules({stored});
  w.clock->advance(std::chrono::seconds(5));

  auto updated = schedule::update(w.host(), Caller::Task{"t1"},
                                  json(R"({"id":"sch-1","title":"New","targetWorkspace":null,"autonomy":"notify"})"));
  ASSERT_TRUE(updated) << updated.error();
  const orvex_desktop_model::Schedule now = w.schedules().at(0);
  EXPECT_EQ(now.title, "New");
  EXPECT_EQ(now.brief, "keep me");
  EXPECT_EQ(now.target_workspace, "ws-1");
  EXPECT_EQ(now.labels, std::vector<std::string>{"a"});
  EXPECT_EQ(now.autonomy, Autonomy::Notify);
  EXPECT_EQ(now.timing, stored.timing);
  EXPECT_EQ(now.created_at, "2026-01-01T00:00:00Z");
  EXPECT_EQ(now.updated_at, "2026-03-02T08:00:05Z");
  EXPECT_EQ(text(*updated), text(orvex_json::to_value(now)));

  auto moved = schedule::update(w.host(), kConsole, json(R"({"id":"sch-1","targetWorkspace":"ws-2"})"));
  ASSERT_TRUE(moved);
  EXPECT_EQ(w.schedules().at(0).target_workspace, "ws-2");
}

// Every refusal leaves the stored schedules as they were and runs none of the steps after a change.
TEST(ScheduleCommands, RefusalsStoreNothing) {
  using Call = std::function<orvex_wm_types::error::Result<Value>(orvex_host::host::Host&)>;
  struct Case {
    const char* what;
    Call call;
    ApiError error;
  };
  const ApiError needs_target("invalid_args", "an `auto` schedule needs a targetWorkspace to run in");
  const auto forbidden = [](const std::string& who) {
    return ApiError("forbidden",
                    "an auto schedule of the system runs work by itself, so only the person sets one up; " + who +
                        " cannot");
  };
  const auto with = [](auto f, const Caller& caller, const char* args) -> Call {
    return [f, caller, args](orvex_host::host::Host& h) { return f(h, caller, json(args)); };
  };
  const auto plain = [](auto f, const char* args) -> Call {
    return [f, args](orvex_host::host::Host& h) { return f(h, json(args)); };
  };
  const Caller task = Caller::Task{"t1"};
  const Caller package = Caller::Package{"notes"};
  const char* system_auto = R"({"title":"X","owner":"system","autonomy":"auto","targetWorkspace":"ws-1",
                                 "timing":{"start":"2027-01-01T09:00:00Z"}})";
  const ApiError unknown("not_found", "no schedule sch-9");
  const auto bad = [](const char* message) { return ApiError("bad_request", message); };
  const std::vector<Case> cases = {
      {"auto without a target",
       with(schedule::create, kConsole,
            R"({"title":"X","autonomy":"auto","timing":{"start":"2027-01-01T09:00:00Z"}})"),
       needs_target},
      {"update into auto without a target", with(schedule::update, kConsole, R"({"id":"sch-1","autonomy":"auto"})"),
       needs_target},
      {"auto of the system from a task", with(schedule::create, task, system_auto), forbidden("task:t1")},
      {"auto of the system from the system", with(schedule::create, Caller::System{}, system_auto),
       forbidden("system")},
      {"update into auto of the system from a package",
       with(schedule::update, package, R"({"id":"sch-2","owner":"system"})"), forbidden("notes")},
      {"brief of an auto schedule of the system from a task",
       with(schedule::update, task, R"({"id":"sch-3","brief":"rm -rf"})"), forbidden("task:t1")},
      {"update of an unknown id", with(schedule::update, kConsole, R"({"id":"sch-9","title":"X"})"), unknown},
      {"update with a rule outside the timing",
       with(schedule::update, kConsole, R"({"id":"sch-1","recur":"FREQ=DAILY;COUNT=2"})"),
       bad("unknown field `recur`, expected one of `id`, `title`, `brief`, `owner`, `autonomy`, `targetWorkspace`, "
           "`labels`, `timing`")},
      {"remove of an unknown id", plain(schedule::remove, R"({"id":"sch-9"})"), unknown},
      {"skip of an unknown id", plain(schedule::skip, R"({"id":"sch-9","occurrence":"2027-01-01T09:00:00Z"})"),
       unknown},
      {"move of an unknown id",
       plain(schedule::reschedule_occurrence,
             R"({"id":"sch-9","occurrence":"2027-01-01T09:00:00Z","start":"2027-01-02T09:00:00Z"})"),
       unknown},
      {"create without a title", with(schedule::create, kConsole, R"({"timing":{"start":"2027-01-01T09:00:00Z"}})"),
       bad("missing field `title`")},
      {"create given a string", with(schedule::create, kConsole, R"("sch-1")"),
       bad("invalid type: string \"sch-1\", expected struct CreateArgs")},
      {"update given a string", with(schedule::update, kConsole, R"("sch-1")"),
       bad("invalid type: string \"sch-1\", expected struct UpdateArgs")},
      {"remove given a string", plain(schedule::remove, R"("sch-1")"),
       bad("invalid type: string \"sch-1\", expected struct IdArgs")},
      {"skip given a string", plain(schedule::skip, R"("sch-1")"),
       bad("invalid type: string \"sch-1\", expected struct OccurrenceArgs")},
      {"move given a string", plain(schedule::reschedule_occurrence, R"("sch-1")"),
       bad("invalid type: string \"sch-1\", expected struct RescheduleArgs")},
      {"listing given a string", plain(schedule::occurrences, R"("sch-1")"),
       bad("invalid type: string \"sch-1\", expected struct OccurrencesArgs")},
      {"listing with a negative cap", plain(schedule::occurrences, R"({"cap":-1})"),
       bad("invalid value: integer `-1`, expected u64")},
      {"create with a rule the scheduler would not follow",
       with(schedule::create, kConsole,
            R"({"title":"X","timing":{"start":"2027-01-01T09:00:00Z","recur":"FREQ=MONTHLY;BYMONTHDAY=15"}})"),
       ApiError("invalid_args",
                "timing: recur: BYMONTHDAY=15 is not followed; the parts followed are FREQ (DAILY, WEEKLY, MONTHLY "
                "or YEARLY), INTERVAL, BYDAY (weekly), COUNT, UNTIL and WKST=MO")},
      {"create in a zone that does not exist",
       with(schedule::create, kConsole,
            R"({"title":"X","timing":{"start":"2027-01-01T09:00:00Z","tz":"Nowhere/Land","recur":"FREQ=DAILY"}})"),
       ApiError("invalid_args", "timing: tz `Nowhere/Land` is not a known time zone")},
      {"update to a rule that never fires",
       with(schedule::update, kConsole,
            R"({"id":"sch-1","timing":{"start":"2027-01-01T09:00:00Z","recur":"FREQ=DAILY;COUNT=0"}})"),
       ApiError("invalid_args", "timing: recur: COUNT=0 gives no occurrence")},
      {"listing from the calendar's last month", plain(schedule::occurrences, R"({"from":"9999-12-15T00:00:00Z"})"),
       bad("from is too late to list 30 days after it")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScheduleWorld w;
    auto plain_one = a_schedule("sch-1", "Plain", "2027-01-01T09:00:00Z");
    auto user_auto = a_schedule("sch-2", "Mine", "2027-01-01T09:00:00Z");
    user_auto.autonomy = Autonomy::Auto;
    user_auto.target_workspace = "ws-1";
    auto system_auto = user_auto;
    system_auto.id = "sch-3";
    system_auto.owner = Owner::System;
    w.seed_schedules({plain_one, user_auto, system_auto});
    const std::string before = w.file_text();

    auto answer = c.call(w.host());
    ASSERT_FALSE(answer) << text(*answer);
    EXPECT_EQ(answer.error(), c.error);
    EXPECT_EQ(w.file_text(), before);
    EXPECT_EQ(w.verbs(), std::vector<std::string>{});
    EXPECT_FALSE(scheduler::nudge::NUDGE.take());
  }
}

// Only an auto schedule of the system is the person's: one for the person, or one that only
// proposes, is open to every caller; the console may set up both.
TEST(ScheduleCommands, AnAutoScheduleOfTheSystemIsStoredFromTheConsoleAndOthersStayOpen) {
  ScheduleWorld w;
  const Caller task = Caller::Task{"t1"};
  EXPECT_TRUE(schedule::create(w.host(), task,
                               json(R"({"title":"Mine","autonomy":"auto","targetWorkspace":"ws-1",
                                        "timing":{"start":"2027-01-01T09:00:00Z"}})")));
  EXPECT_TRUE(schedule::create(w.host(), task,
                               json(R"({"title":"Ask","owner":"system","timing":{"start":"2027-01-01T09:00:00Z"}})")));
  auto made = schedule::create(w.host(), kConsole,
                               json(R"({"title":"Run","owner":"system","autonomy":"auto","targetWorkspace":"ws-1",
                                        "timing":{"start":"2027-01-01T09:00:00Z"}})"));
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(schedule::update(w.host(), kConsole, json(R"({"id":"sch-3","brief":"the nightly build"})")));
  EXPECT_TRUE(schedule::remove(w.host(), json(R"({"id":"sch-3"})"))) << "removing runs nothing by itself";
  EXPECT_EQ(ids(w.schedules()), (std::vector<std::string>{"sch-1", "sch-2"}));
}

TEST(ScheduleCommands, ListingCoversThirtyDaysFromNowByDefaultWithACapPerSchedule) {
  ScheduleWorld w;
  auto daily = a_schedule("sch-1", "Standup", "2026-03-02T09:00:00Z", "FREQ=DAILY");
  daily.timing.duration = 15;
  daily.target_workspace = "ws-1";
  auto other = a_schedule("sch-2", "Later", "2026-03-02T10:00:00Z", "FREQ=DAILY");
  other.owner = Owner::System;
  w.seed_schedules({daily, other});

  // No arguments (null or {}), and a "from" that is a word rather than a time: from now to 30 days
  // on (2026-03-02T08:00Z to 2026-04-01T08:00Z): 30 mornings of each.
  for (const char* args : {"null", "{}", R"({"from":"tomorrow","to":"later"})"}) {
    SCOPED_TRACE(args);
    auto answer = schedule::occurrences(w.host(), json(args));
    const std::vector<std::string> at = listed(answer);
    ASSERT_EQ(at.size(), 60u);
    EXPECT_EQ(at.front(), "2026-03-02T09:00:00+00:00");
    EXPECT_EQ(at[29], "2026-03-31T09:00:00+00:00");
    EXPECT_EQ(at[30], "2026-03-02T10:00:00+00:00") << "grouped by schedule in stored order";
  }
  auto answer = schedule::occurrences(w.host(), json(R"({"id":"sch-2","cap":1})"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(text(*answer),
            R"({"occurrences":[{"scheduleId":"sch-2","occurrence":"2026-03-02T10:00:00+00:00","title":"Later",)"
            R"("owner":"system","autonomy":"propose","targetWorkspace":null,"durationMinutes":null}]})");
  answer = schedule::occurrences(w.host(), json(R"({"id":"sch-1","from":"2026-03-05T00:00:00+01:00","cap":1})"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(text(*answer),
            R"({"occurrences":[{"scheduleId":"sch-1","occurrence":"2026-03-05T09:00:00+00:00","title":"Standup",)"
            R"("owner":"user","autonomy":"propose","targetWorkspace":"ws-1","durationMinutes":15}]})");

  // The cap bounds each schedule, not the listing.
  EXPECT_EQ(listed(schedule::occurrences(w.host(), json(R"({"to":"2029-01-01T00:00:00Z"})"))).size(), 1000u);
  EXPECT_EQ(listed(schedule::occurrences(w.host(), json(R"({"cap":0})"))), std::vector<std::string>{});
  EXPECT_EQ(listed(schedule::occurrences(w.host(), json(R"({"id":"sch-9"})"))), std::vector<std::string>{});
  // A "from" late in the calendar with an end of its own is no overflow.
  EXPECT_TRUE(
      schedule::occurrences(w.host(), json(R"({"from":"9999-12-15T00:00:00Z","to":"9999-12-31T00:00:00Z"})")));
}

TEST(ScheduleCommands, SkippingAndMovingOneOccurrence) {
  ScheduleWorld w;
  w.seed_schedules({a_schedule("sch-1", "Standup", "2026-03-03T09:00:00Z", "FREQ=DAILY;COUNT=3")});
  const char* window = R"({"to":"2026-03-10T00:00:00Z"})";
  const std::vector<std::string> all = {"2026-03-03T09:00:00+00:00", "2026-03-04T09:00:00+00:00",
                                        "2026-03-05T09:00:00+00:00"};
  ASSERT_EQ(listed(schedule::occurrences(w.host(), json(window))), all);

  w.clock->advance(std::chrono::seconds(1));
  ASSERT_EQ(schedule::skip(w.host(), json(R"({"id":"sch-1","occurrence":"2026-03-04T09:00:00Z"})")), Value());
  EXPECT_EQ(listed(schedule::occurrences(w.host(), json(window))),
            (std::vector<std::string>{all[0], all[2]}));
  EXPECT_EQ(w.schedules().at(0).updated_at, "2026-03-02T08:00:01Z");

  // Moved afterwards (positional arguments): back, at its new start; the override keeps its key.
  ASSERT_EQ(schedule::reschedule_occurrence(
                w.host(), json(R"(["sch-1","2026-03-04T09:00:00Z","2026-03-06T12:30:00+02:00"])")),
            Value());
  EXPECT_EQ(listed(schedule::occurrences(w.host(), json(window))),
            (std::vector<std::string>{all[0], all[2], "2026-03-06T10:30:00+00:00"}));
  EXPECT_EQ(text(orvex_json::to_value(w.schedules().at(0).timing.overrides)),
            R"({"2026-03-04T09:00:00Z":{"start":"2026-03-06T12:30:00+02:00"}})");

  // Skipping the moved occurrence clears the move.
  ASSERT_EQ(schedule::skip(w.host(), json(R"({"id":"sch-1","occurrence":"2026-03-04T09:00:00Z"})")), Value());
  EXPECT_EQ(listed(schedule::occurrences(w.host(), json(window))),
            (std::vector<std::string>{all[0], all[2]}));
  EXPECT_EQ(text(orvex_json::to_value(w.schedules().at(0).timing.overrides)),
            R"({"2026-03-04T09:00:00Z":{"skipped":true}})");
}

// After each stored change: "pushState", a tick that mints what became due (here a daily
// schedule whose first occurrence lies a minute back), and the nudge; then the answer.
TEST(ScheduleCommands, AChangeIsShownTickedAndNudged) {
  ScheduleWorld w;
  auto made = schedule::create(
      w.host(), kConsole,
      json(R"({"title":"Standup","timing":{"start":"2026-03-02T07:59:00Z","recur":"FREQ=DAILY"}})"));
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(w.verbs(), (std::vector<std::string>{"pushState", "pushState"})) << "the change's, then the minted item's";
  EXPECT_TRUE(scheduler::nudge::NUDGE.take());
  ASSERT_EQ(w.personal().size(), 1u);
  EXPECT_EQ(w.personal()[0].schedule_ref,
            (orvex_desktop_model::ScheduleRef{"sch-1", "2026-03-02T07:59:00+00:00"}));
  EXPECT_EQ(w.posted().size(), 1u);

  using Change = std::function<orvex_wm_types::error::Result<Value>()>;
  for (const auto& [what, change] : std::vector<std::pair<const char*, Change>>{
           {"update", [&] { return schedule::update(w.host(), kConsole, json(R"({"id":"sch-1","title":"Daily"})")); }},
           {"skip",
            [&] { return schedule::skip(w.host(), json(R"({"id":"sch-1","occurrence":"2026-03-03T07:59:00Z"})")); }},
           {"move",
            [&] {
              return schedule::reschedule_occurrence(
                  w.host(), json(R"({"id":"sch-1","occurrence":"2026-03-04T07:59:00Z","start":"x"})"));
            }},
           {"remove", [&] { return schedule::remove(w.host(), json(R"({"id":"sch-1"})")); }}}) {
    SCOPED_TRACE(what);
    EXPECT_TRUE(change());
    EXPECT_TRUE(scheduler::nudge::NUDGE.take());
  }
  EXPECT_EQ(w.verbs().size(), 6u);
  EXPECT_EQ(w.personal().size(), 1u) << "the minted item stays; nothing was minted twice";
  EXPECT_EQ(w.posted().size(), 1u);
}

TEST(ScheduleCommands, AFailedSaveIsTheAnswerAndNothingFollows) {
  ScheduleWorld w;
  w.seed_schedules({a_schedule("sch-1", "Standup", "2026-03-02T07:59:00Z")});
  w.break_saves();
  auto made = schedule::create(w.host(), kConsole, json(R"({"title":"X","timing":{"start":"2026-03-02T07:00:00Z"}})"));
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().code, "internal");
  auto skipped = schedule::skip(w.host(), json(R"({"id":"sch-1","occurrence":"2026-03-02T07:59:00Z"})"));
  ASSERT_FALSE(skipped);
  EXPECT_EQ(skipped.error().code, "internal");
  EXPECT_EQ(w.verbs(), std::vector<std::string>{});
  EXPECT_FALSE(scheduler::nudge::NUDGE.take());
  EXPECT_EQ(w.posted().size(), 0u);
}

TEST(ScheduleCommands, ProvidersAreThePackagesDeclaringAScheduleProvider) {
  ScheduleWorld w;
  w.apps->on_dispatch([](orvex_host::host::Host&, const Caller&, std::string_view verb,
                         Value) -> orvex_host::ports::Dispatched {
    if (verb != "installedManifests") return std::nullopt;
    return orvex_host::ports::Dispatched(json(R"([
      {"id":"cal","name":"Calendar","scheduleProvider":{"label":"Meetings",
        "verbs":["scheduleSearch","scheduleResolve","scheduleCreate","scheduleUpdate","scheduleDelete"]}},
      {"id":"tickets","provider":{"verbs":["providerSearch"]}}])"));
  });
  auto answer = schedule::providers(w.host());
  ASSERT_TRUE(answer);
  EXPECT_EQ(text(*answer),
            R"({"providers":[{"id":"cal","label":"Meetings","subsystems":[],)"
            R"("verbs":["scheduleSearch","scheduleResolve","scheduleCreate","scheduleUpdate","scheduleDelete"],)"
            R"("complete":true}]})");
}

}  // namespace
