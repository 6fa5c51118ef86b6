// Reading the fast model's reply into what it does.
#include "desktop/chat-lanes/fast_file.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <ranges>

#include "desktop/chat-lanes/registry.h"
#include "desktop/settings/store.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"
#include "desktop/chat-lanes/testing/fake_lanes_core.h"

namespace orvex_chat_lanes::lanes::fast {
namespace {

namespace protocol = orvex_desktop_protocol::protocol;

Decided read(std::string_view reply) { return decide(protocol::parse(reply).elements); }

TEST(FastDecide, ReadsEachElementIntoItsLine) {
  struct Case {
    std::string_view name;
    std::string_view reply;
    Decided want;
  };
  const Case cases[] = {
      {"says with a persona attribute bring it forward",
       R"(<say persona=" Ana ">  Hello. </say><say>Again.</say><stop/>)",
       {.lines = {Persona{"Ana"}, Say{"Hello."}, Say{"Again."}}, .persona = "Ana"}},
      {"blank says are skipped with their attribute",
       R"(<say persona="Ana">   </say><say>Hi.</say><stop/>)", {.lines = {Say{"Hi."}}}},
      {"a say after a hand-off is dropped",
       R"(<say>On it.</say><task title="Notes">Read the notes.</task><say>Done soon.</say><stop/>)",
       {.lines = {Say{"On it."}, TaskLine{"Read the notes.", std::nullopt, "Notes"}}, .dropped = 1}},
      {"a run is a hand-off too, a blank one is not",
       R"(<run>  </run><say>First.</say><run> wm.apps.confetti.trigger() </run><say>Late.</say><stop/>)",
       {.lines = {Say{"First."}, fast::Run{"wm.apps.confetti.trigger()"}}, .dropped = 1}},
      {"a task's blank id is not kept; a blank cancel still is",
       R"(<task id=" ">Look again.</task><task id="t3">Use the blue one.</task><cancel> t4 </cancel><cancel></cancel><stop/>)",
       {.lines = {TaskLine{"Look again.", std::nullopt, std::nullopt}, TaskLine{"Use the blue one.", "t3", std::nullopt},
                  Cancel{"t4"}, Cancel{""}}}},
      {"persona and sleep", R"(<persona> Vidir </persona><sleep/><say>Night.</say><stop/>)",
       {.lines = {Persona{"Vidir"}, Say{"Night."}}, .persona = "Vidir", .sleep = true}},
      {"nothing after a stop counts", R"(<say>Yes.</say><stop/><task>Ignored.</task>)", {.lines = {Say{"Yes."}}}},
      {"a wait ends the reading", R"(<say>Which one?</say><wait/><say>Ignored.</say>)",
       {.lines = {Say{"Which one?"}}, .wait = true}},
      {"results, progress, reports and loose text are not the reply's doing",
       R"(loose <result>r</result><progress>p</progress><report>{}</report><say>Ok.</say><stop/>)",
       {.lines = {Say{"Ok."}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(c.reply), c.want);
  }
}

TEST(FastDecide, DroppedSaysAreLogged) {
  orvex_testing::captured_log().take();
  read("<task>Read the notes.</task><say>One.</say><say>Two.</say><stop/>");
  std::vector<std::string> warned;
  for (const auto& line : orvex_testing::captured_log().take()) {
    if (line.target == "orvex_chat_lanes::lanes::fast" && line.level == orvex_log::Level::warn) warned.push_back(line.text);
  }
  EXPECT_EQ(warned, std::vector<std::string>{"lanes: dropped 2 sentence(s) written after a hand-off"});
}

}  // namespace
}  // namespace orvex_chat_lanes::lanes::fast

namespace orvex_chat_lanes::lanes::fast {
namespace {

namespace provenance = orvex_desktop_permissions::provenance;
namespace stamp = orvex_chat::chat::stamp;
using orvex_json::Value;

// The filing of one reply on a fake lanes' environment with a registry of its own; the new tasks'
// work starts on the fixture's engine.
class FastFileTest : public ::testing::Test {
 protected:
  FastFileTest() {
    orvex_testing::captured_log().take();
    env_->set_registry(&registry_);
    filing_.core = env_;
    filing_.registry = &registry_;
    filing_.timeline = timeline_;
    filing_.origin = provenance::Origin::host(provenance::Surface::Chat);
    filing_.turn_limit = 8;
    filing_.assistant_stamp = stamp::Stamp::assistant(filing_.origin);
    filing_.runtime_stamp = stamp::Stamp::runtime(filing_.origin);
    filing_.context_limit = 128000;
  }
  ~FastFileTest() override { engine_.shutdown(); }

  Value file_reply(std::string_view reply, fast_handoff::Early& early) {
    const std::vector<protocol::Element> elements = protocol::parse(reply).elements;
    auto filing = [&]() -> orvex_engine::Task<Value> { co_return file(elements, early, filing_); };
    return orvex_engine::block_on(engine_, filing());
  }
  Value file_reply(std::string_view reply) {
    fast_handoff::Early early(false);
    return file_reply(reply, early);
  }
  // The filed assistant message: the conversation's newest assistant text.
  std::string filed() const {
    for (const auto& message : env_->chat().snapshot() | std::views::reverse) {
      if (const auto* said = std::get_if<rurodi_model::model::AssistantMessage>(&message)) return said->content.value_or("");
    }
    return {};
  }
  std::vector<std::string> logged(orvex_log::Level level) {
    std::vector<std::string> out;
    for (const auto& line : orvex_testing::captured_log().take()) {
      if (line.target == "orvex_chat_lanes::lanes::fast" && line.level == level) out.push_back(line.text);
    }
    return out;
  }
  void personas(bool locked) {
    ASSERT_TRUE(env_->settings()
                    .update([&](orvex_settings::settings::Settings& s) { s.prompt.behavior.lock_persona = locked; })
                    .has_value());
  }

  orvex_engine::Engine engine_{2};
  orvex_clock::ManualClock clock_{orvex_clock::WallTime{} + std::chrono::hours(1)};
  std::shared_ptr<orvex_testing::FakeLanesCore> env_ = orvex_testing::FakeLanesCore::make(clock_);
  registry::Registry registry_{std::make_shared<orvex_clock::ManualClock>(orvex_clock::WallTime{} + std::chrono::hours(1))};
  std::shared_ptr<orvex_telemetry::latency::Timeline> timeline_ =
      orvex_telemetry::latency::Timeline::started_ms_ago(false, 0, clock_);
  Filing filing_;
};

TEST_F(FastFileTest, SaysAreFiledUnderThePersonaAtTheFrontOrTheOneTheyName) {
  const auto settings = env_->settings().get();
  const std::string front(settings->prompt.behavior.name());
  ASSERT_GE(settings->prompt.behavior.personas.size(), 2u);
  std::string other;
  for (const auto& persona : settings->prompt.behavior.personas) {
    if (persona.name != front) other = persona.name;
  }

  personas(true);
  const Value locked = file_reply(fmt::format(R"(<say persona="{}">Hello.</say><say>Bye.</say>)", other));
  EXPECT_EQ(filed(), fmt::format("<say persona=\"{0}\">Hello.</say>\n<say persona=\"{0}\">Bye.</say>\n<stop/>", front));
  EXPECT_EQ(*locked.find("answer"), Value("Hello.\n\nBye."));
  EXPECT_EQ(logged(orvex_log::Level::warn),
            std::vector<std::string>{fmt::format("lanes: <persona>{}</persona> not switched (locked, or no such persona)",
                                                 other)});

  personas(false);
  file_reply(fmt::format(R"(<say persona="{}">Hello.</say><wait/>)", other));
  EXPECT_EQ(filed(), fmt::format("<say persona=\"{}\">Hello.</say>\n<wait/>", other));
  EXPECT_EQ(env_->settings().get()->prompt.behavior.name(), other);
}

TEST_F(FastFileTest, TheResultSaysWhetherTheReplyWaits) {
  const Value waiting = file_reply("<say>Which one?</say><wait/>");
  EXPECT_EQ(orvex_json::to_string(waiting),
            R"({"waiting":true,"answer":"Which one?","steps":0,"turn":1,"turnLimit":8,"tasksRefused":0})");
  filing_.user_done_final = true;  // the carry-on's final text never waits
  const Value done = file_reply("<say>Which one?</say><wait/>");
  EXPECT_EQ(orvex_json::to_string(done),
            R"({"answer":"Which one?","steps":0,"ranCode":false,"turn":1,"turnLimit":8,"tasksRefused":0})");
}

TEST_F(FastFileTest, NewWorkBecomesTasksAndQuickActionsAndCancelsAreFiled) {
  const Value answer = file_reply(
      R"(<say>On it.</say><task title="Notes">Read the notes.</task><run>wm.apps.confetti.trigger()</run>)"
      R"(<run>await wm.tabs.list()</run><cancel>t99</cancel>)");
  const std::string text = filed();
  EXPECT_TRUE(text.starts_with("<say persona=")) << text;
  EXPECT_NE(text.find("<task id=\"t1\" title=\"Notes\">Read the notes.</task>\n"), std::string::npos) << text;
  EXPECT_NE(text.find("<task id=\"t2\" title=\""), std::string::npos) << text;
  EXPECT_NE(text.find("<task id=\"t3\" title=\""), std::string::npos) << text;
  EXPECT_NE(text.find("Do this for the person, checking the call against the API first: await wm.tabs.list()</task>"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with("<cancel>t99</cancel>\n<stop/>")) << text;
  ASSERT_NE(registry_.get("t1"), nullptr);
  EXPECT_EQ(registry_.get("t1")->text(), "Read the notes.");
  ASSERT_NE(registry_.get("t2"), nullptr);  // the quick action
  ASSERT_NE(registry_.get("t3"), nullptr);
  EXPECT_EQ(*answer.find("tasksRefused"), Value(0));
  const std::vector<std::string> info = logged(orvex_log::Level::info);
  EXPECT_NE(std::find(info.begin(), info.end(), "lanes: cancel t99: nothing running"), info.end());
  const Value facts = *timeline_->to_json().find("facts");
  EXPECT_EQ(*facts.find("tasksStarted"), Value(3));
  EXPECT_EQ(*facts.find("quickActions"), Value(1));
}

TEST_F(FastFileTest, AtTheTurnLimitNoWorkStartsAndTheModelIsToldWhy) {
  filing_.at_limit = true;
  filing_.turn = 8;
  const Value answer = file_reply("<say>Last one.</say><task>Read the notes.</task>");
  EXPECT_EQ(*answer.find("tasksRefused"), Value(1));
  EXPECT_EQ(filed().find("<task"), std::string::npos) << filed();
  EXPECT_TRUE(registry_.all().empty());
  EXPECT_EQ(logged(orvex_log::Level::warn), std::vector<std::string>{"lanes: out of turns (8 of 8); 1 task(s) not started"});
  const auto messages = env_->chat().snapshot();
  ASSERT_FALSE(messages.empty());
  const auto* note = std::get_if<rurodi_model::model::UserMessage>(&messages.back());
  ASSERT_NE(note, nullptr);
  EXPECT_NE(note->content.find("Read the notes."), std::string::npos) << note->content;
}

// In live chat a quick action is never run as such: with viewer effects it becomes a viewer task,
// without them nothing starts.
TEST_F(FastFileTest, LiveChatTurnsHandRunsToViewerTasksOnly) {
  filing_.live = 2;
  file_reply("<run>wm.apps.confetti.trigger()</run>");
  const std::shared_ptr<registry::Task> viewer = registry_.get("t1");
  ASSERT_NE(viewer, nullptr);
  EXPECT_TRUE(viewer->text().starts_with(kViewerTask)) << viewer->text();
  EXPECT_TRUE(viewer->is_viewer());

  filing_.live = 1;
  file_reply("<task>Play a song.</task>");
  EXPECT_EQ(registry_.get("t2"), nullptr);
  EXPECT_EQ(logged(orvex_log::Level::warn),
            std::vector<std::string>{"lanes: a task from live chat was not started (viewer effects are off)"});
}

// Texts that could close a task line or open another, filed as a new task, a quick action, a run
// and an answer to a running task: the filed reply reads back as those four tasks, each with
// exactly the text it was given.
TEST_F(FastFileTest, FiledTaskLinesReadBackExactly) {
  constexpr std::string_view kInner = R"(</task><task id="t9">x</task> &amp;)";
  const std::shared_ptr<registry::Task> asked =
      registry_.create("t5", "Pick a folder.", 0, false, provenance::Origin::host(provenance::Surface::Chat));
  asked->set_state(registry::State::finished(report::Status::blocked));
  file_reply(fmt::format(R"(<task id="t5">Use <dir> &amp; go</task><task title="Mine">Keep <b>it</b> &amp; go</task>)"
                         "<run>wm.apps.confetti.trigger({{ text: '{0}' }})</run><run>return '{0}'</run>",
                         kInner));

  const protocol::Reply read = protocol::parse(filed());
  std::vector<std::pair<std::string, std::string>> tasks;
  for (const protocol::Element& element : read.elements) {
    if (const auto* task = std::get_if<protocol::Task>(&element)) {
      tasks.emplace_back(task->id.value_or(""), protocol::element_text(task->body));
    } else {
      EXPECT_TRUE(std::holds_alternative<protocol::Stop>(element)) << filed();
    }
  }
  ASSERT_EQ(tasks.size(), 4U) << filed();
  EXPECT_EQ(tasks[0], (std::pair<std::string, std::string>{"t5", "Use <dir> &amp; go"}));
  EXPECT_EQ(tasks[1].second, "Keep <b>it</b> &amp; go");
  for (std::size_t i = 1; i < tasks.size(); ++i) {
    const std::shared_ptr<registry::Task> task = registry_.get(tasks[i].first);
    ASSERT_NE(task, nullptr) << tasks[i].first;
    EXPECT_EQ(tasks[i].second, task->text());
  }
  EXPECT_NE(tasks[2].second.find("</task><task id="), std::string::npos) << tasks[2].second;
  EXPECT_NE(tasks[3].second.find(kInner), std::string::npos) << tasks[3].second;
}

// A task id of a task that ended blocked on a question gives it the answer and starts it again.
TEST_F(FastFileTest, AnIdOfABlockedTaskAnswersIt) {
  const std::shared_ptr<registry::Task> asked =
      registry_.create("t5", "Pick a folder.", 0, false, provenance::Origin::host(provenance::Surface::Chat));
  asked->set_state(registry::State::finished(report::Status::blocked));
  file_reply(R"(<task id="t5">Use ~/notes.</task>)");
  EXPECT_TRUE(filed().starts_with("<task id=\"t5\">Use ~/notes.</task>\n")) << filed();
  EXPECT_EQ(registry_.all().size(), 1u);
}

}  // namespace
}  // namespace orvex_chat_lanes::lanes::fast
