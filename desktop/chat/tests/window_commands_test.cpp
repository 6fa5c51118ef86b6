#include "desktop/chat/window_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/chat/budget.h"
#include "desktop/chat/prompt.h"
#include "desktop/chat/rolling.h"
#include "libs/platform/clock/clock.h"
#include "desktop/chat/testing/fake_chat_core.h"
#include "libs/testing/json.h"

namespace orvex_chat::chat {
namespace {

using orvex_json::Value;
using orvex_testing::json;
using rurodi_model::model::AssistantMessage;
using rurodi_model::model::ToolMessage;
using rurodi_model::model::UserMessage;
using stamp::Surface;

std::uint64_t u64(const Value& answer, std::string_view key) { return *answer.find(key)->to_u64(); }

class WindowCommandsTest : public ::testing::Test {
 protected:
  orvex_clock::ManualClock clock{orvex_clock::WallTime{} + std::chrono::seconds(1'800'000'000)};
  std::shared_ptr<orvex_testing::FakeChatCore> core = orvex_testing::FakeChatCore::make(clock);
  Chat& chat = core->chat();

  void person(std::string text) { chat.push_stamped(UserMessage{std::move(text)}, Stamp::person(Surface::Chat)); }
  std::uint64_t reply(std::string text) {
    return chat.push_stamped(AssistantMessage{std::move(text), {}}, Stamp::on_call());
  }

  Value recall(std::string_view args) {
    auto answer = window_commands::recall(*core, json(args));
    EXPECT_TRUE(answer.has_value()) << answer.error();
    return answer ? std::move(*answer) : Value();
  }
};

// The figures of chat.window on a conversation with three large results: the oldest is elided and
// the two recent ones kept, the reserve is the prompt and context at a quarter token per byte plus the
// fixed reserve, and a small context limit leaves out the oldest messages behind the note.
TEST_F(WindowCommandsTest, WindowMeasuresWhatTheNextRequestCarries) {
  person("summarise the logs");
  reply("<run>wm.fs.read('a.log')</run>");
  person("<result>" + std::string(5000, 'a') + "</result>");
  for (int i = 0; i < 60; ++i) {
    person("line " + std::to_string(i));
    reply("ok " + std::to_string(i));
  }
  person("<result>" + std::string(3000, 'b') + "</result>");
  person("<result>" + std::string(3000, 'c') + "</result>");

  const std::string system = prompt::system_prompt(*core);
  const std::string context = prompt::dynamic_context(*core, system);
  const std::uint64_t reserved = (system.size() + context.size() + 3) / 4 + 32192;
  const budget::Shaped shaped = budget::shape(chat.snapshot());
  ASSERT_EQ(shaped.shaping.results_elided, 1u);

  const Value roomy = window_commands::window(*core, 0);
  EXPECT_EQ(u64(roomy, "limit"), 128000u);
  EXPECT_EQ(u64(roomy, "reserved"), reserved);
  EXPECT_EQ(u64(roomy, "messages"), 125u);
  EXPECT_EQ(u64(roomy, "kept"), 125u);
  EXPECT_EQ(u64(roomy, "evicted"), 0u);
  EXPECT_EQ(u64(roomy, "firstKept"), 0u);
  EXPECT_TRUE(roomy.find("writtenUpto")->is_null());
  EXPECT_EQ(u64(roomy, "tokensHeld"), (shaped.shaping.chars_before + 3) / 4);
  EXPECT_EQ(u64(roomy, "tokensShaped"), (shaped.shaping.chars_after + 3) / 4);
  const rolling::Window planned = rolling::plan(shaped.messages, shaped.messages.size(), {128000, reserved});
  EXPECT_EQ(u64(roomy, "available"), planned.budget);
  EXPECT_EQ(u64(roomy, "tokens"), planned.tokens);

  // A limit just above the reserve leaves a budget for a handful of messages.
  const Value tight = window_commands::window(*core, reserved + 200);
  EXPECT_EQ(u64(tight, "limit"), reserved + 200);
  EXPECT_EQ(u64(tight, "available"), 200u);
  const std::uint64_t evicted = u64(tight, "evicted");
  EXPECT_GT(evicted, 0u);
  EXPECT_EQ(u64(tight, "firstKept"), evicted);
  EXPECT_EQ(u64(tight, "kept"), 125u - evicted + 1);  // the note in front of the kept messages
}

// chat.recall reads one turn by default, clamps to the conversation, answers at most 200 turns a
// call, writes tool messages with their name and each call whole.
TEST_F(WindowCommandsTest, RecallReadsAStretchOfTheConversation) {
  person("hello");
  const std::uint64_t asked = reply("<run>wm.system.ping()</run>");
  const std::uint64_t id = chat.begin(asked, "run-1", "wm.system.ping()", Stamp::on_call());
  chat.finish_spoken_call(id, record::Outcome::value(json(R"({"pong":true})")));
  chat.push_stamped(ToolMessage{"t1", "ping", json(R"({"pong":true})")}, Stamp::on_call());
  for (int i = 0; i < 300; ++i) person("m" + std::to_string(i));

  EXPECT_EQ(recall("null"), json(R"({"from":0,"to":1,"total":303,"turns":[
      {"turn":0,"role":"user","text":"hello","calls":[]}]})"));
  const Value two = recall(R"({"from": 1, "to": 3})");
  EXPECT_EQ(*two.find("turns"), json(R"J([
      {"turn":1,"role":"assistant","text":"<run>wm.system.ping()</run>","calls":[
        {"code":"wm.system.ping()","runId":"run-1","startedAt":1800000000,"ms":0,"state":"ok","result":{"pong":true}}]},
      {"turn":2,"role":"tool","text":"ping: {\"pong\":true}","calls":[]}])J"));

  struct Case {
    std::string_view args;
    std::uint64_t from, to;
  };
  const Case cases[] = {
      {R"({"from": 10, "to": 1000})", 10, 210},          // at most 200 a call
      {R"({"from": 290, "to": 1000})", 290, 303},        // clamped to the end
      {R"({"from": 5000})", 303, 303},                   // beyond the end: nothing
      {R"({"from": 18446744073709551615})", 303, 303},  // from + 1 saturates
  };
  for (const Case& c : cases) {
    const Value answer = recall(c.args);
    EXPECT_EQ(u64(answer, "from"), c.from) << c.args;
    EXPECT_EQ(u64(answer, "to"), c.to) << c.args;
    EXPECT_EQ(answer.find("turns")->as_array().size(), c.to - c.from) << c.args;
    EXPECT_EQ(u64(answer, "total"), 303u);
  }
  auto refused = window_commands::recall(*core, json(R"({"from": "one"})"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "invalid_args");
}

}  // namespace
}  // namespace orvex_chat::chat
