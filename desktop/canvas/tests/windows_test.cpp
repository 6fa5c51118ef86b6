// The canvas's window lookups on a real registry: the four record edits, maximised and smallest
// sizes, and finding (and, for a deferred window, building) a window's content web view.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "desktop/canvas/windows.h"
#include "desktop/windows/building.h"
#include "desktop/windows/deferred.h"
#include "desktop/windows/geometry.h"
#include "desktop/windows/tests/fixture.h"
#include "libs/testing/eventually.h"

namespace orvex_canvas::testing {
namespace {

using orvex_desktop_chrome::WindowRect;
using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_windows::testing::Fixture;
using orvex_windows::testing::RegistryHost;
using orvex_windows::testing::ShellFixture;
namespace cw = orvex_canvas::windows;
namespace win = orvex_windows::windows;

template <class T>
std::string error_of(const std::expected<T, cw::ApiError>& result) {
  return result ? std::string("ok") : result.error().code + ": " + result.error().message;
}

TEST(WithWindow, EachEditChangesItsFieldOfThatRecordOnly) {
  struct Case {
    const char* name;
    cw::Edit edit;
    WindowRect rect;
    bool sticky;
    std::optional<std::string> home;
  };
  const Case cases[] = {
      {"rect", cw::SetRect{{5, 6, 700, 500}}, {5, 6, 700, 500}, false, "a"},
      {"sticky", cw::SetSticky{true}, {10, 20, 300, 200}, true, "a"},
      {"size", cw::SetSize{640, 480}, {10, 20, 640, 480}, false, "a"},
      {"home set", cw::SetHome{"b"}, {10, 20, 300, 200}, false, "b"},
      {"home cleared", cw::SetHome{std::nullopt}, {10, 20, 300, 200}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.add("p1", WindowKind::Browser, {1, 1, 400, 300});
    WindowInfo& tab = f.add("p2", WindowKind::Browser, {10, 20, 300, 200});
    tab.host_id = "p1";
    tab.workspace_id = "a";
    // A tab id edits the tab's own record, not its host's.
    ASSERT_EQ(error_of(cw::with_window(*f.host, "p2", c.edit)), "ok") << c.name;
    auto state = f.registry->lock();
    const WindowInfo& edited = *state->find("p2");
    EXPECT_EQ(edited.rect, c.rect) << c.name;
    EXPECT_EQ(edited.sticky, c.sticky) << c.name;
    EXPECT_EQ(edited.workspace_id, c.home) << c.name;
    EXPECT_EQ(state->find("p1")->rect, (WindowRect{1, 1, 400, 300})) << c.name;
  }
}

TEST(WithWindow, UnknownWindowAndMissingRegistry) {
  Fixture f;
  EXPECT_EQ(error_of(cw::with_window(*f.host, "p9", cw::SetSticky{true})), "not_found: no window p9");
  RegistryHost bare(false);
  EXPECT_EQ(cw::with_window(*bare.host, "p1", cw::SetSticky{true}).error().code, "internal");
  EXPECT_FALSE(cw::is_maximized(*bare.host, "p1"));
  EXPECT_EQ(cw::min_size_of(*bare.host, "p1"), (std::pair<double, double>{0, 0}));
  EXPECT_EQ(cw::get_content_webview(*bare.host, "p1").error().code, "internal");
}

TEST(WindowLookups, MaximisedAndSmallestSizes) {
  Fixture f;
  f.add("p1", WindowKind::App, {0, 0, 800, 600});
  f.add("p2", WindowKind::App, {0, 0, 800, 600});
  f.add("p3", WindowKind::App, {0, 0, 800, 600});
  {
    auto state = f.registry->lock();
    state->min_sizes["p2"] = {100, 100};
    state->min_sizes["p3"] = {400, 90};
  }
  EXPECT_EQ(cw::min_size_of(*f.host, "p1"), (std::pair<double, double>{220, 140})) << "none declared";
  EXPECT_EQ(cw::min_size_of(*f.host, "p2"), (std::pair<double, double>{220, 140}));
  EXPECT_EQ(cw::min_size_of(*f.host, "p3"), (std::pair<double, double>{400, 140}));

  EXPECT_FALSE(cw::is_maximized(*f.host, "p1"));
  ASSERT_TRUE(win::maximize(*f.host, "p1"));
  EXPECT_TRUE(cw::is_maximized(*f.host, "p1"));
  EXPECT_FALSE(cw::is_maximized(*f.host, "p2"));
}

TEST(ContentWebview, OnlyBrowserPdfAndPackageWindowsHaveOne) {
  const WindowKind without[] = {WindowKind::Terminal, WindowKind::Viewer,   WindowKind::Editor,
                                WindowKind::Inspector, WindowKind::Apps,    WindowKind::Settings,
                                WindowKind::Onboarding};
  ShellFixture t;
  for (WindowKind kind : without) {
    const std::string id = "k" + std::to_string(win::kind_value(kind));
    t.f.add(id, kind, {0, 0, 400, 300});
    t.view(win::content_label(id));  // even a view by that label does not make it drivable
    EXPECT_EQ(error_of(cw::get_content_webview(*t.f.host, id)), "invalid_args: window " + id + " has no content webview");
  }
  EXPECT_EQ(error_of(cw::get_content_webview(*t.f.host, "p9")), "not_found: no window p9");

  for (WindowKind kind : {WindowKind::Browser, WindowKind::Pdf, WindowKind::App}) {
    const std::string id = "c" + std::to_string(win::kind_value(kind));
    t.f.add(id, kind, {0, 0, 400, 300});
    EXPECT_EQ(error_of(cw::get_content_webview(*t.f.host, id)),
              "not_ready: window " + id + " content webview is still being created");
    t.view(win::content_label(id));
    auto found = cw::get_content_webview(*t.f.host, id);
    ASSERT_TRUE(found) << error_of(found);
    EXPECT_EQ(found->label, "wm-content-" + id);
    EXPECT_EQ(found->views, t.f.views);
  }
}

TEST(ContentWebview, NoApplicationHandleYet) {
  Fixture f;  // no application handle
  f.add("p1", WindowKind::Browser, {0, 0, 400, 300});
  EXPECT_EQ(error_of(cw::get_content_webview(*f.host, "p1")), "internal: app not ready");
}

TEST(DrivenContentWebview, ADeferredWindowIsBuiltAndFoundOnRetry) {
  ShellFixture t;
  t.f.set_workspaces({{"a", std::nullopt}, {"b", std::nullopt}}, "a");
  WindowInfo& record = t.f.add("p1", WindowKind::Browser, {0, 0, 800, 600});
  record.workspace_id = "b";
  const WindowInfo copy = *t.f.registry->lock()->find("p1");
  ASSERT_TRUE(win::deferred::set_aside(*t.f.host, {copy}).empty());

  EXPECT_EQ(error_of(cw::driven_content_webview(*t.f.host, "p1")),
            "not_ready: window p1 is being built for its first use; try again");
  ASSERT_TRUE(orvex_testing::eventually([] { return win::builds_running() == 0; }));
  auto found = cw::driven_content_webview(*t.f.host, "p1");
  ASSERT_TRUE(found) << error_of(found);
  EXPECT_EQ(found->label, "wm-content-p1");
}

// Window leaves that record only the tab builds asked for.
class TabBuilds final : public orvex_windows::seams::WindowLeaves, public orvex_windows::testing::CallLog {
 public:
  void tab_ensure_built(orvex_host::host::Host&, std::string_view tab_id) override {
    note("tab_ensure_built " + std::string(tab_id));
  }
};

TEST(DrivenContentWebview, AMissingViewAsksTheTabsToBuildIt) {
  auto tabs = std::make_shared<TabBuilds>();
  orvex_windows::seams::Leaves leaves{tabs};  // outlives the fixture that points at it
  ShellFixture t;
  t.f.host->put_state(leaves);
  t.f.add("p1", WindowKind::Browser, {0, 0, 800, 600});
  t.f.add("p2", WindowKind::Terminal, {0, 0, 800, 600});
  EXPECT_EQ(error_of(cw::driven_content_webview(*t.f.host, "p1")),
            "not_ready: window p1 content webview is still being created");
  EXPECT_EQ(error_of(cw::driven_content_webview(*t.f.host, "p2")), "invalid_args: window p2 has no content webview")
      << "the error is answered unchanged";
  EXPECT_EQ(tabs->calls(), (std::vector<std::string>{"tab_ensure_built p1", "tab_ensure_built p2"}));
  t.view("wm-content-p1");
  ASSERT_TRUE(cw::driven_content_webview(*t.f.host, "p1"));
  EXPECT_EQ(tabs->calls().size(), 2u) << "a found view asks for nothing";
}

}  // namespace
}  // namespace orvex_canvas::testing
