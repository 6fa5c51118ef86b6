#include "desktop/shared/model/work.h"

#include <gtest/gtest.h>

#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"

namespace orvex_desktop_model {
namespace {

TEST(WorkItemJson, MinimalAndFullForms) {
  WorkItem fresh;
  fresh.id = "wt-1";
  fresh.title = "Ship it";
  fresh.created_at = fresh.updated_at = "2026-12-17T10:00:00Z";
  const std::string minimal =
      R"({"id":"wt-1","title":"Ship it","description":"","status":"todo","order":0,)"
      R"("createdAt":"2026-12-17T10:00:00Z","updatedAt":"2026-12-17T10:00:00Z"})";
  EXPECT_EQ(orvex_json::to_json(fresh), minimal);
  EXPECT_EQ(orvex_json::to_value(fresh), *orvex_json::read(minimal));

  WorkItem full = fresh;
  full.description = "d";
  full.status = WorkStatus::InReview;
  full.priority = "high";
  full.labels = {"a", "b"};
  full.assignee = "me";
  full.checklist = {{"write", true, "one"}, {"test", false, std::nullopt}};
  full.url = "https://x/1";
  full.source = WorkSource{"tracker", "", "T-9"};
  full.source_rev = "r7";
  full.sync = SyncState::Pending;
  full.owner = Owner::System;
  full.schedule_ref = ScheduleRef{"sch-2", "2026-01-05T09:00:00-05:00"};
  full.order = -3;
  const std::string full_json =
      R"({"id":"wt-1","title":"Ship it","description":"d","status":"in-review","priority":"high",)"
      R"("labels":["a","b"],"assignee":"me","checklist":[{"text":"write","done":true,"phase":"one"},)"
      R"({"text":"test","done":false}],"url":"https://x/1","source":{"extension":"tracker","subsystem":"",)"
      R"("externalRef":"T-9"},"sourceRev":"r7","sync":"pending","owner":"system",)"
      R"("scheduleRef":{"scheduleId":"sch-2","occurrence":"2026-01-05T09:00:00-05:00"},"order":-3,)"
      R"("createdAt":"2026-12-17T10:00:00Z","updatedAt":"2026-12-17T10:00:00Z"})";
  EXPECT_EQ(orvex_json::to_json(full), full_json);
  auto back = orvex_json::from_text<WorkItem>(full_json);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, full);
}

TEST(WorkItemJson, ReadingDefaults) {
  auto item = orvex_json::from_text<WorkItem>(R"({"title":"t","id":"wt-2","unknown":1})");
  ASSERT_TRUE(item) << item.error().to_string();
  EXPECT_EQ(item->status, WorkStatus::Todo);
  EXPECT_EQ(item->sync, SyncState::Synced);
  EXPECT_EQ(item->order, 0);
  EXPECT_EQ(item->description, "");
  EXPECT_EQ(item->created_at, "");
  EXPECT_TRUE(item->labels.empty());
  EXPECT_FALSE(item->owner);

  auto source = orvex_json::from_text<WorkSource>(R"({"extension":"e","externalRef":"r"})");
  ASSERT_TRUE(source);
  EXPECT_EQ(source->subsystem, "");
  EXPECT_EQ(orvex_json::to_json(*source), R"({"extension":"e","subsystem":"","externalRef":"r"})");
  EXPECT_EQ(source->key(), (WorkSource{"e", "", "r"}.key()));
  EXPECT_NE(source->key(), (WorkSource{"e", "s", "r"}.key()));
}

TEST(WorkRecordsJson, Refusals) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"id":"wt-1"})", "missing field `title` at line 1 column 13"},
      {R"({"id":"wt-1","title":"t","status":"in_review"})",
       "unknown variant `in_review`, expected one of `backlog`, `todo`, `active`, `in-review`, `blocked`, `done`, "
       "`cancelled` at line 1 column 45"},
      {R"({"id":"wt-1","title":"t","status":"Done"})",
       "unknown variant `Done`, expected one of `backlog`, `todo`, `active`, `in-review`, `blocked`, `done`, "
       "`cancelled` at line 1 column 40"},
      {R"({"id":"wt-1","title":"t","order":"1"})", R"(invalid type: string "1", expected i64 at line 1 column 36)"},
      {R"({"id":"wt-1","title":"t","checklist":[{"done":true}]})", "missing field `text` at line 1 column 51"},
      {R"({"id":"wt-1","title":"t","checklist":[{"text":"x","done":1}]})",
       "invalid type: integer `1`, expected a boolean at line 1 column 58"},
      {R"({"id":"wt-1","title":"t","source":{"externalRef":"r"}})", "missing field `extension` at line 1 column 53"},
      {R"({"id":"wt-1","title":"t","priority":null,"title":"u"})", "duplicate field `title` at line 1 column 48"},
      {R"({"id":"wt-1","title":null})", "invalid type: null, expected a string at line 1 column 25"},
      {R"({"id":"wt-1","title":"t","sync":{"synced":null}})", "invalid type: map, expected a string at line 1 column 32"},
      {R"("wt-1")", R"(invalid type: string "wt-1", expected struct WorkItem at line 1 column 6)"},
  };
  for (const Case& c : cases) {
    auto r = orvex_json::from_text<WorkItem>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().to_string(), c.error) << c.text;
  }
}

TEST(ScheduleJson, WeeklySystemScheduleWithASkippedOccurrence) {
  Schedule s;
  s.id = "sch-1";
  s.title = "Standup";
  s.owner = Owner::System;
  s.autonomy = Autonomy::Auto;
  s.target_workspace = "ws-1";
  s.timing.start = "2026-01-05T09:00:00-05:00";
  s.timing.tz = "America/New_York";
  s.timing.recur = "FREQ=WEEKLY";
  s.timing.overrides["2026-01-12T09:00:00-05:00"] = OccurrenceOverride{true, std::nullopt, std::nullopt};
  s.timing.overrides["2026-01-05T09:00:00-05:00"] = OccurrenceOverride{false, "2026-01-05T10:00:00-05:00", "late"};
  s.created_at = s.updated_at = "2026-01-01T00:00:00Z";
  const std::string json =
      R"({"id":"sch-1","title":"Standup","brief":"","owner":"system","autonomy":"auto","targetWorkspace":"ws-1",)"
      R"("timing":{"start":"2026-01-05T09:00:00-05:00","tz":"America/New_York","recur":"FREQ=WEEKLY",)"
      R"("overrides":{"2026-01-05T09:00:00-05:00":{"start":"2026-01-05T10:00:00-05:00","brief":"late"},)"
      R"("2026-01-12T09:00:00-05:00":{"skipped":true}}},"createdAt":"2026-01-01T00:00:00Z",)"
      R"("updatedAt":"2026-01-01T00:00:00Z"})";
  EXPECT_EQ(orvex_json::to_json(s), json);
  auto back = orvex_json::from_text<Schedule>(json);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, s);
}

TEST(ScheduleJson, ReadingDefaultsAndRefusals) {
  auto s = orvex_json::from_text<Schedule>(R"({"id":"sch-1","title":"t","timing":{"start":"x"}})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->autonomy, Autonomy::Propose);
  EXPECT_EQ(orvex_json::to_json(*s),
            R"({"id":"sch-1","title":"t","brief":"","autonomy":"propose","timing":{"start":"x"},)"
            R"("createdAt":"","updatedAt":""})");
  EXPECT_EQ(orvex_json::from_text<Schedule>(R"({"id":"sch-1","title":"t"})").error().message, "missing field `timing`");
  EXPECT_EQ(orvex_json::from_text<Schedule>(
                R"({"id":"s","title":"t","timing":{"start":"x","overrides":{"k":{"skipped":"yes"}}}})")
                .error()
                .message,
            R"(invalid type: string "yes", expected a boolean)");
  EXPECT_EQ(orvex_json::to_json(OccurrenceOverride{}), "{}");
  EXPECT_EQ(orvex_json::to_json(OccurrenceOverride{false, std::nullopt, "b"}), R"({"brief":"b"})");
  Timing t;
  t.start = "s";
  t.duration = 30;
  t.all_day = true;
  EXPECT_EQ(orvex_json::to_json(t), R"({"start":"s","duration":30,"allDay":true})");
}

}  // namespace
}  // namespace orvex_desktop_model
