#include "desktop/tabs/window_leaves.h"

#include <memory>
#include <mutex>
#include <utility>

#include "desktop/host/host.h"
#include "desktop/tabs/browser.h"
#include "desktop/tabs/live.h"
#include "desktop/tabs/ops.h"
#include "desktop/tabs/sidebar.h"
#include "desktop/windows/windows.h"

namespace orvex_tabs::window_leaves {

namespace browser = orvex_tabs::windows::tabs::browser;
namespace ops = orvex_tabs::windows::tabs::ops;
namespace sidebar = orvex_tabs::windows::tabs::sidebar;

orvex_json::Value TabWindowLeaves::tab_chrome(Host& host, std::string_view window_id) {
  return ops::chrome(host, window_id);
}

void TabWindowLeaves::tab_shown(const orvex_windows::windows::WindowState& state, WindowInfo& record) {
  const std::lock_guard lock(tabs_.mu);
  browser::shown(state, tabs_.sidebars, record);
}

void TabWindowLeaves::tab_after_close(Host& host, std::string_view host_id, std::string_view closed_id,
                                      bool was_active) {
  ops::after_close(host, host_id, closed_id, was_active);
}

std::expected<orvex_json::Value, ApiError> TabWindowLeaves::tab_activate(Host& host, std::string_view tab_id) {
  return ops::activate(host, tab_id);
}

void TabWindowLeaves::tab_ensure_built(Host& host, std::string_view tab_id) {
  orvex_tabs::windows::tabs::live::ensure_built(host, tab_id);
}

std::optional<orvex_windows::seams::PagePlan> TabWindowLeaves::tab_page_plan(
    Host& host, std::string_view window_id, const orvex_desktop_chrome::WindowRect& frame) {
  std::optional<sidebar::PagePlan> planned = sidebar::plan(host, window_id, frame);
  if (!planned) return std::nullopt;
  orvex_windows::seams::PagePlan out;
  out.page = planned->page;
  out.dx = planned->dx;
  out.dy = planned->dy;
  out.layout = std::make_shared<const Layout>(std::move(*planned));
  return out;
}

bool TabWindowLeaves::tab_sidebar_docked(const WindowInfo& record) {
  const std::lock_guard lock(tabs_.mu);
  return sidebar::docked(tabs_.sidebars, record);
}

void TabWindowLeaves::tab_forget(std::string_view window_id) {
  {
    const std::lock_guard lock(tabs_.mu);
    tabs_.sidebars.forget(window_id);
  }
  // The closed window's page is shaped no more: what was applied to it goes too.
  sidebar::page::forget(orvex_windows::windows::content_label(window_id));
}

bool TabWindowLeaves::browser_on_new_window(Host& host, std::string_view opener_id, std::string_view url,
                                            bool sized) {
  return browser::on_new_window(host, opener_id, url, sized);
}

void TabWindowLeaves::browser_set_page_title(Host& host, std::string_view window_id, std::string_view title) {
  browser::set_page_title(host, window_id, title);
}

bool TabWindowLeaves::browser_claims_before_keymap(Host& host, const orvex_windows::seams::KeyEvent& key) {
  return browser::claims_before_keymap(host, key.chord);
}

bool TabWindowLeaves::browser_on_key(Host& host, const orvex_windows::seams::KeyEvent& key) {
  return browser::on_key(host, key.chord);
}

TabsState* tabs_state_of(Host& host) { return orvex_host::host::state<TabsState>(host); }

}  // namespace orvex_tabs::window_leaves
