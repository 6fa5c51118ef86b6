// Live tabs on the real registry, the fake native views and a recording tabs environment: which
// tabs rest when a host holds more than five live ones, that a tab is built once however often it
// is asked for, that a rested tab is built anew with a newer use, and which windows are never built
// here.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop/tabs/live.h"
#include "desktop/tabs/seams.h"
#include "desktop/tabs/strips.h"
#include "desktop/windows/tests/fixture.h"
#include "desktop/windows/windows.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/eventually.h"
#include "desktop/tabs/testing/fake_tab_leaves.h"

namespace orvex_tabs::windows::tabs::live {
namespace {

using orvex_desktop_chrome::WindowRect;
using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_testing::eventually;
using Strings = std::vector<std::string>;
namespace reg = ::orvex_windows::windows;
namespace wtest = ::orvex_windows::testing;

// The windowed program's fixture (application handle, fake native views, an engine) with a
// recording tabs environment. Every build thread ends before the fixture goes.
struct Live {
  wtest::ShellFixture s;
  std::shared_ptr<orvex_testing::FakeTabLeaves> leaves = std::make_shared<orvex_testing::FakeTabLeaves>();
  seams::TabSeams held{leaves};

  Live() { s.f.host->put_state(held); }
  ~Live() { EXPECT_TRUE(eventually([] { return builds_running() == 0; })); }
  Live(const Live&) = delete;
  Live& operator=(const Live&) = delete;

  Host& host() { return *s.f.host; }
  reg::StateLock lock() { return s.f.registry->lock(); }

  // A top-level window "h" of `kind` with `n` tabs p1..pn, each with its content view in the fake
  // native layer.
  void strip(int n, WindowKind kind = WindowKind::Browser) {
    s.f.add("h", kind, WindowRect{5, 6, 900, 700});
    auto state = lock();
    for (int i = 0; i < n; ++i) {
      auto made = attach(*state, "h", NewTabRecord{}, 24);
      if (!made) throw std::runtime_error(made.error().message);
      s.view(reg::content_label(*made));
    }
  }
  std::set<std::string> live_set() {
    auto state = lock();
    return {state->created.begin(), state->created.end()};
  }
  std::size_t builds_of(std::string_view id) const {
    const Strings calls = leaves->calls_starting("build_content ");
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), "build_content " + std::string(id)));
  }
  bool settled() {
    return eventually([] { return builds_running() == 0; });
  }
};

// ---- hibernate ----

TEST(HibernateTest, BeyondFiveLiveTabsTheLeastRecentlyUsedCleanOnesRest) {
  struct Case {
    const char* name;
    int tabs;
    Strings live;                      // besides the host, which is always built
    std::map<std::string, std::uint64_t> uses;
    Strings dirty;
    std::optional<std::string> active;  // none: the host shows
    Strings resting;                    // in the order they are put to rest
  };
  const Case cases[] = {
      {"six live, the active one the latest: one rests, the least used",
       6, {"p1", "p2", "p3", "p4", "p5", "p6"}, {{"p1", 4}, {"p2", 1}, {"p3", 2}, {"p4", 3}, {"p5", 5}, {"p6", 9}},
       {}, "p6", {"p2"}},
      {"eight live, five dirty, one active: the two clean ones rest, six stay",
       8, {"p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8"},
       {{"p1", 1}, {"p2", 2}, {"p3", 3}, {"p4", 4}, {"p5", 5}, {"p6", 7}, {"p7", 6}, {"p8", 8}},
       {"p1", "p2", "p3", "p4", "p5"}, "p8", {"p7", "p6"}},
      {"the active one rests never, even as the least used",
       7, {"p1", "p2", "p3", "p4", "p5", "p6", "p7"},
       {{"p1", 1}, {"p2", 2}, {"p3", 3}, {"p4", 4}, {"p5", 5}, {"p6", 6}, {"p7", 7}}, {}, "p1", {"p2", "p3"}},
      {"without use numbers: strip order", 7, {"p1", "p2", "p3", "p4", "p5", "p6", "p7"}, {}, {}, std::nullopt,
       {"p1", "p2"}},
      {"equal uses keep strip order", 6, {"p1", "p2", "p3", "p4", "p5", "p6"},
       {{"p1", 3}, {"p2", 3}, {"p3", 3}, {"p4", 3}, {"p5", 3}, {"p6", 3}}, {}, std::nullopt, {"p1"}},
      {"five live: nothing rests", 5, {"p1", "p2", "p3", "p4", "p5"}, {}, {}, std::nullopt, {}},
      {"tabs not built do not count", 8, {"p2", "p4", "p6", "p7", "p8"}, {}, {}, std::nullopt, {}},
      {"all the surplus dirty: fewer rest", 7, {"p1", "p2", "p3", "p4", "p5", "p6", "p7"},
       {{"p1", 1}, {"p2", 2}}, {"p1", "p3", "p4", "p5", "p6", "p7"}, std::nullopt, {"p2"}},
  };
  for (const Case& c : cases) {
    Live l;
    l.strip(c.tabs);
    std::set<std::string> expected_live{"h"};
    {
      auto state = l.lock();
      state->created.insert("h");
      for (const std::string& id : c.live) state->created.insert(id);
      for (const auto& [id, use] : c.uses) state->tab_marks.insert_or_assign(id, use);
      for (const std::string& id : c.dirty) state->page_titles[id].dirty = true;
      state->find("h")->active_tab = c.active;
    }
    for (const std::string& id : c.live) {
      if (std::find(c.resting.begin(), c.resting.end(), id) == c.resting.end()) expected_live.insert(id);
    }
    hibernate(l.host(), "h");
    EXPECT_EQ(l.live_set(), expected_live) << c.name;
    Strings forgotten;
    for (const std::string& id : c.resting) forgotten.push_back("forget_layer " + reg::content_label(id));
    EXPECT_EQ(l.leaves->calls_starting("forget_layer "), forgotten) << c.name;
    for (int i = 1; i <= c.tabs; ++i) {
      const std::string id = "p" + std::to_string(i);
      const bool rested = std::find(c.resting.begin(), c.resting.end(), id) != c.resting.end();
      EXPECT_EQ(l.s.f.fake_views->has(reg::content_label(id)), !rested) << c.name << ": " << id;
    }
  }
}

TEST(HibernateTest, TheRestingAreLoggedAndWithoutTheShellOnlyLeaveTheLiveSet) {
  orvex_testing::CapturedLog& log = orvex_testing::captured_log();
  Live l;
  l.strip(6);
  l.s.f.host->set_app(nullptr);
  {
    auto state = l.lock();
    for (int i = 1; i <= 6; ++i) state->created.insert("p" + std::to_string(i));
  }
  (void)log.take();
  hibernate(l.host(), "h");
  hibernate(l.host(), "nobody");
  EXPECT_FALSE(l.live_set().contains("p1"));
  EXPECT_TRUE(l.leaves->calls_starting("forget_layer ").empty());
  EXPECT_TRUE(l.s.f.fake_views->has("wm-content-p1")) << "no view is closed without the shell";
  Strings said;
  for (const orvex_testing::CapturedLine& line : log.take()) {
    if (line.target == kLogTarget) said.push_back(line.text);
  }
  EXPECT_EQ(said, (Strings{R"(tabs: hibernating ["p1"] of h)"}));
}

// ---- ensure_built ----

TEST(EnsureBuiltTest, OnlyHostedBrowserPdfAndPackageTabsAreBuiltHere) {
  struct Case {
    const char* name;
    WindowKind kind;
    const char* id;
    bool shell;
    bool built;
  };
  const Case cases[] = {
      {"a browser tab", WindowKind::Browser, "p1", true, true},
      {"a PDF tab", WindowKind::Pdf, "p1", true, true},
      {"a package tab", WindowKind::App, "p1", true, true},
      {"a terminal tab", WindowKind::Terminal, "p1", true, false},
      {"a top-level window", WindowKind::Browser, "h", true, false},
      {"an unknown id", WindowKind::Browser, "nobody", true, false},
      {"without the shell", WindowKind::Browser, "p1", false, false},
  };
  for (const Case& c : cases) {
    Live l;
    l.strip(1, c.kind);
    if (!c.shell) l.s.f.host->set_app(nullptr);
    ensure_built(l.host(), c.id);
    ASSERT_TRUE(l.settled()) << c.name;
    EXPECT_EQ(l.builds_of(c.id), c.built ? 1u : 0u) << c.name;
    EXPECT_EQ(is_live(l.host(), c.id), c.built) << c.name;
    EXPECT_EQ(l.lock()->tab_clock, c.built ? 1u : 0u) << c.name << ": a use counted only for a build";
  }
}

TEST(EnsureBuiltTest, TwoCallsBuildOnceInTheHostsPlace) {
  Live l;
  l.strip(2);
  l.lock()->find("p1")->rect = WindowRect{0, 0, 10, 10};
  ensure_built(l.host(), "p1");
  ensure_built(l.host(), "p1");
  ASSERT_TRUE(l.settled());
  EXPECT_EQ(l.builds_of("p1"), 1u);
  const std::vector<WindowInfo> built = l.leaves->built_contents();
  ASSERT_EQ(built.size(), 1u);
  EXPECT_EQ(built[0].rect, (WindowRect{5, 6, 900, 700})) << "built where its host is";
  EXPECT_EQ(use_of(*l.lock(), "p1"), 1u) << "the second call counts no use";
}

TEST(EnsureBuiltTest, TheBuiltTabTakesTheKeyboardOnlyWhenItsFocusedHostShowsIt) {
  struct Case {
    const char* name;
    std::optional<std::string> focused;
    std::optional<std::string> active;
    bool focus;
  };
  const Case cases[] = {
      {"shown in the focused host", "h", "p1", true},
      {"the focused host shows another member", "h", "p2", false},
      {"shown in a host without focus", "other", "p1", false},
      {"nothing focused", std::nullopt, "p1", false},
  };
  for (const Case& c : cases) {
    Live l;
    l.strip(2);
    {
      auto state = l.lock();
      state->focused = c.focused;
      state->find("h")->active_tab = c.active;
    }
    ensure_built(l.host(), "p1");
    ASSERT_TRUE(l.settled()) << c.name;
    EXPECT_EQ(l.leaves->calls_starting("focus_webview_of ").size(), c.focus ? 1u : 0u) << c.name;
    if (c.focus) EXPECT_EQ(l.leaves->calls_starting("focus_webview_of "), (Strings{"focus_webview_of h"}));
  }
}

TEST(EnsureBuiltTest, ARestedTabIsBuiltAnewWithANewerUse) {
  Live l;
  l.strip(6);
  for (int i = 1; i <= 6; ++i) ensure_built(l.host(), "p" + std::to_string(i));
  ASSERT_TRUE(l.settled());
  // The host shows itself; six live tabs: the build passes put the least used, p1, to rest.
  EXPECT_EQ(l.live_set(), (std::set<std::string>{"p2", "p3", "p4", "p5", "p6"}));
  const std::uint64_t first_use = use_of(*l.lock(), "p1");
  EXPECT_EQ(first_use, 1u);
  EXPECT_FALSE(l.s.f.fake_views->has("wm-content-p1"));

  ensure_built(l.host(), "p1");
  ASSERT_TRUE(l.settled());
  EXPECT_EQ(l.builds_of("p1"), 2u);
  EXPECT_GT(use_of(*l.lock(), "p1"), first_use);
  EXPECT_EQ(l.live_set(), (std::set<std::string>{"p1", "p3", "p4", "p5", "p6"})) << "now p2 is the least used";
}

TEST(TouchTest, EachUseTakesTheNextNumber) {
  reg::WindowState state;
  EXPECT_EQ(use_of(state, "p1"), 0u);
  touch(state, "p1");
  touch(state, "p2");
  touch(state, "p1");
  EXPECT_EQ(use_of(state, "p1"), 3u);
  EXPECT_EQ(use_of(state, "p2"), 2u);
  EXPECT_EQ(state.tab_clock, 3u);
}

}  // namespace
}  // namespace orvex_tabs::windows::tabs::live
