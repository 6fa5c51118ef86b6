#include "desktop/browser/browser_parity/run.h"

#include <array>
#include <cmath>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "desktop/browser/browser_parity/args.h"
#include "desktop/browser/browser_parity/batch.h"
#include "desktop/browser/browser_parity/computer.h"
#include "desktop/browser/browser_parity/errors.h"
#include "desktop/browser/browser_parity/filling.h"
#include "desktop/browser/browser_parity/gif.h"
#include "desktop/browser/browser_parity/group.h"
#include "desktop/browser/browser_parity/page.h"
#include "desktop/browser/browser_parity/reading.h"
#include "desktop/browser/seams.h"
#include "desktop/browser/windows/tabs.h"
#include "desktop/windows/api.h"
#include "desktop/windows/geometry.h"
#include "desktop/windows/tabs.h"
#include "desktop/windows/windows.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/text/sorted_table.h"

namespace orvex_browser::browser_parity {

namespace {

namespace code = orvex_wm_types::error::code;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;

constexpr auto kRouted = std::to_array<std::string_view>({
    "browser.batch",
    "browser.computer",
    "browser.fileUpload",
    "browser.find",
    "browser.formInput",
    "browser.getPageText",
    "browser.gifCreator",
    "browser.javascript",
    "browser.listConnectedBrowsers",
    "browser.readConsoleMessages",
    "browser.readNetworkRequests",
    "browser.readPage",
    "browser.reference",
    "browser.resizeWindow",
    "browser.selectBrowser",
    "browser.shortcutsExecute",
    "browser.shortcutsList",
    "browser.switchBrowser",
    "browser.tabsClose",
    "browser.tabsContext",
    "browser.tabsCreate",
    "browser.uploadImage",
});
static_assert(orvex_text::strictly_sorted(kRouted), "the routed names stay in byte order");

constexpr std::string_view kPrefix = "browser.";
// How long the page gets to lay itself out again after its window was resized.
constexpr std::chrono::milliseconds kResizeSettle{400};
constexpr double kSmallestSide = 100;

DispatchResult failed(ApiError error) { return DispatchResult(std::unexpected(std::move(error))); }

// The verb's body with its arguments decoded; a decoding failure is the answer.
template <class Args, class Body>
orvex_engine::Task<DispatchResult> with_args(Host& host, const Caller& caller, bool batch, Value raw, Body body) {
  auto decoded = args::parse<Args>(std::move(raw));
  if (!decoded) co_return failed(std::move(decoded).error());
  co_return co_await body(host, caller, batch, std::move(*decoded));
}

// The page's viewport width and height, or none when the page did not answer them.
struct Viewport {
  std::optional<double> width;
  std::optional<double> height;
};

orvex_engine::Task<Viewport> viewport_of(Host& host, std::string tab_id) {
  std::expected<Value, ApiError> answer = co_await page::call(host, std::move(tab_id), "viewport", {});
  Viewport out;
  if (!answer) co_return out;
  out.width = page::number_at(*answer, "width");
  out.height = page::number_at(*answer, "height");
  co_return out;
}

Value number_or_null(const std::optional<double>& v) { return v ? Value(*v) : Value(); }

orvex_engine::Task<DispatchResult> tabs_create(Host& host, Caller caller) {
  std::expected<orvex_json::Array, ApiError> members = group::members(host, caller);
  if (!members) co_return failed(std::move(members).error());
  std::string tab_id;
  std::string host_id;
  if (std::optional<std::string> into = group::host_for_new_tab(*members)) {
    seams::Result<seams::OpenedTab> opened = windows::tabs::ops::open_in(host, *into, std::nullopt, true, "script");
    if (!opened) co_return failed(std::move(opened).error());
    group::own(host, caller, opened->tab_id);
    tab_id = std::move(opened->tab_id);
    host_id = std::move(opened->host_id);
  } else {
    std::expected<std::pair<std::string, std::string>, ApiError> window = co_await group::open_window(host, caller);
    if (!window) co_return failed(std::move(window).error());
    tab_id = std::move(window->first);
    host_id = std::move(window->second);
  }
  Object out;
  out.push_back("tabId", Value(std::move(tab_id)));
  out.push_back("hostId", Value(std::move(host_id)));
  out.push_back("url", Value("about:blank"));
  co_return Value(std::move(out));
}

orvex_engine::Task<DispatchResult> resize_window(Host& host, Caller caller, args::ResizeArgs args) {
  if (!std::isfinite(args.width) || !std::isfinite(args.height) || args.width < kSmallestSide ||
      args.height < kSmallestSide) {
    co_return failed(ApiError(code::invalid_args, "width and height are pixels, at least 100 each"));
  }
  std::expected<std::string, ApiError> tab = group::resolve(group::Context{host, caller}, args.tab_id);
  if (!tab) co_return failed(std::move(tab).error());
  const std::string top = orvex_windows::windows::tabs::top_level_id(host, *tab);
  const std::optional<orvex_desktop_chrome::WindowRect> rect = orvex_windows::windows::rect_of(host, top);
  if (!rect) co_return failed(errors::invalid_tab(*tab));

  const Viewport before = co_await viewport_of(host, *tab);
  const double frame_w = before.width ? rect->width - *before.width : 0;
  const double frame_h = before.height ? rect->height - *before.height : 0;
  orvex_windows::windows::Reply resized =
      orvex_windows::windows::resize_window(host, top, args.width + frame_w, args.height + frame_h);
  if (!resized) co_return failed(std::move(resized).error());

  if (orvex_windows::windows::WindowRegistry* registry = orvex_windows::api::win(host)) {
    const std::shared_ptr<const orvex_clock::Clock> clock = registry->clock_handle();
    co_await orvex_engine::sleep_until(*clock, clock->steady_now() + kResizeSettle);
  }
  const Viewport after = co_await viewport_of(host, *tab);
  Object viewport;
  viewport.push_back("width", number_or_null(after.width));
  viewport.push_back("height", number_or_null(after.height));
  Object out;
  out.push_back("tabId", Value(std::move(*tab)));
  out.push_back("hostId", Value(top));
  out.push_back("viewport", Value(std::move(viewport)));
  co_return Value(std::move(out));
}

Object step_error(std::size_t index, const ApiError& error) {
  Object out;
  out.push_back("index", Value(static_cast<std::uint64_t>(index)));
  out.push_back("code", Value(error.code));
  out.push_back("message", Value(error.message));
  return out;
}

orvex_engine::Task<DispatchResult> run_batch(Host& host, Caller caller, Value raw) {
  auto decoded = args::parse<batch::BatchArgs>(std::move(raw));
  if (!decoded) co_return failed(std::move(decoded).error());
  if (decoded->actions.empty()) co_return failed(ApiError(code::invalid_args, "batch needs at least one action"));
  // Without a bound one call could hold the caller's command slot for any number of page calls.
  if (decoded->actions.size() > kBatchLimit) {
    co_return failed(ApiError(code::invalid_args, "a batch takes at most 100 actions; split it"));
  }
  orvex_json::Array results;
  for (std::size_t i = 0; i < decoded->actions.size(); ++i) {
    batch::Item& item = decoded->actions[i];
    orvex_wm_types::error::Result<std::string_view> verb = batch::refuse(item);
    DispatchResult result = verb ? co_await run(host, caller, std::string(*verb), std::move(item.input), true)
                                 : failed(std::move(verb).error());
    Object step;
    step.push_back("name", Value(item.name));
    if (result) {
      step.push_back("ok", Value(true));
      step.push_back("result", std::move(*result));
      results.emplace_back(std::move(step));
      continue;
    }
    Object error = step_error(i, result.error());
    step.push_back("ok", Value(false));
    step.push_back("error", Value(error));
    results.emplace_back(std::move(step));
    Object out;
    out.push_back("ok", Value(false));
    out.push_back("completed", Value(static_cast<std::uint64_t>(i)));
    out.push_back("stoppedAt", Value(static_cast<std::uint64_t>(i)));
    out.push_back("error", Value(std::move(error)));
    out.push_back("results", Value(std::move(results)));
    co_return Value(std::move(out));
  }
  Object out;
  out.push_back("ok", Value(true));
  out.push_back("completed", Value(static_cast<std::uint64_t>(decoded->actions.size())));
  out.push_back("results", Value(std::move(results)));
  co_return Value(std::move(out));
}

}  // namespace

bool routed(std::string_view name) noexcept { return orvex_text::find_sorted(kRouted, name) != nullptr; }

std::span<const std::string_view> routed_names() noexcept { return kRouted; }

orvex_engine::Task<DispatchResult> run(Host& host, Caller caller, std::string verb, Value raw, bool batch) {
  if (verb == "tabsContext") {
    auto decoded = args::parse<args::ContextArgs>(std::move(raw));
    if (!decoded) co_return failed(std::move(decoded).error());
    co_return co_await group::context(host, std::move(caller), decoded->create_if_empty);
  }
  if (verb == "tabsCreate") co_return co_await tabs_create(host, std::move(caller));
  if (verb == "tabsClose") {
    auto decoded = args::parse<args::TabArgs>(std::move(raw));
    if (!decoded) co_return failed(std::move(decoded).error());
    co_return group::close(group::Context{host, caller}, decoded->tab_id);
  }
  if (verb == "resizeWindow") {
    auto decoded = args::parse<args::ResizeArgs>(std::move(raw));
    if (!decoded) co_return failed(std::move(decoded).error());
    co_return co_await resize_window(host, std::move(caller), std::move(*decoded));
  }
  if (verb == "listConnectedBrowsers") co_return group::browsers();
  if (verb == "selectBrowser") {
    auto decoded = args::parse<args::SelectBrowserArgs>(std::move(raw));
    if (!decoded) co_return failed(std::move(decoded).error());
    co_return group::select_browser(*decoded);
  }
  if (verb == "switchBrowser") co_return group::switch_browser();
  if (verb == "shortcutsList") co_return group::shortcuts_list();
  if (verb == "shortcutsExecute") co_return failed(group::shortcuts_execute());
  if (verb == "reference") {
    auto decoded = args::parse<args::ReferenceArgs>(std::move(raw));
    if (!decoded) co_return failed(std::move(decoded).error());
    co_return surface::reference::lookup_in(host, "browser", std::move(decoded->topic));
  }
  if (verb == "navigate") {
    auto decoded = args::parse<args::NavigateArgs>(std::move(raw));
    if (!decoded) co_return failed(std::move(decoded).error());
    co_return co_await reading::navigate(host, std::move(caller), std::move(*decoded));
  }
  if (verb == "readPage") co_return co_await with_args<args::ReadPageArgs>(host, caller, batch, std::move(raw), reading::read_page);
  if (verb == "find") co_return co_await with_args<args::FindArgs>(host, caller, batch, std::move(raw), reading::find);
  if (verb == "getPageText") co_return co_await with_args<args::TextArgs>(host, caller, batch, std::move(raw), reading::page_text);
  if (verb == "readConsoleMessages") {
    co_return co_await with_args<args::ConsoleArgs>(host, caller, batch, std::move(raw), reading::read_console);
  }
  if (verb == "readNetworkRequests") {
    co_return co_await with_args<args::NetworkArgs>(host, caller, batch, std::move(raw), reading::read_network);
  }
  if (verb == "formInput") co_return co_await with_args<args::FormInputArgs>(host, caller, batch, std::move(raw), filling::form_input);
  if (verb == "fileUpload") {
    co_return co_await with_args<args::FileUploadArgs>(host, caller, batch, std::move(raw), filling::file_upload);
  }
  if (verb == "uploadImage") {
    co_return co_await with_args<args::UploadImageArgs>(host, caller, batch, std::move(raw), filling::upload_image);
  }
  if (verb == "javascript") {
    co_return co_await with_args<args::JavascriptArgs>(host, caller, batch, std::move(raw), reading::javascript);
  }
  if (verb == "gifCreator") {
    auto decoded = args::parse<args::GifArgs>(std::move(raw));
    if (!decoded) co_return failed(std::move(decoded).error());
    co_return co_await gif::run(host, std::move(caller), std::move(*decoded));
  }
  if (verb == "computer") co_return co_await with_args<args::ComputerArgs>(host, caller, batch, std::move(raw), computer::run);
  co_return failed(ApiError(code::invalid_args, "wm.browser has no " + verb + "; see docs/browser.md for the list"));
}

orvex_engine::Task<DispatchResult> dispatch(Host& host, Caller caller, std::string name, Value args) {
  std::string verb = name.starts_with(kPrefix) ? name.substr(kPrefix.size()) : std::move(name);
  if (verb == "batch") co_return co_await run_batch(host, std::move(caller), std::move(args));
  co_return co_await run(host, std::move(caller), std::move(verb), std::move(args), false);
}

}  // namespace orvex_browser::browser_parity
