// The stage of the tabs' display tests: a window registry on the real GTK layer under the test's
// X server, with the main window, the application shell, the tabs environment whose builders are
// the registry's own (`RegistryBuilders`) and the tab sidebars state, as the program's wiring has
// them. Header only.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/native-views/gtk/main_window_gtk.h"
#include "desktop/native-views/gtk/tests/stage_fixture.h"
#include "desktop/shell/run_context/assets.h"
#include "desktop/tabs/live.h"
#include "desktop/tabs/seams.h"
#include "desktop/tabs/sidebar_state.h"
#include "desktop/tabs/tests/display/registry_builders.h"
#include "desktop/windows/api.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/placement.h"
#include "desktop/windows/tests/registry_host.h"
#include "desktop/windows/visibility.h"
#include "desktop/host/testing/fake_host.h"

namespace orvex_tabs::testing {

class TabsStageTest : public orvex_native_views::gtk::testing_support::StageTest {
 protected:
  using Host = orvex_host::host::Host;

  // The stage's set-up, then the registry's: `frame_page` is what the frame views load.
  void set_up_registry(std::string_view frame_page) {
    StageTest::SetUp();
    if (HasFatalFailure()) return;
    orvex_windows::windows::reset_placement_for_tests();
    orvex_windows::windows::reset_content_visibility_for_tests();
    write_page(std::string(orvex_desktop::run_context::kFrameEntryPage), std::string(frame_page));
    window_ = std::make_shared<orvex_native_views::gtk::GtkMainWindow>(views_);
    shell_.set(views_, window_);
    registry_.host->put_state(shell_);
    registry_.host->put_state(seams_);
    registry_.host->put_state(tabs_state_);
    registry_.host->set_app(std::make_shared<orvex_testing::RecordingApp>());
    orvex_windows::windows::remember_inner_size(*registry_.host);
  }

  void tear_down_registry() {
    orvex_windows::windows::reset_placement_for_tests();
    orvex_windows::windows::reset_content_visibility_for_tests();
    StageTest::TearDown();
  }

  // `until`, with the registry's main queue (where placements go) drained as well.
  template <class Condition>
  bool settled(Condition condition) {
    return until([&] {
      registry_.main_queue.run_pending();
      return condition();
    });
  }

  // Runs `job` on a thread of its own while this thread runs the loop: the registry's builders
  // block until the main thread made their views.
  ::testing::AssertionResult off_main(const std::function<void()>& job) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
      job();
      done = true;
    });
    const bool ended = settled([&] { return done.load(); });
    worker.join();
    if (ended) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the job off the main thread did not end";
  }

  // A window's frame view and, when that was made, its content view, as the window build makes
  // them; whether the frame was made.
  ::testing::AssertionResult build_views(const orvex_desktop_model::WindowInfo& record, bool& framed) {
    std::shared_ptr<Host> host = registry_.host;
    framed = false;
    return off_main([&] {
      std::shared_ptr<seams::TabLeaves> on = seams::leaves(*host);
      framed = on->build_frame(*host, record);
      if (framed) on->build_content(host, record);
    });
  }

  // A browser host `host_id` at `rect` holding `members` (itself among them, each with the url of
  // its page), showing `active`.
  void strip(const std::string& host_id, const std::vector<std::pair<std::string, std::string>>& members,
             const std::string& active, orvex_desktop_chrome::WindowRect rect) {
    auto state = registry_.registry->lock();
    for (const auto& [id, url] : members) {
      orvex_desktop_model::WindowInfo w;
      w.id = id;
      w.kind = orvex_desktop_model::WindowKind::Browser;
      w.url = url;
      w.rect = rect;
      if (id != host_id) w.host_id = host_id;
      if (id == host_id) {
        w.z = ++state->top_z;
        for (const auto& member : members) w.tabs.push_back(member.first);
        w.active_tab = active;
      }
      state->windows.push_back(std::move(w));
    }
  }

  // The host's frame and content views, as the window build makes them, then the other members'
  // content views, as the live tabs build them; waits until every page's title is "<id> ready" and
  // the builds placed the views.
  void build(const std::string& host_id, const std::vector<std::string>& tabs) {
    orvex_desktop_model::WindowInfo record;
    {
      auto state = registry_.registry->lock();
      state->created.insert(host_id);
      record = *state->find(host_id);
    }
    std::shared_ptr<Host> host = registry_.host;
    bool framed = false;
    ASSERT_TRUE(build_views(record, framed));
    ASSERT_TRUE(framed) << "the host's frame view was not made";
    for (const std::string& tab : tabs) orvex_tabs::windows::tabs::live::ensure_built(*host, tab);
    ASSERT_TRUE(settled([&] { return orvex_tabs::windows::tabs::live::builds_running() == 0; }));
    orvex_windows::windows::apply_geometry(*host, host_id);
    std::vector<std::string> ids{host_id};
    ids.insert(ids.end(), tabs.begin(), tabs.end());
    for (const std::string& id : ids) {
      const std::string label = orvex_windows::windows::content_label(id);
      ASSERT_TRUE(settled([&] { return title(label) == id + " ready"; })) << id << ": " << title(label);
    }
  }

  // The layer's views of the labels as it holds them now.
  std::map<std::string, orvex_native_views::NativeView> probe(const std::vector<std::string>& labels) {
    std::map<std::string, orvex_native_views::NativeView> out;
    for (orvex_native_views::NativeView& view : run(views_->native_views(labels))) {
      std::string label = view.label;
      out.insert_or_assign(std::move(label), std::move(view));
    }
    return out;
  }

  orvex_windows::testing::RegistryHost registry_;
  std::shared_ptr<orvex_native_views::gtk::GtkMainWindow> window_;
  orvex_windows::api::NativeShell shell_;
  std::shared_ptr<RegistryBuilders> leaves_ = std::make_shared<RegistryBuilders>();
  seams::TabSeams seams_{leaves_};
  orvex_tabs::windows::tabs::sidebar::TabsState tabs_state_;
};

}  // namespace orvex_tabs::testing
