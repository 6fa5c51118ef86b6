#include "desktop/chat-lanes/promote.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/chat-lanes/registry.h"
#include "libs/platform/clock/clock.h"
#include "libs/testing/captured_log.h"
#include "desktop/chat/testing/fake_chat_core.h"
#include "libs/testing/json.h"
#include "libs/testing/sqlite_cli.h"

namespace {

namespace promote = orvex_chat_lanes::lanes::promote;
namespace registry = orvex_chat_lanes::lanes::registry;
namespace checkpoint = orvex_chat_lanes::lanes::checkpoint;
namespace provenance = orvex_desktop_permissions::provenance;
using orvex_chat_lanes::lanes::report::Status;
using promote::Ask;

constexpr std::uint64_t kStartMs = 1'760'000'000'000;

TEST(PromoteParse, OneCallIsAnAskAndAnythingElseIsNot) {
  const Ask ask{"t1", "f2", "t3"};
  const struct {
    std::string_view script;
    std::optional<Ask> ask;
  } cases[] = {
      {R"(wm.tasks.promote({"task":"t1","finding":"f2","to":"t3"}))", ask},
      {"  return await wm.tasks.promote({ task: 't1', finding: ' f2 ', to: 't3' }) ; ;  ;\n", ask},
      {"await wm.tasks.promote ({task:'t1',finding:'f2',to:'t3',why:'it helps'});", ask},
      {"wm.tasks.promote({task:'t1',finding:'f2',to:'Conversation'})", Ask{"t1", "f2", "Conversation"}},
      {"wm.tasks.promote({task:'t1',finding:'f2',to:3})", std::nullopt},
      {"wm.tasks.promote({task:'t1',finding:'  ',to:'t3'})", std::nullopt},
      {"wm.tasks.promote({task:'t1',to:'t3'})", std::nullopt},
      {"wm.tasks.promote({task:'t1',finding:'f2',to:'t3'}); wm.tasks.promote({task:'t1',finding:'f3',to:'t3'})",
       std::nullopt},
      {"const x = wm.tasks.promote({task:'t1',finding:'f2',to:'t3'})", std::nullopt},
      {"wm.tasks.promote", std::nullopt},
      {"wm.tasks.promote['x']", std::nullopt},
      {"wm.tasks.promote(not json)", std::nullopt},
      {"return", std::nullopt},
      {"return wm", std::nullopt},
      {"await", std::nullopt},
      {"returnwm.tasks.promote({task:'t1',finding:'f2',to:'t3'})", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(promote::parse(c.script), c.ask) << c.script;
  EXPECT_EQ(ask.script(), R"(wm.tasks.promote({"task":"t1","finding":"f2","to":"t3"}))");
  const Ask quoted{"t\"1", "f<2>", "conversation"};
  EXPECT_EQ(promote::parse(quoted.script()), quoted);
}

struct PromoteTest : ::testing::Test {
  orvex_clock::ManualClock clock{orvex_clock::WallTime{std::chrono::milliseconds(kStartMs)}};
  std::shared_ptr<orvex_testing::FakeChatCore> core = orvex_testing::FakeChatCore::make(clock);
  registry::Registry reg{std::make_shared<orvex_clock::ManualClock>(
      orvex_clock::WallTime{std::chrono::milliseconds(kStartMs)})};
  promote::Caller person{.by = "Vidir", .origin = provenance::Origin::host(provenance::Surface::Voice)};

  std::shared_ptr<registry::Task> task(std::string id,
                                       provenance::Origin origin = provenance::Origin::host(provenance::Surface::Chat)) {
    return reg.create(std::move(id), "look into it", 2, false, std::move(origin));
  }
  // A task with one finding, f1, from a run that worked.
  std::shared_ptr<registry::Task> task_with_finding(std::string id) {
    auto t = task(std::move(id));
    registry::Step step;
    step.run = registry::StepRun{.label = "r1", .source = "return wm.tabs.count()", .run_id = "job-1"};
    step.result = orvex_testing::json(R"({"ok":true,"result":4})");
    t->results.set({*step.result});
    t->push_step(std::move(step));
    return t;
  }
  std::string events_of(std::string_view kind) {
    return orvex_testing::sqlite3_run(core->tasks_path(),
                                      "SELECT payload_json FROM execution_events WHERE kind = '" + std::string(kind) + "';");
  }
};

TEST_F(PromoteTest, RefusalsNameTheirReasonAndChangeNothing) {
  auto source = task_with_finding("t1");
  task("t2")->set_state(registry::State::finished(Status::done));
  task("t5", provenance::Origin::public_chat("twitch", "@viewer", std::nullopt));
  auto viewer_source = task_with_finding("t6");
  viewer_source->taint(provenance::Origin::public_chat("twitch", "@v", std::nullopt));
  auto receiver = task("t3");

  promote::Caller viewer = person;
  viewer.viewer = true;
  promote::Caller public_turn = person;
  public_turn.origin = provenance::Origin::public_chat("twitch", "@v", std::nullopt);
  const struct {
    Ask ask;
    const promote::Caller* caller;
    std::string_view reason;
  } cases[] = {
      {{"t1", "f1", "t3"}, &viewer, "a viewer's request cannot promote a finding"},
      {{"t1", "f1", "t3"}, &public_turn, "a viewer's request cannot promote a finding"},
      {{"t9", "f1", "t3"}, &person, "there is no such task"},
      {{"t6", "f1", "t3"}, &person, "that task came from a viewer, so its findings stay in it"},
      {{"t1", "f7", "t3"}, &person, "that task has no such finding"},
      {{"t1", "f1", "t1"}, &person, "a finding is already in its own task"},
      {{"t1", "f1", "t8"}, &person, "there is no such task to promote to"},
      {{"t1", "f1", "t5"}, &person, "a viewer's task cannot be given another task's findings"},
      {{"t1", "f1", "t2"}, &person, "that task has finished; hand off a new task that names the finding"},
  };
  for (const auto& c : cases) {
    const promote::Outcome outcome = promote::carry_out(*core, reg, c.ask, *c.caller);
    ASSERT_FALSE(outcome.promoted()) << c.reason;
    EXPECT_EQ(outcome.message(c.ask), "<promote-refused task=\"" + c.ask.task + "\" finding=\"" + c.ask.finding +
                                          "\" to=\"" + c.ask.to + "\">" + std::string(c.reason) +
                                          "</promote-refused>");
  }
  EXPECT_TRUE(receiver->pending_promoted().empty());
  EXPECT_FALSE(source->durable.get().uid.has_value());
}

TEST_F(PromoteTest, ToATaskRecordsOnBothRowsDeliversAndTaints) {
  auto source = task_with_finding("t1");
  source->taint(provenance::Origin::mail("ana@example.org", std::nullopt));
  auto receiver = task("t3");
  receiver->set_state(registry::State::finished(Status::blocked));  // a blocked task still takes findings
  const Ask ask{"t1", "f1", "t3"};

  auto& log = orvex_testing::captured_log();
  log.take();
  const promote::Outcome outcome = promote::carry_out(*core, reg, ask, person);
  ASSERT_TRUE(outcome.promoted());
  EXPECT_EQ(outcome.message(ask), R"(<promote-done task="t1" finding="f1" to="t3">Task t3 has it now.</promote-done>)");

  // The source got a row on the way; the promotion names it.
  const std::optional<std::string> uid = source->durable.get().uid;
  ASSERT_TRUE(uid.has_value());
  const checkpoint::Promotion& promotion = std::get<checkpoint::Promotion>(outcome.value);
  EXPECT_EQ(promotion.from_uid, uid);
  EXPECT_EQ(promotion.at_ms, kStartMs);
  EXPECT_EQ(promotion.by, "Vidir");
  EXPECT_EQ(receiver->pending_promoted(), std::vector<checkpoint::Promotion>{promotion});
  EXPECT_EQ(orvex_testing::json(events_of("finding_promoted")), orvex_json::to_value(promotion));
  EXPECT_EQ(orvex_testing::json(events_of("finding_received")), orvex_json::to_value(promotion));
  bool logged = false;
  for (const auto& line : log.take()) {
    logged = logged || (line.level == orvex_log::Level::info && line.text == "lanes: Vidir promoted t1 f1 to t3 (verified)");
  }
  EXPECT_TRUE(logged);

  // The finding came from mail: the receiver's runs are judged by it from now on.
  EXPECT_FALSE(receiver->origin().is_host());
}

TEST_F(PromoteTest, ToTheConversationInAnyCaseShowsTheFinding) {
  task_with_finding("t1");
  const Ask ask{"t1", "f1", "CONVERSATION"};
  const promote::Outcome outcome = promote::carry_out(*core, reg, ask, person);
  ASSERT_TRUE(outcome.promoted());
  EXPECT_EQ(std::get<checkpoint::Promotion>(outcome.value).to, "conversation");
  EXPECT_EQ(outcome.message(ask),
            R"(<promoted from="t1" finding="f1" verified="true" evidence="r1" runs="job-1" by="Vidir">)"
            "ran `return wm.tabs.count()` → 4</promoted>");
  EXPECT_NE(events_of("finding_promoted"), "");
  EXPECT_EQ(events_of("finding_received"), "");
}

}  // namespace
