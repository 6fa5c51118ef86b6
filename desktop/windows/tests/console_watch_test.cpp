// The console watch: what one observation decides over a bad spell, the diagnosis texts, who a
// toggle opens or closes the console for, the record of changes, one look at the native views, and
// the watch loop on the registry's clock restoring a console that is open but hidden.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/windows/console_watch.h"
#include "desktop/windows/tests/fixture.h"
#include "desktop/windows/windows.h"
#include "desktop/wm-types/caller.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/eventually.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/watched_clock.h"

namespace orvex_windows::testing {
namespace {

using namespace std::chrono_literals;
using orvex_testing::eventually;
using orvex_wm_types::caller::Caller;
namespace cw = orvex_windows::console_watch;

// The lines the console watch logged since the last call, as "<level> <text>".
std::vector<std::string> watch_lines() {
  std::vector<std::string> out;
  for (const orvex_testing::CapturedLine& line : orvex_testing::captured_log().take()) {
    if (line.target != cw::kLogTarget) continue;
    const char* level = line.level == orvex_log::Level::warn   ? "warn"
                        : line.level == orvex_log::Level::info ? "info"
                                                               : "other";
    out.push_back(std::string(level) + " " + line.text);
  }
  return out;
}

// Every test starts and ends with nothing on record and nothing marked off screen.
struct Clean {
  Clean() {
    cw::reset_for_tests();
    orvex_testing::captured_log().take();
  }
  ~Clean() { cw::reset_for_tests(); }
  Clean(const Clean&) = delete;
  Clean& operator=(const Clean&) = delete;
};

void set_console_flag(Fixture& f, bool open) { f.registry->lock()->console_open = open; }

// ---- observation ----

constexpr std::int64_t kStart = 1'767'225'600'000;  // some instant, in ms since the epoch
constexpr const char* kNone = "; no open or close on record";

struct Look {
  std::int64_t at_ms;  // after kStart
  bool open;
  cw::Problem problem;
  std::optional<std::string> warning;
  std::optional<std::string> notice;
  bool restore;
};

// One watch through a whole spell and the next: restores at the first sight and then 60, 120 and
// 240 s after the previous one, giving up 480 s after the fourth, silence, the notice when the
// console is back, a new spell with a fresh count, and one ended by closing.
TEST(ConsoleWatchObserve, ASpellRestoresWithDoublingPausesGivesUpAndEndsWithANotice) {
  const std::string still = "console: still hidden ";
  const std::vector<Look> looks = {
      {0, true, cw::Problem::Hidden, std::string("console: open but hidden") + kNone + "; showing and restacking it",
       std::nullopt, true},
      {15'000, true, cw::Problem::Hidden, std::nullopt, std::nullopt, false},
      {59'999, true, cw::Problem::Hidden, std::nullopt, std::nullopt, false},
      {60'000, true, cw::Problem::Hidden, still + "60s after it was restored" + kNone + "; restoring again (2 of 4)",
       std::nullopt, true},
      {179'999, true, cw::Problem::Hidden, std::nullopt, std::nullopt, false},
      {180'000, true, cw::Problem::Hidden, still + "120s after it was restored" + kNone + "; restoring again (3 of 4)",
       std::nullopt, true},
      {419'999, true, cw::Problem::Hidden, std::nullopt, std::nullopt, false},
      {420'500, true, cw::Problem::Hidden, still + "240s after it was restored" + kNone + "; restoring again (4 of 4)",
       std::nullopt, true},
      {900'499, true, cw::Problem::Hidden, std::nullopt, std::nullopt, false},
      {900'500, true, cw::Problem::Hidden,
       still + "480s after it was restored" + kNone + "; gave up after 4 restores — the person's shortcut brings it back",
       std::nullopt, false},
      {1'000'000, true, cw::Problem::Hidden, std::nullopt, std::nullopt, false},
      {5'000'000, true, cw::Problem::NoWebview, std::nullopt, std::nullopt, false},
      {5'015'900, true, cw::Problem::None, std::nullopt, "console: back on screen after 5015s", false},
      {5'030'000, true, cw::Problem::None, std::nullopt, std::nullopt, false},
      {5'045'000, true, cw::Problem::UnderDesktop,
       std::string("console: open but drawn under the desktop layer") + kNone + "; showing and restacking it",
       std::nullopt, true},
      {5'060'000, true, cw::Problem::NoWebview, std::nullopt, std::nullopt, false},
      {5'105'000, true, cw::Problem::NoWebview,
       "console: still without a webview 60s after it was restored" + std::string(kNone) + "; restoring again (2 of 4)",
       std::nullopt, true},
      {5'120'000, false, cw::Problem::Hidden, std::nullopt, "console: back on screen after 75s (closed)", false},
      {5'135'000, false, cw::Problem::Hidden, std::nullopt, std::nullopt, false},
      {5'150'000, false, cw::Problem::None, std::nullopt, std::nullopt, false},
  };
  cw::Watch watch;
  for (const Look& look : looks) {
    const cw::Verdict verdict = watch.observe(look.open, look.problem, std::nullopt, kStart + look.at_ms);
    EXPECT_EQ(verdict.warning, look.warning) << "at " << look.at_ms << " ms";
    EXPECT_EQ(verdict.notice, look.notice) << "at " << look.at_ms << " ms";
    EXPECT_EQ(verdict.restore, look.restore) << "at " << look.at_ms << " ms";
  }
  EXPECT_FALSE(watch.spell);
  EXPECT_EQ(watch.restores, 0u);
  EXPECT_EQ(watch.restored_ms, std::nullopt);
}

// The diagnosis names the last change on record, in whole seconds before the look.
TEST(ConsoleWatchObserve, WarningsNameTheLastChangeOnRecord) {
  struct Case {
    std::optional<cw::Change> last;
    std::string first;  // the tail at the first sight
    std::string later;  // and 61 s later
  };
  const std::vector<Case> cases = {
      {std::nullopt, "; no open or close on record", "; no open or close on record"},
      {cw::Change{"toggle_console from host-ui", static_cast<std::uint64_t>(kStart - 42'900), true},
       "; last opened by toggle_console from host-ui 42s ago", "; last opened by toggle_console from host-ui 103s ago"},
      {cw::Change{"system.console from console", static_cast<std::uint64_t>(kStart), false},
       "; last closed by system.console from console 0s ago", "; last closed by system.console from console 61s ago"},
  };
  for (const Case& c : cases) {
    cw::Watch watch;
    const cw::Verdict first = watch.observe(true, cw::Problem::Hidden, c.last, kStart);
    EXPECT_EQ(first.warning, "console: open but hidden" + c.first + "; showing and restacking it");
    const cw::Verdict again = watch.observe(true, cw::Problem::Hidden, c.last, kStart + 61'000);
    EXPECT_EQ(again.warning, "console: still hidden 61s after it was restored" + c.later + "; restoring again (2 of 4)");
  }
}

// ---- the record ----

TEST(ConsoleWatchRecord, NotesChangesOnlyAndStampsThemByTheClock) {
  Clean clean;
  orvex_clock::ManualClock clock{orvex_clock::WallTime{std::chrono::milliseconds(kStart)}};
  cw::record(true, true, "toggle_console from host-ui", clock);
  cw::record(false, false, "toggle_console from host-ui", clock);
  EXPECT_EQ(cw::last_change(), std::nullopt);
  EXPECT_TRUE(watch_lines().empty());

  clock.advance(1500ms);
  cw::record(true, false, "toggle_console from host-ui", clock);
  EXPECT_EQ(cw::last_change(), (cw::Change{"toggle_console from host-ui", kStart + 1500, true}));
  EXPECT_EQ(watch_lines(), std::vector<std::string>{"info console: opened by toggle_console from host-ui"});

  cw::record(false, true, "system.console from notes", clock);
  EXPECT_EQ(cw::last_change(), (cw::Change{"system.console from notes", kStart + 1500, false}));
  EXPECT_EQ(watch_lines(), std::vector<std::string>{"info console: closed by system.console from notes"});

  // A clock that reads before the epoch stamps 0.
  const orvex_clock::ManualClock before(orvex_clock::WallTime{} - 5s);
  cw::record(true, false, "the console watch", before);
  EXPECT_EQ(cw::last_change(), (cw::Change{"the console watch", 0, true}));
}

TEST(ConsoleWatchRecord, OpeningAnOpenConsoleRecordsAndLogsNothingButClearsTheOffScreenMark) {
  Clean clean;
  ShellFixture s{"host-ui", "wm-console"};
  Fixture& f = s.f;
  set_console_flag(f, true);
  cw::OFF_SCREEN.store(true);
  cw::set_open_by(*f.host, true, "open_console from wm-console");
  EXPECT_EQ(cw::last_change(), std::nullopt);
  EXPECT_TRUE(watch_lines().empty());
  EXPECT_FALSE(cw::OFF_SCREEN.load());

  // Closing it is recorded, stamped by the registry's clock.
  f.clock->advance(42'500ms);
  cw::set_open_by(*f.host, false, "toggle_console from wm-console");
  EXPECT_EQ(cw::last_change(), (cw::Change{"toggle_console from wm-console", 42'500, false}));
  EXPECT_EQ(watch_lines(), std::vector<std::string>{"info console: closed by toggle_console from wm-console"});
}

// ---- toggles ----

TEST(ConsoleWatchToggle, TheTargetOpensAClosedOrOffScreenConsole) {
  struct Case {
    bool registry;
    bool open;
    bool off_screen;
    bool target;
  };
  const std::vector<Case> cases = {
      {true, false, false, true}, {true, false, true, true},   {true, true, false, false},
      {true, true, true, true},   {false, false, false, false}, {false, false, true, true},
  };
  for (const Case& c : cases) {
    Clean clean;
    Fixture f;
    RegistryHost headless(false);
    orvex_host::host::Host& host = c.registry ? *f.host : *headless.host;
    set_console_flag(f, c.open);
    cw::OFF_SCREEN.store(c.off_screen);
    EXPECT_EQ(cw::toggle_target(host), c.target)
        << "registry " << c.registry << " open " << c.open << " off screen " << c.off_screen;
  }
}

TEST(ConsoleWatchToggle, SystemConsoleClosesOnlyForThePersonSeeingItOpenWithNoTabNamed) {
  struct Case {
    std::string name;
    Caller caller;
    bool open;                  // the registry's flag
    bool off_screen;
    std::optional<bool> asked;  // `open` of the command
    bool tab;
    bool set;
  };
  const std::vector<Case> cases = {
      {"the person toggles a visible console", Caller::Console{}, true, false, std::nullopt, false, false},
      {"the person names a tab", Caller::Console{}, true, false, std::nullopt, true, true},
      {"the person toggles a console off screen", Caller::Console{}, true, true, std::nullopt, false, true},
      {"the person toggles a closed console", Caller::Console{}, false, false, std::nullopt, false, true},
      {"the system toggles", Caller::System{}, true, false, std::nullopt, false, true},
      {"a package toggles", Caller::Package{"notes"}, true, false, std::nullopt, false, true},
      {"an agent toggles", Caller::agent("mcp", "scout"), true, false, std::nullopt, false, true},
      {"a task toggles", Caller::Task{"t7"}, true, false, std::nullopt, false, true},
      {"the command port toggles", Caller::External{}, true, false, std::nullopt, false, true},
      {"an agent closes it outright", Caller::agent("mcp", "scout"), true, false, false, false, false},
      {"the person opens a closed one", Caller::Console{}, false, false, true, true, true},
  };
  for (const Case& c : cases) {
    Clean clean;
    ShellFixture s{"host-ui"};
    Fixture& f = s.f;
    set_console_flag(f, c.open);
    cw::OFF_SCREEN.store(c.off_screen);
    f.clock->advance(3s);
    EXPECT_EQ(cw::system_console(*f.host, c.asked, c.tab, c.caller), c.set) << c.name;
    EXPECT_FALSE(cw::OFF_SCREEN.load()) << c.name;
    const std::optional<cw::Change> expected =
        c.set == c.open ? std::nullopt
                        : std::optional<cw::Change>(cw::Change{"system.console from " + c.caller.address(), 3000, c.set});
    EXPECT_EQ(cw::last_change(), expected) << c.name;
    EXPECT_EQ(f.registry->lock()->console_open, c.set) << c.name << ": the drawer is set";
  }
}

TEST(ConsoleWatchToggle, WithoutARegistryTheConsoleCountsAsClosed) {
  Clean clean;
  RegistryHost headless(false);
  EXPECT_TRUE(cw::system_console(*headless.host, std::nullopt, false, Caller::Console{}));
  ASSERT_TRUE(cw::last_change().has_value());
  EXPECT_EQ(cw::last_change()->by, "system.console from console");
  EXPECT_TRUE(cw::last_change()->opened);
}

// ---- one look ----

TEST(ConsoleWatchLook, FindsWhatKeepsTheConsoleOffScreen) {
  struct Case {
    std::string name;
    bool app;
    std::vector<std::string> views;  // added bottom first
    bool hidden;                     // the console's
    cw::Problem problem;
  };
  const std::vector<Case> cases = {
      {"no application handle", false, {}, false, cw::Problem::None},
      {"no console view", true, {"host-ui"}, false, cw::Problem::NoWebview},
      {"hidden", true, {"host-ui", "wm-console"}, true, cw::Problem::Hidden},
      {"under the desktop", true, {"wm-console", "host-ui"}, false, cw::Problem::UnderDesktop},
      {"hidden and under the desktop", true, {"wm-console", "host-ui"}, true, cw::Problem::Hidden},
      {"above the desktop", true, {"host-ui", "wm-console"}, false, cw::Problem::None},
      {"no desktop view", true, {"wm-console"}, false, cw::Problem::None},
  };
  orvex_engine::Engine engine(1);
  for (const Case& c : cases) {
    Fixture f;
    if (c.app) f.host->set_app(std::make_shared<orvex_testing::RecordingApp>());
    for (const std::string& label : c.views) {
      orvex_native_views::ViewSpec spec;
      spec.label = label;
      ASSERT_TRUE(f.fake_views->add_child(spec).has_value());
    }
    f.fake_views->set_hidden("wm-console", c.hidden);
    std::shared_ptr<orvex_host::host::Host> host = f.host;
    EXPECT_EQ(orvex_engine::block_on(engine, cw::look(std::move(host))), c.problem) << c.name;
  }
}

// ---- the watch loop ----

// The shell fixture (an application handle, the desktop view and a console view above it, an
// engine of its own shut down before the fixture goes, freeing the watch) with the registry on a
// clock that tells when the watch waits.
struct Watching {
  Clean clean;
  ShellFixture s{"host-ui", "wm-console"};
  Fixture& f = s.f;
  std::shared_ptr<orvex_testing::WatchedClock> clock =
      std::make_shared<orvex_testing::WatchedClock>(orvex_clock::WallTime{std::chrono::milliseconds(kStart)});

  Watching() { f.registry = windows::WindowRegistry::create(clock, &f.main_queue); }
  // No restore thread outlives what it reads.
  ~Watching() { EXPECT_TRUE(restored()); }
  Watching(const Watching&) = delete;
  Watching& operator=(const Watching&) = delete;

  // Moves the clock to the look at `look` seconds once the watch waits for it, and waits until the
  // watch is done with it (it waits for the next look).
  bool look_at(std::chrono::seconds look) {
    if (!clock->wait_for_alarm(look)) return false;
    clock->advance(cw::kLookEvery);
    return clock->wait_for_alarm(look + cw::kLookEvery);
  }
  static bool restored() {
    return eventually([] { return cw::restores_running() == 0; });
  }
  bool console_hidden() const { return f.fake_views->view("wm-console")->hidden; }
};

TEST(ConsoleWatchLoop, RestoresAHiddenOpenConsoleAtTheNextLookAndBacksOff) {
  Watching w;
  set_console_flag(w.f, true);
  w.f.fake_views->set_hidden("wm-console", true);
  cw::watch_forever(w.f.host);

  ASSERT_TRUE(w.look_at(15s));
  EXPECT_EQ(watch_lines(), std::vector<std::string>{"warn console: open but hidden; no open or close on record; "
                                                    "showing and restacking it"});
  ASSERT_TRUE(w.restored());
  // The restore cleared the mark the look set, recorded nothing, since the registry said open, and
  // had the drawer shown.
  EXPECT_FALSE(cw::OFF_SCREEN.load());
  EXPECT_EQ(cw::last_change(), std::nullopt);
  EXPECT_FALSE(w.console_hidden());

  // Hidden again: the looks within the pause find it so, mark it off screen and stay silent; a
  // toggle now opens it.
  w.f.fake_views->set_hidden("wm-console", true);
  for (const auto look : {30s, 45s, 60s}) {
    ASSERT_TRUE(w.look_at(look));
    EXPECT_TRUE(watch_lines().empty()) << "look at " << look.count() << " s";
    EXPECT_TRUE(cw::OFF_SCREEN.load()) << "look at " << look.count() << " s";
  }
  EXPECT_TRUE(cw::toggle_target(*w.f.host));

  ASSERT_TRUE(w.look_at(75s));
  EXPECT_EQ(watch_lines(), std::vector<std::string>{"warn console: still hidden 60s after it was restored; no open "
                                                    "or close on record; restoring again (2 of 4)"});
  ASSERT_TRUE(w.restored());
  EXPECT_FALSE(cw::OFF_SCREEN.load());
  EXPECT_FALSE(w.console_hidden());

  // Shown now: the spell ends with the notice, counted from its first sight.
  ASSERT_TRUE(w.look_at(90s));
  EXPECT_EQ(watch_lines(), std::vector<std::string>{"info console: back on screen after 75s"});
  EXPECT_FALSE(cw::OFF_SCREEN.load());
}

TEST(ConsoleWatchLoop, AClosedConsoleIsNotLookedAtAndADiagnosisNamesTheLastChange) {
  Watching w;
  // No console view at all, which a look would call "without a webview".
  w.f.fake_views->close("wm-console");
  cw::watch_forever(w.f.host);
  ASSERT_TRUE(w.look_at(15s));
  EXPECT_TRUE(watch_lines().empty());
  EXPECT_FALSE(cw::OFF_SCREEN.load());

  // Opened by the person at 20 s; the look at 30 s finds no view.
  w.clock->advance(5s);
  cw::record(true, false, "toggle_console from host-ui", *w.clock);
  set_console_flag(w.f, true);
  watch_lines();
  w.clock->advance(10s);
  ASSERT_TRUE(w.clock->wait_for_alarm(45s));
  EXPECT_EQ(watch_lines(), std::vector<std::string>{"warn console: open but without a webview; last opened by "
                                                    "toggle_console from host-ui 10s ago; showing and restacking it"});
  ASSERT_TRUE(w.restored());
}

}  // namespace
}  // namespace orvex_windows::testing
