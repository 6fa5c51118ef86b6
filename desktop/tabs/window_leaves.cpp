#include "desktop/tabs/window_leaves.h"

#include <mutex>

#include "desktop/host/host.h"
#include "desktop/tabs/live.h"
#include "desktop/tabs/ops.h"

namespace orvex_tabs::window_leaves {

namespace ops = orvex_tabs::windows::tabs::ops;
namespace sidebar = orvex_tabs::windows::tabs::sidebar;

orvex_json::Value TabWindowLeaves::tab_chrome(Host& host, std::string_view window_id) {
  return ops::chrome(host, window_id);
}

void TabWindowLeaves::tab_shown(const orvex_windows::windows::WindowState&, WindowInfo&) {}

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

std::optional<orvex_windows::seams::PagePlan> TabWindowLeaves::tab_page_plan(Host&, std::string_view,
                                                                             const orvex_desktop_chrome::WindowRect&) {
  return std::nullopt;
}

bool TabWindowLeaves::tab_sidebar_docked(const WindowInfo& record) {
  const std::lock_guard lock(tabs_.mu);
  return sidebar::docked(tabs_.sidebars, record);
}

void TabWindowLeaves::tab_forget(std::string_view window_id) {
  const std::lock_guard lock(tabs_.mu);
  tabs_.sidebars.forget(window_id);
}

bool TabWindowLeaves::browser_on_new_window(Host&, std::string_view, std::string_view, bool) { return false; }

void TabWindowLeaves::browser_set_page_title(Host&, std::string_view, std::string_view) {}

bool TabWindowLeaves::browser_claims_before_keymap(Host&, const orvex_windows::seams::KeyEvent&) { return false; }

bool TabWindowLeaves::browser_on_key(Host&, const orvex_windows::seams::KeyEvent&) { return false; }

TabsState* tabs_state_of(Host& host) { return orvex_host::host::state<TabsState>(host); }

}  // namespace orvex_tabs::window_leaves
