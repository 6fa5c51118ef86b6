// The agent's tab group on a real window registry (no views): who shares a group, how closed
// members drop out and whole windows belong, which tabs a caller may name, closing, where a new
// tab goes, the tabsContext answer and the fixed answers of the one-browser verbs.
#include "desktop/browser/browser_parity/group.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/browser/browser_parity/state.h"
#include "desktop/browser/seams.h"
#include "desktop/shared/model/window.h"
#include "desktop/tabs/ops.h"
#include "desktop/windows/tests/registry_host.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "desktop/browser/testing/recording_browser_leaves.h"

namespace orvex_browser::browser_parity::group {
namespace {

using orvex_desktop_model::WindowKind;
using orvex_json::Array;
using orvex_json::Value;
using Strings = std::vector<std::string>;

template <class T>
std::string text_of(const Result<T>& answer) {
  if (!answer) return answer.error().code + ": " + answer.error().message;
  if constexpr (std::is_same_v<T, std::string>) {
    return *answer;
  } else {
    return orvex_json::to_string(Value(*answer));
  }
}

std::string text_of(const ApiError& error) { return error.code + ": " + error.message; }

Strings tab_ids(const Result<Array>& group) {
  Strings ids;
  if (!group) {
    ADD_FAILURE() << text_of(group);
    return ids;
  }
  for (const Value& member : *group) ids.push_back(*member.string_at("tabId"));
  return ids;
}

std::string invalid_tab(std::string_view id) {
  return "invalid_tab: " + std::string(id) +
         " is not a tab in this session's tab group. Call wm.browser.tabsContext() again and use a tab id from it.";
}

const Caller kTaskA = Caller::Task{"task-a"};
const Caller kTaskB = Caller::Task{"task-b"};
const Caller kSystem = Caller::System{};
const Caller kPackage = Caller::Package{"notes"};
const Caller kConsole = Caller::Console{};

// A registry holding the windows a test adds, the browser tool state (unless left out) and
// recording leaves whose close is the desktop's own tab close and whose new browser window is a
// lone browser window "b1", "b2" ... added to the registry.
struct Group {
  orvex_windows::testing::RegistryHost r;
  State state;
  std::shared_ptr<orvex_testing::RecordingBrowserLeaves> leaves =
      std::make_shared<orvex_testing::RecordingBrowserLeaves>();
  seams::Leaves held{leaves};
  orvex_engine::Engine engine{1};
  int windows_opened = 0;

  explicit Group(bool with_state = true) {
    if (with_state) r.host->put_state(state);
    r.host->put_state(held);
    leaves->on_close = [](Host& host, std::string_view id, bool force) {
      return orvex_tabs::windows::tabs::ops::close(host, id, force);
    };
    leaves->on_open_browser = [this](Host&) -> Result<Value> {
      const std::string id = "b" + std::to_string(++windows_opened);
      r.add(id, WindowKind::Browser);
      orvex_json::Object answer;
      answer.push_back("tabId", Value(id));
      answer.push_back("hostId", Value(id));
      return Value(std::move(answer));
    };
  }
  ~Group() { engine.shutdown(); }

  Host& host() { return *r.host; }

  // A top-level window holding `members` (its own id first), each other member a tab of it;
  // {host_id} alone is a window without tabs.
  void strip(const std::string& host_id, const Strings& members, std::optional<std::string> active = {},
             WindowKind kind = WindowKind::Browser) {
    r.add(host_id, kind);
    for (const std::string& member : members) {
      if (member != host_id) r.add(member, kind, std::nullopt, host_id);
    }
    auto locked = r.registry->lock();
    auto* record = locked->find(host_id);
    if (members.size() > 1) record->tabs = members;  // a lone window keeps an empty strip
    record->active_tab = active ? std::move(active) : std::optional<std::string>(host_id);
  }
  // A tab opened into `host_id` by someone else (a page's popup, the person).
  void attach(const std::string& host_id, const std::string& id) {
    r.add(id, WindowKind::Browser, std::nullopt, host_id);
    auto locked = r.registry->lock();
    std::vector<std::string>& tabs = locked->find(host_id)->tabs;
    if (tabs.empty()) tabs.push_back(host_id);  // a strip starts with its host
    tabs.push_back(id);
  }
  void dirty(const std::string& id) {
    orvex_windows::windows::PageTitle entry;
    entry.dirty = true;
    r.registry->lock()->page_titles.insert_or_assign(id, std::move(entry));
  }
  Strings kept(const Caller& caller) {
    std::lock_guard lock(state.group_mu);
    auto found = state.groups.find(caller.grant_requester());
    return found == state.groups.end() ? Strings{} : found->second;
  }
};

TEST(GroupMembers, TasksShareTheSystemsGroupAndAPackageKeepsItsOwn) {
  Group g;
  g.strip("h1", {"h1", "p1", "p2"}, "p1");
  g.strip("h2", {"h2", "p3"});
  {
    auto locked = g.r.registry->lock();
    locked->find("p1")->title = "Docs";
    locked->find("p1")->url = "https://docs.example/";
  }
  // The host order is the order the members first name them; within a host, strip order.
  own(g.host(), kTaskA, "p3");
  own(g.host(), kTaskA, "p1");
  own(g.host(), kTaskA, "p3");
  const Result<Array> seen = members(g.host(), kTaskB);
  EXPECT_EQ(text_of(seen),
            R"([{"tabId":"h2","hostId":"h2","title":"","url":"about:blank","active":true},)"
            R"({"tabId":"p3","hostId":"h2","title":"","url":"about:blank","active":false},)"
            R"({"tabId":"h1","hostId":"h1","title":"","url":"about:blank","active":false},)"
            R"({"tabId":"p1","hostId":"h1","title":"Docs","url":"https://docs.example/","active":true},)"
            R"({"tabId":"p2","hostId":"h1","title":"","url":"about:blank","active":false}])");
  EXPECT_EQ(tab_ids(members(g.host(), kSystem)), (Strings{"h2", "p3", "h1", "p1", "p2"}));
  EXPECT_EQ(g.kept(kTaskB), (Strings{"p3", "p1"})) << "no repeats";

  EXPECT_EQ(tab_ids(members(g.host(), kPackage)), Strings{});
  own(g.host(), kPackage, "p2");
  EXPECT_EQ(tab_ids(members(g.host(), kPackage)), (Strings{"h1", "p1", "p2"}));
  EXPECT_EQ(tab_ids(members(g.host(), kConsole)), Strings{}) << "the person's group is another again";
}

TEST(GroupMembers, AClosedMemberDropsOutAndItsWindowStaysOnlyWhileAnotherMemberLivesThere) {
  Group g;
  g.strip("h", {"h", "p1", "p2", "p3"});
  g.strip("t", {"t"}, std::nullopt, WindowKind::Terminal);
  own(g.host(), kTaskA, "p1");
  own(g.host(), kTaskA, "p3");
  own(g.host(), kTaskA, "t");  // never a browser tab: pruned on the first read

  ASSERT_TRUE(orvex_tabs::windows::tabs::ops::close(g.host(), "p1", false));
  EXPECT_EQ(tab_ids(members(g.host(), kTaskA)), (Strings{"h", "p2", "p3"}));
  EXPECT_EQ(g.kept(kTaskA), Strings{"p3"});

  ASSERT_TRUE(orvex_tabs::windows::tabs::ops::close(g.host(), "p3", false));
  EXPECT_EQ(tab_ids(members(g.host(), kTaskA)), Strings{}) << "h and p2 were never members";
  EXPECT_EQ(g.kept(kTaskA), Strings{});
  // The removal is for good: a window reusing the id later is not the group's.
  g.attach("h", "p3");
  EXPECT_EQ(tab_ids(members(g.host(), kTaskA)), Strings{});
}

TEST(GroupMembers, APopupInAMembersWindowBelongsWithoutBecomingAMember) {
  Group g;
  g.strip("h", {"h"});
  g.strip("other", {"other"});
  own(g.host(), kTaskA, "h");
  g.attach("h", "popup");
  g.attach("other", "elsewhere");
  EXPECT_EQ(tab_ids(members(g.host(), kTaskA)), (Strings{"h", "popup"}));
  EXPECT_EQ(g.kept(kTaskA), Strings{"h"});
}

TEST(GroupMembers, WithoutARegistryEveryGroupIsEmptyAndItsMembersArePruned) {
  orvex_windows::testing::RegistryHost bare(false);
  State state;
  bare.host->put_state(state);
  own(*bare.host, kTaskA, "h");
  EXPECT_EQ(text_of(members(*bare.host, kTaskA)), "[]");
  EXPECT_TRUE(state.groups[kTaskA.grant_requester()].empty());
}

TEST(GroupResolve, TheConsoleNamesAnyBrowserTabOthersOnlyTheirGroups) {
  Group g;
  g.strip("h", {"h", "p12"});
  g.strip("other", {"other"});
  g.strip("term", {"term"}, std::nullopt, WindowKind::Terminal);
  g.strip("view", {"view"}, std::nullopt, WindowKind::Viewer);
  own(g.host(), kTaskA, "p12");
  struct Case {
    const Caller& caller;
    args::TabRef ref;
    std::string answer;
  };
  const Case cases[] = {
      {kTaskA, {std::uint64_t{12}}, "p12"},
      {kTaskB, {std::string(" p12\n")}, "p12"},
      {kTaskA, {std::string("h")}, "h"},  // a tab of a member's window
      {kTaskA, {std::string("other")}, invalid_tab("other")},
      {kPackage, {std::string("p12")}, invalid_tab("p12")},
      {kTaskA, {std::string("term")}, invalid_tab("term")},
      {kTaskA, {std::string("nope")}, invalid_tab("nope")},
      {kConsole, {std::string("other")}, "other"},
      {kConsole, {std::uint64_t{12}}, "p12"},
      {kConsole, {std::string("term")}, invalid_tab("term")},
      {kConsole, {std::string("view")}, invalid_tab("view")},
      {kConsole, {std::string("nope")}, invalid_tab("nope")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_of(resolve({g.host(), c.caller}, c.ref)), c.answer)
        << c.caller.grant_requester() << " " << c.ref.id();
  }
}

TEST(GroupClose, ClosesThroughTheDesktopAndCountsWhatRemains) {
  Group g;
  g.strip("h", {"h", "p1"});
  g.strip("g", {"g"});
  g.strip("other", {"other"});
  own(g.host(), kTaskA, "p1");
  own(g.host(), kTaskA, "g");

  // Outside the group: refused before the desktop hears of it.
  EXPECT_EQ(text_of(close({g.host(), kTaskA}, {std::string("other")})), invalid_tab("other"));
  EXPECT_TRUE(g.leaves->calls_starting("tab_close").empty());

  // Unsaved: the desktop refuses, the group stays as it was.
  g.dirty("p1");
  const std::string refused = text_of(close({g.host(), kTaskA}, {std::string("p1")}));
  EXPECT_TRUE(refused.starts_with("unsaved: p1 has unsaved changes")) << refused;
  EXPECT_EQ(g.kept(kTaskA), (Strings{"p1", "g"}));
  EXPECT_EQ(tab_ids(members(g.host(), kTaskA)), (Strings{"h", "p1", "g"}));
  g.r.registry->lock()->page_titles.clear();

  EXPECT_EQ(text_of(close({g.host(), kTaskA}, {std::string("g")})), R"({"closed":true,"tabId":"g","remaining":2})");
  EXPECT_EQ(text_of(close({g.host(), kTaskA}, {std::string("p1")})),
            R"({"closed":true,"tabId":"p1","remaining":0})");
  EXPECT_EQ(g.leaves->calls_starting("tab_close"), (Strings{"tab_close p1", "tab_close g", "tab_close p1"}))
      << "never forced";
  EXPECT_EQ(g.kept(kTaskA), Strings{});
  EXPECT_TRUE(g.r.registry->lock()->find("other") != nullptr);
}

TEST(GroupHostForNewTab, TheLastHostWithRoomTakesTheTab) {
  auto group = [](std::vector<std::pair<std::string, int>> runs) {
    Array records;
    for (const auto& [host_id, n] : runs) {
      for (int i = 0; i < n; ++i) {
        orvex_json::Object record;
        if (!host_id.empty()) record.push_back("hostId", Value(host_id));
        records.emplace_back(std::move(record));
      }
    }
    return records;
  };
  struct Case {
    const char* name;
    Array members;
    std::optional<std::string> host;
  };
  const Case cases[] = {
      {"an empty group", {}, std::nullopt},
      {"seven in one window", group({{"a", 7}}), "a"},
      {"eight fill it", group({{"a", 8}}), std::nullopt},
      {"the last window first", group({{"a", 2}, {"b", 3}}), "b"},
      {"a full last window is passed over", group({{"a", 2}, {"b", 8}}), "a"},
      {"a record without a host counts for none", group({{"a", 7}, {"", 3}}), "a"},
  };
  for (const Case& c : cases) EXPECT_EQ(host_for_new_tab(c.members), c.host) << c.name;
}

TEST(GroupContext, AnEmptyGroupSaysSoOrOpensItsFirstWindow) {
  Group g;
  g.strip("h", {"h"});
  EXPECT_EQ(text_of(orvex_engine::block_on(g.engine, context(g.host(), kTaskA, false))),
            R"({"tabs":[],"message":"No tab group exists for this session. Use createIfEmpty: true to create one."})");
  EXPECT_TRUE(g.leaves->calls_starting("tab_open_browser").empty());

  // The answer is the group read after the window opened, not the opening's answer.
  g.leaves->on_open_browser = [&g, inner = g.leaves->on_open_browser](Host& host) -> Result<Value> {
    Result<Value> opened = inner(host);
    g.attach("b1", "popup");
    return opened;
  };
  const std::string created = text_of(orvex_engine::block_on(g.engine, context(g.host(), kTaskA, true)));
  EXPECT_EQ(created, R"({"tabs":[{"tabId":"b1","hostId":"b1","title":"","url":"about:blank","active":true},)"
                     R"({"tabId":"popup","hostId":"b1","title":"","url":"about:blank","active":false}]})");
  EXPECT_EQ(g.kept(kTaskB), Strings{"b1"});
  EXPECT_EQ(text_of(orvex_engine::block_on(g.engine, context(g.host(), kTaskB, true))), created)
      << "a group with tabs opens nothing";
  EXPECT_EQ(g.leaves->calls_starting("tab_open_browser").size(), 1u);
}

TEST(GroupContext, AFailedOpeningIsTheAnswerAndLeavesTheGroupEmpty) {
  Group g;
  g.leaves->on_open_browser = nullptr;  // the defaults' refusal
  EXPECT_EQ(text_of(orvex_engine::block_on(g.engine, context(g.host(), kPackage, true))),
            "not_available: opening a browser window is not available in this workbench");
  EXPECT_EQ(g.kept(kPackage), Strings{});
}

TEST(GroupOpenWindow, AnswersTheNewTabAndHostAndMakesTheTabAMember) {
  struct Case {
    const char* answer;
    std::pair<std::string, std::string> ids;
    Strings kept;
  };
  const Case cases[] = {
      {R"({"tabId":"w9","hostId":"w8","url":"about:blank"})", {"w9", "w8"}, {"w9"}},
      {R"({"tabId":9,"hostId":null})", {"", ""}, {}},
      {R"({})", {"", ""}, {}},
  };
  for (const Case& c : cases) {
    Group g;
    g.leaves->on_open_browser = [&c](Host&) -> Result<Value> {
      return *orvex_json::read(c.answer);
    };
    const auto opened = orvex_engine::block_on(g.engine, open_window(g.host(), kTaskA));
    ASSERT_TRUE(opened) << c.answer;
    EXPECT_EQ(*opened, c.ids) << c.answer;
    EXPECT_EQ(g.kept(kTaskA), c.kept) << c.answer;
  }
}

TEST(GroupWithoutState, OwnDoesNothingAndEveryGroupReadIsInternal) {
  Group g(false);
  g.strip("h", {"h"});
  own(g.host(), kTaskA, "h");
  const std::string internal = "internal: the host keeps no browser_parity::State (main inserts it at setup)";
  EXPECT_EQ(text_of(members(g.host(), kTaskA)), internal);
  EXPECT_EQ(text_of(resolve({g.host(), kTaskA}, {std::string("h")})), internal);
  EXPECT_EQ(text_of(resolve({g.host(), kConsole}, {std::string("h")})), "h") << "the person needs no group";
  EXPECT_EQ(text_of(close({g.host(), kTaskA}, {std::string("h")})), internal);
  EXPECT_EQ(text_of(close({g.host(), kConsole}, {std::string("h")})), internal) << "refused before closing";
  EXPECT_EQ(text_of(orvex_engine::block_on(g.engine, context(g.host(), kTaskA, true))), internal);
  EXPECT_TRUE(g.leaves->calls().empty());
  EXPECT_TRUE(g.r.registry->lock()->find("h") != nullptr);
}

TEST(GroupBrowserVerbs, OneEmbeddedBrowserAndNoShortcuts) {
  EXPECT_EQ(orvex_json::to_string(browsers()),
            R"json({"browsers":[{"deviceId":"orvex-embedded","name":"Orvex (embedded WebKit)","osPlatform":"linux",)json"
            R"("isLocal":true,"onThisComputer":true,"inUse":true}],)"
            R"("note":"Not applicable in Orvex: there is one embedded browser, and it is always the one used."})");
  struct Case {
    std::string device;
    std::string answer;
  };
  const Case cases[] = {
      {"orvex-embedded", R"({"selected":"orvex-embedded"})"},
      {"Orvex-Embedded", "invalid_args: Orvex-Embedded is not a browser here; the only one is orvex-embedded"},
      {"orvex-embedded ", "invalid_args: orvex-embedded  is not a browser here; the only one is orvex-embedded"},
      {"", "invalid_args:  is not a browser here; the only one is orvex-embedded"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_of(select_browser(args::SelectBrowserArgs{.device_id = c.device})), c.answer) << c.device;
  }
  EXPECT_EQ(orvex_json::to_string(switch_browser()),
            R"({"selected":"orvex-embedded","note":"Not applicable in Orvex: the embedded browser is always )"
            R"(connected, so this returns at once."})");
  EXPECT_EQ(orvex_json::to_string(shortcuts_list()),
            R"({"shortcuts":[],"note":"Not applicable in Orvex: there are no saved browser shortcuts or workflows. )"
            R"(The command palette (wm.palette.list) holds code snippets, not prompts."})");
  EXPECT_EQ(text_of(shortcuts_execute()),
            "not_applicable: Orvex has no saved browser shortcuts or workflows to run; do the steps directly.");
}

}  // namespace
}  // namespace orvex_browser::browser_parity::group
