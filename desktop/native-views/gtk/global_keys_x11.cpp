#include "desktop/native-views/gtk/global_keys_x11.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <string_view>
#include <thread>
#include <utility>

#include "libs/platform/thread/thread.h"

// Last: Xlib's macros (None, Bool, Status, ...) would break the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

namespace orvex_native_views::gtk::global_keys {
namespace {

constexpr std::string_view kThreadName = "wm-global-mute";

// A Wayland session: its X server (XWayland) sees no key presses of the other programs.
bool wayland_session() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  if (type != nullptr && std::string_view(type) == "wayland") return true;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return wayland != nullptr && *wayland != '\0';
}

Display* open_display(const std::string& name) { return XOpenDisplay(name.empty() ? nullptr : name.c_str()); }

// The XInput extension's opcode when the server offers version 2.2 or later.
std::optional<int> xi22_opcode(Display* display) {
  int opcode = 0;
  int event = 0;
  int error = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) return std::nullopt;
  int major = 2;
  int minor = 2;
  if (XIQueryVersion(display, &major, &minor) != Success) return std::nullopt;
  if (major < 2 || (major == 2 && minor < 2)) return std::nullopt;
  return opcode;
}

}  // namespace

// The watch's connection and thread, and what it follows of the server: the XKB state and which
// devices are XTEST devices. Only the watch's thread uses the connection once it runs.
struct RawKeyWatch::State final : Keyboard {
  Display* display = nullptr;
  int xi_opcode = 0;
  int xkb_event = 0;
  Window root = 0;
  Window own = 0;
  bool own_focused = false;  // the toplevel or a window inside it has the keyboard
  Handler handler;
  unsigned mods = 0;
  int group = 0;
  std::set<int> xtest;
  int wake[2] = {-1, -1};
  std::thread thread;

  ~State() override {
    if (wake[0] >= 0) ::close(wake[0]);
    if (wake[1] >= 0) ::close(wake[1]);
    if (display != nullptr) XCloseDisplay(display);
  }

  unsigned modifier_state() override { return mods; }
  unsigned keysym(int keycode, bool shift) override {
    return static_cast<unsigned>(
        XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), static_cast<unsigned>(group), shift ? 1 : 0));
  }
  bool is_xtest(int device) override { return xtest.contains(device); }

  // The devices that carry the server's "XTEST Device" property, asked of the devices that exist.
  void find_xtest_devices() {
    xtest.clear();
    const Atom property = XInternAtom(display, "XTEST Device", True);
    if (property == None) return;
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
      if (devices[i].use == XIMasterKeyboard || devices[i].use == XIMasterPointer) continue;
      Atom type = None;
      int format = 0;
      unsigned long items = 0;
      unsigned long after = 0;
      unsigned char* data = nullptr;
      const Status status = XIGetProperty(display, devices[i].deviceid, property, 0, 1, False, AnyPropertyType,
                                          &type, &format, &items, &after, &data);
      if (data != nullptr) XFree(data);
      if (status == Success && type != None) xtest.insert(devices[i].deviceid);
    }
    if (devices != nullptr) XIFreeDeviceInfo(devices);
  }

  // Whether the program's toplevel, or a window directly inside it (GDK's focus window), has the
  // keyboard now: asked once at the start. Only the toplevel, which lives as long as the program,
  // is queried by id.
  bool own_focused_now() {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    if (focus == None || focus == PointerRoot) return false;
    if (focus == own) return true;
    Window root_return = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    bool inside = false;
    if (XQueryTree(display, own, &root_return, &parent, &children, &count) != 0) {
      for (unsigned i = 0; i < count && !inside; ++i) inside = children[i] == focus;
      if (children != nullptr) XFree(children);
    }
    return inside;
  }

  // Follows the focus from the toplevel's focus events, which come in order with the raw presses:
  // a press is judged by the focus the server had when it made it.
  void on_focus(const XFocusChangeEvent& event) {
    if (event.window != own || event.mode == NotifyGrab || event.mode == NotifyUngrab) return;
    if (event.detail == NotifyPointer || event.detail == NotifyPointerRoot || event.detail == NotifyDetailNone) return;
    // Focus moving from the toplevel to a window inside it stays inside.
    own_focused = event.type == FocusIn || event.detail == NotifyInferior;
  }

  void on_event(XEvent& event) {
    if (event.type == FocusIn || event.type == FocusOut) {
      on_focus(event.xfocus);
      return;
    }
    if (event.type == xkb_event) {
      const auto& xkb = reinterpret_cast<const XkbEvent&>(event);
      if (xkb.any.xkb_type == XkbStateNotify) {
        mods = xkb.state.mods;
        group = xkb.state.group;
      }
      return;
    }
    if (event.type != GenericEvent || event.xcookie.extension != xi_opcode) return;
    if (!XGetEventData(display, &event.xcookie)) return;
    if (event.xcookie.evtype == XI_HierarchyChanged) {
      find_xtest_devices();
    } else if (event.xcookie.evtype == XI_RawKeyPress) {
      const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
      const RawKey key{raw->evtype, raw->deviceid, raw->sourceid, raw->detail};
      std::optional<key_monitor::KeyDown> press = decode_raw(key, *this);
      // Only chords with Super, Ctrl or Alt can be global; the focus is asked only for those.
      const bool chord = press && press->key && (press->modifiers & (key_monitor::kCmd | key_monitor::kCtrl |
                                                                      key_monitor::kAlt)) != 0;
      if (chord && !own_focused) handler(*press);
    }
    XFreeEventData(display, &event.xcookie);
  }

  void run() {
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake[0], POLLIN, 0}};
    for (;;) {
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        on_event(event);
      }
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if ((fds[1].revents & POLLIN) != 0) return;
      if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) return;
    }
  }
};

std::optional<key_monitor::KeyDown> decode_raw(const RawKey& raw, Keyboard& keyboard) {
  if (raw.evtype != kRawKeyPress) return std::nullopt;
  const unsigned state = keyboard.modifier_state();
  const unsigned keyval = keyboard.keysym(raw.detail, (state & ShiftMask) != 0);
  key_monitor::KeyDown press;
  press.modifiers = key_monitor::modifiers_of(state);
  press.key = key_monitor::key_name(keyval, keyval);
  press.escape = keyval == XK_Escape;
  press.posted = keyboard.is_xtest(raw.sourceid != 0 ? raw.sourceid : raw.deviceid);
  return press;
}

bool xi22_available(const std::string& display_name) {
  if (wayland_session()) return false;
  Display* display = open_display(display_name);
  if (display == nullptr) return false;
  const bool available = xi22_opcode(display).has_value();
  XCloseDisplay(display);
  return available;
}

std::unique_ptr<RawKeyWatch> RawKeyWatch::start(const std::string& display_name, unsigned long own_toplevel,
                                                Handler handler) {
  if (wayland_session()) return nullptr;
  auto state = std::make_unique<State>();
  state->display = open_display(display_name);
  if (state->display == nullptr) return nullptr;
  const std::optional<int> opcode = xi22_opcode(state->display);
  if (!opcode) return nullptr;
  int xkb_error = 0;
  int major = XkbMajorVersion;
  int minor = XkbMinorVersion;
  int xkb_opcode = 0;
  if (!XkbQueryExtension(state->display, &xkb_opcode, &state->xkb_event, &xkb_error, &major, &minor)) return nullptr;
  state->xi_opcode = *opcode;
  state->root = DefaultRootWindow(state->display);
  state->own = own_toplevel;
  state->handler = std::move(handler);

  // Raw presses once each, as their master keyboard reports them (naming the slave as the source);
  // device changes from every device.
  unsigned char keys[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(keys, XI_RawKeyPress);
  unsigned char hierarchy[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(hierarchy, XI_HierarchyChanged);
  XIEventMask masks[2] = {{XIAllMasterDevices, static_cast<int>(sizeof keys), keys},
                          {XIAllDevices, static_cast<int>(sizeof hierarchy), hierarchy}};
  XISelectEvents(state->display, state->root, masks, 2);
  XkbSelectEventDetails(state->display, XkbUseCoreKbd, XkbStateNotify, XkbAllStateComponentsMask,
                        XkbModifierStateMask | XkbGroupStateMask);
  XkbStateRec xkb{};
  if (XkbGetState(state->display, XkbUseCoreKbd, &xkb) == Success) {
    state->mods = xkb.mods;
    state->group = xkb.group;
  }
  state->find_xtest_devices();
  if (state->own != 0) {
    XSelectInput(state->display, state->own, FocusChangeMask);
    state->own_focused = state->own_focused_now();
  }
  XSync(state->display, False);
  if (::pipe2(state->wake, O_CLOEXEC) != 0) return nullptr;

  State* running = state.get();
  try {
    state->thread = orvex_thread::start(kThreadName, [running] { running->run(); });
  } catch (...) {
    return nullptr;
  }
  return std::unique_ptr<RawKeyWatch>(new RawKeyWatch(std::move(state)));
}

RawKeyWatch::RawKeyWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}

RawKeyWatch::~RawKeyWatch() {
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(state_->wake[1], &byte, 1);
  if (state_->thread.joinable()) state_->thread.join();
}

}  // namespace orvex_native_views::gtk::global_keys
