#include "desktop/shell/core/window_ipc.h"

#include <array>
#include <functional>
#include <string>
#include <utility>

#include "desktop/shell/core/core.h"
#include "desktop/shell/ipc/arguments.h"
#include "desktop/telemetry/housekeeping.h"
#include "desktop/telemetry/timed.h"
#include "desktop/windows/caller_identity.h"
#include "desktop/windows/closing.h"
#include "desktop/windows/console.h"
#include "desktop/windows/console_watch.h"
#include "desktop/windows/drag.h"
#include "desktop/windows/focus.h"
#include "desktop/windows/geometry.h"
#include "desktop/windows/indicators.h"
#include "desktop/windows/lazy_overlays.h"
#include "desktop/windows/palette.h"
#include "desktop/windows/state_push.h"
#include "desktop/windows/tabs.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"

namespace orvex_desktop::window_ipc {
namespace {

namespace windows = orvex_windows::windows;
using ipc_guard::Answer;
using orvex_json::Value;

void answer_null(Answer& answer) {
  if (answer) answer(std::string("null"));
}
void answer_error(Answer& answer, std::string text) {
  if (answer) answer(std::unexpected(std::move(text)));
}

// A body on the core at hand: none answers that the program is shutting down.
using CoreBody = std::function<void(api::Core& core, const std::string& label, const Value& args, Answer& answer)>;

ipc_guard::Body on_core(std::weak_ptr<api::Core> weak, CoreBody body) {
  return [weak = std::move(weak), body = std::move(body)](std::string label, Value args, Answer answer) {
    std::shared_ptr<api::Core> core = weak.lock();
    if (!core) return answer_error(answer, "unavailable: the program is shutting down");
    body(*core, label, args, answer);
  };
}

// The window a body names, when the page may address it; otherwise the answer is given (an
// extraction error, or `refused` when the page may not address it: null when empty).
std::optional<std::string> addressed(std::string_view command, const std::string& label, const Value& args,
                                     Answer& answer, std::string_view refused = {}) {
  auto id = ipc_guard::text_argument(command, args, "windowId");
  if (!id) {
    answer_error(answer, std::move(id).error());
    return std::nullopt;
  }
  if (!caller_may_address(label, *id, command)) {
    if (refused.empty()) {
      answer_null(answer);
    } else {
      answer_error(answer, std::string(refused));
    }
    return std::nullopt;
  }
  return std::move(*id);
}

// Every named number, or the answer given with the first extraction error.
template <std::size_t N>
std::optional<std::array<double, N>> numbers(std::string_view command, const Value& args,
                                             const std::array<std::string_view, N>& names, Answer& answer) {
  std::array<double, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    auto n = ipc_guard::number_argument(command, args, names[i]);
    if (!n) {
      answer_error(answer, std::move(n).error());
      return std::nullopt;
    }
    out[i] = *n;
  }
  return out;
}

// Runs `work` on the blocking pool (it may wait for the main thread, which is the caller here);
// its outcome is the next state push's to tell.
orvex_engine::Task<void> run_blocking(std::function<void()> work) { co_await orvex_engine::blocking(std::move(work)); }

void off_main(api::Core& core, std::function<void(api::Core&)> work) {
  std::shared_ptr<api::Core> held = api::Core::arc(core);
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  if (!held || engine == nullptr) return;
  std::function<void()> job = [held = std::move(held), work = std::move(work)] { work(*held); };
  orvex_engine::spawn(*engine, run_blocking(std::move(job)));
}

}  // namespace

bool caller_may_address(std::string_view label, std::string_view window_id, std::string_view command) {
  const auto refusal = orvex_windows::caller_identity::may_address_window(label, window_id);
  if (!refusal) return true;
  ORVEX_LOG_WARN(kLogTarget, "{} refused: {}", command, refusal->text());
  return false;
}

ipc_guard::Hooks ready_hooks(const std::shared_ptr<api::Core>& core) {
  const std::weak_ptr<api::Core> weak = core;
  ipc_guard::Hooks hooks;
  // The desktop's first frame: the boot chores may sweep, and the furniture may be made.
  hooks.after_first_frame = [weak] {
    orvex_diagnostics::housekeeping::first_frame();
    if (auto held = weak.lock()) windows::furniture::after_first_frame(*held);
  };
  hooks.page_ready = [weak](std::string_view label) {
    if (auto held = weak.lock()) windows::lazy_overlays::page_ready(*held, label);
  };
  hooks.ui_state = [weak]() -> std::string {
    auto held = weak.lock();
    if (!held) return "null";
    return orvex_json::to_json(windows::display_state(*held));
  };
  return hooks;
}

std::expected<void, std::string> register_bodies(ipc_guard::Guard& guard, const std::shared_ptr<api::Core>& core) {
  const std::weak_ptr<api::Core> weak = core;
  struct Row {
    std::string_view command;
    CoreBody body;
  };
  const Row rows[] = {
      {"window_chrome",
       [](api::Core& core, const std::string& label, const Value& args, Answer& answer) {
         auto id = addressed("window_chrome", label, args, answer, "forbidden: a page may only read its own window");
         if (!id) return;
         auto chrome = windows::window_chrome(core, *id);
         if (!chrome) return answer_error(answer, chrome.error().code + ": " + chrome.error().message);
         if (answer) answer(orvex_json::to_string(*chrome));
       }},
      {"window_drag",
       [](api::Core& core, const std::string& label, const Value& args, Answer& answer) {
         auto id = addressed("window_drag", label, args, answer, "forbidden: a page may only drag its own window");
         if (!id) return;
         auto started = windows::drag::start(core, *id);
         if (!started) return answer_error(answer, started.error().code + ": " + started.error().message);
         answer_null(answer);
       }},
      {"window_move",
       [](api::Core& core, const std::string& label, const Value& args, Answer& answer) {
         auto id = addressed("window_move", label, args, answer);
         if (!id) return;
         auto at = numbers<2>("window_move", args, {"x", "y"}, answer);
         if (!at) return;
         (void)orvex_telemetry::perf::timed(
             "ui.window.move", [&] { return windows::move_window_with(core, *id, false, (*at)[0], (*at)[1]); });
         answer_null(answer);
       }},
      {"window_resize",
       [](api::Core& core, const std::string&, const Value& args, Answer& answer) {
         auto id = ipc_guard::text_argument("window_resize", args, "windowId");
         if (!id) return answer_error(answer, std::move(id).error());
         auto size = numbers<2>("window_resize", args, {"width", "height"}, answer);
         if (!size) return;
         (void)orvex_telemetry::perf::timed("ui.window.resize", [&] {
           return windows::resize_window_with(core, *id, false, (*size)[0], (*size)[1]);
         });
         answer_null(answer);
       }},
      {"window_set_rect",
       [](api::Core& core, const std::string&, const Value& args, Answer& answer) {
         auto id = ipc_guard::text_argument("window_set_rect", args, "windowId");
         if (!id) return answer_error(answer, std::move(id).error());
         auto r = numbers<4>("window_set_rect", args, {"x", "y", "width", "height"}, answer);
         if (!r) return;
         (void)orvex_telemetry::perf::timed("ui.window.setRect", [&] {
           return windows::set_rect_window_with(core, *id, false, (*r)[0], (*r)[1], (*r)[2], (*r)[3]);
         });
         answer_null(answer);
       }},
      {"window_close",
       [](api::Core& core, const std::string& label, const Value& args, Answer& answer) {
         auto id = addressed("window_close", label, args, answer);
         if (!id) return;
         if (auto force = ipc_guard::optional_bool_argument("window_close", args, "force"); !force) {
           return answer_error(answer, std::move(force).error());
         }
         // No window asks before closing in this build (nothing holds unsaved edits), so the
         // window's top-level window closes at once, off the main thread: a private window's data
         // store is closed there, and the closing waits for it.
         off_main(core, [top = windows::tabs::top_level_id(core, *id)](api::Core& core) {
           (void)windows::close_window(core, top);
         });
         answer_null(answer);
       }},
      {"focus_window",
       [](api::Core& core, const std::string& label, const Value& args, Answer& answer) {
         auto id = addressed("focus_window", label, args, answer);
         if (!id) return;
         (void)orvex_telemetry::perf::timed("ui.window.focus", [&] { return windows::focus_window(core, *id); });
         answer_null(answer);
       }},
      // The console's toggle moves to what the watch says a toggle should reach, and the console's
      // page hears it at once; the drawer follows off the main thread.
      {"toggle_console",
       [](api::Core& core, const std::string& label, const Value&, Answer& answer) {
         const bool open = orvex_windows::console_watch::toggle_target(core);
         if (orvex_host::app::App* app = core.app()) {
           (void)app->emit_to("wm-console", "wm://console-toggle", open ? "true" : "false");
         }
         off_main(core, [open, by = "toggle_console from " + label](api::Core& core) {
           orvex_windows::console_watch::set_open_by(core, open, by);
         });
         answer_null(answer);
       }},
      {"set_console_open",
       [](api::Core& core, const std::string& label, const Value& args, Answer& answer) {
         auto open = ipc_guard::bool_argument("set_console_open", args, "open");
         if (!open) return answer_error(answer, std::move(open).error());
         off_main(core, [open = *open, by = "set_console_open from " + label](api::Core& core) {
           orvex_windows::console_watch::set_open_by(core, open, by);
         });
         answer_null(answer);
       }},
      {"set_console_fullscreen",
       [](api::Core& core, const std::string&, const Value& args, Answer& answer) {
         auto on = ipc_guard::bool_argument("set_console_fullscreen", args, "on");
         if (!on) return answer_error(answer, std::move(on).error());
         off_main(core, [on = *on](api::Core& core) { (void)windows::set_console_fullscreen(core, on); });
         answer_null(answer);
       }},
      {"toggle_sidebar",
       [](api::Core& core, const std::string&, const Value&, Answer& answer) {
         off_main(core, [](api::Core& core) { (void)windows::toggle_sidebar(core); });
         answer_null(answer);
       }},
      {"toggle_palette",
       [](api::Core& core, const std::string&, const Value&, Answer& answer) {
         const bool open = windows::toggle_palette_state(core);
         off_main(core, [open](api::Core& core) { windows::set_palette_open(core, open); });
         answer_null(answer);
       }},
      {"set_palette_open",
       [](api::Core& core, const std::string&, const Value& args, Answer& answer) {
         auto open = ipc_guard::bool_argument("set_palette_open", args, "open");
         if (!open) return answer_error(answer, std::move(open).error());
         off_main(core, [open = *open](api::Core& core) { windows::set_palette_open(core, open); });
         answer_null(answer);
       }},
      {"indicator_settings",
       [](api::Core& core, const std::string&, const Value&, Answer& answer) {
         if (answer) answer(orvex_json::to_string(orvex_windows::indicators::indicator_settings(core)));
       }},
      {"set_indicator_settings",
       [](api::Core& core, const std::string&, const Value& args, Answer& answer) {
         constexpr std::string_view kCommand = "set_indicator_settings";
         auto enabled = ipc_guard::optional_bool_argument(kCommand, args, "enabled");
         if (!enabled) return answer_error(answer, std::move(enabled).error());
         auto color = ipc_guard::optional_text_argument(kCommand, args, "color");
         if (!color) return answer_error(answer, std::move(color).error());
         auto simulated = ipc_guard::optional_text_argument(kCommand, args, "simulatedColor");
         if (!simulated) return answer_error(answer, std::move(simulated).error());
         orvex_windows::indicators::set_indicator_settings(core, *enabled, std::move(*color), std::move(*simulated));
         answer_null(answer);
       }},
  };
  std::expected<void, std::string> first;
  for (const Row& row : rows) {
    auto registered = guard.register_body(row.command, on_core(weak, row.body));
    if (!registered && first) first = std::move(registered);
  }
  return first;
}

}  // namespace orvex_desktop::window_ipc
