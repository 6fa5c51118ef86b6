// The windowed shell: the GTK main loop owns the main thread, and the main queue's jobs run inside
// it, in the order posted, from one GLib source that the queue's wake hook wakes.
#pragma once

#include <functional>
#include <memory>

#include "desktop/shell/startup/shell.h"
#include "libs/platform/engine/main_queue.h"

namespace orvex_desktop::shell {

// Asks GTK for an X11 display (Wayland sessions go through XWayland). True when one opened: the
// windowed shell can run. Main thread, once, before anything else touches GTK.
bool open_display();

class GtkShell final : public Shell {
 public:
  // `windowing` is what the setup hook makes the main window and its furniture with.
  explicit GtkShell(std::unique_ptr<Windowing> windowing,
                    orvex_engine::MainQueue& queue = orvex_engine::MainQueue::global())
      : windowing_(std::move(windowing)), queue_(queue) {}

  // The setup hook with the windowing, then the GTK loop with the queue drained inside it; `Ready`
  // once the loop runs. When the loop has quit the queue refuses further posts, the jobs queued
  // before run, and `Exit` is reported.
  int run(SetupHook setup, RunEventCallback on_event) override;
  // Quits the loop with `status`. Any thread.
  void exit(int status) override;

 private:
  std::unique_ptr<Windowing> windowing_;
  orvex_engine::MainQueue& queue_;
  int status_ = 0;
};

}  // namespace orvex_desktop::shell
