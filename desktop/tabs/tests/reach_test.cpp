// Commands that name a tabbed window reaching its shown tab, hidden tabs asked about, switched or
// built before the command, and `window.capture` of a hidden tab answered from its page.
#include "desktop/tabs/reach.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/tabs/offscreen.h"
#include "desktop/windows/tests/eval_recorder.h"
#include "desktop/windows/tests/fixture.h"
#include "desktop/tabs/tests/tabs_fixture.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"

namespace orvex_tabs::windows::tabs::reach {
namespace {

using namespace std::chrono_literals;
using orvex_desktop_permissions::PermissionScope;
using orvex_json::Value;
using orvex_tabs::testing::TabsFixture;
using orvex_testing::FakeTabLeaves;
using Strings = std::vector<std::string>;

Value json(std::string_view text) { return orvex_json::read(text).value(); }

// A browser strip h = [h, p1, p2] showing p1, whose pages have loaded, and a plain window w.
struct Reach : TabsFixture {
  Reach() {
    strip("h", {"h", "p1", "p2"}, "p1");
    window("w");
    for (const char* id : {"p1", "p2"}) {
      const std::string label = std::string("wm-content-") + id;
      s.view(label);
      s.f.fake_views->answer(label, "document.readyState",
                             orvex_native_views::EvalAnswer(orvex_wm_types::error::Result<Value>(Value("complete"))));
    }
    s.f.fake_views->set_picture("wm-content-p2", orvex_testing::FakeNativeViews::Picture{"p2 page", 1440, 900, std::nullopt, false, false});
  }
  Outcome prepared(const Caller& caller, std::string command, Value& args) {
    auto outcome = orvex_windows::testing::run_on_clock(s.engine, *s.f.clock,
                                                        prepare(host(), command, caller, args), 25ms);
    return outcome.value_or(Outcome(ApiError("test", "never ended")));
  }
  void approve(PermissionScope scope = PermissionScope::Once) {
    leaves->answer_person(FakeTabLeaves::PersonAnswer{"approved", true, scope});
  }
  std::optional<std::string> shown() { return lock()->find("h")->active_tab; }
  std::filesystem::path captures() const { return s.f.home.path() / ".orvex-desktop" / "captures"; }
};

const Caller kAgent = Caller::agent("ada", std::nullopt);

TEST(ReachResolve, ATabbedWindowMeansTheTabItShows) {
  Reach t;
  t.strip("solo", {"solo"});
  struct Case {
    const char* command;
    const char* args;
    std::optional<std::string> reached;
    const char* args_after;
  } cases[] = {
      {"input.click", R"({"windowId":"h","x":1})", "p1", R"({"windowId":"p1","x":1})"},
      {"browser.reload", R"({"windowId":"p2"})", "p2", R"({"windowId":"p2"})"},
      {"window.capture", R"({"windowId":"p1"})", "p1", R"({"windowId":"p1"})"},
      {"window.capture", R"({"windowId":"w"})", std::nullopt, R"({"windowId":"w"})"},        // no tabs
      {"input.click", R"({"windowId":"solo"})", std::nullopt, R"({"windowId":"solo"})"},    // a strip of one
      {"input.click", R"({"windowId":"nowhere"})", std::nullopt, R"({"windowId":"nowhere"})"},
      {"input.click", R"({"windowId":7})", std::nullopt, R"({"windowId":7})"},
      {"input.click", R"([1])", std::nullopt, R"([1])"},
      {"window.close", R"({"windowId":"h"})", std::nullopt, R"({"windowId":"h"})"},         // not in the list
      {"system.ping", R"({"windowId":"h"})", std::nullopt, R"({"windowId":"h"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    Value args = json(c.args);
    const auto reached = resolve(t.host(), c.command, args);
    ASSERT_TRUE(reached) << reached.error().message;
    EXPECT_EQ(*reached, c.reached);
    EXPECT_EQ(args, json(c.args_after));
    EXPECT_EQ(reaches(c.command), std::string_view(c.command) != "window.close" &&
                                      std::string_view(c.command) != "system.ping");
  }
}

TEST(ReachPrepare, ShownTabsAndPlainWindowsProceedUntouchedAndUnasked) {
  Reach t;
  struct Case {
    const char* command;
    const char* args;
    Proceed proceed;
  } cases[] = {
      {"input.click", R"({"windowId":"h"})", {"p1", std::nullopt}},
      {"window.capture", R"({"windowId":"w"})", {std::nullopt, std::nullopt}},
      {"system.ping", R"({})", {std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    Value args = json(c.args);
    const Outcome outcome = t.prepared(kAgent, c.command, args);
    ASSERT_TRUE(std::holds_alternative<Proceed>(outcome)) << c.command;
    EXPECT_EQ(std::get<Proceed>(outcome), c.proceed) << c.command;
  }
  EXPECT_TRUE(t.leaves->asked().empty());
  EXPECT_EQ(t.s.f.fake_views->pictures_asked().size(), 0u);
}

TEST(ReachPrepare, PageInputToAHiddenTabAsksOncePerTabAndRequester) {
  Reach t;
  t.approve(PermissionScope::Session);
  Value args = json(R"({"windowId":"p2","x":3})");
  EXPECT_EQ(std::get<Proceed>(t.prepared(kAgent, "input.click", args)), (Proceed{"p2", std::nullopt}));
  EXPECT_EQ(std::get<Proceed>(t.prepared(kAgent, "input.click", args)), (Proceed{"p2", std::nullopt}));
  EXPECT_EQ(t.leaves->calls_starting("ask_person"), (Strings{"ask_person tab.input p2"}));
  // The console is never asked; another requester is.
  EXPECT_TRUE(std::holds_alternative<Proceed>(t.prepared(Caller::Console{}, "input.click", args)));
  EXPECT_TRUE(std::holds_alternative<Proceed>(t.prepared(Caller::Package{"notes"}, "input.click", args)));
  EXPECT_EQ(t.leaves->calls_starting("ask_person").size(), 2u);
  EXPECT_EQ(t.shown(), "p1") << "page input leaves the shown tab as it is";

  // Refused: the command does not run.
  t.leaves->answer_person(FakeTabLeaves::PersonAnswer{"the person declined", false, std::nullopt});
  const Outcome refused = t.prepared(Caller::Package{"other"}, "input.type", args);
  ASSERT_TRUE(std::holds_alternative<ApiError>(refused));
  EXPECT_EQ(std::get<ApiError>(refused).code, "permission_denied");
}

TEST(ReachPrepare, RealInputShowsTheHiddenTabAndRestoresOnlyWhenAsked) {
  struct Case {
    const char* args;
    std::optional<std::string> show_again;
  } cases[] = {
      {R"({"windowId":"p2"})", std::nullopt},
      {R"({"windowId":"p2","restore":true})", "p1"},
      {R"({"windowId":"p2","restore":"yes"})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Reach t;
    t.approve();
    t.leaves->answer_input_is_hard(true);
    Value args = json(c.args);
    const Outcome outcome = t.prepared(kAgent, "input.click", args);
    ASSERT_TRUE(std::holds_alternative<Proceed>(outcome));
    EXPECT_EQ(std::get<Proceed>(outcome), (Proceed{"p2", c.show_again}));
    EXPECT_EQ(t.leaves->calls_starting("ask_person"), (Strings{"ask_person tab.switch p2"}));
    EXPECT_EQ(t.shown(), "p2");
    offscreen::restore(t.host(), std::get<Proceed>(outcome).restore);
    EXPECT_EQ(t.shown(), c.show_again.value_or("p2"));
  }
}

TEST(ReachPrepare, APageCommandBuildsAndWaitsForAHiddenDeferredTabWithoutAsking) {
  Reach t;
  Value args = json(R"({"windowId":"p2","url":"http://127.0.0.1/"})");
  const Outcome outcome = t.prepared(kAgent, "browser.navigate", args);
  ASSERT_TRUE(std::holds_alternative<Proceed>(outcome));
  EXPECT_EQ(std::get<Proceed>(outcome), (Proceed{"p2", std::nullopt}));
  EXPECT_TRUE(t.leaves->asked().empty());
  EXPECT_TRUE(orvex_testing::eventually([&] {
    t.s.f.main_queue.run_pending();
    return t.leaves->calls_starting("build_content p2").size() == 1;
  }));
  bool read_ready = false;
  for (const auto& e : t.evals->evaluations()) read_ready |= e.label == "wm-content-p2" && e.script == "document.readyState";
  EXPECT_TRUE(read_ready);
}

TEST(ReachPrepare, WindowCaptureOfAHiddenTabIsAnsweredFromItsPage) {
  Reach t;
  t.approve();
  Value args = json(R"({"windowId":"p2"})");
  const Outcome outcome = t.prepared(kAgent, "window.capture", args);
  ASSERT_TRUE(std::holds_alternative<Answered>(outcome)) << (std::holds_alternative<ApiError>(outcome)
                                                             ? std::get<ApiError>(outcome).message
                                                             : "proceeded");
  const Answered& done = std::get<Answered>(outcome);
  EXPECT_EQ(done.note, "p2");
  const std::filesystem::path file(done.result.find("path")->as_string());
  EXPECT_EQ(file.parent_path(), t.captures()) << "the private capture folder, never the shared temp folder";
  EXPECT_TRUE(file.filename().string().starts_with("orvex-desktop-p2-"));
  EXPECT_EQ(orvex_fs::read_file(file).value_or(""), "p2 page");
  const auto reported = report(done.result, done.note);
  EXPECT_EQ(orvex_json::to_string(*reported),
            R"({"path":")" + file.string() + R"(","width":1440,"height":900,"tabId":"p2"})");
  EXPECT_EQ(t.leaves->calls_starting("ask_person"), (Strings{"ask_person tab.capture p2"}));
  EXPECT_EQ(t.shown(), "p1");

  // A second capture makes a new file; the first stays as it was.
  Value again = json(R"({"windowId":"p2"})");
  const Outcome second = t.prepared(kAgent, "window.capture", again);
  ASSERT_TRUE(std::holds_alternative<Answered>(second));
  EXPECT_NE(std::get<Answered>(second).result.find("path")->as_string(), file.string());
  EXPECT_EQ(orvex_fs::read_file(file).value_or(""), "p2 page");
}

TEST(ReachPrepare, WindowCapturePathsOfAHiddenTabFollowTheCaptureRules) {
  Reach t;
  t.approve();
  const std::filesystem::path outside = t.s.f.home.path() / "elsewhere.png";
  std::filesystem::create_directories(t.s.f.home.path() / ".orvex-desktop" / "captures");
  const std::filesystem::path link = t.captures() / "link.png";
  ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
  struct Case {
    const char* name;
    Caller caller;
    std::string path;
    const char* code;  // none: written
  } cases[] = {
      {"a task's path outside the workspace", Caller::Task{"t1"}, outside.string(), "forbidden"},
      {"a relative path", Caller::Console{}, "shot.png", "invalid_args"},
      {"a link as the last part", Caller::Console{}, link.string(), "invalid_args"},
      {"the console writes anywhere else", Caller::Console{}, outside.string(), nullptr},
      {"a task inside the capture folder", Caller::Task{"t1"}, (t.captures() / "mine.png").string(), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t.leaves->clear();
    Value args(orvex_json::Object{{"windowId", Value("p2")}, {"path", Value(c.path)}});
    const Outcome outcome = t.prepared(c.caller, "window.capture", args);
    if (c.code == nullptr) {
      ASSERT_TRUE(std::holds_alternative<Answered>(outcome));
      EXPECT_EQ(orvex_fs::read_file(c.path).value_or(""), "p2 page");
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<ApiError>(outcome));
    EXPECT_EQ(std::get<ApiError>(outcome).code, c.code) << std::get<ApiError>(outcome).message;
    EXPECT_TRUE(t.leaves->calls_starting("ask_person").empty()) << "a refused path raises no card";
  }
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(orvex_fs::read_file(outside).value_or(""), "p2 page");
}

}  // namespace
}  // namespace orvex_tabs::windows::tabs::reach
