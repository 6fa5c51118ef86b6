#include "desktop/shell/core/browser_commands.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "desktop/browser/browser_parity/run.h"
#include "desktop/computer-use/input/actions.h"
#include "desktop/computer-use/input/mode.h"
#include "desktop/computer-use/input/semantic.h"
#include "desktop/consent/gate.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/input_commands.h"
#include "desktop/windows/agent_page.h"
#include "desktop/windows/browser_content.h"
#include "desktop/windows/focus.h"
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

namespace input = orvex_computer_use::input;
namespace agent_page = orvex_windows::agent_page;
using orvex_wm_types::error::ApiError;

constexpr auto kNames = std::to_array<std::string_view>({
    "browser.click",
    "browser.eval",
    "browser.history",
    "browser.locate",
    "browser.navigate",
    "browser.reload",
    "browser.snapshot",
    "browser.type",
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

// Typing waits this long for its field to become actionable.
constexpr std::uint64_t kTypeTimeoutMs = 5000;

// In hard mode (the given word, else the settings' default) the caller's consent to real input;
// none when the command may go on, else the refusal that is its answer.
orvex_engine::Task<std::optional<ApiError>> refused(api::Core& core, Caller caller,
                                                    const std::optional<std::string>& mode) {
  std::optional<std::string_view> word;
  if (mode) word = *mode;
  if (input::resolve_mode(core, word) != input::Mode::Hard) co_return std::nullopt;
  co_return co_await input_commands::consent(core, std::move(caller));
}

// The element a composed action works on, and where to click it.
struct Target {
  Value element;
  agent_page::ClickPoint at;
};

// The target once it is actionable, and its click point; the person is shown which element it
// is when it carries a "ref".
orvex_engine::Task<std::expected<Target, ApiError>> resolved(api::Core& core, const std::string& window_id,
                                                            Value target, std::uint64_t timeout_ms) {
  orvex_engine::Task<orvex_wm_types::error::Result<Value>> waiting =
      agent_page::browser_await_actionable(core, window_id, std::move(target), timeout_ms);
  orvex_wm_types::error::Result<Value> element = co_await std::move(waiting);
  if (!element) co_return std::unexpected(std::move(element.error()));
  std::expected<agent_page::ClickPoint, ApiError> at = agent_page::click_point(*element);
  if (!at) co_return std::unexpected(std::move(at.error()));
  if (const std::string* ref = element->string_at("ref")) {
    orvex_engine::Task<void> showing = agent_page::browser_highlight(core, window_id, *ref);
    co_await std::move(showing);
  }
  co_return Target{std::move(*element), *at};
}

// An object of two members.
Value pair(std::string_view first, Value a, std::string_view second, Value b) {
  orvex_json::Object out;
  out.push_back(std::string(first), std::move(a));
  out.push_back(std::string(second), std::move(b));
  return Value(std::move(out));
}

orvex_engine::Task<DispatchResult> click(std::shared_ptr<api::Core> core, Caller caller, Value raw) {
  auto a = parse<args::browser::ClickArgs>(orvex_wm_types::error::optional(std::move(raw)));
  if (!a) co_return std::unexpected(std::move(a.error()));
  if (std::optional<ApiError> refusal = co_await refused(*core, std::move(caller), a->mode)) {
    co_return std::unexpected(std::move(*refusal));
  }
  std::expected<Target, ApiError> target = co_await resolved(*core, a->window_id, std::move(a->target), a->timeout_ms);
  if (!target) co_return std::unexpected(std::move(target.error()));
  const auto count = static_cast<std::int64_t>(std::min<std::uint64_t>(a->count, INT64_MAX));
  orvex_engine::Task<input::Answer> clicking =
      input::click_in(*core, a->window_id, target->at.x, target->at.y, std::move(a->button), count, false,
                      a->require_trusted.value_or(false), std::move(a->mode));
  input::Answer clicked = co_await std::move(clicking);
  if (!clicked) co_return std::unexpected(std::move(clicked.error()));
  co_return pair("clicked", std::move(target->element), "result", std::move(*clicked));
}

orvex_engine::Task<DispatchResult> type(std::shared_ptr<api::Core> core, Caller caller, Value raw) {
  auto a = parse<args::browser::TypeArgs>(orvex_wm_types::error::optional(std::move(raw)));
  if (!a) co_return std::unexpected(std::move(a.error()));
  if (std::optional<ApiError> refusal = co_await refused(*core, std::move(caller), a->mode)) {
    co_return std::unexpected(std::move(*refusal));
  }
  std::expected<Target, ApiError> target = co_await resolved(*core, a->window_id, std::move(a->target), kTypeTimeoutMs);
  if (!target) co_return std::unexpected(std::move(target.error()));
  // One plain click gives the field the focus.
  orvex_engine::Task<input::Answer> clicking =
      input::click_in(*core, a->window_id, target->at.x, target->at.y, std::nullopt, 1, false, false, a->mode);
  input::Answer clicked = co_await std::move(clicking);
  if (!clicked) co_return std::unexpected(std::move(clicked.error()));
  // The page fills a list itself; for a text field it selects the content the typing replaces.
  if (const std::string* ref = target->element.string_at("ref")) {
    orvex_engine::Task<input::Answer> filling = input::semantic::fill(*core, a->window_id, *ref, a->text);
    input::Answer filled = co_await std::move(filling);
    if (!filled) co_return std::unexpected(std::move(filled.error()));
    if (const Value* chosen = filled->find("chosen")) {
      co_return pair("into", std::move(target->element), "chosen", *chosen);
    }
  }
  (void)windows::focus_window(*core, a->window_id);
  if (!a->text.empty()) {
    orvex_engine::Task<input::Answer> typing = input::type_text(*core, std::move(a->text), std::nullopt, std::move(a->mode));
    input::Answer typed = co_await std::move(typing);
    if (!typed) co_return std::unexpected(std::move(typed.error()));
    co_return pair("into", std::move(target->element), "typed", std::move(*typed));
  }
  orvex_engine::Task<input::Answer> pressing = input::key(*core, "Backspace", {}, std::move(a->mode));
  input::Answer pressed = co_await std::move(pressing);
  if (!pressed) co_return std::unexpected(std::move(pressed.error()));
  co_return pair("into", std::move(target->element), "cleared", Value(true));
}

}  // namespace

bool to_browser_tools(std::string_view name, const Value& args) {
  return orvex_browser::browser_parity::routed(name) || (name == "browser.navigate" && args.find("windowId") == nullptr);
}

std::vector<std::string_view> names() {
  std::vector<std::string_view> out(kNames.begin(), kNames.end());
  for (std::string_view name : orvex_browser::browser_parity::routed_names()) out.push_back(name);
  return out;
}

static bool serves(std::string_view name) {
  return orvex_text::find_sorted(kNames, name) != nullptr || orvex_browser::browser_parity::routed(name);
}

orvex_engine::Task<std::optional<DispatchResult>> command(std::shared_ptr<api::Core> core, Caller caller,
                                                          std::string name, Value raw) {
  if (!serves(name)) co_return std::nullopt;
  if (to_browser_tools(name, raw)) {
    orvex_engine::Task<DispatchResult> running =
        orvex_browser::browser_parity::dispatch(*core, std::move(caller), std::move(name), std::move(raw));
    co_return co_await std::move(running);
  }
  if (name == "browser.click") co_return co_await click(std::move(core), std::move(caller), std::move(raw));
  if (name == "browser.type") co_return co_await type(std::move(core), std::move(caller), std::move(raw));
  if (name == "browser.navigate") {
    // Arguments that do not decode are refused before any address is looked at.
    if (auto checked_args = parse<args::browser::NavigateArgs>(orvex_wm_types::error::optional(raw)); !checked_args) {
      co_return DispatchResult(std::unexpected(std::move(checked_args.error())));
    }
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
