// The batch runner's judgements that need no page: which actions wait for the page to settle and
// how long an unmoved page is given, the verdict on each look while a page settles, and the stop
// records a batch keeps once something ran.
#include "desktop/computer-use/seat/batch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/computer-use/seat/tests/seat_fixture.h"
#include "libs/platform/json/write.h"
#include "libs/testing/json.h"

namespace orvex_computer_use::seat {
namespace {

using act::Look;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;
using settle::Judged;
using settle::Verdict;

actions::Action parsed(const std::string& json) {
  auto got = actions::action(0, orvex_testing::json(json));
  EXPECT_TRUE(got) << json << ": " << (got ? "" : got.error().message);
  return got ? *got : actions::Action{actions::Copy{}};
}

TEST(SettleTest, WhichActionsMayMoveThePageAndTheirGrace) {
  struct Row {
    std::string action;
    bool waits;
    std::uint64_t grace;
  };
  const std::vector<Row> rows = {
      {R"({"click": {"x": 1, "y": 1}})", true, 100},
      {R"({"click": {"x": 1, "y": 1}, "button": "right"})", false, 100},
      {R"({"click": {"x": 1, "y": 1}, "mods": ["cmd"]})", false, 100},
      {R"({"hover": {"x": 1, "y": 1}})", false, 100},
      {R"({"scroll": {"x": 1, "y": 1}, "dy": 10})", false, 100},
      {R"({"type": "one line"})", false, 100},
      {R"({"type": "two\nlines"})", true, 100},
      {R"({"key": "Enter"})", true, 100},
      {R"({"copy": true})", false, 100},
      {R"({"paste": true})", true, 100},
      {R"({"select": {"ref": "e1"}, "value": "a"})", true, 100},
      {R"({"dialog": "accept"})", true, 100},
      {R"({"file": {"ref": "e1"}, "paths": ["/tmp/a"]})", false, 100},
      {R"({"navigate": "https://example.com/"})", true, 10000},
      {R"({"reload": true})", true, 10000},
      {R"({"back": true})", true, 1500},
      {R"({"forward": true})", true, 1500},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.action);
    const actions::Action action = parsed(row.action);
    EXPECT_EQ(settle::may_navigate(action), row.waits);
    EXPECT_EQ(settle::grace_ms(action), row.grace);
  }
}

Look page(std::string nonce, std::string url, std::string ready = "complete", bool leaving = false) {
  Look look;
  look.nonce = std::move(nonce);
  look.url = std::move(url);
  look.ready = std::move(ready);
  look.leaving = leaving;
  return look;
}

TEST(SettleTest, EachLookIsJudgedAgainstThePageBeforeTheAction) {
  const Look before = page("n1", "https://a.example/");
  struct Row {
    std::string what;
    Look now;
    bool quiet;
    std::uint64_t elapsed;
    std::uint64_t grace;
    Judged judged;
  };
  const std::vector<Row> rows = {
      {"a new document still loading", page("n2", "https://b.example/", "loading"), true, 500, 100,
       {Verdict::wait, true}},
      {"a new document loaded but still changing", page("n2", "https://b.example/"), false, 500, 100,
       {Verdict::wait, true}},
      {"a new document loaded and quiet", page("n2", "https://b.example/"), true, 500, 100, {Verdict::settled, true}},
      {"a new document interactive and quiet", page("n2", "https://b.example/", "interactive"), true, 80, 100,
       {Verdict::settled, true}},
      {"a new document that never loads", page("n2", "https://b.example/", "loading"), true, 10000, 100,
       {Verdict::gave_up, true}},
      {"a new document leaving already", page("n2", "https://b.example/", "complete", true), true, 500, 100,
       {Verdict::wait, true}},
      {"an unload begun", page("n1", "https://a.example/", "complete", true), false, 500, 10000,
       {Verdict::wait, true}},
      {"an unload that never ends", page("n1", "https://a.example/", "complete", true), false, 10000, 10000,
       {Verdict::gave_up, true}},
      {"an address changed in the document, quiet", page("n1", "https://a.example/#two"), true, 80, 100,
       {Verdict::settled, true}},
      {"an address changed in the document, busy", page("n1", "https://a.example/#two"), false, 1960, 100,
       {Verdict::wait, true}},
      {"an address changed in a document that never goes quiet", page("n1", "https://a.example/#two"), false, 2000,
       100, {Verdict::gave_up, true}},
      {"nothing changed within the grace", before, true, 80, 100, {Verdict::wait, false}},
      {"nothing changed after the grace", before, true, 120, 100, {Verdict::settled, false}},
      {"nothing changed after a navigation's grace", before, false, 10000, 10000, {Verdict::gave_up, false}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(settle::settled_within(before, row.now, row.quiet, row.elapsed, row.grace), row.judged);
    EXPECT_EQ(settle::moved(before, row.now), row.judged.moved);
  }
}

TEST(SettleTest, ElapsedTimeIsWholeMillisecondsOnTheClock) {
  auto clock = std::make_shared<orvex_clock::ManualClock>();
  const orvex_clock::SteadyTime start = clock->steady_now();
  clock->advance(std::chrono::microseconds(40999));
  EXPECT_EQ(settle::since(*clock, start), 40u);
  EXPECT_EQ(settle::since(*clock, clock->steady_now() + std::chrono::seconds(1)), 0u);
}

// The stop records, on leases in the book.
class StopRecordTest : public test_support::SeatWorkbench {};

TEST_F(StopRecordTest, WhatStopsABatchIsAnErrorOnlyBeforeAnythingRan) {
  const std::string lease_id = hold(seat(), "p2");
  act::Batch batch;
  ASSERT_EQ(batch.may_go(lease_id, 0), act::Go::on);

  // The first action's failure is the call's.
  const act::Step kept{orvex_testing::json(R"({"action": "click"})"), std::nullopt};
  auto first = batch.record(0, std::unexpected(ApiError("stale_ref", "the ref is gone")));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().code, "stale_ref");

  // Once one ran, a failure is a stop record at its index.
  ASSERT_EQ(batch.record(0, kept), act::Go::on);
  ASSERT_EQ(batch.record(1, std::unexpected(ApiError("stale_ref", "the ref is gone"))), act::Go::stop);
  EXPECT_EQ(orvex_json::to_string(*batch.stopped()), R"({"at":1,"code":"stale_ref","message":"the ref is gone"})");

  // A lease that ended stops the next batch at its check, with the reason.
  act::Batch later;
  ASSERT_EQ(later.record(0, kept), act::Go::on);
  ASSERT_TRUE(api::end_one(*h.host, lease_id, lease::EndReason::revoked_by_person));
  ASSERT_EQ(later.may_go(lease_id, 1), act::Go::stop);
  const Value* stopped = &*later.stopped();
  EXPECT_EQ(*stopped->string_at("code"), "lease_ended");
  const std::string message = *stopped->string_at("message");
  EXPECT_EQ(*stopped->string_at("reason"), message.substr(0, message.find(':')));

  // A dialog an action met keeps its result and stops with the dialog.
  act::Batch dialog;
  act::Step met{orvex_testing::json(R"({"action": "click"})"),
                act::Dialog{"sure?", std::nullopt, orvex_native_views::seat_page::DialogKind::Confirm}};
  ASSERT_EQ(dialog.record(0, met), act::Go::stop);
  EXPECT_EQ(dialog.results().size(), 1u);
  EXPECT_EQ(*dialog.stopped()->string_at("code"), "dialog_open");
  EXPECT_EQ(orvex_json::to_string(*dialog.stopped()->find("dialog")), R"({"kind":"confirm","message":"sure?"})");

  // A back that went nowhere takes its result back: an error when it was the only one.
  act::Batch back;
  ASSERT_EQ(back.record(0, kept), act::Go::on);
  auto alone = back.refuse_last(0, ApiError("no_history", "nowhere"));
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error().code, "no_history");
  ASSERT_EQ(back.record(0, kept), act::Go::on);
  ASSERT_EQ(back.record(1, kept), act::Go::on);
  ASSERT_EQ(back.refuse_last(1, ApiError("no_history", "nowhere")), act::Go::stop);
  EXPECT_EQ(back.results().size(), 1u);
  EXPECT_EQ(orvex_json::to_string(*back.stopped()->find("at")), "1");
}

}  // namespace
}  // namespace orvex_computer_use::seat
