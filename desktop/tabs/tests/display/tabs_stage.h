// The stage of the tabs' display tests: a window registry on the real GTK layer under the test's
// X server, with the main window, the application shell, the tabs environment whose builders are
// the registry's own (`RegistryBuilders`) and the tab sidebars state, as the program's wiring has
// them. Header only.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "desktop/native-views/gtk/main_window_gtk.h"
#include "desktop/native-views/gtk/tests/stage_fixture.h"
#include "desktop/shell/run_context/assets.h"
#include "desktop/tabs/seams.h"
#include "desktop/tabs/sidebar_state.h"
#include "desktop/tabs/tests/display/registry_builders.h"
#include "desktop/windows/api.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/placement.h"
#include "desktop/windows/tests/registry_host.h"
#include "desktop/windows/visibility.h"
#include "libs/testing/fake_host.h"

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

  orvex_windows::testing::RegistryHost registry_;
  std::shared_ptr<orvex_native_views::gtk::GtkMainWindow> window_;
  orvex_windows::api::NativeShell shell_;
  std::shared_ptr<RegistryBuilders> leaves_ = std::make_shared<RegistryBuilders>();
  seams::TabSeams seams_{leaves_};
  orvex_tabs::windows::tabs::sidebar::TabsState tabs_state_;
};

}  // namespace orvex_tabs::testing
