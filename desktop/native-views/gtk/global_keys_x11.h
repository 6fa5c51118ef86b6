// The system-wide key watch on X11, for the global mute shortcut (desktop/windows/global_shortcuts.h):
// XInput 2 raw key presses, read on the root window over an X connection and a thread
// ("wm-global-mute") of their own. Raw events reach every client that asks, whichever window has
// the keyboard; presses while the program's own toplevel has the focus are skipped (the key
// monitor sees those): the focus is asked once at the start and then followed through the
// toplevel's focus events, so that each press is judged by the focus the server had when it made
// the press. A press from an XTEST device (xdotool, test drivers, our own input
// synthesis) is marked as posted. The modifiers are the keyboard's XKB state, read with
// `XkbGetState` at the start and then followed through XKB state events, which the server sends
// on the same connection in order with the raw presses.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "desktop/native-views/gtk/key_monitor_gtk.h"

namespace orvex_native_views::gtk::global_keys {

// What decoding a raw press reads of the X server; the watch's own connection, or a test's table.
class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // The keyboard's modifier state now (X11 masks).
  virtual unsigned modifier_state() = 0;
  // The keysym of the keycode at the Shift level (`shift`) or the base level, in the current group.
  virtual unsigned keysym(int keycode, bool shift) = 0;
  // Whether the device is one of the server's XTEST devices.
  virtual bool is_xtest(int device) = 0;
};

// The fields of an XI2 raw event that decoding reads (`XIRawEvent`'s, kept free of Xlib's headers).
struct RawKey {
  int evtype = 0;    // XI_RawKeyPress (13) for a press
  int deviceid = 0;  // the device it was reported for
  int sourceid = 0;  // the slave device that made it (0 where a server leaves it out)
  int detail = 0;    // the keycode
};
inline constexpr int kRawKeyPress = 13;

// The press of a raw key event: none for events other than raw key presses. The key name is read
// from the keycode at the level Shift selects, the modifiers from `keyboard`, and the press counts
// as posted when its source device is an XTEST device.
std::optional<key_monitor::KeyDown> decode_raw(const RawKey& raw, Keyboard& keyboard);

// Whether the X server of `display_name` (empty: $DISPLAY) offers XInput 2.2; false without an X
// server (Wayland included).
bool xi22_available(const std::string& display_name);

// The running watch; dropping it stops its thread and closes its connection.
class RawKeyWatch {
 public:
  using Handler = std::function<void(const key_monitor::KeyDown& press)>;

  // Connects to `display_name` (empty: $DISPLAY), selects raw key presses on the root window and
  // starts the thread. `own_toplevel` is the X window of the program's toplevel (0: none); presses
  // while it (or a window inside it) has the focus are skipped. Null when there is no X server or
  // it lacks XInput 2.2.
  static std::unique_ptr<RawKeyWatch> start(const std::string& display_name, unsigned long own_toplevel,
                                            Handler handler);
  ~RawKeyWatch();
  RawKeyWatch(const RawKeyWatch&) = delete;
  RawKeyWatch& operator=(const RawKeyWatch&) = delete;

  struct State;

 private:
  explicit RawKeyWatch(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace orvex_native_views::gtk::global_keys
