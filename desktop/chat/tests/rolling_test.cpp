#include "desktop/chat/rolling.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/chat/tests/conversation_fixture.h"
#include "libs/platform/json/write.h"
#include "libs/testing/json.h"

namespace orvex_chat::chat::rolling {
namespace {

using orvex_chat::testing::assistant;
using orvex_chat::testing::person;
using orvex_chat::testing::turns;
using orvex_testing::json;
using rurodi_model::model::AssistantMessage;
using rurodi_model::model::ToolCall;
using rurodi_model::model::ToolMessage;
using rurodi_model::model::UserMessage;

const std::string& content(const Message& m) { return std::get<UserMessage>(m).content; }

std::uint64_t note_tokens(std::uint64_t start) { return (note(start).size() + 3) / 4 + 4; }

TEST(RollingWindowTest, TokenEstimates) {
  struct Case {
    Message message;
    std::uint64_t tokens;
  };
  const Case cases[] = {
      {UserMessage{""}, 4},
      {UserMessage{"abcde"}, 6},
      {UserMessage{"abcdefgh"}, 6},
      {AssistantMessage{std::nullopt, {ToolCall{"c1", "run", json(R"({"code": "x"})")}}}, 8},  // 3 + 12 bytes
      {AssistantMessage{"ab", {ToolCall{"c1", "run", json("{}")}, ToolCall{"c2", "go", json("[1, 2]")}}}, 8},
      // A tool message counts its name too.
      {ToolMessage{"c1", "t1", json("[1, 2]")}, 6},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_tokens(c.message), c.tokens) << orvex_json::to_string(rurodi_model::model::message_value(c.message));
  }
}

TEST(RollingWindowTest, ReserveForATurn) {
  const Reserve small = Reserve::for_turn(std::string(9, 'i'), "short");
  EXPECT_EQ(orvex_json::to_string(small.to_json()), R"({"instructions":3,"retrieval":1725,"tools":24000,"output":8192})");
  EXPECT_EQ(small.total(), 3u + 1725 + 24000 + 8192);
  EXPECT_EQ(Reserve::for_turn("", std::string(8000, 'r')).retrieval, 2000u);
}

TEST(RollingWindowTest, NoteText) {
  EXPECT_EQ(note(64),
            "<windowed count=\"64\">The first 64 messages of this conversation are older than this context window and "
            "are not shown. They were not summarised and nothing was thrown away: the whole conversation is kept word "
            "for word. To see an older turn, hand off a task that reads it with `await wm.chat.recall({ from: N, to: N "
            "+ 1 })` (turns are numbered from the start of the conversation). Do not guess at what is not shown — "
            "look it up.</windowed>");
}

TEST(RollingWindowTest, PlainWindows) {
  struct Case {
    const char* name;
    std::uint64_t count;
    std::uint64_t tokens_each;
    Limits limits;
    std::uint64_t windowed;
    std::uint64_t budget;
  };
  const Case cases[] = {
      {"empty", 0, 10, {1000, 0}, 0, 1000},
      {"four or fewer stay whatever the budget", 4, 100, {5, 5}, 0, 1},
      {"budget 1 at 100 keeps the four newest", 100, 10, {10, 10}, 96, 1},
      {"budget 1 at 101 cannot round up to 128", 101, 10, {10, 20}, 97, 1},
      {"first 60 rounds up to 64", 100, 10, {1400, 1000}, 64, 400},
      {"rounding up leaves fewer than four", 99, 10, {1300, 1000}, 69, 300},
      {"rounding up leaves exactly four", 100, 10, {1300, 1000}, 96, 300},
      {"everything fits", 100, 10, {2000, 1000}, 0, 1000},
      {"budget capped at 64000", 100, 1000, {200000, 0}, 64, 64000},
  };
  for (const Case& c : cases) {
    const std::vector<Message> messages = turns(c.count, c.tokens_each);
    const Window w = plan(messages, c.count, c.limits);
    EXPECT_EQ(w.windowed, c.windowed) << c.name;
    EXPECT_EQ(w.budget, c.budget) << c.name;
    const std::uint64_t kept = c.count - c.windowed;
    ASSERT_EQ(w.messages.size(), kept + (c.windowed > 0 ? 1 : 0)) << c.name;
    EXPECT_EQ(w.tokens, kept * c.tokens_each + (c.windowed > 0 ? note_tokens(c.windowed) : 0)) << c.name;
    if (c.windowed > 0) {
      EXPECT_EQ(content(w.messages.front()), note(c.windowed)) << c.name;
      EXPECT_EQ(w.messages[1], messages[c.windowed]) << c.name;
    }
  }
}

TEST(RollingWindowTest, NeverStartsOnResultsThatLostTheirCall) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> results;  // indices made result messages
    std::uint64_t windowed;
  };
  std::vector<std::uint64_t> all_after_64;
  for (std::uint64_t i = 64; i < 100; ++i) all_after_64.push_back(i);
  const Case cases[] = {
      {"skips two results", {64, 65}, 66},
      {"a result later does not matter", {63, 66}, 64},
      {"only results remain", all_after_64, 64},
  };
  for (const Case& c : cases) {
    std::vector<Message> messages = turns(100, 10);
    for (std::uint64_t i : c.results) {
      // Both forms, of the 10 tokens every other message has.
      messages[i] = UserMessage{i % 2 ? "<result id=\"a\"></result>" : " \n<result>xxxxx</result>"};
    }
    EXPECT_EQ(plan(messages, 100, {1400, 1000}).windowed, c.windowed) << c.name;
  }
}

TEST(RollingWindowTest, StartMovesInStepsOf32AsTheConversationGrows) {
  // Messages of uneven sizes (5 to 94 tokens), as a conversation has them; the budget holds at
  // least 42 of them, so rounding up always leaves four.
  std::vector<Message> messages;
  std::vector<std::uint64_t> starts;
  std::uint64_t previous = 0;
  for (std::uint64_t n = 1; n <= 600; ++n) {
    const std::uint64_t tokens = 5 + (n * 37 + n * n * 11) % 90;
    messages.push_back(n % 2 ? person(tokens) : assistant(tokens));
    const Window w = plan(messages, messages.size(), {Limits{4000 + 4000, 4000}});
    EXPECT_EQ(w.windowed % 32, 0u) << "at " << n;
    EXPECT_GE(w.windowed, previous) << "at " << n;
    EXPECT_LE(w.tokens, w.budget + note_tokens(w.windowed)) << "at " << n;
    if (w.windowed != previous) starts.push_back(w.windowed);
    previous = w.windowed;
  }
  // The start moved many times.
  EXPECT_GT(starts.size(), 5u);
}

TEST(RollingWindowTest, WindowAtAStart) {
  const std::vector<Message> messages = turns(10, 10);
  struct Case {
    std::uint64_t start;
    std::uint64_t windowed;
    std::uint64_t sent;
  };
  const Case cases[] = {{0, 0, 10}, {3, 3, 8}, {10, 10, 1}, {25, 10, 1}};
  for (const Case& c : cases) {
    const Window w = window_at(messages, 10, c.start, 77, "NOTE");
    EXPECT_EQ(w.windowed, c.windowed) << c.start;
    EXPECT_EQ(w.budget, 77u);
    ASSERT_EQ(w.messages.size(), c.sent) << c.start;
    EXPECT_EQ(w.tokens, (10 - c.windowed) * 10 + (c.windowed > 0 ? 5 : 0)) << c.start;
    if (c.windowed > 0) EXPECT_EQ(content(w.messages[0]), "NOTE");
  }
}

// ---- task windows ----

namespace task_fixture {

// A task's conversation: the task, then `pairs` times the assistant's run and its result with an
// id and a body of `body` bytes.
std::vector<Message> task_conversation(std::uint64_t pairs, std::size_t body) {
  std::vector<Message> out{UserMessage{"Tidy the downloads folder."}};
  for (std::uint64_t p = 0; p < pairs; ++p) {
    out.push_back(AssistantMessage{"<run>await wm.fs.list(\"~/Downloads\")</run>", {}});
    out.push_back(UserMessage{"<result id=\"r-" + std::to_string(p) + "\">" + std::string(body, 'b') + "</result>"});
  }
  return out;
}

}  // namespace task_fixture

using task::Pin;
using task::TaskWindow;
using task::TaskWindowRequest;
using task_fixture::task_conversation;

TaskWindowRequest request_for(const std::vector<Message>& messages, std::span<const Pin> pins) {
  TaskWindowRequest r;
  r.messages = messages;
  r.pins = pins;
  r.stub_lookup = [](std::string_view id) -> std::optional<std::string> {
    return id == "r-0" ? std::optional<std::string>("job-0") : std::nullopt;
  };
  r.ledger_text = [](std::uint64_t cutover) { return "<ledger>runs before " + std::to_string(cutover) + "</ledger>\n \n"; };
  return r;
}

TEST(TaskWindowTest, FreshTaskUnderHighWater) {
  std::vector<Message> messages = task_conversation(6, 3000);
  messages[4] = UserMessage{"<result id=\"r-old\">" + std::string(9000, 'o') + "</result>"};
  messages[12] = UserMessage{"<result id=\"r-new\">" + std::string(9000, 'n') + "</result>"};
  TaskWindowRequest r = request_for(messages, {});
  r.high_water = 1'000'000;
  r.low_water = 500'000;
  const TaskWindow w = task::plan_task(r);
  EXPECT_TRUE(w.fits);
  EXPECT_EQ(w.stub_before, 0u);
  EXPECT_EQ(w.cutover, 0u);
  ASSERT_EQ(w.messages.size(), messages.size());
  for (std::size_t i = 0; i + 1 < messages.size(); ++i) EXPECT_EQ(w.messages[i], messages[i]) << i;
  EXPECT_EQ(content(w.messages.back()),
            "<result id=\"r-new\">" + budget::cut(std::string(9000, 'n'), 9000, 8000) + "</result>");
  std::uint64_t tokens = 0;
  for (const Message& m : w.messages) tokens += task::task_tokens(m);
  EXPECT_EQ(w.tokens, tokens);
}

TEST(TaskWindowTest, TokensCountResultsAtThreeBytes) {
  EXPECT_EQ(task::task_tokens(UserMessage{"<result>12</result>"}), 7u + 4);  // 19 bytes
  EXPECT_EQ(task::task_tokens(UserMessage{"<resul>12</result>"}), 5u + 4);   // 18 bytes
  EXPECT_EQ(task::task_tokens(AssistantMessage{"abcdefghi", {}}), 3u + 4);
}

TEST(TaskWindowTest, CutNoteGoesInFront) {
  const std::vector<Message> messages = {UserMessage{"task"}, AssistantMessage{"a1", {}}, UserMessage{"u2"},
                                         AssistantMessage{"a3", {}}};
  const Pin pins[] = {{0, "PIN task"}, {1, "PIN loaded"}, {3, "PIN later"}};
  const TaskWindowRequest r = request_for(messages, pins);
  const std::string tail =
      " messages of this task are not shown, to keep it inside its context budget. They were not summarised. What "
      "must not be lost is above: the task, the answers it was given, what it loaded, and the <ledger> of every run "
      "before this point with its result id and `wm.jobs.result(\"…\")` to read it again. Do not run any of those "
      "again.</windowed-task>";
  const std::string note2 = "PIN task\nPIN loaded\n<ledger>runs before 2</ledger>\n<windowed-task count=\"2\">The first 2" + tail;

  // On a person's message the note joins it.
  const TaskWindow on_user = task::assemble(r, 0, 2);
  ASSERT_EQ(on_user.messages.size(), 2u);
  EXPECT_EQ(content(on_user.messages[0]), note2 + "\n\nu2");
  EXPECT_EQ(on_user.messages[1], messages[3]);
  EXPECT_EQ(on_user.tokens, (note2.size() + 4 + 3) / 4 + 4 + 1 + 4);
  EXPECT_FALSE(on_user.fits);

  // On the assistant's it stands alone.
  const TaskWindow on_assistant = task::assemble(r, 0, 1);
  ASSERT_EQ(on_assistant.messages.size(), 4u);
  EXPECT_EQ(content(on_assistant.messages[0]),
            "PIN task\n<ledger>runs before 1</ledger>\n<windowed-task count=\"1\">The first 1" + tail);
  EXPECT_EQ(on_assistant.messages[1], messages[1]);

  // With nothing left, the note alone.
  const TaskWindow nothing = task::assemble(r, 0, 4);
  ASSERT_EQ(nothing.messages.size(), 1u);
  EXPECT_TRUE(content(nothing.messages[0]).starts_with("PIN task\nPIN loaded\nPIN later\n<ledger>"));

  // No pins below the cutover: the note opens on the ledger's line.
  const TaskWindow unpinned = task::assemble(request_for(messages, {}), 0, 2);
  EXPECT_TRUE(content(unpinned.messages[0]).starts_with("\n<ledger>runs before 2</ledger>\n<windowed-task"));
}

TEST(TaskWindowTest, CompactsByStubbingThenCutting) {
  const std::vector<Message> messages = task_conversation(100, 2400);  // 201 messages
  const Pin pins[] = {{0, "The task: tidy the downloads folder."}};
  struct Case {
    const char* name;
    std::uint64_t high_water;
    std::uint64_t low_water;
    std::uint64_t stub_before;
    std::uint64_t cutover;
  };
  const Case cases[] = {
      // 100 results of about 810 tokens: stubbing up to 192 reaches the low water mark.
      {"stubbing is enough", 30000, 15000, 192, 0},
      // Every result but the two newest stubbed and still over: cut in steps of 32, each moved
      // past the result at the step onto the run after it (33, 65, 97).
      {"cutting follows", 8000, 5200, 198, 97},
      {"cutting goes on to the low water mark", 8000, 4000, 198, 161},
  };
  for (const Case& c : cases) {
    TaskWindowRequest r = request_for(messages, pins);
    r.high_water = c.high_water;
    r.low_water = c.low_water;
    const TaskWindow w = task::plan_task(r);
    EXPECT_EQ(w.stub_before, c.stub_before) << c.name;
    EXPECT_EQ(w.cutover, c.cutover) << c.name;
    EXPECT_TRUE(w.fits) << c.name;
    EXPECT_LE(w.tokens, c.low_water) << c.name;
    // The two newest results are whole; the one before the stub bound is a stub.
    EXPECT_EQ(w.messages.back(), messages.back()) << c.name;
    EXPECT_EQ(w.messages[w.messages.size() - 3], messages[198]) << c.name;
    if (c.cutover == 0) {
      EXPECT_EQ(content(w.messages[2]),
                "<result id=\"r-0\">[elided to keep this task inside its context budget: 2400 characters; read it "
                "again with wm.jobs.result(\"job-0\"); do not run it again]</result>")
          << c.name;
    } else {
      // The window opens with the pinned task, the ledger and the note, then the run at the cutover.
      EXPECT_TRUE(content(w.messages[0]).starts_with("The task: tidy the downloads folder.\n<ledger>runs before " +
                                                     std::to_string(c.cutover) + "</ledger>\n<windowed-task count=\"" +
                                                     std::to_string(c.cutover) + "\">"))
          << c.name;
      EXPECT_EQ(w.messages[1], messages[c.cutover]) << c.name;
    }
  }
}

TEST(TaskWindowTest, UncuttableTaskDoesNotFit) {
  // The two newest messages are big results: nothing may be stubbed or cut that would help.
  std::vector<Message> messages = task_conversation(4, 100);
  messages.push_back(UserMessage{"<result id=\"r-8\">" + std::string(9000, 'x') + "</result>"});
  messages.push_back(UserMessage{"<result id=\"r-9\">" + std::string(9000, 'y') + "</result>"});
  TaskWindowRequest r = request_for(messages, {});
  r.high_water = 1000;
  r.low_water = 500;
  const TaskWindow w = task::plan_task(r);
  EXPECT_FALSE(w.fits);
  EXPECT_EQ(w.cutover, 0u);
  EXPECT_EQ(w.stub_before, messages.size() - 2);
  EXPECT_GT(w.tokens, r.high_water);
}

TEST(TaskWindowTest, BoundsOnlyGrowAsTheTaskGoesOn) {
  const Pin pins[] = {{0, "The task."}};
  std::uint64_t stub_before = 0, cutover = 0;
  std::uint64_t moves = 0;
  for (std::uint64_t pairs = 1; pairs <= 150; ++pairs) {
    const std::vector<Message> messages = task_conversation(pairs, 2100);
    TaskWindowRequest r = request_for(messages, pins);
    r.stub_before = stub_before;
    r.cutover = cutover;
    r.high_water = 12000;
    r.low_water = 9000;
    const TaskWindow w = task::plan_task(r);
    EXPECT_TRUE(w.fits) << pairs;
    EXPECT_LE(w.tokens, r.high_water) << pairs;
    EXPECT_GE(w.stub_before, stub_before) << pairs;
    EXPECT_GE(w.cutover, cutover) << pairs;
    // A window never opens on a result whose run was cut away.
    if (w.cutover > 0) EXPECT_FALSE(is_result(messages[w.cutover])) << pairs;
    moves += w.cutover != cutover;
    stub_before = w.stub_before;
    cutover = w.cutover;
  }
  EXPECT_GT(moves, 1u);
}

}  // namespace
}  // namespace orvex_chat::chat::rolling
