// The window registry's tab slots that lay browser pages out (`tab_page_plan`,
// `tab_sidebar_docked`, `tab_forget`), answered by the tabs as the program's wiring answers them:
// each call goes to a `TabWindowLeaves` over the given tab sidebars state, which must outlive the
// object. Every other slot keeps the registry's default. Header only.
#pragma once

#include <optional>
#include <string_view>

#include "desktop/tabs/sidebar_state.h"
#include "desktop/tabs/window_leaves.h"
#include "desktop/windows/seams.h"

namespace orvex_tabs::testing {

class PlannedLeaves final : public orvex_windows::seams::WindowLeaves {
 public:
  explicit PlannedLeaves(orvex_tabs::windows::tabs::sidebar::TabsState& tabs) : tabs_(tabs) {}

  std::optional<orvex_windows::seams::PagePlan> tab_page_plan(orvex_host::host::Host& host, std::string_view id,
                                                              const orvex_desktop_chrome::WindowRect& frame) override {
    return orvex_tabs::window_leaves::TabWindowLeaves(tabs_).tab_page_plan(host, id, frame);
  }
  bool tab_sidebar_docked(const orvex_desktop_model::WindowInfo& record) override {
    return orvex_tabs::window_leaves::TabWindowLeaves(tabs_).tab_sidebar_docked(record);
  }
  void tab_forget(std::string_view id) override { orvex_tabs::window_leaves::TabWindowLeaves(tabs_).tab_forget(id); }

 private:
  orvex_tabs::windows::tabs::sidebar::TabsState& tabs_;
};

}  // namespace orvex_tabs::testing
