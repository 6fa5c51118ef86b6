#include "desktop/shell/core/window_ipc.h"

#include <array>
#include <functional>
#include <string>
#include <utility>

#include "desktop/agents/health.h"
#include "desktop/apps/activity.h"
#include "desktop/apps/registry/catalogue.h"
#include "desktop/apps/config.h"
#include "desktop/apps/env.h"
#include "desktop/native-views/input_provenance.h"
#include "desktop/native-views/picker.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/shortcut.h"
#include "desktop/shell/core/support.h"
#include "desktop/shell/core/ui_messages.h"
#include "desktop/shell/ipc/arguments.h"
#include "desktop/tabs/ops.h"
#include "desktop/tabs/tab_commands.h"
#include "desktop/telemetry/housekeeping.h"
#include "desktop/telemetry/timed.h"
#include "desktop/windows/caller_identity.h"
#include "desktop/windows/closing.h"
#include "desktop/windows/console.h"
#include "desktop/windows/console_watch.h"
#include "desktop/windows/drag.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/focus.h"
#include "desktop/windows/global_shortcuts.h"
#include "desktop/windows/geometry.h"
#include "desktop/windows/indicators.h"
#include "desktop/windows/lazy_overlays.h"
#include "desktop/windows/palette.h"
#include "desktop/windows/state_push.h"
#include "desktop/windows/tabs.h"
#include "desktop/workspaces/packages.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/white_space.h"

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

// Runs `task` on the calling thread's engine, else the process's; false when neither runs.
bool start_task(orvex_engine::Task<void> task) {
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  if (engine == nullptr) return false;
  orvex_engine::spawn(*engine, std::move(task));
  return true;
}

std::string error_text(const orvex_wm_types::error::ApiError& error) { return error.code + ": " + error.message; }

// "code.run" with the source and the run id; what came of it reaches the UI through code mode's
// own events, not through the call that started it.
orvex_engine::Task<void> run_code_in_background(std::shared_ptr<api::Core> core, std::string source,
                                                std::string run_id) {
  orvex_json::Object args;
  args.push_back("source", Value(std::move(source)));
  args.push_back("runId", Value(std::move(run_id)));
  (void)co_await api::Core::dispatch(std::move(core), "code.run", Value(std::move(args)));
}

// The person's pick: the chosen path as a JSON text, null when cancelled, or the picker's error.
orvex_engine::Task<void> pick_path(std::shared_ptr<api::Core> core, orvex_native_views::dialog::PickKind kind,
                                   std::optional<std::string> start, Answer answer) {
  orvex_native_views::dialog::Picked picked = co_await core->pick(kind, std::move(start));
  if (!answer) co_return;
  if (!picked) {
    answer(std::unexpected(error_text(picked.error())));
  } else if (!*picked) {
    answer(std::string("null"));
  } else {
    answer(orvex_json::to_string(Value(std::move(**picked))));
  }
}

// What a window's frame page coming up replays for it: the package's activity in the window with
// its agent card, then the coding agent's health.
void replay_package_activity(api::Core& core, std::string_view window_id) {
  orvex_apps::replay_activity(core.apps_env(), window_id);
}
void replay_agent_health(api::Core& core, std::string_view window_id) { orvex_agents::health::replay(core, window_id); }

// ---- the chrome's tab commands ----

using TabAnswer = orvex_tabs::tab_commands::Answer;

void answer_tab(Answer& answer, TabAnswer result) {
  if (!answer) return;
  if (!result) return answer(std::unexpected(std::move(result).error()));
  answer(orvex_json::to_string(*result));
}

// A tab command that may wait for the main thread (the caller here) runs on the blocking pool.
orvex_engine::Task<void> tab_blocking(std::shared_ptr<api::Core> core, std::function<TabAnswer(api::Core&)> work,
                                      Answer answer) {
  TabAnswer result = co_await orvex_engine::blocking([&core, &work] { return work(*core); });
  answer_tab(answer, std::move(result));
}

orvex_engine::Task<void> tab_awaited(std::shared_ptr<api::Core> core,
                                     std::function<orvex_engine::Task<TabAnswer>(api::Core&)> start, Answer answer) {
  orvex_engine::Task<TabAnswer> running = start(*core);
  TabAnswer result = co_await std::move(running);
  answer_tab(answer, std::move(result));
}

using TabTask = std::function<orvex_engine::Task<void>(std::shared_ptr<api::Core>, Answer)>;

void start_tab_task(api::Core& core, Answer& answer, const TabTask& make) {
  std::shared_ptr<api::Core> held = api::Core::arc(core);
  if (!held) return answer_error(answer, "unavailable: the program is shutting down");
  orvex_engine::Task<void> task = make(std::move(held), std::move(answer));
  if (!start_task(std::move(task))) ORVEX_LOG_WARN(kLogTarget, "a tab command was not run: no engine runs");
}

void tab_off_main(api::Core& core, Answer& answer, std::function<TabAnswer(api::Core&)> work) {
  start_tab_task(core, answer, [work = std::move(work)](std::shared_ptr<api::Core> held, Answer answer) {
    return tab_blocking(std::move(held), work, std::move(answer));
  });
}

void tab_on_engine(api::Core& core, Answer& answer, std::function<orvex_engine::Task<TabAnswer>(api::Core&)> start) {
  start_tab_task(core, answer, [start = std::move(start)](std::shared_ptr<api::Core> held, Answer answer) {
    return tab_awaited(std::move(held), start, std::move(answer));
  });
}

// ---- the settings page's package configuration ----

// The package's configuration fields with their values now, or the error text.
void app_config(api::Core& core, const Value& args, Answer& answer) {
  auto app_id = ipc_guard::text_argument("app_config", args, "appId");
  if (!app_id) return answer_error(answer, std::move(app_id).error());
  orvex_apps::Answer described = orvex_apps::store::describe_config_live(core.apps_env(), *app_id);
  if (!described) return answer_error(answer, error_text(described.error()));
  answer(orvex_json::to_string(*described));
}

// The package store's save, run on the engine; its answer or its error as the IPC error.
orvex_engine::Task<void> configure_app(std::shared_ptr<orvex_apps::env::AppsEnv> env, std::string app_id,
                                       orvex_json::Object values, bool restart, Answer answer) {
  orvex_apps::Answer saved = co_await orvex_apps::store::configure(*env, std::move(app_id), std::move(values), restart);
  if (!answer) co_return;
  if (!saved) co_return answer(std::unexpected(error_text(saved.error())));
  answer(orvex_json::to_string(*saved));
}

void app_configure(api::Core& core, const Value& args, Answer& answer) {
  constexpr std::string_view kCommand = "app_configure";
  auto app_id = ipc_guard::text_argument(kCommand, args, "appId");
  if (!app_id) return answer_error(answer, std::move(app_id).error());
  orvex_json::Object values;
  if (const Value* given = args.find("values"); given != nullptr && !given->is_null()) {
    if (!given->is_object()) {
      return answer_error(answer, ipc_guard::invalid_args(kCommand, "argument \"values\" is not an object"));
    }
    values = given->as_object();
  }
  auto restart = ipc_guard::optional_bool_argument(kCommand, args, "restart");
  if (!restart) return answer_error(answer, std::move(restart).error());
  if (!start_task(configure_app(core.apps_env().env_arc(), std::move(*app_id), std::move(values),
                                restart->value_or(false), std::move(answer)))) {
    ORVEX_LOG_WARN(kLogTarget, "app_configure was not run: no engine runs");
  }
}

}  // namespace

orvex_engine::Task<void> toggle_fullscreen_off_main(std::shared_ptr<api::Core> core) {
  if (!core) co_return;
  // Both may wait for the main thread: they run on the blocking pool, never on a worker.
  co_await orvex_engine::blocking([&core] {
    const bool on = windows::is_fullscreen(*core);
    (void)windows::set_fullscreen(*core, !on);
  });
}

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
  hooks.toggle_fullscreen = [weak] {
    std::shared_ptr<api::Core> held = weak.lock();
    if (!held) return;
    if (!start_task(toggle_fullscreen_off_main(std::move(held)))) {
      ORVEX_LOG_WARN(kLogTarget, "fullscreen was not toggled: no engine runs");
    }
  };
  hooks.shortcut = [weak](std::string keys, std::string_view source) {
    if (std::shared_ptr<api::Core> held = weak.lock()) dispatch_shortcut(std::move(held), std::move(keys), source);
  };
  hooks.person_gesture = [weak] {
    std::shared_ptr<api::Core> held = weak.lock();
    if (!held) return false;
    std::shared_ptr<orvex_native_views::InputProvenance> provenance = orvex_windows::api::input_provenance(*held);
    return provenance && provenance->gestures().origin() == orvex_native_views::gestures::GestureOrigin::person;
  };
  hooks.frame_ready = [weak](std::string window_id) {
    std::shared_ptr<api::Core> held = weak.lock();
    if (!held) return;
    replay_package_activity(*held, window_id);
    replay_agent_health(*held, window_id);
  };
  hooks.clock = core->clock_handle();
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
         auto force = ipc_guard::optional_bool_argument("window_close", args, "force");
         if (!force) return answer_error(answer, std::move(force).error());
         // Unless forced, a window holding unsaved work asks its page first, and the page closes
         // the window itself once the person agrees. Otherwise the top-level window closes off the
         // main thread: a private window's data store is closed there, and the closing waits for it.
         off_main(core, [top = windows::tabs::top_level_id(core, *id), forced = force->value_or(false)](api::Core& core) {
           if (orvex_tabs::windows::tabs::ops::window_close_waits(core, top, forced)) return;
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
      // The console's code runs: started in the background (the page hears of the run through
      // code mode's events, never through this answer), and stopped.
      {"run_code",
       [](api::Core& core, const std::string&, const Value& args, Answer& answer) {
         auto source = ipc_guard::text_argument("run_code", args, "source");
         if (!source) return answer_error(answer, std::move(source).error());
         auto run_id = ipc_guard::text_argument("run_code", args, "runId");
         if (!run_id) return answer_error(answer, std::move(run_id).error());
         if (std::shared_ptr<api::Core> held = api::Core::arc(core)) {
           if (!start_task(run_code_in_background(std::move(held), std::move(*source), std::move(*run_id)))) {
             ORVEX_LOG_WARN(kLogTarget, "run_code: no engine runs; the run did not start");
           }
         }
         answer_null(answer);
       }},
      {"cancel_code",
       [](api::Core& core, const std::string&, const Value& args, Answer& answer) {
         auto run_id = ipc_guard::text_argument("cancel_code", args, "runId");
         if (!run_id) return answer_error(answer, std::move(run_id).error());
         if (core.code_mode()) (void)core.code_mode()->cancel(*run_id);
         answer_null(answer);
       }},
      // The person's file or folder, from the native picker; the page waits, the main thread never.
      {"pick_path",
       [](api::Core& core, const std::string&, const Value& args, Answer& answer) {
         auto kind = ipc_guard::text_argument("pick_path", args, "kind");
         if (!kind) return answer_error(answer, std::move(kind).error());
         auto start = ipc_guard::optional_text_argument("pick_path", args, "startDir");
         if (!start) return answer_error(answer, std::move(start).error());
         std::shared_ptr<api::Core> held = api::Core::arc(core);
         orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
         if (!held || engine == nullptr) return answer_error(answer, "unavailable: the program is shutting down");
         const auto picker_kind = orvex_native_views::dialog::parse_pick_kind(*kind);
         orvex_engine::Task<void> picking = pick_path(std::move(held), picker_kind, std::move(*start), std::move(answer));
         orvex_engine::spawn(*engine, std::move(picking));
       }},
      // The person's step to the next or previous workspace; several quick presses may overlap,
      // each reading the active workspace when it starts.
      {"workspace_step",
       [](api::Core& core, const std::string&, const Value& args, Answer& answer) {
         auto delta = ipc_guard::int32_argument("workspace_step", args, "delta");
         if (!delta) return answer_error(answer, std::move(delta).error());
         off_main(core, [delta = *delta](api::Core& core) { (void)orvex_workspaces::workspaces::step(core, delta); });
         answer_null(answer);
       }},
      {"global_mute_status",
       [](api::Core& core, const std::string&, const Value&, Answer& answer) {
         if (answer) answer(orvex_json::to_string(orvex_windows::global_keys::global_mute_status(core)));
       }},
      {"open_input_monitoring",
       [](api::Core&, const std::string&, const Value&, Answer& answer) {
         orvex_windows::global_keys::open_input_monitoring();
         answer_null(answer);
       }},
      // The chrome's tab commands: each checks the calling page against the window itself, and
      // answers JSON or one line of text.
      {"tab_activate",
       [](api::Core& core, const std::string& label, const Value& args, Answer& answer) {
         constexpr std::string_view kCommand = "tab_activate";
         auto id = ipc_guard::text_argument(kCommand, args, "windowId");
         if (!id) return answer_error(answer, std::move(id).error());
         auto tab = ipc_guard::optional_text_argument(kCommand, args, "tabId");
         if (!tab) return answer_error(answer, std::move(tab).error());
         auto step = ipc_guard::optional_int64_argument(kCommand, args, "step");
         if (!step) return answer_error(answer, std::move(step).error());
         auto index = ipc_guard::optional_uint64_argument(kCommand, args, "index");
         if (!index) return answer_error(answer, std::move(index).error());
         tab_off_main(core, answer, [label, id = *id, tab = *tab, step = *step, index = *index](api::Core& core) {
           return orvex_tabs::tab_commands::tab_activate(core, label, id, tab, step, index);
         });
       }},
      {"tab_close",
       [](api::Core& core, const std::string& label, const Value& args, Answer& answer) {
         constexpr std::string_view kCommand = "tab_close";
         auto id = ipc_guard::text_argument(kCommand, args, "windowId");
         if (!id) return answer_error(answer, std::move(id).error());
         auto tab = ipc_guard::optional_text_argument(kCommand, args, "tabId");
         if (!tab) return answer_error(answer, std::move(tab).error());
         auto force = ipc_guard::optional_bool_argument(kCommand, args, "force");
         if (!force) return answer_error(answer, std::move(force).error());
         tab_off_main(core, answer, [label, id = *id, tab = *tab, force = *force](api::Core& core) {
           return orvex_tabs::tab_commands::tab_close(core, label, id, tab, force);
         });
       }},
      {"tab_new",
       [](api::Core& core, const std::string& label, const Value& args, Answer& answer) {
         auto id = ipc_guard::text_argument("tab_new", args, "windowId");
         if (!id) return answer_error(answer, std::move(id).error());
         tab_on_engine(core, answer, [label, id = *id](api::Core& core) {
           return orvex_tabs::tab_commands::tab_new(core, label, id);
         });
       }},
      {"tab_move",
       [](api::Core& core, const std::string& label, const Value& args, Answer& answer) {
         constexpr std::string_view kCommand = "tab_move";
         auto id = ipc_guard::text_argument(kCommand, args, "windowId");
         if (!id) return answer_error(answer, std::move(id).error());
         auto tab = ipc_guard::text_argument(kCommand, args, "tabId");
         if (!tab) return answer_error(answer, std::move(tab).error());
         auto index = ipc_guard::optional_uint64_argument(kCommand, args, "index");
         if (!index) return answer_error(answer, std::move(index).error());
         auto new_window = ipc_guard::optional_bool_argument(kCommand, args, "newWindow");
         if (!new_window) return answer_error(answer, std::move(new_window).error());
         tab_off_main(core, answer,
                      [label, id = *id, tab = *tab, index = *index, new_window = *new_window](api::Core& core) {
                        return orvex_tabs::tab_commands::tab_move(core, label, id, tab, index, new_window);
                      });
       }},
      {"tab_sidebar",
       [](api::Core& core, const std::string& label, const Value& args, Answer& answer) {
         constexpr std::string_view kCommand = "tab_sidebar";
         auto id = ipc_guard::text_argument(kCommand, args, "windowId");
         if (!id) return answer_error(answer, std::move(id).error());
         auto toggle = ipc_guard::optional_bool_argument(kCommand, args, "toggle");
         if (!toggle) return answer_error(answer, std::move(toggle).error());
         auto open = ipc_guard::optional_bool_argument(kCommand, args, "open");
         if (!open) return answer_error(answer, std::move(open).error());
         tab_off_main(core, answer, [label, id = *id, toggle = *toggle, open = *open](api::Core& core) {
           return orvex_tabs::tab_commands::tab_sidebar(core, label, id, toggle, open);
         });
       }},
      {"tab_page_click",
       [](api::Core& core, const std::string& label, const Value& args, Answer& answer) {
         auto id = ipc_guard::text_argument("tab_page_click", args, "windowId");
         if (!id) return answer_error(answer, std::move(id).error());
         auto at = numbers<2>("tab_page_click", args, {"x", "y"}, answer);
         if (!at) return;
         tab_on_engine(core, answer, [label, id = *id, at = *at](api::Core& core) {
           return orvex_tabs::tab_commands::tab_page_click(core, label, id, at[0], at[1]);
         });
       }},
      // The terminal views' typing and size, for the shell sessions of the core's terminals.
      {"term_input",
       [](api::Core& core, const std::string&, const Value& args, Answer& answer) {
         auto id = ipc_guard::text_argument("term_input", args, "windowId");
         if (!id) return answer_error(answer, std::move(id).error());
         auto data = ipc_guard::text_argument("term_input", args, "data");
         if (!data) return answer_error(answer, std::move(data).error());
         auto wrote = core.terminals().write(*id, *data);
         if (!wrote) return answer_error(answer, std::move(wrote).error());
         answer_null(answer);
       }},
      {"term_resize",
       [](api::Core& core, const std::string&, const Value& args, Answer& answer) {
         constexpr std::string_view kCommand = "term_resize";
         auto id = ipc_guard::text_argument(kCommand, args, "windowId");
         if (!id) return answer_error(answer, std::move(id).error());
         auto cols = ipc_guard::uint16_argument(kCommand, args, "cols");
         if (!cols) return answer_error(answer, std::move(cols).error());
         auto rows = ipc_guard::uint16_argument(kCommand, args, "rows");
         if (!rows) return answer_error(answer, std::move(rows).error());
         auto resized = core.terminals().resize(*id, *cols, *rows);
         if (!resized) return answer_error(answer, std::move(resized).error());
         answer_null(answer);
       }},
      // The package-development actions of the workbench's package pages.
      {"app_dev", ui_messages::app_dev_body},
      {"app_inspect", ui_messages::app_inspect_body},
      {"app_config",
       [](api::Core& core, const std::string&, const Value& args, Answer& answer) { app_config(core, args, answer); }},
      {"app_configure",
       [](api::Core& core, const std::string&, const Value& args, Answer& answer) { app_configure(core, args, answer); }},
      // A package page's messages to its own running package, and the workbench's package actions.
      {"app_ui_message", ui_messages::app_ui_message_body},
      {"app_action", ui_messages::app_action_body},
      // The palette's entries for this moment, recorded as the page's request.
      {"palette_list",
       [](api::Core& core, const std::string&, const Value&, Answer& answer) {
         core.trace_log().record("webview", "palette.list", Value(orvex_json::Object()));
         if (answer) answer(orvex_json::to_string(support::palette_list(core)));
       }},
      // A palette entry filled in and started for the person; answers at once with the script.
      {"palette_run",
       [](api::Core& core, const std::string&, const Value& args, Answer& answer) {
         std::shared_ptr<api::Core> held = api::Core::arc(core);
         if (!held) return answer_error(answer, "internal: the core is shutting down");
         auto ran = support::palette_run(std::move(held), orvex_wm_types::caller::Caller::Console{}, args);
         if (!ran) return answer_error(answer, error_text(ran.error()));
         if (answer) answer(orvex_json::to_string(*ran));
       }},
      // The store page's overview of the installed packages.
      {"app_catalogue",
       [](api::Core& core, const std::string&, const Value&, Answer& answer) {
         if (answer) answer(orvex_json::to_string(orvex_apps::store::catalogue(core.apps_env())));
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
