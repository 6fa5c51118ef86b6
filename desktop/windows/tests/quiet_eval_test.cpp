// Quiet evaluation: scripts run without a user gesture in a window's content page or frame, the
// refusal when no such evaluation answers (never a fall-back to one with a gesture), a tab's own
// page and its host's frame, and the frame of a window built on first use.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/native-views/webkit_eval.h"
#include "desktop/windows/building.h"
#include "desktop/windows/deferred.h"
#include "desktop/windows/quiet_eval.h"
#include "desktop/windows/tests/fixture.h"
#include "desktop/windows/windows.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"

namespace orvex_windows::testing {
namespace {

using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_json::Value;
using orvex_testing::eventually;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;
namespace nv = orvex_native_views;
namespace qe = orvex_windows::quiet_eval;
namespace win = orvex_windows::windows;

nv::EvalAnswer page_says(std::string_view text) { return nv::webkit_eval::parse(text); }

const std::string kUnavailable = std::string(qe::kUnavailableCode) + ": " + std::string(qe::kUnavailableText);

// The shell fixture with workspaces "a" (active) and "b", and a way to add records.
struct Quiet {
  ShellFixture t;

  Quiet(std::initializer_list<std::string_view> labels) : t(labels) {
    t.f.set_workspaces({{"a", std::nullopt}, {"b", std::nullopt}}, "a");
  }
  ~Quiet() { EXPECT_TRUE(eventually([] { return win::builds_running() == 0; })); }

  WindowInfo& window(std::string id, WindowKind kind, std::optional<std::string> host_id = std::nullopt,
                     std::optional<std::string> workspace = std::string("a")) {
    WindowInfo& record = t.f.add(std::move(id), kind, {0, 0, 800, 600});
    record.host_id = std::move(host_id);
    record.workspace_id = std::move(workspace);
    return record;
  }
  // "p1" showing its own tab beside its tab "p2", and a terminal "t1".
  void tab_host_and_terminal() {
    WindowInfo& host = window("p1", WindowKind::Browser);
    host.tabs = {"p1", "p2"};
    host.active_tab = "p1";
    window("p2", WindowKind::Browser, "p1", std::nullopt);
    window("t1", WindowKind::Terminal);
  }
  std::string browser(std::string id, std::string script) {
    return text_of(orvex_engine::block_on(t.engine, qe::browser(*t.f.host, id, std::move(script))));
  }
  std::string frame(std::string id, std::string script) {
    return text_of(orvex_engine::block_on(t.engine, qe::frame(*t.f.host, id, std::move(script))));
  }
};

TEST(QuietValue, PassesTheAnswerThroughAndRefusesWhenNothingAnswers) {
  struct Case {
    const char* name;
    nv::EvalAnswer answer;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a value, wrapped", page_says(R"({"ok":true,"value":2})"), R"({"value":2})"},
      {"undefined, wrapped as null", page_says(R"({"ok":true})"), R"({"value":null})"},
      {"a throwing script, unwrapped", page_says(R"({"ok":false,"error":"TypeError: x is null"})"),
       "script_error: TypeError: x is null"},
      {"a page answer that is not JSON", page_says("{"), ""},  // the reader's own message, below
      {"ten seconds without an answer", std::unexpected(nv::webkit_eval::timed_out()),
       "timeout: browser eval timed out"},
      {"no evaluation without a gesture", std::nullopt, kUnavailable},
  };
  Quiet q({"wm-frame-p1", "wm-content-p1"});
  q.window("p1", WindowKind::Browser);
  for (const Case& c : cases) {
    q.t.f.fake_views->answer("wm-content-p1", "1 + 1", c.answer);
    const std::string got = q.browser("p1", "1 + 1");
    if (c.expected.empty()) {
      EXPECT_TRUE(got.starts_with("browser_error: eval returned non-JSON: ")) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.name;
    }
  }
  EXPECT_EQ(q.t.native_calls("evaluate"),
            std::vector<std::string>(cases.size(), "evaluate_without_gesture wm-content-p1"))
      << "one evaluation without a gesture per call, and never one with a gesture";
}

TEST(BrowserEval, HarmlessScriptIsRefusedWhereNoGestureFreeEvaluationAnswers) {
  Quiet q({"wm-frame-p1", "wm-content-p1"});
  q.window("p1", WindowKind::Browser);
  // A gesture evaluation would answer; the quiet one must not use it.
  q.t.f.fake_views->set_default_answer(std::nullopt);
  orvex_wm_types::args::browser::EvalArgs args{"p1", "document.title"};
  const Result<Value> got = orvex_engine::block_on(q.t.engine, qe::browser_eval(*q.t.f.host, std::move(args)));
  EXPECT_EQ(text_of(got), kUnavailable);
  EXPECT_EQ(q.t.native_calls("evaluate"), (std::vector<std::string>{"evaluate_without_gesture wm-content-p1"}));
}

TEST(BrowserEval, ATabsOwnIdIsThatTabsPageAndATerminalHasNone) {
  Quiet q({"wm-frame-p1", "wm-content-p1", "wm-content-p2", "wm-frame-t1"});
  q.tab_host_and_terminal();
  q.t.f.fake_views->answer("wm-content-p1", "document.title", page_says(R"({"ok":true,"value":"one"})"));
  q.t.f.fake_views->answer("wm-content-p2", "document.title", page_says(R"({"ok":true,"value":"two"})"));

  orvex_wm_types::args::browser::EvalArgs tab{"p2", "document.title"};
  EXPECT_EQ(text_of(orvex_engine::block_on(q.t.engine, qe::browser_eval(*q.t.f.host, std::move(tab)))),
            R"({"value":"two"})")
      << "the tab's own page, not the showing tab's";
  orvex_wm_types::args::browser::EvalArgs terminal{"t1", "document.title"};
  const Result<Value> refused = orvex_engine::block_on(q.t.engine, qe::browser_eval(*q.t.f.host, std::move(terminal)));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.ends_with(" has no content webview")) << refused.error();
  EXPECT_EQ(q.t.native_calls("evaluate"), (std::vector<std::string>{"evaluate_without_gesture wm-content-p2"}));
}

TEST(Frame, ATabRunsInItsHostsFrameAndATerminalInItsOwn) {
  Quiet q({"wm-frame-p1", "wm-content-p1", "wm-content-p2", "wm-frame-t1"});
  q.tab_host_and_terminal();
  q.t.f.fake_views->answer("wm-frame-p1", "chrome()", page_says(R"({"ok":true,"value":"host frame"})"));
  q.t.f.fake_views->answer("wm-frame-t1", "chrome()", page_says(R"({"ok":true,"value":"terminal"})"));

  EXPECT_EQ(q.frame("p2", "chrome()"), R"({"value":"host frame"})");
  EXPECT_EQ(q.frame("t1", "chrome()"), R"({"value":"terminal"})");
  EXPECT_EQ(q.t.native_calls("evaluate"), (std::vector<std::string>{"evaluate_without_gesture wm-frame-p1",
                                                                     "evaluate_without_gesture wm-frame-t1"}));
}

TEST(Frame, ADeferredWindowFailsOnceThenAnswersOnceBuilt) {
  Quiet q({});
  q.window("p3", WindowKind::Browser, std::nullopt, "b");
  WindowInfo& tab_host = q.window("p5", WindowKind::Browser, std::nullopt, "b");
  tab_host.tabs = {"p5", "p6"};
  q.window("p6", WindowKind::Browser, "p5", std::nullopt);
  WindowInfo p3 = *q.t.f.registry->lock()->find("p3");
  WindowInfo p5 = *q.t.f.registry->lock()->find("p5");
  ASSERT_TRUE(win::deferred::set_aside(*q.t.f.host, {p3, p5}).empty());
  q.t.f.fake_views->set_default_answer(page_says(R"({"ok":true,"value":"ready"})"));

  EXPECT_EQ(q.frame("p3", "1"), "not_found: window p3 has no frame to take input yet");
  EXPECT_EQ(q.frame("p6", "1"), "not_found: window p6 has no frame to take input yet")
      << "the id as given, while the tab's host is built";
  ASSERT_TRUE(eventually([&] { return q.t.f.fake_views->has("wm-frame-p3") && q.t.f.fake_views->has("wm-frame-p5"); }));
  ASSERT_TRUE(eventually([] { return win::builds_running() == 0; }));

  EXPECT_EQ(q.frame("p3", "1"), R"({"value":"ready"})");
  EXPECT_EQ(q.frame("p6", "1"), R"({"value":"ready"})");
}

TEST(Frame, WithoutAnApplicationHandleIsInternal) {
  Fixture f;
  f.add("t1", WindowKind::Terminal, {0, 0, 400, 300});
  const Result<Value> got = orvex_engine::block_on(parked_engine(), qe::frame(*f.host, "t1", "1"));
  EXPECT_EQ(text_of(got), "internal: no app handle");
}

}  // namespace
}  // namespace orvex_windows::testing
