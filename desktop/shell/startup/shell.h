// The web-view application shell as the start-up sequence sees it: something that runs the
// main thread's event loop, calls the setup hook once the loop is ready, reports the loop's run
// events, and can be asked to end the loop.
//
// Two shells: the headless one, whose loop is the main thread's queue (`MainQueue`), and the
// windowed one (GTK's main loop, in the windowed module), which also hands the setup hook the
// steps that make the main window and its furniture. The start-up sequence only talks to these
// interfaces.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/native-views/menu_model.h"
#include "libs/platform/engine/main_queue.h"

namespace orvex_desktop::starting_card::native {
class Card;
}

namespace orvex_desktop::shell {

// What the setup hook asks of a shell with windows, one step at a time, on the main thread, in the
// order the hook calls them. A headless shell has none.
class Windowing {
 public:
  virtual ~Windowing() = default;
  // The main window ("Orvex", 1440×900, at least 1024×700), shown, with the native view layer handed
  // to the core. The error names what failed.
  virtual std::expected<void, std::string> make_main_window() = 0;
  // The native start card over the main window (the card's own logic is the program's).
  virtual std::shared_ptr<starting_card::native::Card> start_card() = 0;
  // Remembers the main window's inner size and follows its size changes from here on.
  virtual void follow_main_window() = 0;
  // Builds `menu` and installs it; `on_item` is called on the main thread with the id of a chosen
  // item of the program's own.
  virtual std::expected<void, std::string> install_menu(const orvex_native_views::menu::Menu& menu,
                                                        std::function<void(std::string_view id)> on_item) = 0;
  // The desktop web view "host-ui" covering the main window.
  virtual std::expected<void, std::string> add_desktop_webview() = 0;
  // The window furniture's fallback and the cursor left to the web views.
  virtual void arrange_furniture() = 0;
  virtual void install_key_monitor() = 0;
  // The global shortcuts (following their setting) and the injected-input filter.
  virtual void install_global_keys() = 0;
  // Hands the keyboard to "host-ui".
  virtual void hand_keyboard_to_desktop() = 0;
};

// The events of the loop that the run-event callback sees.
enum class RunEvent {
  Ready,  // the loop runs; the setup hook has already run
  Exit,   // the loop has ended
};

class Shell {
 public:
  // Runs on the main thread before the loop, given the shell itself and its windowing (null
  // without windows); false: the shell stops the program with status 1.
  using SetupHook = std::function<bool(Shell& shell, Windowing* windowing)>;
  using RunEventCallback = std::function<void(RunEvent)>;

  virtual ~Shell() = default;
  // Runs the setup hook on the main thread, then the event loop, reporting `Ready` once the loop
  // runs and `Exit` when it has ended; answers the exit status asked for with `exit` (0 without).
  virtual int run(SetupHook setup, RunEventCallback on_event) = 0;
  // Asks the loop to end with `status`. Any thread.
  virtual void exit(int status) = 0;
};

// A shell without windows: the loop is the main thread's queue.
class HeadlessShell final : public Shell {
 public:
  explicit HeadlessShell(orvex_engine::MainQueue& queue = orvex_engine::MainQueue::global()) : queue_(queue) {}
  int run(SetupHook setup, RunEventCallback on_event) override;
  void exit(int status) override;

 private:
  orvex_engine::MainQueue& queue_;
  int status_ = 0;
};

}  // namespace orvex_desktop::shell
