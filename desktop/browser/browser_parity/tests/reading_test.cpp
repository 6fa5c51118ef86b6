// The load wait of "navigate" on fake views and the registry's manual clock: the marked document
// is told from the new one, a page that never completes answers "loading" after 10 s, and going to
// the address the tab already shows completes after half a second.
#include "desktop/browser/browser_parity/reading.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "desktop/browser/browser_parity/filling.h"
#include "desktop/browser/browser_parity/group.h"
#include "desktop/browser/browser_parity/state.h"
#include "desktop/browser/browser_parity/tests/fake_page.h"
#include "desktop/host/loopback.h"
#include "desktop/native-views/webkit_eval.h"
#include "desktop/windows/tests/eval_recorder.h"
#include "desktop/windows/tests/fixture.h"
#include "libs/platform/json/write.h"
#include "libs/testing/files.h"

namespace orvex_browser::browser_parity {
namespace {

using orvex_desktop_model::WindowKind;
using orvex_json::Value;
namespace nv = orvex_native_views;
using orvex_windows::testing::EvalRecorder;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::Result;

// The fake tab with the load wait's answers.
struct Tab : FakeTab {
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
  std::string navigate(std::string url, std::chrono::milliseconds step, Caller caller = Caller::Task{"t1"}) {
    args::NavigateArgs args{.url = std::move(url), .tab_id = args::TabRef{std::string("p1")}};
    auto got = orvex_windows::testing::run_on_clock(t.engine, *t.f.clock,
                                                    reading::navigate(*t.f.host, std::move(caller), std::move(args)), step);
    if (!got) return "the call neither ended nor slept";
    return *got ? orvex_json::to_string(**got) : (*got).error().code + ": " + (*got).error().message;
  }
};

// An agent's script: a job polled until it is done, a dialog refused at run time, a script that
// never settles given up after 30 s, and a page without the page half running the code itself.
TEST(PageJavascript, AJobIsPolledToItsEndAndItsFailuresAreNamed) {
  const auto run = [](Tab& tab, std::string text) {
    args::JavascriptArgs args{.tab_id = args::TabRef{std::string("p1")}, .text = std::move(text), .action = std::nullopt};
    auto got = orvex_windows::testing::run_on_clock(
        tab.t.engine, *tab.t.f.clock, reading::javascript(*tab.t.f.host, Caller::Console{}, false, std::move(args)),
        std::chrono::milliseconds(25));
    return got ? text_of(*got) : std::string("the call neither ended nor slept");
  };
  {
    Tab tab;
    answer_page_half(tab, {{"start", {R"({"id":1,"done":false})"}},
                           {"poll", {R"({"id":1,"done":false})", R"({"id":1,"done":true,"ok":true,"value":"later"})"}}});
    EXPECT_EQ(run(tab, "await new Promise((r) => setTimeout(r, 100)); return 'later'"), R"({"tabId":"p1","value":"later"})");
  }
  {
    Tab tab;
    answer_page_half(tab, {{"start", {R"({"id":1,"done":true,"ok":false,"error":"Error: wm: confirm() is refused while an agent script runs"})"}}});
    EXPECT_EQ(run(tab, "const f = window['con' + 'firm']; f('x')"),
              "dialog_refused: the script calls confirm(), which is refused: JavaScript dialogs block the page. Read or set "
              "what you need without one.");
  }
  {
    Tab tab;
    answer_page_half(tab, {{"start", {R"({"id":1,"done":true,"ok":false,"error":"ReferenceError: x is not defined"})"}}});
    EXPECT_EQ(run(tab, "x"), "script_error: ReferenceError: x is not defined");
  }
  {
    Tab tab;
    answer_page_half(tab, {{"start", {R"({"id":1,"done":false})"}}, {"poll", {R"({"id":1,"done":false})"}}});
    EXPECT_EQ(run(tab, "await new Promise(() => {})"),
              "timeout: the script was still running after 30s; it keeps running in the page");
  }
  {
    Tab tab;
    auto half = answer_page_half(tab, {});
    EXPECT_EQ(run(tab, "return 1 + 1"), R"({"tabId":"p1","value":null})");
    const std::lock_guard lock(half->mu);
    EXPECT_EQ(half->scripts.back(), "return 1 + 1") << "without a page half the code runs by itself";
  }
}

// The reads answer a blank tab without asking its page, and pass the time the tab reached its
// origin to the logs; a console read without a pattern carries the hint.
TEST(PageReads, BlankTabsAreAnsweredHereAndTheLogsAreReadSinceTheOrigin) {
  {
    Tab tab;
    tab.t.f.registry->lock()->find("p1")->url = "about:blank";
    auto half = answer_page_half(tab, {});
    args::ReadPageArgs args;
    args.tab_id = args::TabRef{std::string("p1")};
    EXPECT_EQ(text_of(orvex_engine::block_on(tab.t.engine, reading::read_page(*tab.t.f.host, Caller::Console{}, false, args))),
              R"({"tabId":"p1","url":"about:blank","tree":"","truncated":false})");
    const std::lock_guard lock(half->mu);
    EXPECT_TRUE(half->scripts.empty());
  }
  {
    Tab tab;
    navigated(*tab.t.f.host, "p1", "http://a.test/old");
    const std::uint64_t since = origin_since(*tab.t.f.host, "p1");
    ASSERT_GT(since, 0u);
    auto half = answer_page_half(tab, {{"readConsole", {R"({"total":0,"messages":[]})"}}});
    args::ConsoleArgs plain;
    plain.tab_id = args::TabRef{std::string("p1")};
    EXPECT_EQ(text_of(orvex_engine::block_on(tab.t.engine, reading::read_console(*tab.t.f.host, Caller::Console{}, false, plain))),
              R"({"total":0,"messages":[],"tabId":"p1","hint":"pass a pattern, such as \"error|warn\", to keep this short"})");
    args::ConsoleArgs patterned = plain;
    patterned.pattern = "error|warn";
    EXPECT_EQ(text_of(orvex_engine::block_on(tab.t.engine, reading::read_console(*tab.t.f.host, Caller::Console{}, false, patterned))),
              R"({"total":0,"messages":[],"tabId":"p1"})");
    const std::lock_guard lock(half->mu);
    EXPECT_NE(half->scripts.back().find(R"("since":)" + std::to_string(since)), std::string::npos) << half->scripts.back();
  }
}

// A field is set with passwords allowed only on the person's own machine; the page's refusal
// comes back as the password refusal, and a summary that holds a key stops the call before the
// page is asked.
TEST(FormInput, PasswordsAreAllowedOnlyOnThisMachineAndSummariesAreScreenedFirst) {
  struct Case {
    std::string url;
    std::string allowed;  // how the page call ends: ",true])" or ",false])"
  };
  for (const Case& c : {Case{"https://example.org/login", ",false])"}, Case{"http://127.0.0.1:8080/login", ",true])"}}) {
    Tab tab;
    tab.t.f.registry->lock()->find("p1")->url = c.url;
    auto half = answer_page_half(tab, {{"setField", {R"({"ok":false,"reason":"password"})"}}});
    args::FormInputArgs args{.tab_id = args::TabRef{std::string("p1")}, .ref = "ref_1001", .value = Value("x"),
                             .action_summary = std::string("Types the password")};
    EXPECT_TRUE(text_of(orvex_engine::block_on(tab.t.engine, filling::form_input(*tab.t.f.host, Caller::Console{}, false, args)))
                    .starts_with("password_refused: "));
    const std::lock_guard lock(half->mu);
    ASSERT_FALSE(half->scripts.empty());
    EXPECT_TRUE(half->scripts.back().ends_with(c.allowed + " : null")) << c.url << ": " << half->scripts.back();
  }
  Tab tab;
  auto half = answer_page_half(tab, {});
  args::FormInputArgs keyed{.tab_id = args::TabRef{std::string("p1")}, .ref = "ref_1001", .value = Value("x"),
                            .action_summary = std::string("Pastes ghp_0123456789abcdefghijklmnopqrstuvwxyzAB")};
  EXPECT_TRUE(text_of(orvex_engine::block_on(tab.t.engine, filling::form_input(*tab.t.f.host, Caller::Console{}, false, keyed)))
                  .starts_with("invalid_args: actionSummary must not contain"));
  const std::lock_guard lock(half->mu);
  EXPECT_TRUE(half->scripts.empty());
}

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

// The one address rule of the browser tools, for every caller but the person: no local file
// outside the workspace's folders nor in a guarded place, none of the program's own ports, nothing
// on this machine that the run's policy does not name; a refused address leaves the tab as it is,
// and a tab that went there by itself is not read. The person's own navigation is unchanged.
TEST(AddressRule, AgentsReachNoLocalFileNoOwnPortAndNothingOnThisMachine) {
  orvex_host::loopback::note_own_port(45123);
  struct Case {
    std::string url;
    std::string refusal;  // the start of "code: message"
  };
  const auto home = [] { return std::string(::getenv("HOME")); };
  const std::vector<Caller> callers = {Caller::Task{"t1"}, Caller::Agent{"p9", "scout"}, Caller::Package{"notes"}};
  for (const Caller& caller : callers) {
    Tab tab;
    group::own(*tab.t.f.host, caller, "p1");
    tab.polls({R"([true,"complete","http://a.test/old","Old"])"});
    orvex_testing::write_file(home() + "/.orvex-desktop/command-api.json", R"({"port":45123,"token":"t"})");
    const std::vector<Case> cases = {
        {"file://" + home() + "/.orvex-desktop/command-api.json",
         "navigation_refused: file://" + home() + "/.orvex-desktop/command-api.json is one of Orvex's own files"},
        {"file:///etc/passwd", "navigation_refused: file:///etc/passwd is outside the workspace's folders"},
        {"http://127.0.0.1:45123/", "forbidden: the browser may not reach 127.0.0.1: it is this machine"},
        {"localhost:45123/health", "forbidden: the browser may not reach localhost: it is this machine"},
        {"http://[::1]:8080/", "forbidden: the browser may not reach ::1: it is this machine"},
        {"http://10.1.2.3/", "forbidden: the browser may not reach 10.1.2.3: it is a private network address"},
        {"javascript:alert(1)", "navigation_refused: javascript: is not a web page"},
    };
    for (const Case& c : cases) {
      const std::string sent = tab.navigate(c.url, std::chrono::milliseconds(50), caller);
      EXPECT_TRUE(sent.starts_with(c.refusal)) << sent;
    }
    for (const std::string& call : tab.t.f.fake_views->calls()) EXPECT_FALSE(call.starts_with("load_url")) << call;

    // A page that went to a refused address by itself (a redirect, its own navigation) is not read.
    for (const auto& [url, code] : {std::pair{"file:///etc/passwd", "navigation_refused"},
                                    std::pair{"http://127.0.0.1:45123/", "forbidden"}}) {
      tab.t.f.registry->lock()->find("p1")->url = url;
      args::TextArgs text{.tab_id = args::TabRef{std::string("p1")}, .max_chars = std::nullopt};
      const Result<Value> read =
          orvex_engine::block_on(tab.t.engine, reading::page_text(*tab.t.f.host, caller, false, std::move(text)));
      ASSERT_FALSE(read) << url;
      EXPECT_EQ(read.error().code, code) << url;
    }
  }
  // The person goes to a file as before.
  Tab tab;
  tab.polls({R"([true,"complete","http://a.test/old","Old"])", R"([false,"complete","file:///etc/passwd","passwd"])"});
  EXPECT_EQ(tab.navigate("file:///etc/passwd", std::chrono::milliseconds(50), Caller::Console{}),
            R"({"tabId":"p1","url":"file:///etc/passwd","title":"passwd"})");
  EXPECT_EQ(tab.t.f.fake_views->view("wm-content-p1")->url, "file:///etc/passwd");
}

}  // namespace
}  // namespace orvex_browser::browser_parity
