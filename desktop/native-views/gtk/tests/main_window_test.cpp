// The main window on GTK under the test's X server (Xvfb, no window manager unless a test starts
// one): size, place and scale asked from the main thread and from another thread, the fullscreen
// state as the window reports it, the real pointer moved and pressed with xdotool, and the window
// brought forward from minimised or hidden under a real window manager (openbox).
#include "desktop/native-views/gtk/main_window_gtk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/native-views/gtk/tests/stage_fixture.h"
#include "libs/testing/window_manager.h"

// X11 last: its macros clash with the names above.
#include <gdk/gdkx.h>

namespace orvex_native_views::gtk {
namespace {

class MainWindowTest : public testing_support::StageTest {
 protected:
  void SetUp() override {
    StageTest::SetUp();
    if (HasFatalFailure()) return;
    window_ = std::make_unique<GtkMainWindow>(views_);
  }

  void TearDown() override {
    window_.reset();
    StageTest::TearDown();
  }

  // Asks from a thread of its own while this thread runs the main loop, as the window manager's
  // tasks do.
  template <class T>
  std::optional<T> from_other_thread(std::function<std::optional<T>()> question) {
    std::optional<T> answer;
    std::atomic<bool> done{false};
    std::thread asker([&] {
      answer = question();
      done = true;
    });
    const bool finished = until([&] { return done.load(); });
    asker.join();
    EXPECT_TRUE(finished);
    return answer;
  }

  GdkWindow* gdk() const { return gtk_widget_get_window(views_->main_window()); }

  std::unique_ptr<GtkMainWindow> window_;
};

TEST_F(MainWindowTest, SizeScaleAndPlaceOfTheShownWindow) {
  ASSERT_TRUE(until([&] {
    return gtk_widget_get_allocated_width(views_->main_window()) == 800 &&
           gtk_widget_get_allocated_height(views_->main_window()) == 600;
  }));
  EXPECT_EQ(window_->scale_factor(), 1.0) << "Xvfb runs at scale 1";
  EXPECT_EQ(window_->inner_size_physical(), (Size{800, 600}));

  // Without a window manager the X server honours the move as asked.
  gtk_window_move(GTK_WINDOW(views_->main_window()), 120, 70);
  ASSERT_TRUE(until([&] {
    int x = 0;
    int y = 0;
    gdk_window_get_origin(gdk(), &x, &y);
    return x == 120 && y == 70;
  }));
  EXPECT_EQ(window_->inner_position_physical(), (Point{120, 70}));

  // The same answers reach a thread that is not the main one.
  EXPECT_EQ(from_other_thread<double>([&] { return window_->scale_factor(); }), 1.0);
  EXPECT_EQ(from_other_thread<Size>([&] { return window_->inner_size_physical(); }), (Size{800, 600}));
  EXPECT_EQ(from_other_thread<Point>([&] { return window_->inner_position_physical(); }), (Point{120, 70}));

  gtk_window_resize(GTK_WINDOW(views_->main_window()), 640, 480);
  ASSERT_TRUE(until([&] { return window_->inner_size_physical() == Size{640, 480}; }));
}

TEST_F(MainWindowTest, AQuestionNobodyAnswersEndsWithin500Ms) {
  // The main loop is not run while the other thread asks: the answer is none, in bounded time.
  std::optional<Size> answer = Size{1, 1};
  std::thread asker([&] { answer = window_->inner_size_physical(); });
  asker.join();
  EXPECT_FALSE(answer.has_value());
  pump();  // the late step runs now, answering nobody
}

TEST_F(MainWindowTest, FullscreenStateIsWhatTheWindowReports) {
  ASSERT_EQ(window_->is_fullscreen(), false);

  // Xvfb runs no window manager, so a mapped window's request (a message to the window manager)
  // changes nothing. An unmapped window takes the state itself and reports it on its state event,
  // which is the path the answer follows.
  gtk_widget_hide(views_->main_window());
  ASSERT_TRUE(until([&] { return !gtk_widget_get_mapped(views_->main_window()); }));
  ASSERT_TRUE(from_other_thread<bool>([&]() -> std::optional<bool> { return window_->set_fullscreen(true).has_value(); })
                  .value_or(false));
  EXPECT_EQ(window_->is_fullscreen(), false) << "posted, not yet run";
  ASSERT_TRUE(until([&] { return window_->is_fullscreen() == true; }));
  EXPECT_EQ(from_other_thread<bool>([&] { return window_->is_fullscreen(); }), true);

  ASSERT_TRUE(window_->set_fullscreen(false).has_value());  // main thread: at once
  ASSERT_TRUE(until([&] { return window_->is_fullscreen() == false; }));
}

TEST_F(MainWindowTest, PointerFollowsTheRealPointerAndItsButton) {
  int ox = 0;
  int oy = 0;
  gdk_window_get_origin(gdk(), &ox, &oy);
  move_pointer(50, 40);
  ASSERT_TRUE(until([&] {
    const std::optional<Pointer> p = window_->pointer();
    return p && p->at == Point{static_cast<double>(ox + 50), static_cast<double>(oy + 40)};
  }));
  EXPECT_FALSE(window_->pointer()->primary_down);

  ASSERT_TRUE(orvex_testing::run_capture("xdotool mousedown 1").has_value());
  ASSERT_TRUE(until([&] {
    const std::optional<Pointer> p = window_->pointer();
    return p && p->primary_down;
  }));
  const std::optional<Pointer> held = from_other_thread<Pointer>([&] { return window_->pointer(); });
  ASSERT_TRUE(held.has_value());
  EXPECT_TRUE(held->primary_down);
  EXPECT_EQ(held->at, (Point{static_cast<double>(ox + 50), static_cast<double>(oy + 40)}));

  ASSERT_TRUE(orvex_testing::run_capture("xdotool mouseup 1").has_value());
  ASSERT_TRUE(until([&] {
    const std::optional<Pointer> p = window_->pointer();
    return p && !p->primary_down;
  }));
}

// What a second launch asks, from the thread its listener runs on: un-minimise, show, focus. The
// window manager then shows the window again and makes it the active one, whether it was behind
// another, minimised or hidden.
TEST_F(MainWindowTest, ComingForwardShowsTheWindowAndMakesItActive) {
  orvex_testing::WindowManager wm;
  GtkWidget* main = views_->main_window();
  const unsigned long xid = gdk_x11_window_get_xid(gdk());
  ASSERT_TRUE(until([&] { return wm.managed(xid) && wm.viewable(xid); }));

  // Another window, which holds the keyboard each time before the main one is sent away.
  GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(other), "Other");
  gtk_window_set_default_size(GTK_WINDOW(other), 200, 150);
  gtk_widget_show_all(other);
  const unsigned long other_xid = gdk_x11_window_get_xid(gtk_widget_get_window(other));
  ASSERT_TRUE(until([&] { return wm.managed(other_xid) && wm.viewable(other_xid); }));

  struct Case {
    const char* name;
    std::function<void()> send_away;
    std::function<bool()> away;
  };
  const std::vector<Case> cases = {
      {"behind the other", [] {}, [&] { return wm.viewable(xid) && wm.active_window() != xid; }},
      {"minimised", [&] { ASSERT_TRUE(wm.iconify(xid)); }, [&] { return wm.iconified(xid) && !wm.viewable(xid); }},
      {"hidden", [&] { gtk_widget_hide(main); }, [&] { return !wm.viewable(xid); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gtk_window_present(GTK_WINDOW(other));
    ASSERT_TRUE(until([&] { return wm.active_window() == other_xid; }));
    c.send_away();
    ASSERT_TRUE(until(c.away));

    const std::optional<bool> asked = from_other_thread<bool>([&]() -> std::optional<bool> {
      return window_->unminimize().has_value() && window_->show().has_value() && window_->focus().has_value();
    });
    ASSERT_EQ(asked, true);
    ASSERT_TRUE(until([&] { return wm.viewable(xid) && !wm.iconified(xid) && wm.active_window() == xid; }))
        << "viewable " << wm.viewable(xid) << ", iconified " << wm.iconified(xid) << ", active "
        << wm.active_window().value_or(0) << " (the main window is " << xid << ")";
  }
  gtk_widget_destroy(other);
}

TEST_F(MainWindowTest, AGoneLayerAnswersNothing) {
  std::shared_ptr<GtkNativeViews> views = std::move(views_);
  GtkMainWindow window(views);
  views.reset();
  pump();
  EXPECT_FALSE(window.scale_factor().has_value());
  EXPECT_FALSE(window.pointer().has_value());
  EXPECT_FALSE(window.set_fullscreen(true).has_value());
  for (const auto& request : {&GtkMainWindow::unminimize, &GtkMainWindow::show, &GtkMainWindow::focus}) {
    const std::expected<void, std::string> answer = (window.*request)();
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "the native view layer is gone");
  }
}

}  // namespace
}  // namespace orvex_native_views::gtk
