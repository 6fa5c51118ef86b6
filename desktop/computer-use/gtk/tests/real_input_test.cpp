// Real input in a real main window under the test's X server: the X11 poster and the local
// pointer installed as the windowed program installs them, pressing, dragging, scrolling, keying
// and typing into real pages, and bringing the main window forward under a real window manager.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/computer-use/gtk/real_input_gtk.h"
#include "desktop/computer-use/input/hard.h"
#include "desktop/computer-use/input/keys.h"
#include "desktop/computer-use/input/poster.h"
#include "desktop/native-views/gtk/event_monitors.h"
#include "desktop/native-views/gtk/input_monitor.h"
#include "desktop/native-views/gtk/main_window_gtk.h"
#include "desktop/native-views/gtk/tests/stage_fixture.h"
#include "desktop/native-views/input_provenance.h"
#include "libs/platform/process/spawn.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/window_manager.h"

// Last: Xlib's macros would break the headers above.
#include <gdk/gdkx.h>

namespace orvex_computer_use::gtk {
namespace {

using input::platform::RealInput;
using input::platform::ScreenPoint;
using orvex_native_views::Rect;
namespace hard = input::hard;

// A page that lists in its title, after "<name>:", every pointer event it got with its button,
// its detail (the click count) and where it landed; "moved" before a release that moves with a
// button held came before (the web view coalesces moves, so they are not counted).
std::string pointer_page(std::string_view name) {
  const std::string n(name);
  return "<!doctype html><html><head><title>" + n +
         " ready</title><style>html,body{margin:0;height:100%;background:#eee;}</style></head><body><script>\n"
         "let seen = '';\n"
         "let moves = 0;\n"
         "const show = (what) => { seen += ' ' + what; document.title = '" +
         n +
         ":' + seen; };\n"
         "const at = (e) => Math.round(e.clientX) + ',' + Math.round(e.clientY);\n"
         "for (const type of ['mousedown', 'mouseup', 'click', 'dblclick', 'auxclick']) {\n"
         "  document.addEventListener(type, (e) => {\n"
         "    if (type === 'mouseup' && moves > 0) show('moved');\n"
         "    show(type + ' ' + e.button + ' ' + e.detail + ' ' + at(e));\n"
         "  });\n"
         "}\n"
         "document.addEventListener('mousemove', (e) => { if (e.buttons !== 0) moves += 1; });\n"
         "document.addEventListener('contextmenu', (e) => { e.preventDefault(); show('contextmenu'); });\n"
         "</script></body></html>";
}

// A tall page that shows how far it scrolled, in its title.
std::string scroll_page(std::string_view name) {
  const std::string n(name);
  return "<!doctype html><html><head><title>" + n +
         " ready</title><style>html,body{margin:0;}div{height:20000px;width:20000px;}</style></head><body><div></div>"
         "<script>\n"
         "window.addEventListener('scroll', () => { document.title = '" +
         n +
         " scrolled ' + Math.round(scrollX) + ',' + Math.round(scrollY); });\n"
         "</script></body></html>";
}

// A page with one text field holding the keyboard; its title shows the field's value and
// selection after every key and change, and the keys that went down and up (repeats left out).
std::string field_page(std::string_view name, std::string_view value) {
  const std::string n(name);
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + n +
         " ready</title></head><body><input id=\"f\" value=\"" + std::string(value) +
         "\" autofocus><script>\n"
         "const f = document.getElementById('f');\n"
         "let keys = '';\n"
         "const show = () => { document.title = '" +
         n +
         ": [' + f.value + '] ' + f.selectionStart + '-' + f.selectionEnd + keys; };\n"
         "f.addEventListener('keydown', (e) => { if (!e.repeat) keys += ' down ' + e.key; show(); });\n"
         "f.addEventListener('keyup', (e) => { keys += ' up ' + e.key; show(); });\n"
         "f.addEventListener('input', show);\n"
         "f.focus();\n"
         "</script></body></html>";
}

using orvex_native_views::gtk::testing_support::core_pointer;

class RealInputTest : public orvex_native_views::gtk::testing_support::StageTest {
 protected:
  void SetUp() override {
    StageTest::SetUp();
    if (HasFatalFailure()) return;
    host_.put_state(real_);
    main_window_ = std::make_shared<orvex_native_views::gtk::GtkMainWindow>(views_);
    install_real_input(host_, views_, main_window_);
    ASSERT_TRUE(real().poster()->injectable().has_value()) << "the test's X server offers no XTEST";
  }

  RealInput& real() { return input::platform::real_input(host_); }

  void add_page(const std::string& label, const std::string& query, const std::string& text, Rect frame) {
    write_page(label + ".html", text);
    ASSERT_TRUE(views_->add_child(spec(label, "wm://ui/" + label + ".html" + query, frame)).has_value());
    ASSERT_TRUE(until([&] { return loaded(label, label + " ready"); })) << label << ": " << title(label);
  }

  // The screen point of (x, y) of the stage.
  ScreenPoint screen(double x, double y) {
    int ox = 0;
    int oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(views_->main_window()), &ox, &oy);
    return ScreenPoint{ox + x, oy + y};
  }

  bool title_has(const std::string& label, const std::string& part) {
    return until([&] { return title(label).find(part) != std::string::npos; });
  }

  // Gives the view the keyboard and waits until it has it.
  void focus(const std::string& label) {
    views_->focus(label);
    ASSERT_TRUE(until([&] { return gtk_widget_has_focus(GTK_WIDGET(views_->view_for(label))) != FALSE; })) << label;
  }

  unsigned long main_xid() { return gdk_x11_window_get_xid(gtk_widget_get_window(views_->main_window())); }

  RealInput real_{std::make_shared<orvex_clock::SystemClock>()};
  orvex_testing::FakeHost host_;
  std::shared_ptr<orvex_native_views::gtk::GtkMainWindow> main_window_;
};

TEST_F(RealInputTest, ClicksOfEachButtonLandInThePageWithTheirButtonAndCount) {
  add_page("page", "", pointer_page("page"), Rect{100, 50, 400, 300});
  const std::vector<std::string> none;

  ASSERT_TRUE(hard::click(real(), "left", 1, none, screen(150, 110)).has_value());
  EXPECT_TRUE(title_has("page", "page: mousedown 0 1 50,60 mouseup 0 1 50,60 click 0 1 50,60")) << title("page");

  ASSERT_TRUE(hard::click(real(), "middle", 1, none, screen(160, 120)).has_value());
  EXPECT_TRUE(title_has("page", "mousedown 1 1 60,70 mouseup 1 1 60,70")) << title("page");

  ASSERT_TRUE(hard::click(real(), "right", 1, none, screen(170, 130)).has_value());
  EXPECT_TRUE(title_has("page", "mousedown 2 1 70,80")) << title("page");
  EXPECT_TRUE(title_has("page", "contextmenu")) << title("page");
  EXPECT_TRUE(title_has("page", "mouseup 2 1 70,80")) << title("page");

  // A double click: two pairs, the second with detail 2, and the page's dblclick.
  ASSERT_TRUE(hard::click(real(), "left", 2, none, screen(300, 200)).has_value());
  EXPECT_TRUE(title_has("page", "mousedown 0 2 200,150 mouseup 0 2 200,150 click 0 2 200,150 dblclick 0 2 200,150"))
      << title("page");
  EXPECT_EQ(hard::cursor(real()), screen(300, 200));
}

TEST_F(RealInputTest, ADragPressesMovesAndReleasesInThePage) {
  add_page("page", "", pointer_page("page"), Rect{0, 0, 600, 400});
  const std::vector<ScreenPoint> points{screen(50, 60), screen(250, 160), screen(300, 300)};
  const input::platform::Result dragged = run(hard::drag(real(), points, "left", 4));
  ASSERT_TRUE(dragged.has_value()) << dragged.error();
  EXPECT_TRUE(title_has("page", "page: mousedown 0 1 50,60 moved mouseup 0 1 300,300")) << title("page");
}

// One notch of the wheel scrolls a page as far as `kWheelNotchCssPx` says, and a scroll turns the
// notches its distance rounds to, down, up, right and left.
TEST_F(RealInputTest, TheWheelScrollsThePageByWholeNotches) {
  add_page("page", "", scroll_page("page"), Rect{0, 0, 520, 520});
  // One jump per notch where the setting has reached the page in time; else the page's place at the
  // end of the animation is the measure. The view is as large as the notch's size assumes (see
  // `kWheelNotchCssPx`).
  webkit_settings_set_enable_smooth_scrolling(webkit_web_view_get_settings(views_->view_for("page")), FALSE);
  const ScreenPoint at = screen(200, 200);

  auto& poster = *real().poster();
  ASSERT_TRUE(poster.move(at).has_value());
  ASSERT_TRUE(poster.button(5, true).has_value());
  ASSERT_TRUE(poster.button(5, false).has_value());
  const std::string one_notch =
      "page scrolled 0," + std::to_string(static_cast<int>(input::platform::kWheelNotchCssPx));
  ASSERT_TRUE(until([&] { return title("page") == one_notch; })) << "one notch of the wheel: " << title("page");

  struct Case {
    double dy;
    double dx;
    int notches_y;  // from the place before
    int notches_x;
  };
  int y = 1;
  int x = 0;
  for (const Case c : {Case{100, 0, 2, 0}, Case{61, 0, 1, 0}, Case{-40, 0, -1, 0}, Case{0, 100, 0, 2},
                       Case{0, -19, 0, 0}, Case{0, -32, 0, -1}}) {
    // A marker scroll first would be needed to tell "nothing" from "not yet": (0, -19) turns no
    // notch, so the next case's place is the check for both.
    const input::platform::Result turned = run(hard::wheel(real(), at, c.dy, c.dx));
    ASSERT_TRUE(turned.has_value()) << turned.error();
    y += c.notches_y;
    x += c.notches_x;
    if (c.notches_y == 0 && c.notches_x == 0) continue;
    const int n = static_cast<int>(input::platform::kWheelNotchCssPx);
    const std::string expected = "page scrolled " + std::to_string(x * n) + "," + std::to_string(y * n);
    EXPECT_TRUE(until([&] { return title("page") == expected; })) << c.dy << "," << c.dx << ": " << title("page");
  }
}

TEST_F(RealInputTest, ControlAOrCommandASelectsTheWholeField) {
  for (const std::string modifier : {"ctrl", "cmd"}) {
    SCOPED_TRACE(modifier);
    const std::string label = "field-" + modifier;
    add_page(label, "", field_page(label, "hello world"), Rect{0, 0, 600, 400});
    focus(label);
    const input::platform::Result pressed = run(hard::key(real(), "a", {modifier}));
    ASSERT_TRUE(pressed.has_value()) << pressed.error();
    EXPECT_TRUE(until([&] {
      return title(label) == label + ": [hello world] 0-11 down Control down a up a up Control";
    })) << title(label);
    views_->close(label);
  }
}

TEST_F(RealInputTest, TypingGivesTheFieldTheTextWhateverTheLayoutHolds) {
  add_page("field", "", field_page("field", ""), Rect{0, 0, 600, 400});
  focus("field");
  const std::string text = "crème ✓ 😀";
  const input::platform::Result typed = run(hard::type_text(real(), text, std::chrono::milliseconds(0)));
  ASSERT_TRUE(typed.has_value()) << typed.error();
  EXPECT_TRUE(until([&] { return title("field").starts_with("field: [" + text + "] "); })) << title("field");
}

TEST_F(RealInputTest, AHeldKeyStaysDownUntilItIsReleased) {
  add_page("field", "", field_page("field", ""), Rect{0, 0, 600, 400});
  focus("field");
  ASSERT_TRUE(run(hard::bring_forward(real())).has_value());
  const std::vector<std::string> shift{"shift"};
  ASSERT_TRUE(input::platform::key_hold(*real().poster(), "a", shift, true).has_value());
  ASSERT_TRUE(title_has("field", "down Shift down A")) << title("field");
  // The page has seen both go down and neither come up.
  EXPECT_EQ(title("field").find(" up "), std::string::npos) << title("field");
  ASSERT_TRUE(input::platform::key_hold(*real().poster(), "a", shift, false).has_value());
  EXPECT_TRUE(title_has("field", "down Shift down A up A up Shift")) << title("field");
}

// Page input's injector: pointer events put into GDK's queue for this program's window under the
// point. A page gets them as the X server's own; the injected-input monitor counts them as posted,
// so the permission card drops them while the person's own click reaches it.
TEST_F(RealInputTest, TheLocalPointerReachesPagesButNotThePermissionCard) {
  auto provenance = std::make_shared<orvex_native_views::InputProvenance>(clock_);
  const auto monitor = orvex_native_views::gtk::injected_input::install(provenance);
  add_page("card", "?mode=permission", pointer_page("card"), Rect{0, 0, 300, 300});
  add_page("page", "?mode=other", pointer_page("page"), Rect{300, 0, 300, 300});
  // From an engine thread, as page input posts.
  input::platform::LocalPointer& pointer = *real().local_pointer();
  const auto post = [&](std::string action, std::string button, int count, ScreenPoint at) {
    return run([](input::platform::LocalPointer& p, std::string a, std::string b, int n,
                  ScreenPoint point) -> orvex_engine::Task<input::platform::Result> {
      co_return input::platform::pointer_pid(p, a, b, n, point);
    }(pointer, std::move(action), std::move(button), count, at));
  };
  const ScreenPoint real_pointer = *hard::cursor(real());

  ASSERT_TRUE(post("click", "left", 2, screen(340, 50)).has_value());
  EXPECT_TRUE(title_has("page",
                        "page: mousedown 0 1 40,50 mouseup 0 1 40,50 click 0 1 40,50 mousedown 0 2 40,50 "
                        "mouseup 0 2 40,50 click 0 2 40,50 dblclick 0 2 40,50"))
      << title("page");
  ASSERT_TRUE(post("down", "right", 1, screen(350, 60)).has_value());
  ASSERT_TRUE(post("up", "right", 1, screen(350, 60)).has_value());
  EXPECT_TRUE(title_has("page", "mousedown 2 1 50,60")) << title("page");
  EXPECT_TRUE(title_has("page", "mouseup 2 1 50,60")) << title("page");
  EXPECT_EQ(hard::cursor(real()), real_pointer) << "the local pointer moved the real one";

  // The card: dropped. The page's click after it, put in the same queue, shows it was handled.
  ASSERT_TRUE(post("click", "left", 1, screen(30, 40)).has_value());
  ASSERT_TRUE(post("click", "middle", 1, screen(330, 40)).has_value());
  EXPECT_TRUE(title_has("page", "mouseup 1 1 30,40")) << title("page");
  EXPECT_EQ(title("card"), "card ready");
  // The person's click, from the X server's own pointer, reaches it.
  GdkDevice* source = core_pointer();
  ASSERT_NE(source, nullptr);
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(views_->view_for("card")));
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(window));
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = 30;
    event->button.y = 40;
    event->button.button = 1;
    event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
    gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gdk_event_set_source_device(event, source);
    gdk_display_put_event(gdk_display_get_default(), event);
    gdk_event_free(event);
  }
  EXPECT_TRUE(title_has("card", "card: mousedown 0 1 30,40 mouseup 0 1 30,40")) << title("card");

  // Nowhere to go: outside every view.
  const input::platform::Result outside = post("click", "left", 1, screen(700, 500));
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().code, "input_event_failed");
  orvex_native_views::gtk::event_monitors::remove(monitor);
}

// A move of the local pointer alone (no press) reaches the page as pointer motion: the pointer
// enters the view first, as the X server's pointer would.
TEST_F(RealInputTest, TheLocalPointersMovesReachThePage) {
  add_page("page", "?mode=other",
           "<!doctype html><html><head><title>page ready</title><style>html,body{margin:0;height:100%}</style>"
           "</head><body><script>document.addEventListener('mousemove', (e) => { document.title = 'page: moved ' + "
           "Math.round(e.clientX) + ',' + Math.round(e.clientY) + ' ' + e.isTrusted; });</script></body></html>",
           Rect{0, 0, 300, 300});
  input::platform::LocalPointer& pointer = *real().local_pointer();
  const auto move = [&](ScreenPoint at) {
    return run([](input::platform::LocalPointer& p, ScreenPoint point) -> orvex_engine::Task<input::platform::Result> {
      co_return input::platform::pointer_pid(p, "move", "left", 1, point);
    }(pointer, at));
  };
  ASSERT_TRUE(move(screen(40, 50)).has_value());
  EXPECT_TRUE(title_has("page", "page: moved 40,50 true")) << title("page");
  ASSERT_TRUE(move(screen(60, 70)).has_value());
  EXPECT_TRUE(title_has("page", "page: moved 60,70 true")) << title("page");
}

// Under a real window manager: another program's window took the focus, and bringing the
// workbench forward makes the main window the active one again.
TEST_F(RealInputTest, BringingForwardMakesTheMainWindowActiveAgain) {
  orvex_testing::WindowManager wm;
  const unsigned long xid = main_xid();
  ASSERT_TRUE(until([&] { return wm.managed(xid) && wm.viewable(xid); }));
  ASSERT_TRUE(run(hard::bring_forward(real())).has_value());
  ASSERT_TRUE(until([&] { return wm.active_window() == xid; }));

  orvex_process::Spawn spawn;
  spawn.program = "xmessage";
  spawn.search_path = true;
  spawn.args = {"-name", "other", "another program"};
  const auto other = orvex_process::spawn(spawn);
  ASSERT_TRUE(other.has_value()) << other.error().message();
  ASSERT_TRUE(until([&] { return wm.active_window().has_value() && wm.active_window() != xid; }));
  EXPECT_FALSE(hard::frontmost(real()));

  const input::platform::Result forward = run(hard::bring_forward(real()));
  EXPECT_TRUE(forward.has_value()) << forward.error();
  EXPECT_TRUE(until([&] { return wm.active_window() == xid; })) << wm.active_window().value_or(0);
  EXPECT_TRUE(hard::frontmost(real()));
  kill(*other, SIGTERM);
  (void)orvex_process::wait_for(*other);
}

}  // namespace
}  // namespace orvex_computer_use::gtk
