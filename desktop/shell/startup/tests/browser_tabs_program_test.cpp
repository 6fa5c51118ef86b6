// Browser tabs on the real program: the windowed `orvex-desktop` on the test's X display, started
// with a saved browser window on nginx pages. A page's link that asks for a new window opens a tab
// right after it (behind while Ctrl is held), a new window once the strip is full, and a sized
// `window.open` is left to the registry's popup; the browser keys, typed with xdotool, pick, step
// and open tabs, leave alone what they cannot do, select the frame's address field and toggle the
// sidebar. `tabs.open` of browser pages opens a window for the first and tabs of it after the
// shown tab for the rest. A hidden tab is pictured without being shown (the port's client, standing
// for the person on the test route, is not asked; a script is, on a card), a page command sent to
// a tabbed window reaches the tab it shows, and each tab command answers its declared keys.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "desktop/shell/startup/tests/window_fixture.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/base64.h"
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
using orvex_startup_testing::kWindowDeadline;
using orvex_startup_testing::result_of;
using orvex_startup_testing::text_at;
using orvex_startup_testing::number_at;

// The id of the first top-level window of `kind` in a `window.list` answer, empty when there is none.
std::string first_of_kind(const Value& listed, std::string_view kind) {
  const Value* windows = listed.find("windows");
  if (windows == nullptr || !windows->is_array()) return {};
  for (const Value& w : windows->as_array()) {
    if (text_at(w, "kind") == kind && text_at(w, "hostId").empty()) return text_at(w, "id");
  }
  return {};
}

// One member of a strip as `tabs.list` gives it.
struct Member {
  std::string id;
  std::string url;
  bool active = false;
};

class BrowserTabsProgramTest : public orvex_startup_testing::PortProgramTest {
 protected:
  // The isolated test route lets the port's client evaluate in frame pages too.
  BrowserTabsProgramTest() : PortProgramTest("orvex-browser-tabs") { mark_test_profile(); }

  // Serves `pages` (name → body) and saves one browser window whose host shows the first page and
  // whose tabs are the others, in order; the host is shown.
  void save_window(const std::vector<std::pair<std::string, std::string>>& pages) {
    for (const auto& [name, body] : pages) {
      orvex_testing::write_file(nginx_.root() / name, "<!doctype html><title>" + name + "</title>" + body);
    }
    std::string tabs;
    for (std::size_t i = 1; i < pages.size(); ++i) {
      if (!tabs.empty()) tabs += ", ";
      tabs += R"({"kind": "browser", "url": )" + orvex_json::quoted(url(pages[i].first)) + "}";
    }
    orvex_testing::write_file(
        home() / ".orvex-desktop" / "settings.json",
        R"({"activeWorkspace": "ws-1", "workspaces": [{"id": "ws-1", "name": "one", "sources": []}], )"
        // A script's answer is waited for in line however long a loaded machine takes.
        R"("code": {"inlineWaitMs": 120000}})");
    orvex_testing::write_file(
        home() / ".orvex-desktop" / "session.json",
        R"({"version": 2, "windows": [{"kind": "browser", "z": 0, )"
        R"("rect": {"x": 40, "y": 60, "width": 900, "height": 600}, "url": )" +
            orvex_json::quoted(url(pages[0].first)) + R"(, "workspaceId": "ws-1", "tabs": [)" + tabs +
            R"(], "active": 0}]})");
  }
  std::string url(std::string_view page) const { return nginx_.url("/" + std::string(page)); }

  // Starts the program (on the isolated test route unless `test_route` is false), waits for the
  // restore and the first-run guide after it, closes the guide and answers the restored window's id.
  std::string start(bool test_route = true) {
    if (!launch(test_route)) return {};
    std::string guide;
    std::string browser;
    EXPECT_TRUE(orvex_testing::eventually(
        [&] {
          const Value listed = list();
          guide = first_of_kind(listed, "onboarding");
          browser = first_of_kind(listed, "browser");
          return !guide.empty() && !browser.empty();
        },
        kWindowDeadline))
        << launch_->err() << launch_->out() << orvex_json::to_string(list());
    (void)call("window.close", R"({"windowId": )" + orvex_json::quoted(guide) + "}");
    EXPECT_TRUE(orvex_testing::eventually([&] { return (xid_ = main_xid()) != 0; }, kWindowDeadline));
    return browser;
  }

  Value list() const { return result_of(call("window.list")); }
  Value record(std::string_view id) const {
    const Value listed = list();
    const Value* windows = listed.find("windows");
    if (windows == nullptr || !windows->is_array()) return Value();
    for (const Value& w : windows->as_array()) {
      if (text_at(w, "id") == id) return w;
    }
    return Value();
  }
  std::vector<Member> strip(std::string_view host) const {
    std::vector<Member> out;
    const Value listed = result_of(call("tabs.list", R"({"hostId": )" + orvex_json::quoted(host) + "}"));
    const Value* tabs = listed.find("tabs");
    if (tabs == nullptr || !tabs->is_array()) return out;
    for (const Value& tab : tabs->as_array()) {
      const Value* active = tab.find("active");
      out.push_back({text_at(tab, "id"), text_at(tab, "url"), active != nullptr && *active == Value(true)});
    }
    return out;
  }
  std::string active_of(std::string_view host) const {
    for (const Member& m : strip(host)) {
      if (m.active) return m.id;
    }
    return {};
  }
  std::vector<std::string> urls_of(std::string_view host) const {
    std::vector<std::string> out;
    for (const Member& m : strip(host)) out.push_back(m.url);
    return out;
  }
  // The top-level browser windows other than `except`, by url.
  std::vector<std::string> other_browsers(std::string_view except) const {
    std::vector<std::string> out;
    const Value listed = list();
    const Value* windows = listed.find("windows");
    if (windows == nullptr || !windows->is_array()) return out;
    for (const Value& w : windows->as_array()) {
      if (text_at(w, "kind") == "browser" && text_at(w, "hostId").empty() && text_at(w, "id") != except) {
        out.push_back(text_at(w, "url"));
      }
    }
    return out;
  }
  Value eval(std::string_view label, std::string_view script) const {
    const Value answer = result_of(call("system.surfaceEval", R"({"label": )" + orvex_json::quoted(label) +
                                                                   R"(, "script": )" + orvex_json::quoted(script) +
                                                                   "}"));
    const Value* value = answer.find("value");
    return value != nullptr ? *value : Value();
  }
  bool eventually_active(std::string_view host, const std::string& id) const {
    return orvex_testing::eventually([&] { return active_of(host) == id; }, kWindowDeadline);
  }
  bool close(std::string_view tab) const {
    return result_of(call("tabs.close", R"({"tabId": )" + orvex_json::quoted(tab) + R"(, "force": true})")).is_object();
  }
  bool activate(std::string_view tab) const {
    return result_of(call("tabs.activate", R"({"tabId": )" + orvex_json::quoted(tab) + "}")).is_object();
  }

  unsigned long main_xid() const {
    const std::optional<orvex_startup_testing::Geometry> window = orvex_startup_testing::main_window();
    return window ? window->id : 0;
  }
  bool xdotool(const std::string& args) const { return orvex_testing::run_capture("xdotool " + args).has_value(); }
  // Keys typed into the main window (XTEST, as a person's).
  bool keys(const std::string& names) const {
    return xdotool("windowfocus --sync " + std::to_string(xid_) + " key " + names);
  }

  // A point well inside the content of window `id`, once the view the window shows is there and
  // its page has loaded; none after the deadline.
  std::optional<std::pair<int, int>> content_point(std::string_view id) const {
    const Value rect = record(id).is_object() ? *record(id).find("rect") : Value();
    const int x = static_cast<int>(number_at(rect, "x") + number_at(rect, "width") - 80);
    const int y = static_cast<int>(number_at(rect, "y") + number_at(rect, "height") / 2);
    const std::string shown = "wm-content-" + active_of(id);
    const std::string probe = R"({"x": )" + std::to_string(x) + R"(, "y": )" + std::to_string(y) + "}";
    const bool ready = orvex_testing::eventually(
        [&] {
          const Value hit = result_of(call("system.hitTest", probe));
          return text_at(hit, "hit") == shown && eval(shown, "document.readyState") == Value("complete");
        },
        kWindowDeadline);
    if (!ready) return std::nullopt;
    return std::pair{x, y};
  }
  bool click(std::pair<int, int> at) const {
    return xdotool("mousemove --window " + std::to_string(xid_) + " " + std::to_string(at.first) + " " +
                   std::to_string(at.second) + " click 1");
  }

  orvex_testing::Nginx nginx_;
  unsigned long xid_ = 0;
};

// The whole page is one link that asks for a new window.
constexpr std::string_view kLinkPage =
    R"html(<a id="l" target="_blank" href="target.html" style="position:fixed;inset:0;display:block">go</a>)html";
// The whole page opens a sized window when clicked.
constexpr std::string_view kPopupPage =
    R"html(<div style="position:fixed;inset:0" )html"
    R"html(onclick="window.open('target.html', '', 'width=300,height=200')">pop</div>)html";

TEST_F(BrowserTabsProgramTest, PageRequestsOpenTabsAfterTheirPageWindowsWhenFullAndPopupsWhenSized) {
  orvex_testing::write_file(nginx_.root() / "target.html", "<!doctype html><title>target</title><p>target");
  save_window({{"link.html", std::string(kLinkPage)},
               {"t1.html", "<p>1"},
               {"t2.html", "<p>2"},
               {"t3.html", "<p>3"},
               {"t4.html", "<p>4"},
               {"t5.html", "<p>5"},
               {"popup.html", std::string(kPopupPage)}});
  const std::string host = start();
  ASSERT_FALSE(host.empty());
  ASSERT_EQ(strip(host).size(), 7u) << orvex_json::to_string(list());
  const std::string target = url("target.html");

  // Ctrl held: the 8th tab opens right after the page that asked, behind it.
  std::optional<std::pair<int, int>> at = content_point(host);
  ASSERT_TRUE(at.has_value()) << orvex_json::to_string(list());
  ASSERT_TRUE(xdotool("keydown ctrl"));
  ASSERT_TRUE(click(*at));
  // The tab is attached at the end of the strip first, then moved after its page.
  const auto placed = [&] {
    const std::vector<Member> now = strip(host);
    return now.size() == 8 && now.at(1).url == target;
  };
  const bool behind = orvex_testing::eventually(placed, kWindowDeadline);
  ASSERT_TRUE(xdotool("keyup ctrl"));
  ASSERT_TRUE(behind) << orvex_json::to_string(list()) << launch_->log();
  std::vector<Member> members = strip(host);
  EXPECT_EQ(members.at(1).url, target);
  EXPECT_FALSE(members.at(1).active);
  EXPECT_EQ(active_of(host), host);

  // Without Ctrl it comes to the front, again right after its page.
  ASSERT_TRUE(close(members.at(1).id));
  ASSERT_TRUE(orvex_testing::eventually([&] { return strip(host).size() == 7; }));
  at = content_point(host);
  ASSERT_TRUE(at.has_value());
  ASSERT_TRUE(click(*at));
  ASSERT_TRUE(orvex_testing::eventually(placed, kWindowDeadline)) << orvex_json::to_string(list()) << launch_->log();
  members = strip(host);
  EXPECT_TRUE(eventually_active(host, members.at(1).id));

  // A sized window.open is the registry's popup: neither a tab nor a browser window.
  ASSERT_TRUE(activate(members.back().id));
  at = content_point(host);
  ASSERT_TRUE(at.has_value());
  // On a loaded machine the first click can come before the page just shown takes input: as a
  // person would, click again while nothing happened.
  const auto popped = [&] {
    return launch_->log().find("asked for a new window at " + target + ": Popup") != std::string::npos;
  };
  bool asked = false;
  for (int attempt = 0; attempt < 6 && !asked; ++attempt) {
    ASSERT_TRUE(click(*at));
    asked = orvex_testing::eventually(popped, std::chrono::seconds(15));
  }
  EXPECT_TRUE(asked) << launch_->log();
  EXPECT_EQ(strip(host).size(), 8u);
  EXPECT_EQ(other_browsers(host), std::vector<std::string>{});

  // The strip is full: the link opens a new browser window instead.
  ASSERT_TRUE(activate(host));
  at = content_point(host);
  ASSERT_TRUE(at.has_value());
  ASSERT_TRUE(click(*at));
  EXPECT_TRUE(orvex_testing::eventually([&] { return other_browsers(host) == std::vector<std::string>{target}; },
                                        kWindowDeadline))
      << orvex_json::to_string(list()) << launch_->log();
  EXPECT_EQ(strip(host).size(), 8u);
}

TEST_F(BrowserTabsProgramTest, BrowserKeysPickStepOpenTabsAndToggleTheSidebar) {
  save_window({{"k0.html", "<p>0"}, {"k1.html", "<p>1"}, {"k2.html", "<p>2"}});
  const std::string host = start();
  ASSERT_FALSE(host.empty());
  std::vector<Member> members = strip(host);
  ASSERT_EQ(members.size(), 3u) << orvex_json::to_string(list());
  ASSERT_TRUE(content_point(host).has_value());
  (void)call("window.focus", R"({"windowId": )" + orvex_json::quoted(host) + "}");

  // Ctrl+3 shows the third; Ctrl+Tab on the last wraps to the first; Ctrl+0 is no shortcut, so
  // the Ctrl+2 after it is the next thing to happen.
  ASSERT_TRUE(keys("ctrl+3"));
  EXPECT_TRUE(eventually_active(host, members.at(2).id)) << launch_->log();
  ASSERT_TRUE(keys("ctrl+Tab"));
  EXPECT_TRUE(eventually_active(host, members.at(0).id));
  ASSERT_TRUE(keys("ctrl+shift+Tab"));
  EXPECT_TRUE(eventually_active(host, members.at(2).id)) << "Ctrl+Shift+Tab steps back";
  ASSERT_TRUE(keys("ctrl+0 ctrl+2"));
  EXPECT_TRUE(eventually_active(host, members.at(1).id));
  EXPECT_EQ(strip(host).size(), 3u);

  // Ctrl+T: a blank tab right after the shown one, shown, with the frame's address field selected.
  ASSERT_TRUE(keys("ctrl+t"));
  ASSERT_TRUE(orvex_testing::eventually([&] { return strip(host).size() == 4; }, kWindowDeadline)) << launch_->log();
  members = strip(host);
  EXPECT_EQ(members.at(2).url, "about:blank");
  EXPECT_TRUE(eventually_active(host, members.at(2).id));
  EXPECT_TRUE(orvex_testing::eventually([&] {
    return eval("wm-frame-" + host, "document.activeElement && document.activeElement.getAttribute('aria-label')") ==
           Value("Address");
  })) << launch_->log();

  // Up to 8 members; at 8 Ctrl+T is not taken, so the Ctrl+1 after it is what happens next.
  for (std::size_t n = 5; n <= 8; ++n) {
    ASSERT_TRUE(keys("ctrl+t"));
    ASSERT_TRUE(orvex_testing::eventually([&] { return strip(host).size() == n; }, kWindowDeadline)) << n;
  }
  ASSERT_TRUE(keys("ctrl+t ctrl+1"));
  EXPECT_TRUE(eventually_active(host, host));
  EXPECT_EQ(strip(host).size(), 8u);

  // Down to two members: Ctrl+3 is past the strip and not taken; Ctrl+Tab after it steps from the first.
  members = strip(host);
  for (std::size_t i = 2; i < members.size(); ++i) {
    ASSERT_TRUE(close(members[i].id));
  }
  ASSERT_TRUE(orvex_testing::eventually([&] { return strip(host).size() == 2; }));
  ASSERT_TRUE(activate(host));
  ASSERT_TRUE(content_point(host).has_value());
  (void)call("window.focus", R"({"windowId": )" + orvex_json::quoted(host) + "}");
  ASSERT_TRUE(keys("ctrl+3 ctrl+Tab"));
  EXPECT_TRUE(eventually_active(host, members.at(1).id));

  // Super+S closes the docked sidebar and opens it again.
  const auto docked = [&]() -> std::optional<bool> {
    const Value report = result_of(call("tabs.sidebar", R"({"windowId": )" + orvex_json::quoted(host) + "}"));
    const Value* on = report.find("docked");
    if (on == nullptr) return std::nullopt;
    return *on == Value(true);
  };
  ASSERT_EQ(docked(), std::optional<bool>(true))
      << orvex_json::to_string(call("tabs.sidebar", R"({"windowId": )" + orvex_json::quoted(host) + "}"));
  ASSERT_TRUE(keys("super+s"));
  EXPECT_TRUE(orvex_testing::eventually([&] { return docked() == std::optional<bool>(false); })) << launch_->log();
  ASSERT_TRUE(keys("super+s"));
  EXPECT_TRUE(orvex_testing::eventually([&] { return docked() == std::optional<bool>(true); })) << launch_->log();
}

TEST_F(BrowserTabsProgramTest, TabsOpenOfBrowserPagesOpensOneWindowAndItsTabsAfterTheShownOne) {
  orvex_testing::write_file(
      home() / ".orvex-desktop" / "settings.json",
      R"({"activeWorkspace": "ws-1", "workspaces": [{"id": "ws-1", "name": "one", "sources": []}]})");
  for (const char* page : {"a.html", "b.html", "c.html"}) {
    orvex_testing::write_file(nginx_.root() / page, std::string("<!doctype html><title>") + page + "</title><p>" + page);
  }
  // Only the first-run guide is open when the program is up; it is closed first.
  orvex_testing::LaunchOptions options = orvex_startup_testing::windowed(dir_, true);
  options.env.emplace_back("ORVEX_ISOLATED_TEST_ROUTE", "1");
  launch_.emplace(ORVEX_DESKTOP_BINARY, home(), options);
  const std::optional<int> port = launch_->port();
  ASSERT_TRUE(port.has_value()) << launch_->err();
  port_ = *port;
  std::string guide;
  ASSERT_TRUE(orvex_testing::eventually([&] { return !(guide = first_of_kind(list(), "onboarding")).empty(); },
                                        kWindowDeadline))
      << launch_->err() << launch_->out();
  (void)call("window.close", R"({"windowId": )" + orvex_json::quoted(guide) + "}");

  const auto open = [&](std::string_view page) {
    return result_of(call("tabs.open", R"({"kind": "browser", "params": {"url": )" + orvex_json::quoted(url(page)) +
                                           "}}"));
  };
  // The first page has no browser window to go into: a new window, its own host.
  const Value first = open("a.html");
  const std::string host = text_at(first, "hostId");
  ASSERT_FALSE(host.empty()) << orvex_json::to_string(first) << launch_->log();
  EXPECT_EQ(text_at(first, "tabId"), host);
  EXPECT_EQ(*first.find("newWindow"), Value(true));
  ASSERT_TRUE(orvex_testing::eventually([&] { return text_at(record(host), "url") == url("a.html"); }, kWindowDeadline))
      << orvex_json::to_string(list());

  // The second goes into that window, right after the tab it shows, and is shown.
  const Value second = open("b.html");
  EXPECT_EQ(text_at(second, "hostId"), host) << orvex_json::to_string(second);
  EXPECT_EQ(*second.find("newWindow"), Value(false));
  const std::string b = text_at(second, "tabId");
  EXPECT_EQ(urls_of(host), (std::vector<std::string>{url("a.html"), url("b.html")}));
  EXPECT_TRUE(eventually_active(host, b));
  EXPECT_EQ(other_browsers(host), std::vector<std::string>{}) << "one window";

  // With the first shown again, the third goes between the two.
  ASSERT_TRUE(activate(host));
  ASSERT_TRUE(eventually_active(host, host));
  const Value third = open("c.html");
  EXPECT_EQ(text_at(third, "hostId"), host) << orvex_json::to_string(third);
  EXPECT_EQ(urls_of(host), (std::vector<std::string>{url("a.html"), url("c.html"), url("b.html")}));
  EXPECT_TRUE(eventually_active(host, text_at(third, "tabId")));
  // Its page loads in the tab's own content view.
  EXPECT_TRUE(orvex_testing::eventually(
      [&] { return eval("wm-content-" + text_at(third, "tabId"), "document.readyState") == Value("complete"); },
      kWindowDeadline))
      << launch_->log();
  EXPECT_EQ(record(host).find("dirty") != nullptr ? *record(host).find("dirty") : Value(), Value(false));
}

}  // namespace

namespace {

// A page of one flat colour, edge to edge.
std::string flat_page(std::string_view colour) {
  return "<style>html,body{margin:0;height:100%;background:#" + std::string(colour) + "}</style>";
}

// The keys of an object answer, in order.
std::vector<std::string> keys_of(const Value& answer) {
  std::vector<std::string> out;
  if (!answer.is_object()) return out;
  for (const auto& [key, value] : answer.as_object()) out.push_back(key);
  return out;
}

}  // namespace

// The colour at the middle of a capture's picture, read from the picture written to `file`.
std::string colour_of(const Value& shot, const fs::path& file) {
  const Value* png = shot.find("png");
  if (png == nullptr || !png->is_string()) return "no picture: " + orvex_json::to_string(shot).substr(0, 300);
  auto bytes = orvex_text::base64_decode(png->as_string());
  if (!bytes) return "not base64";
  orvex_testing::write_file(file, *bytes);
  return orvex_startup_testing::pixel(file, static_cast<int>(number_at(shot, "width") / 2),
                                      static_cast<int>(number_at(shot, "height") / 2));
}

constexpr std::string_view kShotSource =
    "const c = await wm.tabs.capture(TAB); return { onScreen: c.onScreen, width: c.width, height: c.height, png: c.png };";

// A script that pictures `tab` and answers what it got, as `code.run`'s arguments.
std::string shot_script(std::string_view tab) {
  std::string source(kShotSource);
  source.replace(source.find("TAB"), 3, orvex_json::quoted(tab));
  return R"({"runId": "shot", "source": )" + orvex_json::quoted(source) + "}";
}

// On the isolated test route the port's client stands for the person, and so do the scripts it
// runs: a hidden tab is pictured at once (its page built first) without being shown. A page command
// sent to the tabbed window reaches the tab it shows and says which.
TEST_F(BrowserTabsProgramTest, HiddenTabsArePicturedWithoutShowingThemAndPageCommandsReachTheShownTab) {
  save_window({{"red.html", flat_page("c00000")}, {"green.html", flat_page("00a000")}, {"blue.html", flat_page("0000c0")}});
  const std::string host = start();
  ASSERT_FALSE(host.empty());
  const std::vector<Member> members = strip(host);
  ASSERT_EQ(members.size(), 3u) << orvex_json::to_string(list());
  const std::string green = members.at(1).id;
  const std::string blue = members.at(2).id;
  ASSERT_TRUE(eventually_active(host, host));

  // A flat page is a uniform picture, and says so.
  const Value shot = result_of(call("tabs.capture", R"({"tabId": )" + orvex_json::quoted(blue) + "}"));
  EXPECT_EQ(keys_of(shot), (std::vector<std::string>{"tabId", "hostId", "onScreen", "width", "height", "mime", "png",
                                                     "uniform", "note"}))
      << orvex_json::to_string(shot).substr(0, 300);
  EXPECT_EQ(text_at(shot, "hostId"), host);
  EXPECT_FALSE(orvex_startup_testing::flag_at(shot, "onScreen"));
  EXPECT_EQ(colour_of(shot, dir_.path() / "blue.png"), "0000C0");

  const Value ran = result_of(call("code.run", shot_script(green)));
  const Value* scripted = ran.find("result");
  ASSERT_NE(scripted, nullptr) << orvex_json::to_string(ran).substr(0, 400);
  EXPECT_FALSE(orvex_startup_testing::flag_at(*scripted, "onScreen"));
  EXPECT_EQ(colour_of(*scripted, dir_.path() / "green.png"), "00A000");
  EXPECT_EQ(active_of(host), host) << "a picture showed its tab";
  EXPECT_EQ(result_of(call("security.pending")), orvex_testing::json(R"({"pending": []})"));

  ASSERT_TRUE(activate(green));
  const Value navigated = result_of(call("browser.navigate", R"({"windowId": )" + orvex_json::quoted(host) +
                                                                   R"(, "url": )" + orvex_json::quoted(url("blue.html")) + "}"));
  EXPECT_EQ(text_at(navigated, "tabId"), green) << orvex_json::to_string(navigated);
  EXPECT_TRUE(orvex_testing::eventually([&] { return strip(host).at(1).url == url("blue.html"); }, kWindowDeadline))
      << orvex_json::to_string(call("tabs.list"));
  EXPECT_EQ(strip(host).at(0).url, url("red.html")) << "the host's own page is unchanged";
}

// Off the test route the port's client is not the person: its script's picture of a hidden tab
// waits on the person's card, which names the action, the tab and the window, and which the port
// cannot answer for the person. The program stops with the question open.
TEST_F(BrowserTabsProgramTest, AScriptsPictureOfAHiddenTabWaitsOnThePersonsCard) {
  save_window({{"red.html", flat_page("c00000")}, {"green.html", flat_page("00a000")}});
  const std::string host = start(false);
  ASSERT_FALSE(host.empty());
  const std::vector<Member> members = strip(host);
  ASSERT_EQ(members.size(), 2u) << orvex_json::to_string(list());
  const std::string green = members.at(1).id;

  Value ran;
  std::thread script([&] { ran = call("code.run", shot_script(green)); });
  const StopThenJoin joined{launch_, script};
  const Value card = first_pending_card();
  ASSERT_FALSE(card.is_null()) << launch_->log();
  EXPECT_EQ(text_at(card, "capability"), "tab.capture") << orvex_json::to_string(card);
  EXPECT_EQ(text_at(card, "subject"), green);
  // The tab's page is not built yet, so it shows no title.
  EXPECT_EQ(text_at(card, "title"), "Take a screenshot of 'Untitled' (" + green + ") in a browser window");
  EXPECT_EQ(text_at(card, "excludes"), "Clicking or typing in the tab, and any other tab.");
  const Value refused =
      call("security.resolve", R"({"id": )" + orvex_json::quoted(text_at(card, "id")) + R"(, "granted": true})");
  const Value* error = refused.find("error");
  EXPECT_EQ(error != nullptr ? text_at(*error, "code") : "", "consent_is_the_persons") << orvex_json::to_string(refused);
}

// Each tab command answers the keys its reply declares, one command after another on one strip.
TEST_F(BrowserTabsProgramTest, EachTabCommandAnswersItsDeclaredKeys) {
  save_window({{"a.html", flat_page("c00000")}, {"b.html", flat_page("00a000")}, {"c.html", flat_page("0000c0")}});
  const std::string host = start();
  ASSERT_FALSE(host.empty());
  const std::vector<Member> members = strip(host);
  ASSERT_EQ(members.size(), 3u) << orvex_json::to_string(list());
  const std::string b = members.at(1).id;
  const std::string c = members.at(2).id;
  const auto quoted = [](std::string_view text) { return orvex_json::quoted(text); };
  struct Case {
    std::string cmd;
    std::string args;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases = {
      {"tabs.list", R"({"hostId": )" + quoted(host) + "}", {"tabs"}},
      {"tabs.activate", R"({"tabId": )" + quoted(b) + "}", {"tabId", "hostId", "previous"}},
      {"tabs.move", R"({"tabId": )" + quoted(c) + R"(, "index": 0})", {"tabId", "hostId", "index"}},
      {"tabs.open", R"({"hostId": )" + quoted(host) + R"(, "params": {"url": )" + quoted(url("a.html")) + "}}",
       {"tabId", "hostId", "newWindow"}},
      {"tabs.capture", R"({"tabId": )" + quoted(b) + R"(, "scale": 0.5})",
       {"tabId", "hostId", "onScreen", "width", "height", "mime", "png", "uniform", "note"}},
      {"tabs.close", R"({"windowId": )" + quoted(c) + R"(, "force": true})", {"closed", "hostId"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.cmd);
    const Value answer = result_of(call(k.cmd, k.args));
    EXPECT_EQ(keys_of(answer), k.keys) << orvex_json::to_string(answer).substr(0, 300);
  }
  const Value listed = result_of(call("tabs.list", R"({"hostId": )" + quoted(host) + "}"));
  const Value* tabs = listed.find("tabs");
  ASSERT_TRUE(tabs != nullptr && tabs->is_array() && !tabs->as_array().empty());
  EXPECT_EQ(keys_of(tabs->as_array().front()),
            (std::vector<std::string>{"id", "hostId", "kind", "index", "active", "dirty", "needsYou", "title", "url"}))
      << "a browser tab has no package";
  // The sidebar answers its report; with pictures, where the frame's and the page's went and
  // their sizes as well.
  const Value report = result_of(call("tabs.sidebar", R"({"windowId": )" + quoted(host) + R"(, "snapshot": true})"));
  for (const char* key : {"framePng", "pagePng"}) {
    const Value* picture = report.find(key);
    ASSERT_NE(picture, nullptr) << key << orvex_json::to_string(report);
    EXPECT_EQ(keys_of(*picture), (std::vector<std::string>{"path", "width", "height"}));
  }
}
