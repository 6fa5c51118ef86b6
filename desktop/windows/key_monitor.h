// The key monitor: every key press of the program, before the web view holding the keyboard gets
// it, is turned into a chord text and matched against the settings' effective key bindings. A
// press that runs a binding, carries a sequence on or is claimed by a browser window is swallowed;
// any other goes on to the page.
//
// The toolkit half (desktop/native-views/gtk/key_monitor_gtk.h) joins the program's event-monitor
// chain and hands each key press over as a `Press`; everything here is free of any toolkit.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shared/chrome/keymap.h"
#include "libs/platform/clock/clock.h"

namespace orvex_host::host {
class Host;
}
namespace orvex_settings::settings {
struct Settings;
}

namespace orvex_windows::keymonitor {

using orvex_host::host::Host;

inline constexpr std::string_view kLogTarget = "orvex_windows::keymonitor::imp";
inline constexpr std::string_view kInstalledText = "keys: native global key monitor installed";
// The longest pause between two chords of one sequence.
inline constexpr std::chrono::seconds kSequenceTimeout{2};

// The modifiers held during a press, as flags.
enum Modifier : std::uint8_t {
  kCmd = 1,    // Super
  kCtrl = 2,   // Control
  kAlt = 4,    // Mod1
  kShift = 8,  // Shift
};

// One key press as the toolkit saw it.
struct Press {
  std::uint8_t modifiers = 0;      // `Modifier` flags
  std::optional<std::string> key;  // the key's name ("Enter", " ", "k", ...); none: no characters
  bool escape = false;             // the Escape key
  bool posted = false;             // a program posted it (an XTEST device sent it)
  std::string label;               // the view holding the keyboard; empty: the registry's keyboard target
};

// The chord text of a press: the modifiers held in the order "Cmd", "Ctrl", "Alt", "Shift", then
// the key name (the space bar as "Space"), joined by "+". None when the press has no key name, or when `needs_modifier` and
// none of Cmd, Ctrl and Alt is held (Shift alone does not count).
std::optional<std::string> chord_of(const Press& press, bool needs_modifier);

namespace imp {

// The chords of the sequence typed so far. Empty lists and no time at start and after each reset.
struct Pending {
  std::vector<orvex_desktop_chrome::keymap::Chord> pending;  // each normalised
  std::vector<std::string> raw;                              // as `chord_of` made them
  std::optional<orvex_clock::SteadyTime> last;               // when the last chord was added

  void reset() {
    pending.clear();
    raw.clear();
    last.reset();
  }
};

}  // namespace imp

// The monitor's state and its answer for each press. Any thread, one press at a time or several:
// the pending sequence is behind its own lock, released before every call into the window leaves.
class Monitor {
 public:
  // `clock` times the pause between chords.
  Monitor(std::shared_ptr<Host> host, std::shared_ptr<const orvex_clock::Clock> clock);

  // True: the press goes on to its web view; false: it is swallowed.
  bool on_key_down(const Press& press);

 private:
  // The bindings' normalised sequences, from a settings snapshot taken now; made again only when
  // the snapshot is another document than the one they were made from (kept, so it is never
  // freed and its address never reused while remembered). Under mu_.
  const std::vector<orvex_desktop_chrome::keymap::Sequence>& triggers(Host& host);

  // Held weakly: the toolkit's monitor chain keeps the monitor for the life of the process.
  std::weak_ptr<Host> host_;
  std::shared_ptr<const orvex_clock::Clock> clock_;
  std::mutex mu_;
  imp::Pending state_;  // guarded by mu_
  std::shared_ptr<const orvex_settings::settings::Settings> triggers_of_;  // guarded by mu_
  std::vector<orvex_desktop_chrome::keymap::Sequence> triggers_;         // guarded by mu_
};

// What the toolkit half offers: adds the handler to the program's key-press chain (the handler
// answers whether the press goes on) for the life of the process.
using NativeInstall = std::function<void(std::function<bool(const Press&)> handler)>;

// Makes the monitor on the registry's clock (the system clock without a registry), hands its
// handler to `native` and logs `kInstalledText`. The answer is the monitor; the handler keeps it
// alive too. Start-up calls it once, on the main thread.
std::shared_ptr<Monitor> install(Host& host, const NativeInstall& native);

}  // namespace orvex_windows::keymonitor
