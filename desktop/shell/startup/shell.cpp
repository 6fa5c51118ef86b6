#include "desktop/shell/startup/shell.h"

namespace orvex_desktop::shell {

int HeadlessShell::run(SetupHook setup, RunEventCallback on_event) {
  if (setup && !setup(*this, nullptr)) return 1;
  queue_.post([on_event] {
    if (on_event) on_event(RunEvent::Ready);
  });
  queue_.run();
  if (on_event) on_event(RunEvent::Exit);
  return status_;
}

void HeadlessShell::exit(int status) {
  // The loop's own thread reads the status after `run` returns; the post orders the write before.
  queue_.post([this, status] {
    status_ = status;
    queue_.stop();
  });
}

}  // namespace orvex_desktop::shell
