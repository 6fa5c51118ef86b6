#include "desktop/shell/core/browser_commands.h"

#include <array>
#include <utility>

#include "desktop/consent/gate.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/routing.h"
#include "desktop/windows/agent_page.h"
#include "desktop/windows/browser_content.h"
#include "desktop/windows/opening.h"
#include "desktop/windows/owned_nav.h"
#include "desktop/windows/quiet_eval.h"
#include "desktop/windows/script_eval.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/text/sorted_table.h"

namespace orvex_desktop::browser_commands {
namespace {

namespace windows = orvex_windows::windows;
namespace args = orvex_wm_types::args;
using orvex_host::host::DispatchResult;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::parse;

constexpr auto kNames = std::to_array<std::string_view>({
    "browser.eval",
    "browser.history",
    "browser.locate",
    "browser.navigate",
    "browser.reload",
    "browser.snapshot",
    "browser.waitFor",
    "system.surfaceEval",
    "viewer.show",
});
static_assert(orvex_text::strictly_sorted(kNames), "the browser commands stay in byte order");

// Decodes `raw` as `Args` and runs `run` with it on the blocking pool (the page commands post to
// the main thread and a PDF opening may wait on it).
template <class Args, class Run>
orvex_engine::Task<DispatchResult> decoded(std::shared_ptr<api::Core> core, Value raw, Run run) {
  auto decoded = parse<Args>(orvex_wm_types::error::optional(std::move(raw)));
  if (!decoded) co_return DispatchResult(std::unexpected(std::move(decoded.error())));
  auto work = [core = std::move(core), args = std::move(*decoded), run]() mutable -> DispatchResult {
    return run(*core, std::move(args));
  };
  co_return co_await orvex_engine::blocking(std::move(work));
}

}  // namespace

bool handles(std::string_view name) { return orvex_text::find_sorted(kNames, name) != nullptr; }

orvex_engine::Task<std::optional<DispatchResult>> command(std::shared_ptr<api::Core> core, Caller caller,
                                                          std::string name, Value raw) {
  if (!handles(name)) co_return std::nullopt;
  if (name == "browser.navigate") {
    // Without a window the tab form belongs to the browser tools.
    if (raw.find("windowId") == nullptr) co_return DispatchResult(std::unexpected(api::routing::not_built(name, "the browser tools")));
    // An agent, a task, a package or the command port sends a window only to an address the
    // agents' URL policy lets through (its name resolved and checked now).
    if (const Value* url = raw.find("url"); url != nullptr && url->is_string() && orvex_windows::opening::polices(caller)) {
      orvex_engine::Task<std::expected<std::string, orvex_wm_types::error::ApiError>> checking =
          orvex_windows::owned_nav::check_url(*core, url->as_string());
      std::expected<std::string, orvex_wm_types::error::ApiError> checked = co_await std::move(checking);
      if (!checked) co_return DispatchResult(std::unexpected(std::move(checked.error())));
    }
    co_return co_await decoded<args::browser::NavigateArgs>(std::move(core), std::move(raw), [](api::Core& c, auto a) {
      return windows::browser_navigate_command(c, std::move(a));
    });
  }
  if (name == "browser.reload") {
    co_return co_await decoded<args::browser::WindowIdArgs>(std::move(core), std::move(raw), [](api::Core& c, auto a) {
      return windows::browser_reload_command(c, std::move(a));
    });
  }
  if (name == "browser.history") {
    co_return co_await decoded<args::browser::HistoryArgs>(std::move(core), std::move(raw), [](api::Core& c, auto a) {
      return windows::browser_history_command(c, std::move(a));
    });
  }
  if (name == "viewer.show") {
    co_return co_await decoded<args::viewer::ViewerShowArgs>(std::move(core), std::move(raw), [](api::Core& c, auto a) {
      return windows::viewer_show_command(c, std::move(a));
    });
  }
  // The agent page calls read and wait on the page itself (quiet evaluations), on the engine.
  if (name == "browser.snapshot") {
    auto decoded = parse<args::browser::SnapshotArgs>(orvex_wm_types::error::optional(std::move(raw)));
    if (!decoded) co_return DispatchResult(std::unexpected(std::move(decoded.error())));
    co_return co_await orvex_windows::agent_page::snapshot_command(*core, std::move(*decoded));
  }
  if (name == "browser.locate") {
    auto decoded = parse<args::browser::LocateArgs>(orvex_wm_types::error::optional(std::move(raw)));
    if (!decoded) co_return DispatchResult(std::unexpected(std::move(decoded.error())));
    co_return co_await orvex_windows::agent_page::locate_command(*core, std::move(*decoded));
  }
  if (name == "browser.waitFor") {
    auto decoded = parse<args::browser::WaitForArgs>(orvex_wm_types::error::optional(std::move(raw)));
    if (!decoded) co_return DispatchResult(std::unexpected(std::move(decoded.error())));
    co_return co_await orvex_windows::agent_page::wait_for_command(*core, std::move(*decoded));
  }
  if (name == "browser.eval") {
    auto decoded = parse<args::browser::EvalArgs>(orvex_wm_types::error::optional(std::move(raw)));
    if (!decoded) co_return DispatchResult(std::unexpected(std::move(decoded.error())));
    co_return co_await orvex_windows::quiet_eval::browser_eval(*core, std::move(*decoded));
  }
  // system.surfaceEval
  const Value args = orvex_wm_types::error::optional(std::move(raw));
  co_return co_await windows::probe::surface_eval(*core, caller, args,
                                                  orvex_policy::permissions::consent_gate::test_route_on());
}

}  // namespace orvex_desktop::browser_commands
