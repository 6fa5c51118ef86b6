// Which member of a strip is on screen, the names and question put to the person before a hidden
// tab is pictured or driven, the grants that spare later questions, the wait for a hidden tab's
// page, and showing the previous tab again.
#include "desktop/tabs/offscreen.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/tabs/live.h"
#include "desktop/windows/tests/eval_recorder.h"
#include "desktop/windows/tests/fixture.h"
#include "desktop/tabs/tests/tabs_fixture.h"
#include "libs/platform/json/value.h"

namespace orvex_tabs::windows::tabs::offscreen {
namespace {

using namespace std::chrono_literals;
using orvex_desktop_permissions::PermissionScope;
using orvex_json::Value;
using orvex_tabs::testing::TabsFixture;
using orvex_testing::FakeTabLeaves;
using Strings = std::vector<std::string>;
using Done = std::expected<void, ApiError>;

// A browser strip h = [h, p1, p2] showing p1, and a plain window w.
struct Hidden : TabsFixture {
  Hidden() {
    strip("h", {"h", "p1", "p2"}, "p1");
    window("w");
  }
  template <class T>
  std::optional<T> run(orvex_engine::Task<T> task, std::chrono::nanoseconds step = 25ms) {
    return orvex_windows::testing::run_on_clock(s.engine, *s.f.clock, std::move(task), step);
  }
  Done ask_for(const Caller& caller, std::string tab, Action action = Action::Capture) {
    return run(ask(host(), caller, std::move(tab), action)).value_or(Done(std::unexpect, "test", "never ended"));
  }
  void answer(bool approved, std::string text = {}, std::optional<PermissionScope> scope = {}) {
    leaves->answer_person(FakeTabLeaves::PersonAnswer{std::move(text), approved, scope});
  }
  void activate_workspace(std::string id) {
    auto saved = s.f.settings->update([&](orvex_settings::settings::Settings& st) { st.active_workspace = id; });
    ASSERT_TRUE(saved);
  }
};

TEST(Offscreen, OnScreenIsTheShownMemberOfItsStrip) {
  Hidden t;
  t.strip("k", {"k", "q1"});  // holds tabs, shows none
  t.window("orphan").host_id = "gone";
  struct Case {
    const char* id;
    bool on_screen;
  } cases[] = {
      {"p1", true},       // the host shows it
      {"p2", false},      // a hidden tab
      {"h", false},       // the host itself, while it shows a tab
      {"w", true},        // a window without tabs
      {"k", true},        // a host that shows no tab
      {"q1", false},      // its tab is not the shown one
      {"orphan", true},   // a tab whose host is gone
      {"nowhere", true},  // not in the registry
  };
  for (const Case& c : cases) EXPECT_EQ(is_on_screen(t.host(), c.id), c.on_screen) << c.id;
  // The host shown again: it is on screen, its tabs are not.
  t.lock()->find("h")->active_tab = "h";
  EXPECT_TRUE(is_on_screen(t.host(), "h"));
  EXPECT_FALSE(is_on_screen(t.host(), "p1"));
}

TEST(Offscreen, TheActionsGrantsHeadingsAndExclusions) {
  EXPECT_EQ(grant_name(Action::Capture), "tab.capture");
  EXPECT_EQ(grant_name(Action::Input), "tab.input");
  EXPECT_EQ(grant_name(Action::Switch), "tab.switch");
  EXPECT_EQ(heading(Action::Capture, "'A' (p2)", "a browser window"), "Take a screenshot of 'A' (p2) in a browser window");
  EXPECT_EQ(heading(Action::Input, "'A' (p2)", "Notes"), "Click and type in 'A' (p2) in Notes, without showing it");
  EXPECT_EQ(heading(Action::Switch, "'A' (p2)", "Notes"),
            "Show 'A' (p2) in Notes and use the real mouse and keyboard there");
  EXPECT_EQ(excludes(Action::Capture), "Clicking or typing in the tab, and any other tab.");
  EXPECT_EQ(excludes(Action::Input), "Screenshots of the tab, real-cursor input, and any other tab.");
  EXPECT_EQ(excludes(Action::Switch),
            "Any other tab. The tab you are looking at now is replaced by this one until the action ends.");
}

TEST(Offscreen, NamesTheTabByItsTitleAndTheWindowByItsPackageOrKind) {
  Hidden t;
  t.lock()->find("p2")->title = "Docs";
  t.strip("a", {"a", "a1"}, "a", orvex_desktop_model::WindowKind::App, "notes");
  t.strip("b", {"b", "b1"}, "b", orvex_desktop_model::WindowKind::App, "nameless");
  t.strip("c", {"c", "c1"}, "c", orvex_desktop_model::WindowKind::App, "unknown.pkg");
  t.strip("d", {"d", "d1"}, "d", orvex_desktop_model::WindowKind::Pdf);
  orvex_wm_types::manifest::AppManifest notes;
  notes.id = "notes";
  notes.name = "Notes";
  t.leaves->give_manifest(notes);
  orvex_wm_types::manifest::AppManifest nameless;
  nameless.id = "nameless";
  t.leaves->give_manifest(nameless);
  struct Case {
    const char* id;
    Names names;
  } cases[] = {
      {"p2", {"'Docs' (p2)", "a browser window"}},
      {"p1", {"'Untitled' (p1)", "a browser window"}},
      {"a1", {"'Untitled' (a1)", "Notes"}},
      {"b1", {"'Untitled' (b1)", "nameless"}},      // the manifest names no name: its id
      {"c1", {"'Untitled' (c1)", "unknown.pkg"}},   // no manifest: the package id
      {"d1", {"'Untitled' (d1)", "a pdf window"}},
  };
  for (const Case& c : cases) EXPECT_EQ(names(t.host(), c.id), c.names) << c.id;
  EXPECT_EQ(names(t.host(), "nowhere").error().code, "not_found");
}

TEST(OffscreenAsk, WhoIsAskedAndWhatTheQuestionSays) {
  Hidden t;
  t.lock()->find("p2")->title = "Docs";
  t.answer(true, "approved", PermissionScope::Once);
  const Caller task = Caller::Task{"t1"};
  const Caller agent = Caller::agent("ada", std::nullopt);

  // Nothing is asked of the console, about a shown tab, or when a stored grant covers it.
  t.leaves->allow("tab.input", "p2", agent.grant_requester());
  EXPECT_TRUE(t.ask_for(Caller::Console{}, "p2"));
  EXPECT_TRUE(t.ask_for(agent, "p1"));
  EXPECT_TRUE(t.ask_for(agent, "p2", Action::Input));
  EXPECT_TRUE(t.leaves->asked().empty());

  ASSERT_TRUE(t.ask_for(task, "p2", Action::Switch));
  const std::vector<orvex_desktop_permissions::PermissionRequest> asked = t.leaves->asked();
  ASSERT_EQ(asked.size(), 1u);
  const auto& request = asked[0];
  EXPECT_EQ(request.id, "");
  EXPECT_EQ(request.requester, "system") << "a task asks as the system";
  EXPECT_EQ(request.capability, "tab.switch");
  EXPECT_EQ(request.subject, "p2");
  EXPECT_EQ(request.reason, "'Docs' (p2) is a tab h is not showing; system asked.");
  EXPECT_EQ(request.title, "Show 'Docs' (p2) in a browser window and use the real mouse and keyboard there");
  EXPECT_EQ(request.excludes, std::string(excludes(Action::Switch)));
  EXPECT_EQ(request.suggested_scopes, (std::vector{PermissionScope::Once, PermissionScope::Session}));
  EXPECT_FALSE(request.window_id || request.job_id || request.origin);
  EXPECT_EQ(t.leaves->calls_starting("grant_record"), (Strings{"grant_record Once tab.switch p2 system"}));
}

TEST(OffscreenAsk, GrantsCoverLaterActionsByScopeTabAndWorkspace) {
  const Caller agent = Caller::agent("ada", std::nullopt);
  struct Case {
    const char* name;
    std::optional<PermissionScope> scope;  // chosen by the person; none: nothing came back
    bool second_on_same_tab_asks;
  } cases[] = {
      {"Once covers the action at hand only", PermissionScope::Once, true},
      {"no scope counts as Once", std::nullopt, true},
      {"Session covers the tab afterwards", PermissionScope::Session, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Hidden t;
    t.answer(true, "approved", c.scope);
    ASSERT_TRUE(t.ask_for(agent, "p2", Action::Input));
    ASSERT_TRUE(t.ask_for(agent, "p2", Action::Input));
    EXPECT_EQ(t.leaves->asked().size(), c.second_on_same_tab_asks ? 2u : 1u);
    // Another tab, or another action on the same tab, asks again.
    t.lock()->find("h")->active_tab = "h";
    ASSERT_TRUE(t.ask_for(agent, "p1", Action::Input));
    ASSERT_TRUE(t.ask_for(agent, "p2", Action::Capture));
    EXPECT_EQ(t.leaves->asked().size(), c.second_on_same_tab_asks ? 4u : 3u);
  }

  // A Workspace grant only while its workspace is active.
  Hidden t;
  t.activate_workspace("ws1");
  t.answer(true, "approved", PermissionScope::Workspace);
  ASSERT_TRUE(t.ask_for(agent, "p2"));
  ASSERT_TRUE(t.ask_for(agent, "p2"));
  EXPECT_EQ(t.leaves->asked().size(), 1u);
  t.activate_workspace("ws2");
  ASSERT_TRUE(t.ask_for(agent, "p2"));
  EXPECT_EQ(t.leaves->asked().size(), 2u);
}

TEST(OffscreenAsk, ARefusalIsRecordedAndAnswersTheTabAndTheAnswersText) {
  const std::string unanswered = "nobody answered in time, so it was refused — ask again if it is still wanted";
  for (const std::string& text : {std::string("the person declined"), unanswered}) {
    SCOPED_TRACE(text);
    Hidden t;
    t.lock()->find("p2")->title = "Docs";
    t.answer(false, text);
    const Done refused = t.ask_for(Caller::Package{"notes"}, "p2");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "permission_denied");
    EXPECT_EQ(refused.error().message,
              "'Docs' (p2) is not on screen and acting on it needs the person's permission: " + text);
    EXPECT_EQ(t.leaves->calls_starting("grant_"), (Strings{"grant_denied tab.capture p2 notes"}));
  }
  // Nobody to ask (no environment wired) is a refusal too.
  Hidden t;
  const Done refused = t.ask_for(Caller::Package{"notes"}, "p2");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.ends_with(": no one to ask")) << refused.error().message;
}

TEST(OffscreenEnsurePage, BuildsADeferredTabAndWaitsForItsPageToComplete) {
  Hidden t;
  t.s.view("wm-content-p2");
  int reads = 0;
  t.evals->answer_with([&](const orvex_windows::testing::EvalRecorder::Evaluation& e)
                           -> std::optional<orvex_native_views::EvalAnswer> {
    if (e.script != "document.readyState" || e.label != "wm-content-p2") return std::nullopt;
    ++reads;
    return orvex_native_views::EvalAnswer(orvex_wm_types::error::Result<Value>(Value(reads < 3 ? "loading" : "complete")));
  });
  const auto began = t.s.f.clock->steady_now();
  const std::optional<Done> ready = t.run(ensure_page(t.host(), "p2"));
  ASSERT_TRUE(ready);
  EXPECT_TRUE(*ready) << ready->error().message;
  EXPECT_EQ(reads, 3);
  EXPECT_EQ(t.s.f.clock->steady_now() - began, 50ms) << "read every 25 ms";
  EXPECT_GT(live::use_of(*t.lock(), "p2"), 0u);
  EXPECT_TRUE(orvex_testing::eventually([&] {
    t.s.f.main_queue.run_pending();
    return t.leaves->calls_starting("build_content p2").size() == 1;
  }));
}

TEST(OffscreenEnsurePage, APageThatNeverCompletesTimesOutAfterTenSeconds) {
  Hidden t;
  t.s.view("wm-content-p2");
  t.s.f.fake_views->answer("wm-content-p2", "document.readyState",
                           orvex_native_views::EvalAnswer(orvex_wm_types::error::Result<Value>(Value("interactive"))));
  const auto began = t.s.f.clock->steady_now();
  const std::optional<Done> ready = t.run(ensure_page(t.host(), "p2"));
  ASSERT_TRUE(ready);
  ASSERT_FALSE(*ready);
  EXPECT_EQ(ready->error().code, "timeout");
  EXPECT_EQ(ready->error().message, "p2's page did not load within 10s");
  EXPECT_GT(t.s.f.clock->steady_now() - began, 10s);
  EXPECT_LE(t.s.f.clock->steady_now() - began, 10s + 25ms);

  // A tab whose content view never appears waits the same way.
  const std::optional<Done> viewless = t.run(ensure_page(t.host(), "p1"));
  ASSERT_TRUE(viewless);
  EXPECT_EQ(viewless->error().code, "timeout");
}

TEST(OffscreenEnsurePage, WithoutTheApplicationHandle) {
  TabsFixture t(false);
  t.strip("h", {"h", "p1"}, "h");
  const Done ready = orvex_engine::block_on(t.s.engine, ensure_page(t.host(), "p1"));
  ASSERT_FALSE(ready);
  EXPECT_EQ(ready.error().code, "internal");
  EXPECT_EQ(ready.error().message, "app not ready");
}

TEST(OffscreenRestore, ShowsTheGivenTabAgainAndOtherwiseChangesNothing) {
  Hidden t;
  restore(t.host(), std::nullopt);
  EXPECT_EQ(t.lock()->find("h")->active_tab, "p1");
  restore(t.host(), "p2");
  EXPECT_EQ(t.lock()->find("h")->active_tab, "p2");
  restore(t.host(), "nowhere");  // logged; nothing else changes
  EXPECT_EQ(t.lock()->find("h")->active_tab, "p2");
}

}  // namespace
}  // namespace orvex_tabs::windows::tabs::offscreen
