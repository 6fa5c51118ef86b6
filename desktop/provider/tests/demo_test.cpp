// The demo model: the scripted turns for every rule (a table), the round trip of a task turn
// through its own tool results, and the word-by-word streaming on a clock the test moves.
#include "desktop/provider/demo.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "libs/platform/engine/engine.h"
#include "libs/platform/json/codec.h"
#include "libs/testing/eventually.h"
#include "libs/testing/json.h"

namespace orvex_provider::model_runtime {
namespace {

namespace model = rurodi_model::model;
using orvex_testing::json;

model::Message user(std::string text) { return model::UserMessage{std::move(text)}; }
model::Message assistant(std::optional<std::string> text) { return model::AssistantMessage{std::move(text), {}}; }
model::Message result(std::string name, std::string_view content) {
  return model::ToolMessage{"call-" + name, std::move(name), json(content)};
}

const std::vector<std::string> kBoth = {"execute_typescript", "complete_task"};

constexpr std::string_view kChatOpening =
    "<say>Demo mode: no model is connected, so this is a canned turn. Looking at the workbench.</say>\n"
    "<run>await wm.window.list()</run>";
constexpr std::string_view kChatStop =
    "<say>Demo mode: that is what the workbench reported. With a model connected, this is where the real answer would "
    "be.</say>\n<stop/>";
constexpr std::string_view kTsText =
    "Demo mode: no model is connected, so this is a canned turn. Running one read-only call to show the machinery "
    "works.";
constexpr std::string_view kTsCall =
    R"([{"id":"demo-ts","name":"execute_typescript","arguments":{"source":"const v = await wm.system.version(); return v.name;"}}])";

TEST(DemoProvider, AnswersByTheFirstRuleThatApplies) {
  struct Row {
    std::string name;
    std::vector<model::Message> conversation;
    std::vector<std::string> tools;
    std::optional<std::string> text;
    std::string calls;  // the tool calls' JSON, ids, names and argument keys in order
  };
  const std::string todo_call =
      R"([{"id":"demo-todo","name":"complete_todo","arguments":{"todo_id":"t-42","summary":"demo mode"}}])";
  const std::vector<Row> rows = {
      {"an open todo in a refused completion",
       {user("go"), result("complete_task", R"({"error":"open todos: [{\"id\":\"t-42\",\"title\":\"x\"}]"})")},
       kBoth,
       std::nullopt,
       todo_call},
      {"the first id run counts",
       {result("complete_task", R"({"error":"x \"id\": \"no\" then \"id\":\"t-42\" and \"id\":\"t-43\""})")},
       {"complete_task"},
       std::nullopt,
       todo_call},
      {"an id run without a closing quote takes the rest",
       {result("complete_task", R"({"error":"{\"id\":\"t-42"})")},
       {"complete_task"},
       std::nullopt,
       todo_call},
      {"an error text without an id run is passed by",
       {result("complete_task", R"({"error":"todo t-42 is open"})")},
       {"complete_task"},
       "Demo mode: this task has no tools I can demonstrate, so I am finishing without doing anything.",
       R"([{"id":"demo-noop","name":"complete_task","arguments":{"result":{"demo":true,"did":"nothing"}}}])"},
      {"the id run in another tool's result is passed by",
       {result("execute_typescript", R"({"error":"{\"id\":\"t-42\"}"})")},
       kBoth,
       "Demo mode: I ran one read-only call against the workbench and saw null. With a model connected, this is "
       "where the real work would happen.",
       R"([{"id":"demo-done","name":"complete_task","arguments":{"result":{"demo":true,"observed":null}}}])"},
      {"the newest script result is the observed one",
       {result("execute_typescript", R"({"result":"old"})"), user("again"),
        result("execute_typescript", R"({"result":{"name":"Orvex","n":[1,2]}})")},
       {"complete_task"},
       R"(Demo mode: I ran one read-only call against the workbench and saw {"name":"Orvex","n":[1,2]}. With a model connected, this is where the real work would happen.)",
       R"([{"id":"demo-done","name":"complete_task","arguments":{"result":{"demo":true,"observed":{"name":"Orvex","n":[1,2]}}}}])"},
      {"no earlier results and the script tool offered", {user("do it")}, kBoth, std::string(kTsText),
       std::string(kTsCall)},
      {"only the script tool", {}, {"execute_typescript"}, std::string(kTsText), std::string(kTsCall)},
      {"chat: a result with an id", {user(R"(<result id="r1">windows</result>)")}, {},
       "<say>Demo mode: I listed the open windows. With a model connected, this is where the real work would "
       "happen.</say>\n<report>{\"status\":\"done\",\"claims\":[{\"text\":\"Listed the open windows\",\"evidence\":"
       "\"r1\"}]}</report>",
       "[]"},
      {"chat: a result without an id", {user("<result>windows</result>")}, {}, std::string(kChatStop), "[]"},
      {"chat: a task report", {user("<task-report>done</task-report>")}, {}, std::string(kChatStop), "[]"},
      {"chat: the assistant's own result text", {user("hi"), assistant("<result id=\"r1\">")}, {},
       std::string(kChatStop), "[]"},
      {"chat: a result id in the assistant's text only", {assistant("<result id=\"r1\">")}, {}, std::string(kChatStop),
       "[]"},
      {"chat: a plain question", {user("what is open?"), assistant(std::nullopt)}, {}, std::string(kChatOpening), "[]"},
      {"chat: an empty conversation", {}, {}, std::string(kChatOpening), "[]"},
  };
  const DemoProvider demo;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const model::Generated got = demo.generate(row.conversation, row.tools);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(got->content, row.text);
    EXPECT_EQ(orvex_json::to_json(got->tool_calls), row.calls);
    EXPECT_EQ(got->input_tokens + got->cached_input_tokens + got->output_tokens, 0u);
  }
}

TEST(DemoProvider, FailsWithoutATaskToolToDrive) {
  const model::Generated got = DemoProvider{}.generate({user("go")}, {"read_file", "write_file"});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message,
            "demo mode cannot drive a task with no complete_task tool (enabled: read_file, write_file)");
  // An open todo still answers: the rules before the last look at the conversation first.
  const model::Generated todo = DemoProvider{}.generate(
      {result("complete_task", R"({"error":"{\"id\":\"t-1\"}"})")}, {"read_file"});
  ASSERT_TRUE(todo.has_value());
  ASSERT_EQ(todo->tool_calls.size(), 1u);
  EXPECT_EQ(todo->tool_calls[0].name, "complete_todo");
}

TEST(DemoProvider, WalksATaskThroughItsOwnToolResults) {
  const DemoProvider demo;
  std::vector<model::Message> conversation = {user("show me the machinery")};
  const model::Generated first = demo.generate(conversation, kBoth);
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->tool_calls.size(), 1u);
  EXPECT_EQ(first->tool_calls[0].id, "demo-ts");

  conversation.push_back(model::AssistantMessage{first->content, first->tool_calls});
  conversation.push_back(model::ToolMessage{"demo-ts", "execute_typescript", json(R"({"result":"Orvex"})")});
  const model::Generated second = demo.generate(conversation, kBoth);
  ASSERT_TRUE(second.has_value());
  ASSERT_EQ(second->tool_calls.size(), 1u);
  EXPECT_EQ(second->tool_calls[0].id, "demo-done");
  EXPECT_EQ(second->tool_calls[0].arguments, json(R"({"result":{"demo":true,"observed":"Orvex"}})"));
  EXPECT_NE(second->content.value_or("").find("saw \"Orvex\"."), std::string::npos);

  // A refused completion naming an open todo wins over the newer script result.
  conversation.push_back(model::AssistantMessage{second->content, second->tool_calls});
  conversation.push_back(model::ToolMessage{"demo-done", "complete_task",
                                            json(R"({"error":"open: {\"id\":\"todo-7\",\"done\":false}"})")});
  conversation.push_back(model::ToolMessage{"later", "execute_typescript", json(R"({"result":1})")});
  conversation.push_back(user("and now?"));
  const model::Generated third = demo.generate(conversation, kBoth);
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->content, std::nullopt);
  EXPECT_EQ(orvex_json::to_json(third->tool_calls),
            R"([{"id":"demo-todo","name":"complete_todo","arguments":{"todo_id":"todo-7","summary":"demo mode"}}])");
}

TEST(StreamPieces, CutsAfterEverySpace) {
  using Pieces = std::vector<std::string_view>;
  EXPECT_EQ(stream_pieces("one two  three"), (Pieces{"one ", "two ", " ", "three"}));
  EXPECT_EQ(stream_pieces("ends in a space "), (Pieces{"ends ", "in ", "a ", "space "}));
  EXPECT_EQ(stream_pieces(" lead\nline"), (Pieces{" ", "lead\nline"}));
  EXPECT_EQ(stream_pieces("one two three four five"), (Pieces{"one ", "two ", "three ", "four ", "five"}));
  EXPECT_EQ(stream_pieces(""), Pieces{});
}

// A sink whose callback keeps every piece.
struct Collected {
  std::mutex mu;
  std::vector<std::string> got;

  StreamSink sink() {
    StreamSink sink;
    sink.callback = std::make_shared<const std::function<void(std::string_view)>>([this](std::string_view piece) {
      std::lock_guard lock(mu);
      got.emplace_back(piece);
    });
    return sink;
  }

  std::vector<std::string> taken() {
    std::lock_guard lock(mu);
    return got;
  }
};

class StreamingDemoTest : public ::testing::Test {
 protected:
  // Waits until the demo sleeps on the clock (its alarm is set).
  void until_sleeping() { ASSERT_TRUE(orvex_testing::eventually([&] { return clock_->alarms() == 1; })); }

  std::shared_ptr<orvex_clock::ManualClock> clock_ = std::make_shared<orvex_clock::ManualClock>();
  orvex_engine::Engine engine_{1};
  Collected pieces_;
};

TEST_F(StreamingDemoTest, StreamsTheTextWordByWordOnItsClock) {
  auto demo = std::make_shared<StreamingDemo>(pieces_.sink(), clock_);
  EXPECT_EQ(demo->model_id(), "demo");
  const std::vector<std::string> tools = {"complete_task"};
  auto handle = orvex_engine::spawn(engine_, demo->generate({}, "system", "task", {user("go")}, tools));

  // Seventeen words: each arrives after the pause of the one before, not a moment earlier.
  const std::string text =
      "Demo mode: this task has no tools I can demonstrate, so I am finishing without doing anything.";
  constexpr std::size_t kWords = 17;
  for (std::size_t i = 0; i < kWords; ++i) {
    until_sleeping();
    ASSERT_EQ(pieces_.taken().size(), i + 1);
    clock_->advance(kDemoPause - std::chrono::milliseconds(1));
    EXPECT_EQ(pieces_.taken().size(), i + 1) << "a piece came before its pause was over";
    clock_->advance(std::chrono::milliseconds(1));
  }
  const model::Generated answered = handle.get();
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ(answered->content, text);
  EXPECT_EQ(answered->tool_calls.size(), 1u);

  const std::vector<std::string> got = pieces_.taken();
  ASSERT_EQ(got.size(), kWords);
  std::string joined;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].ends_with(' '), i + 1 < got.size()) << got[i];
    joined += got[i];
  }
  EXPECT_EQ(joined, text);
  EXPECT_EQ(got.front(), "Demo ");
  EXPECT_EQ(got.back(), "anything.");
}

TEST_F(StreamingDemoTest, WithoutASinkOrTextNothingWaits) {
  // No sink: the answer comes at once, with no pause on the clock.
  auto silent = std::make_shared<StreamingDemo>(std::nullopt, clock_);
  const model::Generated quiet = orvex_engine::block_on(engine_, silent->generate({}, {}, {}, {}, {}));
  ASSERT_TRUE(quiet.has_value());
  EXPECT_EQ(quiet->content, std::string(kChatOpening));
  EXPECT_EQ(clock_->alarms(), 0u);

  // A sink but no text (an open todo's call): nothing streamed, nothing waited.
  auto demo = std::make_shared<StreamingDemo>(pieces_.sink(), clock_);
  const model::Generated todo = orvex_engine::block_on(
      engine_, demo->generate({}, {}, {}, {result("complete_task", R"({"error":"{\"id\":\"t\"}"})")}, kBoth));
  ASSERT_TRUE(todo.has_value());
  EXPECT_TRUE(pieces_.taken().empty());

  // An error is answered as it is, unstreamed.
  const model::Generated failed = orvex_engine::block_on(engine_, demo->generate({}, {}, {}, {}, {"read_file"}));
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(pieces_.taken().empty());
}

}  // namespace
}  // namespace orvex_provider::model_runtime
