// A package's tab verbs over the host environment's tab operations: every window it names is
// checked to be its own before anything is done (the texts of the refusals, and that nothing was
// asked of the tab operations then), each verb asks the operation it should with what it was
// given, an unknown verb and arguments that do not decode are refused, and the caller identity a
// command run carries follows its task and nests. Through a real isolate, the op and the package
// bootstrap's `app.tabs` send what the verbs expect.
#include "desktop/app-host/tabs.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "desktop/app-host/op_tabs.h"
#include "desktop/app-host/tests/op_runtime.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "desktop/app-host/testing/fake_app_host_env.h"

namespace orvex_app_host {
namespace {

using orvex_json::Value;
using orvex_wm_types::error::ApiError;

Value json(std::string_view text) { return orvex_json::read(text).value(); }

// The bootstrap's member call with a coded error shown as "|<code>|<message>", as the op's is.
std::string coded(std::string_view call) {
  return "(" + std::string(call) + ").catch((e) => { throw new Error(e.code ? '|' + e.code + '|' + e.message : e.message); })";
}

class TabsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // w1 and w4 are the package's, t2 a tab of w1; w2 is another package's, w3 no package's.
    env_->on_window = [](std::string_view id) -> std::optional<orvex_desktop_model::WindowInfo> {
      orvex_desktop_model::WindowInfo info;
      info.id = std::string(id);
      if (id == "w1" || id == "t2" || id == "w4") info.app_id = "notes";
      else if (id == "w2") info.app_id = "notesx";
      else if (id != "w3") return std::nullopt;
      return info;
    };
    env_->on_tabs_open_in = [](std::string_view, std::optional<Value>, bool,
                               std::string_view) -> env::Result<orvex_tabs::windows::tabs::ops::Opened> {
      return orvex_tabs::windows::tabs::ops::Opened{.tab_id = "t9", .host_id = "w1"};
    };
    // Like the tab operations, `set` refuses another package's window itself.
    env_->on_tabs_set = [this](std::string_view id, std::string_view package, const Value& fields) -> env::Result<Value> {
      if (auto owned = tabs::own(*env_, package, id); !owned) return std::unexpected(owned.error());
      set_fields_ = orvex_json::to_string(fields);
      return json(R"({"ok": true})");
    };
    env_->on_tabs_activate = [](std::string_view id) -> env::Result<Value> {
      return json(R"({"tabId": ")" + std::string(id) + R"(", "hostId": "w1", "previous": null})");
    };
    env_->on_tabs_close = [](std::string_view id, bool force) -> env::Result<Value> {
      if (!force) {
        return std::unexpected(ApiError("unsaved", std::string(id) + " has unsaved changes; ask the person, or pass "
                                                                      "{ force: true } to close it anyway"));
      }
      return json(R"({"closed": ")" + std::string(id) + R"(", "hostId": "w1"})");
    };
    env_->on_tabs_list = [this](std::string_view package, std::optional<std::string_view> host) {
      listed_.push_back(std::string(package) + " " + std::string(host.value_or("(all)")));
      return json(R"({"tabs": [{"id": "t2", "hostId": "w1"}]})");
    };
  }

  // "ok <json>" or "<code>: <message>".
  std::string verb(std::string name, std::string_view args) {
    env::Result<Value> answer =
        orvex_engine::block_on(engine_, tabs::call(env_, "notes", std::move(name), json(args)));
    if (!answer) return answer.error().code + ": " + answer.error().message;
    return "ok " + orvex_json::to_string(*answer);
  }

  orvex_engine::Engine engine_{1};
  std::shared_ptr<orvex_testing::FakeAppHostEnv> env_ = orvex_testing::FakeAppHostEnv::make();
  std::string set_fields_;
  std::vector<std::string> listed_;
};

TEST_F(TabsTest, AWindowThatIsNotThePackagesOwnIsRefusedAndNothingIsDone) {
  struct Case {
    const char* verb;
    const char* args;
    const char* refusal;
  };
  const Case cases[] = {
      {"activate", R"({"windowId": "w2"})", "forbidden: w2 is not a window of notes"},
      {"activate", R"({"windowId": "w3"})", "forbidden: w3 is not a window of notes"},
      {"activate", R"({"windowId": "w9"})", "not_found: no window w9"},
      {"close", R"({"windowId": "w2", "force": true})", "forbidden: w2 is not a window of notes"},
      {"close", R"({"windowId": "w9"})", "not_found: no window w9"},
      {"open", R"({"hostId": "w2"})", "forbidden: w2 is not a window of notes"},
      {"open", R"({"hostId": "w9", "params": {"doc": 1}})", "not_found: no window w9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(verb(c.verb, c.args), c.refusal) << c.verb << " " << c.args;
  }
  EXPECT_TRUE(env_->calls_seen().empty()) << env_->calls_seen().front();
  // `set` leaves the check to the tab operation, which refuses in the same words.
  EXPECT_EQ(verb("set", R"({"windowId": "w2", "set": {"title": "x"}})"), "forbidden: w2 is not a window of notes");
  EXPECT_EQ(env_->calls_seen(), std::vector<std::string>{"tabs_set w2 notes"});
  EXPECT_TRUE(set_fields_.empty());
}

TEST_F(TabsTest, EachVerbAsksItsTabOperation) {
  EXPECT_EQ(verb("open", R"({"hostId": "t2", "params": {"doc": 1}, "extra": true})"),
            R"(ok {"windowId":"t9","hostId":"w1"})");
  EXPECT_EQ(verb("set", R"({"windowId": "t2", "set": {"title": " Draft ", "dirty": true}})"), R"(ok {"ok":true})");
  EXPECT_EQ(set_fields_, R"({"title":" Draft ","dirty":true})");
  EXPECT_EQ(verb("activate", R"({"windowId": "t2"})"), R"(ok {"tabId":"t2","hostId":"w1","previous":null})");
  // Unsaved changes: refused by the tab operation, closed with force.
  EXPECT_EQ(verb("close", R"({"windowId": "t2"})"),
            "unsaved: t2 has unsaved changes; ask the person, or pass { force: true } to close it anyway");
  EXPECT_EQ(verb("close", R"({"windowId": "t2", "force": true})"), R"(ok {"closed":"t2","hostId":"w1"})");
  EXPECT_EQ(env_->calls_seen(), (std::vector<std::string>{"tabs_open_in t2 script", "tabs_set t2 notes",
                                                          "tabs_activate t2", "tabs_close t2",
                                                          "tabs_close t2 force"}));

  // A host given as text filters; any other value lists all of the package's tabs.
  EXPECT_EQ(verb("list", R"({"hostId": "w1"})"), R"(ok [{"id":"t2","hostId":"w1"}])");
  EXPECT_EQ(verb("list", R"({"hostId": 5})"), R"(ok [{"id":"t2","hostId":"w1"}])");
  EXPECT_EQ(verb("list", "{}"), R"(ok [{"id":"t2","hostId":"w1"}])");
  EXPECT_EQ(listed_, (std::vector<std::string>{"notes w1", "notes (all)", "notes (all)"}));
  env_->on_tabs_list = [](std::string_view, std::optional<std::string_view>) { return Value(orvex_json::Object{}); };
  EXPECT_EQ(verb("list", "{}"), "ok null");
}

TEST_F(TabsTest, TheNewTabIsShownUnlessActivateIsFalse) {
  std::vector<bool> shown;
  env_->on_tabs_open_in = [&](std::string_view, std::optional<Value> params, bool activate,
                              std::string_view) -> env::Result<orvex_tabs::windows::tabs::ops::Opened> {
    shown.push_back(activate);
    EXPECT_EQ(params ? orvex_json::to_string(*params) : "none", R"({"doc":1})");
    return orvex_tabs::windows::tabs::ops::Opened{.tab_id = "t9", .host_id = "w1"};
  };
  ASSERT_EQ(verb("open", R"({"hostId": "w1", "params": {"doc": 1}, "activate": false})").substr(0, 2), "ok");
  ASSERT_EQ(verb("open", R"({"hostId": "w1", "params": {"doc": 1}})").substr(0, 2), "ok");
  EXPECT_EQ(shown, (std::vector<bool>{false, true}));
}

TEST_F(TabsTest, UnknownVerbsAndUndecodableArgumentsAreInvalid) {
  EXPECT_EQ(verb("Open", "{}"), R"(invalid_args: app.tabs has no "Open"; it has open, set, activate, close and list)");
  EXPECT_EQ(verb("cl\"ose", "{}"),
            R"(invalid_args: app.tabs has no "cl\"ose"; it has open, set, activate, close and list)");
  for (const char* name : {"set", "activate", "close"}) {
    for (const char* args : {"{}", R"({"windowId": 7})", "[]", "null"}) {
      const std::string refused = verb(name, args);
      EXPECT_TRUE(refused.starts_with("invalid_args: ")) << name << " " << args << ": " << refused;
    }
  }
  EXPECT_TRUE(verb("open", R"({"hostId": 3})").starts_with("invalid_args: "));
  EXPECT_TRUE(verb("open", R"({"activate": "yes"})").starts_with("invalid_args: "));
  EXPECT_TRUE(env_->calls_seen().empty());
}

// ---- the caller identity ----

orvex_engine::Task<std::string> seen_after_a_pause() {
  co_await orvex_engine::yield();
  co_await orvex_engine::sleep_for(std::chrono::milliseconds(1));
  co_return tabs::caller();
}

orvex_engine::Task<std::vector<std::string>> nested() {
  std::vector<std::string> seen{tabs::caller()};
  seen.push_back(co_await tabs::as_caller("b", seen_after_a_pause()));
  seen.push_back(tabs::caller());
  // A task spawned from inside starts without it.
  seen.push_back(co_await orvex_engine::spawn(*orvex_engine::Engine::current(), seen_after_a_pause()));
  co_return seen;
}

TEST(CallerIdentity, FollowsItsTaskNestsAndIsNotInherited) {
  orvex_engine::Engine engine{2};
  EXPECT_EQ(tabs::caller(), "core");
  EXPECT_EQ(orvex_engine::block_on(engine, tabs::as_caller("a", nested())),
            (std::vector<std::string>{"a", "b", "a", "core"}));
  EXPECT_EQ(orvex_engine::block_on(engine, seen_after_a_pause()), "core");

  // Two tasks at once each keep their own.
  auto first = orvex_engine::spawn(engine, tabs::as_caller("first", seen_after_a_pause()));
  auto second = orvex_engine::spawn(engine, tabs::as_caller("second", seen_after_a_pause()));
  EXPECT_EQ(first.get(), "first");
  EXPECT_EQ(second.get(), "second");
}

// ---- through the op and the bootstrap ----

TEST_F(TabsTest, TheBootstrapSendsWhatTheVerbsExpect) {
  auto ctx = std::make_shared<AppCtx>();
  ctx->manifest.id = "notes";
  ctx->env = env_;
  app_ext::Bodies bodies;
  op_app_tabs::add_to(bodies, tabs::call);
  testing::OpRuntime runtime(std::move(bodies), ctx, engine_);

  EXPECT_EQ(runtime.outcome(coded("app.tabs.close('t2')")),
            "threw |unsaved|t2 has unsaved changes; ask the person, or pass { force: true } to close it anyway");
  EXPECT_EQ(runtime.outcome(coded("app.tabs.close('t2', { force: 1 })")).substr(0, 9), "threw |un");
  EXPECT_EQ(runtime.outcome("app.tabs.close('t2', { force: true })"), R"(ok {"closed":"t2","hostId":"w1"})");
  EXPECT_EQ(runtime.outcome("app.tabs.set('t2', { dirty: false })"), R"(ok {"ok":true})");
  EXPECT_EQ(runtime.outcome(coded("app.tabs.activate('w2')")), "threw |forbidden|w2 is not a window of notes");
  EXPECT_EQ(runtime.outcome("app.tabs.list(7)"), R"(ok [{"id":"t2","hostId":"w1"}])");
  EXPECT_EQ(runtime.outcome("app.tabs.Open"), "ok undefined");
  // An argument text that is missing or not a text is read as empty, whatever the verb.
  for (const char* call : {R"(__ops.op_app_tabs("list"))", R"(__ops.op_app_tabs("nope", 5))"}) {
    EXPECT_EQ(runtime.outcome(call), "threw args must be JSON: EOF while parsing a value at line 1 column 0") << call;
  }
  EXPECT_EQ(listed_, std::vector<std::string>{"notes (all)"});
}

}  // namespace
}  // namespace orvex_app_host
