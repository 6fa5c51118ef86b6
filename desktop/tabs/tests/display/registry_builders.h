// A recording tabs environment whose web view builders are the window registry's own, as the
// program's wiring has them: `build_frame`, `build_content` and `focus_webview_of` make and focus
// real views on the host's native layer, and `forget_layer` forgets what the registry recorded of
// a closed view, and `cursor` reads the real pointer through the main window. Everything else is `FakeTabLeaves`' (recorded, with the built-in defaults).
// Header only; any thread, but the builders block until the main thread made the views: call
// them off it.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "desktop/native-views/main_window.h"
#include "desktop/windows/api.h"
#include "desktop/windows/building.h"
#include "desktop/windows/focus.h"
#include "desktop/windows/stacking.h"
#include "desktop/windows/visibility.h"
#include "desktop/tabs/testing/fake_tab_leaves.h"

namespace orvex_tabs::testing {

class RegistryBuilders final : public orvex_testing::FakeTabLeaves {
 public:
  bool build_frame(Host& host, const WindowInfo& record) override {
    (void)FakeTabLeaves::build_frame(host, record);
    return orvex_windows::windows::build_frame(host, record);
  }
  void build_content(std::shared_ptr<Host> host, const WindowInfo& record) override {
    FakeTabLeaves::build_content(host, record);
    if (host) (void)orvex_windows::windows::build_content(*host, record);
  }
  void focus_webview_of(Host& host, std::string_view window_id) override {
    FakeTabLeaves::focus_webview_of(host, window_id);
    orvex_windows::windows::focus_webview_of(host, window_id);
  }
  std::optional<orvex_native_views::Point> cursor(Host& host) override {
    const std::shared_ptr<orvex_native_views::MainWindow> window = orvex_windows::api::main_window(host);
    if (!window) return std::nullopt;
    const std::optional<orvex_native_views::Pointer> pointer = window->pointer();
    if (!pointer) return std::nullopt;
    return pointer->at;
  }
  void forget_layer(Host& host, std::string_view label) override {
    FakeTabLeaves::forget_layer(host, label);
    orvex_windows::windows::forget_layer(label);
    orvex_windows::windows::forget_content_visibility(label);
  }
};

}  // namespace orvex_tabs::testing
