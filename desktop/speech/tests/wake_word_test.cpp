// The wake-word gate's decisions as one table over the default phrases and the shipped persona
// names, the idle timeout and the mute on a clock the test moves, the process gate's operations,
// and the settings checks and tidying.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/speech/wake_word.h"

namespace orvex_speech::wake_word {
namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kNames = {"Ruza", "Orvex"};

std::string verdict_text(const Verdict& v) {
  if (const Pass* p = std::get_if<Pass>(&v)) return "Pass(" + p->text + ")";
  if (std::holds_alternative<Ignore>(v)) return "Ignore";
  if (std::holds_alternative<Woke>(v)) return "Woke";
  return "Slept";
}

TEST(WakeWordTest, TurnsAreDecidedAgainstThePhrasesAndNames) {
  struct Case {
    const char* text;
    bool asleep;
    std::string verdict;
    std::string reason;
    std::optional<std::size_t> name_at;
    bool asleep_after;
  } cases[] = {
      {"Hey Ruza, open the browser.", true, "Pass(open the browser.)", "passed", 1, false},
      {"Ruza", true, "Woke", "woke", 0, false},
      {"Ruza", false, "Pass(Ruza)", "passed", 0, false},
      {"so um okay well Ruza open it", true, "Ignore", "too_many_fillers", std::nullopt, true},
      {"open the browser Ruza", true, "Ignore", "name_mid_turn", std::nullopt, true},
      {"open the browser, Ruza", true, "Woke", "woke", 3, false},
      {"okay go to sleep", false, "Slept", "slept", std::nullopt, true},
      {"go to sleep now", false, "Pass(go to sleep now)", "passed", std::nullopt, false},
      {"sleep Ruza", false, "Slept", "slept", std::nullopt, true},
      {"  open the browser  ", false, "Pass(open the browser)", "passed", std::nullopt, false},
      {"open the browser", true, "Ignore", "no_name", std::nullopt, true},
      {"", true, "Ignore", "no_name", std::nullopt, true},
      {"Ruza\u2019s turn \u2014 now", false, "Pass(turn now)", "passed", 0, false},  // a dash alone is no word
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Gate gate{.stamp_ms = 0, .asleep = c.asleep, .woken = false};
    const Decision d = decide_turn(gate, c.text, TurnContext{1000, false, false}, WakeSettings{}, kNames);
    EXPECT_EQ(verdict_text(d.verdict), c.verdict);
    EXPECT_EQ(d.reason.wire(), c.reason);
    EXPECT_EQ(d.name_at, c.name_at);
    EXPECT_EQ(d.gate, c.asleep ? "asleep" : "awake");
    EXPECT_EQ(gate.asleep, c.asleep_after);
  }
  Gate gate{.stamp_ms = 0, .asleep = true, .woken = false};
  const Decision named = decide_turn(gate, "Hey Ruza, open the browser.", TurnContext{}, WakeSettings{}, kNames);
  EXPECT_EQ(named.name, "Ruza");
}

TEST(WakeWordTest, IdleTimeAndMute) {
  WakeSettings settings;
  settings.idle_seconds = 10;
  for (const auto& [after, asleep] : {std::pair<std::uint64_t, bool>{10'000, false}, {10'001, true}}) {
    Gate gate{.stamp_ms = 5'000, .asleep = false, .woken = true};
    const Decision d = decide_turn(gate, "open the browser", TurnContext{5'000 + after, false, false}, settings, kNames);
    EXPECT_EQ(d.gate, "awake") << after;
    EXPECT_EQ(std::holds_alternative<Ignore>(d.verdict), asleep) << after;
    EXPECT_EQ(gate.asleep, asleep) << after;
  }
  Gate gate{.stamp_ms = 5'000, .asleep = false, .woken = false};
  const Decision muted = decide_turn(gate, "Ruza hello", TurnContext{90'000, true, true}, settings, kNames);
  EXPECT_TRUE(std::holds_alternative<Ignore>(muted.verdict));
  EXPECT_EQ(muted.reason.wire(), "muted");
  EXPECT_TRUE(muted.strict);
  EXPECT_EQ(gate.stamp_ms, 5'000u) << "a muted turn does not touch the idle time";
  EXPECT_FALSE(gate.asleep);
}

TEST(WakeWordTest, TheProcessGate) {
  orvex_clock::ManualClock clock(orvex_clock::WallTime{} + 1'000s);
  use_clock(clock);
  end();
  const Decision none = check("  hello  ", false, false, WakeSettings{}, kNames);
  EXPECT_EQ(verdict_text(none.verdict), "Pass(hello)");
  EXPECT_EQ(none.gate, "awake");
  EXPECT_FALSE(set_asleep(true));
  EXPECT_EQ(label(), "");
  WakeSettings settings;
  settings.idle_seconds = 10;
  start(settings, true);  // stream mode with the gate required: starts asleep
  EXPECT_TRUE(is_asleep());
  EXPECT_EQ(label(), "asleep");
  EXPECT_TRUE(check("Ruza", false, true, settings, kNames).strict);
  EXPECT_FALSE(is_asleep());
  EXPECT_TRUE(set_asleep(true));
  EXPECT_TRUE(set_asleep(false));
  EXPECT_FALSE(check("open it", false, true, settings, kNames).strict) << "woken by hand";
  clock.advance(9s);
  touch();
  clock.advance(9s);
  EXPECT_TRUE(std::holds_alternative<Pass>(check("open it", false, false, settings, kNames).verdict));
  end();
  EXPECT_FALSE(is_asleep());
}

TEST(WakeWordTest, LeadingNames) {
  EXPECT_EQ(leading_name("Hey Ruza, open it", kNames), "Ruza");
  EXPECT_EQ(leading_name("so um okay Orvex go", kNames), "Orvex");
  EXPECT_EQ(leading_name("so um okay well Ruza", kNames), std::nullopt);
  EXPECT_EQ(leading_name("open Ruza", kNames), std::nullopt);
  EXPECT_EQ(leading_name("Ruza", {"", "...", "Ruza"}), "Ruza");
}

TEST(WakeWordTest, SettingsAreCheckedAndTidied) {
  WakeSettings s;
  EXPECT_EQ(validate(s), std::nullopt);
  s.wake_phrases.assign(13, "hey");
  EXPECT_EQ(validate(s), "at most 12 wake phrases");
  s.wake_phrases = {std::string(61, 'a')};
  EXPECT_EQ(validate(s), "\"" + std::string(61, 'a') + "\" is too long for a wake phrase");
  s.wake_phrases = {std::string(60, 'a')};
  s.sleep_phrases.assign(13, "bye");
  EXPECT_EQ(validate(s), "at most 12 sleep phrases");
  s.sleep_phrases = {};
  s.idle_seconds = 86'400;
  EXPECT_EQ(validate(s), std::nullopt);
  s.stream_idle_after_seconds = 86'401;
  EXPECT_EQ(validate(s), "the idle timeout is at most a day");

  WakeSettings messy;
  messy.wake_phrases = {"  Hey   Ruza ", "hey ruza", ""};
  messy.sleep_phrases = {"bye", " BYE ", "go  to sleep"};
  const WakeSettings tidied = tidy(messy);
  EXPECT_EQ(tidied.wake_phrases, std::vector<std::string>{"Hey Ruza"});
  EXPECT_EQ(tidied.sleep_phrases, (std::vector<std::string>{"bye", "go to sleep"}));
}

}  // namespace
}  // namespace orvex_speech::wake_word
