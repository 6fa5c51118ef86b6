// The one handler every page's IPC invocation passes through. It first asks the admission table
// whether the calling view may send the command at all (a refusal is logged and answered
// "forbidden: ..."), then finds the command in the table of IPC commands and answers it: the small
// window and start-up commands here, every other one through the body its owner registered.
//
// The transport calls it on the main thread; nothing here blocks or sleeps. Bodies may answer
// later from any thread, exactly once.
#pragma once

#include <array>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "desktop/diagnostics/trace_log.h"
#include "desktop/native-views/api.h"
#include "desktop/shell/ipc/commands.h"
#include "desktop/shell/ipc/open_url.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/value.h"

namespace orvex_desktop::ipc_guard {

// The one answer of an invocation: a JSON text, or an error text.
using Answer = std::function<void(std::expected<std::string, std::string>)>;
// A command's body: the calling view's label, the arguments (always an object) and the answer.
using Body = std::function<void(std::string label, orvex_json::Value args, Answer answer)>;

// What the window registry and start-up do for the commands answered here. Each may be left empty:
// the command then does nothing of that part.
struct Hooks {
  // Flips the workbench's fullscreen state; must not block (the owner runs the work elsewhere).
  std::function<void()> toggle_fullscreen;
  // Runs a key sequence as a shortcut from `source`; must not block. Empty: "app_shortcut" answers
  // that the shortcuts are unavailable.
  std::function<void(std::string keys, std::string_view source)> shortcut;
  // Whether one of the recent gestures was the person's own. A window's content page fires the
  // person's key bindings only with one behind it; empty: never.
  std::function<bool()> person_gesture;
  // Close or minimise the native window that holds the view `label`.
  std::function<void(std::string_view label)> close_window;
  std::function<void(std::string_view label)> minimize_window;
  // Starts dragging the native window that holds the view; the shell's error text otherwise.
  std::function<std::expected<void, std::string>(std::string_view label)> start_drag;
  // Asks for the start card to come down, at every report of the desktop's first frame: the card
  // comes down once, and only once the core holds the application (the hook decides).
  std::function<void()> close_start_card;
  // After the main UI drew its first frame.
  std::function<void()> after_first_frame;
  // After any page drew.
  std::function<void(std::string_view label)> page_ready;
  // The frame-ready work of one window, run on the engine `kFrameReadyDelay` after its frame page
  // drew (by `clock`: the system's when null), on `engine` (null: the process's).
  std::function<void(std::string window_id)> frame_ready;
  std::shared_ptr<const orvex_clock::Clock> clock;
  orvex_engine::Engine* engine = nullptr;
  // The UI state as the privacy mode lets it be shown, as JSON text.
  std::function<std::string()> ui_state;
};

// How long after its frame page drew a window's frame-ready work runs: the page's own scripts have
// set up their listeners by then.
inline constexpr std::chrono::milliseconds kFrameReadyDelay{300};

class Guard {
 public:
  // `trace` (the core's trace log) must outlive the guard.
  Guard(orvex_diagnostics::trace::TraceLog& trace, Hooks hooks, Opener opener = {});
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

  // Answers the invocation and reports true, or leaves it unanswered (its answer untouched) and
  // reports false for a command the table does not hold.
  bool handle(orvex_native_views::Invocation& invocation);

  // Registers the body of a command answered by its owner. Refused (and logged) for a name not in
  // the table, a command answered here, and a command that already has a body.
  std::expected<void, std::string> register_body(std::string_view command, Body body);

  // The guard as the transport's handler; the handler keeps the guard alive.
  static orvex_native_views::InvokeHandler handler(std::shared_ptr<Guard> guard);

 private:
  void ui_ready(const std::string& label, Answer& answer);
  void shortcut(const std::string& label, std::string keys, Answer& answer);

  orvex_diagnostics::trace::TraceLog& trace_;
  const Hooks hooks_;
  const Opener opener_;
  const std::shared_ptr<const orvex_clock::Clock> clock_;
  mutable std::mutex mu_;
  std::array<std::shared_ptr<const Body>, kCommands.size()> bodies_;  // by table row; guarded by mu_
};

}  // namespace orvex_desktop::ipc_guard
