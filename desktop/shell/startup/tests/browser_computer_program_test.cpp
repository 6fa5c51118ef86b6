// The browser computer tool and the GIF recorder on the real program over its port: tabs of the
// caller's group on nginx pages in real WebKitGTK. Screenshots are private PNG files of the
// viewport, zooms enlarge a region; a hidden tab's picture waits on the person's card off the test
// route; clicks, modifier clicks, link tabs, the picker refusal and dialogs as the page sees them;
// a drag reorders a list by the page's own handlers; key chords, repeats and typed lines; a
// recording exported as a GIF with its labels; and a click read off a screenshot that the page,
// the audit log and a WebSocket client all see.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/shell/startup/tests/window_fixture.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"
#include "libs/testing/launch.h"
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
using orvex_startup_testing::kWindowDeadline;
using orvex_startup_testing::number_at;
using orvex_startup_testing::pixel;
using orvex_startup_testing::result_of;
using orvex_startup_testing::text_at;

std::string json(const Value& value) { return orvex_json::to_string(value); }
std::string q(std::string_view text) { return orvex_json::quoted(text); }

struct Point {
  double x = 0;
  double y = 0;
};

std::string coordinate(Point p) {
  return "[" + std::to_string(static_cast<int>(p.x)) + ", " + std::to_string(static_cast<int>(p.y)) + "]";
}

// Every page of these tests starts flat white without margins, so a picture's pixels are the
// page's boxes.
std::string page_of(std::string_view title, std::string_view body) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + std::string(title) +
         "</title><style>html,body{margin:0;background:#fff}</style></head><body>" + std::string(body) +
         "</body></html>";
}

class BrowserComputerProgramTest : public orvex_startup_testing::PortProgramTest {
 protected:
  BrowserComputerProgramTest() : PortProgramTest("orvex-browser-computer-program") { mark_test_profile(); }

  // A temporary folder of the test's own: the scratch folder of screenshots is one per user, and
  // the tests beside this one picture tabs of the same ids.
  std::vector<std::pair<std::string, std::string>> own_temp() const {
    const fs::path temp = dir_.path() / "tmp";
    fs::create_directories(temp);
    return {{"TMPDIR", temp.string()}};
  }

  // The group's first tab (made when there is none) sent to the page and loaded.
  bool open(const std::string& url) {
    const Value context = ok("browser.tabsContext", R"({"createIfEmpty": true})");
    const Value* tabs = context.find("tabs");
    if (tabs == nullptr || !tabs->is_array() || tabs->as_array().empty()) {
      ADD_FAILURE() << "no tab: " << json(context);
      return false;
    }
    tab_ = text_at(tabs->as_array().front(), "tabId");
    const Value went = ok("browser.navigate", "{" + at() + R"(, "url": )" + q(url) + "}");
    return text_at(went, "url") == url;
  }

  std::string at() const { return R"("tabId": )" + q(tab_); }
  // One `browser.computer` call on the tab; `rest` the other members of its arguments.
  std::string on_tab(std::string_view rest) const { return "{" + at() + ", " + std::string(rest) + "}"; }
  Value computer(std::string_view rest) const { return call("browser.computer", on_tab(rest)); }
  Value acted(std::string_view rest) const { return ok("browser.computer", on_tab(rest)); }
  std::string refused(std::string_view rest) const { return refusal("browser.computer", on_tab(rest)); }
  Value gif(std::string_view rest) const { return ok("browser.gifCreator", on_tab(rest)); }
  Value page(const std::string& script) const { return in_page(tab_, script); }

  // The centre of the element with this id, in viewport pixels.
  Point centre(std::string_view id) const {
    const Value box = page("const r = document.getElementById(" + q(id) +
                           ").getBoundingClientRect(); return {x: Math.round(r.x + r.width / 2), "
                           "y: Math.round(r.y + r.height / 2)}");
    EXPECT_TRUE(box.is_object()) << id << ": " << json(box);
    return Point{number_at(box, "x"), number_at(box, "y")};
  }

  std::string tab_;
};

// ---- screenshots ----

TEST_F(BrowserComputerProgramTest, ScreenshotsArePrivateFilesOfTheViewportAndAZoomEnlargesItsRegion) {
  orvex_testing::Nginx nginx;
  // A red box at (40, 40), 100 by 60.
  orvex_testing::write_file(
      nginx.root() / "box.html",
      page_of("Box", "<div style=\"position:absolute;left:40px;top:40px;width:100px;height:60px;background:#c81e1e\">"
                     "</div>"));
  ASSERT_TRUE(launch(true, own_temp()));
  ASSERT_TRUE(open(nginx.url("/box.html")));

  const Value half = acted(R"("action": "screenshot", "scale": 0.5)");
  EXPECT_EQ(text_at(half, "action"), "screenshot");
  EXPECT_EQ(text_at(half, "mime"), "image/png");
  const Value* viewport = half.find("viewport");
  ASSERT_TRUE(viewport != nullptr && viewport->is_object()) << json(half);
  const double vw = number_at(*viewport, "width");
  const double vh = number_at(*viewport, "height");
  ASSERT_GT(vw, 200) << json(half);
  ASSERT_GT(vh, 120) << json(half);
  // The snapshot rounds the width and keeps the view's proportions for the height.
  const long width = std::lround(vw * 0.5);
  const long height = std::lround(vh * static_cast<double>(width) / vw);
  EXPECT_EQ(number_at(half, "width"), width);
  EXPECT_EQ(number_at(half, "height"), height);
  const std::string half_path = text_at(half, "path");
  EXPECT_EQ(identified(half_path), "PNG " + std::to_string(width) + " " + std::to_string(height)) << half_path;
  const fs::path folder = fs::path(half_path).parent_path();
  EXPECT_EQ(folder.filename(), "orvex-browser");
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(half_path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::path(half_path).filename().string(), tab_ + "-" + text_at(half, "imageId") + ".png");
  // The box at half size: (20, 20) to (70, 50).
  EXPECT_EQ(pixel(half_path, 45, 35), "C81E1E");
  EXPECT_EQ(pixel(half_path, 75, 35), "FFFFFF");
  EXPECT_EQ(pixel(half_path, 45, 55), "FFFFFF");

  const Value whole = acted(R"("action": "screenshot")");
  EXPECT_NE(text_at(whole, "imageId"), text_at(half, "imageId"));
  EXPECT_NE(text_at(whole, "path"), half_path);
  EXPECT_EQ(number_at(whole, "width"), vw) << "at scale 1 a picture pixel is a viewport pixel";
  EXPECT_EQ(pixel(text_at(whole, "path"), 135, 95), "C81E1E");
  EXPECT_EQ(pixel(text_at(whole, "path"), 145, 95), "FFFFFF");

  // The region over the box, at scale 1 against the whole view's half: the box fills it.
  const Value zoomed = acted(R"("action": "zoom", "region": [40, 40, 140, 100])");
  EXPECT_EQ(text_at(zoomed, "action"), "zoom");
  EXPECT_EQ(number_at(zoomed, "width"), 100);
  EXPECT_EQ(number_at(zoomed, "height"), 60);
  const std::string zoom_path = text_at(zoomed, "path");
  EXPECT_EQ(identified(zoom_path), "PNG 100 60");
  for (const Point p : {Point{1, 1}, Point{50, 30}, Point{98, 58}}) {
    EXPECT_EQ(pixel(zoom_path, static_cast<int>(p.x), static_cast<int>(p.y)), "C81E1E") << p.x << "," << p.y;
  }

  // Behind a new tab of its window the picture is still the tab's own page.
  const Value front = ok("browser.tabsCreate");
  ASSERT_NE(text_at(front, "tabId"), tab_) << json(front);
  const Value behind = acted(R"("action": "screenshot")");
  EXPECT_FALSE(flag_at(behind, "onScreen")) << json(behind);
  EXPECT_EQ(pixel(text_at(behind, "path"), 135, 95), "C81E1E");

  struct Refused {
    std::string args;
    std::string error;
  };
  const std::string bad_region =
      "invalid_args: region is [x0, y0, x1, y1] with x1 > x0 and y1 > y0, in viewport pixels";
  for (const Refused& r : std::vector<Refused>{
           {R"("action": "screenshot", "scale": 0.09)", "invalid_args: scale is 0.1 to 1"},
           {R"("action": "screenshot", "scale": 1.01)", "invalid_args: scale is 0.1 to 1"},
           {R"("action": "zoom", "region": [0, 0, 0, 10])", bad_region},
           {R"("action": "zoom")", "invalid_args: zoom needs a region"},
       }) {
    EXPECT_EQ(refused(r.args), r.error) << r.args;
  }
}

// Off the test route the port's client is not the person: a picture of a tab of its group that its
// window is not showing waits on the person's card. The program stops with the question open.
TEST_F(BrowserComputerProgramTest, APictureOfAHiddenTabWaitsOnThePersonsCard) {
  orvex_testing::Nginx nginx;
  orvex_testing::write_file(nginx.root() / "hidden.html", page_of("Hidden", "<p>behind</p>"));
  orvex_testing::write_file(nginx.root() / "front.html", page_of("Front", "<p>in front</p>"));
  ASSERT_TRUE(launch(false, own_temp()));
  ASSERT_TRUE(open(nginx.url("/hidden.html")));
  const std::string second = text_at(ok("browser.tabsCreate"), "tabId");
  ASSERT_FALSE(second.empty());
  (void)ok("browser.navigate", R"({"tabId": )" + q(second) + R"(, "url": )" + q(nginx.url("/front.html")) + "}");

  Value shot;
  std::thread script([&] { shot = computer(R"("action": "screenshot")"); });
  const StopThenJoin joined{launch_, script};
  const Value card = first_pending_card();
  ASSERT_FALSE(card.is_null()) << launch_->log();
  EXPECT_EQ(text_at(card, "capability"), "tab.capture") << json(card);
  EXPECT_EQ(text_at(card, "subject"), tab_);
  // The card names the tab asked about, not the one its window shows.
  EXPECT_EQ(text_at(card, "title"), "Take a screenshot of 'Hidden' (" + tab_ + ") in a browser window");
  EXPECT_TRUE(shot.is_null()) << "the call waits on the card: " << json(shot);
}

// ---- clicks ----

// Clicks as the page's document listeners see them, each case on a fresh record.
TEST_F(BrowserComputerProgramTest, ClicksReachThePageAsAPersonsWould) {
  orvex_testing::Nginx nginx;
  orvex_testing::write_file(nginx.root() / "other.html", page_of("Other", "<p>other</p>"));
  orvex_testing::write_file(nginx.root() / "file.bin", std::string("bytes"));
  const std::string row = "position:absolute;left:20px;width:220px;height:36px;";
  orvex_testing::write_file(
      nginx.root() / "clicks.html",
      page_of("Clicks",
              "<button id=\"b\" style=\"" + row + "top:10px\">Press</button>"
              "<input id=\"t\" value=\"some words here\" style=\"" + row + "top:60px\">"
              "<a id=\"web\" href=\"/other.html\" style=\"" + row + "top:110px;display:block\">web link</a>"
              "<a id=\"dl\" href=\"/file.bin\" download style=\"" + row + "top:160px;display:block\">download</a>"
              "<label id=\"fl\" for=\"f\" style=\"" + row + "top:210px;display:block\">Pick a file</label>"
              "<input id=\"f\" type=\"file\" style=\"position:absolute;left:300px;top:210px\">"
              "<button id=\"al\" onclick=\"alert('hello there')\" style=\"" + row + "top:260px\">Alert</button>"
              "<script>window.events = [];"
              "['click', 'auxclick', 'contextmenu', 'dblclick'].forEach(function (type) {"
              "  document.addEventListener(type, function (e) {"
              "    window.events.push({type: e.type, isTrusted: e.isTrusted, detail: e.detail, metaKey: e.metaKey,"
              "                        shiftKey: e.shiftKey, target: e.target.id});"
              "    if (e.type === 'contextmenu' || e.target.tagName === 'A') e.preventDefault();"
              "  }, true);"
              "});</script>"));
  ASSERT_TRUE(launch(true, own_temp()));
  ASSERT_TRUE(open(nginx.url("/clicks.html")));

  const std::string picker =
      "native_picker_refused: that would open the native file picker, which cannot be seen or driven. Use "
      "wm.browser.fileUpload({ tabId, ref, paths }) with the file input's ref (wm.browser.find({ tabId, query: "
      "\"file upload\" }) finds it).";
  struct Case {
    std::string name;
    std::string action;
    std::string on;         // the element id clicked at its centre
    std::string modifiers;  // empty: none
    // What the page saw, sorted: "type detail target" with " meta" and " shift" when held.
    std::vector<std::string> events;
    std::string error{};               // empty: the call succeeds
    std::optional<bool> background{};  // a link opened in a tab: whether behind
    std::string dialog{};              // the dialog the click raised
    std::string after{};               // a page check that holds after it
  };
  // The front tab comes last: it hides the clicked one.
  const std::vector<Case> cases = {
      {"left", "left_click", "b", "", {"click 1 b"}},
      {"right", "right_click", "b", "", {"contextmenu 1 b"}},
      {"double", "double_click", "b", "", {"click 1 b", "click 2 b", "dblclick 2 b"}},
      {"triple", "triple_click", "t", "", {"click 1 t", "click 2 t", "click 3 t", "dblclick 2 t"}, "", std::nullopt, "",
       "const t = document.getElementById('t'); return document.activeElement === t && t.selectionStart === 0 &&"
       " t.selectionEnd === t.value.length"},
      {"shift", "left_click", "b", "shift", {"click 1 b shift"}},
      {"cmd on a link", "left_click", "web", "cmd", {}, "", true},
      {"cmd on a download", "left_click", "dl", "cmd", {"click 1 dl meta"}},
      {"a file input's label", "left_click", "fl", "", {}, picker},
      {"an alert", "left_click", "al", "", {"click 1 al"}, "", std::nullopt, "alert"},
      {"cmd+shift on a link", "left_click", "web", "cmd+shift", {}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)page("window.events = []; if (document.activeElement) document.activeElement.blur(); return true");
    std::string args = R"("action": )" + q(c.action) + R"(, "coordinate": )" + coordinate(centre(c.on)) +
                       R"(, "actionSummary": "Clicks the control")";
    if (!c.modifiers.empty()) args += R"(, "modifiers": )" + q(c.modifiers);
    const Value answer = computer(args);
    if (c.error.empty()) {
      EXPECT_TRUE(flag_at(answer, "ok")) << json(answer);
    } else {
      const Value* error = answer.find("error");
      EXPECT_EQ(error != nullptr ? text_at(*error, "code") + ": " + text_at(*error, "message") : json(answer), c.error);
    }
    const Value result = result_of(answer);
    const Value* opened = result.find("openedTab");
    if (c.background) {
      ASSERT_TRUE(opened != nullptr && opened->is_object()) << json(result);
      EXPECT_EQ(text_at(*opened, "url"), nginx.url("/other.html"));
      EXPECT_EQ(flag_at(*opened, "background"), *c.background) << json(*opened);
      const Value listed = ok("browser.tabsContext");
      bool grouped = false;
      for (const Value& t : listed.find("tabs")->as_array()) {
        grouped = grouped || text_at(t, "tabId") == text_at(*opened, "tabId");
      }
      EXPECT_TRUE(grouped) << "the opened tab is the group's: " << json(listed);
      if (*c.background) {
        std::vector<std::string> active;
        for (const Value& t : listed.find("tabs")->as_array()) {
          if (flag_at(t, "active")) active.push_back(text_at(t, "tabId"));
        }
        EXPECT_EQ(active, std::vector<std::string>{tab_}) << "the clicked tab stays the active one: " << json(listed);
      }
    } else {
      EXPECT_EQ(opened, nullptr) << json(result);
    }
    if (!c.dialog.empty()) {
      const Value* dialog = result.find("dialog");
      ASSERT_TRUE(dialog != nullptr && dialog->is_object()) << json(result);
      EXPECT_EQ(text_at(*dialog, "type"), c.dialog);
      EXPECT_EQ(text_at(*dialog, "message"), "hello there");
      EXPECT_EQ(text_at(result, "note"),
                "the page opened a JavaScript dialog, which this browser answers by itself (OK for an alert, Cancel "
                "for a confirm, nothing for a prompt). If that mattered, tell the person.");
    } else {
      EXPECT_EQ(result.find("dialog"), nullptr) << json(result);
    }
    if (!c.after.empty()) {
      EXPECT_EQ(page(c.after), Value(true)) << c.after;
    }
    const Value seen = page(
        "return window.events.map(function (e) { return e.type + ' ' + e.detail + ' ' + e.target +"
        " (e.metaKey ? ' meta' : '') + (e.shiftKey ? ' shift' : ''); }).sort()");
    std::vector<std::string> events;
    for (const Value& e : seen.is_array() ? seen.as_array() : orvex_json::Array{}) events.push_back(e.as_string());
    EXPECT_EQ(events, c.events) << json(page("return window.events"));
  }
}

// ---- drag ----

// The list reorders itself by its own mouse handling: the item pressed moves to where the button
// was let go.
TEST_F(BrowserComputerProgramTest, ADragReordersAListByThePagesOwnHandlers) {
  orvex_testing::Nginx nginx;
  orvex_testing::write_file(
      nginx.root() / "list.html",
      page_of("List",
              "<style>li{height:40px;width:200px;list-style:none;border-bottom:1px solid #888}"
              "ul{margin:0;padding:0;position:absolute;left:20px;top:20px}</style>"
              "<ul id=\"list\"><li id=\"a\">A</li><li id=\"b\">B</li><li id=\"c\">C</li><li id=\"d\">D</li></ul>"
              "<script>var held = null;"
              "document.addEventListener('mousedown', function (e) { held = e.target.closest('li'); });"
              "document.addEventListener('mouseup', function (e) {"
              "  var onto = e.target.closest ? e.target.closest('li') : null;"
              "  if (held && onto && onto !== held) {"
              "    var list = document.getElementById('list');"
              "    var items = Array.prototype.slice.call(list.children);"
              "    list.insertBefore(held, items.indexOf(onto) > items.indexOf(held) ? onto.nextSibling : onto);"
              "  }"
              "  held = null;"
              "});</script>"));
  ASSERT_TRUE(launch(true, own_temp()));
  ASSERT_TRUE(open(nginx.url("/list.html")));

  const Point from = centre("a");
  const Point to = centre("c");
  const Value dragged = acted(R"("action": "left_click_drag", "startCoordinate": )" + coordinate(from) +
                              R"(, "coordinate": )" + coordinate(to) + R"(, "actionSummary": "Moves A below C")");
  EXPECT_EQ(number_at(*dragged.find("from"), "y"), static_cast<int>(from.y)) << json(dragged);
  EXPECT_EQ(number_at(*dragged.find("to"), "y"), static_cast<int>(to.y)) << json(dragged);
  EXPECT_EQ(page("return Array.prototype.map.call(document.querySelectorAll('li'), function (li) {"
                 " return li.id; }).join('')"),
            Value("bcad"));
}

// ---- keys and typing ----

TEST_F(BrowserComputerProgramTest, KeysAndTypingWorkInTheFocusedField) {
  orvex_testing::Nginx nginx;
  orvex_testing::write_file(
      nginx.root() / "keys.html",
      page_of("Keys", "<input id=\"k\" value=\"hello world\"><textarea id=\"area\"></textarea>"
                      "<script>window.keys = [];"
                      "document.addEventListener('keydown', function (e) {"
                      "  window.keys.push(e.key + (e.metaKey ? ' meta' : '') + (e.ctrlKey ? ' ctrl' : '') +"
                      "                   (e.shiftKey ? ' shift' : ''));"
                      "}, true);</script>"));
  ASSERT_TRUE(launch(true, own_temp()));
  ASSERT_TRUE(open(nginx.url("/keys.html")));

  const auto focus = [&](std::string_view id) {
    (void)page("window.keys = []; const e = document.getElementById(" + q(id) +
               "); e.focus(); e.setSelectionRange(e.value.length, e.value.length); return true");
  };
  const auto keys_seen = [&] { return json(page("return window.keys")); };
  const auto selection = [&] {
    return json(page("const e = document.getElementById('k'); return [e.selectionStart, e.selectionEnd]"));
  };
  struct Chord {
    std::string text;
    std::string error;      // empty: pressed
    std::string keys;       // the keydowns the page saw
    std::string selection;  // of the field after it
  };
  const std::vector<Chord> chords = {
      {"cmd+a", "", R"(["a meta"])", "[0,11]"},
      {"cmd+shift+k", "", R"(["k meta shift"])", "[11,11]"},
      {"++", "", R"(["+"])", "[11,11]"},
      {"ctrl+=",
       "zoom_keys_refused: ctrl+= would zoom the page, which is refused. Use computer({ action: \"zoom\", region }) "
       "to look closer.",
       "[]", "[11,11]"},
  };
  for (const Chord& c : chords) {
    SCOPED_TRACE(c.text);
    focus("k");
    const std::string args = R"("action": "key", "text": )" + q(c.text) + R"(, "actionSummary": "Presses keys")";
    if (c.error.empty()) {
      EXPECT_EQ(number_at(acted(args), "pressed"), 1);
    } else {
      EXPECT_EQ(refused(args), c.error);
    }
    EXPECT_EQ(keys_seen(), c.keys);
    EXPECT_EQ(selection(), c.selection);
  }

  focus("k");
  const Value repeated =
      acted(R"("action": "key", "text": "Backspace", "repeat": 3, "actionSummary": "Deletes three letters")");
  EXPECT_EQ(number_at(repeated, "pressed"), 3) << json(repeated);
  EXPECT_EQ(page("return document.getElementById('k').value"), Value("hello wo"));
  EXPECT_EQ(keys_seen(), R"(["Backspace","Backspace","Backspace"])");

  focus("area");
  const Value typed = acted(R"("action": "type", "text": "first line\nsecond", "actionSummary": "Types two lines")");
  EXPECT_EQ(number_at(typed, "typed"), 16) << json(typed);
  EXPECT_EQ(page("return document.getElementById('area').value"), Value("first line\nsecond"));
}

// ---- GIF ----

TEST_F(BrowserComputerProgramTest, ARecordingOfFiveActionsIsExportedAsAGifWithItsLabels) {
  orvex_testing::Nginx nginx;
  orvex_testing::write_file(
      nginx.root() / "rec.html",
      page_of("Rec", "<input id=\"k\" value=\"abc\" style=\"position:absolute;left:20px;top:20px;width:200px\">"
                     "<div style=\"height:3000px\"></div>"));
  ASSERT_TRUE(launch(true, own_temp()));
  ASSERT_TRUE(open(nginx.url("/rec.html")));

  EXPECT_EQ(number_at(gif(R"("action": "start_recording")"), "frames"), 1);
  const std::string field = coordinate(centre("k"));
  (void)acted(R"("action": "left_click", "coordinate": )" + field + R"(, "actionSummary": "Focuses the field")");
  (void)acted(R"("action": "key", "text": "End", "actionSummary": "Goes to the end")");
  (void)acted(R"("action": "type", "text": "d", "actionSummary": "Types a d")");
  (void)acted(R"("action": "hover", "coordinate": [100, 100])");
  (void)acted(R"("action": "scroll", "scrollDirection": "down")");
  const Value stopped = gif(R"("action": "stop_recording")");
  EXPECT_EQ(number_at(stopped, "frames"), 7) << json(stopped);
  EXPECT_FALSE(flag_at(stopped, "recording"));

  const Value exported = gif(R"("action": "export", "filename": "five")");
  const fs::path path = text_at(exported, "path");
  EXPECT_EQ(path.filename(), "five.gif") << json(exported);
  const fs::path folder = path.parent_path();
  EXPECT_EQ(folder.filename(), "orvex-recordings");
  EXPECT_EQ(number_at(exported, "frames"), 7);
  const auto read = orvex_testing::run_capture("giftext -e " + orvex_testing::shell_quoted(path.string()));
  ASSERT_TRUE(read.has_value()) << "giftext did not run";
  std::size_t images = 0;
  for (std::size_t at = 0; (at = read->find("Image #", at)) != std::string::npos; ++at) ++images;
  EXPECT_EQ(images, 7u) << *read;
  std::size_t delays = 0;
  for (std::size_t at = 0; (at = read->find("DelayTime: 70\n", at)) != std::string::npos; ++at) ++delays;
  EXPECT_EQ(delays, 7u) << *read;
  // The loop block: "NETSCAPE2.0", a sub-block of 3 bytes, 1 and a count of 0 (for ever).
  EXPECT_NE(orvex_fs::read_file(path).value_or("").find(std::string("NETSCAPE2.0\x03\x01\x00\x00", 15)),
            std::string::npos);

  EXPECT_EQ(text_at(exported, "labelsPath"), (folder / "five.labels.json").string());
  const Value labels =
      orvex_json::read(orvex_fs::read_file(folder / "five.labels.json").value_or("")).value_or(Value());
  std::vector<std::string> written;
  for (const Value& l : labels.is_array() ? labels.as_array() : orvex_json::Array{}) {
    written.push_back(text_at(l, "label"));
  }
  EXPECT_EQ(written, (std::vector<std::string>{"start", "Focuses the field", "Goes to the end", "Types a d", "hover",
                                               "scroll", "stop"}));

  // A name that climbs out keeps only its last segment, inside the folder.
  const Value climbed = gif(R"("action": "export", "filename": "../x")");
  EXPECT_EQ(text_at(climbed, "path"), (folder / "x.gif").string()) << json(climbed);
  EXPECT_TRUE(fs::exists(folder / "x.gif"));
  EXPECT_FALSE(fs::exists(folder.parent_path() / "x.gif"));
}

// ---- end to end ----

// A WebSocket client watches while a click is aimed off a screenshot: the blue button's centre is
// read from the picture's pixels, and the page, the audit log and the client all see the click.
TEST_F(BrowserComputerProgramTest, AClickReadOffAScreenshotIsSeenByThePageTheAuditLogAndTheWebSocket) {
  orvex_testing::Nginx nginx;
  orvex_testing::write_file(
      nginx.root() / "target.html",
      page_of("Target", "<button id=\"go\" style=\"position:absolute;left:330px;top:210px;width:120px;height:90px;"
                        "background:#1e64c8;border:0;padding:0\""
                        " onclick=\"window.hit = [event.clientX, event.clientY]\"></button>"));
  ASSERT_TRUE(launch(true, own_temp()));
  ASSERT_TRUE(open(nginx.url("/target.html")));

  namespace beast = boost::beast;
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  beast::websocket::stream<asio::ip::tcp::socket> ws(io);
  asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port_)));
  ws.handshake("127.0.0.1", std::string("/?token=") + orvex_testing::kLaunchToken);

  const Value shot = acted(R"("action": "screenshot")");
  const std::string png = text_at(shot, "path");
  const int width = static_cast<int>(number_at(shot, "width"));
  const int height = static_cast<int>(number_at(shot, "height"));
  constexpr std::string_view kBlue = "1E64C8";
  // A grid finer than the button finds a pixel of it; its edges are then walked to.
  std::optional<Point> inside;
  for (int y = 20; y < height && !inside; y += 60) {
    for (int x = 20; x < width && !inside; x += 80) {
      if (pixel(png, x, y) == kBlue) inside = Point{static_cast<double>(x), static_cast<double>(y)};
    }
  }
  ASSERT_TRUE(inside.has_value()) << "no blue button in " << png;
  const auto edge = [&](int x, int y, int dx, int dy) {
    while (x + dx >= 0 && y + dy >= 0 && x + dx < width && y + dy < height && pixel(png, x + dx, y + dy) == kBlue) {
      x += dx;
      y += dy;
    }
    return dx != 0 ? x : y;
  };
  const int ix = static_cast<int>(inside->x);
  const int iy = static_cast<int>(inside->y);
  const Point middle{(edge(ix, iy, -1, 0) + edge(ix, iy, 1, 0)) / 2.0,
                     (edge(ix, iy, 0, -1) + edge(ix, iy, 0, 1)) / 2.0};
  EXPECT_NEAR(middle.x, 390, 1);
  EXPECT_NEAR(middle.y, 255, 1);

  const std::string summary = "Presses the blue Go button";
  const std::string request = R"({"id": "1", "cmd": "browser.computer", "args": {)" + at() +
                              R"(, "action": "left_click", "coordinate": )" + coordinate(middle) +
                              R"(, "actionSummary": )" + q(summary) + "}}";
  ws.write(asio::buffer(request));
  Value caption;
  Value answer;
  // Read until the click is answered; events sent before the answer of a later ping have all
  // been delivered by then.
  bool pinged = false;
  for (;;) {
    beast::flat_buffer buffer;
    ws.read(buffer);
    const Value message = orvex_testing::json(beast::buffers_to_string(buffer.data()));
    const Value* event = message.find("event");
    const Value* payload = event != nullptr && event->is_object() ? event : &message;
    if (text_at(*payload, "event") == "input.cursor" && text_at(*payload, "label") == summary) caption = *payload;
    if (text_at(message, "id") == "1") {
      answer = message;
      if (!caption.is_null()) break;
      ws.write(asio::buffer(std::string(R"({"id": "2", "cmd": "system.ping", "args": {}})")));
      pinged = true;
    }
    if (pinged && text_at(message, "id") == "2") break;
  }
  EXPECT_TRUE(flag_at(answer, "ok")) << json(answer);
  ASSERT_TRUE(caption.is_object()) << "no caption reached the WebSocket";
  EXPECT_EQ(text_at(caption, "action"), "left_click") << json(caption);
  EXPECT_EQ(text_at(caption, "windowId"), tab_) << json(caption);

  EXPECT_EQ(json(page("return window.hit || null")), "[" + std::to_string(static_cast<int>(middle.x)) + "," +
                                                         std::to_string(static_cast<int>(middle.y)) + "]");
  const std::string audit = orvex_fs::read_file(home() / ".orvex-desktop" / "audit.jsonl").value_or("");
  std::optional<Value> record;
  for (std::size_t start = 0; start < audit.size();) {
    std::size_t end = audit.find('\n', start);
    if (end == std::string::npos) end = audit.size();
    if (auto line = orvex_json::read(audit.substr(start, end - start)); line && text_at(*line, "subject") == summary) {
      record = *line;
    }
    start = end + 1;
  }
  ASSERT_TRUE(record.has_value()) << audit;
  EXPECT_EQ(text_at(*record, "kind"), "browser") << json(*record);
  EXPECT_EQ(text_at(*record, "action"), "left_click");
  EXPECT_EQ(text_at(*record, "recipient"), "127.0.0.1");
  EXPECT_EQ(text_at(*record, "note"), tab_);
}

}  // namespace
