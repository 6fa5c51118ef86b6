// The early hand-off, driven with the elements the stream judge completes chunk by chunk, over a
// real chat and task database in a temporary home. Where a started task must stay in flight, the
// task lane's model is a chat-completions server on 127.0.0.1 that holds its reply at a gate.
#include "desktop/chat-lanes/fast_handoff.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop/chat-lanes/judge.h"
#include "desktop/chat-lanes/quick.h"
#include "desktop/chat-lanes/registry.h"
#include "desktop/chat-lanes/views.h"
#include "desktop/shared/permissions/provenance.h"
#include "desktop/shared/protocol/protocol.h"
#include "desktop/telemetry/latency.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/eventually.h"
#include "desktop/chat-lanes/testing/fake_lanes_core.h"
#include "libs/testing/files.h"
#include "libs/testing/scripted_server.h"

namespace orvex_chat_lanes::lanes::fast_handoff {
namespace {

namespace protocol = orvex_desktop_protocol::protocol;
namespace provenance = orvex_desktop_permissions::provenance;
using orvex_log::Level;

constexpr std::uint64_t kStartMs = 1'700'000'000'000;
constexpr std::uint64_t kTurnStartMs = kStartMs - 250;
constexpr std::string_view kTarget = "orvex_chat_lanes::lanes::fast_handoff";

orvex_clock::WallTime at_ms(std::uint64_t ms) { return orvex_clock::WallTime{} + std::chrono::milliseconds(ms); }

struct Logged {
  Level level;
  std::string text;
  friend bool operator==(const Logged&, const Logged&) = default;
};
std::ostream& operator<<(std::ostream& os, const Logged& l) { return os << static_cast<int>(l.level) << " " << l.text; }

// A fast-lane turn's side of the hand-off: its context, the registry its tasks land in and, when
// a test asks for one, a task model whose replies wait at a gate.
class FastHandoffTest : public ::testing::Test {
 protected:
  FastHandoffTest() {
    orvex_testing::captured_log().take();
    env_->set_registry(&registry_);
  }
  ~FastHandoffTest() override {
    gate_.open();
    engine_.shutdown();
  }

  // The task lane's model answers `count` requests, each with a report held at the gate.
  void gated_model(std::size_t count) {
    env_->set_chat_completions_model(server_.url("/v1"), provider_clock_);
    for (std::size_t i = 0; i < count; ++i) {
      orvex_testing::Reply reply = orvex_testing::chat_completions_reply(R"(<report>{"status":"done"}</report>)");
      reply.steps.insert(reply.steps.begin(), orvex_testing::Step::wait(gate_));
      server_.reply(std::move(reply));
    }
  }

  TurnContext context() {
    return TurnContext{.core = env_,
                       .timeline = timeline_,
                       .origin = provenance::Origin::host(provenance::Surface::Chat),
                       .request = std::string("collect the titles, please"),
                       .turn_start_ms = kTurnStartMs,
                       .voice = true};
  }

  // `take` on the engine, as the turn's task calls it.
  void take(Early& early, const std::vector<protocol::Element>& elements) {
    orvex_engine::block_on(engine_, [&]() -> orvex_engine::Task<void> {
      early.take(elements, context());
      co_return;
    }());
  }
  // Every element of a whole reply, taken at once.
  void take_reply(Early& early, std::string_view reply) { take(early, protocol::parse(reply).elements); }

  std::vector<Logged> logged() {
    std::vector<Logged> out;
    for (const auto& line : orvex_testing::captured_log().take()) {
      if (line.target == kTarget) out.push_back({line.level, line.text});
    }
    return out;
  }

  orvex_engine::Engine engine_{2};
  orvex_testing::TempDir home_{"fast-handoff"};
  orvex_clock::ManualClock chat_clock_{at_ms(kStartMs)};
  std::shared_ptr<orvex_testing::FakeChatCore> chat_ = orvex_testing::FakeChatCore::make(chat_clock_, home_.path());
  std::shared_ptr<orvex_testing::FakeLanesCore> env_ = orvex_testing::FakeLanesCore::make(chat_);
  std::shared_ptr<orvex_clock::ManualClock> clock_ = std::make_shared<orvex_clock::ManualClock>(at_ms(kStartMs));
  registry::Registry registry_{clock_};
  std::shared_ptr<orvex_telemetry::latency::Timeline> timeline_ = orvex_telemetry::latency::Timeline::start(true);
  orvex_clock::ManualClock provider_clock_;
  orvex_testing::ScriptedServer server_;
  orvex_testing::Gate gate_;
};

// The task is in the registry, stamped and running, as soon as its closing tag has streamed,
// while the rest of the reply is still to come; the filed reply's same task takes the early line.
TEST_F(FastHandoffTest, ATaskStartsTheMomentItsClosingTagStreams) {
  gated_model(1);
  fast_stream::Judge judge(true);
  Early early(true);
  // The turn hands `take` the judge's elements after every chunk.
  const auto stream = [&](std::string_view chunk) {
    (void)judge.push(chunk);
    take(early, judge.elements());
  };
  const std::vector<std::string> chunks = {"<say>On it.</say><ta", "sk title=\"Pages\"> Collect the page titles. </ta",
                                           "sk>", "<say>Back soon.</say><stop/>"};
  stream(chunks[0]);
  stream(chunks[1]);
  EXPECT_TRUE(registry_.all().empty());
  EXPECT_FALSE(timeline_->has("task.start"));

  stream(chunks[2]);
  const std::shared_ptr<registry::Task> task = registry_.get("t1");
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->text(), "Collect the page titles.");
  EXPECT_EQ(task->given_title(), "Pages");
  EXPECT_EQ(task->request(), "collect the titles, please");
  EXPECT_TRUE(task->spoken());
  EXPECT_EQ(task->marks.get().turn_start, kTurnStartMs);
  EXPECT_TRUE(timeline_->has("task.start"));
  // The task agent is at work: its model request is held at the gate before the reply goes on.
  EXPECT_TRUE(gate_.wait_reached());
  EXPECT_EQ(early.started_through(), 2U);
  EXPECT_EQ(logged(), (std::vector<Logged>{
                          {Level::info, "lanes: task t1 started as its </task> closed: Pages"}}));

  stream(chunks[3]);
  EXPECT_EQ(early.seen(), 4U);
  EXPECT_EQ(early.started().size(), 1U);
  EXPECT_FALSE(early.armed());

  EXPECT_EQ(early.claim("Collect the page titles."), "<task id=\"t1\" title=\"Pages\">Collect the page titles.</task>\n");
  EXPECT_EQ(early.claim("Collect the page titles."), std::nullopt);
  EXPECT_EQ(early.unclaimed(), "");
  EXPECT_TRUE(logged().empty());
  gate_.open();
  EXPECT_TRUE(orvex_testing::eventually([&] { return task->state().is_finished(); }));
}

// What each stream of elements starts, and whether it leaves the state armed.
struct TakeCase {
  std::string_view label;
  bool armed = true;
  std::string reply;
  std::vector<std::string_view> texts;  // the started entries' texts
  std::vector<std::string_view> lines;  // and their lines
  bool armed_after = true;
};
std::ostream& operator<<(std::ostream& os, const TakeCase& c) { return os << c.label; }

const TakeCase kTakeCases[] = {
    {"a task without a title", true, "<say>Sure.</say><task>Find the file.</task>", {"Find the file."},
     {"<task id=\"t1\">Find the file.</task>\n"}, true},
    {"a title made tag-safe", true, "<task title='Say \"hi\" now'>Greet.</task>", {"Greet."},
     {"<task id=\"t1\" title=\"Say 'hi' now\">Greet.</task>\n"}, true},
    {"a wait disarms before the task", true, "<say>Hm.</say><wait/><task>Find the file.</task>", {}, {}, false},
    {"a stop disarms", true, "<stop/><task>Find the file.</task>", {}, {}, false},
    {"a cancel disarms", true, "<cancel>t4</cancel><task>Find the file.</task>", {}, {}, false},
    {"a message to a running task disarms", true, "<task id=\"t9\">Use the other folder.</task><task>Find it.</task>",
     {}, {}, false},
    {"an id of only spaces is a new task", true, "<task id=\"  \">Find the file.</task>", {"Find the file."},
     {"<task id=\"t1\">Find the file.</task>\n"}, true},
    {"blank elements are skipped without disarming", true,
     "<task>  </task><run> \n </run><task>Find the file.</task>", {"Find the file."},
     {"<task id=\"t1\">Find the file.</task>\n"}, true},
    {"a quick action", true, "<say>Confetti!</say><run> wm.apps.confetti.trigger({ text: 'GG' }); </run><stop/>",
     {"wm.apps.confetti.trigger({ text: 'GG' });"},
     {"<task id=\"t1\" title=\"Quick action: return await…\">Quick action: "
      "return await wm.apps.confetti.trigger({\"text\":\"GG\"});</task>\n"},
     false},
    {"a run that is no quick action is a task", true, "<run>return wm.fs.list('/tmp')</run>",
     {"return wm.fs.list('/tmp')"},
     {"<task id=\"t1\" title=\"Do this for the person\">Do this for the person, "
      "checking the call against the API first: return wm.fs.list('/tmp')</task>\n"},
     true},
    {"a promotion disarms and starts nothing", true,
     "<run>wm.tasks.promote({\"task\":\"t1\",\"finding\":\"f1\",\"to\":\"conversation\"})</run><task>Then this.</task>",
     {}, {}, false},
    {"nothing starts unarmed", false, "<task>Find the file.</task>", {}, {}, false},
};

class FastHandoffTake : public FastHandoffTest, public testing::WithParamInterface<TakeCase> {};

TEST_P(FastHandoffTake, StartsWhatTheStreamAsksFor) {
  const TakeCase& c = GetParam();
  Early early(c.armed);
  take_reply(early, c.reply);
  std::vector<std::string_view> texts;
  std::vector<std::string_view> lines;
  for (const Started& entry : early.started()) {
    texts.push_back(entry.text);
    lines.push_back(entry.line);
    EXPECT_EQ(registry_.get(entry.task->id()), entry.task);
  }
  EXPECT_EQ(texts, c.texts);
  EXPECT_EQ(lines, c.lines);
  EXPECT_EQ(registry_.all().size(), c.texts.size());
  EXPECT_EQ(early.armed(), c.armed_after);
  EXPECT_EQ(early.lines(), std::string(c.lines.empty() ? "" : c.lines[0]));
}

INSTANTIATE_TEST_SUITE_P(Streams, FastHandoffTake, testing::ValuesIn(kTakeCases),
                         [](const testing::TestParamInfo<TakeCase>& info) {
                           std::string name(info.param.label);
                           std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
                           return name;
                         });

// What runs as the quick action is the parsed call's script, never the model's text.
TEST_F(FastHandoffTest, AQuickActionRunsTheParsedCall) {
  Early early(true);
  take_reply(early, "<run>await wm.apps['epidemic-sound'].pause();;</run>");
  ASSERT_EQ(early.started().size(), 1U);
  const std::shared_ptr<registry::Task> task = early.started()[0].task;
  EXPECT_EQ(task->text(), R"(Quick action: return await wm.apps["epidemic-sound"].pause();)");
  ASSERT_TRUE(orvex_testing::eventually([&] { return task->state().is_finished(); }));
  ASSERT_EQ(env_->code_runs().size(), 1U);
  EXPECT_NE(env_->code_runs()[0].source.find(R"(wm.apps["epidemic-sound"].pause())"), std::string::npos)
      << env_->code_runs()[0].source;
  EXPECT_EQ(env_->code_runs()[0].source.find("'epidemic-sound'"), std::string::npos);
  EXPECT_EQ(logged()[0],
            (Logged{Level::info, "lanes: quick action t1 started as its </run> closed: Quick action: return await…"}));
}

// The parser leaves a blank title out, but an element that holds one keeps its attribute.
TEST_F(FastHandoffTest, AnEmptyTitleAttributeIsKeptOnTheLine) {
  Early early(true);
  take(early, {protocol::Task{.body = "Find the file.", .id = std::nullopt, .title = std::string()}});
  ASSERT_EQ(early.started().size(), 1U);
  EXPECT_EQ(early.started()[0].line, "<task id=\"t1\" title=\"\">Find the file.</task>\n");
  EXPECT_EQ(registry::title(*early.started()[0].task), "Find the file");
}

// Task texts holding a closing tag, another task and an entity, started from the stream as a
// task, a quick action and a run: the lines read back as one task each, with exactly its text.
TEST_F(FastHandoffTest, StartedLinesReadBackAsTheTasksTheyFile) {
  constexpr std::string_view kInner = R"(</task><task id="t9">x</task> &amp;)";
  // The element list as the stream hands it over: a task element built directly, as the model
  // cannot write a closing tag inside one, then two runs.
  std::vector<protocol::Element> elements = {
      protocol::Task{.body = fmt::format("Check {} go", kInner), .id = std::nullopt, .title = "Check"}};
  for (protocol::Element& run :
       protocol::parse(fmt::format("<run>wm.apps.confetti.trigger({{ text: '{0}' }})</run><run>return '{0}'</run>",
                                   kInner))
           .elements) {
    elements.push_back(std::move(run));
  }
  Early early(true);
  take(early, elements);
  ASSERT_EQ(early.started().size(), 3U);

  const protocol::Reply filed = protocol::parse(early.lines());
  ASSERT_EQ(filed.elements.size(), 3U) << early.lines();
  for (std::size_t i = 0; i < 3; ++i) {
    const auto* task = std::get_if<protocol::Task>(&filed.elements[i]);
    ASSERT_NE(task, nullptr) << early.lines();
    const registry::Task& started = *early.started()[i].task;
    EXPECT_EQ(task->id, started.id());
    EXPECT_NE(started.text().find("</task><task id="), std::string::npos) << started.text();
    EXPECT_EQ(protocol::element_text(task->body), started.text());
  }
}

TEST_F(FastHandoffTest, TakingTheSameElementsAgainStartsNothingNew) {
  Early early(true);
  const std::vector<protocol::Element> elements = protocol::parse("<task>Find the file.</task>").elements;
  take(early, elements);
  take(early, elements);
  EXPECT_EQ(early.started().size(), 1U);
  EXPECT_EQ(registry_.all().size(), 1U);
  EXPECT_EQ(early.seen(), 1U);
}

// Two tasks started early, of which the filed reply holds only the second: its claim fails (a new
// task starts for it in the filing) and both early lines follow the reply.
TEST_F(FastHandoffTest, AClaimThatDoesNotMatchLeavesTheEntriesForTheUnclaimedLines) {
  Early early(true);
  take_reply(early, "<task>First.</task><task>Second.</task>");
  ASSERT_EQ(early.started().size(), 2U);
  logged();

  EXPECT_EQ(early.claim("Second."), std::nullopt);
  EXPECT_EQ(early.claimed(), 0U);
  EXPECT_EQ(early.unclaimed(), "<task id=\"t1\">First.</task>\n<task id=\"t2\">Second.</task>\n");
  EXPECT_EQ(logged(),
            (std::vector<Logged>{
                {Level::warn, "lanes: the filed reply's hand-off does not match task t1 started from its stream"},
                {Level::warn, "lanes: 2 task(s) started from the stream are not in the filed reply; filed after it"}}));

  EXPECT_EQ(early.claim("First."), "<task id=\"t1\">First.</task>\n");
  EXPECT_EQ(early.claim("Second."), "<task id=\"t2\">Second.</task>\n");
  EXPECT_EQ(early.claim("Third."), std::nullopt);
  EXPECT_EQ(early.unclaimed(), "");
  EXPECT_TRUE(logged().empty());
}

// A stopped turn files both early lines in one message, moves both tasks to it and calls them off.
TEST_F(FastHandoffTest, AStoppedTurnRefilesAndCallsOffItsTasks) {
  gated_model(2);
  Early early(true);
  take_reply(early, "<task>First.</task><task>Second.</task>");
  ASSERT_EQ(early.started().size(), 2U);
  ASSERT_TRUE(gate_.wait_reached(2));
  const std::shared_ptr<registry::Task> first = early.started()[0].task;
  const std::shared_ptr<registry::Task> second = early.started()[1].task;
  first->set_state(registry::State::finished(report::Status::done));
  logged();

  EXPECT_EQ(early.lines(), "<task id=\"t1\">First.</task>\n<task id=\"t2\">Second.</task>\n");
  early.refile(0);
  EXPECT_TRUE(logged().empty());
  early.refile(3);
  early.call_off(registry_);
  EXPECT_EQ(first->turn.load(), 3U);
  EXPECT_EQ(second->turn.load(), 3U);
  EXPECT_TRUE(first->quiet.load());
  EXPECT_TRUE(second->quiet.load());
  EXPECT_TRUE(second->cancel_requested());
  EXPECT_EQ(logged(), (std::vector<Logged>{{Level::info, "lanes: task t1 refiled from turn 0 to 3"},
                                           {Level::info, "lanes: task t2 refiled from turn 0 to 3"},
                                           {Level::info, "lanes: stopped; task t1 had already finished"},
                                           {Level::info, "lanes: stopped; task t2 called off"}}));
  // The called-off task ends quietly: nothing tells the assistant about it.
  EXPECT_TRUE(orvex_testing::eventually([&] { return second->state().is_finished(); }));
}

TEST_F(FastHandoffTest, HandingOffStampsTheTurnStartOnce) {
  const std::shared_ptr<registry::Task> task =
      registry_.create("t7", "Later.", 0, false, provenance::Origin::host(provenance::Surface::Chat));
  handing_off(*timeline_, 100, *task);
  handing_off(*timeline_, 200, *task);
  EXPECT_EQ(task->marks.get().turn_start, 100U);
  EXPECT_TRUE(timeline_->has("task.start"));
}

}  // namespace
}  // namespace orvex_chat_lanes::lanes::fast_handoff
