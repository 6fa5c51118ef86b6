// The lanes installed into the chat: every door of a turn reaches the fast lane with its kind,
// recall and origin; a live-chat wake answers the claimed messages; a released environment
// answers "unavailable"; and a workbench turn waits for the chat to be quiet.
#include "desktop/chat-lanes/install.h"

#include <optional>
#include <set>

#include "desktop/chat-lanes/tests/fast_fixture.h"
#include "desktop/chat-lanes/quick.h"
#include "desktop/chat-lanes/subagent_loop.h"
#include "desktop/chat-lanes/subagent_run.h"
#include "desktop/chat-lanes/workbench_turn.h"
#include "desktop/chat/turn.h"
#include "libs/testing/eventually.h"
#include "libs/testing/json.h"

namespace orvex_chat_lanes::lanes::fast {
namespace {

using orvex_chat::chat::stamp::Entry;
using orvex_testing::json;

class InstallTest : public FastTurnTest {
 protected:
  InstallTest() { install(env_); }
  ~InstallTest() override {
    // The relays are the process's; the next test's environment installs its own.
    subagent::set_relay(nullptr);
    subagent::set_tell(nullptr);
    quick::set_workbench_turn(nullptr);
  }

  orvex_chat::chat::TurnResult handled(std::string text, Entry entry, bool voice = false) {
    const orvex_chat::chat::PersonTurnHandler handler = env_->chat().person_turn_handler();
    EXPECT_NE(handler, nullptr);
    return orvex_engine::block_on(engine_, (*handler)(env_, std::move(text), entry, voice, timeline_));
  }
  std::string fact(std::string_view key) const {
    const Value json = timeline_->to_json();
    const Value* found = json.find("facts")->find(key);
    return found != nullptr ? orvex_json::to_string(*found) : std::string("(none)");
  }
};

TEST_F(InstallTest, EachDoorReachesTheFastLaneWithItsKindRecallAndOrigin) {
  struct Case {
    std::string name;
    Entry entry;
    bool voice;
    bool counts_person_turn;
    bool recalls;
    std::string origin_badge;
  };
  const std::vector<Case> cases = {
      {"typed at the console", Entry::Person, false, true, true, provenance::Origin::host(provenance::Surface::Chat).badge()},
      {"spoken", Entry::Person, true, true, true, provenance::Origin::host(provenance::Surface::Voice).badge()},
      {"a command-port client", Entry::CommandPort, false, true, true, provenance::Origin::command_port().badge()},
      {"an unknown door counts as the command port", static_cast<Entry>(5), false, true, true,
       provenance::Origin::command_port().badge()},
      {"a wake without an origin waiting", Entry::Wake, false, false, false, provenance::Origin::inbox().badge()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.reply(orvex_testing::chat_completions_reply("<say>Yes.</say><stop/>"));
    clock_->advance(std::chrono::seconds(1));  // a person turn is numbered by its time
    const std::uint64_t person_turns = env_->chat().person_turn();
    const std::size_t cues = env_->recall_cues().size();
    const orvex_chat::chat::TurnResult got = handled("hello", c.entry, c.voice);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got->find("answer"), Value("Yes."));
    EXPECT_EQ(env_->chat().person_turn() != person_turns, c.counts_person_turn);
    EXPECT_EQ(env_->recall_cues().size(), cues + (c.recalls ? 1 : 0));
    EXPECT_EQ(fact("origin"), orvex_json::to_string(Value(c.origin_badge)));
    EXPECT_EQ(fact("lane"), R"("fast")");
  }
}

TEST_F(InstallTest, AWakeTakesTheWaitingOriginOnce) {
  const provenance::Origin mail = provenance::Origin::mail("ana@example.org", std::nullopt);
  env_->set_wake_origin(mail);
  server_.reply(orvex_testing::chat_completions_reply("<say>Mail.</say><stop/>"));
  server_.reply(orvex_testing::chat_completions_reply("<say>More.</say><stop/>"));
  ASSERT_TRUE(handled("new mail", Entry::Wake).has_value());
  EXPECT_EQ(fact("origin"), orvex_json::to_string(Value(mail.badge())));
  ASSERT_TRUE(handled("new mail", Entry::Wake).has_value());
  EXPECT_EQ(fact("origin"), orvex_json::to_string(Value(provenance::Origin::inbox().badge())));
}

// Two events wait; one cannot be claimed. One line reaches the model and only the claimed event
// is settled, as answered; an answer of spaces would settle it as skipped.
TEST_F(InstallTest, ALiveChatWakeAnswersTheMessagesItClaimed) {
  env_->set_inbox_list(json(R"({"events": [
      {"id": "e1", "payload": {"author": "ana", "platform": "twitch", "message": "hi bot"}},
      {"id": "e2", "payload": {"author": "bo", "message": "yo"}}], "total": 2})"));
  std::set<std::string> claimed;
  env_->set_inbox_claim([&](std::string_view, std::string_view id) -> orvex_testing::FakeLanesCore::Result {
    if (id == "e2") return std::unexpected(orvex_wm_types::error::ApiError("conflict", "held"));
    if (!claimed.insert(std::string(id)).second) return Value();
    return json(R"({"claimed": true})");
  });
  std::vector<std::string> settled;
  env_->set_inbox_settle([&](std::string_view id, std::string_view, const std::optional<std::string>& result,
                             std::string_view) -> orvex_testing::FakeLanesCore::Result {
    settled.push_back(std::string(id) + " " + result.value_or(""));
    return Value(orvex_json::Object{});
  });
  server_.reply(orvex_testing::chat_completions_reply("<say>Hi Ana!</say><stop/>"));
  const orvex_chat::chat::TurnResult got = handled("Live chat first: answer the stream.", Entry::Wake);
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(fact("liveChat"), "1");
  EXPECT_EQ(settled, std::vector<std::string>{"e1 answered"});
  const std::string body = server_.requests().back().body;
  EXPECT_NE(body.find("ana (twitch): hi bot"), std::string::npos);
  EXPECT_EQ(body.find("bo (chat)"), std::string::npos);
  ASSERT_EQ(env_->recall_cues().size(), 1u);
  EXPECT_EQ(env_->recall_cues()[0].names, std::vector<std::string>{"ana"});
  EXPECT_TRUE(env_->recall_cues()[0].live);
}

TEST(InstallReleased, AReleasedEnvironmentAnswersUnavailableWithoutTouchingTheChat) {
  orvex_engine::Engine engine{1};
  orvex_clock::ManualClock clock;
  std::shared_ptr<orvex_testing::FakeChatCore> chat = orvex_testing::FakeChatCore::make(clock);
  std::shared_ptr<orvex_testing::FakeLanesCore> lanes = orvex_testing::FakeLanesCore::make(chat);
  install(lanes);
  lanes.reset();
  const orvex_chat::chat::PersonTurnHandler handler = chat->chat().person_turn_handler();
  ASSERT_NE(handler, nullptr);
  const orvex_chat::chat::TurnResult got = orvex_engine::block_on(
      engine, (*handler)(chat, "hello", Entry::Person, false, orvex_telemetry::latency::Timeline::start(false)));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().code, "unavailable");
  EXPECT_EQ(got.error().message, "the workbench is shutting down");
  EXPECT_EQ(chat->chat().len(), 0u);
  EXPECT_EQ(chat->chat().person_turn(), 0u);
  engine.shutdown();
  subagent::set_relay(nullptr);
  subagent::set_tell(nullptr);
  quick::set_workbench_turn(nullptr);
}

// The person spoke 800 ms ago: the workbench turn waits until 1200 ms of silence have passed.
TEST_F(InstallTest, AWorkbenchTurnWaitsForTheCallToBeQuiet) {
  env_->fake_chat().voice_call(true);
  clock_->advance(std::chrono::milliseconds(800));
  server_.reply(orvex_testing::chat_completions_reply("<say>Task t1 is done.</say><stop/>"));
  auto told = orvex_engine::spawn(engine_, workbench_turn("<task-report id=\"t1\">done</task-report>",
                                                          provenance::Origin::host(provenance::Surface::Chat), env_, "t1"));
  ASSERT_TRUE(clock_->wait_for_alarm(std::chrono::milliseconds(1000)));
  EXPECT_TRUE(server_.requests().empty());
  clock_->advance(std::chrono::milliseconds(200));
  ASSERT_TRUE(clock_->wait_for_alarm(std::chrono::milliseconds(1200)));
  EXPECT_TRUE(server_.requests().empty());
  clock_->advance(std::chrono::milliseconds(200));
  told.get();
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_NE(server_.requests()[0].body.find("task-report"), std::string::npos);
}

// A turn that runs for good: the workbench turn goes ahead after 60 s, and the fast lane then
// waits for the running turn as any turn does (here it is steered after 15 s more).
TEST_F(InstallTest, AWorkbenchTurnGoesAheadAfterSixtySecondsBesideABusyTurn) {
  std::optional<orvex_chat::chat::turn::Turn> busy =
      orvex_chat::chat::turn::hear(env_, "first", orvex_chat::chat::stamp::Stamp::person(provenance::Surface::Chat));
  ASSERT_TRUE(busy.has_value());
  auto told = orvex_engine::spawn(engine_, workbench_turn("news", provenance::Origin::host(provenance::Surface::Chat),
                                                          env_, "t1"));
  std::chrono::milliseconds at{0};
  for (; at < kQuietWaitLimit; at += kQuietPoll) {
    ASSERT_TRUE(clock_->wait_for_alarm(at + kQuietPoll));
    clock_->advance(kQuietPoll);
  }
  for (std::chrono::milliseconds waited{0}; waited < kRunningWait; waited += kRunningPoll) {
    ASSERT_TRUE(clock_->wait_for_alarm(at + waited + kRunningPoll));
    clock_->advance(kRunningPoll);
  }
  told.get();
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace orvex_chat_lanes::lanes::fast
