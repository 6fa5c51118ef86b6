// orvex-stt-sidecar: the on-device speech server the desktop program starts as a child.
#include <csignal>
#include <string>
#include <vector>

#include "desktop/stt-sidecar/sidecar.h"
#include "libs/platform/thread/thread.h"

int main(int argc, char** argv) {
  orvex_thread::name_current("main");
  orvex_thread::ensure_signal_stack();
  // A reader that has gone is a failed write (answered as a fatal error), not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return orvex_stt_sidecar::run(args);
}
