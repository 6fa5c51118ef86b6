// The setup hook's steps with windows, on a real core in a temporary profile and a windowing that
// notes what it is asked for: the order the first frame needs, with the seeding of the shipped
// packages at its own step (before the menu and the desktop web view, not after the whole
// sequence), and a step that fails stopping the sequence there.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/shell/core/core.h"
#include "desktop/shell/core/tests/temp_profile.h"
#include "desktop/shell/startup/shell.h"
#include "desktop/shell/startup/startup.h"
#include "desktop/shell/startup/tests/recording_windowing.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/main_queue.h"

namespace orvex_desktop {
namespace {

using Strings = std::vector<std::string>;

class WindowStepsTest : public ::testing::Test {
 protected:
  WindowStepsTest() {
    orvex_engine::Engine::install(engine_);
    core_ = api::Core::new_arc();
  }
  ~WindowStepsTest() override {
    core_.reset();
    engine_.shutdown();
  }

  api::testing::TempProfile profile_{"orvex-window-steps"};
  orvex_engine::Engine engine_{2};
  std::shared_ptr<api::Core> core_;
};

TEST_F(WindowStepsTest, SeedingStartsAtItsStepOnceTheStartCardShowsBeforeTheMenu) {
  struct Case {
    std::optional<std::string> menu_refused;
    bool made;
    Strings steps;
  };
  const Strings before_menu = {"make_main_window", "start_card", "follow_main_window", "seed", "install_menu"};
  Strings whole = before_menu;
  whole.insert(whole.end(), {"add_desktop_webview", "arrange_furniture", "install_key_monitor", "install_global_keys",
                             "hand_keyboard_to_desktop"});
  const std::vector<Case> cases = {
      {std::nullopt, true, whole},
      // A menu that cannot be made stops the sequence; the seeding has started all the same.
      {"the menu bar could not be made", false, before_menu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.menu_refused.value_or("the whole sequence"));
    orvex_engine::MainQueue queue;
    shell::HeadlessShell shell(queue);
    orvex_startup_testing::RecordingWindowing windowing;
    windowing.refuse = c.menu_refused;
    EXPECT_EQ(make_the_window(core_, shell, windowing, engine_, [&] { windowing.note("seed"); }), c.made);
    EXPECT_EQ(windowing.steps, c.steps);
  }
}

}  // namespace
}  // namespace orvex_desktop
