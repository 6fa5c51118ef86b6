// Global shortcuts: the one key binding that works while another program has the keyboard, the
// binding that mutes the voice ("voice.mute") when the person marks it global (`args.global`
// true). Key presses are watched system-wide for it; chords that a program posted are refused (the
// global mute is the person's alone); the status goes to the UI; changes of the bindings are
// followed. Inside the program the same binding works through the key monitor.
//
// The system-wide watch is the `SystemKeys` the windowed shell registers in the host's typed state
// (on X11: XInput 2 raw key presses, desktop/native-views/gtk/global_keys_x11.h). Without one
// (headless, Wayland) nothing is watched and the permission reads "unsupported".
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "desktop/settings/bindings.h"
#include "desktop/windows/key_monitor.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::global_keys {

using orvex_host::host::Host;
using orvex_settings::settings::Binding;

inline constexpr std::string_view kLogTarget = "orvex_windows::global_keys";
inline constexpr std::string_view kImpLogTarget = "orvex_windows::global_keys::imp";
inline constexpr std::string_view kThreadName = "wm-global-mute";
// The one command a binding may run system-wide.
inline constexpr std::string_view kGlobalCommand = "voice.mute";

// Set once, when the system-wide watch is installed; never cleared.
extern std::atomic<bool> STARTED;

// Whether the system lets the program watch key presses of other programs.
enum class Permission : std::uint8_t { granted, missing, unsupported };
std::string_view name_of(Permission permission);

// What the UI shows of the global mute.
struct Status {
  bool on = false;         // a global binding exists
  bool listening = false;  // `STARTED`, and the watch began
  Permission permission = Permission::unsupported;
  std::optional<std::string> keys;  // the global binding's keys as written
};
// {"on", "listening", "permission", "keys" (null when none)}, in this order.
orvex_json::Value to_json(const Status& status);

// What one system-wide chord means.
struct Judgement {
  enum class Kind : std::uint8_t { nothing, refused, matched };
  Kind kind = Kind::nothing;
  std::string keys;  // matched: the binding's keys as written
};

// The system-wide watch. Any thread.
class SystemKeys {
 public:
  virtual ~SystemKeys() = default;
  // Asked afresh on every status read.
  virtual Permission permission() = 0;
  // Starts watching (once): each key press that goes to another program reaches `on_press` on the
  // watch's own thread. False: nothing could be watched.
  virtual bool start(std::function<void(const keymonitor::Press&)> on_press) = 0;
};
// What the windowed shell keeps in the host's typed state.
struct SystemKeysHolder {
  std::shared_ptr<SystemKeys> source;
};

// A binding of `kGlobalCommand` whose `args` has `global` true.
bool is_global(const Binding& binding);
// The first global binding, in keymap order; null when none.
const Binding* global_binding(std::span<const Binding> bindings);

// The chord normalised, matched against each global binding of one chord: refused when the press
// was posted by a program, else that binding's keys. Sequences of several chords never match.
Judgement judge(std::string_view chord, std::span<const Binding> bindings, bool posted);

Status status_of(std::span<const Binding> bindings, bool started, Permission permission);
// The status now: the settings' keymap, `STARTED` once the watch began, the registered watch's
// permission.
Status status(Host& host);
// The UI's IPC command "global_mute_status": `to_json(status(host))`.
orvex_json::Value global_mute_status(Host& host);

// True exactly for `kGlobalCommand`: a page may never ask for it.
bool person_only(std::string_view command);

// Installs the system-wide watch if a global binding exists and it is not installed yet; answers
// whether it is installed. Start-up calls it on the main thread after the key monitor; the
// follower posts it there.
bool install(Host& host);
// Starts the thread "wm-global-mute" that follows the bindings on the event bus: on each
// "shortcuts.changed" (and after missing events) a global binding found while `STARTED` is false
// posts `install` to the main thread. The thread ends when the bus closes. Start-up calls it once,
// right after `install`.
void follow(Host& host);
// The UI's IPC command "open_input_monitoring": there is no such settings pane on Linux; it only
// logs (the first time) that there is nothing to open.
void open_input_monitoring();

namespace imp {
// Registers the handler with the host's `SystemKeys` (a warning and a "permission_missing" trace
// first when the watch is not possible here).
void install(Host& host);
// One key press that went to another program.
void on_key_down(Host& host, const keymonitor::Press& press);
// Clears `STARTED`: for tests only, which install more than once per process.
void reset_for_tests();
}  // namespace imp

}  // namespace orvex_windows::global_keys
