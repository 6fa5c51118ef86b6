// A single seated page on the real GTK layer: the content view of browser window "w1" on a page
// served by nginx, the seat's script world on the layer's seated pages (behind seat views that
// count what the test waits for), a window registry, and an active lease of a coding agent's
// seat on the window, kept outside the book (the page calls need none).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "desktop/computer-use/gtk/seat_views_gtk.h"
#include "desktop/computer-use/seams/leaves.h"
#include "desktop/computer-use/seat/act.h"
#include "desktop/computer-use/seat/book.h"
#include "desktop/computer-use/seat/record.h"
#include "desktop/computer-use/seat/world.h"
#include "desktop/native-views/gtk/seat_pages.h"
#include "desktop/native-views/gtk/tests/stage_fixture.h"
#include "desktop/settings/store.h"
#include "desktop/shared/model/window.h"
#include "desktop/windows/api.h"
#include "desktop/windows/windows.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"
#include "libs/testing/nginx.h"
#include "desktop/computer-use/testing/recording_computer_leaves.h"

namespace orvex_computer_use::gtk::testing_support {

// The layer's seat views, counting the calls that tell a test how far the seat has come: scripts
// added and pages prepared, looks for a parked dialog (every evaluation makes them) and the book
// taken (just before files are offered).
class CountingSeatViews final : public seat::world::SeatViews {
 public:
  explicit CountingSeatViews(std::shared_ptr<seat::world::SeatViews> inner) : inner_(std::move(inner)) {}
  std::atomic<int> scripts{0};
  std::atomic<int> prepares{0};
  std::atomic<int> looks{0};
  std::atomic<int> books{0};

  bool post(std::function<void()> job) override { return inner_->post(std::move(job)); }
  std::optional<orvex_native_views::seat_page::Dialog> parked(std::uint64_t view) override {
    ++looks;
    return inner_->parked(view);
  }
  orvex_native_views::seat_page::Book& book() override {
    ++books;
    return inner_->book();
  }
  std::uint64_t identity(std::string_view label) override { return inner_->identity(label); }
  orvex_native_views::UserScript add_user_script(std::uint64_t view, std::string_view world,
                                                 std::string_view source) override {
    ++scripts;
    return inner_->add_user_script(view, world, source);
  }
  bool prepare(std::uint64_t view) override {
    ++prepares;
    return inner_->prepare(view);
  }
  void release(std::uint64_t view) override { inner_->release(view); }
  bool answer(std::uint64_t view, const orvex_native_views::seat_page::Answer& answer) override {
    return inner_->answer(view, answer);
  }
  void hand_to_person(std::uint64_t view) override { inner_->hand_to_person(view); }
  void unseat(std::uint64_t view) override { inner_->unseat(view); }
  orvex_host::keep_awake::webview::ThrottleControls* throttle(std::uint64_t view) override {
    return inner_->throttle(view);
  }

 private:
  std::shared_ptr<seat::world::SeatViews> inner_;
};

class SeatPageStage : public orvex_native_views::gtk::testing_support::StageTest {
 protected:
  void SetUp() override {
    StageTest::SetUp();
    if (HasFatalFailure()) return;
    pages_ = orvex_native_views::gtk::GtkSeatPages::install(*views_, {});
    seat_ = std::make_shared<CountingSeatViews>(std::make_shared<GtkSeatViews>(views_, pages_));
    native_.views = seat_;
    registry_ = orvex_windows::windows::WindowRegistry::create(clock_, &queue_);
    host_->put_state(registry_);
    shell_.set(views_, nullptr);
    host_->put_state(shell_);
    host_->put_state(native_);
    host_->put_state(computer_leaves_);
    host_->set_app(std::make_shared<orvex_testing::RecordingApp>());
    // The assistant's name, in the texts the seats give, comes from the settings.
    host_->set_settings(settings_.get());
    seat::lease::shared_book().use_clock(clock_);
    seat::world::prepared()->clear();
    {
      auto state = registry_->lock();
      orvex_desktop_model::WindowInfo w;
      w.id = "w1";
      w.kind = orvex_desktop_model::WindowKind::Browser;
      state->windows.push_back(std::move(w));
    }
    lease_.id = "lease-1";
    lease_.window_id = "w1";
    lease_.seat.address = "scribe";
    lease_.seat.name = "scribe";
    lease_.state = seat::lease::LeaseState::active;
    // Seat records outlive tests.
    seat::record::with(lease_.seat.address, [](seat::record::SeatRecord& r) { r = seat::record::SeatRecord{}; });
  }

  void TearDown() override {
    seat::world::prepared()->clear();
    seat::lease::shared_book().use_clock(std::make_shared<orvex_clock::SystemClock>());
    pages_.reset();
    StageTest::TearDown();
  }

  // Puts nginx's page `path` into the window's content view and waits for its title.
  void load(const std::string& path, const std::string& ready_title) {
    ASSERT_TRUE(views_->add_child(spec(label_, site_.url(path), orvex_native_views::Rect{0, 0, 600, 400})));
    ASSERT_TRUE(until([&] { return title(label_) == ready_title; })) << title(label_);
  }

  // The prepared page and a context on it, with the seat script installed in its document.
  seat::act::Ctx prepared() {
    seat::act::Ctx ctx;
    ctx.host = host_.get();
    ctx.caller = orvex_wm_types::caller::Caller::agent("code", lease_.seat.address);
    ctx.lease = lease_;
    ctx.tab = "w1";
    orvex_wm_types::error::Result<seat::world::Page> page = run(seat::world::page(*host_, lease_, std::nullopt));
    EXPECT_TRUE(page) << (page ? "" : page.error().code + ": " + page.error().message);
    if (page) ctx.page = *page;
    auto looked = run(seat::act::look(ctx));
    EXPECT_TRUE(looked) << (looked ? "" : looked.error().code + ": " + looked.error().message);
    if (looked) ctx.look = looked->first;
    return ctx;
  }

  orvex_testing::Nginx site_;
  std::shared_ptr<orvex_native_views::gtk::GtkSeatPages> pages_;
  std::shared_ptr<CountingSeatViews> seat_;
  seat::world::NativeSeat native_;
  std::shared_ptr<orvex_windows::windows::WindowRegistry> registry_;
  orvex_windows::api::NativeShell shell_;
  std::shared_ptr<orvex_testing::FakeHost> host_ = orvex_testing::FakeHost::make();
  orvex_testing::TempDir settings_home_{"orvex-seat-page-settings"};
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings_ =
      orvex_settings::settings::SettingsStore::empty(settings_home_.path() / "settings.json");
  std::shared_ptr<orvex_testing::RecordingComputerLeaves> leaves_ =
      std::make_shared<orvex_testing::RecordingComputerLeaves>();
  seams::Leaves computer_leaves_{leaves_};
  std::string label_ = orvex_windows::windows::content_label("w1");
  seat::lease::Lease lease_;
};

}  // namespace orvex_computer_use::gtk::testing_support
