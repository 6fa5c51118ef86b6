// The tabs' answers to the window registry's tab hooks: the registry knows nothing of tabs,
// sidebars or browser pages and calls back into them through the first twelve slots of its
// `WindowLeaves`; the wiring hands each of those calls to a `TabWindowLeaves` made for that call,
// which forwards it, arguments unchanged, to the tab operation that answers it.
//
// `tab_shown` is called with the registry locked and takes the sidebars' lock inside it;
// `tab_sidebar_docked` and `tab_forget` take only the sidebars' lock. The order registry, then
// sidebars, holds everywhere.
#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "desktop/shared/chrome/rect.h"
#include "desktop/shared/model/window.h"
#include "desktop/tabs/sidebar_state.h"
#include "desktop/windows/seams.h"
#include "desktop/windows/windows.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_tabs::window_leaves {

using orvex_desktop_model::WindowInfo;
using orvex_host::host::Host;
using orvex_tabs::windows::tabs::sidebar::TabsState;
using orvex_wm_types::error::ApiError;

// The twelve tab and browser slots over the host's tab sidebars state, which must outlive the
// object (it lives as long as the host). The browser slots answer false, none or nothing until the
// browser tabs exist.
class TabWindowLeaves {
 public:
  explicit TabWindowLeaves(TabsState& tabs) noexcept : tabs_(tabs) {}

  // `ops::chrome`.
  orvex_json::Value tab_chrome(Host& host, std::string_view window_id);
  // The registry locked: dresses the copy of a record about to reach the UI (its strip, the url
  // of the tab a browser host shows). Nothing until the browser tabs exist.
  void tab_shown(const orvex_windows::windows::WindowState& state, WindowInfo& record);
  // `ops::after_close`.
  void tab_after_close(Host& host, std::string_view host_id, std::string_view closed_id, bool was_active);
  // `ops::activate`.
  std::expected<orvex_json::Value, ApiError> tab_activate(Host& host, std::string_view tab_id);
  // `live::ensure_built`: a deferred tab's web views are built.
  void tab_ensure_built(Host& host, std::string_view tab_id);
  // `sidebar::plan`, boxed as the registry's page layout with its page rectangle and shift; none for
  // a window that is not a top-level browser window.
  std::optional<orvex_windows::seams::PagePlan> tab_page_plan(Host& host, std::string_view window_id,
                                                              const orvex_desktop_chrome::WindowRect& frame);
  // `sidebar::docked`, under the sidebars' lock.
  bool tab_sidebar_docked(const WindowInfo& record);
  // `Sidebars::forget`, under the sidebars' lock.
  void tab_forget(std::string_view window_id);
  bool browser_on_new_window(Host& host, std::string_view opener_id, std::string_view url, bool sized);
  void browser_set_page_title(Host& host, std::string_view window_id, std::string_view title);
  bool browser_claims_before_keymap(Host& host, const orvex_windows::seams::KeyEvent& key);
  bool browser_on_key(Host& host, const orvex_windows::seams::KeyEvent& key);

 private:
  TabsState& tabs_;
};

// The tab sidebars state the host keeps, or null.
TabsState* tabs_state_of(Host& host);

}  // namespace orvex_tabs::window_leaves
