// The windowed shell: the GTK main loop owns the main thread, and the main queue's jobs run inside
// it, in the order posted, from one GLib source that the queue's wake hook wakes.
#pragma once

#include <functional>

#include "desktop/shell/startup/shell.h"
#include "libs/platform/engine/main_queue.h"

namespace orvex_desktop::shell {

// Asks GTK for an X11 display (Wayland sessions go through XWayland). True when one opened: the
// windowed shell can run. Main thread, once, before anything else touches GTK.
bool open_display();

class GtkShell final : public Shell {
 public:
  // `make_window` runs on the main thread after the setup hook, before the loop: it builds the main
  // window and its first page; false stops the program with status 1.
  explicit GtkShell(std::function<bool()> make_window,
                    orvex_engine::MainQueue& queue = orvex_engine::MainQueue::global())
      : make_window_(std::move(make_window)), queue_(queue) {}

  // Setup hook, window, then the GTK loop with the queue drained inside it; `Ready` once the loop
  // runs. When the loop has quit the queue refuses further posts, the jobs queued before run, and
  // `Exit` is reported.
  int run(SetupHook setup, RunEventCallback on_event) override;
  // Quits the loop with `status`. Any thread.
  void exit(int status) override;

 private:
  std::function<bool()> make_window_;
  orvex_engine::MainQueue& queue_;
  int status_ = 0;
};

}  // namespace orvex_desktop::shell
