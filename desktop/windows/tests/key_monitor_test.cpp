#include "desktop/windows/key_monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "desktop/settings/bindings.h"
#include "desktop/settings/settings.h"
#include "desktop/windows/tests/fixture.h"
#include "libs/testing/captured_log.h"

namespace orvex_windows::keymonitor {
namespace {

using namespace std::chrono_literals;
using orvex_settings::settings::Binding;

Press key(std::uint8_t modifiers, std::string name) {
  Press p;
  p.modifiers = modifiers;
  p.key = std::move(name);
  return p;
}
Press escape() {
  Press p;
  p.key = "Escape";
  p.escape = true;
  return p;
}

// The chord text: modifiers in a fixed order whatever the flags, Shift alone never a modifier
// where one is required, and no chord without a key name.
TEST(KeyMonitorChord, ChordTextFollowsTheModifierOrderAndTheModifierRule) {
  struct Case {
    std::uint8_t modifiers;
    std::optional<std::string> key;
    bool needs_modifier;
    std::optional<std::string> chord;
  };
  const std::vector<Case> cases = {
      {kShift | kAlt | kCtrl | kCmd, "k", true, "Cmd+Ctrl+Alt+Shift+k"},
      {kShift | kCtrl, "T", true, "Ctrl+Shift+T"},
      {kAlt, "ArrowLeft", true, "Alt+ArrowLeft"},
      {kCtrl, " ", true, "Ctrl+Space"},
      {kShift, "K", true, std::nullopt},
      {0, "f", true, std::nullopt},
      {0, "f", false, "f"},
      {kShift, "F", false, "Shift+F"},
      {kCtrl, std::nullopt, true, std::nullopt},
      {kCtrl, "", false, std::nullopt},
  };
  for (const Case& c : cases) {
    Press p;
    p.modifiers = c.modifiers;
    p.key = c.key;
    EXPECT_EQ(chord_of(p, c.needs_modifier), c.chord) << c.key.value_or("(none)") << " " << int(c.modifiers);
  }
}

// The monitor on the fixture's registry (its manual clock), with the person's bindings added to
// the built-in ones.
struct Monitored {
  testing::Fixture f;
  std::function<bool(const Press&)> handler;
  std::shared_ptr<Monitor> monitor;

  explicit Monitored(std::vector<Binding> bindings) {
    auto saved = f.settings->update([&](orvex_settings::settings::Settings& s) { s.bindings = std::move(bindings); });
    EXPECT_TRUE(saved);
    monitor = install(*f.host, [&](std::function<bool(const Press&)> h) { handler = std::move(h); });
  }
  bool press(const Press& p) { return handler(p); }
  std::vector<std::string> shortcuts() const { return f.recording->calls_starting("dispatch_shortcut"); }
};

std::vector<Binding> sequences() {
  return {Binding::command("Ctrl+X F", "open a file", "test.open"),
          Binding::command("Ctrl+X Ctrl+S", "save", "test.save")};
}

TEST(KeyMonitor, InstallHandsTheHandlerOverAndLogs) {
  orvex_testing::CapturedLog& log = orvex_testing::captured_log();
  log.take();
  Monitored m({});
  ASSERT_TRUE(m.handler);
  bool logged = false;
  for (const orvex_testing::CapturedLine& line : log.take()) {
    logged = logged || (line.target == kLogTarget && line.text == kInstalledText);
  }
  EXPECT_TRUE(logged);
}

// Plain keys and Shift chords with nothing pending never reach the leaves or the bindings.
TEST(KeyMonitor, PlainKeysAndShiftChordsPassUntouched) {
  Monitored m(sequences());
  EXPECT_TRUE(m.press(key(0, "f")));
  EXPECT_TRUE(m.press(key(kShift, "F")));
  EXPECT_TRUE(m.press(escape()));
  Press none;
  none.modifiers = kCtrl;
  EXPECT_TRUE(m.press(none));
  EXPECT_TRUE(m.f.recording->calls().empty());
}

// A sequence: begun by a Ctrl chord (swallowed), completed by a plain key within the timeout (the
// shortcut text is the raw chords joined by a space), timed out on the injected clock otherwise.
TEST(KeyMonitor, SequenceRunsWithinTheTimeoutAndLapsesAfterIt) {
  Monitored m(sequences());
  EXPECT_FALSE(m.press(key(kCtrl, "x")));
  m.f.clock->advance(1900ms);
  EXPECT_FALSE(m.press(key(0, "f")));
  EXPECT_EQ(m.shortcuts(), std::vector<std::string>{"dispatch_shortcut keymonitor Ctrl+x f"});

  m.f.recording->clear();
  EXPECT_FALSE(m.press(key(kCtrl, "x")));
  m.f.clock->advance(3s);
  EXPECT_TRUE(m.press(key(0, "f")));
  EXPECT_TRUE(m.shortcuts().empty());
  // The lapsed sequence is gone: a new Ctrl+X starts over, and its second chord may be a chord.
  EXPECT_FALSE(m.press(key(kCtrl, "x")));
  EXPECT_FALSE(m.press(key(kCtrl, "s")));
  EXPECT_EQ(m.shortcuts(), std::vector<std::string>{"dispatch_shortcut keymonitor Ctrl+x Ctrl+s"});
}

// Escape in the middle of a sequence and a chord that matches nothing both end it, swallowed; the
// key after is judged afresh.
TEST(KeyMonitor, EscapeAndAStrayChordEndASequence) {
  const std::vector<std::function<Press()>> enders = {[] { return escape(); }, [] { return key(kCtrl, "q"); },
                                                      [] { return key(0, "z"); }};
  for (const auto& ender : enders) {
    Monitored m(sequences());
    EXPECT_FALSE(m.press(key(kCtrl, "x")));
    EXPECT_FALSE(m.press(ender()));
    EXPECT_TRUE(m.press(key(0, "f")));
    EXPECT_TRUE(m.shortcuts().empty());
    // Nothing pending any more: Escape goes to the page.
    EXPECT_TRUE(m.press(escape()));
  }
}

// A binding of one chord runs at once although a longer one shares the chord.
TEST(KeyMonitor, AWholeBindingRunsBeforeALongerOne) {
  Monitored m({Binding::command("Super+Shift+9", "one", "test.one"),
               Binding::command("Super+Shift+9 Super+P", "two", "test.two")});
  EXPECT_FALSE(m.press(key(kCmd | kShift, "9")));
  EXPECT_EQ(m.shortcuts(), std::vector<std::string>{"dispatch_shortcut keymonitor Cmd+Shift+9"});
  // Nothing stayed pending: Cmd+P alone matches nothing and goes on.
  EXPECT_TRUE(m.press(key(kCmd, "p")));
}

// The space bar's key name is a space, which the key map would trim away; a binding the person
// writes with "Space" runs.
TEST(KeyMonitor, ABindingOfTheSpaceBarRuns) {
  Monitored m({Binding::command("Ctrl+Space", "space", "test.space")});
  EXPECT_FALSE(m.press(key(kCtrl, " ")));
  EXPECT_EQ(m.shortcuts(), std::vector<std::string>{"dispatch_shortcut keymonitor Ctrl+Space"});
}

// Browser windows: they may claim a first chord before the bindings, and handle a chord no binding
// has; they are told the normalised chord and the view that holds the keyboard.
TEST(KeyMonitor, BrowserWindowsClaimBeforeTheBindingsAndHandleTheRest) {
  Monitored m(sequences());
  m.f.registry->lock()->keyboard_target = "content-w1";
  m.f.recording->set_browser_claims({"ctrl+x"});
  m.f.recording->set_browser_handles({"alt+l"});

  EXPECT_FALSE(m.press(key(kCtrl, "x")));
  EXPECT_TRUE(m.press(key(0, "f")));  // claimed, so no sequence began
  EXPECT_FALSE(m.press(key(kAlt, "l")));
  Press own = key(kAlt, "m");
  own.label = "frame-w2";
  EXPECT_TRUE(m.press(own));
  EXPECT_EQ(m.f.recording->calls(), (std::vector<std::string>{
                                        "browser_claims_before_keymap ctrl+x content-w1",
                                        "browser_claims_before_keymap alt+l content-w1",
                                        "browser_on_key alt+l content-w1",
                                        "browser_claims_before_keymap alt+m frame-w2",
                                        "browser_on_key alt+m frame-w2",
                                    }));
}

// The built-in bindings hold with no person's bindings; chords within a sequence are not offered
// to the browser windows.
TEST(KeyMonitor, BuiltInBindingsRunAndLaterChordsSkipTheBrowserClaim) {
  Monitored m(sequences());
  EXPECT_FALSE(m.press(key(kCtrl, "k")));
  EXPECT_FALSE(m.press(key(kCtrl, "x")));
  EXPECT_FALSE(m.press(key(kCtrl, "s")));
  EXPECT_EQ(m.f.recording->calls(), (std::vector<std::string>{
                                        "browser_claims_before_keymap ctrl+k ",
                                        "dispatch_shortcut keymonitor Ctrl+k",
                                        "browser_claims_before_keymap ctrl+x ",
                                        "dispatch_shortcut keymonitor Ctrl+x Ctrl+s",
                                    }));
}

// The bindings are read from the settings as they are at each press: a binding the person adds
// while the program runs works at the next press, one taken away stops at once.
TEST(KeyMonitor, ChangedBindingsCountFromTheNextPress) {
  Monitored m({});
  EXPECT_TRUE(m.press(key(kCtrl | kAlt, "q")));
  auto added = m.f.settings->update([](orvex_settings::settings::Settings& s) {
    s.bindings = {Binding::command("Ctrl+Alt+Q", "quit", "test.quit")};
  });
  ASSERT_TRUE(added);
  EXPECT_FALSE(m.press(key(kCtrl | kAlt, "q")));
  auto removed = m.f.settings->update([](orvex_settings::settings::Settings& s) { s.bindings.clear(); });
  ASSERT_TRUE(removed);
  EXPECT_TRUE(m.press(key(kCtrl | kAlt, "q")));
  EXPECT_EQ(m.shortcuts(), std::vector<std::string>{"dispatch_shortcut keymonitor Ctrl+Alt+q"});
}

}  // namespace
}  // namespace orvex_windows::keymonitor
