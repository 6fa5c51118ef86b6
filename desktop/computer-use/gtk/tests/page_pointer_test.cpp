// Light pointer input into a real window (frame and content web views on the real GTK layer,
// WebKitGTK pages, the window registry) under the test's X server: the injector ladder with the
// local pointer as its first rung, the events the pointer script fires for each button and count,
// a hover, a target inside a shadow root, and a named control of a real frame page.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "desktop/computer-use/gtk/real_input_gtk.h"
#include "desktop/computer-use/input/light.h"
#include "desktop/computer-use/input/poster.h"
#include "desktop/computer-use/input/semantic.h"
#include "desktop/tabs/tests/display/tabs_stage.h"
#include "desktop/windows/placement.h"
#include "desktop/windows/quiet_eval.h"
#include "desktop/windows/windows.h"
#include "libs/platform/json/write.h"

namespace orvex_computer_use::gtk {
namespace {

namespace light = input::light;
namespace reg = orvex_windows::windows;
using orvex_desktop_chrome::WindowRect;
using orvex_json::Value;

// A frame page with a close button in its top strip and a minimise button beside it.
constexpr std::string_view kFramePage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>frame ready</title><style>html, body { margin: 0; width: 100%; "
    "height: 100%; background: transparent; } button { position: absolute; top: 10px; width: 40px; height: 20px; "
    "}</style></head><body><button aria-label=\"Minimise window\" style=\"left: 40px\"></button>"
    "<button aria-label=\"Close window\" style=\"left: 100px\"></button></body></html>";

// The page of window w1: a text field, a shadow root holding a button, and a log in the title of
// every pointer and mouse event but the moves: "<type> <button> <detail> <T(rusted) or S> <target>",
// the target the innermost one (its id, else its tag).
const std::string kRecorderPage =
    "<!doctype html><html><head><title>w1 ready</title><style>html,body{margin:0;height:100%;}</style></head>"
    "<body><input id=\"f\" value=\"hello brave world\" style=\"position:absolute;left:20px;top:20px;width:300px;"
    "height:30px\"><div id=\"host\" style=\"position:absolute;left:20px;top:100px;width:200px;height:60px\"></div>"
    "<script>\n"
    "const root = document.getElementById('host').attachShadow({mode: 'open'});\n"
    "root.innerHTML = '<button id=\"inner\" style=\"width:200px;height:60px\">Shadow</button>';\n"
    "let log = [];\n"
    "const note = (e) => { const t = e.composedPath()[0]; log.push(e.type + ' ' + e.button + ' ' + e.detail + ' ' + "
    "(e.isTrusted ? 'T' : 'S') + ' ' + (t.id || t.tagName)); document.title = 'w1: ' + log.join(', '); };\n"
    "for (const type of ['pointerover', 'mouseover', 'pointerdown', 'mousedown', 'pointerup', 'mouseup', 'click', "
    "'dblclick', 'auxclick', 'contextmenu']) document.addEventListener(type, note, true);\n"
    "document.addEventListener('contextmenu', (e) => e.preventDefault());\n"
    "window.__clear = () => { log = []; document.title = 'w1 cleared'; return true; };\n"
    "</script></body></html>";

class PagePointerTest : public orvex_tabs::testing::TabsStageTest {
 protected:
  void SetUp() override {
    set_up_registry(kFramePage);
    if (HasFatalFailure()) return;
    registry_.host->put_state(real_);
    install_real_input(host(), views_, window_);
    light::reset_negotiated_for_tests();
    write_page("w1.html", kRecorderPage);
    strip("w1", {{"w1", "wm://ui/w1.html"}}, "w1", WindowRect{40, 40, 700, 500});
    ASSERT_NO_FATAL_FAILURE(build("w1", {}));
  }
  void TearDown() override {
    light::forget_window("w1");
    tear_down_registry();
  }

  orvex_host::host::Host& host() { return *registry_.host; }
  static std::string text(const light::Answer& answer) {
    return answer ? orvex_json::to_string(*answer) : answer.error().code + ": " + answer.error().message;
  }
  std::string label() const { return reg::content_label("w1"); }
  // Empties the page's log.
  void clear() {
    ASSERT_TRUE(run(orvex_windows::quiet_eval::browser(host(), "w1", "window.__clear()")).has_value());
    ASSERT_TRUE(settled([&] { return title(label()) == "w1 cleared"; })) << title(label());
  }
  // Waits until the page's log is exactly `log`.
  ::testing::AssertionResult logged(const std::string& log) {
    if (settled([&] { return title(label()) == "w1: " + log; })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the page logged " << title(label());
  }
  light::Answer seat(std::string action, std::string button, std::int64_t count, light::Point at) {
    return run(light::seat_pointer(host(), "w1", std::move(action), std::move(button), count, at));
  }

  input::platform::RealInput real_{std::make_shared<orvex_clock::SystemClock>()};
};

// The first click tries the local pointer: either it lands, trusted, and the window keeps that
// rung, or it does not and the window goes by dom from then on.
TEST_F(PagePointerTest, TheFirstClickNegotiatesTheInjectorAndTheSecondGoesStraightToIt) {
  ASSERT_NO_FATAL_FAILURE(clear());
  const light::Answer first = run(light::pointer(host(), "w1", "click", "left", 1, light::Point{400, 300}, false));
  ASSERT_TRUE(first.has_value()) << first.error().message;
  const std::string injector = first->find("injector")->as_string();
  const bool by_pid = injector == "postToPid";
  SCOPED_TRACE("the first click went by " + injector);
  RecordProperty("injector", injector);
  if (by_pid) {
    EXPECT_EQ(text(first), R"({"ok":true,"light":true,"injector":"postToPid","trusted":true})");
    EXPECT_EQ(light::negotiated("w1"), false);
    EXPECT_TRUE(settled([&] { return title(label()).find("mousedown 0 1 T BODY") != std::string::npos; }))
        << title(label());
  } else {
    EXPECT_EQ(light::negotiated("w1"), true);
    EXPECT_TRUE(settled([&] { return title(label()).find("mousedown 0 1 S BODY") != std::string::npos; }))
        << title(label());
  }

  ASSERT_NO_FATAL_FAILURE(clear());
  const light::Answer second = run(light::pointer(host(), "w1", "click", "left", 1, light::Point{300, 100}, false));
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_EQ(second->find("injector")->as_string(), injector);
  EXPECT_TRUE(settled([&] {
    return title(label()).find(by_pid ? "click 0 1 T BODY" : "click 0 1 S BODY") != std::string::npos;
  })) << title(label());
  // A trusted event is asked for: the local pointer gives one, a dom window cannot.
  const light::Answer trusted = run(light::pointer(host(), "w1", "click", "left", 1, light::Point{200, 400}, true));
  if (by_pid) {
    EXPECT_TRUE(trusted.has_value()) << trusted.error().message;
  } else {
    EXPECT_EQ(text(trusted), "needs_hard: no light injector delivered a trusted event here; retry with mode:\"hard\"");
  }
}

TEST_F(PagePointerTest, ThePointerScriptFiresTheEventsOfEachButtonAndCount) {
  const std::string over = "pointerover 0 0 S BODY, mouseover 0 0 S BODY";

  ASSERT_NO_FATAL_FAILURE(clear());
  ASSERT_TRUE(seat("click", "right", 1, {400, 300}).has_value());
  EXPECT_TRUE(logged(over + ", pointerdown 2 1 S BODY, mousedown 2 1 S BODY, pointerup 2 1 S BODY, "
                            "mouseup 2 1 S BODY, contextmenu 2 1 S BODY"));

  ASSERT_NO_FATAL_FAILURE(clear());
  ASSERT_TRUE(seat("click", "middle", 1, {400, 300}).has_value());
  EXPECT_TRUE(logged(over + ", pointerdown 1 1 S BODY, mousedown 1 1 S BODY, pointerup 1 1 S BODY, "
                            "mouseup 1 1 S BODY, auxclick 1 1 S BODY"));

  ASSERT_NO_FATAL_FAILURE(clear());
  ASSERT_TRUE(seat("hover", "left", 1, {400, 300}).has_value());
  EXPECT_TRUE(logged(over));

  // Three clicks in the field, then the double click, and the whole value selected.
  ASSERT_NO_FATAL_FAILURE(clear());
  const light::Answer tripled = seat("click", "left", 3, {100, 35});
  ASSERT_TRUE(tripled.has_value()) << tripled.error().message;
  std::string triples = "pointerover 0 0 S f, mouseover 0 0 S f";
  for (int i = 1; i <= 3; ++i) {
    const std::string n = std::to_string(i);
    triples += ", pointerdown 0 " + n + " S f, mousedown 0 " + n + " S f, pointerup 0 " + n + " S f, mouseup 0 " + n +
               " S f, click 0 " + n + " S f";
  }
  EXPECT_TRUE(logged(triples + ", dblclick 0 2 S f"));
  EXPECT_EQ(text(tripled),
            R"({"ok":true,"light":true,"injector":"dom","trusted":false,"layer":"content","hit":{"tag":"INPUT","cls":"","label":"","focused":"INPUT"}})");
  const auto selected = run(orvex_windows::quiet_eval::browser(
      host(), "w1", "(() => { const f = document.getElementById('f'); return f.selectionStart + '-' + f.selectionEnd; })()"));
  ASSERT_TRUE(selected.has_value()) << selected.error().message;
  EXPECT_EQ(orvex_json::to_string(*selected), R"({"value":"0-17"})");

  // A double click selects the word under the caret.
  ASSERT_TRUE(run(orvex_windows::quiet_eval::browser(
                      host(), "w1", "(() => { document.getElementById('f').setSelectionRange(8, 8); return true; })()"))
                  .has_value());
  ASSERT_TRUE(seat("click", "left", 2, {100, 35}).has_value());
  const auto word = run(orvex_windows::quiet_eval::browser(
      host(), "w1", "(() => { const f = document.getElementById('f'); return f.value.slice(f.selectionStart, f.selectionEnd); })()"));
  ASSERT_TRUE(word.has_value()) << word.error().message;
  EXPECT_EQ(orvex_json::to_string(*word), R"({"value":"brave"})");
}

TEST_F(PagePointerTest, AShadowRootsButtonIsTheTarget) {
  ASSERT_NO_FATAL_FAILURE(clear());
  const light::Answer clicked = seat("click", "left", 1, {120, 130});
  ASSERT_TRUE(clicked.has_value()) << clicked.error().message;
  EXPECT_TRUE(logged("pointerover 0 0 S inner, mouseover 0 0 S inner, pointerdown 0 1 S inner, mousedown 0 1 S inner, "
                     "pointerup 0 1 S inner, mouseup 0 1 S inner, click 0 1 S inner"));
  EXPECT_EQ(orvex_json::to_string(*clicked->find("hit")),
            R"({"tag":"BUTTON","cls":"","label":"Shadow","focused":"DIV"})")
      << "the document's active element is the shadow host";
}

TEST_F(PagePointerTest, TheCloseControlIsFoundInTheFrameAndAnsweredAsAWindowPoint) {
  // The frame's page loads on its own: the set-up waits only for the window's page.
  ASSERT_TRUE(settled([&] { return title(reg::frame_label("w1")) == "frame ready"; })) << title(reg::frame_label("w1"));
  const std::optional<reg::ContentPlacement> p = reg::content_placement(host(), "w1");
  ASSERT_TRUE(p.has_value());
  const auto at = run(input::semantic::control_point(host(), "w1", "Close"));
  ASSERT_TRUE(at.has_value()) << at.error().message;
  EXPECT_EQ(*at, (light::Point{120 + p->frame.x - p->page.x, 20 + p->frame.y - p->page.y}));

  const auto missing = run(input::semantic::control_point(host(), "w1", "restore"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "window w1 has no restore right now; its chrome offers minimise window, close window");
}

}  // namespace
}  // namespace orvex_computer_use::gtk
