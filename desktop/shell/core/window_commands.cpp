#include "desktop/shell/core/window_commands.h"

#include <array>
#include <utility>

#include "desktop/native-views/zorder.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/reply.h"
#include "desktop/windows/api.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/closing.h"
#include "desktop/windows/drag.h"
#include "desktop/windows/focus.h"
#include "desktop/windows/geometry.h"
#include "desktop/windows/opening.h"
#include "desktop/windows/placement.h"
#include "desktop/windows/screenshot.h"
#include "desktop/windows/stacking.h"
#include "desktop/windows/state_push.h"
#include "desktop/tabs/calls.h"
#include "desktop/tabs/ops.h"
#include "desktop/windows/visibility.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/text/sorted_table.h"

namespace orvex_desktop::window_commands {
namespace {

namespace windows = orvex_windows::windows;
namespace args = orvex_wm_types::args;
using orvex_host::host::DispatchResult;
using orvex_desktop_model::WindowKind;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::code::internal;
using orvex_wm_types::error::parse;

constexpr auto kNames = std::to_array<std::string_view>({
    "app.inspector",
    "app.window",
    "system.fullscreen",
    "system.hitTest",
    "system.launcher",
    "system.onboarding",
    "system.screenshot",
    "system.settings",
    "system.viewport",
    "window.capture",
    "window.close",
    "window.cycle",
    "window.focus",
    "window.list",
    "window.maximize",
    "window.move",
    "window.open",
    "window.placement",
    "window.resize",
    "window.setRect",
    "workspace.newSheet",
});
static_assert(orvex_text::strictly_sorted(kNames), "the window commands stay in byte order");

using reply::one;

Value optional_text(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

// `window.list`: the UI state's windows, filtered, each with `visible` and `dirty` and without
// `tabStrip`. Arguments that do not decode list every window.
Value list(api::Core& core, Value raw) {
  auto decoded = parse<args::window::ListArgs>(std::move(raw));
  const args::window::ListArgs filter = decoded ? std::move(*decoded) : args::window::ListArgs{};
  const std::optional<std::string> active = core.settings_store().get()->active_workspace;
  Array out;
  for (const auto& w : windows::ui_state(core).windows) {
    if (filter.workspace_id && w.workspace_id != filter.workspace_id) continue;
    if (filter.app_id && w.app_id != filter.app_id) continue;
    Value record = orvex_json::to_value(w);
    if (Object* fields = record.if_object()) {
      const bool visible = w.sticky || (w.workspace_id && active && *w.workspace_id == *active);
      fields->set("visible", Value(visible));
      fields->set("dirty", Value(orvex_tabs::windows::tabs::calls::window_dirty(core, w.id)));
      fields->erase("tabStrip");
    }
    out.push_back(std::move(record));
  }
  return one("windows", Value(std::move(out)));
}

orvex_engine::Task<DispatchResult> hit_test(std::shared_ptr<api::Core> core, Value raw) {
  auto decoded = parse<args::system::HitTestArgs>(orvex_wm_types::error::optional(std::move(raw)));
  if (!decoded) co_return std::unexpected(std::move(decoded.error()));
  std::shared_ptr<orvex_native_views::NativeViews> views = core->native_views();
  if (core->app() == nullptr || !views) co_return std::unexpected(ApiError(internal, "no app handle"));
  const double x = decoded->x;
  const double y = decoded->y;
  std::vector<std::string> labels = windows::all_surface_labels(*core);
  std::vector<std::string> probe = labels;
  std::optional<std::string> hit = co_await views->view_at_point(std::move(probe), x, y);
  std::optional<std::string> says = windows::window_at_point(*core, x, y);
  std::vector<orvex_native_views::NativeView> stack = co_await views->native_views(std::move(labels));
  Array listed;
  listed.reserve(stack.size());
  for (const auto& view : stack) listed.push_back(orvex_native_views::zorder::to_json(view));
  Object out;
  out.push_back("at", Value(Array{Value(x), Value(y)}));
  out.push_back("hit", optional_text(hit));
  out.push_back("windowManagerSays", optional_text(says));
  out.push_back("views", Value(std::move(listed)));
  co_return Value(std::move(out));
}

}  // namespace

std::vector<std::string_view> names() { return {kNames.begin(), kNames.end()}; }

static bool serves(std::string_view name) { return orvex_text::find_sorted(kNames, name) != nullptr; }

orvex_engine::Task<std::optional<DispatchResult>> command(std::shared_ptr<api::Core> core,
                                                          orvex_wm_types::caller::Caller caller, std::string name,
                                                          Value raw) {
  if (!serves(name)) co_return std::nullopt;
  api::Core& host = *core;
  if (name == "window.open") {
    auto decoded = parse<args::window::OpenArgs>(orvex_wm_types::error::optional(std::move(raw)));
    if (!decoded) co_return DispatchResult(std::unexpected(std::move(decoded.error())));
    // Opening adds the record, then waits for the views to be made on the main thread.
    auto open = [core, args = std::move(*decoded), caller = std::move(caller)]() mutable {
      return orvex_windows::opening::open_requested(*core, std::move(args), caller);
    };
    co_return co_await orvex_engine::blocking(std::move(open));
  }
  if (name == "app.window") co_return orvex_windows::opening::open_apps_window(host);
  if (name == "app.inspector") {
    auto decoded = parse<args::app::InspectorArgs>(orvex_wm_types::error::optional(std::move(raw)));
    if (!decoded) co_return DispatchResult(std::unexpected(std::move(decoded.error())));
    co_return orvex_windows::opening::open_inspector(host, std::move(decoded->app_id));
  }
  if (name == "system.settings") co_return orvex_windows::opening::focus_or_open(host, WindowKind::Settings);
  if (name == "system.onboarding") co_return orvex_windows::opening::focus_or_open(host, WindowKind::Onboarding);
  if (name == "system.hitTest") co_return co_await hit_test(std::move(core), std::move(raw));
  // The captures wait for the main thread on the blocking pool themselves; the core outlives them.
  if (name == "system.screenshot") {
    auto decoded = parse<args::system::ScreenshotArgs>(orvex_wm_types::error::optional(std::move(raw)));
    if (!decoded) co_return DispatchResult(std::unexpected(std::move(decoded.error())));
    co_return co_await orvex_windows::screenshot::system_screenshot(host, std::move(caller), std::move(*decoded));
  }
  if (name == "window.capture") {
    auto decoded = parse<args::window::CaptureArgs>(orvex_wm_types::error::optional(std::move(raw)));
    if (!decoded) co_return DispatchResult(std::unexpected(std::move(decoded.error())));
    co_return co_await orvex_windows::screenshot::window_capture(host, std::move(caller), std::move(*decoded));
  }
  if (name == "system.viewport") co_return DispatchResult(windows::viewport(host));
  if (name == "system.fullscreen") {
    auto decoded = parse<args::system::FullscreenArgs>(orvex_wm_types::error::optional(std::move(raw)));
    if (!decoded) co_return DispatchResult(std::unexpected(std::move(decoded.error())));
    const bool on = decoded->on.value_or(!windows::is_fullscreen(host));
    co_return windows::set_fullscreen(host, on);
  }
  if (name == "system.launcher" || name == "workspace.newSheet") {
    const bool launcher = name == "system.launcher";
    auto decoded = parse<args::system::LauncherArgs>(orvex_wm_types::error::optional(std::move(raw)));
    if (!decoded) co_return DispatchResult(std::unexpected(std::move(decoded.error())));
    bool open = false;
    if (decoded->open) {
      open = *decoded->open;
    } else {
      auto state = orvex_windows::api::win_state(host);
      if (!state) co_return DispatchResult(std::unexpected(orvex_windows::api::no_registry()));
      open = !(launcher ? state->launcher_open : state->create_open);
    }
    const bool now = launcher ? windows::set_launcher(host, open) : windows::set_create_sheet(host, open);
    co_return DispatchResult(one(launcher ? "launcher" : "createOpen", Value(now)));
  }
  if (name == "window.list") co_return DispatchResult(list(host, std::move(raw)));
  if (name == "window.close") {
    auto decoded = orvex_tabs::windows::tabs::ops::window_close_guard(host, std::move(raw));
    if (!decoded) co_return DispatchResult(std::unexpected(std::move(decoded).error()));
    // Closing a private window waits for the main thread to close its data store.
    const std::string id = decoded->tab_id;
    auto close = [core, id] { return windows::close_window(*core, id); };
    co_return co_await orvex_engine::blocking(std::move(close));
  }
  if (name == "window.cycle") co_return DispatchResult(one("focused", optional_text(windows::cycle_focus(host))));
  if (name == "window.focus") {
    auto decoded = parse<args::browser::WindowIdArgs>(orvex_wm_types::error::optional(std::move(raw)));
    if (!decoded) co_return DispatchResult(std::unexpected(std::move(decoded.error())));
    co_return windows::focus_window(host, decoded->window_id);
  }
  if (name == "window.maximize") {
    auto decoded = parse<args::window::MaximizeArgs>(orvex_wm_types::error::optional(std::move(raw)));
    if (!decoded) co_return DispatchResult(std::unexpected(std::move(decoded.error())));
    const bool maximized =
        decoded->window_id ? windows::maximize(host, *decoded->window_id) : windows::maximize_focused(host);
    co_return DispatchResult(one("maximized", Value(maximized)));
  }
  if (name == "window.move") {
    auto decoded = parse<args::window::MoveArgs>(orvex_wm_types::error::optional(std::move(raw)));
    if (!decoded) co_return DispatchResult(std::unexpected(std::move(decoded.error())));
    // Every coordinate is needed: a move without x would put the window at the left edge.
    if (!decoded->x) co_return DispatchResult(std::unexpected(ApiError("invalid_args", "missing field `x`")));
    co_return windows::move_window(host, decoded->window_id, *decoded->x, decoded->y);
  }
  if (name == "window.placement") {
    auto decoded = parse<args::browser::WindowIdArgs>(orvex_wm_types::error::optional(std::move(raw)));
    if (!decoded) co_return DispatchResult(std::unexpected(std::move(decoded.error())));
    co_return windows::window_placement(host, decoded->window_id);
  }
  if (name == "window.resize") {
    auto decoded = parse<args::window::ResizeArgs>(orvex_wm_types::error::optional(std::move(raw)));
    if (!decoded) co_return DispatchResult(std::unexpected(std::move(decoded.error())));
    co_return windows::resize_window(host, decoded->window_id, decoded->width, decoded->height);
  }
  auto decoded = parse<args::window::SetRectArgs>(orvex_wm_types::error::optional(std::move(raw)));
  if (!decoded) co_return DispatchResult(std::unexpected(std::move(decoded.error())));
  co_return windows::set_rect_window(host, decoded->window_id, decoded->x, decoded->y, decoded->width,
                                     decoded->height);
}

}  // namespace orvex_desktop::window_commands
