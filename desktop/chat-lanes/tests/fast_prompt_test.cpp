#include "desktop/chat-lanes/fast_prompt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/chat-lanes/checkpoint.h"
#include "desktop/chat-lanes/quick.h"
#include "desktop/chat-lanes/registry.h"
#include "desktop/chat-lanes/spoken.h"
#include "desktop/chat/behavior.h"
#include "desktop/chat/prompt.h"
#include "desktop/settings/settings.h"
#include "desktop/settings/store.h"
#include "libs/platform/clock/clock.h"
#include "desktop/chat-lanes/testing/fake_lanes_core.h"

namespace {

namespace prompt = orvex_chat_lanes::lanes::prompt;
namespace registry = orvex_chat_lanes::lanes::registry;
namespace provenance = orvex_desktop_permissions::provenance;
namespace behavior = orvex_chat::chat::behavior;
using orvex_chat_lanes::lanes::report::Status;
using orvex_settings::settings::Settings;
using registry::State;

constexpr std::uint64_t kStartMs = 1'760'000'000'000;

// ---- the system prompt -------------------------------------------------------------------------

struct FastSystemTest : ::testing::Test {
  orvex_clock::ManualClock clock{orvex_clock::WallTime{std::chrono::milliseconds(kStartMs)}};
  std::shared_ptr<orvex_testing::FakeLanesCore> core = orvex_testing::FakeLanesCore::make(clock);

  void change(const std::function<void(Settings&)>& f) {
    auto saved = core->settings().update(f);
    if (!saved) throw std::runtime_error(saved.error().debug_string());
  }
  std::shared_ptr<const Settings> settings() { return core->settings().get(); }
};

// What the person's settings leave untouched: everything up to the hint under "What was on
// screen".
std::string through_hint(std::uint64_t steps) {
  return std::string(prompt::built_in_fast()) + "\n\n" + prompt::budget_paragraph(steps) + "\n\n" +
         orvex_chat_lanes::lanes::quick::rules() + "\n\n## What was on screen\n\n" +
         std::string(orvex_chat::chat::prompt::kContextNote) + "\n" + std::string(prompt::kScreenHint) + "\n";
}

TEST_F(FastSystemTest, BudgetNamesTheStepLimitOfATask) {
  change([](Settings& s) { s.turn_limits.subagent_turns = 3; });
  const std::string text = prompt::fast_system(*core, false);
  EXPECT_NE(text.find("\n\n**Task budget.** Each task you hand off may take 3 steps, and it works inside one "
                      "context budget of its own: it starts from what your `<task>` says, not from this "
                      "conversation.\n\n**Quick actions.**"),
            std::string::npos);
  // A limit beyond the settings' range is held to it, as the task agents themselves are.
  change([](Settings& s) { s.turn_limits.subagent_turns = 9'000; });
  EXPECT_NE(prompt::fast_system(*core, false).find("may take 500 steps"), std::string::npos);
}

TEST_F(FastSystemTest, StandingInstructionsFollowTheHintAndTheBehaviourBlockEnds) {
  struct Case {
    std::optional<std::string> instructions;
    std::string house;  // what follows the hint line's break
  };
  const Case cases[] = {
      {std::nullopt, ""},
      {"", ""},
      {"  \n ", ""},
      {"  Keep answers to one sentence.\n", orvex_chat::chat::prompt::house_rules("Keep answers to one sentence.")},
  };
  for (const Case& c : cases) {
    change([&](Settings& s) { s.instructions = c.instructions; });
    const std::string text = prompt::fast_system(*core, false);
    const Settings& now = *settings();
    // The behaviour step drops the trailing line break and appends its block after a blank line.
    std::string unstyled = through_hint(now.turn_limits.subagent()) + c.house;
    EXPECT_EQ(text, behavior::apply(unstyled, false, now.prompt.behavior)) << c.instructions.value_or("<none>");
    if (c.house.empty()) {
      EXPECT_TRUE(text.starts_with(through_hint(64) + "\n" + behavior::block(false, now.prompt.behavior)));
    }
  }
}

TEST_F(FastSystemTest, DebugModeStylesWithTheDebugBlock) {
  change([](Settings& s) { s.prompt.response_mode = orvex_settings::mode::ResponseMode::Debug; });
  const Settings& now = *settings();
  EXPECT_EQ(prompt::fast_system(*core, false), behavior::apply(through_hint(64), true, now.prompt.behavior));
}

TEST_F(FastSystemTest, OnACallTheCallSectionAndLanguageNoteFollow) {
  change([](Settings& s) { s.voice.language = "de"; });
  const std::string plain = prompt::fast_system(*core, false);
  const std::string german = prompt::fast_system(*core, true);
  ASSERT_TRUE(german.starts_with(plain));
  const std::string german_tail = german.substr(plain.size());
  EXPECT_TRUE(german_tail.starts_with("\n\n## You are on a call\n\n"));
  EXPECT_EQ(german, orvex_chat_lanes::spoken::spoken_note(plain, "de"));

  // An unknown code keeps the call section and drops only the language note.
  change([](Settings& s) { s.voice.language = "xx"; });
  const std::string unknown = prompt::fast_system(*core, true);
  ASSERT_TRUE(unknown.starts_with(plain));
  const std::string unknown_tail = unknown.substr(plain.size());
  EXPECT_TRUE(unknown_tail.starts_with("\n\n## You are on a call\n\n"));
  EXPECT_EQ(unknown_tail.find("**Answer in"), std::string::npos);
  ASSERT_TRUE(german_tail.starts_with(unknown_tail));
  EXPECT_TRUE(german_tail.substr(unknown_tail.size()).starts_with("\n\n**Answer in German**"));

  // Off a call nothing of it appears.
  EXPECT_EQ(plain.find("## You are on a call"), std::string::npos);
}

// The turn takes the prompt kept from an earlier turn; it must be the one the settings give now.
TEST_F(FastSystemTest, KeptPromptIsTheFreshOneAfterEachSettingsChange) {
  struct Case {
    std::string_view name;
    std::function<void(Settings&)> change;
  };
  const Case cases[] = {
      {"standing instructions", [](Settings& s) { s.instructions = "Keep answers to one sentence."; }},
      {"task steps", [](Settings& s) { s.turn_limits.subagent_turns = 7; }},
      {"debug mode", [](Settings& s) { s.prompt.response_mode = orvex_settings::mode::ResponseMode::Debug; }},
      {"call language", [](Settings& s) { s.voice.language = "de"; }},
      {"instructions again", [](Settings& s) { s.instructions = "Answer in full sentences."; }},
      {"nothing changed, saved again", [](Settings&) {}},
  };
  prompt::FastMemo memo;
  for (const bool voice : {false, true}) {
    EXPECT_EQ(prompt::cached_fast_system(*core, voice, &memo), prompt::fast_system(*core, voice))
        << "before any change";
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    change(c.change);
    for (const bool voice : {false, true}) {
      const std::string fresh = prompt::fast_system(*core, voice);
      EXPECT_EQ(prompt::cached_fast_system(*core, voice, &memo), fresh) << "voice " << voice;
      EXPECT_EQ(prompt::cached_fast_system(*core, voice, &memo), fresh) << "voice " << voice << ", asked again";
    }
  }
}

// Two environments, each with a store of its own, never get each other's prompt, even from one
// memo: the kept prompt is tied to the snapshot it was built from.
TEST_F(FastSystemTest, KeptPromptBelongsToItsOwnSettings) {
  prompt::FastMemo memo;
  const auto other = orvex_testing::FakeLanesCore::make(clock);
  auto saved = other->settings().update([](Settings& s) { s.instructions = "Only the other one."; });
  ASSERT_TRUE(saved) << saved.error().debug_string();
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(prompt::cached_fast_system(*core, false, &memo), prompt::fast_system(*core, false)) << round;
    EXPECT_EQ(prompt::cached_fast_system(*other, false, &memo), prompt::fast_system(*other, false)) << round;
  }
  EXPECT_NE(prompt::cached_fast_system(*core, false, &memo), prompt::cached_fast_system(*other, false, &memo));
}

TEST(FastPrompt, BuiltInTextNamesEveryElementAndRule) {
  const std::string_view text = prompt::built_in_fast();
  EXPECT_TRUE(text.starts_with("You are the voice of the assistant inside a Linux workbench."));
  const std::string_view in_order[] = {
      "Everything you write is made of these elements, and nothing outside them is read:",
      "`<say persona=\"Ruza\">…</say>`", "`<task title=\"Check the build passed\">…</task>`",
      "`<task id=\"t3\">…</task>`", "`<run>…</run>`", "`<cancel>t3</cancel>`",
      "wm.tasks.promote({ task: \"t3\", finding: \"f1\", to: \"conversation\" })", "`<wait/>`", "`<sleep/>`",
      "bring Deze", "bring Duda", "bring Ruza", "`<stop/>`",
      "**Hand off anything that needs the workbench, however small.**", "**Except what the `<live>` block says.**",
      "**Before a task reports, only say intent.**", "\"verified:\"", "\"unverified:\"", "\"not done:\"",
      "\"question:\"", "`<live-chat>`", "`<recalled>`", "`<task-update>`", "\"Task budget\"",
      "\"use playbook:package-dev\"", "\"use playbook:self-diagnostics\"", "`<status>`",
      "**One reply per turn.**",
  };
  std::size_t at = 0;
  for (std::string_view marker : in_order) {
    const std::size_t found = text.find(marker, at);
    ASSERT_NE(found, std::string_view::npos) << marker;
    at = found + marker.size();
  }
  // The text ends where the budget paragraph's separator begins.
  EXPECT_FALSE(text.ends_with("\n"));
}

// ---- task status -------------------------------------------------------------------------------

struct StatusTest : ::testing::Test {
  std::shared_ptr<orvex_clock::ManualClock> clock = std::make_shared<orvex_clock::ManualClock>(
      orvex_clock::WallTime{std::chrono::milliseconds(kStartMs)});
  registry::Registry reg{clock};

  std::shared_ptr<registry::Task> make(std::string id, std::string_view text = "Read the release notes.") {
    return reg.create(std::move(id), text, 3, false, provenance::Origin::host(provenance::Surface::Chat));
  }
  // A task rebuilt after a restart, finished with `status`.
  std::shared_ptr<registry::Task> restored(std::string id, Status status) {
    auto task = registry::Task::restored(id, "Collect the open tabs.", std::nullopt,
                                         orvex_chat_lanes::lanes::checkpoint::Checkpoint{}, {}, {}, {},
                                         reg.listeners(), clock);
    reg.restore(task);
    task->set_state(State::finished(status));
    return task;
  }
  void advance_ms(std::uint64_t ms) { clock->advance(std::chrono::milliseconds(ms)); }
};

// Running at turn `used` of `limit`.
std::function<void(registry::Task&)> running(std::uint64_t used, std::uint64_t limit) {
  return [=](registry::Task& t) {
    t.set_state(State::running());
    t.step_budget = limit;
    t.budget_used = used;
  };
}

// The same, then a progress note.
std::function<void(registry::Task&)> with_progress(std::function<void(registry::Task&)> set_up) {
  return [set_up = std::move(set_up)](registry::Task& t) {
    set_up(t);
    t.set_progress("  reading the second page ");
  };
}

std::string near_limit(std::uint64_t used, std::uint64_t limit, std::uint64_t left) {
  return "t1 [running] Read the release notes. (turn " + std::to_string(used) + " of " + std::to_string(limit) +
         ", " + std::to_string(left) + " left: likely too broad — split what remains into its own task)";
}

TEST_F(StatusTest, LineByState) {
  constexpr std::string_view kHoldsNo = "; it holds no slot";
  struct Case {
    std::string_view name;
    std::function<void(registry::Task&)> set_up;
    std::string expected;
  };
  const std::string long_text = "Compare\n the  two\tbranches " + std::string(120, 'x');
  const Case cases[] = {
      {"queued", [](registry::Task&) {}, "t1 [queued] Read the release notes. (queued for a free slot)"},
      {"running with turns to spare", running(3, 8), "t1 [running] Read the release notes."},
      {"running near its limit", running(6, 8), near_limit(6, 8, 2)},
      {"running at exactly four left", running(4, 8), near_limit(4, 8, 4)},
      {"running past its limit", running(9, 8), near_limit(9, 8, 0)},
      {"running with a progress note", with_progress(running(3, 8)),
       "t1 [running] Read the release notes. — reading the second page"},
      {"progress note, then the detail", with_progress(running(7, 8)),
       "t1 [running] Read the release notes. — reading the second page (turn 7 of 8, 1 left: likely too broad — "
       "split what remains into its own task)"},
      {"waiting on a timer",
       [](registry::Task& t) { t.set_state(State(State::WaitingTimer{kStartMs + 45'500})); },
       "t1 [waiting_timer] Read the release notes. (waiting on a timer, 45 s left" + std::string(kHoldsNo) + ")"},
      {"waiting on a timer that is due",
       [](registry::Task& t) { t.set_state(State(State::WaitingTimer{kStartMs - 10})); },
       "t1 [waiting_timer] Read the release notes. (waiting on a timer, due" + std::string(kHoldsNo) + ")"},
      {"waiting on an agent",
       [](registry::Task& t) { t.set_state(State(State::WaitingAgent{"the build agent"})); },
       "t1 [waiting_agent] Read the release notes. (waiting on the build agent" + std::string(kHoldsNo) + ")"},
      {"done", [](registry::Task& t) { t.set_state(State::finished(Status::done)); },
       "t1 [done] Read the release notes."},
      {"blocked, not restored", [](registry::Task& t) { t.set_state(State::finished(Status::blocked)); },
       "t1 [blocked] Read the release notes."},
  };
  for (const Case& c : cases) {
    registry::Registry fresh{clock};
    auto task = fresh.create("t1", "Read the release notes.", 3, false,
                             provenance::Origin::host(provenance::Surface::Chat));
    c.set_up(*task);
    EXPECT_EQ(prompt::status_line(*task), c.expected) << c.name;
  }

  // The brief line is the text on one line, clipped to 100 characters.
  auto long_task = make("t9", long_text);
  const std::string one_line = "Compare the two branches " + std::string(120, 'x');
  EXPECT_EQ(prompt::status_line(*long_task),
            "t9 [queued] " + one_line.substr(0, 100) + "… (queued for a free slot)");
}

TEST_F(StatusTest, WaitForThePersonCountsFromTheStateChange) {
  auto task = make("t2");
  advance_ms(30'000);  // time spent before the card does not count
  task->set_state(State(State::WaitingPerson{"Allow the download?"}));
  struct Case {
    std::uint64_t after_ms;
    std::string_view waited;
  };
  const Case cases[] = {{90'000, "90 s"}, {29'900, "119 s"}, {5'100, "2 min"}};
  for (const Case& c : cases) {
    advance_ms(c.after_ms);
    EXPECT_EQ(prompt::status_line(*task),
              "t2 [waiting_person] Read the release notes. (waiting for the person to answer a card on screen "
              "(Allow the download?) for " +
                  std::string(c.waited) + "; it holds no slot and carries on once they answer)")
        << c.waited;
  }
  EXPECT_EQ(prompt::waited(0), "0 s");
  EXPECT_EQ(prompt::waited(119'999), "119 s");
  EXPECT_EQ(prompt::waited(120'000), "2 min");
  EXPECT_EQ(prompt::waited(3'599'999), "59 min");
}

TEST_F(StatusTest, BlockListsUnfinishedThenRestoredBlocked) {
  // Registry order: t1 (restored, blocked), t2 (plain blocked), t3 (restored, done), t4 running,
  // t5 queued, t6 done.
  restored("t1", Status::blocked);
  make("t2")->set_state(State::finished(Status::blocked));
  restored("t3", Status::done);
  auto t4 = make("t4", "Check the build passed.");
  t4->set_state(State::running());
  make("t5", "Open the wiki page.");
  make("t6")->set_state(State::finished(Status::done));

  EXPECT_EQ(prompt::status_block(reg),
            "<status>\n"
            "t4 [running] Check the build passed.\n"
            "t5 [queued] Open the wiki page. (queued for a free slot)\n"
            "t1 [blocked] Collect the open tabs. (the app restarted while it ran; what it found is kept. Ask the "
            "person whether to carry on, and pass the answer with <task id=\"t1\">)\n"
            "</status>\n\n");

  // Answered, the restored task is queued again and listed once, in its registry place
  // among the unfinished ones.
  ASSERT_NE(reg.answer("t1", "Yes, carry on."), nullptr);
  EXPECT_EQ(prompt::status_block(reg),
            "<status>\n"
            "t1 [queued] Collect the open tabs. (queued for a free slot)\n"
            "t4 [running] Check the build passed.\n"
            "t5 [queued] Open the wiki page. (queued for a free slot)\n"
            "</status>\n\n");
}

TEST_F(StatusTest, NothingToListGivesAnEmptyBlock) {
  EXPECT_EQ(prompt::status_block(reg), "");
  make("t1")->set_state(State::finished(Status::blocked));
  make("t2")->set_state(State::finished(Status::done));
  restored("t3", Status::cancelled);
  EXPECT_EQ(prompt::status_block(reg), "");
}

}  // namespace
