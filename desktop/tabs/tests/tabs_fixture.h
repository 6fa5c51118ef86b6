// The registry as the windowed program has it (application handle, native views, an engine), with
// a recording tabs environment, the tab sidebars state and the page evaluations kept whole; the
// windows and strips the tabs' tests start from. Header only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/tabs/browser.h"
#include "desktop/tabs/live.h"
#include "desktop/tabs/ops.h"
#include "desktop/tabs/seams.h"
#include "desktop/tabs/sidebar_state.h"
#include "desktop/windows/api.h"
#include "desktop/windows/tests/fixture.h"
#include "libs/testing/eventually.h"
#include "desktop/tabs/testing/fake_tab_leaves.h"

namespace orvex_tabs::testing {

struct TabsFixture {
  using Strings = std::vector<std::string>;
  using WindowInfo = orvex_desktop_model::WindowInfo;
  using WindowKind = orvex_desktop_model::WindowKind;

  // What the host keeps by reference is declared before the registry, so that it outlives work the
  // registry's queues still run while they go.
  std::shared_ptr<orvex_testing::FakeTabLeaves> leaves = std::make_shared<orvex_testing::FakeTabLeaves>();
  orvex_tabs::seams::TabSeams held{leaves};
  orvex_windows::api::NativeShell shell;
  windows::tabs::sidebar::TabsState tabs_state;
  orvex_windows::testing::ShellFixture s;
  std::shared_ptr<orvex_windows::testing::EvalRecorder> evals =
      std::make_shared<orvex_windows::testing::EvalRecorder>(s.f.fake_views);

  // Without the shell (`with_shell` false) no page is scripted and no tab view is built, so no
  // build thread outlives the test.
  explicit TabsFixture(bool with_shell = true) {
    s.f.host->put_state(held);
    shell.set(evals, s.f.window);
    s.f.host->put_state(shell);
    s.f.host->put_state(tabs_state);
    if (!with_shell) s.f.host->set_app(nullptr);
  }
  // A promoted heir's rebuild, a tab's build and a page request or key read the fixture: they end
  // first.
  ~TabsFixture() {
    EXPECT_TRUE(orvex_testing::eventually([&] {
      s.f.main_queue.run_pending();
      return windows::tabs::ops::promotions_running() == 0 && windows::tabs::live::builds_running() == 0 &&
             windows::tabs::browser::background_running() == 0;
    }));
  }
  TabsFixture(const TabsFixture&) = delete;
  TabsFixture& operator=(const TabsFixture&) = delete;

  orvex_host::host::Host& host() { return *s.f.host; }
  orvex_windows::windows::StateLock lock() { return s.f.registry->lock(); }

  // A top-level window at (10, 20, 800, 600).
  WindowInfo& window(std::string id, WindowKind kind = WindowKind::Browser, std::optional<std::string> app = {}) {
    WindowInfo& w = s.f.add(std::move(id), kind, orvex_desktop_chrome::WindowRect{10, 20, 800, 600});
    w.app_id = std::move(app);
    return w;
  }
  // A host holding `members` (its own id among them), each other member a tab of it.
  void strip(const std::string& host_id, const Strings& members, std::optional<std::string> active = {},
             WindowKind kind = WindowKind::Browser, std::optional<std::string> app = {}) {
    window(host_id, kind, app);
    for (const std::string& member : members) {
      if (member == host_id) continue;
      WindowInfo& tab = window(member, kind, app);
      tab.host_id = host_id;
    }
    auto state = lock();
    WindowInfo* h = state->find(host_id);
    h->tabs = members;
    h->active_tab = std::move(active);
  }
};

}  // namespace orvex_tabs::testing
