#include "desktop/windows/global_shortcuts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/settings/settings.h"
#include "desktop/shared/model/event.h"
#include "desktop/windows/tests/fixture.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/eventually.h"

namespace orvex_windows::global_keys {
namespace {

using keymonitor::kAlt;
using keymonitor::kCmd;
using keymonitor::kCtrl;
using keymonitor::kShift;
using orvex_settings::settings::Binding;

orvex_json::Value global_args() {
  orvex_json::Object args;
  args.push_back("global", true);
  return orvex_json::Value(std::move(args));
}
Binding mute(std::string_view keys, bool global = true, std::string_view command = kGlobalCommand) {
  return Binding::command(keys, "mute", command, global ? global_args() : orvex_json::Value(orvex_json::Object()));
}

keymonitor::Press press(std::uint8_t modifiers, std::string key, bool posted = false) {
  keymonitor::Press p;
  p.modifiers = modifiers;
  p.key = std::move(key);
  p.posted = posted;
  return p;
}

// Which global bindings a chord meets: only a one-chord "voice.mute" binding marked global, the
// chord compared normalised, a posted press refused.
TEST(GlobalKeysJudge, OnlyAOneChordGlobalMuteMatches) {
  using Kind = Judgement::Kind;
  struct Case {
    std::vector<Binding> bindings;
    std::string chord;
    bool posted;
    Kind kind;
    std::string keys;
  };
  const std::vector<Case> cases = {
      {{mute("Super+Alt+M")}, "Cmd+Alt+m", false, Kind::matched, "Super+Alt+M"},
      {{mute("Super+Alt+M")}, "Alt+Cmd+M", true, Kind::refused, ""},
      {{mute("Super+Alt+M")}, "Cmd+m", false, Kind::nothing, ""},
      {{mute("Ctrl+M Ctrl+M")}, "Ctrl+m", false, Kind::nothing, ""},
      {{mute("Super+Alt+M", false)}, "Cmd+Alt+m", false, Kind::nothing, ""},
      {{mute("Super+Alt+M", true, "voice.toggle")}, "Cmd+Alt+m", false, Kind::nothing, ""},
      {{mute("Ctrl+M Ctrl+M"), mute("Ctrl+Alt+9")}, "Ctrl+Alt+9", false, Kind::matched, "Ctrl+Alt+9"},
  };
  for (const Case& c : cases) {
    const Judgement j = judge(c.chord, c.bindings, c.posted);
    EXPECT_EQ(j.kind, c.kind) << c.chord;
    EXPECT_EQ(j.keys, c.keys) << c.chord;
  }
  EXPECT_TRUE(person_only("voice.mute"));
  EXPECT_FALSE(person_only("voice.toggle"));
}

TEST(GlobalKeysStatus, StatusNamesTheFirstGlobalBinding) {
  const std::vector<Binding> none = {mute("Super+Alt+M", false)};
  EXPECT_EQ(orvex_json::to_string(to_json(status_of(none, false, Permission::unsupported))),
            R"({"on":false,"listening":false,"permission":"unsupported","keys":null})");
  const std::vector<Binding> two = {mute("Ctrl+M Ctrl+M", false), mute("Super+Alt+M"), mute("Ctrl+Alt+9")};
  EXPECT_EQ(orvex_json::to_string(to_json(status_of(two, true, Permission::granted))),
            R"({"on":true,"listening":true,"permission":"granted","keys":"Super+Alt+M"})");
  EXPECT_EQ(name_of(Permission::missing), "missing");
}

// A system-wide watch that records its starts and keeps the handler for the test to feed.
class FakeSystemKeys final : public SystemKeys {
 public:
  Permission answer = Permission::granted;
  bool starts_watching = true;
  Permission permission() override { return answer; }
  bool start(std::function<void(const keymonitor::Press&)> on_press) override {
    std::lock_guard lock(mu_);
    ++starts_;
    handler_ = std::move(on_press);
    return starts_watching;
  }
  int starts() {
    std::lock_guard lock(mu_);
    return starts_;
  }
  void feed(const keymonitor::Press& p) {
    std::function<void(const keymonitor::Press&)> handler;
    {
      std::lock_guard lock(mu_);
      handler = handler_;
    }
    ASSERT_TRUE(handler);
    handler(p);
  }

 private:
  std::mutex mu_;
  int starts_ = 0;
  std::function<void(const keymonitor::Press&)> handler_;
};

struct Global {
  testing::Fixture f;
  std::shared_ptr<FakeSystemKeys> keys = std::make_shared<FakeSystemKeys>();
  SystemKeysHolder holder{keys};

  Global() {
    imp::reset_for_tests();
    f.host->put_state(holder);
  }
  ~Global() { imp::reset_for_tests(); }
  void bind(std::vector<Binding> bindings) {
    auto saved = f.settings->update([&](orvex_settings::settings::Settings& s) { s.bindings = std::move(bindings); });
    ASSERT_TRUE(saved);
  }
};

// Without a global binding nothing is watched; with one the watch starts once, however often
// `install` is asked.
TEST(GlobalKeysInstall, WatchesOnlyWithAGlobalBindingAndOnlyOnce) {
  Global g;
  g.bind({mute("Super+Alt+M", false), mute("Super+Alt+N", true, "voice.toggle")});
  EXPECT_FALSE(install(*g.f.host));
  EXPECT_EQ(g.keys->starts(), 0);
  EXPECT_EQ(orvex_json::to_string(global_mute_status(*g.f.host)),
            R"({"on":false,"listening":false,"permission":"granted","keys":null})");

  g.bind({mute("Super+Alt+M")});
  EXPECT_TRUE(install(*g.f.host));
  EXPECT_TRUE(install(*g.f.host));
  EXPECT_EQ(g.keys->starts(), 1);
  EXPECT_EQ(orvex_json::to_string(global_mute_status(*g.f.host)),
            R"({"on":true,"listening":true,"permission":"granted","keys":"Super+Alt+M"})");
  // Once begun, listening lasts: without the binding `install` still answers true.
  g.bind({});
  EXPECT_TRUE(install(*g.f.host));
  EXPECT_TRUE(g.f.recording->calls_starting("trace").empty());
}

// Where keys cannot be watched (no XInput 2.2, Wayland) the install warns and traces, and the
// status says so.
TEST(GlobalKeysInstall, AWatchThatIsNotPossibleIsWarnedAndTraced) {
  orvex_testing::CapturedLog& log = orvex_testing::captured_log();
  log.take();
  Global g;
  g.keys->answer = Permission::unsupported;
  g.bind({mute("Super+Alt+M")});
  EXPECT_TRUE(install(*g.f.host));
  EXPECT_EQ(g.f.recording->calls_starting("trace"),
            std::vector<std::string>{R"(trace globalkeys permission_missing {"needs":"XInput 2.2"})"});
  std::size_t warnings = 0;
  for (const orvex_testing::CapturedLine& line : log.take()) {
    warnings += line.target == kImpLogTarget && line.level == orvex_log::Level::warn &&
                line.text.starts_with("keys: the global mute shortcut needs");
  }
  EXPECT_EQ(warnings, 1u);
  EXPECT_EQ(status(*g.f.host).permission, Permission::unsupported);
}

// A watch that could not start (the X server refused it) is not listening, and says why once.
TEST(GlobalKeysInstall, AWatchThatDidNotStartIsNotListening) {
  orvex_testing::CapturedLog& log = orvex_testing::captured_log();
  log.take();
  Global g;
  g.keys->starts_watching = false;
  g.bind({mute("Super+Alt+M")});
  EXPECT_TRUE(install(*g.f.host));
  EXPECT_EQ(orvex_json::to_string(global_mute_status(*g.f.host)),
            R"({"on":true,"listening":false,"permission":"granted","keys":"Super+Alt+M"})");
  std::size_t warnings = 0;
  for (const orvex_testing::CapturedLine& line : log.take()) {
    warnings += line.target == kImpLogTarget && line.level == orvex_log::Level::warn &&
                line.text.starts_with("keys: the global mute shortcut is not listening");
  }
  EXPECT_EQ(warnings, 1u);
}

// The person's chord in another program runs the mute through the shortcut dispatcher as
// "global"; a posted one is refused, warned and traced; other chords do nothing.
TEST(GlobalKeysPress, ThePersonsChordRunsAndAPostedOneIsRefused) {
  orvex_testing::CapturedLog& log = orvex_testing::captured_log();
  Global g;
  g.bind({mute("Super+Alt+M")});
  ASSERT_TRUE(install(*g.f.host));

  g.keys->feed(press(kCmd | kAlt, "m"));
  EXPECT_EQ(g.f.recording->calls(), std::vector<std::string>{"dispatch_shortcut global Super+Alt+M"});

  g.f.recording->clear();
  log.take();
  g.keys->feed(press(kCmd | kAlt, "m", true));
  EXPECT_EQ(g.f.recording->calls(),
            std::vector<std::string>{R"(trace globalkeys refused_posted {"keys":"Cmd+Alt+m"})"});
  bool warned = false;
  for (const orvex_testing::CapturedLine& line : log.take()) {
    warned = warned || (line.target == kImpLogTarget && line.level == orvex_log::Level::warn &&
                        line.text == "keys: refused a posted Cmd+Alt+m: the global mute is the person's");
  }
  EXPECT_TRUE(warned);

  g.f.recording->clear();
  g.keys->feed(press(kCmd | kAlt | kShift, "M"));
  g.keys->feed(press(0, "m"));
  g.keys->feed(press(kCtrl, "m"));
  EXPECT_TRUE(g.f.recording->calls().empty());
}

// Marking the binding global while running starts the watch on the next "shortcuts.changed"
// (posted to the main thread); other events change nothing.
TEST(GlobalKeysFollow, ABindingMarkedGlobalLaterStartsTheWatch) {
  Global g;
  g.bind({mute("Super+Alt+M", false)});
  EXPECT_FALSE(install(*g.f.host));
  follow(*g.f.host);

  g.bind({mute("Super+Alt+M")});
  g.f.host->bus().emit(orvex_desktop_model::events::ShortcutsChanged{});
  ASSERT_TRUE(orvex_testing::eventually([&] { return g.f.main_queue.pending(); }));
  g.f.main_queue.run_pending();
  EXPECT_EQ(g.keys->starts(), 1);
  EXPECT_TRUE(install(*g.f.host));
  EXPECT_EQ(g.keys->starts(), 1);
}

}  // namespace
}  // namespace orvex_windows::global_keys
