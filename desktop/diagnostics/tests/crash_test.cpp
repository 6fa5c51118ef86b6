// The crash module in process: the crash commands before and after the reporter is installed, the
// boundary around a command, and the test-crash sites that need no real web view (the web-view
// sites against the fake native layer; the real ones are the program tests').
//
// Installing the reporter is for the life of the process, so the case before installation comes
// first in this file; ctest runs each case in a process of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "desktop/crash-reports/reporter.h"
#include "desktop/diagnostics/crash.h"
#include "desktop/host/app.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"
#include "desktop/host/testing/fake_host.h"
#include "desktop/native-views/testing/fake_native_views.h"
#include "libs/testing/files.h"

namespace orvex_diagnostics::crash {
namespace {

using orvex_json::Value;

Value json(std::string_view text) { return *orvex_json::read(text); }

std::string error_of(const DispatchResult& result) {
  if (result) return "(answered) " + orvex_json::to_string(*result);
  return result.error().code + ": " + result.error().message;
}

std::vector<Value> crash_traces(const trace::TraceLog& log) {
  std::vector<Value> out;
  for (Value& entry : log.recent(trace::TraceLog::kCapacity)) {
    if (*entry.string_at("boundary") == "webview" && *entry.string_at("event") == "crash") out.push_back(entry);
  }
  return out;
}

TEST(CrashCommandsTest, BeforeInstallationTheCommandsSayNothingWasRecordedAndAReportIsStillTraced) {
  ASSERT_EQ(orvex_crash_reports::installed(), nullptr) << "this case must run before any reporter is installed";
  const std::string never = "internal: the crash reporter was never installed, so nothing has been recorded";
  EXPECT_EQ(error_of(list()), never);
  EXPECT_EQ(error_of(read_from_args(json(R"({"id": "x"})"))), never);
  EXPECT_EQ(error_of(clear()), never);
  trace::TraceLog log;
  const DispatchResult reported = from_webview_args(log, json(R"({"message": "boom", "surface": "host-ui"})"));
  ASSERT_TRUE(reported.has_value());
  EXPECT_EQ(*reported, json(R"({"recorded": false})"));
  const std::vector<Value> traced = crash_traces(log);
  ASSERT_EQ(traced.size(), 1u);
  EXPECT_EQ(*traced[0].find("detail"), json(R"({"surface": "host-ui", "message": "boom"})"));
  end_session();  // nothing to end
}

// The reporter, installed once per process in a HOME of its own (kept until the process ends).
const orvex_crash_reports::Reporter& reporter() {
  static orvex_testing::TempDir home("orvex-crash-commands");
  static const orvex_crash_reports::Reporter* installed = [] {
    orvex_testing::SavedEnv saved({"HOME"});
    ::setenv("HOME", home.path().c_str(), 1);
    EXPECT_EQ(install("orvex-desktop", std::string("there is no log at nowhere")), std::nullopt);
    return orvex_crash_reports::installed();
  }();
  return *installed;
}

class App final : public orvex_host::app::App {
 public:
  bool emit_to(std::string_view, std::string_view, std::string_view) override { return false; }
};

// A command run as the dispatcher runs it: inside the command's boundary.
orvex_engine::Task<DispatchResult> dispatched(std::string name, orvex_engine::Task<DispatchResult> work) {
  co_return co_await contained_command(name, std::move(work));
}

class InstalledCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(&reporter(), nullptr);
    ASSERT_TRUE(clear().has_value());
  }
  DispatchResult run(orvex_engine::Task<DispatchResult> task) { return orvex_engine::block_on(engine_, std::move(task)); }
  // `system.testCrash` as the dispatcher runs it: inside the command's boundary.
  DispatchResult test_crash(std::string_view args) {
    Reach reach{*host_, trace_, views_, clock_};
    return run(dispatched("system.testCrash", cause_from_args(reach, json(args))));
  }
  std::vector<Value> crashes() {
    const DispatchResult listed = list();
    EXPECT_TRUE(listed.has_value()) << error_of(listed);
    return listed ? listed->find("crashes")->as_array() : std::vector<Value>{};
  }

  orvex_engine::Engine engine_{2};
  std::shared_ptr<orvex_testing::FakeHost> host_ = orvex_testing::FakeHost::make();
  trace::TraceLog trace_;
  std::shared_ptr<orvex_testing::FakeNativeViews> views_;
  orvex_clock::SystemClock clock_;
};

TEST_F(InstalledCrashTest, TheCrashCommandsListReadClearAndRecordWhatAPageReports) {
  EXPECT_EQ(*clear(), json(R"({"removed": 0})"));  // an empty folder

  struct Case {
    const char* args;
    const char* error;  // none: recorded
  };
  const Case cases[] = {
      {R"({"surface": "   ", "message": "page fell over"})", nullptr},
      {R"({"message": "no surface at all"})", nullptr},
      {R"({"surface": "wm-console"})", "invalid_args"},
      {R"({"surface": "wm-console", "message": 4})", "invalid_args"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const DispatchResult answer = from_webview_args(trace_, json(c.args));
    if (c.error != nullptr) {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error().code, c.error);
      continue;
    }
    ASSERT_TRUE(answer.has_value()) << error_of(answer);
    EXPECT_EQ(*answer->find("recorded"), Value(true));
    const std::vector<Value> listed = crashes();
    const auto at = std::find_if(listed.begin(), listed.end(),
                                 [&](const Value& s) { return *s.string_at("id") == *answer->string_at("id"); });
    ASSERT_NE(at, listed.end());
    EXPECT_EQ(*at->string_at("crashType"), "js_error");
    EXPECT_EQ(*at->string_at("thread"), "webview");  // spaces and nothing are both "webview"
    EXPECT_EQ(*at->string_at("filePath"), *answer->string_at("path"));
  }
  EXPECT_EQ(crashes().size(), 2u);

  const DispatchResult unknown = read_from_args(json(R"({"id": "no-such-id"})"));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().code, "not-found");
  EXPECT_TRUE(unknown.error().message.starts_with("no crash report no-such-id: ")) << unknown.error().message;
  EXPECT_EQ(read_from_args(json("{}")).error().code, "invalid_args");

  // One call cannot write megabytes into a record: the stack and the message are clipped.
  const std::string stack(1 << 20, 's');
  const std::string message(1 << 16, 'm');
  orvex_json::Object big{{"message", message}, {"stack", stack}};
  const DispatchResult stored = from_webview_args(trace_, Value(std::move(big)));
  ASSERT_TRUE(stored.has_value()) << error_of(stored);
  const DispatchResult read_back = read(*stored->string_at("id"));
  ASSERT_TRUE(read_back.has_value()) << error_of(read_back);
  const Value& error = *read_back->find("report")->find("error");
  EXPECT_EQ(*error.string_at("js_stack"), std::string(kReportedStackLimit, 's') + "…");
  EXPECT_EQ(*error.string_at("message"), std::string(kReportedMessageLimit, 'm') + "…");
  EXPECT_NE(read_back->string_at("text"), nullptr);
  EXPECT_TRUE(read_back->find("attachments")->is_array());
  EXPECT_EQ(*clear(), json(R"({"removed": 3})"));
  EXPECT_TRUE(crashes().empty());
}

orvex_engine::Task<DispatchResult> answers(Value value) { co_return value; }
orvex_engine::Task<DispatchResult> throws(std::string message) {
  throw std::runtime_error(message);
  co_return Value();
}

TEST_F(InstalledCrashTest, ACommandThatPanicsAnswersInternalWithTheSentenceAndTheProcessGoesOn) {
  EXPECT_EQ(*run(dispatched("system.ping", answers(json(R"({"pong": true})")))), json(R"({"pong": true})"));
  const DispatchResult crashed = run(dispatched("system.fall", throws("kaboom")));
  ASSERT_FALSE(crashed.has_value());
  EXPECT_EQ(crashed.error().code, "internal");
  const std::vector<Value> listed = crashes();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(crashed.error().message, "the command system.fall crashed and was contained: kaboom (crash report " +
                                         *listed[0].string_at("id") + ")");
}

TEST_F(InstalledCrashTest, OnlyTheSixExactWordsAreSitesAndTheOthersAreNamedQuoted) {
  for (const std::string_view word : {"window", "backend", "thread", "dispatch", "abort", "page"}) {
    const std::optional<Site> site = Site::parse(word);
    ASSERT_TRUE(site.has_value()) << word;
    EXPECT_EQ(site->word(), word);
  }
  struct Case {
    const char* args;
    const char* message;
  };
  const Case cases[] = {
      {R"({"site": "Window"})", R"(no such crash site: "Window". One of window, backend, thread, dispatch, abort, page.)"},
      {R"({"site": " window"})", R"(no such crash site: " window". One of window, backend, thread, dispatch, abort, page.)"},
      {R"({"site": "window "})", R"(no such crash site: "window ". One of window, backend, thread, dispatch, abort, page.)"},
      {R"({"site": "a\"b\n"})", R"(no such crash site: "a\"b\n". One of window, backend, thread, dispatch, abort, page.)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const DispatchResult answer = test_crash(c.args);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().code, "bad-request");
    EXPECT_EQ(answer.error().message, c.message);
  }
  EXPECT_EQ(test_crash("{}").error().code, "invalid_args");
}

TEST_F(InstalledCrashTest, TheThreadTheTaskAndTheRequestCrashAndAreRecordedWhileTheProcessGoesOn) {
  const DispatchResult thread = test_crash(R"({"site": "thread", "label": "ignored"})");
  ASSERT_TRUE(thread.has_value()) << error_of(thread);
  EXPECT_EQ(*thread->find("crashed"), Value(true));
  EXPECT_EQ(*thread->string_at("site"), "thread");
  EXPECT_EQ(thread->find("label"), nullptr);
  std::vector<Value> listed = crashes();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(*listed[0].string_at("thread"), "orvex-test-panic");
  EXPECT_EQ(*listed[0].string_at("message"), "deliberate panic on a worker thread, from Settings ▸ Diagnostics");

  const DispatchResult backend = test_crash(R"({"site": "backend"})");
  ASSERT_TRUE(backend.has_value()) << error_of(backend);
  EXPECT_EQ(*backend->find("crashed"), Value(true));
  EXPECT_EQ(crashes().size(), 2u);

  const DispatchResult request = test_crash(R"({"site": "dispatch"})");
  ASSERT_FALSE(request.has_value());
  EXPECT_EQ(request.error().code, "internal");
  EXPECT_TRUE(request.error().message.starts_with(
      "the command system.testCrash crashed and was contained: deliberate panic on the request path, from Settings ▸ "
      "Diagnostics (crash report "))
      << request.error().message;
  EXPECT_EQ(crashes().size(), 3u);
}

TEST_F(InstalledCrashTest, TheWebViewSitesNeedALabelARunningAppAndAViewOfThatLabel) {
  struct Case {
    const char* args;
    const char* error;
  };
  const Case before_the_app[] = {
      {R"({"site": "window"})", "bad-request: which webview to crash was not given"},
      {R"({"site": "page"})", "bad-request: which page to end was not given"},
      {R"({"site": "window", "label": "host-ui"})", "internal: the app is not running yet"},
      {R"({"site": "page", "label": "host-ui"})", "internal: the app is not running yet"},
  };
  for (const Case& c : before_the_app) EXPECT_EQ(error_of(test_crash(c.args)), c.error) << c.args;

  host_->set_app(std::make_shared<App>());
  views_ = std::make_shared<orvex_testing::FakeNativeViews>();
  EXPECT_EQ(error_of(test_crash(R"({"site": "window", "label": "wm-frame-9"})")), "not-found: no webview called wm-frame-9");
  EXPECT_EQ(error_of(test_crash(R"({"site": "page", "label": "wm-frame-9"})")), "not-found: no webview called wm-frame-9");

  orvex_native_views::ViewSpec spec;
  spec.label = "wm-content-1";
  spec.url = "http://127.0.0.1/";
  ASSERT_TRUE(views_->add_child(spec).has_value());
  // The window site answers by whether the page took the script, whatever the script then did.
  struct Reached {
    const char* name;
    orvex_native_views::EvalAnswer page;
    const char* answer;  // the command's answer, or its error
  };
  const std::string crashed =
      R"({"crashed":true,"site":"window","label":"wm-content-1","note":"wm-content-1 should show a short notice and )"
      R"(reload itself. Every other window keeps running — that is the thing being checked."})";
  const Reached reached[] = {
      {"no answer: the script never got there", std::nullopt,
       "internal: could not reach wm-content-1: the view did not take the script"},
      {"a page without the function", orvex_wm_types::error::Result<Value>(Value()), crashed.c_str()},
      {"a page that crashed itself",
       orvex_wm_types::error::Result<Value>(
           std::unexpected(orvex_wm_types::error::ApiError("script_error", "deliberate crash from Settings ▸ Diagnostics"))),
       crashed.c_str()},
  };
  for (const Reached& c : reached) {
    SCOPED_TRACE(c.name);
    views_->set_default_answer(c.page);
    const DispatchResult window = test_crash(R"({"site": "window", "label": "wm-content-1"})");
    EXPECT_EQ(window ? orvex_json::to_string(*window) : error_of(window), c.answer);
  }
  ASSERT_EQ(views_->evaluations().size(), std::size(reached));
  EXPECT_EQ(views_->evaluations()[0].script,
            "window.__wmCrash && window.__wmCrash('deliberate crash from Settings ▸ Diagnostics')");

  // The health record shows the ending at once, so the answer does not wait out its 2 s.
  views_->set_page_health([this](std::string_view) {
    using orvex_native_views::page_health::PageHealth;
    const orvex_clock::SteadyTime now = clock_.steady_now();
    return std::optional<PageHealth>(PageHealth{.state = orvex_native_views::page_health::State::terminated,
                                                .since = now, .last_end = now, .ends = 1});
  });
  const DispatchResult page = test_crash(R"({"site": "page", "label": "wm-content-1"})");
  ASSERT_TRUE(page.has_value()) << error_of(page);
  EXPECT_EQ(orvex_json::to_string(*page),
            R"({"crashed":true,"site":"page","label":"wm-content-1","pid":4242,"note":"wm-content-1's WebContent )"
            R"(process 4242 was ended. The page should be reloaded at once and drawn again; the log names it."})");
  EXPECT_EQ(views_->view("wm-content-1")->ended, 1u);
  std::size_t traced = 0;
  for (const Value& entry : trace_.recent(trace::TraceLog::kCapacity)) {
    if (*entry.string_at("event") == "test-crash") ++traced;
  }
  EXPECT_EQ(traced, std::size(reached) + 1);  // each window crash and the page, each before it crashed
}

TEST(CrashSurfacesTest, TheFourFixedSurfacesComeFirstThenOneEntryPerWindow) {
  const Value none = crashable_surfaces({});
  EXPECT_EQ(orvex_json::to_string(none),
            R"({"surfaces":[{"label":"host-ui","title":"The desktop layer","kind":"surface"},)"
            R"({"label":"wm-console","title":"The console","kind":"surface"},)"
            R"({"label":"wm-palette","title":"The command palette","kind":"surface"},)"
            R"({"label":"wm-pill","title":"The assistant pill","kind":"surface"}]})");
  orvex_desktop_model::WindowInfo browser;
  browser.id = "w1";
  browser.kind = orvex_desktop_model::WindowKind::Browser;
  orvex_desktop_model::WindowInfo terminal;
  terminal.id = "w2";
  terminal.kind = orvex_desktop_model::WindowKind::Terminal;
  const Value two = crashable_surfaces({browser, terminal});
  const auto& surfaces = two.find("surfaces")->as_array();
  ASSERT_EQ(surfaces.size(), 6u);
  EXPECT_EQ(orvex_json::to_string(surfaces[4]),
            R"j({"label":"wm-frame-w1","title":"Window w1 (browser)","kind":"window","windowId":"w1"})j");
  EXPECT_EQ(orvex_json::to_string(surfaces[5]),
            R"j({"label":"wm-frame-w2","title":"Window w2 (terminal)","kind":"window","windowId":"w2"})j");
}

}  // namespace
}  // namespace orvex_diagnostics::crash
