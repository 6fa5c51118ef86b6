// The tab model on the real registry: how a tab comes into being and where its limits lie, which
// fields it takes from its host, the strip repair when a member closes, activation, which window
// an id reaches, the titles members show, the member a chrome command means, which windows may
// hold tabs, and the `tabs.list` answer with its filters.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/tabs/seams.h"
#include "desktop/tabs/strips.h"
#include "desktop/windows/tests/fixture.h"
#include "desktop/windows/tests/registry_host.h"
#include "desktop/windows/windows.h"
#include "libs/platform/hash/uuid.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "desktop/tabs/testing/fake_tab_leaves.h"

namespace orvex_tabs::windows::tabs {
namespace {

using orvex_desktop_chrome::WindowRect;
using orvex_wm_types::manifest::AppManifest;
using Strings = std::vector<std::string>;
namespace wtest = ::orvex_windows::testing;

template <class T>
std::string text_of(const std::expected<T, ApiError>& answer) {
  if (!answer) return answer.error().code + ": " + answer.error().message;
  if constexpr (std::is_same_v<T, std::string>) {
    return *answer;
  } else {
    return "ok";
  }
}

orvex_json::Value json(std::string_view text) {
  auto parsed = orvex_json::read(text);
  if (!parsed) throw std::runtime_error("bad test JSON: " + std::string(text));
  return std::move(*parsed);
}

// The registry fixture (fake native views, manual clock) with a tabs environment that knows the
// manifests a test gives it.
struct Strips {
  wtest::Fixture f;
  std::shared_ptr<orvex_testing::FakeTabLeaves> leaves = std::make_shared<orvex_testing::FakeTabLeaves>();
  seams::TabSeams held{leaves};

  Strips() { f.host->put_state(held); }

  Host& host() { return *f.host; }
  orvex_windows::windows::StateLock lock() { return f.registry->lock(); }

  WindowInfo& window(std::string id, WindowKind kind = WindowKind::Browser) {
    return f.add(std::move(id), kind, WindowRect{10, 20, 800, 600}, 3);
  }
  // Attaches `n` tabs to `host_id` with a roomy limit; their ids.
  Strings attach_n(std::string_view host_id, int n) {
    Strings ids;
    auto state = lock();
    for (int i = 0; i < n; ++i) {
      auto made = attach(*state, host_id, NewTabRecord{}, 24);
      if (!made) throw std::runtime_error(made.error().message);
      ids.push_back(*made);
    }
    return ids;
  }
  void page(std::string id, std::string title, bool dirty = false) {
    orvex_windows::windows::PageTitle entry;
    entry.title = std::move(title);
    entry.dirty = dirty;
    lock()->page_titles.insert_or_assign(std::move(id), std::move(entry));
  }
};

// ---- attach ----

TEST(AttachTest, AStripGrowsFromTheHostUpToItsLimitAndNoFurther) {
  Strips s;
  s.window("h");
  {
    auto state = s.lock();
    EXPECT_EQ(text_of(attach(*state, "h", {}, 8)), "p1");
    const WindowInfo* host = state->find("h");
    EXPECT_EQ(host->tabs, (Strings{"h", "p1"}));
    EXPECT_EQ(host->active_tab, "h") << "a new tab is not activated";
    EXPECT_EQ(text_of(attach(*state, "h", {}, 8)), "p2");
    EXPECT_EQ(state->find("h")->tabs, (Strings{"h", "p1", "p2"}));
    // Up to eight members: the eighth is taken, the ninth refused with nothing changed.
    for (int i = 3; i <= 7; ++i) EXPECT_EQ(text_of(attach(*state, "h", {}, 8)), "p" + std::to_string(i));
    EXPECT_EQ(state->find("h")->tabs.size(), 8u);
    const std::vector<WindowInfo> before = state->windows;
    const std::uint64_t counter = state->window_counter;
    EXPECT_EQ(text_of(attach(*state, "h", {}, 8)), "limit: h already holds 8 tabs, the most it may");
    EXPECT_EQ(state->windows, before);
    EXPECT_EQ(state->window_counter, counter);
    // Registry order: every tab after the windows that were there.
    Strings order;
    for (const WindowInfo& w : state->windows) order.push_back(w.id);
    EXPECT_EQ(order, (Strings{"h", "p1", "p2", "p3", "p4", "p5", "p6", "p7"}));
  }
}

TEST(AttachTest, RefusalsComeInOrderAndChangeNothing) {
  struct Case {
    const char* name;
    const char* host;
    std::uint64_t limit;
    const char* answer;
  };
  const Case cases[] = {
      {"unknown host", "nobody", 8, "not_found: no window nobody"},
      {"a tab as host, even with room", "p1", 8, "invalid_args: p1 is a tab; a tab cannot hold tabs of its own"},
      {"a tab as host and no room", "p1", 0, "invalid_args: p1 is a tab; a tab cannot hold tabs of its own"},
      {"limit 1 refuses a window without tabs", "solo", 1, "limit: solo already holds 1 tabs, the most it may"},
      {"limit 0 too", "solo", 0, "limit: solo already holds 0 tabs, the most it may"},
  };
  for (const Case& c : cases) {
    Strips s;
    s.window("h");
    s.window("solo");
    s.attach_n("h", 1);
    auto state = s.lock();
    const std::vector<WindowInfo> before = state->windows;
    const std::uint64_t counter = state->window_counter;
    EXPECT_EQ(text_of(attach(*state, c.host, {}, c.limit)), c.answer) << c.name;
    EXPECT_EQ(state->windows, before) << c.name;
    EXPECT_EQ(state->window_counter, counter) << c.name << ": no id spent";
  }
}

TEST(AttachTest, ATabTakesItsHostsPlaceAndItsOwnIdentity) {
  struct Case {
    const char* name;
    WindowKind kind;
    NewTabRecord given;
    std::optional<std::string> url;          // the tab's url
    std::optional<std::string> browser_id;   // "fresh": a new version 4 UUID
  };
  const Case cases[] = {
      {"a browser tab gets a fresh browser id", WindowKind::Browser, {}, std::nullopt, "fresh"},
      {"a given browser id is kept", WindowKind::Browser, NewTabRecord{std::nullopt, std::nullopt, "b-given"}, std::nullopt, "b-given"},
      {"a browser host's url is not taken", WindowKind::Browser, NewTabRecord{std::nullopt, "https://a.example/", std::nullopt}, "https://a.example/",
       "fresh"},
      {"a package tab without a url takes its host's", WindowKind::App, {}, "app://host", std::nullopt},
      {"a package tab's own url wins", WindowKind::App, NewTabRecord{std::nullopt, "app://own", std::nullopt}, "app://own", std::nullopt},
  };
  for (const Case& c : cases) {
    Strips s;
    WindowInfo& host = s.window("h", c.kind);
    {
      auto state = s.lock();
      host.app_id = c.kind == WindowKind::App ? std::optional<std::string>("pkg") : std::nullopt;
      host.workspace_id = "ws";
      host.owner = "agent:ada";
      host.is_private = true;
      host.url = c.kind == WindowKind::App ? "app://host" : "https://host.example/";
      host.browser_id = "b-host";
      host.title = "Host";
      host.attention = true;
      host.agent = std::nullopt;
    }
    NewTabRecord given = c.given;
    given.title = "Tab";
    auto state = s.lock();
    auto made = attach(*state, "h", std::move(given), 8);
    ASSERT_TRUE(made) << c.name;
    const WindowInfo& tab = *state->find(*made);
    EXPECT_EQ(tab.kind, c.kind) << c.name;
    EXPECT_EQ(tab.host_id, "h") << c.name;
    EXPECT_EQ(tab.app_id, state->find("h")->app_id) << c.name;
    EXPECT_EQ(tab.workspace_id, "ws") << c.name;
    EXPECT_EQ(tab.rect, (WindowRect{10, 20, 800, 600})) << c.name;
    EXPECT_EQ(tab.z, 3) << c.name;
    EXPECT_EQ(tab.owner, "agent:ada") << c.name;
    EXPECT_TRUE(tab.is_private) << c.name;
    EXPECT_EQ(tab.title, "Tab") << c.name;
    EXPECT_EQ(tab.url, c.url) << c.name;
    EXPECT_FALSE(tab.attention) << c.name << ": only what the host lends is copied";
    EXPECT_TRUE(tab.tabs.empty() && !tab.active_tab && !tab.agent && !tab.role && !tab.tab_strip) << c.name;
    if (c.browser_id == "fresh") {
      ASSERT_TRUE(tab.browser_id) << c.name;
      auto uuid = orvex_hash::Uuid::parse(*tab.browser_id);
      ASSERT_TRUE(uuid) << c.name << ": " << *tab.browser_id;
      EXPECT_EQ(uuid->to_string(), *tab.browser_id) << c.name << ": lower case with hyphens";
      EXPECT_EQ(uuid->bytes()[6] >> 4, 4) << c.name << ": version 4";
      EXPECT_NE(*tab.browser_id, "b-host") << c.name;
    } else {
      EXPECT_EQ(tab.browser_id, c.browser_id) << c.name;
    }
  }
}

TEST(AttachTest, EveryBrowserTabHasABrowserIdOfItsOwn) {
  Strips s;
  s.window("h");
  const Strings ids = s.attach_n("h", 5);
  std::set<std::string> seen;
  auto state = s.lock();
  for (const std::string& id : ids) seen.insert(state->find(id)->browser_id.value_or(""));
  EXPECT_EQ(seen.size(), ids.size());
}

// ---- closing members: the heir ----

TEST(HeirTest, AClosingTabHandsTheShownPlaceToItsNeighbour) {
  struct Case {
    const char* name;
    int tabs;                              // tabs attached to "h": p1, p2, ...
    std::optional<std::string> active;     // the shown member before the close
    const char* closing;
    Strings strip_after;
    std::optional<std::string> active_after;
  };
  const Case cases[] = {
      {"the active p1 of [h, p1, p2]: the one after it", 2, "p1", "p1", {"h", "p2"}, "p2"},
      {"the active last p2: the one before it", 2, "p2", "p2", {"h", "p1"}, "p1"},
      {"p1 of [h, p1]: the host is plain again", 1, "p1", "p1", {}, std::nullopt},
      {"an inactive tab: the shown one stays", 2, "p2", "p1", {"h", "p2"}, "p2"},
      {"an inactive tab while the host shows", 3, "h", "p2", {"h", "p1", "p3"}, "h"},
  };
  for (const Case& c : cases) {
    Strips s;
    s.window("h");
    s.attach_n("h", c.tabs);
    auto state = s.lock();
    state->find("h")->active_tab = c.active;
    const WindowInfo closing = *state->find(c.closing);
    EXPECT_TRUE(detach_for_close(*state, closing).empty()) << c.name;
    EXPECT_EQ(state->find("h")->tabs, c.strip_after) << c.name;
    EXPECT_EQ(state->find("h")->active_tab, c.active_after) << c.name;
  }
}

TEST(HeirTest, AClosingHostNamesTheTabsThatGoWithIt) {
  Strips s;
  s.window("h");
  s.window("other");
  s.attach_n("h", 2);
  s.attach_n("other", 1);
  auto state = s.lock();
  const std::vector<WindowInfo> before = state->windows;
  Strings going;
  for (const WindowInfo& w : detach_for_close(*state, *state->find("h"))) going.push_back(w.id);
  EXPECT_EQ(going, (Strings{"p1", "p2"}));
  EXPECT_EQ(state->windows, before) << "nothing changes";
}

// ---- activation and what an id reaches ----

TEST(ActivateTest, OnlyAMemberOfAStripBecomesShown) {
  struct Case {
    const char* id;
    std::optional<std::string> answer;
    std::optional<std::string> active_after;  // "h"'s
  };
  const Case cases[] = {
      {"p2", "h", "p2"},
      {"h", "h", "h"},            // the host shows itself again
      {"solo", "solo", "p1"},     // a plain window is trivially active
      {"nobody", std::nullopt, "p1"},
      {"orphan", std::nullopt, "p1"},  // its host is gone
      {"stray", std::nullopt, "p1"},   // names "h" as host but is not in its strip
  };
  for (const Case& c : cases) {
    Strips s;
    s.window("h");
    s.window("solo");
    s.attach_n("h", 2);
    {
      auto state = s.lock();
      state->find("h")->active_tab = "p1";
      WindowInfo orphan;
      orphan.id = "orphan";
      orphan.host_id = "gone";
      state->windows.push_back(orphan);
      WindowInfo stray;
      stray.id = "stray";
      stray.host_id = "h";
      state->windows.push_back(stray);
    }
    auto state = s.lock();
    EXPECT_EQ(activate(*state, c.id), c.answer) << c.id;
    EXPECT_EQ(state->find("h")->active_tab, c.active_after) << c.id;
    EXPECT_FALSE(state->find("solo")->active_tab) << c.id;
  }
}

TEST(ReachTest, AnIdReachesItsTopLevelWindowAndTheShownPage) {
  Strips s;
  s.window("h");
  s.window("bare");
  s.attach_n("h", 2);
  s.attach_n("bare", 1);
  {
    auto state = s.lock();
    state->find("h")->active_tab = "p2";
    state->find("bare")->active_tab.reset();  // a strip whose shown member was never set
    WindowInfo orphan;
    orphan.id = "orphan";
    orphan.host_id = "gone";
    state->windows.push_back(orphan);
  }
  s.page("p2", "Second");
  struct Case {
    const char* id;
    const char* top_level;
    const char* target;
    std::optional<std::string> title;
  };
  const Case cases[] = {
      {"h", "h", "p2", "Second"},
      {"p1", "h", "p1", std::nullopt},
      {"bare", "bare", "bare", std::nullopt},  // no shown member: the host itself
      {"orphan", "orphan", "orphan", std::nullopt},
      {"nobody", "nobody", "nobody", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(top_level_id(s.host(), c.id), c.top_level) << c.id;
    EXPECT_EQ(content_target_of(s.host(), c.id), c.target) << c.id;
    EXPECT_EQ(shown_title(s.host(), c.id), c.title) << c.id;
  }
}

TEST(ReachTest, WithoutARegistryTheNeutralAnswers) {
  wtest::RegistryHost bare(false);
  EXPECT_EQ(top_level_id(*bare.host, "p1"), "");
  EXPECT_EQ(content_target_of(*bare.host, "p1"), "");
  EXPECT_EQ(shown_title(*bare.host, "p1"), std::nullopt);
  EXPECT_EQ(orvex_json::to_string(list(*bare.host, {})), R"({"tabs":[]})");
  EXPECT_EQ(text_of(tab_commands::pick(*bare.host, "h", std::nullopt, 1, std::nullopt)),
            "internal: the host keeps no WindowRegistry (main inserts it at setup)");
}

// ---- titles ----

TEST(TitleTest, AMemberShowsItsOwnTitleUnlessBlankThenItsPages) {
  struct Case {
    const char* name;
    std::optional<std::string> own;
    std::optional<std::string> page;
    std::optional<std::string> shown;
  };
  const Case cases[] = {
      {"its own", "Own", "Docs", "Own"},
      {"its own as stored, untrimmed", " Own ", std::nullopt, " Own "},
      {"three spaces: the page's", "   ", "Docs", "Docs"},
      {"none: the page's", std::nullopt, "Docs", "Docs"},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
      {"blank and no page", "   ", std::nullopt, std::nullopt},
      {"an empty page title is none", std::nullopt, "", std::nullopt},
  };
  for (const Case& c : cases) {
    Strips s;
    s.window("w").title = c.own;
    if (c.page) s.page("w", *c.page);
    auto state = s.lock();
    EXPECT_EQ(browser::title_of(*state, *state->find("w")), c.shown) << c.name;
  }
}

// ---- pick ----

TEST(PickTest, AChromeCommandMeansTheTabGivenOrAStepOrAnIndexFromTheShownOne) {
  constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kLeast = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char* name;
    std::optional<std::string> active;  // of [h, p1, p2]
    std::optional<std::string_view> tab;
    std::optional<std::int64_t> step;
    std::optional<std::uint64_t> index;
    const char* answer;
  };
  const Case cases[] = {
      {"step 1 from the last wraps to the first", "p2", {}, 1, {}, "h"},
      {"step -1 from the first wraps to the last", "h", {}, -1, {}, "p2"},
      {"step 5 from the first of three: the third", "h", {}, 5, {}, "p2"},
      {"step -4 from the last", "p2", {}, -4, {}, "p1"},
      {"step 0: the shown one", "p1", {}, 0, {}, "p1"},
      {"the largest step", "h", {}, kMost, {}, "p1"},     // 2^63-1 = 1 mod 3
      {"the smallest step", "h", {}, kLeast, {}, "p1"},   // -2^63 = 1 mod 3
      {"no shown member recorded: from the host", std::nullopt, {}, 1, {}, "p1"},
      {"a shown member outside the strip counts as the first", "ghost", {}, 1, {}, "p1"},
      {"the tab wins over a step", "h", "p2", 1, {}, "p2"},
      {"the tab wins over an index", "h", "p1", {}, 0, "p1"},
      {"a tab outside the strip", "h", "p9", 1, {}, "forbidden: p9 is not a tab of h, the window asking"},
      {"an index", "p2", {}, {}, 1, "p1"},
      {"the step wins over an index", "h", {}, 1, 0, "p1"},
      {"an index past the end", "h", {}, {}, 3, "not_found: h has no tab 3"},
      {"nothing: the shown one", "p1", {}, {}, {}, "p1"},
      {"nothing and none recorded: the host", std::nullopt, {}, {}, {}, "h"},
  };
  for (const Case& c : cases) {
    Strips s;
    s.window("h");
    s.attach_n("h", 2);
    s.lock()->find("h")->active_tab = c.active;
    EXPECT_EQ(text_of(tab_commands::pick(s.host(), "h", c.tab, c.step, c.index)), c.answer) << c.name;
  }
}

TEST(PickTest, AWindowWithoutTabsIsItsOwnOnlyMember) {
  Strips s;
  s.window("solo");
  EXPECT_EQ(text_of(tab_commands::pick(s.host(), "solo", std::nullopt, -7, std::nullopt)), "solo");
  EXPECT_EQ(text_of(tab_commands::pick(s.host(), "solo", std::nullopt, std::nullopt, 0)), "solo");
  EXPECT_EQ(text_of(tab_commands::pick(s.host(), "solo", std::nullopt, std::nullopt, 1)),
            "not_found: solo has no tab 1");
  EXPECT_EQ(text_of(tab_commands::pick(s.host(), "solo", "solo", std::nullopt, std::nullopt)), "solo");
  EXPECT_EQ(text_of(tab_commands::pick(s.host(), "nobody", std::nullopt, 1, std::nullopt)),
            "not_found: no window nobody");
}

// ---- which windows hold tabs ----

TEST(SpecTest, BrowsersHoldPagesAndPackagesWhatTheirManifestDeclares) {
  TabsSpec docs;
  docs.max = 4;
  docs.new_tab = NewTab::None;
  docs.reorder = false;
  docs.detach = false;
  docs.label = "Document";
  struct Case {
    const char* name;
    WindowKind kind;
    std::optional<std::string> app;
    std::optional<std::string> agent;
    bool tab;
    std::optional<TabsSpec> spec;
  };
  const Case cases[] = {
      {"a browser", WindowKind::Browser, std::nullopt, std::nullopt, false, browser_spec()},
      {"a browser tab", WindowKind::Browser, std::nullopt, std::nullopt, true, std::nullopt},
      {"an agent's browser", WindowKind::Browser, std::nullopt, "ada", false, std::nullopt},
      {"a package declaring tabs", WindowKind::App, "docs", std::nullopt, false, docs},
      {"a package tab", WindowKind::App, "docs", std::nullopt, true, std::nullopt},
      {"an agent's package window", WindowKind::App, "docs", "ada", false, std::nullopt},
      {"a package declaring none", WindowKind::App, "plain", std::nullopt, false, std::nullopt},
      {"a package without a readable manifest", WindowKind::App, "unknown", std::nullopt, false, std::nullopt},
      {"a package window without a package", WindowKind::App, std::nullopt, std::nullopt, false, std::nullopt},
      {"a terminal", WindowKind::Terminal, std::nullopt, std::nullopt, false, std::nullopt},
      {"a PDF", WindowKind::Pdf, std::nullopt, std::nullopt, false, std::nullopt},
  };
  Strips s;
  AppManifest with_tabs;
  with_tabs.id = "docs";
  with_tabs.tabs = docs;
  s.leaves->give_manifest(with_tabs);
  AppManifest without;
  without.id = "plain";
  s.leaves->give_manifest(without);
  for (const Case& c : cases) {
    WindowInfo w;
    w.id = "w";
    w.kind = c.kind;
    w.app_id = c.app;
    w.agent = c.agent;
    if (c.tab) w.host_id = "h";
    EXPECT_EQ(spec_of(s.host(), w), c.spec) << c.name;
  }
  const TabsSpec browser = browser_spec();
  EXPECT_EQ(browser.label, "Page");
  EXPECT_EQ(browser.max, 8u);
  EXPECT_EQ(browser.new_tab, NewTab::Blank);
  EXPECT_TRUE(browser.reorder && browser.detach);
}

// ---- tabs.list ----

struct Listed : Strips {
  // "h" (a browser showing p2 of [h, p1, p2]), "solo" (a plain package window of "pkg") and a
  // tab "p3" of a package host "ph" with a member whose record is gone.
  Listed() {
    window("h").url = "https://h.example/";
    window("solo", WindowKind::App).app_id = "pkg";
    window("ph", WindowKind::App).app_id = "other";
    attach_n("h", 2);
    attach_n("ph", 1);
    auto state = lock();
    state->find("h")->active_tab = "p2";
    state->find("p1")->title = "First";
    state->find("p1")->attention = true;
    state->find("ph")->tabs.insert(state->find("ph")->tabs.begin() + 1, "vanished");
  }
};

TEST(ListTest, EveryMemberOfEveryTopLevelWindowInStripOrder) {
  Listed s;
  s.page("p2", "Second", true);
  EXPECT_EQ(orvex_json::to_string(list_command(s.host(), orvex_json::Value())),
            R"({"tabs":[)"
            R"({"id":"h","hostId":"h","kind":"browser","index":0,"active":false,"dirty":false,"needsYou":false,"url":"https://h.example/"},)"
            R"({"id":"p1","hostId":"h","kind":"browser","index":1,"active":false,"dirty":false,"needsYou":true,"title":"First"},)"
            R"({"id":"p2","hostId":"h","kind":"browser","index":2,"active":true,"dirty":true,"needsYou":false,"title":"Second"},)"
            R"({"id":"solo","hostId":"solo","kind":"app","index":0,"active":true,"dirty":false,"needsYou":false,"appId":"pkg"},)"
            R"({"id":"ph","hostId":"ph","kind":"app","index":0,"active":true,"dirty":false,"needsYou":false,"appId":"other"},)"
            R"({"id":"p3","hostId":"ph","kind":"app","index":2,"active":false,"dirty":false,"needsYou":false,"appId":"other"}]})");
}

TEST(ListTest, FiltersNarrowAndArgumentsThatDoNotDecodeListEverything) {
  struct Case {
    const char* args;
    Strings ids;
  };
  const Strings all{"h", "p1", "p2", "solo", "ph", "p3"};
  const Case cases[] = {
      {"null", all},
      {"{}", all},
      {R"({"hostId":"h"})", {"h", "p1", "p2"}},
      {R"({"hostId":"p1"})", {}},  // a tab is no host
      {R"({"hostId":"nobody"})", {}},
      {R"({"appId":"other"})", {"ph", "p3"}},
      {R"({"kind":"app"})", {"solo", "ph", "p3"}},
      {R"({"kind":"app","appId":"pkg"})", {"solo"}},
      {R"({"kind":"terminal"})", {}},
      // Undecodable: no filters at all.
      {R"({"kind":"banana"})", all},
      {R"({"hostId":7})", all},
      {R"({"hostId":"h","kind":"banana"})", all},
      {R"({"hostId":"h","colour":"red"})", {"h", "p1", "p2"}},  // an unknown key is no filter
      {R"("h")", all},
      {R"([])", all},
  };
  Listed s;
  for (const Case& c : cases) {
    Strings ids;
    const orvex_json::Value answer = list_command(s.host(), json(c.args));
    for (const orvex_json::Value& entry : answer.as_object().find("tabs")->as_array()) {
      ids.push_back(*entry.string_at("id"));
    }
    EXPECT_EQ(ids, c.ids) << c.args;
  }
}

}  // namespace
}  // namespace orvex_tabs::windows::tabs
