// The load wait of "navigate" on fake views and the registry's manual clock: the marked document
// is told from the new one, a page that never completes answers "loading" after 10 s, and going to
// the address the tab already shows completes after half a second.
#include "desktop/browser/browser_parity/reading.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "desktop/browser/browser_parity/group.h"
#include "desktop/browser/browser_parity/state.h"
#include "desktop/native-views/webkit_eval.h"
#include "desktop/windows/tests/eval_recorder.h"
#include "desktop/windows/tests/fixture.h"
#include "libs/platform/json/write.h"

namespace orvex_browser::browser_parity {
namespace {

using orvex_desktop_model::WindowKind;
using orvex_json::Value;
namespace nv = orvex_native_views;
using orvex_windows::testing::EvalRecorder;
using orvex_wm_types::caller::Caller;

nv::EvalAnswer page_says(std::string_view json_value) {
  return nv::webkit_eval::parse(R"({"ok":true,"value":)" + std::string(json_value) + "}");
}

// A browser tab "p1" of the task callers' group on the shell fixture, showing http://a.test/old.
struct Tab {
  orvex_windows::testing::ShellFixture t{"wm-frame-p1", "wm-content-p1"};
  std::shared_ptr<EvalRecorder> recorder = std::make_shared<EvalRecorder>(t.f.fake_views);
  orvex_windows::api::NativeShell shell;
  State state;

  Tab() {
    shell.set(recorder, t.f.window);
    t.f.host->put_state(shell);
    t.f.host->put_state(state);
    t.f.set_workspaces({{"a", std::nullopt}}, "a");
    auto& record = t.f.add("p1", WindowKind::Browser, {0, 0, 800, 600});
    record.workspace_id = "a";
    record.url = "http://a.test/old";
    t.f.registry->lock()->created.insert("p1");  // its views are built
    group::own(*t.f.host, Caller::Task{"t1"}, "p1");
  }

  // The load polls answer `polls[n]` in turn, the last one from then on; the mark is taken.
  void polls(std::vector<std::string> answers) {
    auto seen = std::make_shared<std::atomic<std::size_t>>(0);
    recorder->answer_with([answers = std::move(answers), seen](const EvalRecorder::Evaluation& e) -> std::optional<nv::EvalAnswer> {
      if (e.script.find("__wmNavMark = true") != std::string::npos) return page_says("true");
      if (e.script.find("document.readyState") == std::string::npos) return std::nullopt;
      const std::size_t n = seen->fetch_add(1);
      return page_says(answers[std::min(n, answers.size() - 1)]);
    });
  }
  std::string navigate(std::string url, std::chrono::milliseconds step) {
    args::NavigateArgs args{.url = std::move(url), .tab_id = args::TabRef{std::string("p1")}};
    auto got = orvex_windows::testing::run_on_clock(t.engine, *t.f.clock,
                                                    reading::navigate(*t.f.host, Caller::Task{"t1"}, std::move(args)), step);
    if (!got) return "the call neither ended nor slept";
    return *got ? orvex_json::to_string(**got) : (*got).error().code + ": " + (*got).error().message;
  }
};

TEST(LoadWait, TheNewDocumentEndsTheWaitAndOneThatNeverCompletesAnswersLoading) {
  {
    Tab tab;
    tab.polls({R"([true,"complete","http://a.test/old","Old"])", R"([false,"loading","http://b.test/","New"])",
               R"([false,"complete","http://b.test/","New"])"});
    EXPECT_EQ(tab.navigate("b.test", std::chrono::milliseconds(50)), R"({"tabId":"p1","url":"http://b.test/","title":"New"})");
  }
  {
    Tab tab;
    tab.polls({R"([false,"interactive","http://b.test/","Stuck"])"});
    EXPECT_EQ(tab.navigate("http://b.test/", std::chrono::milliseconds(50)),
              R"({"tabId":"p1","url":"http://b.test/","title":"","loading":true})");
  }
}

// The old document keeps showing while the navigation has not committed: it never ends the wait.
// The address the tab already shows ends it once half a second has passed.
TEST(LoadWait, TheMarkedDocumentIsTheOldOneUnlessTheAddressIsTheSame) {
  {
    Tab tab;
    tab.polls({R"([true,"complete","http://a.test/old","Old"])"});
    // Not loaded in time: the address is the one the window was sent to.
    EXPECT_EQ(tab.navigate("http://b.test/", std::chrono::milliseconds(50)),
              R"({"tabId":"p1","url":"http://b.test/","title":"","loading":true})");
  }
  {
    Tab tab;
    tab.polls({R"([true,"complete","http://a.test/old","Old"])"});
    EXPECT_EQ(tab.navigate(" http://a.test/old ", std::chrono::milliseconds(50)),
              R"({"tabId":"p1","url":"http://a.test/old","title":"Old"})");
    std::size_t polls = 0;
    for (const auto& e : tab.recorder->evaluations()) polls += e.script.find("document.readyState") != std::string::npos;
    EXPECT_GE(polls, 10u) << "not before half a second";
    EXPECT_LE(polls, 13u);
  }
  {
    Tab tab;
    tab.polls({R"([true,"complete","http://a.test/old","Old"])"});
    EXPECT_EQ(tab.navigate("back", std::chrono::milliseconds(50)),
              R"({"tabId":"p1","url":"http://a.test/old","title":"","loading":true})");
  }
}

}  // namespace
}  // namespace orvex_browser::browser_parity
