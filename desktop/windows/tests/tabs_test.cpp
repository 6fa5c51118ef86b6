// The tab queries of the registry: from a window or one of its tabs to the top-level window, to the
// window whose content shows, to the content views to stack; and the strip repair on close.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "desktop/windows/tabs.h"
#include "desktop/windows/tests/registry_host.h"
#include "desktop/windows/windows.h"

namespace orvex_windows::testing {
namespace {

using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using namespace orvex_windows::windows;
using Ids = std::vector<std::string>;

WindowInfo record(std::string id, std::optional<std::string> host = std::nullopt, Ids strip = {},
                  std::optional<std::string> active = std::nullopt) {
  WindowInfo w;
  w.id = std::move(id);
  w.kind = WindowKind::Browser;
  w.host_id = std::move(host);
  w.tabs = std::move(strip);
  w.active_tab = std::move(active);
  return w;
}

// "solo" has no tabs; "host" shows the strip host, t1, t2 with t1 active (its own id among the
// members); "plain" hosts a, b with no active tab named; "orphan" is a tab whose host is gone.
WindowState tabbed_state() {
  WindowState s;
  s.windows.push_back(record("solo"));
  s.windows.push_back(record("host", std::nullopt, {"host", "t1", "t2"}, "t1"));
  s.windows.push_back(record("t1", "host"));
  s.windows.push_back(record("t2", "host"));
  s.windows.push_back(record("plain", std::nullopt, {"a", "b"}));
  s.windows.push_back(record("a", "plain"));
  s.windows.push_back(record("b", "plain"));
  s.windows.push_back(record("orphan", "gone"));
  return s;
}

TEST(TabQueriesTest, TopLevelContentTargetHostAndLabels) {
  const WindowState s = tabbed_state();
  struct Case {
    const char* id;
    const char* top_level;
    const char* content_target;
    std::optional<std::string> host;  // none: no host record
    Ids labels;
  };
  const Case cases[] = {
      {"solo", "solo", "solo", "solo", {"wm-content-solo"}},
      {"host", "host", "t1", "host", {"wm-content-host", "wm-content-t2", "wm-content-t1"}},
      // A hosted tab is its own content target, not its host's active tab.
      {"t2", "host", "t2", "host", {"wm-content-t2"}},
      {"plain", "plain", "plain", "plain", {"wm-content-a", "wm-content-b", "wm-content-plain"}},
      {"orphan", "orphan", "orphan", std::nullopt, {"wm-content-orphan"}},
      {"nobody", "nobody", "nobody", std::nullopt, {"wm-content-nobody"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tabs::top_level_id_in(s, c.id), c.top_level) << c.id;
    EXPECT_EQ(tabs::content_target(s, c.id), c.content_target) << c.id;
    const WindowInfo* host = tabs::host_of(s, c.id);
    EXPECT_EQ(host != nullptr ? std::optional<std::string>(host->id) : std::nullopt, c.host) << c.id;
    EXPECT_EQ(tabs::live::content_labels_of(s, c.id), c.labels) << c.id;
  }
}

TEST(TabQueriesTest, TabsAndActiveTabOfARecord) {
  struct Case {
    WindowInfo w;
    Ids tabs;
    const char* active;
  };
  const Case cases[] = {
      {record("solo"), {"solo"}, "solo"},
      {record("host", std::nullopt, {"host", "t1"}, "t1"), {"host", "t1"}, "t1"},
      {record("plain", std::nullopt, {"a", "b"}), {"a", "b"}, "plain"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tabs::tabs_of(c.w), c.tabs) << c.w.id;
    EXPECT_EQ(tabs::active_tab_of(c.w), c.active) << c.w.id;
  }
}

TEST(TabQueriesTest, TheLockedQueriesAnswerFromTheRegistry) {
  RegistryHost h;
  {
    auto state = h.registry->lock();
    *state = tabbed_state();
    state->created.insert("t1");
  }
  EXPECT_EQ(tabs::top_level_ids(*h.host), (Ids{"solo", "host", "plain"}));
  EXPECT_EQ(tabs::top_level_id(*h.host, "t2"), "host");
  EXPECT_EQ(tabs::top_level_id(*h.host, "orphan"), "orphan");
  EXPECT_EQ(tabs::content_target_of(*h.host, "host"), "t1");
  EXPECT_EQ(tabs::live::content_labels(*h.host, "host"), (Ids{"wm-content-host", "wm-content-t2", "wm-content-t1"}));
  EXPECT_TRUE(tabs::live::is_live(*h.host, "t1"));
  EXPECT_FALSE(tabs::live::is_live(*h.host, "t2"));
}

// ---- closing ----

struct Strip {
  Ids tabs;
  std::optional<std::string> active;
};

TEST(DetachForCloseTest, ClosingATabRepairsItsHostsStrip) {
  struct Case {
    const char* name;
    Strip before;
    const char* closing;
    Strip after;
  };
  const Case cases[] = {
      {"the active middle tab: the next becomes active", {{"a", "b", "c"}, "b"}, "b", {{"a", "c"}, "c"}},
      {"the active last tab: the one before becomes active", {{"a", "b", "c"}, "c"}, "c", {{"a", "b"}, "b"}},
      {"the active first tab: the next becomes active", {{"b", "c", "d"}, "b"}, "b", {{"c", "d"}, "c"}},
      {"an inactive tab of three", {{"a", "b", "c"}, "a"}, "c", {{"a", "b"}, "a"}},
      {"an inactive first tab of three", {{"b", "a", "c"}, "c"}, "b", {{"a", "c"}, "c"}},
      {"an inactive tab, no active named", {{"a", "b", "c"}, std::nullopt}, "b", {{"a", "c"}, std::nullopt}},
      {"the only other member: the strip dissolves", {{"a", "b"}, "b"}, "b", {{}, std::nullopt}},
      {"the only other member, inactive: the strip dissolves", {{"a", "b"}, "a"}, "b", {{}, std::nullopt}},
      {"listed twice: every occurrence goes", {{"a", "b", "c", "b"}, "b"}, "b", {{"a", "c"}, "c"}},
      {"not listed, but active: nothing to succeed it", {{"a", "c", "d"}, "b"}, "b", {{"a", "c", "d"}, std::nullopt}},
  };
  for (const Case& c : cases) {
    WindowState s;
    s.windows.push_back(record("a", std::nullopt, c.before.tabs, c.before.active));
    for (const char* id : {"b", "c", "d"}) s.windows.push_back(record(id, "a"));
    const WindowInfo closing = *s.find(c.closing);
    const std::vector<WindowInfo> answer = tabs::detach_for_close(s, closing);
    EXPECT_TRUE(answer.empty()) << c.name;
    const WindowInfo& host = *s.find("a");
    EXPECT_EQ(host.tabs, c.after.tabs) << c.name;
    EXPECT_EQ(host.active_tab, c.after.active) << c.name;
    EXPECT_EQ(s.windows.size(), 4u) << c.name;  // records are closing's business, not this step's
  }
}

TEST(DetachForCloseTest, ATabWhoseHostIsGoneChangesNothing) {
  WindowState s = tabbed_state();
  const std::vector<WindowInfo> before = s.windows;
  EXPECT_TRUE(tabs::detach_for_close(s, *s.find("orphan")).empty());
  EXPECT_EQ(s.windows, before);
}

TEST(DetachForCloseTest, ClosingAHostAnswersItsTabsInRegistryOrder) {
  WindowState s = tabbed_state();
  s.windows.push_back(record("t0", "host"));  // opened later, listed first in no strip
  const std::vector<WindowInfo> before = s.windows;
  const std::vector<WindowInfo> answer = tabs::detach_for_close(s, *s.find("host"));
  Ids ids;
  for (const WindowInfo& w : answer) ids.push_back(w.id);
  EXPECT_EQ(ids, (Ids{"t1", "t2", "t0"}));
  EXPECT_EQ(s.windows, before);
  EXPECT_TRUE(tabs::detach_for_close(s, *s.find("solo")).empty());
}

}  // namespace
}  // namespace orvex_windows::testing
