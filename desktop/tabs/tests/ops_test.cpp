// The tab operations on the real registry, the fake native views and a recording tabs environment:
// a closing host hands its strip and its window-level state to its heir, closing and the close
// guard refuse unsaved work (in strip order), activation places and tells, `set` keeps its limits
// and its owner, the chrome describes the strip, and `open_in` opens where it should and nowhere
// else.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/tabs/live.h"
#include "desktop/tabs/ops.h"
#include "desktop/tabs/seams.h"
#include "desktop/tabs/sidebar_state.h"
#include "desktop/windows/api.h"
#include "desktop/windows/tests/eval_recorder.h"
#include "desktop/windows/tests/fixture.h"
#include "desktop/windows/windows.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "desktop/tabs/tests/tabs_fixture.h"
#include "desktop/tabs/testing/fake_tab_leaves.h"
#include "libs/testing/json.h"

namespace orvex_tabs::windows::tabs::ops {
namespace {

using orvex_desktop_chrome::WindowRect;
using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_json::Value;
using orvex_testing::eventually;
using orvex_wm_types::manifest::AppManifest;
using Strings = std::vector<std::string>;
namespace reg = ::orvex_windows::windows;
namespace wtest = ::orvex_windows::testing;

using orvex_testing::json;

std::string text_of(const Result<Value>& answer) { return wtest::text_of(answer); }

std::string text_of(const std::expected<void, ApiError>& answer) {
  return answer ? std::string("ok") : answer.error().code + ": " + answer.error().message;
}

// The tabs' fixture with what the operations' tests read back.
struct Ops : orvex_tabs::testing::TabsFixture {
  using TabsFixture::TabsFixture;

  void dirty(const Strings& ids) {
    auto state = lock();
    for (const std::string& id : ids) state->page_titles[id].dirty = true;
  }
  std::optional<WindowInfo> record(std::string_view id) {
    auto state = lock();
    const WindowInfo* w = state->find(id);
    if (w == nullptr) return std::nullopt;
    return *w;
  }
  // The scripts handed to pages, as "label script".
  Strings scripts() const {
    Strings out;
    for (const auto& e : evals->evaluations()) out.push_back(e.label + " " + e.script);
    return out;
  }
  Strings notified() const { return leaves->calls_starting("app_notify"); }
};

AppManifest manifest(std::string id, std::optional<std::uint32_t> max, std::optional<std::string> title = {},
                     std::optional<std::string> name = {}) {
  AppManifest m;
  m.id = std::move(id);
  m.name = std::move(name);
  m.window.title = std::move(title);
  if (max) {
    orvex_wm_types::manifest::tabs::TabsSpec spec;
    spec.max = *max;
    m.tabs = spec;
  }
  return m;
}

// ---- closing and the heir ----

TEST(TabClose, TheHeirTakesTheClosingHostsPlaceAndWindowLevelState) {
  Ops o;
  o.strip("h", {"h", "p1", "p2"}, "p2");
  {
    auto state = o.lock();
    WindowInfo* h = state->find("h");
    h->rect = WindowRect{40, 50, 900, 700};
    h->z = 7;
    h->workspace_id = "ws";
    h->maximized = true;
    h->sticky = true;
    state->maximized.insert("h");
    state->restore_rects["h"] = WindowRect{1, 2, 300, 200};
    state->gadget_normals["h"] = WindowRect{3, 4, 500, 400};
    state->min_sizes["h"] = {320.0, 240.0};
    state->focused = "h";
    state->private_stores["h"] = "store-1";
  }
  {
    auto sidebars = sidebar::sidebars(o.host());
    ASSERT_TRUE(sidebars.has_value());
    (*sidebars)->closed.insert("h");
  }

  EXPECT_EQ(text_of(close(o.host(), "h", false)), R"({"closed":true,"hostId":null})");

  auto state = o.lock();
  EXPECT_EQ(state->find("h"), nullptr);
  const WindowInfo* heir = state->find("p1");
  ASSERT_NE(heir, nullptr);
  EXPECT_FALSE(heir->host_id);
  EXPECT_EQ(heir->tabs, (Strings{"p1", "p2"}));
  EXPECT_EQ(heir->active_tab, "p2") << "the shown tab stays shown";
  EXPECT_EQ(heir->rect, (WindowRect{40, 50, 900, 700}));
  EXPECT_EQ(heir->z, 7);
  EXPECT_EQ(heir->workspace_id, "ws");
  EXPECT_TRUE(heir->maximized);
  EXPECT_TRUE(heir->sticky);
  EXPECT_EQ(state->find("p2")->host_id, "p1");
  EXPECT_TRUE(state->maximized.contains("p1"));
  EXPECT_FALSE(state->maximized.contains("h"));
  EXPECT_EQ(state->restore_rects.at("p1"), (WindowRect{1, 2, 300, 200}));
  EXPECT_EQ(state->gadget_normals.at("p1"), (WindowRect{3, 4, 500, 400}));
  EXPECT_EQ(state->min_sizes.at("p1"), (std::pair<double, double>{320.0, 240.0}));
  EXPECT_EQ(state->focused, "p1");
  EXPECT_EQ(state->private_stores.at("p1"), "store-1");
  state = {};
  {
    auto sidebars = sidebar::sidebars(o.host());
    ASSERT_TRUE(sidebars.has_value());
    EXPECT_TRUE((*sidebars)->closed.contains("p1")) << "a closed sidebar stays closed";
    EXPECT_FALSE((*sidebars)->closed.contains("h"));
  }
  // The heir's views are made again in the host's place, off the calling thread.
  EXPECT_TRUE(eventually([&] { return o.leaves->built_frames().size() == 1 && !o.leaves->built_contents().empty(); }));
  EXPECT_EQ(o.leaves->built_frames().at(0).rect, (WindowRect{40, 50, 900, 700}));
  EXPECT_EQ(o.leaves->built_contents().at(0).id, "p1");
}

TEST(TabClose, TheHeirsViewsAreRebuiltOffTheCallingThread) {
  struct Case {
    const char* name;
    bool live;
    bool frame_made;
    Strings builds;
  };
  const Case cases[] = {
      {"frame, then content", false, true, {"build_frame p1", "build_content p1"}},
      {"a built content is kept", true, true, {"build_frame p1"}},
      {"no frame, no content", false, false, {"build_frame p1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ops o;
    o.strip("h", {"h", "p1", "p2"});
    if (c.live) o.lock()->created.insert("p1");
    o.leaves->answer_build_frame(c.frame_made);
    const std::uint64_t probes = wtest::perf_calls(kPromoteProbe);
    ASSERT_TRUE(close(o.host(), "h", false).has_value());
    EXPECT_TRUE(eventually([] { return promotions_running() == 0; }));
    EXPECT_EQ(o.leaves->calls_starting("build_"), c.builds);
    o.s.f.main_queue.run_pending();
    EXPECT_EQ(wtest::perf_calls(kPromoteProbe), probes + 1) << "the main queue's latency is measured";
  }
}

TEST(TabClose, WhatClosingAnswersAndLeaves) {
  struct Case {
    const char* name;
    Strings strip;
    std::optional<std::string> active;
    std::string closing;
    Strings dirty;
    bool force;
    std::string answer;
    std::string survivor;  // "" when nothing is left to look at
    Strings survivor_tabs;
    std::optional<std::string> survivor_active;
  };
  const Case cases[] = {
      {"a tab names its host", {"h", "p1", "p2"}, "h", "p1", {}, false, R"({"closed":true,"hostId":"h"})", "h",
       {"h", "p2"}, "h"},
      {"the host of two leaves a plain window", {"h", "p1"}, {}, "h", {}, false, R"({"closed":true,"hostId":null})",
       "p1", {}, {}},
      {"a host that is last hands over to the member before it", {"p1", "p2", "h"}, "h", "h", {}, false,
       R"({"closed":true,"hostId":null})", "p2", {"p1", "p2"}, "p2"},
      {"a dirty tab is refused", {"h", "p1"}, {}, "p1", {"p1"}, false,
       "unsaved: p1 has unsaved changes; ask the person, or pass { force: true } to close it anyway", "h",
       {"h", "p1"}, {}},
      {"a dirty tab closes when forced", {"h", "p1"}, {}, "p1", {"p1"}, true, R"({"closed":true,"hostId":"h"})", "h",
       {}, {}},
      {"an unknown window", {"h", "p1"}, {}, "p9", {}, false, "not_found: no window p9", "h", {"h", "p1"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ops o;
    o.strip("h", c.strip, c.active);
    o.dirty(c.dirty);
    EXPECT_EQ(text_of(close(o.host(), c.closing, c.force)), c.answer);
    std::optional<WindowInfo> survivor = o.record(c.survivor);
    ASSERT_TRUE(survivor.has_value());
    EXPECT_FALSE(survivor->host_id);
    EXPECT_EQ(survivor->tabs, c.survivor_tabs);
    EXPECT_EQ(survivor->active_tab, c.survivor_active);
  }
}

TEST(TabClose, PromoteWithoutAnHeirIsRefused) {
  Ops o;
  o.window("w");
  WindowInfo lone = *o.record("w");
  EXPECT_EQ(text_of(promote(o.host(), lone)), "internal: w has no other tab");
  lone.tabs = {"a", "b"};
  EXPECT_EQ(text_of(promote(o.host(), lone)), "internal: w has no other tab") << "missing from its own strip";
  lone.id = "gone";
  lone.tabs = {"gone", "w"};
  EXPECT_EQ(text_of(promote(o.host(), lone)), "not_found: no window gone");
}

TEST(TabClose, AnHeirThatIsGoneLeavesTheStripAsItWas) {
  Ops o;
  o.strip("h", {"h", "p1", "p2"}, "p2");
  {
    auto state = o.lock();
    std::erase_if(state->windows, [](const WindowInfo& w) { return w.id == "p1"; });
  }
  EXPECT_EQ(text_of(close(o.host(), "h", false)), "internal: the heir vanished");
  EXPECT_EQ(o.record("h")->tabs, (Strings{"h", "p1", "p2"}));
  EXPECT_EQ(o.record("h")->active_tab, "p2");
  EXPECT_EQ(o.record("p2")->host_id, "h") << "no tab is left pointing at a window that is not there";
}

TEST(TabClose, TheGuardListsEveryDirtyMemberInStripOrder) {
  struct Case {
    const char* name;
    std::string closing;
    Strings dirty;
    bool force;
    std::string answer;
  };
  const std::string advice = " with unsaved changes; ask the person, or pass { force: true } to close it anyway";
  const Case cases[] = {
      {"the host's own page and a tab, strip order", "h", {"p2", "h"}, false, "unsaved: h would close h, p2" + advice},
      {"every dirty member", "h", {"p3", "p1", "p2"}, false, "unsaved: h would close p1, p2, p3" + advice},
      {"a tab alone", "p1", {"p1", "p2"}, false, "unsaved: p1 would close p1" + advice},
      {"a clean tab of a dirty strip", "p3", {"p1"}, false, "ok"},
      {"nothing dirty", "h", {}, false, "ok"},
      {"forced", "h", {"h", "p1"}, true, "ok"},
      {"unknown", "p9", {"p1"}, false, "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ops o;
    o.strip("h", {"h", "p1", "p2", "p3"});
    o.dirty(c.dirty);
    EXPECT_EQ(text_of(guard_close(o.host(), c.closing, c.force)), c.answer);
    auto decoded = window_close_guard(o.host(), json(R"({"windowId": ")" + c.closing + R"(", "force": )" +
                                                     (c.force ? "true" : "false") + "}"));
    EXPECT_EQ(decoded.has_value(), c.answer == "ok") << "the command's guard takes windowId for tabId";
  }
  wtest::RegistryHost bare(false);
  EXPECT_EQ(guard_close(*bare.host, "h", false).error().code, "internal");
}

TEST(TabClose, AskingBeforeClosingReachesTheShownPageOnlyWhenWorkIsUnsaved) {
  Ops o;
  o.strip("h", {"h", "p1"}, "p1");
  o.s.view("wm-content-p1");
  EXPECT_FALSE(ask_before_closing(o.host(), "h")) << "nothing unsaved: close at once";
  EXPECT_TRUE(o.scripts().empty());

  o.dirty({"h"});
  EXPECT_TRUE(ask_before_closing(o.host(), "h"));
  EXPECT_TRUE(eventually([&] { return !o.scripts().empty(); }));
  EXPECT_EQ(o.scripts(), (Strings{"wm-content-p1 window.__wmConfirmClose&&window.__wmConfirmClose()"}));
  EXPECT_FALSE(window_close_waits(o.host(), "h", true)) << "forced: nobody is asked";
  EXPECT_TRUE(window_close_waits(o.host(), "h", false));

  o.dirty({"p1"});
  {
    auto state = o.lock();
    state->find("h")->active_tab = "h";
  }
  EXPECT_FALSE(ask_before_closing(o.host(), "h")) << "the shown page has no view to ask";
  o.s.f.host->set_app(nullptr);
  EXPECT_FALSE(ask_before_closing(o.host(), "p1")) << "no shell";
}

// ---- activation ----

TEST(TabActivate, PlacesTellsAndAnswers) {
  struct Case {
    const char* name;
    std::string tab;
    std::string answer;
    Strings told;
    std::optional<std::string> shown;
  };
  const Case cases[] = {
      {"a hidden tab", "p1", R"({"tabId":"p1","hostId":"h","previous":"h"})",
       {R"(app_notify pkg p1 tabActivate {"windowId":"p1","hostId":"h","previous":"h"})"}, "p1"},
      {"the shown tab again: nothing re-placed or told", "h", R"({"tabId":"h","hostId":"h","previous":"h"})", {}, "h"},
      {"unknown", "p9", "invalid_args: p9 is no tab of any window; wm.tabs.list() names them", {}, "h"},
      {"a plain window is its own active tab", "w", R"({"tabId":"w","hostId":"w","previous":"w"})", {}, "h"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ops o(false);
    o.strip("h", {"h", "p1", "p2"}, "h", WindowKind::App, "pkg");
    o.window("w", WindowKind::App, "pkg");
    o.leaves->serve("pkg", "p1");
    o.leaves->serve("pkg", "h");
    EXPECT_EQ(text_of(activate(o.host(), c.tab)), c.answer);
    EXPECT_EQ(o.notified(), c.told);
    EXPECT_EQ(o.record("h")->active_tab, c.shown);
  }
}

TEST(TabActivate, CountsAUseRemembersThePackageAndFocusesAFocusedHost) {
  Ops o(false);
  o.strip("h", {"h", "p1"}, {}, WindowKind::App, "pkg");
  {
    auto state = o.lock();
    state->focused = "h";
  }
  ASSERT_TRUE(tabs_activate(o.host(), json(R"({"windowId": "p1"})")).has_value()) << "windowId stands for tabId";
  auto state = o.lock();
  EXPECT_EQ(state->last_focused_by_app.at("pkg"), "p1");
  ASSERT_TRUE(state->tab_marks.contains("p1"));
  const std::uint64_t first = state->tab_marks.at("p1");
  state = {};
  EXPECT_EQ(o.leaves->calls_starting("focus_webview_of"), (Strings{"focus_webview_of h"}));
  ASSERT_TRUE(activate(o.host(), "h").has_value());
  ASSERT_TRUE(activate(o.host(), "p1").has_value());
  EXPECT_GT(o.lock()->tab_marks.at("p1"), first);
}

TEST(TabActivate, AShownTabsHeirIsToldWhenItClosesAHiddenOnesIsNot) {
  for (const bool shown : {true, false}) {
    SCOPED_TRACE(shown ? "shown" : "hidden");
    Ops o(false);
    o.strip("h", {"h", "p1", "p2"}, shown ? "p1" : "h", WindowKind::App, "pkg");
    o.leaves->serve("pkg", "p2");
    o.leaves->serve("pkg", "h");
    ASSERT_TRUE(close(o.host(), "p1", false).has_value());
    // What the registry's close of a tab calls once the tab is gone.
    after_close(o.host(), "h", "p1", shown);
    EXPECT_EQ(o.record("h")->active_tab, shown ? "p2" : "h");
    EXPECT_EQ(o.notified(), shown ? Strings{R"(app_notify pkg p2 tabActivate {"windowId":"p2","hostId":"h","previous":"p1"})"}
                                  : Strings{});
  }
}

// ---- set ----

TEST(TabSet, TitlesIconsFlagsAndHints) {
  const std::string hint_16384 = R"({"k":")" + std::string(16384 - 8, 'x') + R"("})";
  const std::string hint_16385 = R"({"k":")" + std::string(16385 - 8, 'x') + R"("})";
  ASSERT_EQ(hint_16384.size(), 16384u);
  struct Case {
    const char* name;
    std::string package;
    std::string window;
    std::string args;
    std::string answer;
    std::optional<std::string> title;
    std::optional<std::string> icon;
    bool dirty;
    std::optional<std::string> hint;  // compact JSON
  };
  const std::string keep = "keep";  // the window's title before the call
  const Case cases[] = {
      {"a hint of exactly the limit", "pkg", "p1", R"({"restore": )" + hint_16384 + "}", R"({"ok":true})", keep, {},
       false, hint_16384},
      {"a hint over the limit changes nothing", "pkg", "p1",
       R"({"title": "new", "dirty": true, "restore": )" + hint_16385 + "}",
       "invalid_args: restore is 16385 bytes; keep it under 16384 — a hint to reopen with, not the data", keep, {},
       false, R"({"old":1})"},
      {"null removes the hint", "pkg", "p1", R"({"restore": null})", R"({"ok":true})", keep, {}, false, {}},
      {"an absent hint stays", "pkg", "p1", R"({"dirty": true})", R"({"ok":true})", keep, {}, true, R"({"old":1})"},
      {"a title of spaces clears it", "pkg", "p1", R"({"title": "   "})", R"({"ok":true})", {}, {}, false,
       R"({"old":1})"},
      {"a title as given", "pkg", "p1", R"({"title": " Doc ", "icon": "i.png"})", R"({"ok":true})", " Doc ", "i.png",
       false, R"({"old":1})"},
      {"an icon of spaces clears it", "pkg", "p1", R"({"icon": " "})", R"({"ok":true})", keep, {}, false,
       R"({"old":1})"},
      {"null arguments change nothing", "pkg", "p1", "null", R"({"ok":true})", keep, {}, false, R"({"old":1})"},
      {"another package's window", "other", "p1", R"({"title": "mine"})", "forbidden: p1 is not a window of other",
       keep, {}, false, R"({"old":1})"},
      {"a window of no package", "pkg", "w", R"({"title": "mine"})", "forbidden: w is not a window of pkg", {}, {},
       false, {}},
      {"unknown", "pkg", "p9", R"({"title": "x"})", "not_found: no window p9", {}, {}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ops o;
    o.strip("h", {"h", "p1"}, {}, WindowKind::App, "pkg");
    o.window("w");
    {
      auto state = o.lock();
      state->find("p1")->title = keep;
      state->tab_restores["p1"] = json(R"({"old":1})");
    }
    Result<SetArgs> args = decode_set_args(json(c.args));
    ASSERT_TRUE(args.has_value());
    EXPECT_EQ(text_of(set(o.host(), c.package, c.window, std::move(*args))), c.answer);
    if (c.window == "p9") continue;
    auto state = o.lock();
    EXPECT_EQ(state->find(c.window)->title, c.title);
    const std::optional<reg::PageTitle> page = state->page_title_of(c.window);
    EXPECT_EQ(page ? page->icon : std::nullopt, c.icon);
    EXPECT_EQ(page && page->dirty, c.dirty);
    const std::optional<Value> hint = state->tab_restore_of(c.window);
    EXPECT_EQ(hint ? std::optional(orvex_json::to_string(*hint)) : std::nullopt, c.hint);
  }
}

TEST(TabSet, ArgumentsOfTheWrongKindAreRefused) {
  for (std::string_view args : {R"({"title": 3})", R"({"dirty": "yes"})", R"([1])", R"({"icon": false})"}) {
    SCOPED_TRACE(args);
    Result<SetArgs> decoded = decode_set_args(json(args));
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().code, "invalid_args");
  }
}

// ---- the chrome ----

TEST(TabChrome, DescribesTheStripOfTheTopLevelWindow) {
  struct Case {
    const char* name;
    std::string asked;
    std::string answer;
  };
  const Case cases[] = {
      {"a plain browser window", "b1", R"({"tabs":[],"activeTab":"b1","canNewTab":true})"},
      {"a package window whose manifest declares no tabs", "a1", R"({"tabs":[],"activeTab":"a1","canNewTab":false})"},
      {"a host with its members",
       "h",
       R"({"tabs":[{"id":"h","title":"Home","dirty":false,"needsYou":false},)"
       R"({"id":"p1","title":"Docs","dirty":true,"needsYou":true},)"
       R"({"id":"p2","title":null,"dirty":false,"needsYou":false}],"activeTab":"p1","canNewTab":true})"},
      {"a tab names its host's strip", "p2",
       R"({"tabs":[{"id":"h","title":"Home","dirty":false,"needsYou":false},)"
       R"({"id":"p1","title":"Docs","dirty":true,"needsYou":true},)"
       R"({"id":"p2","title":null,"dirty":false,"needsYou":false}],"activeTab":"p1","canNewTab":true})"},
      {"a full package strip", "k", R"({"tabs":[{"id":"k","title":null,"dirty":false,"needsYou":false},)"
                                    R"({"id":"k1","title":null,"dirty":false,"needsYou":false}],)"
                                    R"("activeTab":"k","canNewTab":false})"},
      {"a window with an agent", "ag", R"({"tabs":[],"activeTab":"ag","canNewTab":false})"},
      {"unknown", "p9", R"({"tabs":[],"activeTab":null,"canNewTab":false})"},
  };
  Ops o;
  o.leaves->give_manifest(manifest("plain", {}));
  o.leaves->give_manifest(manifest("two", 2));
  o.window("b1");
  o.window("a1", WindowKind::App, "plain");
  o.strip("h", {"h", "p1", "p2"}, "p1");
  o.strip("k", {"k", "k1"}, {}, WindowKind::App, "two");
  o.window("ag").agent = "claude";
  {
    auto state = o.lock();
    state->find("h")->title = "Home";
    state->find("p1")->title = "   ";
    state->find("p1")->attention = true;
    state->page_titles["p1"] = reg::PageTitle{"Docs", std::nullopt, std::nullopt, true};
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(orvex_json::to_string(chrome(o.host(), c.asked)), c.answer);
  }
  wtest::RegistryHost bare(false);
  EXPECT_EQ(orvex_json::to_string(chrome(*bare.host, "b1")), R"({"tabs":[],"activeTab":null,"canNewTab":false})");
}

TEST(TabChrome, ARefreshReachesEveryMemberWithAView) {
  Ops o;
  o.strip("h", {"h", "p1", "p2"}, "p1");
  o.s.view("wm-content-h");
  o.s.view("wm-content-p1");
  refresh_chrome(o.host(), "h");
  const std::string hook = " window.__wmChromeRefresh&&window.__wmChromeRefresh()";
  EXPECT_TRUE(eventually([&] { return o.scripts().size() == 2; }));
  Strings sent = o.scripts();  // each goes on its own, in no set order
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, (Strings{"wm-content-h" + hook, "wm-content-p1" + hook})) << "p2 has no view";
}

// ---- opening ----

TEST(TabOpenIn, OpensIntoTheRightHostOrNowhere) {
  struct Case {
    const char* name;
    std::string into;
    std::string payload;  // "" for none
    bool activate;
    std::string answer;  // "<tab> <host>" or the error
    std::optional<std::string> title;
    std::optional<std::string> url;
    std::optional<std::string> shown;  // the host's active tab afterwards
  };
  const Case cases[] = {
      {"a blank address opens about:blank", "b", R"({"url": "  "})", true, "p1 b", {}, "about:blank", "p1"},
      {"an address is trimmed", "b", R"({"url": " https://a.test/x "})", false, "p1 b", {}, "https://a.test/x", "b"},
      {"a tab's id opens into its host", "t1", "", true, "p1 h", {}, "about:blank", "p1"},
      {"a package window takes the manifest's window title", "a", "", true, "p1 a", "Editor", "https://pkg.test/",
       "p1"},
      {"else its name", "n", "", true, "p1 n", "Named", {}, "p1"},
      {"else its id", "i", "", true, "p1 i", "bare", {}, "p1"},
      {"a package window with an agent", "ag", "", true,
       "invalid_args: window ag cannot hold tabs: its package does not declare \"tabs\" in its manifest", {}, {}, {}},
      {"a terminal", "term", "", true,
       "invalid_args: window term cannot hold tabs: its package does not declare \"tabs\" in its manifest", {}, {}, {}},
      {"a package that declares no tabs", "none", "", true,
       "invalid_args: window none cannot hold tabs: its package does not declare \"tabs\" in its manifest", {}, {},
       {}},
      {"a full host", "one", "", true, "limit: one already holds 1 tabs, the most it may", {}, {}, {}},
      {"unknown", "zz", "", true, "not_found: no window zz", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ops o(false);
    o.leaves->give_manifest(manifest("edit", 8, "Editor", "Ed"));
    o.leaves->give_manifest(manifest("named", 8, {}, "Named"));
    o.leaves->give_manifest(manifest("bare", 8));
    o.leaves->give_manifest(manifest("plain", {}));
    o.leaves->give_manifest(manifest("single", 1));
    o.window("b");
    o.strip("h", {"h", "t1"}, {}, WindowKind::Browser);
    o.window("a", WindowKind::App, "edit").url = "https://pkg.test/";
    o.window("n", WindowKind::App, "named");
    o.window("i", WindowKind::App, "bare");
    o.window("ag", WindowKind::App, "edit").agent = "claude";
    o.window("term", WindowKind::Terminal);
    o.window("none", WindowKind::App, "plain");
    o.window("one", WindowKind::App, "single");
    const std::size_t before = o.lock()->windows.size();

    std::optional<Value> payload;
    if (!c.payload.empty()) payload = json(c.payload);
    Result<Opened> opened = open_in(o.host(), c.into, std::move(payload), c.activate, "newTab");
    if (!opened) {
      EXPECT_EQ(opened.error().code + ": " + opened.error().message, c.answer);
      EXPECT_EQ(o.lock()->windows.size(), before) << "nothing changes";
      continue;
    }
    EXPECT_EQ(opened->tab_id + " " + opened->host_id, c.answer);
    std::optional<WindowInfo> tab = o.record(opened->tab_id);
    ASSERT_TRUE(tab.has_value());
    EXPECT_EQ(tab->title, c.title);
    EXPECT_EQ(tab->url, c.url);
    EXPECT_EQ(tab->host_id, opened->host_id);
    EXPECT_EQ(o.record(opened->host_id)->active_tab, c.shown);
  }
}

TEST(TabOpenIn, ThePackageServingTheTabHearsOfIt) {
  Ops o;
  o.leaves->give_manifest(manifest("edit", 8, "Editor"));
  o.window("a", WindowKind::App, "edit");
  o.leaves->serve("edit", "p1");
  Result<Opened> opened = open_in(o.host(), "a", json(R"({"doc": 1})"), false, "script");
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(o.notified(), (Strings{R"(app_notify edit p1 open {"windowId":"p1","reason":"script","params":{"doc":1}})"}));
}

// ---- the package's context ----

TEST(TabCommandCtx, ChoosesOnlyThePackagesOwnWindows) {
  struct Case {
    const char* name;
    std::string args;
    std::string answer;
  };
  const Case cases[] = {
      {"a tab of its own", R"({"tabId": " p1 "})", R"({"windowId":"p1","hostId":"h","caller":"c"})"},
      {"a host gives its shown tab", R"({"windowId": "h"})", R"({"windowId":"p1","hostId":"h","caller":"c"})"},
      {"window in place of windowId", R"({"window": "h"})", R"({"windowId":"p1","hostId":"h","caller":"c"})"},
      {"another package's window", R"({"tabId": "o"})", R"({"windowId":null,"hostId":null,"caller":"c"})"},
      {"nothing named: the last activated", R"({})", R"({"windowId":"h","hostId":"h","caller":"c"})"},
  };
  Ops o;
  o.strip("h", {"h", "p1"}, "p1", WindowKind::App, "pkg");
  o.window("o", WindowKind::App, "other");
  o.lock()->last_focused_by_app["pkg"] = "h";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Value> ctx = command_ctx(o.host(), "pkg", json(c.args), "c");
    ASSERT_TRUE(ctx.has_value());
    EXPECT_EQ(orvex_json::to_string(*ctx), c.answer);
  }
  const InputTarget target = input_target(o.host(), "pkg", std::nullopt);
  EXPECT_EQ(target.target, "h");
  EXPECT_EQ(orvex_json::to_string(target.host_id), R"("h")");
  wtest::RegistryHost bare(false);
  EXPECT_FALSE(command_ctx(*bare.host, "pkg", json("{}"), "c").has_value());
}

}  // namespace
}  // namespace orvex_tabs::windows::tabs::ops
