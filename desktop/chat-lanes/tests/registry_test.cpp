#include "desktop/chat-lanes/registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "desktop/chat-lanes/route.h"
#include "desktop/chat-lanes/rows.h"
#include "desktop/chat-lanes/window_state.h"
#include "libs/platform/text/utf8_cut.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/json.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/task.h"
#include "libs/testing/captured_log.h"

namespace {

namespace registry = orvex_chat_lanes::lanes::registry;
namespace provenance = orvex_desktop_permissions::provenance;
using orvex_chat_lanes::lanes::report::Status;
using registry::Registry;
using registry::State;
using registry::SteerRefusal;
using Kind = SteerRefusal::Kind;

constexpr std::string_view kTarget = "orvex_chat_lanes::lanes::registry";
constexpr std::uint64_t kStartMs = 1'760'000'000'000;

struct RegistryTest : ::testing::Test {
  std::shared_ptr<orvex_clock::ManualClock> clock = std::make_shared<orvex_clock::ManualClock>(
      orvex_clock::WallTime{std::chrono::milliseconds(kStartMs)});
  Registry reg{clock};

  std::shared_ptr<registry::Task> make(std::string id, std::string_view text = "look something up") {
    return reg.create(std::move(id), text, 3, false, provenance::Origin::host(provenance::Surface::Chat));
  }
  void advance_ms(int ms) { clock->advance(std::chrono::milliseconds(ms)); }
};

// Every state a task can be in, by name.
struct NamedState {
  State state;
  std::string_view name;
};

std::ostream& operator<<(std::ostream& os, const NamedState& s) { return os << s.name; }

std::vector<NamedState> every_state() {
  return {
      {State::queued(), "queued"},
      {State::running(), "running"},
      {State(State::WaitingPerson{"a card on screen"}), "waiting_person"},
      {State(State::WaitingTimer{kStartMs + 60'000}), "waiting_timer"},
      {State(State::WaitingAgent{"builder"}), "waiting_agent"},
      {State::finished(Status::done), "done"},
      {State::finished(Status::partial), "partial"},
      {State::finished(Status::failed), "failed"},
      {State::finished(Status::blocked), "blocked"},
      {State::finished(Status::cancelled), "cancelled"},
  };
}

std::vector<std::string> ids_of(const std::vector<std::shared_ptr<registry::Task>>& tasks) {
  std::vector<std::string> ids;
  for (const auto& t : tasks) ids.push_back(t->id());
  return ids;
}

TEST(StateTest, KindsAndNames) {
  std::uint8_t kind = 0;
  for (const NamedState& s : every_state()) {
    EXPECT_EQ(s.state.name(), s.name);
    bool finished = s.name == "done" || s.name == "partial" || s.name == "failed" || s.name == "blocked" ||
                    s.name == "cancelled";
    EXPECT_EQ(s.state.is_finished(), finished) << s;
    EXPECT_EQ(s.state.kind(), finished ? 5 : kind++) << s;
    EXPECT_EQ(s.state.is_blocked(), s.name == "blocked") << s;
  }
}

TEST_F(RegistryTest, CreateMakesAQueuedTaskAndTellsTheChangeCallback) {
  std::vector<std::pair<std::string, std::string>> changes;
  reg.listen([&](std::string_view id, const State& s) { changes.emplace_back(id, s.name()); });
  auto viewer = provenance::Origin::public_chat("discord", "@v", std::nullopt);
  auto task = reg.create("t7", "  \n read the notes  \t", 4, true, viewer);

  EXPECT_EQ(task->text(), "read the notes");
  EXPECT_EQ(task->state(), State::queued());
  EXPECT_EQ(task->created_ms(), kStartMs);
  EXPECT_EQ(task->state_since_ms(), kStartMs);
  EXPECT_EQ(task->step_budget.load(), 64u);
  EXPECT_EQ(task->turn.load(), 4u);
  EXPECT_TRUE(task->spoken());
  EXPECT_EQ(task->slot_pool(), reg.slots());
  EXPECT_EQ(reg.slots()->limit(), 8u);
  EXPECT_EQ(task->corrections(), registry::Corrections{});
  EXPECT_FALSE(task->diagnostics.load());
  EXPECT_TRUE(task->is_viewer());
  // The origin gains one task hop via the id.
  EXPECT_EQ(task->origin(), viewer.hop(provenance::HopKind::Task, "t7"));
  EXPECT_EQ(changes, (std::vector<std::pair<std::string, std::string>>{{"t7", "queued"}}));
}

TEST_F(RegistryTest, NamingSelfDiagnosticsOutrightSetsTheDiagnosticsFlag) {
  EXPECT_TRUE(make("t1", "follow playbook:self-diagnostics and report")->diagnostics.load());
  EXPECT_FALSE(make("t2", "follow playbook:browser-use and report")->diagnostics.load());
}

TEST_F(RegistryTest, TheFiftyFirstFinishedTaskIsPrunedButAnOlderRunningOneStays) {
  auto running = make("t0");
  running->set_state(State::running());
  std::vector<std::string> finished;
  for (int i = 1; i <= 51; ++i) {
    auto t = make("t" + std::to_string(i));
    t->set_state(State::finished(i % 2 == 0 ? Status::done : Status::failed));
    finished.push_back(t->id());
  }
  auto oldest = reg.get("t1");
  ASSERT_EQ(reg.all().size(), 52u);  // pruning happens as a task is created

  auto next = make("t52");
  std::vector<std::string> expected{"t0"};
  expected.insert(expected.end(), finished.begin() + 1, finished.end());
  expected.push_back("t52");
  EXPECT_EQ(ids_of(reg.all()), expected);
  EXPECT_EQ(reg.get("t1"), nullptr);
  EXPECT_EQ(ids_of(reg.active()), (std::vector<std::string>{"t0", "t52"}));
  // A removed record lives on for whoever still holds it.
  EXPECT_EQ(oldest->id(), "t1");
  EXPECT_EQ(oldest->state(), State::finished(Status::failed));
}

TEST_F(RegistryTest, IdsAreTrimmedAndComparedExactly) {
  auto first = make("t1");
  make("t1");  // not checked for uniqueness: the earliest record answers
  make("t10");
  EXPECT_EQ(reg.get("  t1\t"), first);
  EXPECT_EQ(reg.get("T1"), nullptr);
  EXPECT_EQ(reg.get("t"), nullptr);
  EXPECT_TRUE(reg.steer(" t1 ", "also check the footnotes").has_value());
  EXPECT_EQ(first->corrections().pending, (std::vector<std::string>{"also check the footnotes"}));
  EXPECT_TRUE(reg.cancel("\nt1 "));
  EXPECT_TRUE(first->cancel_requested());
}

TEST_F(RegistryTest, CancelOverEveryState) {
  for (const NamedState& s : every_state()) {
    std::string id = "t-" + std::string(s.name);
    auto task = make(id);
    task->set_state(s.state);
    auto notified = task->cancel_notification().notified();
    bool asked = reg.cancel(id);
    EXPECT_EQ(asked, !s.state.is_finished()) << s;
    EXPECT_EQ(task->cancel_requested(), asked) << s;
    EXPECT_EQ(notified.ready(), asked) << s;
    EXPECT_EQ(task->state(), s.state) << s << ": cancelling leaves settling to the run loop";
  }
  EXPECT_FALSE(reg.cancel("t-none"));
}

TEST_F(RegistryTest, AWaiterRegisteredAfterTheRequestStillSeesIt) {
  auto task = make("t1");
  ASSERT_TRUE(reg.cancel("t1"));
  auto late = task->cancel_notification().notified();
  EXPECT_FALSE(late.ready());
  EXPECT_TRUE(task->cancel_requested());  // so the waiter, re-reading after registering, goes on
}

TEST_F(RegistryTest, AnswerOverEveryState) {
  for (const NamedState& s : every_state()) {
    std::string id = "t-" + std::string(s.name);
    auto task = make(id);
    task->set_state(s.state);
    auto answered = reg.answer(id, "  the blue one \n");
    if (!s.state.is_blocked()) {
      EXPECT_EQ(answered, nullptr) << s;
      EXPECT_EQ(task->state(), s.state) << s;
      EXPECT_TRUE(task->take_answers().empty()) << s;
      continue;
    }
    EXPECT_EQ(answered, task);
    EXPECT_EQ(task->state(), State::queued());
    EXPECT_EQ(task->take_answers(), (std::vector<std::string>{"the blue one"}));
    EXPECT_TRUE(task->take_answers().empty());
    // Answering reopens corrections, which finishing as blocked closed.
    EXPECT_FALSE(task->corrections().closed);
    EXPECT_TRUE(reg.steer(id, "prefer the newest").has_value());
  }
  EXPECT_EQ(reg.answer("t-none", "x"), nullptr);
}

// What steering a task in a state answers: accepted, or refused of a kind naming a state.
struct SteerCase {
  NamedState state;
  bool cancel_first = false;
  std::optional<SteerRefusal> refusal;
};

std::ostream& operator<<(std::ostream& os, const SteerCase& c) {
  return os << c.state << (c.cancel_first ? " (stop requested)" : "");
}

TEST_F(RegistryTest, SteerOverEveryState) {
  std::vector<SteerCase> cases;
  for (const NamedState& s : every_state()) {
    std::optional<SteerRefusal> refusal;
    if (s.state.is_blocked()) refusal = SteerRefusal{Kind::waiting_on_answer, {}};
    else if (s.state.is_finished()) refusal = SteerRefusal{Kind::ended, std::string(s.name)};
    cases.push_back({s, false, refusal});
    // A stop requested but not yet settled ends steering, naming the current state.
    if (!s.state.is_finished()) cases.push_back({s, true, SteerRefusal{Kind::ended, std::string(s.name)}});
  }
  int n = 0;
  for (const SteerCase& c : cases) {
    std::string id = "t" + std::to_string(++n);
    auto task = make(id);
    task->set_state(c.state.state);
    if (c.cancel_first) {
      ASSERT_TRUE(reg.cancel(id));
    }
    int steps = 0;
    reg.listen_steps([&](std::string_view) { ++steps; });
    auto steered = reg.steer(id, "  use the second source ");
    if (c.refusal) {
      ASSERT_FALSE(steered.has_value()) << c;
      EXPECT_EQ(steered.error(), *c.refusal) << c;
      EXPECT_TRUE(task->corrections().pending.empty()) << c;
      EXPECT_EQ(steps, 0) << c;
    } else {
      ASSERT_TRUE(steered.has_value()) << c;
      EXPECT_EQ(*steered, task);
      EXPECT_EQ(task->corrections().pending, (std::vector<std::string>{"use the second source"})) << c;
      EXPECT_EQ(steps, 1) << c;
    }
  }
  auto missing = reg.steer("t404", "x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), (SteerRefusal{Kind::no_such_task, {}}));
}

TEST(SteerRefusalTest, CodesAndMessages) {
  struct Case {
    SteerRefusal refusal;
    std::string_view code;
    std::string_view message;
  };
  const Case cases[] = {
      {{Kind::no_such_task, {}}, "not_found", "no task t3 is held, so nothing was delivered"},
      {{Kind::ended, "partial"},
       "finished",
       "task t3 has ended (partial), so the correction was not delivered; hand off a new task that says what to "
       "do differently"},
      {{Kind::waiting_on_answer, {}},
       "blocked",
       "task t3 is waiting on an answer to its question; the assistant passes the answer on with <task "
       "id=\"t3\">, which resumes it"},
  };
  for (const Case& c : cases) {
    auto error = c.refusal.error("t3");
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.message, c.message);
  }
}

// A report is accepted only when no correction waits: closing then is one step with the check, so
// a correction either comes first (and the task carries on) or is refused as ended.
TEST_F(RegistryTest, CorrectionsCloseForAReportOnlyWhenNoneIsPending) {
  auto task = make("t6");
  task->set_state(State::running());
  ASSERT_TRUE(reg.steer("t6", "look again").has_value());
  EXPECT_FALSE(task->close_corrections_unless_pending());
  EXPECT_FALSE(task->corrections().closed);
  EXPECT_EQ(task->take_corrections(), std::vector<std::string>{"look again"});
  EXPECT_TRUE(task->close_corrections_unless_pending());
  EXPECT_EQ(reg.steer("t6", "too late").error(), (SteerRefusal{Kind::ended, "running"}));
}

TEST_F(RegistryTest, FinishingWithTwoPendingCorrectionsCountsAndLogsThem) {
  auto& log = orvex_testing::captured_log();
  auto task = make("t5");
  task->set_state(State::running());
  ASSERT_TRUE(reg.steer("t5", "first").has_value());
  ASSERT_TRUE(reg.steer("t5", "second").has_value());
  log.take();
  advance_ms(1500);

  task->set_state(State::finished(Status::done));
  auto lines = log.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, orvex_log::Level::warn);
  EXPECT_EQ(lines[0].target, kTarget);
  EXPECT_EQ(lines[0].text, "lanes: task t5 ended with 2 correction(s) it never read");
  EXPECT_EQ(task->corrections(), (registry::Corrections{{}, 0, 2, true}));
  EXPECT_EQ(task->finished_ms(), kStartMs + 1500);
  EXPECT_EQ(task->state_since_ms(), kStartMs + 1500);

  // Finishing again drops nothing more and logs nothing.
  task->set_state(State::finished(Status::done));
  EXPECT_TRUE(log.take().empty());
  EXPECT_EQ(task->corrections().undelivered, 2u);
}

TEST_F(RegistryTest, CorrectionsTakenForAStepCountAsDeliveredAndAreLogged) {
  auto& log = orvex_testing::captured_log();
  auto task = make("t6");
  log.take();
  ASSERT_TRUE(reg.steer("t6", "a").has_value());
  auto lines = log.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, orvex_log::Level::info);
  EXPECT_EQ(lines[0].target, kTarget);
  EXPECT_EQ(lines[0].text, "lanes: task t6 was given a correction for its next step");
  EXPECT_EQ(task->take_corrections(), (std::vector<std::string>{"a"}));
  task->set_state(State::finished(Status::partial));
  EXPECT_EQ(task->corrections(), (registry::Corrections{{}, 1, 0, true}));
  EXPECT_TRUE(log.take().empty());  // nothing was left unread
}

TEST_F(RegistryTest, SetStateNotifiesEveryCallEvenWithoutAChange) {
  std::vector<std::string> names;
  reg.listen([&](std::string_view, const State& s) { names.emplace_back(s.name()); });
  auto task = make("t1");
  task->set_state(State::running());
  task->set_state(State::running());
  task->set_state(State(State::WaitingTimer{5}));
  EXPECT_EQ(names, (std::vector<std::string>{"queued", "running", "running", "waiting_timer"}));
  EXPECT_EQ(task->finished_ms(), std::nullopt);
}

TEST_F(RegistryTest, TheSameProgressTextCallsNoStepCallback) {
  auto task = make("t1");
  std::vector<std::string> stepped;
  reg.listen_steps([&](std::string_view id) { stepped.emplace_back(id); });

  task->set_progress("  reading page 2 \n");
  EXPECT_EQ(stepped.size(), 1u);
  advance_ms(250);
  task->set_progress("reading page 2");
  EXPECT_EQ(stepped.size(), 1u);
  EXPECT_EQ(task->progress(), "reading page 2");
  EXPECT_EQ(task->progress_ms(), kStartMs + 250);  // the stamp moves all the same
  task->set_progress("reading page 3");
  EXPECT_EQ(stepped, (std::vector<std::string>{"t1", "t1"}));
}

TEST_F(RegistryTest, RunsAndStepsCallTheStepCallback) {
  auto task = make("t1");
  int stepped = 0;
  reg.listen_steps([&](std::string_view) { ++stepped; });
  advance_ms(40);
  task->start_run("return 1;", "task-t1-r1-x");
  EXPECT_EQ(task->run_in_flight(), (registry::RunInFlight{"return 1;", "task-t1-r1-x", kStartMs + 40}));
  registry::Step step;
  step.reply = "<run>return 1;</run>";
  step.run = registry::StepRun{"r1", "return 1;", "task-t1-r1-x"};
  task->push_step(step);
  EXPECT_EQ(task->run_in_flight(), std::nullopt);
  EXPECT_EQ(task->steps(), std::vector<registry::Step>{step});
  task->stepped();
  EXPECT_EQ(stepped, 3);
}

TEST_F(RegistryTest, TitlesCollapseWhiteSpace) {
  struct Case {
    std::optional<std::string_view> given;
    std::optional<std::string> kept;
  };
  const Case cases[] = {
      {"  Weekly\n\treport  draft ", "Weekly report draft"},
      {"Notes\u2003from\u00a0Monday", "Notes from Monday"},
      {" \n\t ", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  auto task = make("t1");
  for (const Case& c : cases) {
    task->set_title("earlier");
    task->set_title(c.given);
    EXPECT_EQ(task->given_title(), c.kept);
  }
}

TEST_F(RegistryTest, TaintLowersTheOriginOnlyForOutsideInput) {
  auto task = make("t1");
  auto before = task->origin();
  task->taint(provenance::Origin::host(provenance::Surface::Voice));
  EXPECT_EQ(task->origin(), before);
  EXPECT_FALSE(task->is_viewer());

  auto viewer = provenance::Origin::public_chat("twitch", "@w", "m1");
  task->taint(viewer);
  EXPECT_EQ(task->origin(), before.with_input(viewer));
  EXPECT_TRUE(task->is_viewer());
}

orvex_engine::Task<orvex_chat_lanes::lanes::scheduler::Slot> take_slot(
    std::shared_ptr<orvex_chat_lanes::lanes::scheduler::Slots> pool) {
  co_return co_await pool->acquire();
}

TEST_F(RegistryTest, KeepingASlotReleasesTheOneHeldBefore) {
  orvex_engine::Engine engine(1);
  auto task = make("t1");
  auto pool = task->slot_pool();
  auto take = [&] { return orvex_engine::block_on(engine, take_slot(pool)); };

  task->give_back_slot();  // nothing held: nothing happens
  EXPECT_EQ(pool->in_use(), 0u);
  task->keep_slot(take());
  EXPECT_TRUE(task->holds_slot());
  EXPECT_EQ(pool->in_use(), 1u);
  task->keep_slot(take());
  EXPECT_EQ(pool->in_use(), 1u);
  task->give_back_slot();
  EXPECT_FALSE(task->holds_slot());
  EXPECT_EQ(pool->in_use(), 0u);
}

TEST_F(RegistryTest, FinishedAt) {
  auto unfinished = make("t1");
  unfinished->set_finished_ms(kStartMs);  // a stored time does not make it finished
  auto done = make("t2");
  advance_ms(9);
  done->set_state(State::finished(Status::done));
  auto far = make("t3");
  far->set_state(State::finished(Status::failed));
  far->set_finished_ms(UINT64_MAX);

  EXPECT_EQ(reg.finished_at("t0"), registry::FinishedAt(registry::NotHeld{}));
  EXPECT_EQ(reg.finished_at("t1"), registry::FinishedAt(registry::Unfinished{}));
  EXPECT_EQ(reg.finished_at(" t2 "), registry::FinishedAt(static_cast<std::int64_t>(kStartMs + 9)));
  EXPECT_EQ(reg.finished_at("t3"), registry::FinishedAt(INT64_MAX));
}

TEST_F(RegistryTest, RestoreReplacesTheHeldRecordAtTheEnd) {
  make("t1");
  make("t2");
  make("t3");
  int calls = 0;
  reg.listen([&](std::string_view, const State&) { ++calls; });
  reg.listen_steps([&](std::string_view) { ++calls; });

  orvex_chat_lanes::lanes::checkpoint::Checkpoint cp;
  cp.task = "t1";
  cp.turn = 12;
  cp.origin = provenance::Origin::mail("ops@example.org", "e9").hop(provenance::HopKind::Task, "t1");
  cp.created_ms = 1'000;
  cp.title = "  Old \n title ";
  cp.model = "small-model";
  cp.window.limit = 64'000;
  cp.window.factor_quarters = 4;
  cp.loaded = {"fs", "playbook:steering"};
  cp.read_only = true;
  std::vector<orvex_json::Value> results{orvex_json::Object{{"ok", true}}};
  std::vector<rurodi_model::model::Message> messages{rurodi_model::model::UserMessage{"hello"},
                                                     rurodi_model::model::UserMessage{"again"}};
  auto restored = registry::Task::restored("t1", "look something up", "0b6f-uid", cp, messages, results, {},
                                           reg.listeners(),
                                           clock);
  reg.restore(restored);

  EXPECT_EQ(ids_of(reg.all()), (std::vector<std::string>{"t2", "t3", "t1"}));
  EXPECT_EQ(reg.get("t1"), restored);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(restored->slot_pool(), reg.slots());
  EXPECT_EQ(restored->state(), State::queued());
  EXPECT_TRUE(restored->is_restored());
  EXPECT_EQ(restored->created_ms(), 1'000u);
  EXPECT_EQ(restored->turn.load(), 12u);
  EXPECT_FALSE(restored->spoken());
  EXPECT_EQ(restored->origin(), cp.origin);  // exactly as stored, no further hop
  EXPECT_EQ(restored->given_title(), "Old title");
  EXPECT_EQ(restored->model(), "small-model");
  EXPECT_EQ(restored->window.get(), cp.window);
  EXPECT_EQ(restored->loaded.get(), cp.loaded);
  EXPECT_TRUE(restored->diagnostics.load());
  EXPECT_EQ(restored->durable.get(), (registry::Durable{2, 1, "0b6f-uid"}));
  EXPECT_EQ(restored->messages.get(), messages);
  EXPECT_EQ(restored->results.get(), results);
}

TEST_F(RegistryTest, ACallbackMayCallBackIntoTheRegistry) {
  std::vector<std::string> seen;
  reg.listen([&](std::string_view id, const State& s) {
    // Reads the list and the task's own state, steers it, and hands off a follow-up once.
    auto task = reg.get(id);
    seen.push_back(std::string(id) + " " + std::string(s.name()) + " " + std::string(task->state().name()) +
                   " active " + std::to_string(reg.active().size()));
    if (s.is_finished()) {
      auto refused = reg.steer(id, "too late");
      seen.push_back(refused.has_value() ? "accepted" : std::string(refused.error().state));
      if (id == "t1") reg.create("t2", "follow up", 0, false, task->origin());
    }
  });
  reg.listen_steps([&](std::string_view id) { seen.push_back("step " + std::string(id) + " " +
                                                              std::to_string(reg.get(id)->corrections().pending.size())); });
  auto t1 = make("t1");
  ASSERT_TRUE(reg.steer("t1", "hurry").has_value());
  t1->set_state(State::finished(Status::done));
  EXPECT_EQ(seen, (std::vector<std::string>{"t1 queued queued active 1", "step t1 1", "t1 done done active 0",
                                            "done", "t2 queued queued active 1"}));
}

// Eight threads steer while the run loop takes corrections and the task settles: every correction
// sent is pending, delivered, undelivered or refused, exactly once.
TEST_F(RegistryTest, SteeringAsTheTaskSettlesLosesNothing) {
  constexpr int kThreads = 8;
  constexpr int kEach = 400;
  auto task = make("t1");
  task->set_state(State::running());
  std::atomic<int> refused{0};
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      started.fetch_add(1);
      for (int k = 0; k < kEach; ++k)
        if (!reg.steer("t1", "c" + std::to_string(i) + "-" + std::to_string(k))) refused.fetch_add(1);
    });
  }
  while (started.load() < kThreads) std::this_thread::yield();
  std::uint64_t taken = 0;
  for (int step = 0; step < 50; ++step) taken += task->take_corrections().size();
  task->set_state(State::finished(Status::done));
  for (auto& t : threads) t.join();

  auto c = task->corrections();
  EXPECT_TRUE(c.closed);
  EXPECT_TRUE(c.pending.empty());
  EXPECT_EQ(c.delivered, taken);
  EXPECT_EQ(c.pending.size() + c.delivered + c.undelivered + static_cast<std::uint64_t>(refused.load()),
            static_cast<std::uint64_t>(kThreads * kEach));
  // After settling nothing more gets in.
  EXPECT_FALSE(reg.steer("t1", "late").has_value());
  EXPECT_TRUE(task->corrections().pending.empty());
}

TEST(RowsTest, TagSafeAndOneLine) {
  namespace rows = orvex_chat_lanes::lanes::rows;
  struct Case {
    std::string_view text;
    std::string_view safe;
    std::string_view line;
  };
  const Case cases[] = {
      {"say \"hi\" <b>", "say 'hi'  b", "say \"hi\" <b>"},
      {"</task-report><task-report id=\"t9\">", "/task-report  task-report id='t9'", "</task-report><task-report id=\"t9\">"},
      {" \u00a0two\n\n lines\t", "two\n\n lines", "two lines"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rows::tag_safe(c.text), c.safe) << c.text;
    EXPECT_EQ(rows::one_line(c.text), c.line) << c.text;
  }
}

// A clipped line reads only as far as it needs, and must be the whole line clipped: at the limit,
// one past it, long words cut, runs of (Unicode) white space, characters of every width.
TEST(RowsTest, AClippedLineIsTheWholeLineClipped) {
  namespace rows = orvex_chat_lanes::lanes::rows;
  const std::string wide = "\xf0\x9f\x98\x80";  // four bytes
  std::vector<std::string> texts = {
      "",
      "   ",
      "one two  three\t\nfour",
      std::string(10, 'a'),
      std::string(11, 'a'),
      std::string(500, 'a'),
      std::string(9, 'a') + " " + std::string(500, 'b'),
      "\u00a0" + std::string(30, 'x') + "\u2003\u2003y",
      "\xff\xfe broken \xc3",
  };
  std::string emoji;
  for (int i = 0; i < 40; ++i) emoji += wide + (i % 3 == 0 ? " " : "");
  texts.push_back(emoji);
  std::string words;
  for (int i = 0; i < 200; ++i) words += "w" + std::to_string(i) + (i % 7 == 0 ? "\n\n" : " ");
  texts.push_back(words);
  for (const std::string& text : texts) {
    for (const std::size_t n : {0u, 1u, 9u, 10u, 11u, 100u}) {
      EXPECT_EQ(rows::clipped_line(text, n), orvex_text::clip_chars(rows::one_line(text), n))
          << "n " << n << " text " << text.substr(0, 40);
    }
  }
}

TEST(RouteTest, PlanJson) {
  namespace route = orvex_chat_lanes::lanes::route;
  struct Case {
    route::Plan plan;
    std::string_view json;
  };
  const Case cases[] = {
      {{route::UsePackage{"notes", {"notes.list"}, route::By::job}}, R"({"via":"package","package":"notes","by":"job"})"},
      {{route::InstallPackage{"maps", "Maps", route::By::name}}, R"({"via":"install","package":"maps","by":"name"})"},
      {{route::BrowserAsked{}}, R"({"via":"browser","reason":"asked"})"},
      {{route::Ambiguous{{"a", "b"}}}, R"({"via":"browser","reason":"ambiguous","packages":["a","b"]})"},
      {{route::NoPackage{}}, R"({"via":"browser","reason":"noPackage"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(orvex_json::to_json(c.plan.to_json()), c.json);
}

TEST(WindowStateTest, JsonKeepsItsKeyOrderAndIgnoresUnknownKeys) {
  using orvex_chat_lanes::lanes::task_window::WindowState;
  WindowState w{64000, 3, 2, true, 5, 128000, 41000, true, 7};
  const std::string_view text =
      R"({"limit":64000,"stubBefore":3,"cut":2,"overflowed":true,"factorQuarters":5,"context":128000,)"
      R"("used":41000,"usedMeasured":true,"compactions":7})";
  EXPECT_EQ(orvex_json::to_json(w), text);
  auto read = orvex_json::from_text<WindowState>(
      R"({"compactions":7,"later":{"x":1},"limit":64000,"stubBefore":3,"cut":2,"overflowed":true,)"
      R"("factorQuarters":5,"context":128000,"used":41000,"usedMeasured":true})");
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(*read, w);
  EXPECT_FALSE(orvex_json::from_text<WindowState>(R"({"limit":1})").has_value());
}

}  // namespace
