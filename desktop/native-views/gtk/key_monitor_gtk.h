// The toolkit half of the key monitor (desktop/windows/key_monitor.h): joins the event-monitor
// chain and hands each key press over as a `KeyDown`, the modifiers and key name the monitor makes
// its chord text of. The key names and modifiers are read here in one way for the program's own
// key presses (GDK events) and for the system-wide watch (X11 raw events, global_keys_x11.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "desktop/native-views/gtk/event_monitors.h"

namespace orvex_native_views::gtk::key_monitor {

// The modifier flags of a press (the same values as `orvex_windows::keymonitor::Modifier`).
enum Modifier : std::uint8_t {
  kCmd = 1,    // Super
  kCtrl = 2,   // Control
  kAlt = 4,    // Mod1
  kShift = 8,  // Shift
};

struct KeyDown {
  std::uint8_t modifiers = 0;      // `Modifier` flags
  std::optional<std::string> key;  // the key name; none when the key gives no characters
  bool escape = false;
  bool posted = false;  // it came from an XTEST device: a program posted it
};

// The flags of an X11 / GDK modifier state: Super (GDK's virtual Super, or Mod4 where it is not
// resolved) is Cmd, Control is Ctrl, Mod1 is Alt, Shift is Shift.
std::uint8_t modifiers_of(unsigned state);

// The key's name: the named keys by keyval ("Enter", "Tab", " ", "Backspace", "Escape", "Delete",
// "ArrowLeft", "ArrowRight", "ArrowDown", "ArrowUp"); any other key the character of `shifted`
// (the key's hardware keycode translated with Shift alone) as UTF-8, none when it has none.
std::optional<std::string> key_name(unsigned keyval, unsigned shifted);

// The handler answers whether the press goes on to its web view (false swallows it).
using Handler = std::function<bool(const KeyDown& press)>;

// Adds the key monitor to the event-monitor chain: every key press is decoded and handed to
// `handler`. Start-up adds it before the injected-input monitor. Main thread only.
event_monitors::MonitorId install(Handler handler);

}  // namespace orvex_native_views::gtk::key_monitor
