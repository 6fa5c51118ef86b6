#include "desktop/chat-lanes/inspect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/chat-lanes/registry.h"
#include "desktop/chat-lanes/report.h"
#include "libs/platform/json/write.h"
#include "libs/testing/json.h"

namespace {

namespace inspect = orvex_chat_lanes::lanes::inspect;
namespace registry = orvex_chat_lanes::lanes::registry;
namespace report = orvex_chat_lanes::lanes::report;
using orvex_json::Value;

registry::Step ran(std::string label, std::string_view record) {
  registry::Step step;
  step.run = registry::StepRun{.label = std::move(label), .source = "return 1"};
  step.result = orvex_testing::json(record);
  return step;
}

TEST(InspectLightStep, LeavesOutTheRequestAndCachedTokens) {
  registry::Step thinking;
  thinking.started_ms = 1000;
  thinking.replied_ms = 1450;
  thinking.request = orvex_testing::json(R"~({"messages":[{"role":"user","content":"big"}]})~");
  thinking.reply = "<progress>looking</progress>";
  thinking.input_tokens = 900;
  thinking.cached_input_tokens = 800;
  thinking.output_tokens = 12;

  registry::Step running = thinking;
  running.started_ms = 5000;
  running.replied_ms = 4990;  // a clock that stepped back
  running.reply = "<run>return wm.tabs.list()</run>";
  running.run = registry::StepRun{.label = "r3", .source = "return wm.tabs.list()", .run_id = "task-t1-r3-ab"};
  running.result = orvex_testing::json(R"~({"ok":true,"result":[1,2]})~");
  running.loaded = {"tabs", "windows"};

  // A step the loop recorded: its run's timing and its notes.
  registry::Step timed = running;
  timed.run->started_ms = 5010;
  timed.run->ms = 240;
  timed.note = "compacted 3 messages; refused a nested <task>: a task cannot hand one off";

  struct Case {
    const registry::Step& step;
    std::string_view json;
  };
  const Case cases[] = {
      {thinking,
       R"~({"startedMs":1000,"atMs":1450,"modelMs":450,"reply":"<progress>looking</progress>","run":null,)~"
       R"~("result":null,"loaded":[],"inputTokens":900,"outputTokens":12,"note":null})~"},
      {running,
       R"~({"startedMs":5000,"atMs":4990,"modelMs":0,"reply":"<run>return wm.tabs.list()</run>",)~"
       R"~("run":{"id":"r3","source":"return wm.tabs.list()","runId":"task-t1-r3-ab","startedMs":null,"ms":null},)~"
       R"~("result":{"ok":true,"result":[1,2]},"loaded":["tabs","windows"],"inputTokens":900,"outputTokens":12,)~"
       R"~("note":null})~"},
      {timed,
       R"~({"startedMs":5000,"atMs":4990,"modelMs":0,"reply":"<run>return wm.tabs.list()</run>",)~"
       R"~("run":{"id":"r3","source":"return wm.tabs.list()","runId":"task-t1-r3-ab","startedMs":5010,"ms":240},)~"
       R"~("result":{"ok":true,"result":[1,2]},"loaded":["tabs","windows"],"inputTokens":900,"outputTokens":12,)~"
       R"~("note":"compacted 3 messages; refused a nested <task>: a task cannot hand one off"})~"},
  };
  for (const Case& c : cases) EXPECT_EQ(orvex_json::to_string(inspect::light_step(c.step)), c.json);
}

TEST(InspectReportClaims, TiesEachClaimToTheStepThatRanIt) {
  // Steps 1 to 4 ran nothing or r1; step 5 ran r2, step 6 ran r2 again.
  std::vector<registry::Step> steps(3);
  steps.push_back(ran("r1", R"~({"ok":true,"result":{"url":"https://a.example/"}})~"));
  steps.push_back(ran("r2", R"~({"ok":true,"result":{"title":"A"}})~"));
  steps.push_back(ran("r2", R"~({"ok":true,"result":{"title":"B"}})~"));
  const std::vector<Value> runs = {*steps[3].result, *steps[4].result};

  const report::Report written{.status = report::Status::done,
                               .claims = {{"the page is open", "r1.url"},
                                          {"the second page has a link", "r2.url"},
                                          {"no proof", std::nullopt},
                                          {"a run that never was", "r9.title"},
                                          {"no run number", "tabs.url"}},
                               .not_done = {"read the page"},
                               .question = "   "};
  const report::CheckedReport checked = report::check(written, runs);
  EXPECT_EQ(orvex_json::to_string(inspect::report_claims(checked, steps)),
            R"~({"status":"partial","claims":[)~"
            R"~({"text":"the page is open","verified":true,"evidence":"r1.url","value":"\"https://a.example/\"","step":4},)~"
            R"~({"text":"the second page has a link","verified":false,"evidence":"r2.url","value":null,"step":5},)~"
            R"~({"text":"no proof","verified":false,"evidence":null,"value":null,"step":null},)~"
            R"~({"text":"a run that never was","verified":false,"evidence":"r9.title","value":null,"step":null},)~"
            R"~({"text":"no run number","verified":false,"evidence":"tabs.url","value":null,"step":null}],)~"
            R"~("notDone":["read the page"],"question":null})~");

  report::CheckedReport blocked = checked;
  blocked.status = report::Status::blocked;
  blocked.question = " Which tab? ";
  const Value claims = inspect::report_claims(blocked, {});
  EXPECT_EQ(claims.find("status")->as_string(), "blocked");
  EXPECT_EQ(claims.find("question")->as_string(), " Which tab? ");
  EXPECT_TRUE(claims.find("claims")->as_array().at(1).find("step")->is_null());  // no steps at all
}

TEST(InspectCompact, CutsPastFourHundredCharacters) {
  const auto text_of = [](std::size_t inner, std::string_view letter) {
    std::string s;
    for (std::size_t i = 0; i < inner; ++i) s += letter;
    return s;
  };
  // A JSON string of n letters is n + 2 characters long with its quotes.
  const std::string whole = text_of(398, "a");
  EXPECT_EQ(inspect::compact(Value(whole)), "\"" + whole + "\"");
  EXPECT_EQ(inspect::compact(Value(text_of(399, "a"))), "\"" + text_of(398, "a") + "…");
  // Characters, not bytes.
  const std::string accents = text_of(398, "\u00e9");
  EXPECT_EQ(inspect::compact(Value(accents)), "\"" + accents + "\"");
  EXPECT_EQ(inspect::compact(Value(text_of(399, "\u00e9"))), "\"" + text_of(398, "\u00e9") + "…");
  EXPECT_EQ(inspect::compact(orvex_testing::json(R"({ "a" : [1, 2.5, null] })")), R"({"a":[1,2.5,null]})");
}

}  // namespace
