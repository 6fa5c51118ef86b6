// The fixture of the GTK layer's display tests: a real main window with its stage under the test's
// X server, pages served by the "wm" scheme from a frontend folder in the test's temp folder, the
// main queue drained by the test's own loop, and helpers that read the window's pixels, click
// with the real pointer and wait for pages (through their titles).
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <stdexcept>
#include <thread>
#include <utility>

#include "desktop/native-views/gtk/gtk_views.h"
#include "desktop/native-views/gtk/input_monitor.h"
#include "desktop/shell/run_context/assets.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/main_queue.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"
#include "libs/testing/programs.h"
#include "libs/testing/files.h"

namespace orvex_native_views::gtk::testing_support {

// The first pointer of the seat that is not an XTEST device: the X server's own mouse, whose
// events the input monitor takes for the person's.
inline GdkDevice* core_pointer() {
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  GList* slaves = gdk_seat_get_slaves(seat, GDK_SEAT_CAPABILITY_POINTER);
  GdkDevice* found = nullptr;
  for (GList* it = slaves; it != nullptr && found == nullptr; it = it->next) {
    auto* device = GDK_DEVICE(it->data);
    if (!injected_input::is_xtest_device(device)) found = device;
  }
  g_list_free(slaves);
  return found;
}

struct Rgb {
  int r = 0;
  int g = 0;
  int b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const Rgb& c) {
  return out << "rgb(" << c.r << ", " << c.g << ", " << c.b << ")";
}

inline constexpr Rgb kRed{255, 0, 0};
inline constexpr Rgb kGreen{0, 128, 0};
inline constexpr Rgb kBlue{0, 0, 255};
inline constexpr Rgb kWhite{255, 255, 255};

// A page of one colour that reports where it was clicked (in its own coordinates) and which key
// reached it, in its title: "<name> ready", "<name> click <x>,<y>", "<name> key <key>"; with
// `hover`, also the pointer's moves: "<name> move <x>,<y>".
inline std::string colour_page(std::string_view name, Rgb colour, bool hover = false) {
  const std::string n(name);
  const std::string hovering =
      hover ? "document.addEventListener('mousemove', (e) => { document.title = '" + n +
                  " move ' + Math.round(e.clientX) + ',' + Math.round(e.clientY); });\n"
            : std::string();
  return "<!doctype html><html><head><title>" + std::string(name) +
         " ready</title><style>html,body{margin:0;height:100%;background:rgb(" + std::to_string(colour.r) + "," +
         std::to_string(colour.g) + "," + std::to_string(colour.b) +
         ");}</style></head><body><script>\n"
         "document.addEventListener('mousedown', (e) => { document.title = '" +
         std::string(name) +
         " click ' + Math.round(e.clientX) + ',' + Math.round(e.clientY); });\n"
         "document.addEventListener('keydown', (e) => { document.title = '" +
         std::string(name) + " key ' + e.key; });\n" + hovering + "</script></body></html>";
}

class StageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("HOME", home_.path().c_str(), 1);
    static const bool display = [] {
      gdk_set_allowed_backends("x11");
      return gtk_init_check(nullptr, nullptr) != FALSE;
    }();
    ASSERT_TRUE(display) << "no X display: the GTK layer's tests run on an X server of their own (cmake/xvfb-test.sh)";
    std::filesystem::create_directories(dist());
    assets_ = std::make_shared<orvex_desktop::run_context::DirectoryAssets>(dist());
    WindowOptions options;
    options.width = 800;
    options.height = 600;
    options.min_width = 400;
    options.min_height = 300;
    views_ = GtkNativeViews::create(options, assets_, queue_, home_.path(), clock_);
    views_->present();
    ASSERT_TRUE(until([&] { return gtk_widget_get_mapped(views_->main_window()) != FALSE; }));
  }

  void TearDown() override {
    views_.reset();
    pump();
  }

  std::filesystem::path dist() const { return home_.path() / "dist"; }

  void write_page(const std::string& name, const std::string& text) const {
    std::ofstream(dist() / name, std::ios::binary) << text;
  }

  // One turn of the test's main loop: GTK's events, then the main queue.
  void pump() {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    queue_.run_pending();
  }

  template <class Condition>
  bool until(Condition condition) {
    return orvex_testing::eventually([&] {
      pump();
      return condition();
    });
  }

  // Runs a task of the layer on the engine from another thread while this thread runs the loop. A
  // task that never ends fails the test: the clock then moves past every limit, so the worker can
  // be joined, and the answer is none.
  template <class T>
  std::optional<T> finish(orvex_engine::Task<T> task) {
    std::optional<T> result;
    std::atomic<bool> done{false};
    std::thread worker([&] {
      result.emplace(orvex_engine::block_on(engine_, std::move(task)));
      done = true;
    });
    const bool finished = until([&] { return done.load(); });
    if (!finished) clock_->advance(std::chrono::minutes(1));
    worker.join();
    EXPECT_TRUE(finished) << "the task did not end";
    return finished ? std::move(result) : std::nullopt;
  }

  // `finish` for a task that must end: its answer.
  template <class T>
  T run(orvex_engine::Task<T> task) {
    std::optional<T> result = finish(std::move(task));
    if (!result) throw std::runtime_error("the task did not end");
    return std::move(*result);
  }

  ViewSpec spec(std::string label, std::string url, Rect frame) const {
    ViewSpec s;
    s.label = std::move(label);
    s.url = std::move(url);
    s.frame = frame;
    return s;
  }

  // Adds a colour page under `label` and waits until it has loaded.
  void add_colour(const std::string& label, Rgb colour, Rect frame, bool hover = false) {
    write_page(label + ".html", colour_page(label, colour, hover));
    ASSERT_TRUE(views_->add_child(spec(label, "wm://ui/" + label + ".html", frame)).has_value());
    ASSERT_TRUE(until([&] { return loaded(label, label + " ready"); })) << label << ": " << title(label);
  }

  // Whether the label's page has the title `ready` and has loaded whole. The title comes from the
  // page's head, before the scripts of its body have put in their listeners; the end of the load
  // comes after them.
  bool loaded(const std::string& label, const std::string& ready) const {
    const std::optional<page_health::PageHealth> health = views_->page_health(label);
    return title(label) == ready && health && health->state == page_health::State::finished;
  }

  std::string title(std::string_view label) const {
    WebKitWebView* view = views_->view_for(label);
    if (view == nullptr) return "";
    const char* text = webkit_web_view_get_title(view);
    return text != nullptr ? text : "";
  }

  // The colour the main window shows at (x, y) of its stage, as the X server has it.
  Rgb pixel(int x, int y) const {
    GdkWindow* window = gtk_widget_get_window(views_->main_window());
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(window, x, y, 1, 1);
    if (shot == nullptr) return Rgb{-1, -1, -1};
    const guchar* p = gdk_pixbuf_get_pixels(shot);
    Rgb out{p[0], p[1], p[2]};
    g_object_unref(shot);
    return out;
  }

  // Waits until the window shows `colour` at (x, y), within a small tolerance for blending.
  ::testing::AssertionResult shows(int x, int y, Rgb colour, int tolerance = 8) {
    Rgb seen;
    const bool ok = until([&] {
      seen = pixel(x, y);
      return std::abs(seen.r - colour.r) <= tolerance && std::abs(seen.g - colour.g) <= tolerance &&
             std::abs(seen.b - colour.b) <= tolerance;
    });
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "at (" << x << ", " << y << ") the window shows " << seen << ", not "
                                         << colour;
  }

  // A real click of the first button at (x, y) of the stage, through the X server.
  void click(int x, int y) {
    int ox = 0;
    int oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(views_->main_window()), &ox, &oy);
    const std::string command =
        "xdotool mousemove " + std::to_string(ox + x) + " " + std::to_string(oy + y) + " click 1";
    ASSERT_TRUE(orvex_testing::run_capture(command).has_value()) << command;
  }

  // A real key press and release for the main window, which takes the X input focus first (the
  // test's X server runs no window manager to give it).
  // Moves the real pointer to (x, y) of the stage.
  void move_pointer(int x, int y) {
    int ox = 0;
    int oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(views_->main_window()), &ox, &oy);
    const std::string command = "xdotool mousemove " + std::to_string(ox + x) + " " + std::to_string(oy + y);
    ASSERT_TRUE(orvex_testing::run_capture(command).has_value()) << command;
  }

  void key(std::string_view name) {
    const std::string command = "xdotool search --name '^Orvex$' windowfocus --sync key " + std::string(name);
    ASSERT_TRUE(orvex_testing::run_capture(command).has_value()) << command;
  }

  orvex_testing::TempDir home_;
  orvex_testing::SavedEnv env_{"HOME", "NO_AT_BRIDGE"};
  orvex_engine::MainQueue queue_;
  std::shared_ptr<orvex_clock::ManualClock> clock_ = std::make_shared<orvex_clock::ManualClock>();
  orvex_engine::Engine engine_{2};
  std::shared_ptr<orvex_desktop::run_context::DirectoryAssets> assets_;
  std::shared_ptr<GtkNativeViews> views_;
};

}  // namespace orvex_native_views::gtk::testing_support
