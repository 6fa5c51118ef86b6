#include <gtest/gtest.h>

#include "desktop/settings/model_deadlines.h"
#include "desktop/settings/turn_limits.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"

namespace orvex_settings {
namespace {

using model_deadlines::ModelDeadlines;
using turn_limits::TaskLimits;
using turn_limits::TurnLimits;

orvex_json::Value json(std::string_view text) { return orvex_json::read(text).value(); }

TEST(LimitsJson, WrittenInOrder) {
  EXPECT_EQ(orvex_json::to_json(TurnLimits{}), R"({"assistantTurns":8,"subagentTurns":64})");
  EXPECT_EQ(orvex_json::to_json(TaskLimits{}), R"({"maxConcurrent":8})");
  EXPECT_EQ(orvex_json::to_json(ModelDeadlines{}), R"({"noneMs":6000,"lowMs":8000,"mediumMs":15000,"highMs":40000})");
  // Stored values are kept as written, out of range or not.
  EXPECT_EQ(orvex_json::to_json(TurnLimits{0, 10000}), R"({"assistantTurns":0,"subagentTurns":10000})");
  EXPECT_EQ(orvex_json::to_json(TaskLimits{1000}), R"({"maxConcurrent":1000})");
  EXPECT_EQ(orvex_json::to_json(ModelDeadlines{0, 1, 2, 3}), R"({"noneMs":0,"lowMs":1,"mediumMs":2,"highMs":3})");
}

TEST(LimitsJson, Reading) {
  EXPECT_EQ(orvex_json::from_text<TurnLimits>(R"({"subagentTurns":0})").value(), (TurnLimits{8, 0}));
  EXPECT_EQ(orvex_json::from_text<TaskLimits>(R"({"maxConcurrent":1000})").value(), TaskLimits{1000});
  EXPECT_EQ(orvex_json::from_text<ModelDeadlines>(R"({"highMs":5})").value(), (ModelDeadlines{6000, 8000, 15000, 5}));
  EXPECT_EQ(orvex_json::from_text<ModelDeadlines>(R"({"highMs":30000,"other":1})").value(),
            (ModelDeadlines{6000, 8000, 15000, 30000}));
  EXPECT_EQ(orvex_json::from_text<TurnLimits>("{}").value(), TurnLimits{});

  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"assistantTurns":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 20"},
      {R"({"assistantTurns":8.5})", "invalid type: floating point `8.5`, expected u64 at line 1 column 21"},
      {R"({"assistantTurns":null})", "invalid type: null, expected u64 at line 1 column 22"},
      {R"({"subagentTurns":1,"subagentTurns":2})", "duplicate field `subagentTurns` at line 1 column 34"},
  };
  for (const Case& c : cases) {
    auto read = orvex_json::from_text<TurnLimits>(c.text);
    EXPECT_EQ(read ? "" : read.error().to_string(), c.error) << c.text;
  }
  EXPECT_EQ(orvex_json::from_text<TaskLimits>(R"({"maxConcurrent":"4"})").error().to_string(),
            "invalid type: string \"4\", expected u64 at line 1 column 20");
  EXPECT_EQ(orvex_json::from_text<ModelDeadlines>(R"({"lowMs":18446744073709551616})").error().to_string(),
            "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 29");
}

TEST(LimitsClamping, Getters) {
  struct TurnCase {
    std::uint64_t stored, effective;
  } turns[] = {{0, 1}, {1, 1}, {8, 8}, {500, 500}, {501, 500}, {10000, 500}, {UINT64_MAX, 500}};
  for (const TurnCase& c : turns) {
    EXPECT_EQ((TurnLimits{c.stored, 64}.assistant()), c.effective) << c.stored;
    EXPECT_EQ((TurnLimits{8, c.stored}.subagent()), c.effective) << c.stored;
  }
  struct TaskCase {
    std::uint64_t stored, effective;
  } tasks[] = {{0, 1}, {1, 1}, {8, 8}, {32, 32}, {33, 32}, {100, 32}, {1000, 32}};
  for (const TaskCase& c : tasks) EXPECT_EQ(TaskLimits{c.stored}.max_concurrent(), c.effective) << c.stored;

  EXPECT_EQ((ModelDeadlines{0, 999, 600001, 5000}.clamped()), (ModelDeadlines{1000, 1000, 600000, 5000}));
  EXPECT_EQ((ModelDeadlines{1000, 600000, 6000, UINT64_MAX}.clamped()), (ModelDeadlines{1000, 600000, 6000, 600000}));
  EXPECT_EQ(ModelDeadlines{}.clamped(), ModelDeadlines{});
  // Stored out of range, read clamped.
  EXPECT_EQ(orvex_json::from_text<ModelDeadlines>(R"({"highMs":5})").value().clamped().high_ms, 1000U);
}

TEST(TurnLimitsDescribe, DefaultsAndClamped) {
  EXPECT_EQ(orvex_json::to_string(turn_limits::describe(TurnLimits{})),
            R"({"assistantTurns":8,"subagentTurns":64,"min":1,"max":500,"defaults":{"assistantTurns":8,"subagentTurns":64}})");
  EXPECT_EQ(orvex_json::to_string(turn_limits::describe(TurnLimits{0, 9999})),
            R"({"assistantTurns":1,"subagentTurns":500,"min":1,"max":500,"defaults":{"assistantTurns":8,"subagentTurns":64}})");
}

TEST(TurnLimitsChange, AllOrNothing) {
  struct Case {
    std::string args;
    std::string error;  // empty: accepted
    TurnLimits after;   // starting from {10, 20}
  } cases[] = {
      {R"({"assistantTurns":500})", "", {500, 20}},
      {R"({"subagentTurns":1,"assistantTurns":2})", "", {2, 1}},
      {"{}", "", {10, 20}},
      {R"({"assistantTurns":501})", "assistantTurns must be a whole number of turns from 1 to 500; 501 was not saved",
       {10, 20}},
      {R"({"assistantTurns":0})", "assistantTurns must be a whole number of turns from 1 to 500; 0 was not saved",
       {10, 20}},
      {R"({"assistantTurns":8.5})", "assistantTurns must be a whole number of turns from 1 to 500; 8.5 was not saved",
       {10, 20}},
      {R"({"subagentTurns":-3})", "subagentTurns must be a whole number of turns from 1 to 500; -3 was not saved",
       {10, 20}},
      {R"({"subagentTurns":"12"})",
       R"(subagentTurns must be a whole number of turns from 1 to 500; "12" was not saved)", {10, 20}},
      {R"({"subagentTurns":null})", "subagentTurns must be a whole number of turns from 1 to 500; null was not saved",
       {10, 20}},
      // The second key fails, so the first is not stored either.
      {R"({"assistantTurns":12,"subagentTurns":0})",
       "subagentTurns must be a whole number of turns from 1 to 500; 0 was not saved", {10, 20}},
      {R"({"maxConcurrent":4})", R"("maxConcurrent" is not a turn limit; use assistantTurns or subagentTurns)",
       {10, 20}},
      {R"({"assistantTurns":3,"say \"hi\"":1})", R"("say \"hi\"" is not a turn limit; use assistantTurns or subagentTurns)",
       {10, 20}},
      {"[1]", "expected { assistantTurns?, subagentTurns? }", {10, 20}},
      {R"("assistantTurns")", "expected { assistantTurns?, subagentTurns? }", {10, 20}},
  };
  for (const Case& c : cases) {
    TurnLimits limits{10, 20};
    auto result = turn_limits::change(limits, json(c.args));
    EXPECT_EQ(result ? "" : result.error(), c.error) << c.args;
    EXPECT_EQ(limits, c.after) << c.args;
  }
}

TEST(TaskLimitsChange, Checks) {
  struct Case {
    std::string args;
    std::string error;
    std::uint64_t after;  // starting from 5
  } cases[] = {
      {R"({"maxConcurrent":4})", "", 4},
      {R"({"maxConcurrent":32})", "", 32},
      {"{}", "", 5},
      {R"({"maxConcurrent":33})", "maxConcurrent must be a whole number of tasks from 1 to 32; 33 was not saved", 5},
      {R"({"maxConcurrent":0})", "maxConcurrent must be a whole number of tasks from 1 to 32; 0 was not saved", 5},
      {R"({"maxConcurrent":true})", "maxConcurrent must be a whole number of tasks from 1 to 32; true was not saved", 5},
      {R"({"assistantTurns":4})", R"("assistantTurns" is not a task limit; use maxConcurrent)", 5},
      {R"({"maxConcurrent":4,"extra":1})", R"("extra" is not a task limit; use maxConcurrent)", 5},
      {"[]", "expected { maxConcurrent }", 5},
      {"null", "expected { maxConcurrent }", 5},
  };
  for (const Case& c : cases) {
    TaskLimits limits{5};
    auto result = turn_limits::change_tasks(limits, json(c.args));
    EXPECT_EQ(result ? "" : result.error(), c.error) << c.args;
    EXPECT_EQ(limits.max_concurrent_tasks, c.after) << c.args;
  }
}

}  // namespace
}  // namespace orvex_settings
