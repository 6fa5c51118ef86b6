// Full-screen computer use on a real main window under the test's X server: the X11 poster and the
// local pointer installed as the windowed program installs them, the window's picture taken by the
// GTK capture, and pages that note the real events they get. A screenshot sets the frame; clicks,
// typing, keys, scrolling and a batch land at its points through the real input layer; xdotool is
// the independent witness of where the pointer went, xinput of what is left held down.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/computer-use/computer/screen/commands.h"
#include "desktop/computer-use/computer/screen/input.h"
#include "desktop/computer-use/computer/screen/view.h"
#include "desktop/computer-use/computer/session.h"
#include "desktop/computer-use/gtk/real_input_gtk.h"
#include "desktop/computer-use/input/hard.h"
#include "desktop/computer-use/input/poster.h"
#include "desktop/native-views/gtk/capture_gtk.h"
#include "desktop/native-views/gtk/main_window_gtk.h"
#include "desktop/native-views/gtk/tests/stage_fixture.h"
#include "desktop/settings/store.h"
#include "desktop/windows/api.h"
#include "desktop/windows/screenshot.h"
#include "desktop/windows/windows.h"
#include "libs/platform/json/write.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/json.h"
#include "libs/testing/programs.h"

namespace orvex_computer_use::gtk {
namespace {

namespace screen = computer::screen;
namespace session = computer::session;
using orvex_json::Value;
using orvex_native_views::Rect;
using orvex_wm_types::caller::Caller;

// A page that lists in its title, after "<name>:", the pointer events it got (button, detail, where
// they landed, whether trusted), the wheel's scroll and a field's value.
std::string recorder_page(std::string_view name) {
  const std::string n(name);
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + n +
         " ready</title><style>html,body{margin:0;height:3000px;background:#eee;}input{position:absolute;"
         "left:10px;top:200px;width:200px}</style></head><body><input id=\"f\"><script>\n"
         "let seen = '';\n"
         "const show = (what) => { seen += ' ' + what; document.title = '" +
         n +
         ":' + seen; };\n"
         "const at = (e) => Math.round(e.clientX) + ',' + Math.round(e.clientY);\n"
         "for (const type of ['mousedown', 'click', 'dblclick']) {\n"
         "  document.addEventListener(type, (e) => show(type + ' ' + e.button + ' ' + e.detail + ' ' + at(e) + "
         "(e.isTrusted ? ' trusted' : '')));\n"
         "}\n"
         "document.addEventListener('contextmenu', (e) => { e.preventDefault(); show('contextmenu'); });\n"
         "window.addEventListener('scroll', () => show('scrolled ' + Math.round(scrollY)));\n"
         "document.getElementById('f').addEventListener('input', (e) => show('value [' + e.target.value + ']'));\n"
         "</script></body></html>";
}

class FullScreenTest : public orvex_native_views::gtk::testing_support::StageTest {
 protected:
  void SetUp() override {
    StageTest::SetUp();
    if (HasFatalFailure()) return;
    host_.set_settings(settings_.get());
    host_.set_app(views_);
    host_.put_state(real_);
    main_window_ = std::make_shared<orvex_native_views::gtk::GtkMainWindow>(views_);
    install_real_input(host_, views_, main_window_);
    ASSERT_TRUE(input::platform::real_input(host_).poster()->injectable().has_value())
        << "the test's X server offers no XTEST";
    shell_.set(views_, main_window_);
    host_.put_state(shell_);
    capture_.set(std::make_shared<orvex_native_views::gtk::capture_gtk::GtkCapture>(views_));
    host_.put_state(capture_);
    host_.put_state(registry_);
    session::with(key_, [](session::Session& s) {
      s.full_control = true;
      s.granted.insert("orvex");
    });
    // Real input needs the workbench in front; the test's X server has no window manager to give it.
    ASSERT_TRUE(run(input::hard::bring_forward(input::platform::real_input(host_))).has_value());
  }
  void TearDown() override {
    session::forget(key_);
    StageTest::TearDown();
  }

  void add_page(const std::string& label, Rect frame) {
    write_page(label + ".html", recorder_page(label));
    ASSERT_TRUE(views_->add_child(spec(label, "wm://ui/" + label + ".html", frame)).has_value());
    ASSERT_TRUE(until([&] { return title(label) == label + " ready"; })) << label << ": " << title(label);
  }
  // Gives the view the keyboard, its field the focus, and waits until both have it.
  void focus_field(const std::string& label) {
    views_->focus(label);
    ASSERT_TRUE(until([&] { return gtk_widget_has_focus(GTK_WIDGET(views_->view_for(label))) != FALSE; })) << label;
    (void)finish(views_->evaluate(label, "document.getElementById('f').focus(); document.activeElement.id", std::nullopt,
                                  orvex_native_views::Gesture::Without));
  }
  bool title_has(const std::string& label, const std::string& part) {
    return until([&] { return title(label).find(part) != std::string::npos; });
  }
  // The stage's origin on the screen.
  std::pair<int, int> origin() {
    int ox = 0;
    int oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(views_->main_window()), &ox, &oy);
    return {ox, oy};
  }
  std::string text_of(const orvex_wm_types::error::Result<Value>& answer) {
    return answer ? orvex_json::to_string(*answer) : answer.error().code + ": " + answer.error().message;
  }

  const Caller caller_ = Caller::Task{"full-screen-test"};
  const std::string key_ = caller_.address();
  input::platform::RealInput real_{std::make_shared<orvex_clock::SystemClock>()};
  orvex_testing::FakeHost host_;
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings_ =
      orvex_settings::settings::SettingsStore::empty(home_.path() / "settings.json");
  std::shared_ptr<orvex_native_views::gtk::GtkMainWindow> main_window_;
  orvex_windows::api::NativeShell shell_;
  orvex_windows::screenshot::CaptureShell capture_;
  std::shared_ptr<orvex_windows::windows::WindowRegistry> registry_ =
      orvex_windows::windows::WindowRegistry::create(clock_, &queue_);
};

TEST_F(FullScreenTest, AScreenshotsPointsAreClickedOnTheScreen) {
  add_page("page", Rect{100, 50, 400, 300});
  const Value shot = run(screen::screenshot(host_, caller_, key_, orvex_testing::json(R"({"scale": 0.5})"))).value();
  EXPECT_EQ(orvex_json::to_string(*shot.find("frame")), R"({"width":800.0,"height":600.0})");
  const Value* image = shot.find("image");
  ASSERT_TRUE(image != nullptr && image->is_object()) << orvex_json::to_string(shot);
  EXPECT_EQ(orvex_windows::screenshot::png_size(*image->string_at("path")).value(),
            (orvex_windows::screenshot::PngSize{400, 300}));

  const Value at = orvex_testing::json(R"({"coordinate": [150, 110]})");
  EXPECT_EQ(text_of(screen::click(host_, key_, at, "left", 1)),
            R"({"button":"left","count":1,"modifiers":[],"result":"success"})");
  EXPECT_TRUE(title_has("page", "page: mousedown 0 1 50,60 trusted click 0 1 50,60 trusted")) << title("page");
  const auto [ox, oy] = origin();
  EXPECT_EQ(orvex_testing::run_capture("xdotool getmouselocation --shell | head -2").value_or(""),
            "X=" + std::to_string(ox + 150) + "\nY=" + std::to_string(oy + 110) + "\n");

  ASSERT_TRUE(screen::click(host_, key_, orvex_testing::json(R"({"coordinate": [300, 200]})"), "left", 2));
  EXPECT_TRUE(title_has("page", "dblclick 0 2 200,150 trusted")) << title("page");
  ASSERT_TRUE(screen::click(host_, key_, at, "right", 1));
  EXPECT_TRUE(title_has("page", "contextmenu")) << title("page");
  EXPECT_TRUE(text_of(screen::click(host_, key_, orvex_testing::json(R"({"coordinate": [800, 0]})"), "left", 1))
                  .starts_with("point_out_of_bounds: (800, 0) is outside the 800×600 frame"));

  const Value scrolled =
      run(screen::scroll(host_, key_, orvex_testing::json(R"({"coordinate": [150, 110], "scrollAmount": 3})"))).value();
  EXPECT_EQ(orvex_json::to_string(scrolled), R"({"direction":"down","amount":3.0,"result":"success"})");
  EXPECT_TRUE(title_has("page", "scrolled ")) << title("page");
}

TEST_F(FullScreenTest, TypingAndKeysReachTheFocusedField) {
  add_page("page", Rect{0, 0, 600, 400});
  ASSERT_TRUE(run(screen::screenshot(host_, caller_, key_, Value(orvex_json::Object{}))).has_value());
  focus_field("page");
  ASSERT_TRUE(screen::click(host_, key_, orvex_testing::json(R"({"coordinate": [50, 210]})"), "left", 1));
  ASSERT_TRUE(title_has("page", "mousedown")) << title("page");

  EXPECT_EQ(text_of(run(screen::type_text(host_, key_, orvex_testing::json(R"({"text": "h\u00e9llo \u2713"})")))),
            R"({"typed":7,"result":"success"})");
  EXPECT_TRUE(title_has("page", "value [h\u00e9llo \u2713]")) << title("page");
  EXPECT_EQ(text_of(run(screen::key(host_, key_, orvex_testing::json(R"({"text": "cmd+a", "repeat": 3})")))),
            R"({"combo":"cmd+a","repeat":3,"result":"success"})");
  ASSERT_TRUE(run(screen::type_text(host_, key_, orvex_testing::json(R"({"text": "x"})"))).has_value());
  EXPECT_TRUE(title_has("page", "value [x]")) << "the select-all chord is Control on Linux: " << title("page");
  EXPECT_TRUE(text_of(run(screen::key(host_, key_, orvex_testing::json(R"({"text": "ctrl+alt+f1"})"))))
                  .starts_with("flag_missing: "));
}

// A batch of a screenshot, a click, typing and a key runs on the real stack as one call.
TEST_F(FullScreenTest, ABatchRunsItsStepsOnTheScreen) {
  add_page("page", Rect{0, 0, 600, 400});
  focus_field("page");
  const Value batch = orvex_testing::json(R"({"actionSummary": "Fills the field", "actions": [
      {"action": "screenshot"}, {"action": "left_click", "coordinate": [50, 210]},
      {"action": "type", "text": "abc"}, {"action": "key", "text": "backspace"}]})");
  const Value done = run(screen::batch(host_, caller_, key_, batch)).value();
  EXPECT_EQ(orvex_json::to_string(*done.find("result")), R"("success")") << orvex_json::to_string(done);
  EXPECT_TRUE(title_has("page", "value [ab]")) << title("page");
}

// What the input layer pressed is let go of: a button left down by `leftMouseDown` goes up in the
// program's clean-up, and the X server reports no button and no key held by the test device.
TEST_F(FullScreenTest, NothingIsLeftHeldDown) {
  add_page("page", Rect{0, 0, 600, 400});
  ASSERT_TRUE(run(screen::screenshot(host_, caller_, key_, Value(orvex_json::Object{}))).has_value());
  ASSERT_TRUE(screen::mouse_move(host_, key_, orvex_testing::json(R"({"coordinate": [100, 100]})")));
  EXPECT_EQ(text_of(screen::left_mouse(host_, key_, true)), R"({"held":true,"result":"success"})");
  const auto pressed = [] {
    return orvex_testing::run_capture("xinput query-state 'Virtual core XTEST pointer' | grep -c '=down'; true")
        .value_or("?");
  };
  EXPECT_EQ(pressed(), "1\n") << "the left button is down";
  input::hard::release_held(input::platform::real_input(host_));
  EXPECT_EQ(pressed(), "0\n");
  EXPECT_EQ(orvex_testing::run_capture("xinput query-state 'Virtual core XTEST keyboard' | grep -c '=down'; true")
                .value_or("?"),
            "0\n");
}

}  // namespace
}  // namespace orvex_computer_use::gtk
