// The web-view application shell as the start-up sequence sees it: something that runs the
// main thread's event loop, calls the setup hook once the loop is ready, reports the loop's run
// events, and can be asked to end the loop.
//
// The first implementation is headless: its event loop is the main thread's queue (`MainQueue`),
// which the GTK main loop replaces when the windowed shell lands. The start-up sequence only talks
// to this interface, so swapping the shell does not touch it.
#pragma once

#include <functional>
#include <memory>

#include "libs/platform/engine/main_queue.h"

namespace orvex_desktop::shell {

// The events of the loop that the run-event callback sees.
enum class RunEvent {
  Ready,  // the loop runs; the setup hook has already run
  Exit,   // the loop has ended
};

class Shell {
 public:
  using SetupHook = std::function<bool()>;  // false: the shell stops the program with status 1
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
