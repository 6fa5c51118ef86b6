// The chrome's tab commands on the real registry, the fake native views and a recording tabs
// environment: which member each command means, who may address which window, what a window
// without tabs answers, the limits of new tabs, the sidebar's bare call, moves kept to the
// window asking, and a press on the title band passed on only when it was the person's.
#include "desktop/tabs/tab_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/native-views/input_provenance.h"
#include "desktop/tabs/browser.h"
#include "desktop/tabs/sidebar.h"
#include "desktop/windows/tests/eval_recorder.h"
#include "desktop/windows/tests/fixture.h"
#include "desktop/tabs/tests/tabs_fixture.h"
#include "desktop/windows/windows.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"

namespace orvex_tabs::tab_commands {
namespace {

using orvex_desktop_model::WindowKind;
using Strings = std::vector<std::string>;
namespace reg = ::orvex_windows::windows;

std::string text_of(const Answer& answer) {
  if (!answer) return answer.error();
  return orvex_json::to_json(*answer);
}

// The warnings of the tab commands logged since the last look.
Strings refusals_logged() {
  Strings out;
  for (auto& line : orvex_testing::captured_log().take()) {
    if (line.level == orvex_log::Level::warn && line.target == kLogTarget) out.push_back(std::move(line.text));
  }
  return out;
}

orvex_wm_types::manifest::AppManifest package(std::string id, std::optional<std::uint32_t> max) {
  orvex_wm_types::manifest::AppManifest m;
  m.id = std::move(id);
  if (max) {
    orvex_wm_types::manifest::tabs::TabsSpec spec;
    spec.max = *max;
    m.tabs = spec;
  }
  return m;
}

// A browser window "h" holding "t1" and "t2", a plain browser window "b" and another browser
// window "o" holding "o1".
struct Chrome : orvex_tabs::testing::TabsFixture {
  Chrome() {
    orvex_testing::captured_log().take();
    strip("h", {"h", "t1", "t2"});
    window("b");
    strip("o", {"o", "o1"});
  }
  Strings members(std::string_view id) {
    auto state = lock();
    const WindowInfo* w = state->find(id);
    return w == nullptr ? Strings{} : reg::tabs::tabs_of(*w);
  }
  void show(std::string_view host_id, std::optional<std::string> tab) {
    lock()->find(host_id)->active_tab = std::move(tab);
  }
  // A browser strip "s" of `n` members whose frame selects its address field when asked.
  void browser_of(std::size_t n) {
    Strings names{"s"};
    for (std::size_t i = 1; i < n; ++i) names.push_back("s" + std::to_string(i));
    strip("s", names);
    s.view(reg::frame_label("s"));
    s.f.fake_views->answer(reg::frame_label("s"), std::string(windows::tabs::browser::kFocusAddressScript),
                           seams::Result<orvex_json::Value>(orvex_json::Value()));
  }
  Answer activate(std::string_view caller, std::string_view id, std::optional<std::string_view> tab,
                  std::optional<std::int64_t> step, std::optional<std::uint64_t> index = {}) {
    return tab_activate(host(), caller, id, tab, step, index);
  }
  Answer new_tab(std::string caller, std::string id) {
    return orvex_engine::block_on(s.engine, tab_new(host(), std::move(caller), std::move(id)));
  }
};

constexpr std::string_view kFrameH = "wm-frame-h";

TEST(TabCommands, EachCommandActsOnTheMemberMeantAndOnlyForAPageThatMayAddressTheWindow) {
  struct Case {
    std::string_view name;
    std::function<void(Chrome&)> given;
    std::function<Answer(Chrome&)> command;
    std::string answer;  // the JSON, or the one line of text
    std::function<void(Chrome&)> then = {};
    Strings logged = {};
  };
  const Case cases[] = {
      // ---- activating ----
      {"step 1 on the last member shows the first", [](Chrome& c) { c.show("h", "t2"); },
       [](Chrome& c) { return c.activate(kFrameH, "h", {}, 1); },
       R"({"tabId":"h","hostId":"h","previous":"t2"})"},
      {"step -1 on the first member shows the last", [](Chrome&) {},
       [](Chrome& c) { return c.activate(kFrameH, "h", {}, -1); },
       R"({"tabId":"t2","hostId":"h","previous":"h"})"},
      {"step 5 from the first of 3 shows the third", [](Chrome&) {},
       [](Chrome& c) { return c.activate(kFrameH, "h", {}, 5); },
       R"({"tabId":"t2","hostId":"h","previous":"h"})"},
      {"a tab id wins over a step", [](Chrome&) {},
       [](Chrome& c) { return c.activate(kFrameH, "h", "t1", 1, 0); },
       R"({"tabId":"t1","hostId":"h","previous":"h"})"},
      {"an index picks the member there", [](Chrome&) {},
       [](Chrome& c) { return c.activate(kFrameH, "h", {}, {}, 2); },
       R"({"tabId":"t2","hostId":"h","previous":"h"})"},
      {"an index past the last member", [](Chrome&) {}, [](Chrome& c) { return c.activate(kFrameH, "h", {}, {}, 3); },
       "not_found: h has no tab 3"},
      {"a tab's own id addresses its host's strip", [](Chrome& c) { c.show("h", "t1"); },
       [](Chrome& c) { return c.activate(kFrameH, "t1", {}, 1); },
       R"({"tabId":"t2","hostId":"h","previous":"t1"})"},
      {"a window without tabs shows itself", [](Chrome&) {},
       [](Chrome& c) { return c.activate("wm-frame-b", "b", {}, 1); },
       R"({"tabId":"b","hostId":"b","previous":"b"})"},
      {"another window's tab", [](Chrome&) {}, [](Chrome& c) { return c.activate(kFrameH, "h", "o1", {}); },
       "forbidden: o1 is not a tab of h, the window asking"},
      {"an unknown window", [](Chrome&) {}, [](Chrome& c) { return c.activate(kFrameH, "zz", {}, {}); },
       "not_found: no window zz"},
      {"a content page for its own window", [](Chrome&) {},
       [](Chrome& c) { return c.activate("wm-content-h", "h", "t1", {}); },
       R"({"tabId":"t1","hostId":"h","previous":"h"})"},

      // ---- closing ----
      {"a window without tabs closes nothing", [](Chrome&) {},
       [](Chrome& c) { return tab_close(c.host(), "wm-frame-b", "b", {}, true); }, R"({"closed":false})",
       [](Chrome& c) { EXPECT_EQ(c.members("b"), Strings{"b"}); }},
      {"no tab id closes the shown tab", [](Chrome& c) { c.show("h", "t1"); },
       [](Chrome& c) { return tab_close(c.host(), kFrameH, "h", {}, {}); }, R"({"closed":true,"hostId":"h"})",
       [](Chrome& c) { EXPECT_EQ(c.members("h"), (Strings{"h", "t2"})); }},
      {"the shown host closes and its heir takes its place", [](Chrome&) {},
       [](Chrome& c) { return tab_close(c.host(), kFrameH, "h", {}, {}); }, R"({"closed":true,"hostId":null})",
       [](Chrome& c) {
         EXPECT_EQ(c.members("h"), Strings{});
         EXPECT_EQ(c.members("t1"), (Strings{"t1", "t2"}));
         EXPECT_EQ(c.lock()->find("t1")->host_id, std::nullopt);
       }},
      {"unsaved work is kept unless forced", [](Chrome& c) { c.lock()->page_titles["t2"].dirty = true; },
       [](Chrome& c) { return tab_close(c.host(), kFrameH, "h", "t2", false); },
       "unsaved: t2 has unsaved changes; ask the person, or pass { force: true } to close it anyway",
       [](Chrome& c) {
         EXPECT_EQ(c.members("h"), (Strings{"h", "t1", "t2"}));
         EXPECT_EQ(text_of(tab_close(c.host(), kFrameH, "h", "t2", true)), R"({"closed":true,"hostId":"h"})");
       }},
      {"a content page of one window closing another's tab", [](Chrome&) {},
       [](Chrome& c) { return tab_close(c.host(), "wm-content-b", "h", "t1", {}); },
       R"(forbidden: page claimed window "h" but its webview belongs to "b")",
       [](Chrome& c) { EXPECT_EQ(c.members("h"), (Strings{"h", "t1", "t2"})); },
       {R"(tab command refused: page claimed window "h" but its webview belongs to "b")"}},
      {"a frame page may address any window", [](Chrome&) {},
       [](Chrome& c) { return tab_close(c.host(), "wm-frame-b", "h", "t1", {}); }, R"({"closed":true,"hostId":"h"})",
       [](Chrome& c) { EXPECT_EQ(c.members("h"), (Strings{"h", "t2"})); }},
      {"closing another window's tab", [](Chrome&) {},
       [](Chrome& c) { return tab_close(c.host(), kFrameH, "h", "o1", {}); },
       "forbidden: o1 is not a tab of h, the window asking",
       [](Chrome& c) { EXPECT_EQ(c.members("o"), (Strings{"o", "o1"})); }},

      // ---- new tabs ----
      {"a browser window of 7 opens its 8th", [](Chrome& c) { c.browser_of(7); },
       [](Chrome& c) { return c.new_tab("wm-frame-s", "s"); }, R"({"hostId":"s"})",
       [](Chrome& c) { EXPECT_EQ(c.members("s").size(), 8u); }},
      {"a browser window of 8 is full", [](Chrome& c) { c.browser_of(8); },
       [](Chrome& c) { return c.new_tab("wm-frame-s", "s1"); }, std::string(kWindowFull),
       [](Chrome& c) { EXPECT_EQ(c.members("s").size(), 8u); }},
      {"a package that declares tabs opens one", [](Chrome& c) {
         c.leaves->give_manifest(package("two", 2));
         c.window("k", WindowKind::App, "two");
       },
       [](Chrome& c) { return c.new_tab("wm-frame-k", "k"); }, R"({"tabId":"p1","hostId":"k"})",
       [](Chrome& c) { EXPECT_EQ(c.members("k"), (Strings{"k", "p1"})); }},
      {"a package window whose chrome says no new tab", [](Chrome& c) {
         c.leaves->give_manifest(package("plain", {}));
         c.window("a", WindowKind::App, "plain");
       },
       [](Chrome& c) { return c.new_tab("wm-frame-a", "a"); }, std::string(kPackageRefusesNewTab),
       [](Chrome& c) { EXPECT_EQ(c.members("a"), Strings{"a"}); }},
      {"an unknown window has no chrome to open a tab in", [](Chrome&) {},
       [](Chrome& c) { return c.new_tab("wm-frame-zz", "zz"); }, std::string(kPackageRefusesNewTab)},

      // ---- the sidebar ----
      {"a bare sidebar call names the host and changes nothing", [](Chrome&) {},
       [](Chrome& c) { return tab_sidebar(c.host(), kFrameH, "t1", {}, {}); }, R"({"windowId":"h"})"},
      {"toggle false with open true opens it",
       [](Chrome& c) { ASSERT_TRUE(windows::tabs::sidebar::set_open(c.host(), "h", false)); },
       [](Chrome& c) { return tab_sidebar(c.host(), kFrameH, "h", false, true); },
       R"({"windowId":"h","open":true,"docked":true,"peeking":false})"},

      // ---- moving ----
      {"a member moves within its window", [](Chrome&) {},
       [](Chrome& c) { return tab_move(c.host(), kFrameH, "h", "t2", 0, {}); },
       R"({"tabId":"t2","hostId":"h","index":0})",
       [](Chrome& c) { EXPECT_EQ(c.members("h"), (Strings{"t2", "h", "t1"})); }},
      {"another window's tab does not move", [](Chrome&) {},
       [](Chrome& c) { return tab_move(c.host(), kFrameH, "h", "o1", 0, true); },
       "forbidden: o1 is not a tab of h, the window asking",
       [](Chrome& c) {
         EXPECT_EQ(c.members("o"), (Strings{"o", "o1"}));
         EXPECT_EQ(c.members("h"), (Strings{"h", "t1", "t2"}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Chrome chrome;
    c.given(chrome);
    EXPECT_EQ(text_of(c.command(chrome)), c.answer);
    if (c.then) c.then(chrome);
    EXPECT_EQ(refusals_logged(), c.logged);
  }
}

TEST(TabCommands, APressOnTheTitleBandReachesThePageOnlyWhenItWasThePersons) {
  struct Case {
    std::string_view name;
    std::optional<bool> press;  // none: no press noted; true: posted by a program; false: the person's
    std::string answer;
    bool clicked;
  };
  const Case cases[] = {
      {"no press seen", std::nullopt,
       "not_the_persons_click: no press of the person's was seen on that title band, and only the person's own "
       "click is passed on to the page with a user gesture; click the page itself instead",
       false},
      {"a press posted by Orvex", true,
       "not_the_persons_click: that press on the title band was posted by Orvex, and only the person's own click is "
       "passed on to the page with a user gesture; click the page itself instead",
       false},
      // The click itself is page input, which this workbench's environment answers.
      {"the person's press", false, "unsupported: input.click is not wired in this workbench", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Chrome chrome;
    auto clock = std::make_shared<orvex_clock::ManualClock>();
    auto provenance = std::make_shared<orvex_native_views::InputProvenance>(clock);
    chrome.shell.set_input_provenance(provenance);
    chrome.show("h", "t1");
    chrome.s.view("wm-content-t1");
    if (c.press) provenance->band_presses().note("h", *c.press, 30, 20);
    const Answer answer =
        orvex_engine::block_on(chrome.s.engine, tab_page_click(chrome.host(), "wm-frame-h", "h", 30, 20));
    EXPECT_EQ(text_of(answer), c.answer);
    EXPECT_EQ(chrome.leaves->calls_starting("page_click"), c.clicked ? Strings{"page_click t1 30.0 20.0"} : Strings{});
    EXPECT_EQ(chrome.s.f.fake_views->focused(), c.clicked ? std::optional<std::string>("wm-content-t1") : std::nullopt);
  }
}

}  // namespace
}  // namespace orvex_tabs::tab_commands
