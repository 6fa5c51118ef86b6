// Background computer use in the real program's own windows over its port: a browser window on an
// nginx page granted to the caller, its screenshot (a PNG of the frame's size, the numbered
// elements, the visible text), then clicks by element index, by point and on the focused field,
// typing that a React-style value tracker sees, the refused fields, keys, scrolling, drags, a
// zoom and an element search, each as the page saw it; the menu bar listed and pressed; a hidden
// tab's screenshot without its picture; the audit log's record of the acting calls; a background
// batch; and the full-screen commands refused to the port's client at their gate.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shell/startup/tests/window_fixture.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"
#include "libs/testing/nginx.h"
#include "libs/testing/programs.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

namespace fs = std::filesystem;
using orvex_json::Value;
using orvex_startup_testing::flag_at;
using orvex_startup_testing::identified;
using orvex_startup_testing::number_at;
using orvex_startup_testing::text_at;

std::string json(const Value& value) { return orvex_json::to_string(value); }
std::string q(std::string_view text) { return orvex_json::quoted(text); }

// The form the tests act on. `seen` lists what the page noticed; the name field carries a value
// tracker as React keeps one: a value set through the field's own property is taken as the
// framework's, so only a change made through the native setter reaches `seen` as "react:<value>".
constexpr std::string_view kForm = R"html(<!doctype html><html><head><meta charset="utf-8"><title>Form</title>
<style>html,body{margin:0;background:#fff;font:16px sans-serif}#track{width:300px;height:120px;background:#eee}</style>
</head><body>
<button id="press" onclick="seen.push('press')">Press me</button>
<input id="name" aria-label="Name">
<input id="secret" type="password" aria-label="Secret">
<input id="fixed" readonly aria-label="Fixed" value="fixed">
<input id="mail" type="email" aria-label="Mail" value="a@b.example">
<select id="pick" aria-label="Pick"><option>One</option><option>Two</option></select>
<div id="track" tabindex="0" aria-label="Track"></div>
<p>Visible words of the form</p>
<div style="height:3000px"></div>
<script>
window.seen = [];
window.moves = 0;
const field = document.getElementById('name');
const native = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value');
let tracked = '';
Object.defineProperty(field, 'value', {
  configurable: true,
  get() { return native.get.call(this); },
  set(v) { tracked = String(v); native.set.call(this, v); },
});
field.addEventListener('input', () => {
  const now = native.get.call(field);
  if (now !== tracked) { tracked = now; seen.push('react:' + now); }
});
field.addEventListener('change', () => seen.push('change'));
document.getElementById('track').addEventListener('pointermove', () => { window.moves += 1; });
</script></body></html>)html";

class ComputerAppProgramTest : public orvex_startup_testing::PortProgramTest {
 protected:
  ComputerAppProgramTest() : PortProgramTest("orvex-computer-app-program") { mark_test_profile(); }

  // The arguments naming the test's window, with `rest` after them.
  std::string on(std::string_view rest = "") const {
    std::string out = R"({"app": "browser", "windowId": )" + q(window_);
    if (!rest.empty()) out += ", " + std::string(rest);
    return out + "}";
  }

  // The index of the first element of the screenshot whose line has the role and the title.
  std::optional<std::uint64_t> index_of(const Value& shot, std::string_view role, std::string_view title) const {
    const Value* lines = shot.find("elements");
    if (lines == nullptr || !lines->is_array()) return std::nullopt;
    const std::regex line("^\\[([0-9]+)\\] (?:" + std::string(role) + "), .*\"" + std::string(title) + "\".*");
    for (const Value& l : lines->as_array()) {
      std::smatch m;
      const std::string text = l.is_string() ? l.as_string() : "";
      if (std::regex_match(text, m, line)) return std::stoull(m[1].str());
    }
    return std::nullopt;
  }

  Value page(const std::string& script) const { return in_page(window_, script); }
  // What the page noticed since the last look, joined by ", ".
  std::string seen() const {
    const Value got = page("const s = seen.join(', '); seen.length = 0; return s");
    return got.is_string() ? got.as_string() : json(got);
  }

  std::string window_;
};

TEST_F(ComputerAppProgramTest, AWindowIsSeenAsAPictureWithElementsAndActedOnThroughItsPage) {
  orvex_testing::Nginx nginx;
  orvex_testing::write_file(nginx.root() / "form.html", std::string(kForm));
  ASSERT_TRUE(launch(true));
  window_ = open_page(nginx.url("/form.html"), "Form");
  ASSERT_FALSE(window_.empty());

  EXPECT_EQ(refusal("computer.appScreenshot", on()).substr(0, 25), "not_granted: app not gran");
  (void)ok("computer.requestAccess", R"({"reason": "Fills in the form", "apps": ["browser"]})");

  const Value listed = ok("computer.appListWindows", R"({"app": "browser"})");
  EXPECT_NE(json(listed).find(q(window_)), std::string::npos) << json(listed);

  // ---- the screenshot ----
  // A picture the main window is too busy to size in time is left out, and the answer says so
  // ("imageNote"); on a slow machine (a sanitizer build starting beside others) the screenshot is
  // asked for again until the picture comes.
  Value shot;
  (void)orvex_testing::eventually([&] {
    shot = ok("computer.appScreenshot", on());
    const Value* taken = shot.find("image");
    return taken != nullptr && taken->is_object();
  });
  EXPECT_EQ(text_at(shot, "app"), "orvex.browser");
  EXPECT_EQ(text_at(shot, "windowId"), window_);
  EXPECT_EQ(text_at(shot, "title"), "Form");
  const Value* frame = shot.find("frame");
  const Value* image = shot.find("image");
  ASSERT_TRUE(frame != nullptr && image != nullptr && image->is_object()) << json(shot);
  const std::string picture = text_at(*image, "path");
  EXPECT_EQ(identified(picture), "PNG " + std::to_string(static_cast<long>(number_at(*frame, "width"))) + " " +
                                     std::to_string(static_cast<long>(number_at(*frame, "height"))))
      << json(shot);
  EXPECT_EQ(fs::path(picture).parent_path().filename(), "captures") << picture;
  EXPECT_EQ(number_at(*image, "scale"), 1.0);
  EXPECT_NE(text_at(shot, "visibleText").find("Visible words of the form"), std::string::npos) << json(shot);
  const std::optional<std::uint64_t> press = index_of(shot, "AXButton", "Press me");
  const std::optional<std::uint64_t> name = index_of(shot, "AXTextField", "Name");
  const std::optional<std::uint64_t> secret = index_of(shot, "AXSecureTextField|AXTextField", "Secret");
  const std::optional<std::uint64_t> fixed = index_of(shot, "AXTextField", "Fixed");
  const std::optional<std::uint64_t> mail = index_of(shot, "AXTextField", "Mail");
  const std::optional<std::uint64_t> pick = index_of(shot, "[A-Za-z]+", "Pick");
  ASSERT_TRUE(press && name && secret && fixed && mail && pick) << json(shot);

  // ---- clicks ----
  const Value clicked = ok("computer.appClick", on(R"("elementIndex": )" + std::to_string(*press) +
                                                   R"(, "actionSummary": "Presses the button")"));
  EXPECT_EQ(text_at(clicked, "result"), "success") << json(clicked);
  EXPECT_EQ(seen(), "press");
  const Value* at = clicked.find("at");
  ASSERT_TRUE(at != nullptr && at->is_array() && at->as_array().size() == 2) << json(clicked);
  const std::string point = json(*at);
  (void)ok("computer.appClick", on(R"("coordinate": )" + point + R"(, "actionSummary": "Presses it again")"));
  EXPECT_EQ(seen(), "press");
  // Without an aim the click lands where the last one did.
  (void)ok("computer.appClick", on(R"("actionSummary": "Presses it once more")"));
  EXPECT_EQ(seen(), "press");

  struct Refused {
    std::string cmd;
    std::string args;
    std::string starts;
  };
  const std::vector<Refused> refused = {
      {"computer.appClick", on(R"("elementIndex": )" + std::to_string(*pick) + R"(, "actionSummary": "Opens it")"),
       "menu_refused: "},
      {"computer.appClick", on(R"("coordinate": )" + point + R"(, "button": "right", "actionSummary": "Opens it")"),
       "menu_refused: "},
      {"computer.appType",
       on(R"("elementIndex": )" + std::to_string(*secret) + R"(, "text": "hunter2", "actionSummary": "Types")"),
       "password_field: that is a password field"},
      {"computer.appType",
       on(R"("elementIndex": )" + std::to_string(*fixed) + R"(, "text": "x", "actionSummary": "Types")"),
       "not_text_field: that field is read-only or disabled"},
      {"computer.appType",
       on(R"("elementIndex": )" + std::to_string(*mail) + R"(, "text": "x", "actionSummary": "Types")"),
       "would_replace_content: unsupported: would_replace_content"},
      {"computer.appKey", on(R"("combo": "ctrl+alt+f1", "actionSummary": "Switches")"), "flag_missing: "},
      {"computer.appScreenshot", on(R"("scale": 1.5)"), "invalid_args: scale is a number from 0.1 to 1"},
      {"computer.appZoom", on(R"("region": [10, 10, 10.5, 40])"), "invalid_args: region [10.0, 10.0, 10.5, 40.0] is empty"},
  };
  for (const Refused& r : refused) {
    const std::string got = refusal(r.cmd, r.args);
    EXPECT_TRUE(got.starts_with(r.starts)) << r.cmd << " " << r.args << ": " << got;
  }
  EXPECT_NE(page("return document.activeElement.id"), Value("secret")) << "a password field is never focused";

  // ---- typing and keys ----
  const Value typed = ok("computer.appType", on(R"("elementIndex": )" + std::to_string(*name) +
                                                R"(, "text": "hello", "actionSummary": "Types a name")"));
  EXPECT_EQ(text_at(typed, "into"), "input") << json(typed);
  EXPECT_EQ(text_at(typed, "value"), "hello");
  EXPECT_EQ(seen(), "react:hello, change");
  const Value selected = ok("computer.appKey", on(R"("combo": "cmd+a", "elementIndex": )" + std::to_string(*name) +
                                                  R"(, "actionSummary": "Selects the name")"));
  EXPECT_EQ(text_at(selected, "combo"), "cmd+a") << json(selected);
  const Value over = ok("computer.appType", on(R"("target": "focused", "text": "bye", "actionSummary": "Types over it")"));
  EXPECT_EQ(text_at(over, "value"), "bye") << json(over);
  EXPECT_TRUE(flag_at(over, "replaced"));
  EXPECT_EQ(page("return document.getElementById('name').value"), Value("bye"));
  EXPECT_EQ(seen(), "react:bye, change");
  const Value focused = ok("computer.appFocus", on(R"("elementIndex": )" + std::to_string(*press)));
  EXPECT_EQ(text_at(focused, "focused"), "BUTTON") << json(focused);
  EXPECT_EQ(page("return document.activeElement.id"), Value("press"));
  (void)seen();
  const Value on_focus = ok("computer.appClick", on(R"("target": "focused", "actionSummary": "Presses the focused one")"));
  EXPECT_EQ(json(*on_focus.find("at")), point) << json(on_focus);
  EXPECT_EQ(seen(), "press");

  // ---- scrolling, drags, zoom and search ----
  const Value scrolled = ok("computer.appScroll", on(R"("dy": 3)"));
  EXPECT_EQ(text_at(scrolled, "result"), "success") << json(scrolled);
  EXPECT_GT(page("return window.scrollY").to_f64().value_or(0), 0);
  (void)page("window.scrollTo(0, 0); return true");
  const Value again = ok("computer.appScreenshot", on());
  ASSERT_TRUE(index_of(again, "AXButton", "Track")) << json(again);
  const Value found = ok("computer.appAxFind", on(R"("role": "axbutton", "titleContains": "PRESS")"));
  const Value* matches = found.find("matches");
  ASSERT_TRUE(matches != nullptr && matches->is_array() && matches->as_array().size() == 1) << json(found);
  EXPECT_NE(json(*matches).find("Press me"), std::string::npos) << json(found);
  const Value tracks = ok("computer.appAxFind", on(R"("titleContains": "track")"));
  const Value* hits = tracks.find("elements");
  ASSERT_TRUE(hits != nullptr && hits->is_array() && hits->as_array().size() == 1) << json(tracks);
  const Value& box = hits->as_array().front();
  const double x = number_at(box, "x");
  const double y = number_at(box, "y");
  (void)page("window.moves = 0; return true");
  const Value dragged = ok("computer.appDrag", on("\"coordinate\": [" + std::to_string(x) + ", " + std::to_string(y) +
                                                  "], \"toCoordinate\": [" + std::to_string(x + 40) + ", " +
                                                  std::to_string(y) + R"(], "actionSummary": "Drags across")"));
  EXPECT_EQ(number_at(dragged, "points"), 2) << json(dragged);
  EXPECT_GE(page("return window.moves").to_f64().value_or(0), 16) << "sixteen moves between the two points";
  std::string path = "[";
  for (int i = 0; i < 20; ++i) {
    path += (i ? ", [" : "[") + std::to_string(x - 20 + i * 2) + ", " + std::to_string(y) + "]";
  }
  path += "]";
  const Value traced = ok("computer.appDrag", on(R"("path": )" + path + R"(, "actionSummary": "Traces a line")"));
  EXPECT_EQ(number_at(traced, "points"), 20) << json(traced);
  const Value zoomed = ok("computer.appZoom", on("\"region\": [0, 0, 200, 100], \"scale\": 0.5"));
  const Value* zoom_image = zoomed.find("image");
  ASSERT_TRUE(zoom_image != nullptr && zoom_image->is_object()) << json(zoomed);
  EXPECT_EQ(identified(text_at(*zoom_image, "path")).substr(0, 4), "PNG ");
  EXPECT_EQ(number_at(*zoom_image, "width"), 100) << json(zoomed);
  EXPECT_TRUE(fs::path(text_at(*zoom_image, "path")).filename().string().starts_with("orvex-cu-scaled-"));

  // ---- the menu bar ----
  EXPECT_EQ(json(*ok("computer.appMenu", on()).find("titles")), R"(["Window","Edit","View"])");
  const Value window_menu = ok("computer.appMenu", on(R"("list": ["window"])"));
  EXPECT_EQ(json(*window_menu.find("titles")), R"(["Close Window","Maximise","Fold into a Gadget","Bring to Front"])");
  EXPECT_FALSE(text_at(window_menu, "note").empty());
  EXPECT_TRUE(refusal("computer.appMenu", on(R"("path": ["Edit", "Copy"], "actionSummary": "Copies")"))
                  .starts_with("unsupported: unsupported in background mode: copy would touch the system clipboard"));
  const Value undo = ok("computer.appMenu", on(R"("path": ["Edit", "Redo"], "actionSummary": "Redoes")"));
  EXPECT_EQ(text_at(undo, "result"), "ineffective") << json(undo);
  const Value close = ok("computer.appMenu", on(R"("path": ["Window", "close window…"], "actionSummary": "Closes it")"));
  EXPECT_EQ(text_at(close, "pressed"), "Close Window");
  const Value* invoke = close.find("invoke");
  ASSERT_TRUE(invoke != nullptr) << json(close);
  EXPECT_EQ(text_at(*invoke, "command"), "window.close");
  EXPECT_EQ(json(*invoke->find("args")), R"({"windowId":)" + q(window_) + "}");

  // ---- the audit log ----
  std::string log;
  ASSERT_TRUE(orvex_testing::eventually(
      [&] {
        log = orvex_fs::read_file(home() / ".orvex-desktop" / "audit.jsonl").value_or("");
        return log.find("Closes it") != std::string::npos;
      },
      std::chrono::seconds(10)))
      << log;
  for (std::string_view action : {"\"appClick\"", "\"appType\"", "\"appKey\"", "\"appDrag\"", "\"appMenu\""}) {
    EXPECT_NE(log.find(action), std::string::npos) << action;
  }
  EXPECT_NE(log.find("Presses the button"), std::string::npos);

  // The invocation closes the window.
  (void)ok(text_at(*invoke, "command"), json(*invoke->find("args")));
  EXPECT_TRUE(orvex_testing::eventually(
      [&] { return refusal("computer.appScreenshot", on()).starts_with("no_such_window: no window " + window_); },
      std::chrono::seconds(20)));
}

TEST_F(ComputerAppProgramTest, AHiddenTabIsReadWithoutItsPicture) {
  orvex_testing::Nginx nginx;
  orvex_testing::write_file(nginx.root() / "form.html", std::string(kForm));
  ASSERT_TRUE(launch(true));
  window_ = open_page(nginx.url("/form.html"), "Form");
  ASSERT_FALSE(window_.empty());
  (void)ok("computer.requestAccess", R"({"reason": "Reads the pages", "apps": ["orvex"]})");

  // A tab opened on the page comes to the front; with its host shown again it is hidden.
  const std::string tab_id = text_at(ok("tabs.open", R"({"hostId": )" + q(window_) + R"(, "params": {"url": )" +
                                                         q(nginx.url("/form.html")) + "}}"),
                                     "tabId");
  ASSERT_FALSE(tab_id.empty());
  ASSERT_TRUE(orvex_testing::eventually([&] { return in_page(tab_id, "return document.title") == Value("Form"); },
                                        kPageDeadline));
  (void)ok("tabs.activate", R"({"tabId": )" + q(window_) + "}");
  const Value shot = call("computer.appScreenshot", R"({"app": "orvex", "windowId": )" + q(tab_id) + "}");
  const Value got = orvex_startup_testing::result_of(shot);
  const Value* image = got.find("image");
  ASSERT_TRUE(image != nullptr && image->is_null()) << json(got);
  EXPECT_EQ(text_at(got, "imageNote"),
            tab_id + " is a tab its window is not showing: the element list is read from its page, but its image "
                     "needs wm.tabs.activate (or wm.tabs.capture, behind its permission card)");
  EXPECT_EQ(text_at(got, "title"), "Form");
  EXPECT_EQ(number_at(got, "elementCount"), 7) << json(got);

  // The workbench's own panels are never listed and never targets, even for "orvex".
  const std::string settings = text_at(ok("window.open", R"({"kind": "settings"})"), "windowId");
  ASSERT_FALSE(settings.empty());
  EXPECT_EQ(json(ok("computer.appListWindows", R"({"app": "orvex"})")).find(q(settings)), std::string::npos);
  EXPECT_TRUE(refusal("computer.appScreenshot", R"({"app": "orvex", "windowId": )" + q(settings) + "}")
                  .starts_with("window_protected: window " + settings + " is Orvex's Settings window"));
}

// A background batch runs in the window as one call; full-screen mode is the assistant's: the port's
// client is never given full control, and its full-screen commands are refused at the gate.
TEST_F(ComputerAppProgramTest, ABackgroundBatchActsAndFullScreenModeIsNotTheClients) {
  orvex_testing::Nginx nginx;
  orvex_testing::write_file(nginx.root() / "form.html", std::string(kForm));
  ASSERT_TRUE(launch(true));
  window_ = open_page(nginx.url("/form.html"), "Form");
  ASSERT_FALSE(window_.empty());
  (void)ok("computer.requestAccess", R"({"reason": "Fills in the form", "apps": ["browser"]})");

  const Value done = ok("computer.appBatch", on(R"("actionSummary": "Presses the button and types a name", "actions": [
      {"action": "screenshot"}, {"action": "click", "elementIndex": 0},
      {"action": "type", "element_index": 1, "text": "ada"}, {"action": "wait"}])"));
  EXPECT_EQ(text_at(done, "result"), "stopped") << json(done);
  EXPECT_EQ(number_at(done, "stoppedAt"), 3);
  EXPECT_EQ(seen(), "press, react:ada, change");

  EXPECT_TRUE(refusal("computer.requestFullControl", "{}").starts_with("real_input_is_zarav: ")) << "a port client";
  // The two modes are never mixed: the batch's window is locked until it is released.
  EXPECT_TRUE(refusal("computer.screenshot", "{}").starts_with("app_locks_held: background locks are held on 1 window"));
  (void)ok("computer.appRelease");
  for (const char* cmd : {"computer.screenshot", "computer.leftClick", "computer.batch"}) {
    const std::string args = std::string(cmd) == "computer.batch" ? R"({"actions": [{"action": "screenshot"}]})"
                                                                   : R"({"coordinate": [1, 1], "actionSummary": "Clicks"})";
    EXPECT_TRUE(refusal(cmd, std::string(cmd) == "computer.screenshot" ? "{}" : args)
                    .starts_with("takeover_needs_approval: takeover needs approval"))
        << cmd;
  }
  EXPECT_EQ(json(ok("computer.switchDisplay", R"({"display": "auto"})")), R"({"display":"workbench","result":"success"})");
}

}  // namespace
