#include "desktop/shell/core/panel_commands.h"

#include <array>
#include <cmath>
#include <utility>

#include "desktop/host/app.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/reply.h"
#include "desktop/windows/brief.h"
#include "desktop/windows/console.h"
#include "desktop/windows/console_watch.h"
#include "desktop/windows/indicators.h"
#include "desktop/windows/palette.h"
#include "desktop/windows/pill.h"
#include "desktop/windows/seams.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/sorted_table.h"

namespace orvex_desktop::panel_commands {
namespace {

namespace windows = orvex_windows::windows;
namespace args = orvex_wm_types::args;
using orvex_host::host::DispatchResult;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::parse;

constexpr auto kNames = std::to_array<std::string_view>({
    "brief.raise",
    "brief.resize",
    "inbox.simulate",
    "palette.open",
    "prompt.open",
    "prompt.resize",
    "system.brief",
    "system.console",
    "system.consoleFullscreen",
    "system.consoleHeight",
    "system.inbox",
    "system.sidebar",
    "ui.sidebarRows",
    "voice.hover",
    "voice.tasks",
});
static_assert(orvex_text::strictly_sorted(kNames), "the panel commands stay in byte order");

using reply::one;

// The arguments decoded as `Args`, a missing value counting as an empty object.
template <class Args>
std::expected<Args, ApiError> decode(Value raw) {
  return parse<Args>(orvex_wm_types::error::optional(std::move(raw)));
}

// A boolean argument that counts only when it is true.
bool flag(const Value& raw, std::string_view key) {
  const Value* found = raw.find(key);
  return found != nullptr && found->is_bool() && found->as_bool();
}

std::optional<double> number(const Value& raw, std::string_view key) {
  const Value* found = raw.find(key);
  return found != nullptr ? found->to_f64() : std::nullopt;
}

// The console's page hears the tab asked for (when one was) and then the state set.
void tell_console(api::Core& core, const std::optional<std::string>& tab, bool open) {
  orvex_host::app::App* app = core.app();
  if (app == nullptr) return;
  if (tab) (void)app->emit_to("wm-console", "wm://console-tab", orvex_json::to_string(Value(*tab)));
  (void)app->emit_to("wm-console", "wm://console-toggle", open ? "true" : "false");
}

// The commands whose work may make an overlay view or move the panels: on the blocking pool.
DispatchResult run_blocking(api::Core& core, const Caller& caller, const std::string& name, Value raw) {
  if (name == "system.console") {
    auto decoded = decode<args::system::ConsoleArgs>(std::move(raw));
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    const bool open =
        orvex_windows::console_watch::system_console(core, decoded->open, decoded->tab.has_value(), caller);
    tell_console(core, decoded->tab, open);
    Object out;
    out.push_back("open", Value(open));
    out.push_back("tab", decoded->tab ? Value(*decoded->tab) : Value());
    return Value(std::move(out));
  }
  if (name == "system.consoleHeight") {
    auto decoded = decode<args::system::ConsoleHeightArgs>(std::move(raw));
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    return one("fraction", Value(windows::set_console_fraction(core, decoded->fraction)));
  }
  if (name == "system.consoleFullscreen") {
    auto decoded = decode<args::system::ConsoleFullscreenArgs>(std::move(raw));
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    const bool on = decoded->on.value_or(!windows::console_is_fullscreen(core));
    return one("fullscreen", Value(windows::set_console_fullscreen(core, on)));
  }
  if (name == "palette.open") {
    auto decoded = decode<args::palette::OpenArgs>(std::move(raw));
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    const bool open = decoded->open.value_or(!windows::palette_is_open(core));
    windows::set_palette_open(core, open);
    return one("palette", Value(open));
  }
  if (name == "system.sidebar") {
    auto decoded = decode<args::system::SidebarArgs>(std::move(raw));
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    const bool docked =
        decoded->open ? windows::set_sidebar_docked(core, *decoded->open) : windows::toggle_sidebar(core);
    return one("docked", Value(docked));
  }
  if (name == "system.inbox") {
    auto decoded = decode<args::system::InboxArgs>(std::move(raw));
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    const bool open = decoded->open ? windows::set_inbox_open(core, *decoded->open) : windows::toggle_inbox(core);
    return one("open", Value(open));
  }
  if (name == "system.brief") {
    auto decoded = decode<args::system::BriefArgs>(std::move(raw));
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    const bool open = decoded->open ? windows::set_brief_open(core, *decoded->open) : windows::toggle_brief(core);
    return one("open", Value(open));
  }
  if (name == "brief.resize") {
    auto decoded = decode<args::brief::ResizeArgs>(std::move(raw));
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    double width = 0;
    if (decoded->width) {
      width = windows::set_brief_width(core, *decoded->width);
    } else if (decoded->dx) {
      width = windows::resize_brief_by(core, *decoded->dx);
    } else {
      width = windows::brief_width(core);
    }
    return one("width", Value(width));
  }
  if (name == "brief.raise") {
    windows::raise_brief(core);
    return Value();
  }
  if (name == "prompt.open") {
    auto decoded = decode<args::prompt::OpenArgs>(std::move(raw));
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    const bool open = decoded->open.value_or(!windows::textbar_is_open(core));
    windows::set_textbar_open(core, open);
    return one("open", Value(open));
  }
  if (name == "prompt.resize") {
    auto decoded = decode<args::prompt::ResizeArgs>(std::move(raw));
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    windows::set_textbar_height(core, decoded->height);
    return one("ok", Value(true));
  }
  if (name == "voice.hover") {
    const bool over = flag(raw, "over");
    // The pill widens for a hover only while a call is live.
    const bool live = orvex_windows::seams::leaves(core).call_live(core);
    windows::voice_hover(core, over, live);
    return Value();
  }
  if (name == "voice.tasks") {
    windows::pill_tasks::set_task_area(core, windows::pill_tasks::make(flag(raw, "shelf"), number(raw, "list")));
    return Value();
  }
  // inbox.simulate
  auto decoded = decode<args::inbox::SimulateArgs>(std::move(raw));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return orvex_windows::indicators::simulate(core, decoded->from, decoded->to);
}

}  // namespace

std::vector<std::string_view> names() { return {kNames.begin(), kNames.end()}; }

static bool serves(std::string_view name) { return orvex_text::find_sorted(kNames, name) != nullptr; }

orvex_engine::Task<std::optional<DispatchResult>> command(std::shared_ptr<api::Core> core, Caller caller,
                                                          std::string name, Value raw) {
  if (!serves(name)) co_return std::nullopt;
  if (name == "ui.sidebarRows") {
    if (!caller.holds<Caller::Console>()) {
      co_return DispatchResult(
          std::unexpected(ApiError(orvex_wm_types::error::code::forbidden, "ui.sidebarRows is the UI's own")));
    }
    co_return DispatchResult(orvex_windows::indicators::set_sidebar_rows(raw));
  }
  auto work = [core, caller = std::move(caller), name = std::move(name), raw = std::move(raw)]() mutable {
    return run_blocking(*core, caller, name, std::move(raw));
  };
  co_return co_await orvex_engine::blocking(std::move(work));
}

}  // namespace orvex_desktop::panel_commands
