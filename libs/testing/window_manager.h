// A real window manager for the window tests: Debian's openbox on this process's X display (the
// test's own Xvfb), so that minimising, activation and focus go as they go on a desktop. Without
// one, the X server honours every request as asked and nobody answers a request to the window
// manager.
//
//   orvex_testing::WindowManager wm;               // throws std::runtime_error when it cannot start
//   ASSERT_TRUE(until([&] { return wm.managed(xid); }));
//   wm.iconify(xid);
//
// openbox runs with an empty configuration in a temp folder of its own (the person's is never
// read) and is ended when the fixture goes. The helpers ask the X server on a connection of the
// fixture's own; main thread only, like every X call of the tests.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "libs/testing/files.h"

struct _XDisplay;

namespace orvex_testing {

class WindowManager {
 public:
  // Starts openbox on DISPLAY and returns once it manages the screen: the root window's
  // _NET_SUPPORTING_WM_CHECK names a window that names itself the same way, within 20 s.
  WindowManager();
  // Ends openbox (SIGTERM, then SIGKILL after 10 s) and closes the connection.
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  // The window the root window's _NET_ACTIVE_WINDOW names; none when it names none.
  std::optional<unsigned long> active_window() const;
  // Whether the window manager took the window on (it set WM_STATE on it).
  bool managed(unsigned long window) const;
  // Whether the window is minimised: WM_STATE says IconicState, or _NET_WM_STATE holds
  // _NET_WM_STATE_HIDDEN.
  bool iconified(unsigned long window) const;
  // Whether the window and all its ancestors are mapped (IsViewable).
  bool viewable(unsigned long window) const;
  // Asks the window manager to minimise the window (XIconifyWindow); false when the request
  // could not be sent.
  bool iconify(unsigned long window) const;

  pid_t pid() const { return pid_; }

 private:
  void stop();
  std::string log() const;

  TempDir dir_;
  _XDisplay* display_ = nullptr;
  pid_t pid_ = -1;
};

}  // namespace orvex_testing
