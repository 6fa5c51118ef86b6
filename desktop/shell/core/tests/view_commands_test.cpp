// The workbench view commands the native layer answers, through the real dispatcher of a real core
// in a temporary profile: the main window's own buttons on the fake main window, and the person's
// picker, whose pick the settings keep as a granted path.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/native-views/picker.h"
#include "desktop/settings/store.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/tests/core_commands.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "desktop/host/testing/fake_host.h"
#include "desktop/native-views/testing/fake_main_window.h"
#include "libs/testing/json.h"

namespace orvex_desktop::api {
namespace {

using orvex_testing::json;
using orvex_wm_types::caller::Caller;

class ViewCommandsTest : public testing::CoreCommandsTest {
 protected:
  ViewCommandsTest() : CoreCommandsTest("orvex-view-commands") {}
};

TEST_F(ViewCommandsTest, ChromeNeedsTheShellAndItsMainWindow) {
  EXPECT_EQ(run("system.chrome", R"({"action":"close"})"), "internal: no app handle");
  core_->set_app(std::make_shared<orvex_testing::RecordingApp>());
  EXPECT_EQ(run("system.chrome", R"({"action":"close"})"), "internal: no main window");
}

// Each button reaches the main window; "zoom" restores a maximised window and maximises any other,
// also one that cannot say which it is.
TEST_F(ViewCommandsTest, ChromePressesTheMainWindowsButtons) {
  auto window = std::make_shared<orvex_testing::FakeMainWindow>();
  core_->set_app(std::make_shared<orvex_testing::RecordingApp>());
  core_->set_main_window(window);
  struct Case {
    std::optional<bool> maximized;  // what the window reports before the press
    std::string action;
    std::string reply;
    std::vector<std::string> pressed;  // the window's button requests after it
  };
  const std::vector<Case> cases = {
      {false, "close", R"({"did":"close"})", {"close"}},
      {false, "minimize", R"({"did":"minimize"})", {"close", "minimize"}},
      {false, "zoom", R"({"did":"zoom"})", {"close", "minimize", "maximize"}},
      {true, "zoom", R"({"did":"zoom"})", {"close", "minimize", "maximize", "restore"}},
      {std::nullopt, "zoom", R"({"did":"zoom"})", {"close", "minimize", "maximize", "restore", "maximize"}},
      {false, "shrink", R"(invalid_args: unknown chrome action "shrink")",
       {"close", "minimize", "maximize", "restore", "maximize"}},
      {false, "Close", R"(invalid_args: unknown chrome action "Close")",
       {"close", "minimize", "maximize", "restore", "maximize"}},
  };
  for (const Case& c : cases) {
    window->set_maximized_state(c.maximized);
    std::string args = R"({"action":")" + c.action + R"("})";
    EXPECT_EQ(run("system.chrome", args), c.reply) << c.action;
    EXPECT_EQ(window->button_requests(), c.pressed) << c.action;
  }
  EXPECT_EQ(run("system.chrome", "{}").substr(0, 14), "invalid_args: ");
  window->fail_buttons("the main loop is gone");
  EXPECT_EQ(run("system.chrome", R"({"action":"minimize"})"), "internal: the main loop is gone");
}

// A path the person picks joins the settings' granted paths once; a cancel grants nothing.
TEST_F(ViewCommandsTest, PickPathKeepsThePickedPathAsGrantedOnce) {
  core_->set_app(std::make_shared<orvex_testing::RecordingApp>());
  std::optional<std::string> answer = "/home/ann/notes";
  core_->set_picker([&](orvex_native_views::dialog::PickKind,
                        std::optional<std::string>) -> orvex_engine::Task<orvex_native_views::dialog::Picked> {
    co_return answer;
  });
  auto granted = [&] { return core_->settings_store().get()->granted_paths; };
  const std::vector<std::string> before = granted();
  std::vector<std::string> wanted = before;
  wanted.push_back("/home/ann/notes");

  EXPECT_EQ(run("system.pickPath", R"({"kind":"folder"})"), R"({"path":"/home/ann/notes"})");
  EXPECT_EQ(granted(), wanted);
  EXPECT_EQ(run("system.pickPath", R"({"kind":"folder"})"), R"({"path":"/home/ann/notes"})");
  EXPECT_EQ(granted(), wanted) << "a second pick of the same path adds no second entry";
  answer.reset();
  EXPECT_EQ(run("system.pickPath"), R"({"path":null})");
  EXPECT_EQ(granted(), wanted);
}

}  // namespace
}  // namespace orvex_desktop::api
