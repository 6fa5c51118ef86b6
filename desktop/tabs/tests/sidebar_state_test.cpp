// The tab sidebars' state: when a sidebar docks, what forgetting a window clears, and what a host
// without the state (or without a registry) answers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "desktop/tabs/sidebar_state.h"
#include "desktop/windows/tests/registry_host.h"
#include "libs/testing/captured_log.h"

namespace orvex_tabs::windows::tabs::sidebar {
namespace {

namespace wtest = ::orvex_windows::testing;

WindowInfo window(std::string id, double width) {
  WindowInfo w;
  w.id = std::move(id);
  w.rect = {0, 0, width, 500};
  return w;
}

TEST(SidebarStateTest, ASidebarDocksInAWideWindowThePersonDidNotCloseItIn) {
  struct Case {
    const char* name;
    double width;
    bool closed;
    bool docked;
  };
  const Case cases[] = {
      {"exactly 640 wide", 640, false, true},
      {"639.9 wide", 639.9, false, false},
      {"wide but closed", 1200, true, false},
      {"narrow and closed", 300, true, false},
  };
  for (const Case& c : cases) {
    Sidebars sidebars;
    if (c.closed) sidebars.closed.insert("w");
    sidebars.closed.insert("another");
    EXPECT_EQ(docked(sidebars, window("w", c.width)), c.docked) << c.name;
  }
}

TEST(SidebarStateTest, ForgettingAWindowClearsEverythingKeptForItAndNothingElse) {
  Sidebars sidebars;
  for (const char* id : {"w", "v"}) {
    sidebars.closed.insert(id);
    sidebars.slides.emplace(id, Slide{0, 1, 1, {}});
    sidebars.peeking_ids.insert(id);
  }
  sidebars.hovered = {"w", HoverZone::Band};
  EXPECT_EQ(sidebars.hovered_zone("w"), HoverZone::Band);
  EXPECT_EQ(sidebars.hovered_zone("v"), std::nullopt);
  EXPECT_TRUE(sidebars.peeking("w"));

  sidebars.forget("w");
  EXPECT_FALSE(sidebars.hovered);
  EXPECT_FALSE(sidebars.closed.contains("w"));
  EXPECT_FALSE(sidebars.slides.contains("w"));
  EXPECT_FALSE(sidebars.peeking("w"));
  EXPECT_TRUE(sidebars.closed.contains("v") && sidebars.slides.contains("v") && sidebars.peeking("v"));

  // Forgetting another window leaves the hover where it is.
  sidebars.hovered = {"v", HoverZone::Edge};
  sidebars.forget("w");
  EXPECT_EQ(sidebars.hovered_zone("v"), HoverZone::Edge);
}

TEST(SidebarStateTest, RestoringAClosedSidebarNeedsTheState) {
  orvex_testing::CapturedLog& log = orvex_testing::captured_log();
  wtest::RegistryHost r;
  (void)log.take();
  restore_closed(*r.host, "w");
  bool said = false;
  for (const orvex_testing::CapturedLine& line : log.take()) {
    said = said || (line.level == orvex_log::Level::error && line.target == kLogTarget &&
                    line.text == "the host keeps no TabsState (main inserts it at setup)");
  }
  EXPECT_TRUE(said) << "the missing state is logged";
  EXPECT_EQ(lock(*r.host).error(),
            ApiError("internal", "the host keeps no TabsState (main inserts it at setup)"));

  TabsState state;
  r.host->put_state(state);
  restore_closed(*r.host, "w");
  EXPECT_TRUE(state.sidebars.closed.contains("w"));
}

TEST(SidebarStateTest, BothLocksComeRegistryFirstOrTheRegistrysError) {
  TabsState state;
  wtest::RegistryHost without(false);
  without.host->put_state(state);
  EXPECT_EQ(lock(*without.host).error(),
            ApiError("internal", "the host keeps no WindowRegistry (main inserts it at setup)"));

  wtest::RegistryHost r;
  r.host->put_state(state);
  {
    auto both = lock(*r.host);
    ASSERT_TRUE(both);
    both->sidebars->closed.insert("w");
    EXPECT_TRUE(both->state->windows.empty());
    // Held: another thread cannot take the sidebars meanwhile.
    bool taken = true;
    std::thread([&] {
      taken = state.mu.try_lock();
      if (taken) state.mu.unlock();
    }).join();
    EXPECT_FALSE(taken);
  }
  EXPECT_TRUE(state.mu.try_lock());
  state.mu.unlock();
  EXPECT_TRUE(state.sidebars.closed.contains("w"));
}

}  // namespace
}  // namespace orvex_tabs::windows::tabs::sidebar
