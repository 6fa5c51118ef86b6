// The microphone in real WebKitGTK views, with WebKit's mock capture devices standing in for the
// machine's: a view that may capture the microphone gets audio alone and is refused a camera or
// the screen; another view is refused even the microphone, also with media streams switched on.
#include <gtest/gtest.h>

#include <string>

#include "desktop/native-views/gtk/tests/stage_fixture.h"
#include "libs/platform/json/write.h"

namespace orvex_native_views::gtk {
namespace {

// A page that asks for devices when told to (`ask(name, constraints)` or `screen_(name)`) and keeps
// each outcome under its name: "granted <audio tracks> <video tracks>" or the error's name.
constexpr const char* kAskingPage =
    "<!doctype html><html><head><title>asking ready</title></head><body><script>\n"
    "window.tried = {};\n"
    "const kept = (name, asked) => asked.then(\n"
    "  (s) => { window.tried[name] = 'granted ' + s.getAudioTracks().length + ' ' + s.getVideoTracks().length;\n"
    "           s.getTracks().forEach((t) => t.stop()); },\n"
    "  (e) => { window.tried[name] = e && e.name ? e.name : String(e); });\n"
    "window.ask = (name, constraints) => {\n"
    "  if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) { window.tried[name] = 'no media devices'; return true; }\n"
    "  kept(name, navigator.mediaDevices.getUserMedia(constraints)); return true; };\n"
    "window.screen_ = (name) => {\n"
    "  if (!navigator.mediaDevices || !navigator.mediaDevices.getDisplayMedia) { window.tried[name] = 'no display capture'; return true; }\n"
    "  try { kept(name, navigator.mediaDevices.getDisplayMedia({audio: true, video: true})); }\n"
    "  catch (e) { window.tried[name] = e.name; }\n"
    "  return true; };\n"
    "</script></body></html>";

class MicrophoneTest : public testing_support::StageTest {
 protected:
  void SetUp() override {
    StageTest::SetUp();
    if (HasFatalFailure()) return;
    // Fake microphones and cameras in every view, and media streams in the views without the
    // microphone, so that only the permission decides there. The microphone's view ("pill") gets
    // its media streams from the views alone.
    views_->on_view_added([](std::string_view label, WebKitWebView* view) {
      WebKitSettings* settings = webkit_web_view_get_settings(view);
      webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
      if (label != "pill") webkit_settings_set_enable_media_stream(settings, TRUE);
    });
    write_page("asking.html", kAskingPage);
  }

  void add_asking(const std::string& label, bool microphone) {
    ViewSpec s = spec(label, "wm://ui/asking.html", Rect{0, 0, 300, 200});
    s.microphone = microphone;
    // In a window of its own: WebKit starts no media, and so asks for no device, in a page whose
    // view sits in an offscreen window, as the views on the stage do.
    s.own_window = true;
    ASSERT_TRUE(views_->add_child(s).has_value());
    ASSERT_TRUE(until([&] { return loaded(label, "asking ready"); })) << title(label);
  }

  // The page's outcome of the request `name`, started by `script`, once it has one.
  std::string outcome(const std::string& label, const std::string& name, const std::string& script) {
    (void)run(views_->evaluate(label, script, std::nullopt, Gesture::With));
    std::string seen;
    const std::string read = "window.tried[" + quoted(name) + "] || ''";
    (void)orvex_testing::eventually([&] {
      pump();
      EvalAnswer answer = run(views_->evaluate(label, read, std::nullopt, Gesture::With));
      seen = answer && *answer && (**answer).is_string() ? std::string((**answer).as_string()) : std::string();
      return !seen.empty();
    });
    return seen;
  }

  static std::string quoted(const std::string& text) {
    std::string out;
    orvex_json::write_string(out, text);
    return out;
  }
};

TEST_F(MicrophoneTest, OnlyTheMicrophoneViewGetsAudioAndNothingElse) {
  add_asking("pill", true);
  add_asking("other", false);
  EXPECT_EQ(webkit_settings_get_enable_media_stream(webkit_web_view_get_settings(views_->view_for("pill"))), TRUE);

  struct Case {
    std::string label;
    std::string name;
    std::string constraints;
    std::string expected;
  };
  const Case cases[] = {
      {"pill", "audio", "{audio: true}", "granted 1 0"},
      {"pill", "video", "{video: true}", "NotAllowedError"},
      {"pill", "both", "{audio: true, video: true}", "NotAllowedError"},
      {"other", "audio", "{audio: true}", "NotAllowedError"},
      {"other", "video", "{video: true}", "NotAllowedError"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(c.label, c.name, "window.ask(" + quoted(c.name) + ", " + c.constraints + ")"), c.expected)
        << c.label << " " << c.constraints;
  }
  // The screen is never given: this WebKit may not offer it at all, but never grants it.
  for (const std::string label : {"pill", "other"}) {
    const std::string screen = outcome(label, "screen", "window.screen_('screen')");
    EXPECT_FALSE(screen.empty()) << label;
    EXPECT_FALSE(screen.starts_with("granted")) << label << ": " << screen;
  }
}

}  // namespace
}  // namespace orvex_native_views::gtk
