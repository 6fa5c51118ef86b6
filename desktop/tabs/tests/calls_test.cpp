// Opening tabs and tabbed windows on the real registry, the fake native views and a recording tabs
// environment: which of a named host, a browser window or a new package window `tabs.open` goes
// to, its refusals and their order, the browser window a new browser tab goes into, and whether a
// strip holds unsaved changes.
#include "desktop/tabs/calls.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/windows/tests/eval_recorder.h"  // before the tabs fixture, which uses it
#include "desktop/tabs/tests/tabs_fixture.h"
#include "desktop/windows/building.h"
#include "desktop/windows/tests/fixture.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "libs/testing/json.h"

namespace orvex_tabs::windows::tabs::calls {
namespace {

using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_json::Value;
using orvex_testing::eventually;
using orvex_testing::json;
using orvex_windows::testing::text_of;
using Strings = std::vector<std::string>;

// The tabs' fixture in workspace "a" of "a" and "b", with the package "edit" declaring tabs, and
// what the opening tests read back.
struct Opening : orvex_tabs::testing::TabsFixture {
  Opening() {
    s.f.set_workspaces({{"a", std::nullopt}, {"b", std::nullopt}}, "a");
    orvex_wm_types::manifest::AppManifest edit;
    edit.id = "edit";
    edit.tabs.emplace();
    edit.tabs->max = 8;
    leaves->give_manifest(std::move(edit));
  }
  // New browser windows are built off the calling thread: they end before the fixture goes.
  ~Opening() {
    EXPECT_TRUE(eventually([] { return orvex_windows::windows::builds_running() == 0; }));
  }

  std::string open_text(std::string_view args) {
    return text_of(orvex_engine::block_on(s.engine, open_command(host(), json(std::string(args)))));
  }
  // A top-level browser window in workspace "a" at stacking `z` holding `n` members ("<id>-1",
  // ... after itself), showing its last member.
  void browser(const std::string& id, std::size_t n = 1, std::int32_t z = 0) {
    Strings members{id};
    for (std::size_t i = 1; i < n; ++i) members.push_back(id + "-" + std::to_string(i));
    if (n == 1) {
      window(id);
    } else {
      strip(id, members, members.back());
    }
    auto state = lock();
    WindowInfo* w = state->find(id);
    w->workspace_id = "a";
    w->z = z;
    // The members stack above their host: only the top-level check keeps them from being chosen.
    for (std::size_t i = 1; i < n; ++i) state->find(members[i])->z = z + 10;
  }
  // "b1 b1-1 [p1]": the window's strip with its shown member in brackets; "-" without one.
  std::string strip_text(std::string_view id) {
    auto state = lock();
    const WindowInfo* w = state->find(id);
    if (w == nullptr) return "missing";
    if (w->tabs.empty()) return "-";
    std::string out;
    for (const std::string& member : w->tabs) {
      if (!out.empty()) out += " ";
      out += member == w->active_tab ? "[" + member + "]" : member;
    }
    return out;
  }
  std::string url_of(std::string_view id) {
    auto state = lock();
    const WindowInfo* w = state->find(id);
    return w == nullptr ? "missing" : w->url.value_or("-");
  }
  std::string kind_of(std::string_view id) {
    auto state = lock();
    const WindowInfo* w = state->find(id);
    return w == nullptr ? "missing" : std::string(orvex_json::word_of(w->kind));
  }
  std::optional<std::string> focused() { return lock()->focused; }
  std::size_t window_count() { return lock()->windows.size(); }
};

// A package window opener that answers `answer` and records what it was asked.
void opener_answering(Opening& o, std::string answer) {
  o.leaves->script_open([answer](orvex_host::host::Host&, const seams::OpenRequest& request) -> Result<Value> {
    if (request.package_id == "broken") {
      return std::unexpected(ApiError(orvex_wm_types::error::code::app_error, "no room"));
    }
    EXPECT_FALSE(request.agent.has_value());
    EXPECT_FALSE(request.role.has_value());
    EXPECT_EQ(request.reason, "script");
    EXPECT_EQ(request.restore ? orvex_json::to_string(*request.restore) : "absent", R"({"doc":1})");
    return json(answer);
  });
}

TEST(TabsOpen, GoesToTheNamedHostABrowserWindowOrANewPackageWindowAndRefusesTheRest) {
  struct Case {
    const char* name;
    std::function<void(Opening&)> arrange;
    const char* args;
    std::string answer;
    std::function<void(Opening&)> check = {};
  };
  const auto nothing = [](Opening&) {};
  const std::string nothing_to_open = "invalid_args: " + std::string(kNothingToOpen);
  const Case cases[] = {
      // ---- the kind is checked first ----
      {"a terminal kind with a terminal host is refused", [](Opening& o) { o.window("term", WindowKind::Terminal); },
       R"({"kind": "terminal", "hostId": "term"})", "unsupported: only package and browser windows hold tabs"},
      {"a terminal kind is refused before the host is looked up", nothing, R"({"kind": "terminal", "hostId": "zz"})",
       "unsupported: only package and browser windows hold tabs"},
      {"a word that is no kind is refused the same way", nothing, R"({"kind": "spaceship"})",
       "unsupported: only package and browser windows hold tabs"},
      // ---- nothing to open into ----
      {"empty arguments", nothing, "{}", nothing_to_open},
      {"null arguments", nothing, "null", nothing_to_open},
      {"kind app without appId", nothing, R"({"kind": "app"})", nothing_to_open},
      {"newWindow alone is read nowhere", [](Opening& o) { o.browser("b1"); }, R"({"newWindow": true})",
       nothing_to_open},
      {"a key of the wrong type does not decode", nothing, R"({"hostId": 7})", "invalid_args"},
      // ---- a named host ----
      {"a tab names its host", [](Opening& o) { o.browser("b1", 2); }, R"({"hostId": "b1-1"})",
       R"({"tabId":"p1","hostId":"b1","newWindow":false})",
       [](Opening& o) { EXPECT_EQ(o.strip_text("b1"), "b1 b1-1 [p1]"); }},
      {"a package host with its own package and kind", [](Opening& o) { o.window("pkg", WindowKind::App, "edit"); },
       R"({"hostId": "pkg", "kind": "app", "appId": "edit", "params": {"doc": 1}, "activate": false})",
       R"({"tabId":"p1","hostId":"pkg","newWindow":false})",
       [](Opening& o) {
         EXPECT_EQ(o.strip_text("pkg"), "[pkg] p1") << "left behind";
         EXPECT_EQ(o.leaves->calls_starting("open_app"), Strings{}) << "hostId wins over appId";
       }},
      {"a browser host named with kind app", [](Opening& o) { o.browser("b1"); }, R"({"hostId": "b1", "kind": "app"})",
       "invalid_args: b1 is a Browser window, not a App one: one window holds one kind"},
      {"a package host named with another package", [](Opening& o) { o.window("pkg", WindowKind::App, "edit"); },
       R"({"hostId": "pkg", "appId": "other"})",
       "invalid_args: pkg is a window of edit, not other: one window holds one package"},
      {"a browser host named with a package", [](Opening& o) { o.browser("b1"); }, R"({"hostId": "b1", "appId": "edit"})",
       "invalid_args: b1 is a window of no package, not edit: one window holds one package"},
      {"an unknown host", nothing, R"({"hostId": "zz", "kind": "browser"})", "not_found: no window zz"},
      {"a host that cannot hold tabs", [](Opening& o) { o.window("term", WindowKind::Terminal); },
       R"({"hostId": "term"})",
       "invalid_args: window term cannot hold tabs: its package does not declare \"tabs\" in its manifest"},
      {"a full named host", [](Opening& o) { o.browser("b1", 8); }, R"({"hostId": "b1"})",
       "limit: b1 already holds 8 tabs, the most it may"},
      // ---- a browser tab ----
      {"kind browser ignores appId and takes the browser window", [](Opening& o) { o.browser("b1"); },
       R"({"kind": "browser", "appId": "edit", "params": {"url": " https://a.test/ "}})",
       R"({"tabId":"p1","hostId":"b1","newWindow":false})",
       [](Opening& o) {
         EXPECT_EQ(o.url_of("p1"), "https://a.test/");
         EXPECT_EQ(o.leaves->calls_starting("open_app"), Strings{});
       }},
      {"a null hostId is no hostId", [](Opening& o) { o.browser("b1"); }, R"({"hostId": null, "kind": "browser"})",
       R"({"tabId":"p1","hostId":"b1","newWindow":false})"},
      {"a window of 7 takes the 8th, right after its shown tab, shown and focused",
       [](Opening& o) {
         o.browser("b1", 7);
         o.lock()->find("b1")->active_tab = "b1-2";
         o.window("pkg", WindowKind::App, "edit");
         o.lock()->focused = "pkg";
       },
       R"({"kind": "browser"})", R"({"tabId":"p1","hostId":"b1","newWindow":false})",
       [](Opening& o) {
         EXPECT_EQ(o.strip_text("b1"), "b1 b1-1 b1-2 [p1] b1-3 b1-4 b1-5 b1-6");
         EXPECT_EQ(o.url_of("p1"), "about:blank") << "no params";
         EXPECT_EQ(o.focused(), "b1");
       }},
      {"activate false leaves the tab behind the shown one and the focus where it was",
       [](Opening& o) {
         o.browser("b1", 2);
         o.window("pkg", WindowKind::App, "edit");
         o.lock()->focused = "pkg";
       },
       R"({"kind": "browser", "activate": false, "params": {"url": "   "}})",
       R"({"tabId":"p1","hostId":"b1","newWindow":false})",
       [](Opening& o) {
         EXPECT_EQ(o.strip_text("b1"), "b1 [b1-1] p1");
         EXPECT_EQ(o.url_of("p1"), "about:blank") << "a blank url";
         EXPECT_EQ(o.focused(), "pkg");
       }},
      {"the highest z wins, the later of equals", [](Opening& o) {
         o.browser("b1", 1, 1);
         o.browser("b2", 1, 5);
         o.browser("b3", 1, 5);
       },
       R"({"kind": "browser"})", R"({"tabId":"p1","hostId":"b3","newWindow":false})"},
      {"full windows (and their tabs) make a new window", [](Opening& o) {
         o.browser("b1", 8);
         o.browser("b2", 8);
       },
       R"({"kind": "browser", "params": {"url": "https://a.test/"}})",
       R"({"tabId":"p1","hostId":"p1","newWindow":true})",
       [](Opening& o) {
         EXPECT_EQ(o.kind_of("p1"), "browser");
         EXPECT_EQ(o.url_of("p1"), "https://a.test/");
       }},
      {"newWindow true opens a window though one could take the tab", [](Opening& o) { o.browser("b1"); },
       R"({"kind": "browser", "newWindow": true})", R"({"tabId":"p1","hostId":"p1","newWindow":true})",
       [](Opening& o) {
         EXPECT_EQ(o.url_of("p1"), "about:blank");
         EXPECT_EQ(o.strip_text("b1"), "-");
       }},
      {"a private window is never chosen", [](Opening& o) {
         o.browser("b1");
         o.lock()->private_stores["b1"] = "k1";
       },
       R"({"kind": "browser"})", R"({"tabId":"p1","hostId":"p1","newWindow":true})"},
      {"a window of another workspace is never chosen", [](Opening& o) {
         o.browser("b1");
         o.lock()->find("b1")->workspace_id = "b";
       },
       R"({"kind": "browser"})", R"({"tabId":"p1","hostId":"p1","newWindow":true})"},
      {"another kind of window is never chosen", [](Opening& o) { o.window("pkg", WindowKind::App, "edit"); },
       R"({"kind": "browser"})", R"({"tabId":"p1","hostId":"p1","newWindow":true})"},
      // ---- a new package window ----
      {"appId opens a window of the package with params", [](Opening& o) { opener_answering(o, R"({"windowId":"p9"})"); },
       R"({"appId": "edit", "kind": "app", "params": {"doc": 1}, "activate": false})",
       R"({"tabId":"p9","hostId":"p9","newWindow":true})",
       [](Opening& o) { EXPECT_EQ(o.leaves->calls_starting("open_app"), Strings{"open_app edit script"}); }},
      {"an opener naming no window gives empty ids", [](Opening& o) { opener_answering(o, R"({"windowId":7})"); },
       R"({"appId": "edit", "params": {"doc": 1}})", R"({"tabId":"","hostId":"","newWindow":true})"},
      {"the opener's refusal is the answer", [](Opening& o) { opener_answering(o, "{}"); }, R"({"appId": "broken"})",
       "app_error: no room"},
      {"without a package system", nothing, R"({"appId": "edit"})",
       "unsupported: apps.open is not wired in this workbench"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opening o;
    c.arrange(o);
    const std::size_t before = o.window_count();
    const std::string got = o.open_text(c.args);
    if (c.answer.find(':') == std::string::npos) {
      EXPECT_EQ(got.substr(0, got.find(':')), c.answer) << got;
    } else {
      EXPECT_EQ(got, c.answer);
    }
    if (got.front() != '{') EXPECT_EQ(o.window_count(), before) << "a refusal changes nothing";
    if (c.check) c.check(o);
  }
}

TEST(TabsOpen, TheBrowserToolsWindowIsAlwaysNewAndBlank) {
  Opening o;
  o.browser("b1");
  EXPECT_EQ(text_of(orvex_engine::block_on(o.s.engine, open_browser_window(o.host()))),
            R"({"tabId":"p1","hostId":"p1","newWindow":true})");
  EXPECT_EQ(o.kind_of("p1"), "browser");
  EXPECT_EQ(o.url_of("p1"), "about:blank");
  EXPECT_EQ(o.strip_text("b1"), "-");
}

TEST(TabsOpen, AStripIsDirtyWhenAnyMembersPageReportedUnsavedChanges) {
  Opening o;
  o.browser("h", 3);  // h, h-1, h-2
  o.browser("plain");
  o.browser("orphan");
  {
    auto state = o.lock();
    state->page_titles["h-1"].dirty = true;
    state->page_titles["h-2"].title = "clean page";
    state->page_titles["plain"].dirty = false;
    state->find("orphan")->host_id = "gone";
    state->page_titles["orphan"].dirty = true;
  }
  for (const char* member : {"h", "h-1", "h-2"}) EXPECT_TRUE(window_dirty(o.host(), member)) << member;
  EXPECT_FALSE(window_dirty(o.host(), "plain"));
  EXPECT_FALSE(window_dirty(o.host(), "orphan")) << "a tab whose host is gone";
  EXPECT_FALSE(window_dirty(o.host(), "zz"));
  o.lock()->page_titles["plain"].dirty = true;
  EXPECT_TRUE(window_dirty(o.host(), "plain")) << "a window without tabs is its own strip";
}

}  // namespace
}  // namespace orvex_tabs::windows::tabs::calls
