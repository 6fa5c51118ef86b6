#include "desktop/tabs/calls.h"

#include <memory>
#include <utility>

#include "desktop/host/host.h"
#include "desktop/shared/model/window.h"
#include "desktop/tabs/browser.h"
#include "desktop/tabs/seams.h"
#include "desktop/tabs/strips.h"
#include "desktop/windows/focus.h"
#include "desktop/windows/opening.h"
#include "desktop/windows/private_store.h"
#include "desktop/windows/seams.h"
#include "desktop/windows/tabs.h"
#include "desktop/windows/windows.h"

namespace orvex_tabs::windows::tabs::calls {

namespace {

namespace registry = ::orvex_windows::windows;
namespace regtabs = ::orvex_windows::windows::tabs;
using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::code::invalid_args;
using orvex_wm_types::error::code::unsupported;

// The registry, or null: the lookups here answer their neutral value without one, silently.
registry::WindowRegistry* registry_of(Host& host) {
  auto* held = orvex_host::host::state<std::shared_ptr<registry::WindowRegistry>>(host);
  return held != nullptr ? held->get() : nullptr;
}

Value answer(std::string tab_id, std::string host_id, bool new_window) {
  Object out;
  out.push_back("tabId", Value(std::move(tab_id)));
  out.push_back("hostId", Value(std::move(host_id)));
  out.push_back("newWindow", Value(new_window));
  return Value(std::move(out));
}

// A freshly opened window answers as its own host; its id is the opener's "windowId" text, empty
// when the opener named none.
Value new_window_answer(const Value& opened) {
  const std::string* id = opened.string_at("windowId");
  std::string text = id != nullptr ? *id : std::string();
  return answer(text, text, true);
}

// The one-kind refusal names kinds as the registry's variant names ("Browser", "App").
std::string kind_name(WindowKind kind) { return std::string(orvex_desktop_model::debug_name(kind)); }
// A kind already checked to be "browser" or "app".
WindowKind tabbed_kind(std::string_view word) { return word == "browser" ? WindowKind::Browser : WindowKind::App; }

Result<Value> into_named_host(Host& host, std::string_view named, const OpenArgs& args, bool activate) {
  const std::string host_id = regtabs::top_level_id(host, named);
  Result<WindowInfo> window = registry::find_window(host, host_id);
  if (!window) return std::unexpected(std::move(window).error());
  if (args.kind && window->kind != tabbed_kind(*args.kind)) {
    return std::unexpected(ApiError(invalid_args, window->id + " is a " + kind_name(window->kind) + " window, not a " +
                                                      kind_name(tabbed_kind(*args.kind)) +
                                                      " one: one window holds one kind"));
  }
  if (args.app_id && window->app_id != args.app_id) {
    return std::unexpected(ApiError(invalid_args, window->id + " is a window of " +
                                                      window->app_id.value_or("no package") + ", not " + *args.app_id +
                                                      ": one window holds one package"));
  }
  Result<ops::Opened> opened = ops::open_in(host, window->id, args.params, activate, kOpener);
  if (!opened) return std::unexpected(std::move(opened).error());
  return answer(std::move(opened->tab_id), std::move(opened->host_id), false);
}

Result<Value> browser_tab(Host& host, const OpenArgs& args, bool activate) {
  const std::string url = browser::new_tab_url(args.params);
  std::optional<std::string> chosen;
  if (!args.new_window.value_or(false)) chosen = browser_host_for_tab(host);
  if (!chosen) {
    Result<Value> opened = orvex_windows::opening::open_window(host, WindowKind::Browser, url);
    if (!opened) return std::unexpected(std::move(opened).error());
    return new_window_answer(*opened);
  }
  // The new tab goes right after the tab the window shows.
  std::optional<std::string> after;
  if (Result<WindowInfo> window = registry::find_window(host, *chosen)) after = regtabs::active_tab_of(*window);
  Result<ops::Opened> opened = browser::open(host, *chosen, url, after, activate, kOpener);
  if (!opened) return std::unexpected(std::move(opened).error());
  if (activate) (void)registry::focus_window(host, opened->host_id);
  return answer(std::move(opened->tab_id), std::move(opened->host_id), false);
}

}  // namespace

Result<OpenArgs> decode_open_args(Value raw) {
  return orvex_wm_types::error::parse<OpenArgs>(orvex_wm_types::error::optional(std::move(raw)));
}

orvex_engine::Task<Result<Value>> open(Host& host, OpenArgs args) {
  if (args.kind && *args.kind != "browser" && *args.kind != "app") {
    co_return std::unexpected(ApiError(unsupported, std::string(kOnlyTabbedKinds)));
  }
  const bool activate = args.activate.value_or(true);
  if (args.host_id) co_return into_named_host(host, *args.host_id, args, activate);
  if (args.kind == "browser") co_return browser_tab(host, args, activate);
  if (args.app_id) {
    seams::OpenRequest request;
    request.package_id = *args.app_id;
    request.restore = std::move(args.params);
    request.reason = std::string(kOpener);
    seams::Pending opening = seams::apps::open_as(host, std::move(request));
    Result<Value> opened = co_await std::move(opening);
    if (!opened) co_return std::unexpected(std::move(opened).error());
    co_return new_window_answer(*opened);
  }
  co_return std::unexpected(ApiError(invalid_args, std::string(kNothingToOpen)));
}

orvex_engine::Task<Result<Value>> open_command(Host& host, Value raw) {
  Result<OpenArgs> decoded = decode_open_args(std::move(raw));
  if (!decoded) co_return std::unexpected(std::move(decoded).error());
  orvex_engine::Task<Result<Value>> opening = open(host, std::move(*decoded));
  co_return co_await std::move(opening);
}

orvex_engine::Task<Result<Value>> open_browser_window(Host& host) {
  OpenArgs args;
  args.kind = "browser";
  args.new_window = true;
  orvex_engine::Task<Result<Value>> opening = open(host, std::move(args));
  co_return co_await std::move(opening);
}

std::optional<std::string> browser_host_for_tab(Host& host) {
  const std::optional<std::string> active = orvex_windows::seams::workspaces::active_id(host);
  registry::WindowRegistry* windows = registry_of(host);
  if (windows == nullptr) return std::nullopt;
  auto state = windows->lock();
  const WindowInfo* best = nullptr;
  for (const WindowInfo& w : state->windows) {
    if (w.kind != WindowKind::Browser || w.host_id || !w.shown_in(active)) continue;
    if (registry::private_store::is_private(*state, w.id)) continue;
    const std::size_t members = w.tabs.empty() ? 1 : w.tabs.size();
    if (members >= browser::kTabLimit) continue;
    // `>=`: among equal stacking the later record wins.
    if (best == nullptr || w.z >= best->z) best = &w;
  }
  if (best == nullptr) return std::nullopt;
  return best->id;
}

bool window_dirty(Host& host, std::string_view id) {
  registry::WindowRegistry* windows = registry_of(host);
  if (windows == nullptr) return false;
  auto state = windows->lock();
  const WindowInfo* window = state->find(id);
  if (window == nullptr) return false;
  if (window->host_id) {
    window = state->find(*window->host_id);
    if (window == nullptr) return false;
  }
  const auto dirty = [&](std::string_view member) {
    const auto entry = state->page_titles.find(member);
    return entry != state->page_titles.end() && entry->second.dirty;
  };
  if (window->tabs.empty()) return dirty(window->id);
  for (const std::string& member : window->tabs) {
    if (dirty(member)) return true;
  }
  return false;
}

}  // namespace orvex_tabs::windows::tabs::calls
