// What the seat's tests on a real main window stand on: the test's X server, a window registry
// whose browser windows get their frame and content views on the real GTK layer, pages served by
// nginx on 127.0.0.1, the seat's script world on the layer's seated pages, a workspace in the
// settings and the recording computer leaves that answer the person's cards.
#pragma once

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/computer-use/gtk/seat_views_gtk.h"
#include "desktop/computer-use/seat/book.h"
#include "desktop/computer-use/seat/entry.h"
#include "desktop/computer-use/seat/record.h"
#include "desktop/computer-use/seat/world.h"
#include "desktop/native-views/gtk/main_window_gtk.h"
#include "desktop/native-views/gtk/seat_pages.h"
#include "desktop/native-views/gtk/tests/stage_fixture.h"
#include "desktop/settings/store.h"
#include "desktop/shared/model/workspace.h"
#include "desktop/shell/run_context/assets.h"
#include "desktop/windows/api.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/opening.h"
#include "desktop/windows/owned.h"
#include "desktop/windows/placement.h"
#include "desktop/windows/tests/fixture.h"
#include "desktop/windows/visibility.h"
#include "desktop/windows/windows.h"
#include "libs/platform/json/write.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"
#include "libs/testing/nginx.h"
#include "desktop/computer-use/testing/recording_computer_leaves.h"

namespace orvex_computer_use::gtk::testing_support {

using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;
using Outcome = orvex_testing::RecordingComputerLeaves::Outcome;
using PermissionScope = orvex_testing::RecordingComputerLeaves::PermissionScope;
using Answer = orvex_wm_types::error::Result<Value>;

inline std::string text_of(const Answer& answer) {
  return answer ? orvex_json::to_string(*answer) : answer.error().code + ": " + answer.error().message;
}

// The field of an object answer as JSON text ("" when there is none).
inline std::string field(const Answer& answer, std::string_view key) {
  if (!answer) return "";
  const Value* v = answer->find(key);
  return v != nullptr ? orvex_json::to_string(*v) : "";
}

inline constexpr std::string_view kAgent = "scribe";
inline constexpr std::string_view kNotesPage =
    "<!doctype html><html><head><title>Release notes</title></head><body>notes</body></html>";

class SeatStage : public orvex_native_views::gtk::testing_support::StageTest {
 protected:
  void SetUp() override {
    StageTest::SetUp();
    if (HasFatalFailure()) return;
    // The window builds run on the process's engine.
    orvex_engine::Engine::install(engine_);
    orvex_windows::windows::reset_placement_for_tests();
    orvex_windows::windows::reset_content_visibility_for_tests();
    orvex_windows::windows::canvas::reset_for_tests();
    write_page(std::string(orvex_desktop::run_context::kFrameEntryPage),
               "<!doctype html><html><head><title>frame</title></head><body></body></html>");
    orvex_testing::write_file(nginx_.root() / "notes.html", std::string(kNotesPage));

    orvex_desktop_model::Workspace ws;
    ws.id = "ws-1";
    ws.name = "Docs";
    ASSERT_TRUE(settings_
                    ->update([&](orvex_settings::settings::Settings& s) {
                      s.workspaces = {ws};
                      s.active_workspace = "ws-1";
                    })
                    .has_value());
    host_->set_settings(settings_.get());
    host_->set_app(std::make_shared<orvex_testing::RecordingApp>());
    host_->put_state(registry_);
    main_window_ = std::make_shared<orvex_native_views::gtk::GtkMainWindow>(views_);
    shell_.set(views_, main_window_);
    host_->put_state(shell_);
    host_->put_state(computer_leaves_);
    // The seat's script world on the real layer: seated pages, their dialogs and file pickers.
    pages_ = orvex_native_views::gtk::GtkSeatPages::install(*views_, {});
    native_seat_.views = std::make_shared<GtkSeatViews>(views_, pages_);
    host_->put_state(native_seat_);
    seat::world::prepared()->clear();
    // Seat records outlive tests, and window ids come again in the next test's registry.
    for (const std::string_view address : {std::string_view("system"), kAgent}) {
      seat::record::with(address, [](seat::record::SeatRecord& r) { r = seat::record::SeatRecord{}; });
    }
    orvex_windows::windows::remember_inner_size(*host_);
    seat::lease::shared_book().use_clock(std::make_shared<orvex_clock::SystemClock>());
  }

  void TearDown() override {
    seat::world::prepared()->clear();
    native_seat_.views.reset();
    pages_.reset();
    seat::lease::shared_book().use_clock(std::make_shared<orvex_clock::SystemClock>());
    orvex_windows::windows::reset_placement_for_tests();
    orvex_windows::windows::reset_content_visibility_for_tests();
    StageTest::TearDown();
    engine_.shutdown();
    orvex_engine::Engine::install(orvex_windows::testing::parked_engine());
  }

  // Waits until the window's content view shows the page of that title.
  ::testing::AssertionResult shows_page(const std::string& id, const std::string& page_title) {
    const std::string label = orvex_windows::windows::content_label(id);
    if (until([&] { return title(label) == page_title; })) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << id << " shows \"" << title(label) << "\", not \"" << page_title << "\"";
  }

  // A browser window on an nginx page, opened as the person opens one, once it shows the page of
  // that title; its id.
  std::string open_browser(const std::string& path = "/notes.html", const std::string& page_title = "Release notes") {
    const auto opened = orvex_windows::opening::open_window(*host_, WindowKind::Browser, nginx_.url(path));
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().message);
    if (!opened) return "";
    const std::string id = *opened->string_at("windowId");
    EXPECT_TRUE(shows_page(id, page_title));
    return id;
  }

  // A window record of that kind in the workspace, without views (a panel, a terminal, an agent's
  // own package window).
  void add_record(const std::string& id, WindowKind kind, std::optional<std::string> app_id = std::nullopt,
                  std::optional<std::string> agent = std::nullopt) {
    auto state = registry_->lock();
    WindowInfo w;
    w.id = id;
    w.kind = kind;
    w.rect = {0, 0, 300, 200};
    w.z = ++state->top_z;
    w.workspace_id = "ws-1";
    w.app_id = std::move(app_id);
    w.agent = std::move(agent);
    state->windows.push_back(std::move(w));
  }

  bool in_registry(const std::string& id) {
    auto state = registry_->lock();
    return state->find(id) != nullptr;
  }

  Answer seat(const Caller& caller, std::string name, std::string args) {
    return run(seat::dispatch(*host_, caller, std::move(name), orvex_testing::json(args)));
  }

  // The "seat.leases" events published since `rx` was made, as JSON texts.
  static std::vector<std::string> published(orvex_host::events::EventBus::Receiver& rx) {
    std::vector<std::string> out;
    while (auto got = rx.try_recv()) {
      if (got->name() == "seat.leases") out.push_back(got->to_json());
    }
    return out;
  }

  const Caller task_ = Caller::Task{"seat-lease-test"};
  const Caller agent_ = Caller::Agent{"pkg", std::string(kAgent)};
  orvex_testing::Nginx nginx_;
  std::shared_ptr<orvex_testing::FakeHost> host_ = orvex_testing::FakeHost::make();
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings_ =
      orvex_settings::settings::SettingsStore::empty(home_.path() / "settings.json");
  std::shared_ptr<orvex_native_views::gtk::GtkMainWindow> main_window_;
  orvex_windows::api::NativeShell shell_;
  std::shared_ptr<orvex_windows::windows::WindowRegistry> registry_ =
      orvex_windows::windows::WindowRegistry::create(clock_, &queue_);
  std::shared_ptr<orvex_testing::RecordingComputerLeaves> leaves_ =
      std::make_shared<orvex_testing::RecordingComputerLeaves>();
  seams::Leaves computer_leaves_{leaves_};
  std::shared_ptr<orvex_native_views::gtk::GtkSeatPages> pages_;
  seat::world::NativeSeat native_seat_;
};

}  // namespace orvex_computer_use::gtk::testing_support
