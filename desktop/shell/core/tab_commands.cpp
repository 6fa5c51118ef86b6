#include "desktop/shell/core/tab_commands.h"

#include <array>
#include <utility>

#include "desktop/shell/core/blocking_group.h"
#include "desktop/shell/core/core.h"
#include "desktop/tabs/calls.h"
#include "desktop/tabs/capture.h"
#include "desktop/tabs/moves.h"
#include "desktop/tabs/ops.h"
#include "desktop/tabs/restore.h"
#include "desktop/tabs/sidebar.h"
#include "desktop/tabs/strips.h"
#include "libs/platform/text/sorted_table.h"

namespace orvex_desktop::tab_commands {
namespace {

namespace tabs = orvex_tabs::windows::tabs;
using orvex_host::host::DispatchResult;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;

constexpr auto kNames = std::to_array<std::string_view>({
    "session.restoreWindows",
    "tabs.activate",
    "tabs.capture",
    "tabs.close",
    "tabs.list",
    "tabs.move",
    "tabs.open",
    "tabs.sidebar",
});
static_assert(orvex_text::strictly_sorted(kNames), "the tab commands stay in byte order");

DispatchResult run(api::Core& core, const Caller&, std::string_view name, Value args) {
  if (name == "tabs.list") return tabs::list_command(core, args);
  if (name == "tabs.activate") return tabs::ops::tabs_activate(core, std::move(args));
  if (name == "tabs.move") return tabs::moves::move_tab(core, std::move(args));
  return tabs::ops::tabs_close(core, std::move(args));
}

}  // namespace

std::vector<std::string_view> names() { return {kNames.begin(), kNames.end()}; }

static bool serves(std::string_view name) { return orvex_text::find_sorted(kNames, name) != nullptr; }

orvex_engine::Task<std::optional<DispatchResult>> command(std::shared_ptr<api::Core> core, Caller caller,
                                                          std::string name, Value args) {
  if (!serves(name)) co_return std::nullopt;
  // These wait on the engine: a capture for the person's answer and the page, the sidebar for its
  // press and its pictures, opening for the package
  // window it opens, the restore for the packages it starts and the frames it builds.
  if (name == "tabs.open") {
    const std::shared_ptr<api::Core> held = core;
    DispatchResult done = co_await tabs::calls::open_command(*held, std::move(args));
    co_return done;
  }
  if (name == "tabs.capture") {
    // A hidden tab is pictured only with the person's leave, asked for on behalf of the caller.
    auto decoded = orvex_wm_types::error::parse<tabs::capture::CaptureArgs>(orvex_wm_types::error::optional(std::move(args)));
    if (!decoded) co_return DispatchResult(std::unexpected(std::move(decoded).error()));
    const std::shared_ptr<api::Core> held = core;
    DispatchResult done = co_await tabs::capture::capture(*held, std::move(caller), std::move(*decoded));
    co_return done;
  }
  if (name == "tabs.sidebar") {
    const std::shared_ptr<api::Core> held = core;
    DispatchResult done = co_await tabs::sidebar::tabs_sidebar(*held, std::move(args));
    co_return done;
  }
  if (name == "session.restoreWindows") {
    DispatchResult done = co_await orvex_tabs::session::restore_saved_as(std::move(core), std::move(caller), std::move(args));
    co_return done;
  }
  auto answered = blocking_group::run(std::move(core), std::move(caller), std::move(name), std::move(args), run);
  co_return co_await std::move(answered);
}

}  // namespace orvex_desktop::tab_commands
