// The application menu and the quit it offers: the menu bar as data, what its handler does with
// each id, what installing it hands the windowing (and the windowing's refusal answered), and the
// quit road on a real engine and the real headless shell, whose loop exit runs the clean-up again.
#include "desktop/shell/startup/menu.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/shell/core/system_commands.h"
#include "desktop/shell/startup/tests/recording_windowing.h"
#include "libs/platform/engine/main_queue.h"

namespace orvex_desktop {
namespace {

using orvex_startup_testing::RecordingWindowing;

using orvex_native_views::menu::Item;
using orvex_native_views::menu::Menu;
using orvex_native_views::menu::Submenu;
using Role = Item::Role;

TEST(Menu, ThreeMenusInOrderWithTheQuitItemLastInTheFirst) {
  const Item separator{Role::Separator, "", ""};
  const Menu want{
      .submenus =
          {
              Submenu{"orvex-desktop",
                      {Item{Role::About, "About orvex-desktop", ""}, separator, Item{Role::Hide, "", ""}, separator,
                       Item{Role::Own, "Quit orvex-desktop", "wm-quit"}}},
              Submenu{"Edit",
                      {Item{Role::Undo, "", ""}, Item{Role::Redo, "", ""}, separator, Item{Role::Cut, "", ""},
                       Item{Role::Copy, "", ""}, Item{Role::Paste, "", ""}, Item{Role::SelectAll, "", ""}}},
              Submenu{"Window", {Item{Role::Minimize, "", ""}}},
          },
      .about_name = "orvex-desktop",
      .about_version = "1.2.3-test",
  };
  const Menu got = menu_model("1.2.3-test");
  EXPECT_EQ(got, want);

  // The quit item is the program's own (so it carries no standard item's accelerator), and the
  // only one.
  std::vector<std::string> own;
  for (const Submenu& submenu : got.submenus) {
    for (const Item& item : submenu.items) {
      if (item.role == Role::Own) own.push_back(submenu.title + "/" + item.id);
    }
  }
  EXPECT_EQ(own, std::vector<std::string>{"orvex-desktop/wm-quit"});
}

TEST(Menu, InstallingHandsTheModelAndAHandlerThatQuitsOnlyForTheQuitItem) {
  RecordingWindowing windowing;
  int quits = 0;
  ASSERT_TRUE(install_menu(windowing, [&] { ++quits; }));
  ASSERT_TRUE(windowing.menu);
  EXPECT_EQ(*windowing.menu, menu_model(api::system::version()));
  EXPECT_FALSE(windowing.menu->about_version.empty());

  struct Row {
    std::string id;
    int quits_after;
  };
  const std::vector<Row> rows = {
      {"", 0}, {"wm-quit ", 0}, {"WM-QUIT", 0}, {"about", 0}, {"wm-quit", 1}, {"wm-quit", 1},
  };
  for (const Row& row : rows) {
    windowing.on_item(row.id);
    EXPECT_EQ(quits, row.quits_after) << "after '" << row.id << "'";
  }
}

TEST(Menu, AWindowingThatRefusesTheMenuIsAnswered) {
  RecordingWindowing windowing;
  windowing.refuse = "the menu bar could not be made";
  int quits = 0;
  const auto installed = install_menu(windowing, [&] { ++quits; });
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "the menu bar could not be made");
  EXPECT_EQ(quits, 0);
}

// What happened, in order, from any thread.
class Events {
 public:
  void add(std::string event) {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(event));
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> events_;
};

orvex_engine::Task<bool> counted_cleanup(Events& events) {
  events.add(orvex_engine::Engine::current() != nullptr ? "cleanup on the engine" : "cleanup off the engine");
  co_return true;
}

// Quit chosen from the menu while the loop runs: the watchdog is armed first, the clean-up runs on
// the engine, the shell's loop ends with status 0, and its exit (as the program's run-event
// callback does) runs the clean-up a second time.
TEST(Menu, QuittingRunsTheCleanUpThenEndsTheLoopWhoseExitRunsItAgain) {
  orvex_engine::Engine engine(2);
  orvex_engine::MainQueue queue;
  shell::HeadlessShell shell(queue);
  Events events;
  const std::function<orvex_engine::Task<bool>()> cleanup = [&events] { return counted_cleanup(events); };
  const ArmWatchdog arm = [&events](std::string_view name) { events.add("armed " + std::string(name)); };

  const int status = shell.run(
      [&](shell::Shell&, shell::Windowing*) {
        // The person chooses the quit item once the loop runs.
        queue.post([on_item = menu_handler([&] { quit(engine, cleanup, shell, arm); })] { on_item(kQuitItem); });
        return true;
      },
      [&](shell::RunEvent event) {
        if (event != shell::RunEvent::Exit) return;
        events.add("exit");
        orvex_engine::block_on(engine, cleanup());
      });

  EXPECT_EQ(status, 0);
  EXPECT_EQ(events.all(), (std::vector<std::string>{"armed Quit", "cleanup on the engine", "exit",
                                                    "cleanup on the engine"}));
}

}  // namespace
}  // namespace orvex_desktop
