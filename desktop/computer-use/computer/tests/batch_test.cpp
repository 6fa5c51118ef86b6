// The batch pieces: camel case, normalised arguments, the action list, the running summary, the
// entry of each action and the answer with its stop rule.
#include "desktop/computer-use/computer/batch.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"

namespace orvex_computer_use::computer::batch {
namespace {

using orvex_json::Value;

Value json(std::string_view text) { return *orvex_json::read(text); }

constexpr std::string_view kRequired = "action_summary_required";

TEST(Batch, Camel) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases{
      {"left_click", "leftClick"},
      {"mouse__move", "mouseMove"},
      {"scroll_direction", "scrollDirection"},
      {"trailing_", "trailing"},
      {"_x", "X"},
      {"__", ""},
      {"", ""},
      {"leftClick", "leftClick"},
      {"window_id_2", "windowId2"},
      {"a_\u00e9t\u00e9", "a\u00c9t\u00e9"},
      {"stra_\u00dfe", "straSSe"},  // one character upper-cased into two
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(camel(name), expected);
  }
}

TEST(Batch, Normalise) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases{
      {R"({"action":"left_click","coordinate":[10,20],"action_summary":"Opens the menu"})",
       R"({"action":"leftClick","coordinate":[10,20],"actionSummary":"Opens the menu"})"},
      // Only the top level and only a text "action" value.
      {R"({"window_id":"w1","nested":{"snake_key":"snake_value"},"list":[{"a_b":1}]})",
       R"({"windowId":"w1","nested":{"snake_key":"snake_value"},"list":[{"a_b":1}]})"},
      {R"({"action":["left_click"],"text":"left_click"})", R"({"action":["left_click"],"text":"left_click"})"},
      // A key that becomes "action" is not one as passed: its value stays.
      {R"({"action_":"left_click"})", R"({"action":"left_click"})"},
      // Keys that meet: the later value, in the earlier one's place.
      {R"({"window_id":"a","x":1,"windowId":"b"})", R"({"windowId":"b","x":1})"},
      {R"(["a_b"])", R"(["a_b"])"},
      {R"("a_b")", R"("a_b")"},
      {"null", "null"},
  };
  for (const auto& [given, expected] : cases) {
    SCOPED_TRACE(given);
    EXPECT_EQ(orvex_json::to_string(normalise(json(given))), expected);
  }
}

TEST(Batch, ActionsOf) {
  const std::string kNotAList = "invalid_args: actions is a list of { action, \u2026 }";
  const std::vector<std::pair<std::string_view, std::string>> refused{
      {R"({"actions":[]})", "invalid_args: a batch needs at least one action"},
      {R"({"actions":"click"})", kNotAList},
      {R"({"actions":{"action":"click"}})", kNotAList},
      {R"({"actions":null})", kNotAList},
      {"{}", kNotAList},
      {"null", kNotAList},
      {R"([{"action":"click"}])", kNotAList},
  };
  for (const auto& [given, expected] : refused) {
    SCOPED_TRACE(given);
    const auto actions = actions_of(json(given));
    ASSERT_FALSE(actions);
    EXPECT_EQ(actions.error().code + ": " + actions.error().message, expected);
  }

  const auto actions = actions_of(json(R"({"actions":[{"action":"left_click","element_index":1},"click",null]})"));
  ASSERT_TRUE(actions) << actions.error();
  ASSERT_EQ(actions->size(), 3U);
  EXPECT_EQ(orvex_json::to_string((*actions)[0]), R"({"action":"leftClick","elementIndex":1})");
  EXPECT_EQ((*actions)[1], Value("click"));
  EXPECT_TRUE((*actions)[2].is_null());
}

TEST(Batch, RunningSummary) {
  struct Step {
    std::string_view action;
    std::string answer;  // the summary that applies, "none", or the error code
    std::optional<std::string> running;
  };
  // One batch: its own summary first, then actions bringing theirs or not.
  std::optional<std::string> running = "Fills the form";
  const std::vector<Step> steps{
      {R"({"action":"click"})", "Fills the form", "Fills the form"},
      {R"({"action":"screenshot"})", "none", "Fills the form"},
      {R"({"action":"click","actionSummary":"  Opens the\nmenu "})", "Opens the menu", "Opens the menu"},
      {R"({"action":"type"})", "Opens the menu", "Opens the menu"},
      {R"({"action":"zoom","actionSummary":"Zooms in"})", "Zooms in", "Zooms in"},
      // A rejected own summary fails the action and leaves the running one as it was.
      {R"({"action":"click","actionSummary":" "})", std::string(kRequired), "Zooms in"},
      {R"({"action":"click","actionSummary":"Uses sk-abcdefghijklmnopqrstuvwx1234"})", "invalid_action_summary",
       "Zooms in"},
      // Only a text counts as a summary.
      {R"({"action":"click","actionSummary":5})", "Zooms in", "Zooms in"},
      {"[1]", "Zooms in", "Zooms in"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.action);
    const auto applies = summary_for(json(step.action), running);
    EXPECT_EQ(applies ? applies->value_or("none") : applies.error().code, step.answer);
    EXPECT_EQ(running, step.running);
  }
}

TEST(Batch, ActingWithoutAnySummaryIsRefused) {
  for (const std::string_view action : {R"({"action":"click"})", R"({"action":"leftClick"})", R"({"action":5})",
                                        R"({})", R"("screenshot")", R"({"action":"Screenshot"})"}) {
    SCOPED_TRACE(action);
    std::optional<std::string> running;
    const auto applies = summary_for(json(action), running);
    ASSERT_FALSE(applies);
    EXPECT_EQ(applies.error().code, kRequired);
    EXPECT_EQ(running, std::nullopt);
  }
  for (const std::string_view word : kObservations) {
    SCOPED_TRACE(word);
    std::optional<std::string> running;
    const auto applies = summary_for(Value(orvex_json::Object{{"action", word}}), running);
    ASSERT_TRUE(applies);
    EXPECT_EQ(*applies, std::nullopt);
  }
}

TEST(Batch, Entries) {
  struct Case {
    std::size_t index;
    Result<Value> result;
    std::string_view entry;
    bool failed;
  };
  const std::vector<Case> cases{
      {0, std::unexpected(ApiError("timeout", "timeout: the batch passed 55 s")),
       R"({"action":"click","index":0,"result":"error","code":"timeout","message":"timeout: the batch passed 55 s"})",
       true},
      {1, json(R"({"index":9,"result":"success","action":"old"})"),
       R"({"index":1,"result":"success","action":"click"})", false},
      {2, json(R"({"result":"success"})"), R"({"result":"success","action":"click","index":2})", false},
      {3, json("null"), "null", false},
      {4, json("[1]"), "[1]", false},
      {5, json(R"("done")"), R"("done")", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    const Entry made = entry(c.index, "click", c.result);
    EXPECT_EQ(orvex_json::to_string(made.value), c.entry);
    EXPECT_EQ(made.failed, c.failed);
  }
}

TEST(Batch, Finish) {
  const std::vector<Value> entries{json(R"({"result":"success","action":"click","index":0})"),
                                   json(R"({"action":"key","index":1,"result":"error","code":"c","message":"m"})")};
  EXPECT_EQ(
      orvex_json::to_string(finish(entries, true, 1)),
      R"({"result":"stopped","results":[{"result":"success","action":"click","index":0},)"
      R"({"action":"key","index":1,"result":"error","code":"c","message":"m"}],"stoppedAt":1,)"
      R"("next":"the batch stopped at that action; read its message, take a screenshot, and continue from there"})");
  EXPECT_EQ(orvex_json::to_string(finish({entries[0]}, false, 7)),
            R"({"result":"success","results":[{"result":"success","action":"click","index":0}]})");
}

}  // namespace
}  // namespace orvex_computer_use::computer::batch
