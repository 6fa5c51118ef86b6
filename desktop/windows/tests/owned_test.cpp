// Owned browser windows: who owns a window and its tabs, an owner's windows in number order,
// ownership dropped as windows close and carried into the window a tab moves to, the package
// queries, opening a browser for a package or an owner and its refusals, and the neutral answers
// without a registry.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/windows/api.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/closing.h"
#include "desktop/windows/opening.h"
#include "desktop/windows/owned.h"
#include "desktop/windows/tests/fixture.h"
#include "desktop/windows/windows.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"

namespace orvex_windows::testing {
namespace {

using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_wm_types::error::ApiError;
namespace op = orvex_windows::opening;
namespace win = orvex_windows::windows;

using Strings = std::vector<std::string>;

std::string text_of(const orvex_json::Value& value) {
  std::string out;
  orvex_json::write_value(out, value);
  return out;
}

// The fixture on a 1000 × 800 canvas with an engine of its own for the delayed UI pushes. The
// engine stops before the fixture goes.
struct Owned {
  Fixture f;
  orvex_engine::Engine engine{2};

  Owned() {
    orvex_engine::Engine::install(engine);
    win::canvas::set_inner_size(1000, 800);
  }
  ~Owned() {
    engine.shutdown();
    orvex_engine::Engine::install(parked_engine());
    f.main_queue.run_pending();
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;

  // A package window the next opened windows can belong to; opened windows then count on from it.
  void package_window(const std::string& id, std::uint64_t counter) {
    f.add(id, WindowKind::App, {0, 0, 400, 300}).app_id = "pkg";
    f.registry->lock()->window_counter = counter;
  }
  WindowInfo& tab(std::string id, const std::string& host_id) {
    {
      auto state = f.registry->lock();
      WindowInfo* host = state->find(host_id);
      if (host->tabs.empty()) host->tabs.push_back(host_id);
      host->tabs.push_back(id);
    }
    WindowInfo& w = f.add(std::move(id), WindowKind::Browser, {0, 0, 400, 300});
    w.host_id = host_id;
    return w;
  }
  void own(std::string_view owner, std::string_view id) { ASSERT_TRUE(op::record_owner(*f.host, owner, id)); }
  std::optional<WindowInfo> record(std::string_view id) {
    auto state = f.registry->lock();
    const WindowInfo* w = state->find(id);
    if (w == nullptr) return std::nullopt;
    return *w;
  }
  std::size_t windows() { return f.registry->lock()->windows.size(); }
  bool no_owners() {
    const std::lock_guard lock(f.registry->owners_lock());
    return f.registry->owners().empty();
  }
};

// ---- who owns a window ----

TEST(OwnerOf, ATabAnswersItsHostsOwnerElseItsOwnAndAnUnownedOrUnknownWindowNone) {
  Owned o;
  o.f.add("p1", WindowKind::Browser, {0, 0, 400, 300});
  o.tab("p2", "p1");
  o.f.add("p3", WindowKind::Browser, {0, 0, 400, 300});
  o.f.add("p5", WindowKind::Browser, {0, 0, 400, 300});
  o.tab("p4", "p5");
  o.f.add("p6", WindowKind::Browser, {0, 0, 400, 300});
  o.tab("p7", "p6");
  o.own("p9", "p1");
  o.own("agent:ada", "p3");
  o.own("p8", "p4");  // the tab itself, its host unowned

  struct Case {
    std::string id;
    std::optional<std::string> owner;
  };
  const std::vector<Case> cases = {
      {"p1", "p9"},        {"p2", "p9"},         {"p3", "agent:ada"}, {"p4", "p8"},
      {"p5", std::nullopt}, {"p6", std::nullopt}, {"p7", std::nullopt}, {"zz", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(op::owner_of(*o.f.host, c.id), c.owner) << c.id;
}

TEST(OwnedBy, ListsAnOwnersWindowsByTheNumberAfterTheirLeadingPs) {
  struct Case {
    Strings owned;
    Strings sorted;
  };
  const std::vector<Case> cases = {
      {{"p12", "p3", "px"}, {"p3", "p12", "px"}},
      {{"p10", "p2", "pp1"}, {"pp1", "p2", "p10"}},
      {{"p", "p+5", "p7"}, {"p+5", "p7", "p"}},
      {{"p18446744073709551616", "p18446744073709551614"}, {"p18446744073709551614", "p18446744073709551616"}},
      {{"p-1", "p0"}, {"p0", "p-1"}},
      {{"p1x", "p2"}, {"p2", "p1x"}},
      {{"p+", "p7"}, {"p7", "p+"}},
      {{"p++3", "p9"}, {"p9", "p++3"}},
      {{"p 4", "p5"}, {"p5", "p 4"}},
      {{"p8", "7"}, {"7", "p8"}},
  };
  for (const Case& c : cases) {
    Owned o;
    for (const std::string& id : c.owned) o.own("agent:ada", id);
    EXPECT_EQ(op::owned_by(*o.f.host, "agent:ada"), c.sorted) << c.owned.front();
    EXPECT_TRUE(op::owned_by(*o.f.host, "agent:bob").empty());
  }
}

// ---- ownership for a package ----

TEST(PackageBrowsers, OpenedOnesAreOwnedAndTheirOwnershipGoesAsTheyClose) {
  Owned o;
  o.f.set_workspaces({{"w1", std::nullopt}}, "w1");
  o.package_window("p1", 1);
  const auto first = op::open_browser_for_app(*o.f.host, "p1", "https://one.test/");
  const auto second = op::open_browser_for_app(*o.f.host, "p1", std::nullopt);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*first, "p2");
  EXPECT_EQ(*second, "p3");

  const std::optional<WindowInfo> opened = o.record("p2");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->kind, WindowKind::Browser);
  EXPECT_EQ(opened->url, "https://one.test/");
  EXPECT_EQ(opened->owner, "p1");
  EXPECT_EQ(opened->workspace_id, "w1");
  EXPECT_FALSE(opened->is_private);
  EXPECT_EQ(o.f.registry->lock()->focused, "p3") << "a package's browser opens focused";

  EXPECT_EQ(op::owned_by(*o.f.host, "p1"), (Strings{"p2", "p3"}));
  EXPECT_TRUE(op::app_browser_views_open(*o.f.host, "p1"));
  EXPECT_TRUE(op::app_owns_browser(*o.f.host, "p1", "p2"));
  EXPECT_FALSE(op::app_owns_browser(*o.f.host, "p4", "p2")) << "another package window owns nothing here";
  EXPECT_FALSE(op::app_owns_browser(*o.f.host, "p1", "p1")) << "the package window is not its own browser";
  EXPECT_FALSE(op::app_browser_views_open(*o.f.host, "p4"));

  ASSERT_TRUE(win::close_window(*o.f.host, "p2"));
  EXPECT_EQ(op::owned_by(*o.f.host, "p1"), (Strings{"p3"}));
  EXPECT_EQ(op::owner_of(*o.f.host, "p2"), std::nullopt);
  EXPECT_TRUE(op::app_browser_views_open(*o.f.host, "p1"));

  ASSERT_TRUE(win::close_window(*o.f.host, "p3"));
  EXPECT_TRUE(op::owned_by(*o.f.host, "p1").empty());
  EXPECT_FALSE(op::app_browser_views_open(*o.f.host, "p1")) << "the package holds no browser view any more";
  EXPECT_FALSE(op::app_owns_browser(*o.f.host, "p1", "p3"));
}

// ---- ownership following a tab ----

TEST(ShareOwner, ATabMovedIntoAWindowOfItsOwnTakesItsOwnerAlongAndKeepsItAfterItsOldHostCloses) {
  Owned o;
  o.f.registry->lock()->window_counter = 9;
  WindowInfo& host = o.f.add("p1", WindowKind::Browser, {0, 0, 400, 300});
  host.owner = "agent:ada";
  o.tab("p2", "p1");
  o.own("agent:ada", "p1");

  // The tab commands open the new window and hand it the tab's owner.
  const auto moved = op::open_window(*o.f.host, WindowKind::Browser, std::nullopt);
  ASSERT_TRUE(moved) << moved.error();
  const std::string id = op::window_ref_of(*moved).as_object().find("id")->as_string();
  EXPECT_EQ(op::owner_of(*o.f.host, id), std::nullopt);
  op::share_owner(*o.f.host, "p2", id);

  EXPECT_EQ(op::owner_of(*o.f.host, id), "agent:ada");
  EXPECT_EQ(o.record(id)->owner, "agent:ada") << "the record names the owner the map holds";
  EXPECT_TRUE(o.record(id)->is_ephemeral()) << "an agent's window is left out of the saved session";
  EXPECT_EQ(op::owned_by(*o.f.host, "agent:ada"), (Strings{"p1", id}));

  ASSERT_TRUE(win::close_window(*o.f.host, "p1"));
  EXPECT_EQ(o.record("p2"), std::nullopt) << "the old host closed with its tab";
  EXPECT_EQ(op::owned_by(*o.f.host, "agent:ada"), (Strings{id}));
  EXPECT_EQ(op::owner_of(*o.f.host, id), "agent:ada");
}

TEST(ShareOwner, FromAnUnownedWindowLeavesTheNewWindowUnowned) {
  Owned o;
  o.f.add("p1", WindowKind::Browser, {0, 0, 400, 300});
  o.f.add("p2", WindowKind::Browser, {0, 0, 400, 300});
  op::share_owner(*o.f.host, "p1", "p2");
  EXPECT_EQ(op::owner_of(*o.f.host, "p2"), std::nullopt);
  EXPECT_EQ(o.record("p2")->owner, std::nullopt);
  EXPECT_TRUE(o.no_owners());
}

// ---- opening for an owner ----

TEST(OpenOwnedBrowser, RefusalsAnswerTheirTextsBeforeAnythingOpens) {
  struct Case {
    std::string name;
    std::string owner;
    op::owned_browser::OwnedRequest request;
    ApiError error;
  };
  op::owned_browser::OwnedRequest elsewhere;
  elsewhere.workspace = "w9";
  op::owned_browser::OwnedRequest in_private;
  in_private.is_private = true;
  const std::vector<Case> cases = {
      {"a blank owner", "   ", {}, ApiError("invalid_args", "an owned window needs an owner")},
      {"an empty owner", "", elsewhere, ApiError("invalid_args", "an owned window needs an owner")},
      {"a workspace nobody has", "agent:ada", elsewhere,
       ApiError("no_workspace", "there is no workspace w9 to open the window in")},
      {"a private window without a workbench window to make it in", "agent:ada", in_private,
       ApiError("isolation_unavailable",
                "a private browser window could not be made: there is no workbench window to make it in")},
  };
  for (const Case& c : cases) {
    Owned o;
    o.f.set_workspaces({{"w1", std::nullopt}, {"w2", std::nullopt}}, "w1");
    const auto answer = op::owned_browser::open_owned_browser(*o.f.host, c.owner, "https://a.test/", c.request);
    ASSERT_FALSE(answer.has_value()) << c.name;
    EXPECT_EQ(answer.error(), c.error) << c.name;
    EXPECT_EQ(o.windows(), 0u) << c.name;
    EXPECT_EQ(o.f.registry->lock()->window_counter, 0u) << c.name;
    EXPECT_TRUE(o.no_owners()) << c.name;
  }
}

TEST(OpenOwnedBrowser, OpensInTheAskedOrActiveWorkspaceOwnedAndQuietUnlessActivated) {
  struct Case {
    std::string name;
    bool workspaces;
    std::optional<std::string> asked;
    bool activate;
    std::string answer;
    std::optional<std::string> landed;
    bool focused;
  };
  const std::vector<Case> cases = {
      {"an agent's browser in its workspace, not activated", true, "w2", false,
       R"({"windowId":"p1","owner":"agent:ada","workspace":"w2","private":false})", "w2", false},
      {"no workspace asked: the active one", true, std::nullopt, true,
       R"({"windowId":"p1","owner":"agent:ada","workspace":"w1","private":false})", "w1", true},
      {"no workspace at all", false, std::nullopt, true,
       R"({"windowId":"p1","owner":"agent:ada","workspace":null,"private":false})", std::nullopt, true},
  };
  for (const Case& c : cases) {
    Owned o;
    o.f.add("p0", WindowKind::Viewer, {0, 0, 400, 300}, 1);
    o.f.registry->lock()->focused = "p0";
    if (c.workspaces) o.f.set_workspaces({{"w1", std::nullopt}, {"w2", std::nullopt}}, "w1");
    op::owned_browser::OwnedRequest request;
    request.workspace = c.asked;
    request.activate = c.activate;
    const auto answer = op::owned_browser::open_owned_browser(*o.f.host, "agent:ada", "https://a.test/", request);
    ASSERT_TRUE(answer.has_value()) << c.name << ": " << answer.error();
    EXPECT_EQ(text_of(*answer), c.answer) << c.name;
    const std::optional<WindowInfo> w = o.record("p1");
    ASSERT_TRUE(w) << c.name;
    EXPECT_EQ(w->kind, WindowKind::Browser) << c.name;
    EXPECT_EQ(w->url, "https://a.test/") << c.name;
    EXPECT_EQ(w->workspace_id, c.landed) << c.name;
    EXPECT_EQ(w->owner, "agent:ada") << c.name;
    EXPECT_EQ(o.f.registry->lock()->focused, c.focused ? "p1" : "p0") << c.name;
    EXPECT_EQ(op::owner_of(*o.f.host, "p1"), "agent:ada") << c.name;
  }
}

// ---- without a registry ----

TEST(Ownership, WithoutARegistryRecordingAndOpeningFailAndTheQueriesAnswerNeutrally) {
  RegistryHost bare(false);
  const auto recorded = op::record_owner(*bare.host, "p1", "p2");
  ASSERT_FALSE(recorded.has_value());
  EXPECT_EQ(recorded.error(), ApiError("internal", "the host keeps no WindowRegistry (main inserts it at setup)"));
  const auto opened = op::owned_browser::open_owned_browser(*bare.host, "agent:ada", std::nullopt, {});
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().code, "internal");
  const auto for_app = op::open_browser_for_app(*bare.host, "p1", std::nullopt);
  ASSERT_FALSE(for_app.has_value());
  EXPECT_EQ(for_app.error().code, "internal");

  EXPECT_EQ(op::owner_of(*bare.host, "p2"), std::nullopt);
  EXPECT_TRUE(op::owned_by(*bare.host, "p1").empty());
  EXPECT_FALSE(op::app_owns_browser(*bare.host, "p1", "p2"));
  EXPECT_FALSE(op::app_browser_views_open(*bare.host, "p1"));
  op::share_owner(*bare.host, "p1", "p2");
}

}  // namespace
}  // namespace orvex_windows::testing
