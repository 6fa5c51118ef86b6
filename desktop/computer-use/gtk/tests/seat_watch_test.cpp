// The seat watch on a real main window: the input monitor hears the person's own click (a core
// device's event, put through GDK as the X server delivers it) in a leased window's web view and
// the watch takes the window back: a pause on a window the seat opened itself, an end on any other.
// A click that xdotool posts (through XTEST) is a program's, and leaves the lease as it was.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "desktop/computer-use/seat/book.h"
#include "desktop/computer-use/seat/watch.h"
#include "desktop/native-views/gtk/event_monitors.h"
#include "desktop/native-views/gtk/input_monitor.h"
#include "desktop/native-views/gtk/tests/stage_fixture.h"
#include "desktop/native-views/input_provenance.h"
#include "desktop/windows/api.h"
#include "desktop/windows/opening.h"
#include "desktop/windows/windows.h"
#include "libs/platform/process/spawn.h"
#include "desktop/host/testing/fake_host.h"

namespace orvex_computer_use::gtk {
namespace {

using namespace orvex_computer_use::seat;
using lease::LeaseState;
using orvex_native_views::Rect;

// A page whose title counts the presses it got.
std::string press_page(const std::string& name) {
  return "<!doctype html><html><head><title>" + name +
         " ready</title><style>html,body{margin:0;height:100%;background:#eee;}</style></head><body><script>\n"
         "let n = 0;\n"
         "document.addEventListener('mousedown', () => { n += 1; document.title = '" +
         name + " pressed ' + n; });\n</script></body></html>";
}

using orvex_native_views::gtk::testing_support::core_pointer;

class SeatWatchGtkTest : public orvex_native_views::gtk::testing_support::StageTest {
 protected:
  void SetUp() override {
    StageTest::SetUp();
    if (HasFatalFailure()) return;
    lease::shared_book().use_clock(clock_);
    host_->set_app(std::make_shared<orvex_testing::RecordingApp>());
    host_->put_state(registry_);
    shell_.set_input_provenance(provenance_);
    host_->put_state(shell_);
    provenance_->set_view_finder([views = views_](std::string_view label) -> orvex_native_views::ViewRef {
      return views->view_for(label);
    });
    monitor_ = orvex_native_views::gtk::injected_input::install(provenance_);
    watch::start(engine_, host_, clock_);
  }
  void TearDown() override {
    orvex_native_views::gtk::event_monitors::remove(monitor_);
    engine_.shutdown();
    lease::shared_book().use_clock(std::make_shared<orvex_clock::SystemClock>());
    StageTest::TearDown();
  }

  // A browser window with its content view on the stage; `owner` records who opened it.
  void browser(const std::string& id, std::optional<std::string> owner, Rect frame) {
    {
      auto state = registry_->lock();
      orvex_desktop_model::WindowInfo w;
      w.id = id;
      w.kind = orvex_desktop_model::WindowKind::Browser;
      w.workspace_id = "ws-1";
      state->windows.push_back(std::move(w));
    }
    if (owner) ASSERT_TRUE(orvex_windows::opening::record_owner(*host_, *owner, id));
    const std::string label = orvex_windows::windows::content_label(id);
    write_page(id + ".html", press_page(id));
    ASSERT_TRUE(views_->add_child(spec(label, "wm://ui/" + id + ".html", frame)).has_value());
    ASSERT_TRUE(until([&] { return title(label) == id + " ready"; })) << title(label);
  }

  // An active lease of the coding agent "scribe" (its own window p1) on the window, started as
  // the seat commands start one: its web views are watched from then on.
  std::string hold(const std::string& window) {
    std::string id;
    std::optional<lease::Lease> active;
    {
      auto book = lease::book();
      auto got = book->admit(lease::Seat{"scribe", "scribe", "p1"}, window, "ws-1", false, 0, book->now_ms());
      id = std::get<lease::admission::Asking>(got).id;
      active = book->activate(id, lease::Grant::once, book->now_ms());
    }
    watch::started(*host_, *active, window);
    const orvex_native_views::ViewRef view = views_->view_for(orvex_windows::windows::content_label(window));
    EXPECT_TRUE(until([&] { return provenance_->watched().window_of(view) == window; }));
    return id;
  }
  lease::Lease get(const std::string& id) { return lease::book()->get(id).value(); }

  // The person's press and release of the first button at (x, y) of the view.
  void person_click(const std::string& label, double x, double y) {
    GdkDevice* source = core_pointer();
    ASSERT_NE(source, nullptr) << "the X server has no pointer of its own";
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(views_->view_for(label)));
    ASSERT_NE(window, nullptr);
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      GdkEvent* event = gdk_event_new(type);
      event->button.window = GDK_WINDOW(g_object_ref(window));
      event->button.time = GDK_CURRENT_TIME;
      event->button.x = x;
      event->button.y = y;
      event->button.button = 1;
      event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
      gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
      gdk_event_set_source_device(event, source);
      gdk_display_put_event(gdk_display_get_default(), event);
      gdk_event_free(event);
    }
  }

  // A click that xdotool posts at (x, y) of the stage.
  void xdotool_click(double x, double y) {
    int ox = 0;
    int oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(views_->main_window()), &ox, &oy);
    const std::string command = "xdotool mousemove --sync " + std::to_string(ox + static_cast<int>(x)) + " " +
                                std::to_string(oy + static_cast<int>(y)) + " click 1";
    ASSERT_TRUE(orvex_testing::run_capture(command).has_value()) << command;
  }

  std::shared_ptr<orvex_testing::FakeHost> host_ = orvex_testing::FakeHost::make();
  std::shared_ptr<orvex_windows::windows::WindowRegistry> registry_ =
      orvex_windows::windows::WindowRegistry::create(clock_, &queue_);
  orvex_windows::api::NativeShell shell_;
  std::shared_ptr<orvex_native_views::InputProvenance> provenance_ =
      std::make_shared<orvex_native_views::InputProvenance>(clock_);
  orvex_native_views::gtk::event_monitors::MonitorId monitor_{};
};

TEST_F(SeatWatchGtkTest, ThePersonsClickPausesALeaseOnTheSeatsOwnWindow) {
  browser("w1", "agent:scribe", Rect{0, 0, 300, 300});
  const std::string id = hold("w1");
  xdotool_click(50, 50);
  const std::string label = orvex_windows::windows::content_label("w1");
  ASSERT_TRUE(until([&] { return title(label) == "w1 pressed 1"; })) << title(label);
  EXPECT_EQ(get(id).state, LeaseState::active) << "a program's click is not the person's";

  person_click(label, 40, 40);
  ASSERT_TRUE(until([&] { return get(id).state != LeaseState::active; }));
  EXPECT_TRUE(get(id).paused_by_person());
}

TEST_F(SeatWatchGtkTest, ThePersonsClickTakesBackAWindowTheSeatDidNotOpen) {
  browser("w2", std::nullopt, Rect{300, 0, 300, 300});
  const std::string id = hold("w2");
  xdotool_click(350, 50);
  const std::string label = orvex_windows::windows::content_label("w2");
  ASSERT_TRUE(until([&] { return title(label) == "w2 pressed 1"; })) << title(label);
  EXPECT_EQ(get(id).state, LeaseState::active) << "a program's click is not the person's";

  person_click(label, 40, 40);
  ASSERT_TRUE(until([&] { return get(id).state == LeaseState::ended; }));
  EXPECT_EQ(get(id).end_reason(), lease::EndReason::preempted_by_person);
}

}  // namespace
}  // namespace orvex_computer_use::gtk
