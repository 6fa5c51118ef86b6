// A fast-lane turn against a real chat-completions server on 127.0.0.1: the fast and main lanes'
// model streams each attempt's reply, the chat, settings and task store are real ones in a
// temporary home, and every wait of the turn is timed on a watched manual clock.
#include "desktop/chat-lanes/fast_turn.h"

#include <optional>

#include "desktop/chat-lanes/tests/fast_fixture.h"
#include "desktop/chat/turn.h"
#include "libs/testing/eventually.h"

namespace orvex_chat_lanes::lanes::fast {
namespace {

TEST_F(FastTurnTest, AReplyInTheProtocolIsFiledAsOneAssistantMessage) {
  server_.reply(orvex_testing::chat_completions_reply("<say>Hello there.</say><stop/>"));
  const orvex_chat::chat::TurnResult got = run("hi");
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(orvex_json::to_string(*got),
            R"({"answer":"Hello there.","steps":0,"ranCode":false,"turn":1,"turnLimit":8,"tasksRefused":0})");
  EXPECT_EQ(assistant_lines(), std::vector<std::string>{fmt::format("<say persona=\"{}\">Hello there.</say>\n<stop/>", front())});
  EXPECT_EQ(server_.requests().size(), 1u);
  // The heard text is in the request, the context at the start of the newest user message.
  const std::string body = server_.requests()[0].body;
  EXPECT_NE(body.find("hi"), std::string::npos);
}

// Each row: the fast model's reply, what the main model is asked for (if at all), and the turn's
// answer.
TEST_F(FastTurnTest, TheFastModelsBrokenProtocolIsAskedOfTheMainModelOnce) {
  struct Case {
    std::string name;
    std::string fast;
    std::optional<std::string> main;
    std::string answer;
    std::uint64_t steps;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {"plain prose", "Sure, here you go.", "Okay then. <say>Done.</say><stop/>", "Done.", 1,
       "lanes: the fast model task-model failed the protocol (no element of the protocol in the reply); asking the main "
       "model"},
      {"past the length cap", "<say>" + std::string(12001, 'x') + "</say>", "<say>Short.</say><stop/>", "Short.", 1,
       "lanes: the fast model task-model failed the protocol (the reply ran past its length cap); asking the main "
       "model"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.reply(orvex_testing::chat_completions_reply(c.fast));
    if (c.main) server_.reply(orvex_testing::chat_completions_reply(*c.main));
    const orvex_chat::chat::TurnResult got = run("do it");
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got->find("answer"), Value(c.answer)) << orvex_json::to_string(*got);
    EXPECT_EQ(*got->find("steps"), Value(c.steps));
    const std::vector<std::string> warned = warnings();
    EXPECT_NE(std::find(warned.begin(), warned.end(), c.warning), warned.end()) << (warned.empty() ? "" : warned[0]);
  }
}

TEST_F(FastTurnTest, BothAttemptsBrokenFailTheTurn) {
  server_.reply(orvex_testing::chat_completions_reply("Just prose."));
  server_.reply(orvex_testing::chat_completions_reply("More prose."));
  const orvex_chat::chat::TurnResult got = run("do it");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got->find("failed"), Value(true));
  EXPECT_EQ(*got->find("error"), Value("the model's reply was not usable: no element of the protocol in the reply"));
}

TEST_F(FastTurnTest, AModelErrorFailsTheTurnWithoutASecondAttempt) {
  server_.reply(orvex_testing::json_reply(429, R"({"error":{"message":"Rate limit reached","type":"rate_limit"}})"));
  const orvex_chat::chat::TurnResult got = run("do it");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got->find("failed"), Value(true)) << orvex_json::to_string(*got);
  EXPECT_EQ(server_.requests().size(), 1u);
}

// The reply streams its <stop/> and then hangs: 1.5 s later what streamed is filed, with no usage.
TEST_F(FastTurnTest, AStopFollowedByAHeldStreamIsFiledAfterTheGrace) {
  orvex_testing::Gate gate;
  orvex_testing::Reply reply = orvex_testing::sse_reply({delta("<say>Bye.</say><stop/>")});
  reply.steps.push_back(Step::wait(gate));
  reply.steps.push_back(Step::write(orvex_testing::sse_done()));
  server_.reply(std::move(reply));
  auto running = orvex_engine::spawn(engine_, turn(provenance::Origin::host(provenance::Surface::Chat), env_, "bye",
                                                   timeline_, recall::Recalled{}, false, 0, 0));
  ASSERT_TRUE(gate.wait_reached());
  ASSERT_TRUE(clock_->wait_for_alarm(kStopGrace));
  clock_->advance(kStopGrace);
  const orvex_chat::chat::TurnResult got = running.get();
  gate.open();
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(*got->find("answer"), Value("Bye."));
  EXPECT_EQ(assistant_lines(), std::vector<std::string>{fmt::format("<say persona=\"{}\">Bye.</say>\n<stop/>", front())});
}

TEST_F(FastTurnTest, ATurnWhileAnotherHoldsTheChatIsSteered) {
  std::optional<orvex_chat::chat::turn::Turn> other =
      orvex_chat::chat::turn::hear(env_, "first", orvex_chat::chat::stamp::Stamp::person(provenance::Surface::Chat));
  ASSERT_TRUE(other.has_value());
  // A wake does not stop the running turn; after 15 s it is steered.
  auto running = orvex_engine::spawn(engine_, turn(provenance::Origin::inbox(), env_, "mail", timeline_,
                                                   recall::Recalled{}, false, 0, 2));
  for (std::chrono::milliseconds waited{0}; waited < kRunningWait; waited += kRunningPoll) {
    ASSERT_TRUE(clock_->wait_for_alarm(waited + kRunningPoll));
    clock_->advance(kRunningPoll);
  }
  const orvex_chat::chat::TurnResult got = running.get();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(orvex_json::to_string(*got), R"({"steered":true})");
  EXPECT_TRUE(server_.requests().empty());
}

// Tasks start as their closing tags stream; the filed reply claims each once.
TEST_F(FastTurnTest, TasksStartFromTheStreamAndAreFiledOnce) {
  orvex_testing::Gate gate;
  orvex_testing::Reply reply = orvex_testing::sse_reply({delta("<say>On it.</say><task>Read the notes.</task>")});
  reply.steps.push_back(Step::wait(gate));
  reply.steps.push_back(Step::write(delta("<stop/>")));
  reply.steps.push_back(Step::write(orvex_testing::sse_done()));
  server_.reply(std::move(reply));
  auto running = orvex_engine::spawn(engine_, turn(provenance::Origin::host(provenance::Surface::Chat), env_,
                                                   "read my notes", timeline_, recall::Recalled{}, false, 0, 0));
  ASSERT_TRUE(gate.wait_reached());
  ASSERT_TRUE(orvex_testing::eventually([&] { return registry_.get("t1") != nullptr; }));
  EXPECT_EQ(registry_.get("t1")->text(), "Read the notes.");
  gate.open();
  const orvex_chat::chat::TurnResult got = running.get();
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(registry_.all().size(), 1u);
  const std::vector<std::string> filed = assistant_lines();
  ASSERT_EQ(filed.size(), 1u);
  EXPECT_EQ(filed[0], fmt::format("<say persona=\"{}\">On it.</say>\n<task id=\"t1\">Read the notes.</task>\n<stop/>",
                                  front()));
}

// The person stops the turn while the reply streams: the tasks it started are filed in one
// message and called off.
TEST_F(FastTurnTest, AStopDuringTheStreamFilesTheStartedTasksAndCallsThemOff) {
  orvex_testing::Gate gate;
  orvex_testing::Reply reply =
      orvex_testing::sse_reply({delta("<task>Read the notes.</task>"), delta("<task>Sum them up.</task>")});
  reply.steps.push_back(Step::wait(gate));
  reply.steps.push_back(Step::write(orvex_testing::sse_done()));
  server_.reply(std::move(reply));
  // The tasks' own model calls are held to the end: both tasks still run when the stop comes.
  orvex_testing::Gate held;
  for (int i = 0; i < 2; ++i) {
    orvex_testing::Reply waiting = orvex_testing::sse_reply({});
    waiting.steps.push_back(Step::wait(held));
    server_.reply(std::move(waiting));
  }
  auto running = orvex_engine::spawn(engine_, turn(provenance::Origin::host(provenance::Surface::Chat), env_,
                                                   "read my notes", timeline_, recall::Recalled{}, false, 0, 0));
  ASSERT_TRUE(gate.wait_reached());
  ASSERT_TRUE(orvex_testing::eventually([&] { return registry_.all().size() == 2; }));
  (void)env_->interrupt().stop();
  const orvex_chat::chat::TurnResult got = running.get();
  gate.open();
  held.open();
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(*got->find("stopped"), Value(true)) << orvex_json::to_string(*got);
  const std::vector<std::string> filed = assistant_lines();
  ASSERT_EQ(filed.size(), 1u);
  EXPECT_EQ(filed[0], "<task id=\"t1\">Read the notes.</task>\n<task id=\"t2\">Sum them up.</task>");
  for (const auto& task : registry_.all()) {
    EXPECT_TRUE(task->cancel_requested()) << task->id();
    EXPECT_TRUE(task->quiet.load()) << task->id();
  }
}

// A rejected sign-in: the turn fails with the sign-in mark, and the key the error carried reaches
// no chat line and no log line.
TEST_F(FastTurnTest, ARejectedSignInIsMarkedAndItsKeyIsNeverShown) {
  const std::string key = "sk-proj-" + std::string(40, 'k');
  env_->set_redact([key](std::string_view text) {
    std::string out(text);
    for (std::size_t at = out.find(key); at != std::string::npos; at = out.find(key)) out.replace(at, key.size(), "[key]");
    return out;
  });
  server_.reply(orvex_testing::json_reply(401, R"({"error":{"message":"Incorrect API key provided: )" + key + R"("}})"));
  const orvex_chat::chat::TurnResult got = run("hi");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got->find("failed"), Value(true));
  const std::string transcript = env_->chat().transcript();
  EXPECT_NE(transcript.find("[not answered: "), std::string::npos) << transcript;
  EXPECT_EQ(transcript.find(key), std::string::npos) << transcript;
  EXPECT_EQ(orvex_json::to_string(*got).find(key), std::string::npos);
  for (const auto& line : orvex_testing::captured_log().take()) EXPECT_EQ(line.text.find(key), std::string::npos) << line.text;
}

// At the turn limit nothing starts from the stream or the filing, and the model is told it is
// its last turn.
TEST_F(FastTurnTest, AtTheTurnLimitNoTaskStartsAndTheBudgetLineSaysSo) {
  provenance::Origin deep = provenance::Origin::host(provenance::Surface::Chat);
  for (int i = 0; i < 7; ++i) deep = std::move(deep).hop(provenance::HopKind::FollowUp, "t" + std::to_string(i));
  server_.reply(orvex_testing::chat_completions_reply("<say>Last one.</say><task>Read the notes.</task><stop/>"));
  const orvex_chat::chat::TurnResult got = orvex_engine::block_on(
      engine_, turn(deep, env_, "go on", timeline_, recall::Recalled{}, false, 0, 3));
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(*got->find("turn"), Value(8));
  EXPECT_EQ(*got->find("tasksRefused"), Value(1));
  EXPECT_TRUE(registry_.all().empty());
  EXPECT_NE(server_.requests()[0].body.find("for this request: your last. No new task will start."), std::string::npos);
}

// A person's turn stops the one that runs and goes on once it has ended.
TEST_F(FastTurnTest, APersonTurnStopsTheRunningOneAndProceeds) {
  std::optional<orvex_chat::chat::turn::Turn> other =
      orvex_chat::chat::turn::hear(env_, "first", orvex_chat::chat::stamp::Stamp::person(provenance::Surface::Chat));
  ASSERT_TRUE(other.has_value());
  const std::uint64_t before = env_->interrupt().now();
  server_.reply(orvex_testing::chat_completions_reply("<say>Second.</say><stop/>"));
  auto running = orvex_engine::spawn(engine_, turn(provenance::Origin::host(provenance::Surface::Chat), env_, "second",
                                                   timeline_, recall::Recalled{}, false, 0, 0));
  ASSERT_TRUE(clock_->wait_for_alarm(kRunningPoll));
  EXPECT_TRUE(env_->interrupt().is_stopped(before));
  other->release();  // the stopped turn ends
  clock_->advance(kRunningPoll);
  const orvex_chat::chat::TurnResult got = running.get();
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(*got->find("answer"), Value("Second."));
}

// With voice on, each finished sentence is handed to speech while the reply streams, in order.
TEST_F(FastTurnTest, SentencesAreSpokenAsTheyStream) {
  orvex_testing::Gate gate;
  orvex_testing::Reply reply = orvex_testing::sse_reply({delta("<say>First sentence. Second"), delta(" one. Third")});
  reply.steps.push_back(Step::wait(gate));
  reply.steps.push_back(Step::write(delta(" and last.</say><stop/>")));
  reply.steps.push_back(Step::write(orvex_testing::sse_done()));
  server_.reply(std::move(reply));
  auto running = orvex_engine::spawn(engine_, turn(provenance::Origin::host(provenance::Surface::Voice), env_, "talk",
                                                   timeline_, recall::Recalled{}, true, 0, 0));
  ASSERT_TRUE(gate.wait_reached());
  ASSERT_TRUE(orvex_testing::eventually([&] { return env_->said().size() >= 2; }));
  EXPECT_EQ(env_->said(), (std::vector<std::string>{"First sentence.", "Second one."}));
  gate.open();
  ASSERT_TRUE(running.get().has_value());
  EXPECT_EQ(env_->said().back(), "Third and last.");
}

}  // namespace
}  // namespace orvex_chat_lanes::lanes::fast
