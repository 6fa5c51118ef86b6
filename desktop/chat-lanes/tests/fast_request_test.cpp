#include "desktop/chat-lanes/fast_request.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/chat/rolling.h"
#include "desktop/chat/stamp.h"
#include "libs/platform/clock/clock.h"
#include "desktop/chat/testing/fake_chat_core.h"
#include "libs/testing/text.h"

namespace {

namespace fast_request = orvex_chat_lanes::lanes::fast_request;
namespace rolling = orvex_chat::chat::rolling;
using fast_request::ContextTexts;
using fast_request::StampedMessage;
using orvex_chat::chat::stamp::Role;
using orvex_chat::chat::stamp::Stamp;
using orvex_testing::repeated;
using rurodi_model::model::AssistantMessage;
using rurodi_model::model::Message;
using rurodi_model::model::UserMessage;

StampedMessage stamped(Message message, Role role) {
  Stamp stamp;
  stamp.role = role;
  return {std::move(message), stamp};
}
StampedMessage user(std::string text) { return stamped(UserMessage{std::move(text)}, Role::User); }
StampedMessage reply(std::string text) {
  return stamped(AssistantMessage{.content = std::move(text), .tool_calls = {}}, Role::Assistant);
}

std::string content(const Message& message) {
  if (const auto* u = std::get_if<UserMessage>(&message)) return "user: " + u->content;
  return "assistant: " + std::get<AssistantMessage>(message).content.value_or("");
}
std::vector<std::string> contents(const std::vector<Message>& messages) {
  std::vector<std::string> out;
  for (const Message& message : messages) out.push_back(content(message));
  return out;
}

constexpr ContextTexts kTexts{.screen = "[screen]", .memory = "[memory]", .dynamic = "[dynamic]"};

// ---- the context prefix ------------------------------------------------------------------------

TEST(FastRequestTest, ContextGoesAtTheStartOfTheNewestUserMessageOnly) {
  struct Case {
    std::string_view name;
    std::vector<StampedMessage> snapshot;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"newest is the person's",
       {user("first"), reply("<say>ok</say>"), user("second")},
       {"user: first", "assistant: <say>ok</say>", "user: [screen][memory][dynamic]second"}},
      {"a reply follows it",
       {user("first"), reply("<say>ok</say>"), user("second"), reply("<say>sure</say>")},
       {"user: first", "assistant: <say>ok</say>", "user: [screen][memory][dynamic]second",
        "assistant: <say>sure</say>"}},
      {"no user message", {reply("<say>hello</say>")}, {"assistant: <say>hello</say>"}},
      {"empty conversation", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fast_request::FastRequest request = fast_request::fast_request("system", c.snapshot, false, 0, kTexts, 0);
    EXPECT_EQ(contents(request.messages), c.messages);
    // The plan keeps the view as it was; only the copy carries the context.
    EXPECT_EQ(request.planned.window.messages.size(), request.messages.size());
    for (const Message& message : request.planned.window.messages) {
      EXPECT_EQ(content(message).find("[screen]"), std::string::npos);
    }
  }
}

TEST(FastRequestTest, WorksOnTheChatsStampedSnapshot) {
  orvex_clock::ManualClock clock;
  const auto core = orvex_testing::FakeChatCore::make(clock);
  auto& chat = core->chat();
  chat.record(UserMessage{"what time is it"}, Role::User, false, Stamp{});
  chat.record(AssistantMessage{.content = "<say>Let me look.</say><run>wm.clock()</run>", .tool_calls = {}},
              Role::Assistant, false, Stamp{});
  chat.record(UserMessage{"<result>09:30</result>"}, Role::User, false, Stamp{});
  chat.record(AssistantMessage{.content = "<say>Half past nine.</say><stop/>", .tool_calls = {}}, Role::Assistant,
              false, Stamp{});
  chat.record(UserMessage{"thanks"}, Role::User, false, Stamp{});
  const auto snapshot = chat.snapshot_stamped();
  const fast_request::FastRequest request = fast_request::fast_request("system", snapshot, false, 0, kTexts, 0);
  EXPECT_EQ(contents(request.messages), (std::vector<std::string>{
                                            "user: what time is it",
                                            "assistant: <say>Let me look.</say>\n<say>Half past nine.</say>\n<stop/>",
                                            "user: [screen][memory][dynamic]thanks",
                                        }));
}

// ---- the reserve and the window's budget -------------------------------------------------------

TEST(FastRequestTest, ReserveSetsTheWindowBudgetWithinTheContextLimit) {
  struct Case {
    std::string_view name;
    std::size_t instruction_bytes;  // split over the system prompt, the screen and the dynamic text
    std::size_t memory_bytes;
    std::uint64_t context_limit;
    rolling::Reserve reserve;
    std::uint64_t budget;  // the smaller of reserve + 8000 and the limit, less the reserve
  };
  const Case cases[] = {
      // 24332 bytes: 6083 tokens; 10 bytes still reserve 1725: 6083 + 1725 + 24000 + 8192 = 40000.
      {"reserve 40000, no limit", 24332, 10, 0, {6083, 1725, 24000, 8192}, 8000},
      {"reserve 40000, limit 128000", 24332, 10, 128000, {6083, 1725, 24000, 8192}, 8000},
      {"reserve 40000, limit 44000", 24332, 10, 44000, {6083, 1725, 24000, 8192}, 4000},
      // 320000 bytes: 80000 tokens; 51229 bytes: 12808 tokens; total 125000 against 128000.
      {"reserve 125000, no limit", 320000, 51229, 0, {80000, 12808, 24000, 8192}, 3000},
  };
  // Enough conversation that the window has to choose.
  std::vector<StampedMessage> snapshot;
  for (int i = 0; i < 200; ++i) {
    snapshot.push_back(user(repeated("q", 400)));
    snapshot.push_back(reply("<say>" + repeated("a", 400) + "</say>"));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string instructions = repeated("i", c.instruction_bytes);
    const std::string_view all = instructions;
    const std::string memory = repeated("m", c.memory_bytes);
    const ContextTexts texts{.screen = all.substr(0, 100), .memory = memory, .dynamic = all.substr(100, 50)};
    const fast_request::FastRequest request =
        fast_request::fast_request(all.substr(150), snapshot, false, 0, texts, c.context_limit);
    EXPECT_EQ(request.reserve.instructions, c.reserve.instructions);
    EXPECT_EQ(request.reserve.retrieval, c.reserve.retrieval);
    EXPECT_EQ(request.reserve.total(), c.reserve.total());
    EXPECT_EQ(request.planned.window.budget, c.budget);
    EXPECT_GT(request.planned.window.windowed, 0u);
    EXPECT_LE(request.planned.window.tokens, c.budget);
  }
}

// ---- the observed position ---------------------------------------------------------------------

TEST(FastRequestTest, ObservedPositionReachesThePlannerAsAViewIndex) {
  // View entries from snapshot positions 0, 2, 4, 6, 7: observed up to 5 is view index 3.
  const std::vector<StampedMessage> snapshot{
      user("a"),         reply("<run>x()</run>"), reply("<say>b</say>"), stamped(UserMessage{"note"}, Role::Notice),
      user("c"),         user("<result>r</result>"), reply("<say>e</say>"), user("f")};
  const fast_request::FastRequest request = fast_request::fast_request("system", snapshot, true, 5, kTexts, 0);
  const std::vector<Message>& view = request.planned.window.messages;
  ASSERT_EQ(view.size(), 5u);
  EXPECT_EQ(request.planned.uncovered_tokens, rolling::message_tokens(view[3]) + rolling::message_tokens(view[4]));
}

}  // namespace
