// The computer sessions: what a new caller sees, grants and flags that only grow, the release of
// per-window state, the element under a point, the listing of grants, a failing operation, and
// the table's bound (the least recently used idle session goes, a busy one never) and `forget`.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "desktop/computer-use/computer/session.h"
#include "libs/platform/json/write.h"

namespace orvex_computer_use::computer::session {
namespace {

using elements::Element;

// A key of this test alone on the process-wide table, dropped again at the end.
class SessionTest : public ::testing::Test {
 protected:
  void TearDown() override { forget(key); }
  const std::string key =
      std::string("session-test:") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
};

Element box(std::uint64_t index, double x, double y, double width, double height) {
  Element e;
  e.index = index;
  e.role = "AXButton";
  e.x = x;
  e.y = y;
  e.width = width;
  e.height = height;
  return e;
}

TEST_F(SessionTest, ANewCallerHasNothing) {
  EXPECT_FALSE(is_granted(key, "orvex.browser"));
  EXPECT_EQ(mode_summary(key), (ModeSummary{.locks = 0, .full_control = false, .granted = 0}));
  EXPECT_EQ(clipboard_flags(key), Flags{});
  EXPECT_FALSE(combos_granted(key));
  EXPECT_EQ(landing(key), LandingState{});
  EXPECT_EQ(full_frame_of(key), std::nullopt);
  EXPECT_FALSE(button_held(key));
  EXPECT_EQ(window_for_app(key, "orvex.browser"), std::nullopt);
  EXPECT_EQ(orvex_json::to_string(granted_summary(key)),
            R"({"apps":[],"flags":{"clipboardRead":false,"clipboardWrite":false,"systemKeyCombos":false},)"
            R"("mode":"background","fullControl":false,"locks":[],"coordinateMode":"background: logical points from )"
            R"(the top-left of the window's last screenshot; full screen: points of the last full screenshot of the )"
            R"(workbench"})");
}

TEST_F(SessionTest, GrantingTheWorkbenchGrantsEveryApp) {
  grant(key, std::vector<std::string>{"orvex.terminal"}, {});
  EXPECT_TRUE(is_granted(key, "orvex.terminal"));
  EXPECT_FALSE(is_granted(key, "orvex.browser"));
  grant(key, std::vector<std::string>{"orvex"}, {});
  for (const char* app : {"orvex.browser", "orvex.app.notes", "orvex.app", "anything"}) {
    EXPECT_TRUE(is_granted(key, app)) << app;
  }
}

TEST_F(SessionTest, FlagsOnlyGrow) {
  EXPECT_EQ(grant(key, std::vector<std::string>{"orvex.pdf"}, Flags{.clipboard_write = true}),
            (Granted{.apps = {"orvex.pdf"}, .flags = Flags{.clipboard_write = true}}));
  const Granted again = grant(key, std::vector<std::string>{"orvex.browser"}, Flags{.system_key_combos = true});
  EXPECT_EQ(again, (Granted{.apps = {"orvex.browser", "orvex.pdf"},
                            .flags = Flags{.clipboard_write = true, .system_key_combos = true}}));
  EXPECT_TRUE(combos_granted(key));

  const Flags all{.clipboard_read = true, .clipboard_write = true, .system_key_combos = true};
  EXPECT_EQ(unresolved_flags(key, all),
            (std::vector<std::string>{"clipboardRead", "clipboardWrite", "systemKeyCombos"}));
  declare_flags(key, Flags{.clipboard_write = true});
  declare_flags(key, Flags{});
  EXPECT_EQ(unresolved_flags(key, all), (std::vector<std::string>{"clipboardRead", "systemKeyCombos"}));
  EXPECT_EQ(unresolved_flags(key, Flags{.clipboard_write = true}), std::vector<std::string>{});
  EXPECT_EQ(unresolved_flags(key, Flags{}), std::vector<std::string>{});
}

TEST_F(SessionTest, ReleasingWindowsCountsOnlyLocksButDropsAllTheirState) {
  lock_window(key, "w1", "orvex.browser");
  lock_window(key, "w2", "orvex.terminal");
  with(key, [](Session& s) {
    s.captures["w1"] = WindowCapture{.elements = {box(0, 5, 5, 10, 10)}, .frame_width = 800, .frame_height = 600};
    s.captures["w3"] = WindowCapture{.elements = {}, .frame_width = 400, .frame_height = 300};
    s.app_windows["orvex.pdf"] = "w3";  // an entry goes by its window, whatever the app
  });
  landed(key, "w2", 1, 2);
  landed(key, "w3", 3, 4);
  EXPECT_EQ(window_for_app(key, "orvex.browser"), "w1");

  EXPECT_EQ(release_windows(key, std::vector<std::string>{"w1", "w3", "w9"}), 1u);
  with(key, [](Session& s) {
    EXPECT_EQ(s.locks, (std::set<std::string, std::less<>>{"w2"}));
    EXPECT_TRUE(s.captures.empty());
    EXPECT_EQ(s.app_windows, (std::map<std::string, std::string, std::less<>>{{"orvex.terminal", "w2"}}));
  });
  EXPECT_EQ(pointer_in(key, "w3"), std::nullopt);
  EXPECT_EQ(pointer_in(key, "w2"), (Point{1, 2}));
  EXPECT_EQ(landing(key).last, std::nullopt);  // it was in w3

  // Ids none of which are locked: nothing counted, their state still goes.
  landed(key, "w4", 7, 8);
  EXPECT_EQ(release_windows(key, std::vector<std::string>{"w4", "w4"}), 0u);
  EXPECT_EQ(pointer_in(key, "w4"), std::nullopt);
  EXPECT_EQ(mode_summary(key).locks, 1u);
}

TEST_F(SessionTest, ReleaseAllTakesEveryLockAndKeepsGrantsAndMode) {
  grant(key, std::vector<std::string>{"orvex"}, Flags{.clipboard_read = true});
  for (const char* id : {"w1", "w2", "w3"}) lock_window(key, id, std::string("app-") + id);
  landed(key, "w1", 10, 20);
  set_full_frame(key, {1600, 1000});
  set_button_held(key, true);
  with(key, [](Session& s) { s.full_control = true; });

  EXPECT_EQ(release_all(key), 3u);
  EXPECT_EQ(mode_summary(key), (ModeSummary{.locks = 0, .full_control = true, .granted = 1}));
  EXPECT_EQ(landing(key), (LandingState{.full_control = true, .last = std::nullopt}));
  EXPECT_EQ(window_for_app(key, "app-w1"), std::nullopt);
  EXPECT_EQ(full_frame_of(key), (std::pair<double, double>{1600, 1000}));
  EXPECT_TRUE(button_held(key));
  EXPECT_EQ(clipboard_flags(key), Flags{.clipboard_read = true});
  EXPECT_EQ(release_all(key), 0u);
}

TEST_F(SessionTest, ElementAtPicksTheSmallestBoxUnderThePoint) {
  struct Case {
    const char* name;
    std::vector<Element> elements;
    double x, y;
    std::optional<std::uint64_t> index;
  };
  const std::vector<Case> cases = {
      {"nested: the inner one", {box(0, 50, 50, 100, 100), box(1, 50, 50, 20, 20)}, 55, 55, 1},
      {"nested, inner first", {box(0, 50, 50, 20, 20), box(1, 50, 50, 100, 100)}, 55, 55, 0},
      {"outside the inner one", {box(0, 50, 50, 100, 100), box(1, 50, 50, 20, 20)}, 70, 50, 0},
      {"equal boxes: the first", {box(0, 50, 50, 20, 20), box(1, 50, 50, 20, 20)}, 50, 50, 0},
      {"on the right edge", {box(0, 50, 50, 20, 20)}, 60, 40, 0},
      {"just past the edge", {box(0, 50, 50, 20, 20)}, 60.001, 50, std::nullopt},
      {"no element", {}, 50, 50, std::nullopt},
  };
  for (const Case& c : cases) {
    with(key, [&](Session& s) { s.captures["w1"] = WindowCapture{.elements = c.elements}; });
    const std::optional<Element> got = element_at(key, "w1", c.x, c.y);
    EXPECT_EQ(got ? std::optional(got->index) : std::nullopt, c.index) << c.name;
  }
  EXPECT_EQ(element_at(key, "w2", 50, 50), std::nullopt);  // no capture of that window
  EXPECT_EQ(capture_of(key, "w1"), (WindowCapture{.elements = {}}));
}

TEST_F(SessionTest, GrantedSummaryListsAppsAndLocksInByteOrder) {
  grant(key, std::vector<std::string>{"orvex.terminal", "orvex.browser", "orvex.app.Zed"},
        Flags{.system_key_combos = true});
  lock_window(key, "w2", "orvex.terminal");
  lock_window(key, "w10", "orvex.browser");
  with(key, [](Session& s) { s.full_control = true; });
  const orvex_json::Value summary = granted_summary(key);
  EXPECT_EQ(orvex_json::to_string(*summary.find("apps")), R"(["orvex.app.Zed","orvex.browser","orvex.terminal"])");
  EXPECT_EQ(orvex_json::to_string(*summary.find("flags")),
            R"({"clipboardRead":false,"clipboardWrite":false,"systemKeyCombos":true})");
  EXPECT_EQ(*summary.string_at("mode"), "full_control");
  EXPECT_EQ(*summary.find("fullControl"), orvex_json::Value(true));
  EXPECT_EQ(orvex_json::to_string(*summary.find("locks")), R"(["w10","w2"])");
}

TEST_F(SessionTest, AnOperationThatThrowsLeavesTheTableUsable) {
  EXPECT_THROW(with(key,
                    [](Session& s) {
                      s.full_control = true;
                      throw std::runtime_error("part-way");
                    }),
               std::runtime_error);
  // The lock was released and the session kept what was done before the throw.
  EXPECT_EQ(mode_summary(key), (ModeSummary{.locks = 0, .full_control = true, .granted = 0}));
}

TEST_F(SessionTest, ForgetDropsTheSession) {
  grant(key, std::vector<std::string>{"orvex"}, {});
  lock_window(key, "w1", "orvex.browser");
  forget(key);
  EXPECT_FALSE(is_granted(key, "orvex.browser"));
  EXPECT_EQ(mode_summary(key), ModeSummary{});
  forget("session-test:never-used");  // nothing to drop
}

std::string caller(int i) { return "task:" + std::to_string(i); }

TEST(SessionTable, PastItsBoundTheLeastRecentlyUsedIdleSessionGoes) {
  Table table;
  // The four oldest: one with a lock, one in full control, one holding the button, one idle.
  table.with(caller(0), [](Session& s) { s.locks.insert("w1"); });
  table.with(caller(1), [](Session& s) { s.full_control = true; });
  table.with(caller(2), [](Session& s) { s.button_down = true; });
  table.with(caller(3), [](Session& s) { s.granted.insert("orvex"); });  // grants do not keep it
  for (int i = 4; i < static_cast<int>(kMaxSessions); ++i) table.with(caller(i), [](Session&) {});
  ASSERT_EQ(table.size(), kMaxSessions);

  table.with("task:new-1", [](Session&) {});
  EXPECT_EQ(table.size(), kMaxSessions);
  EXPECT_FALSE(table.contains(caller(3)));
  for (int i : {0, 1, 2, 4}) EXPECT_TRUE(table.contains(caller(i))) << i;

  // A use makes a session recent: caller 4 outlives caller 5.
  table.with(caller(4), [](Session&) {});
  table.with("task:new-2", [](Session&) {});
  EXPECT_TRUE(table.contains(caller(4)));
  EXPECT_FALSE(table.contains(caller(5)));
}

TEST(SessionTable, BusySessionsAreNeverDropped) {
  Table table(3);
  table.with("a", [](Session& s) { s.locks.insert("w1"); });
  table.with("b", [](Session& s) { s.full_control = true; });
  table.with("c", [](Session& s) { s.button_down = true; });
  table.with("d", [](Session& s) { s.button_down = true; });  // nothing idle to drop: the table grows
  EXPECT_EQ(table.size(), 4u);
  table.with("e", [](Session&) {});
  EXPECT_EQ(table.size(), 5u);
  for (const char* key : {"a", "b", "c", "d", "e"}) EXPECT_TRUE(table.contains(key)) << key;

  // Once "a" lets go of its lock it is idle, but now more recent than "e".
  table.with("a", [](Session& s) { s.locks.clear(); });
  table.with("f", [](Session&) {});
  EXPECT_FALSE(table.contains("e"));
  EXPECT_TRUE(table.contains("a"));
  EXPECT_EQ(table.size(), 5u);

  table.forget("f");
  table.forget("d");
  table.forget("nobody");
  EXPECT_EQ(table.size(), 3u);
  EXPECT_FALSE(table.contains("d"));
  table.with("d", [](Session& s) { EXPECT_FALSE(s.button_down); });  // starts afresh
}

}  // namespace
}  // namespace orvex_computer_use::computer::session
