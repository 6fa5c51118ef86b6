// Evaluating script in a web view: the awaited evaluation's answers as the page gives them, the
// fire-and-forget push into a package page, and the person's probe `system.surfaceEval` with its
// refusals, in the order it checks them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/native-views/webkit_eval.h"
#include "desktop/windows/script_eval.h"
#include "desktop/windows/tests/fixture.h"
#include "desktop/wm-types/caller.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "libs/testing/json.h"

namespace orvex_windows::testing {
namespace {

using orvex_desktop_model::WindowKind;
using orvex_json::Value;
using orvex_testing::eventually;
using orvex_testing::json;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;
namespace win = orvex_windows::windows;
namespace nv = orvex_native_views;

// A result as one text: the value's JSON, or "code: message".
// What the page's text reads as, through the native layer's own reader.
nv::EvalAnswer page_says(std::string_view text) { return nv::webkit_eval::parse(text); }

std::size_t count_of(const std::vector<std::string>& calls, std::string_view call) {
  return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
}

TEST(EvalJsValue, AnswersThePagesValueOrItsErrorWithAGesture) {
  struct Case {
    const char* name;
    nv::EvalAnswer answer;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a last expression of 1 + 1", page_says(R"({"ok":true,"value":2})"), "2"},
      {"a last expression without a value", page_says(R"({"ok":true,"value":null})"), "null"},
      {"an answer without a value member", page_says(R"({"ok":true})"), "null"},
      {"a reference error", page_says(R"({"ok":false,"error":"ReferenceError: Can't find variable: nope"})"),
       "script_error: ReferenceError: Can't find variable: nope"},
      {"a thrown non-text", page_says(R"({"ok":false,"error":{}})"), "script_error: unknown page error"},
      {"an answer without a boolean ok", page_says(R"({"ok":"yes"})"), "browser_error: malformed eval result"},
      {"ten seconds without an answer", std::unexpected(nv::webkit_eval::timed_out()),
       "timeout: browser eval timed out"},
      {"the page answered nothing", std::nullopt, "browser_error: eval callback dropped"},
  };
  ShellFixture t({"wm-console"});
  for (const Case& c : cases) {
    t.f.fake_views->answer("wm-console", "probe()", c.answer);
    const Result<Value> got = orvex_engine::block_on(t.engine, win::eval_js_value(t.f.views, "wm-console", "probe()"));
    EXPECT_EQ(text_of(got), c.expected) << c.name;
  }
  EXPECT_EQ(t.native_calls("evaluate"), std::vector<std::string>(cases.size(), "evaluate wm-console"))
      << "the public evaluation carries a gesture, once per call";
}

TEST(EvalInAppPage, RunsInTheContentViewOnlyAndReportsNothing) {
  ShellFixture t({"wm-frame-t1", "wm-frame-p1", "wm-content-p1"});
  t.f.add("t1", WindowKind::Terminal, {0, 0, 400, 300});
  t.f.add("p1", WindowKind::App, {0, 0, 400, 300});

  win::eval_in_app_page(*t.f.host, "t1", "push()");       // no content web view
  win::eval_in_app_page(*t.f.host, "missing", "push()");  // no window
  win::eval_in_app_page(*t.f.host, "p1", "push()");       // the page answers nothing: dropped

  EXPECT_TRUE(eventually([&] { return count_of(t.native_calls(), "evaluate wm-content-p1") == 1; }));
  EXPECT_EQ(t.native_calls("evaluate"), (std::vector<std::string>{"evaluate wm-content-p1"}));
}

TEST(SurfaceEval, RefusesInOrderBeforeTouchingAnyPage) {
  struct Case {
    const char* name;
    Caller caller;
    std::string args;
    ApiError expected;
  };
  const ApiError not_the_person("forbidden", "system.surfaceEval is the person's, from the console or the command port");
  const ApiError needs_both("invalid_args", "needs a `label` and a `script`");
  const ApiError card("forbidden", "the permission card is not scriptable: its buttons grant permissions");
  const ApiError media("forbidden", "a media surface is not scriptable: it may hold a package's sign-in");
  const std::vector<Case> cases = {
      {"a package, arguments never read", Caller::Package{"notes"}, R"("not an object")", not_the_person},
      {"an agent task", Caller::Task{"t1"}, R"({"label":"wm-console","script":"1"})", not_the_person},
      {"an agent", Caller::Agent{"mcp", "bot"}, R"({"label":"wm-console","script":"1"})", not_the_person},
      {"the system", Caller::System{}, R"({"label":"wm-console","script":"1"})", not_the_person},
      {"an empty script, even for the card", Caller::Console{}, R"({"label":"wm-permission","script":""})",
       needs_both},
      {"no label", Caller::Console{}, R"({"script":"1"})", needs_both},
      {"a label that is not text", Caller::External{}, R"({"label":7,"script":"1"})", needs_both},
      {"arguments that are not an object", Caller::Console{}, "null", needs_both},
      {"the permission card", Caller::Console{}, R"({"label":"wm-permission","script":"1"})", card},
      {"the media prefix itself", Caller::Console{}, R"({"label":"wm-media-surface-","script":"1"})", media},
      {"a media surface", Caller::External{}, R"({"label":"wm-media-surface-pkg.1","script":"1"})", media},
      {"an unknown label, quoted", Caller::Console{}, R"({"label":"wm-\"x","script":"1"})",
       ApiError("not_found", R"(no webview labelled "wm-\"x")")},
  };
  // Every label named above has a web view, except the unknown one.
  ShellFixture t({"wm-console", "wm-permission", "wm-media-surface-", "wm-media-surface-pkg.1"});
  t.f.fake_views->set_default_answer(page_says(R"({"ok":true,"value":1})"));
  for (const Case& c : cases) {
    const Value args = json(c.args);
    const Result<Value> got = orvex_engine::block_on(t.engine, win::probe::surface_eval(*t.f.host, c.caller, args, false));
    EXPECT_EQ(text_of(got), c.expected.code + ": " + c.expected.message) << c.name;
  }
  EXPECT_TRUE(t.native_calls("evaluate").empty());
}

TEST(SurfaceEval, AnswersLabelThenValueAndPassesErrorsThrough) {
  ShellFixture t({"wm-console", "wm-media-surface", "wm-frame-p1"});
  t.f.fake_views->answer("wm-console", "1 + 1", page_says(R"({"ok":true,"value":2})"));
  t.f.fake_views->answer("wm-media-surface", "document.title", page_says(R"({"ok":true,"value":"m"})"));
  t.f.fake_views->answer("wm-frame-p1", "nope", page_says(R"({"ok":false,"error":"ReferenceError: nope"})"));

  const Value console = json(R"({"label":"wm-console","script":"1 + 1"})");
  EXPECT_EQ(text_of(orvex_engine::block_on(t.engine, win::probe::surface_eval(*t.f.host, Caller::Console{}, console, false))),
            R"({"label":"wm-console","value":2})");
  const Value near_media = json(R"({"label":"wm-media-surface","script":"document.title"})");
  EXPECT_EQ(
      text_of(orvex_engine::block_on(t.engine, win::probe::surface_eval(*t.f.host, Caller::External{}, near_media, true))),
      R"({"label":"wm-media-surface","value":"m"})")
      << "without the trailing dash the label is not a media surface";
  const Value throwing = json(R"({"label":"wm-frame-p1","script":"nope"})");
  EXPECT_EQ(text_of(orvex_engine::block_on(t.engine, win::probe::surface_eval(*t.f.host, Caller::Console{}, throwing, false))),
            "script_error: ReferenceError: nope");
}

// A command-port client reaches a window's content page; the workbench's own pages and the window
// frames, whose scripts may call `wm_call` as the person, only under the isolated test route. The
// console keeps every page; the permission card and the media surfaces stay refused to all.
TEST(SurfaceEval, ACommandPortClientEvaluatesOwnAndFramePagesOnlyUnderTheTestRoute) {
  struct Case {
    const char* label;
    Caller caller;
    bool test_route;
    std::string expected;
  };
  const std::string own = "forbidden: a command-port client evaluates only in a window's content page (wm-content-<id>): ";
  const std::string tail = " is the workbench's own, where a script would act as the person";
  const std::string card = "forbidden: the permission card is not scriptable: its buttons grant permissions";
  const std::string media = "forbidden: a media surface is not scriptable: it may hold a package's sign-in";
  const std::vector<Case> cases = {
      {"wm-content-p1", Caller::External{}, false, R"({"label":"wm-content-p1","value":1})"},
      {"wm-content-p1", Caller::External{}, true, R"({"label":"wm-content-p1","value":1})"},
      {"host-ui", Caller::External{}, false, own + R"("host-ui")" + tail},
      {"host-ui", Caller::External{}, true, R"({"label":"host-ui","value":1})"},
      {"wm-console", Caller::External{}, false, own + R"("wm-console")" + tail},
      {"wm-palette", Caller::External{}, false, own + R"("wm-palette")" + tail},
      {"wm-palette", Caller::External{}, true, R"({"label":"wm-palette","value":1})"},
      {"wm-frame-p1", Caller::External{}, false, own + R"("wm-frame-p1")" + tail},
      {"wm-frame-p1", Caller::External{}, true, R"({"label":"wm-frame-p1","value":1})"},
      {"wm-frame-p1", Caller::Console{}, false, R"({"label":"wm-frame-p1","value":1})"},
      {"host-ui", Caller::Console{}, false, R"({"label":"host-ui","value":1})"},
      {"wm-permission", Caller::External{}, true, card},
      {"wm-permission", Caller::Console{}, true, card},
      {"wm-media-surface-pkg.1", Caller::External{}, true, media},
  };
  ShellFixture t({"host-ui", "wm-console", "wm-palette", "wm-frame-p1", "wm-content-p1", "wm-permission",
                  "wm-media-surface-pkg.1"});
  t.f.fake_views->set_default_answer(page_says(R"({"ok":true,"value":1})"));
  std::vector<std::string> reached;
  for (const Case& c : cases) {
    Value args = json("{}");
    args.as_object().push_back("label", Value(c.label));
    args.as_object().push_back("script", Value("1"));
    const Result<Value> got =
        orvex_engine::block_on(t.engine, win::probe::surface_eval(*t.f.host, c.caller, args, c.test_route));
    EXPECT_EQ(text_of(got), c.expected) << c.label << (c.test_route ? " under the test route" : "");
    if (got) reached.push_back(std::string("evaluate ") + c.label);
  }
  EXPECT_EQ(t.native_calls("evaluate"), reached) << "a refused probe never reaches the page";
}

TEST(SurfaceEval, WithoutAnApplicationHandleIsInternal) {
  Fixture f;
  orvex_native_views::ViewSpec spec;
  spec.label = "wm-console";
  ASSERT_TRUE(f.fake_views->add_child(spec));
  const Value args = json(R"({"label":"wm-console","script":"1"})");
  const Result<Value> got =
      orvex_engine::block_on(parked_engine(), win::probe::surface_eval(*f.host, Caller::Console{}, args, false));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), ApiError("internal", "no app handle"));
}

}  // namespace
}  // namespace orvex_windows::testing
