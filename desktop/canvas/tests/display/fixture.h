// The fixture of the canvas's display tests: the GTK layer's stage under the test's X server (real
// GtkNativeViews and WebKitGTK, pages from a frontend folder through the "wm" scheme), a fake host
// over a real settings file in the test's HOME, and the views' "wmbg" scheme answered by the
// background server on that host, as the program wires it.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "desktop/canvas/background.h"
#include "desktop/native-views/gtk/tests/stage_fixture.h"
#include "desktop/settings/store.h"
#include "desktop/host/testing/fake_host.h"

namespace orvex_canvas::testing {

class CanvasStageTest : public orvex_native_views::gtk::testing_support::StageTest {
 protected:
  void SetUp() override {
    StageTest::SetUp();
    if (HasFatalFailure()) return;
    store_ = orvex_settings::settings::SettingsStore::empty(home_.path() / "profile" / "settings.json");
    host_->set_settings(store_.get());
    background::reset_for_tests();
    views_->set_background_handler(background::scheme_handler(host_));
  }

  void TearDown() override {
    StageTest::TearDown();
    background::reset_for_tests();
  }

  // Adds a view labelled `label` (with the page bridge when `ipc`), lets it load the page `name`
  // of the frontend folder with this HTML and waits until the page's title is no longer
  // "loading" (the page's own report); the title. `cors_free`: URI patterns the view's pages may
  // read across origins without the CORS check (WebKit's per-view allowlist), set before the page
  // loads.
  std::string report_of(const std::string& label, const std::string& name, const std::string& html, bool ipc,
                        const std::vector<std::string>& cors_free = {}) {
    write_page(name, html);
    orvex_native_views::ViewSpec s = spec(label, "about:blank", orvex_native_views::Rect{0, 0, 300, 200});
    s.ipc = ipc;
    if (!views_->add_child(s).has_value()) return "not added";
    WebKitWebView* view = views_->view_for(label);
    if (!until([&] { return webkit_web_view_is_loading(view) == FALSE; })) return "about:blank never loaded";
    std::vector<const char*> patterns;
    for (const std::string& pattern : cors_free) patterns.push_back(pattern.c_str());
    patterns.push_back(nullptr);
    webkit_web_view_set_cors_allowlist(view, cors_free.empty() ? nullptr : patterns.data());
    webkit_web_view_load_uri(view, ("wm://ui/" + name).c_str());
    const bool reported = until([&] {
      const std::string now = title(label);
      return !now.empty() && now != "loading";
    });
    return reported ? title(label) : "no report (" + title(label) + ")";
  }

  std::shared_ptr<orvex_settings::settings::SettingsStore> store_;
  std::shared_ptr<orvex_testing::FakeHost> host_ = orvex_testing::FakeHost::make();
};

}  // namespace orvex_canvas::testing
