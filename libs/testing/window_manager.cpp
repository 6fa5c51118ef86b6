#include "libs/testing/window_manager.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "libs/platform/process/spawn.h"
#include "libs/testing/programs.h"

// Xlib last: its macros (None, Status, Bool, ...) clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace orvex_testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kStartLimit = 20s;
constexpr auto kStopLimit = 10s;

// An openbox configuration with nothing in it: openbox's defaults, never a file of the person's.
constexpr const char* kEmptyConfig =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<openbox_config xmlns=\"http://openbox.org/3.4/rc\"></openbox_config>\n";

// Xlib reports a request on a window that is gone (or never was) through the process's one error
// handler, whose default ends the process; GDK has its own installed. Each question made here
// runs with a handler that only notes the error, and the one before is put back after it.
bool g_failed = false;

int note_error(Display*, XErrorEvent*) {
  g_failed = true;
  return 0;
}

class Trapped {
 public:
  explicit Trapped(Display* display) : display_(display) {
    XSync(display_, False);
    g_failed = false;
    before_ = XSetErrorHandler(note_error);
  }
  ~Trapped() {
    XSync(display_, False);
    XSetErrorHandler(before_);
  }
  // Whether a request so far failed (after waiting for the server's answers).
  bool failed() {
    XSync(display_, False);
    return g_failed;
  }

 private:
  Display* display_;
  int (*before_)(Display*, XErrorEvent*) = nullptr;
};

// The 32-bit items of a window's property of that type; none when it is missing or unreadable.
std::optional<std::vector<unsigned long>> property(Display* display, Window window, const char* name, Atom type) {
  Trapped trap(display);
  const Atom atom = XInternAtom(display, name, False);
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, window, atom, 0, 1024, False, type, &actual, &format, &count,
                                        &after, &data);
  std::optional<std::vector<unsigned long>> out;
  if (status == Success && !trap.failed() && actual == type && format == 32) {
    // Format 32 comes as an array of longs, whatever the size of a long.
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    out.emplace(items, items + count);
  }
  if (data != nullptr) XFree(data);
  return out;
}

std::optional<Window> window_property(Display* display, Window window, const char* name) {
  std::optional<std::vector<unsigned long>> items = property(display, window, name, XA_WINDOW);
  if (!items || items->empty() || (*items)[0] == 0) return std::nullopt;
  return static_cast<Window>((*items)[0]);
}

// The window that says a window manager runs: the root names it, and it names itself.
bool wm_checks_in(Display* display) {
  const Window root = DefaultRootWindow(display);
  const std::optional<Window> check = window_property(display, root, "_NET_SUPPORTING_WM_CHECK");
  if (!check) return false;
  return window_property(display, *check, "_NET_SUPPORTING_WM_CHECK") == check;
}

}  // namespace

WindowManager::WindowManager() : dir_("orvex-openbox") {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') throw std::runtime_error("window manager fixture: no DISPLAY is set");
  if (!find_program("openbox")) {
    throw std::runtime_error("window manager fixture: openbox is not installed (scripts/install-deps installs it)");
  }
  display_ = XOpenDisplay(nullptr);
  if (display_ == nullptr) {
    throw std::runtime_error(std::string("window manager fixture: cannot open the X display ") + name);
  }

  const std::filesystem::path config = dir_.path() / "rc.xml";
  write_file(config, kEmptyConfig);
  const std::string log_path = (dir_.path() / "openbox.log").string();
  const int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  orvex_process::Spawn spawn;
  spawn.program = "openbox";
  spawn.search_path = true;
  spawn.args = {"--sm-disable", "--config-file", config.string()};
  spawn.stdout_fd = log_fd;
  spawn.stderr_fd = log_fd;
  // Its other files (themes aside) are looked up here first, where there are none.
  spawn.env = {{"XDG_CONFIG_HOME", dir_.path().string()}, {"XDG_DATA_HOME", dir_.path().string()}};
  spawn.own_process_group = true;
  std::expected<pid_t, std::error_code> started = orvex_process::spawn(spawn);
  if (log_fd >= 0) ::close(log_fd);
  if (!started) {
    XCloseDisplay(display_);
    display_ = nullptr;
    throw std::runtime_error("window manager fixture: could not run openbox: " + started.error().message());
  }
  pid_ = *started;

  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (!wm_checks_in(display_)) {
    std::expected<std::optional<int>, std::error_code> ended = orvex_process::wait_for(pid_, 0ms);
    if (ended && ended->has_value()) {
      pid_ = -1;
      const std::string why = "window manager fixture: openbox ended (" + orvex_process::status_text(**ended) +
                              ") before it managed the screen: " + log();
      XCloseDisplay(display_);
      display_ = nullptr;
      throw std::runtime_error(why);
    }
    if (std::chrono::steady_clock::now() > deadline) {
      const std::string why = "window manager fixture: openbox did not manage the screen within 20 s: " + log();
      stop();
      throw std::runtime_error(why);
    }
    std::this_thread::sleep_for(5ms);
  }
}

WindowManager::~WindowManager() { stop(); }

void WindowManager::stop() {
  if (pid_ > 0) {
    ::kill(-pid_, SIGTERM);
    std::expected<std::optional<int>, std::error_code> ended =
        orvex_process::wait_for(pid_, std::chrono::duration_cast<std::chrono::milliseconds>(kStopLimit));
    if (!ended || !ended->has_value()) {
      ::kill(-pid_, SIGKILL);
      (void)orvex_process::wait_for(pid_);
    }
    pid_ = -1;
  }
  if (display_ != nullptr) {
    XCloseDisplay(display_);
    display_ = nullptr;
  }
}

std::string WindowManager::log() const {
  const std::string text = read_file(dir_.path() / "openbox.log");
  return text.empty() ? "(it wrote nothing)" : text;
}

std::optional<unsigned long> WindowManager::active_window() const {
  return window_property(display_, DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW");
}

bool WindowManager::managed(unsigned long window) const {
  const Atom wm_state = XInternAtom(display_, "WM_STATE", False);
  return property(display_, window, "WM_STATE", wm_state).has_value();
}

bool WindowManager::iconified(unsigned long window) const {
  const Atom wm_state = XInternAtom(display_, "WM_STATE", False);
  if (std::optional<std::vector<unsigned long>> state = property(display_, window, "WM_STATE", wm_state)) {
    if (!state->empty() && (*state)[0] == IconicState) return true;
  }
  const Atom hidden = XInternAtom(display_, "_NET_WM_STATE_HIDDEN", False);
  if (std::optional<std::vector<unsigned long>> states = property(display_, window, "_NET_WM_STATE", XA_ATOM)) {
    for (unsigned long atom : *states) {
      if (atom == hidden) return true;
    }
  }
  return false;
}

bool WindowManager::viewable(unsigned long window) const {
  Trapped trap(display_);
  XWindowAttributes attributes{};
  const Status status = XGetWindowAttributes(display_, window, &attributes);
  return status != 0 && !trap.failed() && attributes.map_state == IsViewable;
}

bool WindowManager::iconify(unsigned long window) const {
  Trapped trap(display_);
  const Status status = XIconifyWindow(display_, window, DefaultScreen(display_));
  return status != 0 && !trap.failed();
}

}  // namespace orvex_testing
