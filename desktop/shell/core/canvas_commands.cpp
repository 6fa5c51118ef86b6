#include "desktop/shell/core/canvas_commands.h"

#include <array>
#include <utility>

#include "desktop/canvas/background.h"
#include "desktop/canvas/expose.h"
#include "desktop/canvas/focus.h"
#include "desktop/canvas/gadget.h"
#include "desktop/canvas/sticky.h"
#include "desktop/shell/core/blocking_group.h"
#include "desktop/shell/core/core.h"
#include "desktop/workspaces/clock.h"
#include "libs/platform/text/sorted_table.h"

namespace orvex_desktop::canvas_commands {
namespace {

namespace background = orvex_canvas::background;
using orvex_host::host::DispatchResult;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;

constexpr auto kNames = std::to_array<std::string_view>({
    "background.clear",
    "background.get",
    "background.playback",
    "background.set",
    "window.expose",
    "window.exposeSelect",
    "window.exposeShots",
    "window.focusMode",
    "window.gadget",
    "window.sticky",
});
static_assert(orvex_text::strictly_sorted(kNames), "the canvas commands stay in byte order");

DispatchResult run(api::Core& core, const Caller& caller, std::string_view name, Value args) {
  const orvex_clock::Clock& clock = orvex_workspaces::workspaces::clock_of(core);
  if (name == "window.exposeSelect") return orvex_canvas::windows::expose::select(core, args);
  if (name == "window.exposeShots") return orvex_canvas::windows::expose::shots(core);
  if (name == "window.focusMode") return orvex_canvas::windows::focus_mode::command(core, std::move(args));
  if (name == "window.gadget") return orvex_canvas::windows::gadget::command(core, std::move(args));
  if (name == "window.sticky") return orvex_canvas::windows::sticky::command(core, std::move(args));
  if (name == "background.set") return background::set(core, caller, std::move(args));
  if (name == "background.clear") return background::clear(core, caller, std::move(args));
  if (name == "background.get") return background::get(core);
  return background::playback(caller, args, clock);
}

}  // namespace

std::vector<std::string_view> names() { return {kNames.begin(), kNames.end()}; }

static bool serves(std::string_view name) { return orvex_text::find_sorted(kNames, name) != nullptr; }

orvex_engine::Task<std::optional<DispatchResult>> command(std::shared_ptr<api::Core> core, Caller caller,
                                                          std::string name, Value args) {
  if (!serves(name)) co_return std::nullopt;
  // Exposé waits for pictures on the engine, one at a time; the registry work around them is brief.
  if (name == "window.expose") {
    DispatchResult opened = co_await orvex_canvas::windows::expose::command(std::move(core), std::move(args));
    co_return opened;
  }
  auto answered = blocking_group::run(std::move(core), std::move(caller), std::move(name), std::move(args), run);
  co_return co_await std::move(answered);
}

}  // namespace orvex_desktop::canvas_commands
