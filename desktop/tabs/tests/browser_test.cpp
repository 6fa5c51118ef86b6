// Browser tabs on the real registry, the fake native views and a recording tabs environment: where
// a page's new window goes, which chords are browser keys and when a window takes them, what the
// keys do, page titles pushed only when they change, the strip a host shows, a new tab's page and
// adding a page right after another.
#include "desktop/tabs/browser.h"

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
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/codec.h"
#include "libs/testing/eventually.h"
#include "desktop/tabs/tests/tabs_fixture.h"
#include "desktop/tabs/testing/fake_tab_leaves.h"
#include "libs/testing/json.h"

namespace orvex_tabs::windows::tabs::browser {
namespace {

using orvex_desktop_chrome::WindowRect;
using orvex_desktop_model::WindowKind;
using orvex_json::Value;
using orvex_testing::eventually;
using Strings = std::vector<std::string>;
namespace reg = ::orvex_windows::windows;
namespace wtest = ::orvex_windows::testing;

using orvex_testing::json;

// The tabs' fixture, with browser windows on pages of their own and what the browser tests read
// back.
struct Browsers : orvex_tabs::testing::TabsFixture {
  static std::string page_of(std::string_view id) { return "https://" + std::string(id) + ".test/"; }
  void window(std::string id, WindowKind kind = WindowKind::Browser) {
    TabsFixture::window(id, kind).url = page_of(id);
  }
  // A host holding `members` (its own id among them), each other member a tab of it.
  void strip(const std::string& host_id, const Strings& members, std::optional<std::string> active = {},
             WindowKind kind = WindowKind::Browser) {
    TabsFixture::strip(host_id, members, std::move(active), kind);
    auto state = lock();
    for (const std::string& member : members) state->find(member)->url = page_of(member);
  }
  // Members named "<host>-1", "<host>-2", ... after the host itself: `n` members in all.
  void strip_of(const std::string& host_id, std::size_t n, std::optional<std::string> active = {}) {
    Strings members{host_id};
    for (std::size_t i = 1; i < n; ++i) members.push_back(host_id + "-" + std::to_string(i));
    strip(host_id, members, std::move(active));
  }
  // The window holds the keyboard.
  void keyboard_in(const std::string& id) {
    auto state = lock();
    state->focused = id;
    state->keyboard_target = reg::frame_label(id);
  }
  Strings members(std::string_view id) {
    auto state = lock();
    const WindowInfo* w = state->find(id);
    return w == nullptr ? Strings{} : reg::tabs::tabs_of(*w);
  }
  std::optional<std::string> active(std::string_view id) {
    auto state = lock();
    const WindowInfo* w = state->find(id);
    return w == nullptr ? std::nullopt : w->active_tab;
  }
  std::size_t pushes() const { return s.marks(); }
  // No page request or key is being carried out.
  static bool background_done() { return background_running() == 0; }
};

std::string route_text(const NewWindowRoute& route) { return debug_form(route); }

// ---- where a page's new window goes ----

TEST(BrowserRoute, NewWindowRequestsGoWhereTheirWindowAndURLSay) {
  Browsers b;
  b.strip_of("seven", 7);
  b.strip_of("eight", 8);
  b.window("alone");
  b.window("term", WindowKind::Terminal);
  b.window("pkg", WindowKind::App);
  {
    auto state = b.lock();
    state->find("seven-3")->host_id = "seven";
  }
  struct Case {
    std::string_view name;
    std::string_view opener;
    std::string_view url;
    bool sized;
    std::string_view route;
  };
  const Case cases[] = {
      {"a sized request is the registry's popup", "seven", "https://a.test/", true, "Popup"},
      {"about:blank is a popup", "seven", " about:blank ", false, "Popup"},
      {"an empty url is a popup", "seven", "  ", false, "Popup"},
      {"an unknown opener is a popup", "nobody", "https://a.test/", false, "Popup"},
      {"a terminal's request is a popup", "term", "https://a.test/", false, "Popup"},
      {"a package window's request is a popup", "pkg", "https://a.test/", false, "Popup"},
      {"a host of 7 takes an 8th tab after the opener", "seven", "https://a.test/", false,
       "Tab { host: seven, after: seven }"},
      {"a tab's request goes to its host, after the tab", "seven-3", "https://a.test/", false,
       "Tab { host: seven, after: seven-3 }"},
      {"a window without tabs takes its first", "alone", "https://a.test/", false, "Tab { host: alone, after: alone }"},
      {"a full host opens a window", "eight", "https://a.test/", false, "Window"},
      {"a tab of a full host opens a window", "eight-2", "https://a.test/", false, "Window"},
  };
  auto state = b.lock();
  for (const Case& c : cases) {
    EXPECT_EQ(route_text(route_new_window(*state, c.opener, c.url, c.sized)), c.route) << c.name;
  }
  state->find("eight-2")->host_id = "gone";
  EXPECT_EQ(route_text(route_new_window(*state, "eight-2", "https://a.test/", false)), "Popup")
      << "a tab whose host is gone";
}

TEST(BrowserRoute, APageRequestOpensItsTabAfterTheOpenerInFrontUnlessCtrlIsHeld) {
  Browsers b;
  b.strip("h", {"h", "t1", "t2"}, "h");

  // The member added since `before`, once the task is done with it (the tab is attached at the
  // end of the strip first and moved after its opener then).
  const auto added = [&](const Strings& before) {
    std::string id;
    EXPECT_TRUE(eventually([&] { return b.members("h").size() == before.size() + 1 && b.background_done(); }));
    for (const std::string& member : b.members("h")) {
      if (std::find(before.begin(), before.end(), member) == before.end()) id = member;
    }
    return id;
  };

  // Taken here (false), opened by a task: right after the opener, shown.
  EXPECT_FALSE(on_new_window(b.host(), "t1", "https://new.test/", false));
  const std::string front = added({"h", "t1", "t2"});
  EXPECT_EQ(b.members("h"), (Strings{"h", "t1", front, "t2"}));
  EXPECT_EQ(b.active("h"), front);

  // Ctrl held without Shift: behind, still after the opener.
  b.s.f.fake_window->set_pointer(orvex_native_views::Pointer{{0, 0}, false, true, false});
  EXPECT_FALSE(on_new_window(b.host(), "h", "https://behind.test/", false));
  const std::string behind = added({"h", "t1", front, "t2"});
  EXPECT_EQ(b.members("h"), (Strings{"h", behind, "t1", front, "t2"}));
  EXPECT_EQ(b.active("h"), front) << "a Ctrl request opens behind";
  {
    auto state = b.lock();
    EXPECT_EQ(state->find(behind)->url, "https://behind.test/");
  }

  // Ctrl with Shift comes to the front.
  b.s.f.fake_window->set_pointer(orvex_native_views::Pointer{{0, 0}, false, true, true});
  EXPECT_FALSE(on_new_window(b.host(), "h", "https://shifted.test/", false));
  const std::string shifted = added({"h", behind, "t1", front, "t2"});
  EXPECT_EQ(b.members("h").at(1), shifted);
  EXPECT_EQ(b.active("h"), shifted);

  // Left to the registry: nothing opened here.
  EXPECT_TRUE(on_new_window(b.host(), "h", "https://sized.test/", true));
  EXPECT_EQ(b.members("h").size(), 6U);
}

TEST(BrowserRoute, AFullPrivateWindowsPageGetsANewPrivateWindowOnItsStore) {
  Browsers b;
  b.strip_of("full", 8);
  {
    auto state = b.lock();
    state->find("full")->is_private = true;
    state->private_stores["full"] = "store-1";
  }
  ASSERT_TRUE(b.s.f.fake_views->open_private_store("store-1"));
  EXPECT_FALSE(on_new_window(b.host(), "full-3", "https://next.test/", false));
  std::string opened;
  ASSERT_TRUE(eventually([&] {
    b.s.f.main_queue.run_pending();
    auto state = b.lock();
    for (const WindowInfo& w : state->windows) {
      if (!w.host_id && w.id != "full") opened = w.id;
    }
    return !opened.empty();
  }));
  EXPECT_EQ(b.members("full").size(), 8U);
  auto state = b.lock();
  EXPECT_EQ(state->private_stores.at(opened), "store-1") << "it shares the page's data store";
  EXPECT_EQ(state->find(opened)->url, "https://next.test/");
  EXPECT_TRUE(state->find(opened)->is_private);
}

TEST(BrowserRoute, WithoutARegistryNothingIsLookedAt) {
  wtest::RegistryHost none(false);
  EXPECT_FALSE(on_new_window(*none.host, "h", "https://a.test/", false));
  EXPECT_FALSE(on_key(*none.host, "ctrl+t"));
  set_page_title(*none.host, "h", "Title");
  restore_title(*none.host, "h", "Title");
}

// ---- keys ----

TEST(BrowserKeys, ChordsNameTheLinuxShortcuts) {
  using K = Key::Kind;
  struct Case {
    std::string_view chord;
    std::optional<Key> key;
  };
  const Case cases[] = {
      {"ctrl+t", Key{K::New}},
      {"ctrl+w", Key{K::Close}},
      {"ctrl+tab", Key{K::Step, 1}},
      {"ctrl+shift+tab", Key{K::Step, -1}},
      {"ctrl+1", Key{K::Index, 0, 0}},
      {"ctrl+3", Key{K::Index, 0, 2}},
      {"ctrl+9", Key{K::Index, 0, 8}},
      {"ctrl+l", Key{K::Address}},
      {"cmd+s", Key{K::Sidebar}},
      {"ctrl+r", Key{K::Reload}},
      {"ctrl+0", std::nullopt},
      {"ctrl+10", std::nullopt},
      {"ctrl+", std::nullopt},
      {"ctrl+-1", std::nullopt},
      {"cmd+t", std::nullopt},
      {"cmd+3", std::nullopt},
      {"ctrl+s", std::nullopt},
      {"shift+tab", std::nullopt},
      {"t", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(key_of(c.chord), c.key) << c.chord;
  EXPECT_EQ(debug_form(Key{K::Step, -1}), "Step(-1)");
  EXPECT_EQ(debug_form(Key{K::Index, 0, 2}), "Index(2)");
  EXPECT_EQ(debug_form(Key{K::Sidebar}), "Sidebar");
}

TEST(BrowserKeys, AKeyIsTakenOnlyWhereItCanAct) {
  struct Case {
    std::string_view name;
    std::string_view window;  // holds the keyboard
    std::string_view chord;
    bool taken;
  };
  const Case cases[] = {
      {"new tab in a full window", "eight", "ctrl+t", false},
      {"close in a window without tabs", "alone", "ctrl+w", false},
      {"step in a window without tabs", "alone", "ctrl+tab", false},
      {"an index past the strip", "two", "ctrl+3", false},
      {"an index in a window without tabs", "alone", "ctrl+1", false},
      {"a terminal never", "term", "ctrl+l", false},
      {"a package window never", "pkg", "ctrl+r", false},
      {"not a shortcut", "two", "ctrl+0", false},
      {"the sidebar in a window without tabs", "alone", "cmd+s", true},
      {"an index inside the strip", "two", "ctrl+2", true},
      {"a tab holding the keyboard means its host", "two-1", "ctrl+1", true},
  };
  for (const Case& c : cases) {
    Browsers b;
    b.strip_of("eight", 8);
    b.strip_of("two", 2, "two");
    b.window("alone");
    b.window("term", WindowKind::Terminal);
    b.window("pkg", WindowKind::App);
    b.keyboard_in(std::string(c.window));
    EXPECT_EQ(on_key(b.host(), c.chord), c.taken) << c.name;
    // Key map order: only the sidebar key is claimed first.
    EXPECT_EQ(claims_before_keymap(b.host(), c.chord), c.taken && c.chord == "cmd+s") << c.name;
  }
  Browsers none;
  EXPECT_FALSE(on_key(none.host(), "cmd+s")) << "nothing holds the keyboard";
}

TEST(BrowserKeys, KeysPickStepAndOpenTabs) {
  Browsers b;
  b.strip("h", {"h", "t1", "t2"}, "h");
  b.keyboard_in("h");

  EXPECT_TRUE(on_key(b.host(), "ctrl+3"));
  EXPECT_TRUE(eventually([&] { return b.active("h") == "t2"; }));
  EXPECT_TRUE(on_key(b.host(), "ctrl+tab"));
  EXPECT_TRUE(eventually([&] { return b.active("h") == "h"; })) << "the step wraps to the first";
  EXPECT_TRUE(on_key(b.host(), "ctrl+shift+tab"));
  EXPECT_TRUE(eventually([&] { return b.active("h") == "t2"; })) << "and back to the last";

  // A blank tab right after the shown one, shown.
  b.keyboard_in("h");
  EXPECT_TRUE(on_key(b.host(), "ctrl+t"));
  ASSERT_TRUE(eventually([&] { return b.members("h").size() == 4; }));
  const std::string opened = b.members("h").back();
  EXPECT_EQ(b.members("h"), (Strings{"h", "t1", "t2", opened}));
  EXPECT_TRUE(eventually([&] { return b.active("h") == opened; }));
  auto state = b.lock();
  EXPECT_EQ(state->find(opened)->url, "about:blank");
}

TEST(BrowserKeys, FocusAddressSelectsTheFramesAddressField) {
  Browsers b;
  b.window("h");
  b.s.view(reg::frame_label("h"));
  b.s.f.fake_views->answer(reg::frame_label("h"), std::string(kFocusAddressScript), Result<Value>(Value()));
  const Result<Value> focused = orvex_engine::block_on(b.s.engine, focus_address(b.host(), "h"));
  ASSERT_TRUE(focused.has_value()) << focused.error().message;
  EXPECT_TRUE(focused->is_null());
  bool evaluated = false;
  for (const auto& e : b.evals->evaluations()) {
    evaluated = evaluated || (e.label == reg::frame_label("h") && e.script == kFocusAddressScript);
  }
  EXPECT_TRUE(evaluated);

  b.window("bare");
  const Result<Value> frameless = orvex_engine::block_on(b.s.engine, focus_address(b.host(), "bare"));
  ASSERT_FALSE(frameless.has_value());
  EXPECT_EQ(frameless.error().code + ": " + frameless.error().message, "not_found: bare has no frame");

  // A page that cannot run the script.
  b.s.f.fake_views->answer(reg::frame_label("h"), std::string(kFocusAddressScript), std::nullopt);
  const Result<Value> silent = orvex_engine::block_on(b.s.engine, focus_address(b.host(), "h"));
  ASSERT_FALSE(silent.has_value());
  EXPECT_EQ(silent.error().code, "internal");
}

// ---- titles, strips, new tabs ----

TEST(BrowserTitles, ARepeatedTitlePushesOnceAndABlankOneClears) {
  Browsers b;
  b.window("h");
  const std::size_t before = b.pushes();
  set_page_title(b.host(), "h", "  Hello  ");
  set_page_title(b.host(), "h", "Hello");
  EXPECT_EQ(b.pushes(), before + 1);
  EXPECT_EQ(b.lock()->page_titles.at("h").title, "Hello");
  set_page_title(b.host(), "h", "   ");
  EXPECT_EQ(b.pushes(), before + 2);
  EXPECT_EQ(b.lock()->page_titles.at("h").title, "");
  set_page_title(b.host(), "h", "");
  EXPECT_EQ(b.pushes(), before + 2);

  // A restored title is kept as saved, without a push; a blank one changes nothing.
  restore_title(b.host(), "r", "  Saved ");
  restore_title(b.host(), "q", " ");
  EXPECT_EQ(b.pushes(), before + 2);
  EXPECT_EQ(b.lock()->page_titles.at("r").title, "  Saved ");
  EXPECT_FALSE(b.lock()->page_titles.contains("q"));
}

TEST(BrowserStrip, AHostShowingATabCarriesItsURLAndItsStrip) {
  Browsers b;
  b.strip("h", {"h", "p2", "gone"}, "p2");
  {
    auto state = b.lock();
    state->windows.erase(std::remove_if(state->windows.begin(), state->windows.end(),
                                        [](const WindowInfo& w) { return w.id == "gone"; }),
                         state->windows.end());
    state->find("p2")->attention = true;
    state->page_titles["p2"].title = "Second";
  }
  sidebar::Sidebars sidebars;
  auto state = b.lock();
  WindowInfo record = *state->find("h");
  shown(*state, sidebars, record);
  EXPECT_EQ(record.url, "https://p2.test/");
  ASSERT_TRUE(record.tab_strip.has_value());
  EXPECT_EQ(orvex_json::to_json(*record.tab_strip),
            R"({"tabs":[{"id":"h","url":"https://h.test/","needsYou":false},)"
            R"({"id":"p2","title":"Second","url":"https://p2.test/","needsYou":true}],)"
            R"("activeTab":"p2","canNewTab":true,"docked":true})");

  // A closed sidebar is not docked; a tab or another kind of window gets no strip.
  sidebars.closed.insert("h");
  EXPECT_FALSE(strip(*state, sidebars, *state->find("h"))->docked);
  EXPECT_FALSE(strip(*state, sidebars, *state->find("p2")).has_value());
  WindowInfo term = *state->find("h");
  term.kind = WindowKind::Terminal;
  term.tab_strip.reset();
  shown(*state, sidebars, term);
  EXPECT_FALSE(term.tab_strip.has_value());
}

TEST(BrowserNewTab, TheURLOfANewTab) {
  struct Case {
    std::optional<std::string_view> params;
    std::string_view url;
  };
  const Case cases[] = {
      {std::nullopt, "about:blank"},
      {"null", "about:blank"},
      {R"({"url":"  https://a.test/ "})", "https://a.test/"},
      {R"({"url":"   "})", "about:blank"},
      {R"({"url":7})", "about:blank"},
      {R"("https://a.test/")", "about:blank"},
      {R"({})", "about:blank"},
  };
  for (const Case& c : cases) {
    const std::optional<Value> params = c.params ? std::optional<Value>(json(*c.params)) : std::nullopt;
    EXPECT_EQ(new_tab_url(params), c.url) << (c.params ? *c.params : "none");
  }
}

TEST(BrowserOpen, APageOpensAfterTheMemberNamedAndShowsWhenAsked) {
  Browsers b;
  b.strip("h", {"h", "t1", "t2"}, "h");

  const std::size_t before = b.pushes();
  auto first = open(b.host(), "h", "https://one.test/", std::string_view("h"), false, "script");
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(first->host_id, "h");
  EXPECT_EQ(b.members("h"), (Strings{"h", first->tab_id, "t1", "t2"}));
  EXPECT_EQ(b.active("h"), "h") << "not shown";
  EXPECT_GT(b.pushes(), before);

  auto second = open(b.host(), "t1", "https://two.test/", std::string_view("t2"), true, "script");
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_EQ(second->host_id, "h") << "a tab's id opens into its host";
  EXPECT_EQ(b.members("h").back(), second->tab_id);
  EXPECT_EQ(b.active("h"), second->tab_id);

  auto third = open(b.host(), "h", "https://three.test/", std::string_view("nobody"), false, "script");
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(b.members("h").back(), third->tab_id) << "an unknown after leaves it where it opened";

  auto refused = open(b.host(), "nowhere", "https://a.test/", std::nullopt, false, "script");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "not_found");
}

}  // namespace
}  // namespace orvex_tabs::windows::tabs::browser
