// A package's browser views over the host environment's browser operations: the "web" permission
// gates every op (open in words of its own), addresses are held to the hosts the permission names
// (whole hosts, case and padding aside), only views the package opened are driven and ownership is
// checked before anything else, and the environment's refusals pass through coded. A view that has
// left the hosts (a link, a redirect) is refused for scripts, history steps and reloads by the
// address its record shows, and a script evaluated in it carries the same check into the page,
// which is run here through the page evaluation's own envelope in a script engine.
#include "desktop/app-host/browser.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/app-host/tests/op_runtime.h"
#include "desktop/native-views/webkit_eval.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "desktop/app-host/testing/fake_app_host_env.h"

namespace orvex_app_host {
namespace {

using orvex_json::Value;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::manifest::WebScope;

constexpr const char* kDeniedScope = "browser denied: ";

// The bootstrap's member call with a coded error shown as "|<code>|<message>", as the op's is.
std::string coded(std::string_view call) {
  return "(" + std::string(call) + ").catch((e) => { throw new Error(e.code ? '|' + e.code + '|' + e.message : e.message); })";
}

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_->on_open_browser_for_app = [](std::string_view, std::string_view) -> env::Result<std::string> {
      return std::string("b7");
    };
    env_->on_app_owns_browser = [this](std::string_view package, std::string_view view) {
      return package == "reader" && view == "b7" && !closed_;
    };
    env_->on_window = [this](std::string_view id) -> std::optional<orvex_desktop_model::WindowInfo> {
      if (id != "b7") return std::nullopt;
      orvex_desktop_model::WindowInfo info;
      info.id = "b7";
      info.url = page_;
      return info;
    };
  }

  // The isolate of the package "reader" with the browser ops, its "web" permission `web`.
  testing::OpRuntime& runtime(std::variant<bool, WebScope> web) {
    auto ctx = std::make_shared<AppCtx>();
    ctx->manifest.id = "reader";
    ctx->manifest.permissions.web.value = std::move(web);
    ctx->env = env_;
    app_ext::Bodies bodies;
    browser::add_to(bodies);
    runtime_.emplace(std::move(bodies), ctx, engine_);
    return *runtime_;
  }

  orvex_engine::Engine engine_{1};
  std::shared_ptr<orvex_testing::FakeAppHostEnv> env_ = orvex_testing::FakeAppHostEnv::make();
  std::optional<std::string> page_ = "https://example.com/start";
  bool closed_ = false;
  std::optional<testing::OpRuntime> runtime_;
};

TEST_F(BrowserTest, AddressesAreHeldToTheHostsOfTheWebPermission) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.com/a", true},        {"https://EXAMPLE.com:8443/b?c", true},
      {"http://docs.rust-lang.org/", true},   {"https://sub.example.com/", false},
      {"https://example.com.evil.net/", false}, {"https://notexample.com/", false},
      {"about:blank", false},                 {"data:text/html,hi", false},
      {"example.com", false},                 {"", false},
  };
  AppCtx ctx;
  ctx.manifest.permissions.web.value = WebScope{.hosts = {"  Example.COM ", "docs.rust-lang.org"}};
  for (const Case& c : cases) {
    const auto checked = browser::web_host_allowed(ctx, c.url);
    EXPECT_EQ(checked.has_value(), c.allowed) << c.url;
    if (!checked) {
      EXPECT_EQ(checked.error().message, std::string(kDeniedScope) + c.url + " is not in this app's web host scope");
      EXPECT_EQ(checked.error().message.find('\x01'), std::string::npos);  // plain, no code
    }
  }
  // A boolean, or a scope with no hosts, allows any address.
  for (std::variant<bool, WebScope> web : {std::variant<bool, WebScope>(true), std::variant<bool, WebScope>(WebScope{})}) {
    ctx.manifest.permissions.web.value = web;
    EXPECT_TRUE(browser::web_host_allowed(ctx, "about:blank"));
    EXPECT_TRUE(browser::web_host_allowed(ctx, "https://anything.example/"));
  }
}

TEST_F(BrowserTest, WithoutTheWebPermissionEveryOpIsDenied) {
  testing::OpRuntime& isolate = runtime(false);
  EXPECT_EQ(isolate.outcome(R"(__ops.op_app_browser_open("https://example.com/"))"),
            R"(threw |denied|browser.open: add "web": true to permissions)");
  for (const char* call :
       {R"(__ops.op_app_browser_navigate("b7", "https://example.com/"))", R"(__ops.op_app_browser_history("b7", "back"))",
        R"(__ops.op_app_browser_reload("b7"))", R"(__ops.op_app_browser_set_hidden("b7", true))",
        R"(__ops.op_app_browser_close("b7"))", R"(__ops.op_app_browser_eval("b7", "1+1"))"}) {
    EXPECT_EQ(isolate.outcome(call), R"(threw |denied|browser control: needs "web" permission)") << call;
  }
  EXPECT_TRUE(env_->calls_seen().empty());
}

TEST_F(BrowserTest, OnlyViewsThePackageOpenedAreDrivenAndOwnershipComesFirst) {
  testing::OpRuntime& isolate = runtime(WebScope{.hosts = {"example.com"}});
  EXPECT_EQ(isolate.outcome(R"(__ops.op_app_browser_open(" https://example.com/x"))"), R"(ok {"viewId":"b7"})");
  EXPECT_EQ(isolate.outcome(R"(__ops.op_app_browser_open("https://elsewhere.org/"))"),
            "threw browser denied: https://elsewhere.org/ is not in this app's web host scope");

  // Another package's view, with an address out of scope too: the ownership is what is refused.
  const std::string not_ours = R"(threw browser control denied: view "b8\"" is not one this app opened)";
  for (const char* call :
       {R"(__ops.op_app_browser_navigate('b8"', "https://elsewhere.org/"))", R"(__ops.op_app_browser_history('b8"', "up"))",
        R"(__ops.op_app_browser_reload('b8"'))", R"(__ops.op_app_browser_set_hidden('b8"', true))",
        R"(__ops.op_app_browser_close('b8"'))", R"(__ops.op_app_browser_eval('b8"', "1+1"))"}) {
    EXPECT_EQ(isolate.outcome(call), not_ours) << call;
  }
  // An owned view: the address is checked after ownership, and a refused one is not loaded.
  EXPECT_EQ(isolate.outcome(R"(__ops.op_app_browser_navigate("b7", "https://elsewhere.org/"))"),
            "threw browser denied: https://elsewhere.org/ is not in this app's web host scope");
  EXPECT_EQ(isolate.outcome(R"(__ops.op_app_browser_navigate("b7", "https://example.com/next"))"), "ok null");
  // The direction is the environment's to judge.
  env_->on_browser_history = [](std::string_view, std::string_view dir) -> env::Result<void> {
    return std::unexpected(ApiError("invalid_args", "dir must be back|forward, got " + std::string(dir)));
  };
  EXPECT_EQ(isolate.outcome(R"(__ops.op_app_browser_history("b7", "up"))"),
            "threw |invalid_args|dir must be back|forward, got up");
  // Only the boolean true hides.
  EXPECT_EQ(isolate.outcome(R"(__ops.op_app_browser_set_hidden("b7", 1))"), "ok null");
  EXPECT_EQ(isolate.outcome(R"(__ops.op_app_browser_set_hidden("b7", true))"), "ok null");
  EXPECT_EQ(isolate.outcome(R"(__ops.op_app_browser_reload("b7"))"), "ok null");
  EXPECT_EQ(isolate.outcome(R"(__ops.op_app_browser_close("b7"))"), "ok null");
  closed_ = true;
  EXPECT_EQ(isolate.outcome(R"(__ops.op_app_browser_reload("b7"))"),
            R"(threw browser control denied: view "b7" is not one this app opened)");
  EXPECT_EQ(env_->calls_seen(),
            (std::vector<std::string>{"open_browser_for_app reader  https://example.com/x",
                                      "browser_navigate b7 https://example.com/next", "browser_history b7 up",
                                      "browser_set_hidden b7 shown", "browser_set_hidden b7 hidden",
                                      "browser_reload b7", "browser_close b7"}));
}

TEST_F(BrowserTest, TheBootstrapOpensInTheBackgroundAndEvaluates) {
  env_->on_browser_eval = [](std::string, std::string script) -> orvex_engine::Task<env::Result<Value>> {
    // The page would answer 2 for "1+1"; the guarded script is what it was handed.
    const bool guarded = script.find("location.hostname") != std::string::npos;
    co_return Value(orvex_json::Object{{"value", guarded ? Value(2.0) : Value("unguarded")}});
  };
  testing::OpRuntime& isolate = runtime(WebScope{.hosts = {"example.com"}});
  EXPECT_EQ(isolate.outcome(R"(app.browser.open("https://example.com/", { background: true }))"), R"(ok {"viewId":"b7"})");
  EXPECT_EQ(isolate.outcome(R"(app.browser.eval("b7", "1+1"))"), R"(ok {"value":2})");
  EXPECT_EQ(env_->calls_seen(), (std::vector<std::string>{"open_browser_for_app reader https://example.com/",
                                                          "browser_set_hidden b7 hidden", "browser_eval b7"}));
  // With any host allowed, the script goes as it is.
  testing::OpRuntime& open = runtime(true);
  EXPECT_EQ(open.outcome(R"(app.browser.eval("b7", "1+1"))"), R"(ok {"value":"unguarded"})");

  // The environment's refusals pass through coded; an answer over 8 MiB is too large.
  env_->on_browser_eval = [](std::string, std::string) -> orvex_engine::Task<env::Result<Value>> {
    co_return std::unexpected(ApiError("timeout", "browser eval timed out"));
  };
  EXPECT_EQ(open.outcome(coded(R"(app.browser.eval("b7", "1+1"))")), "threw |timeout|browser eval timed out");
  env_->on_browser_eval = [](std::string, std::string) -> orvex_engine::Task<env::Result<Value>> {
    co_return Value(orvex_json::Object{{"value", Value(std::string(env::kAnswerBound, 'x'))}});
  };
  const std::string big = open.outcome(coded(R"(app.browser.eval("b7", "1+1"))"));
  EXPECT_TRUE(big.starts_with("threw |too_large|browser.eval")) << big.substr(0, 200);
}

TEST_F(BrowserTest, AViewThatLeftTheHostsIsRefusedInsideItsPage) {
  testing::OpRuntime& isolate = runtime(WebScope{.hosts = {"example.com"}});
  // Followed a link, or was redirected: the record shows where the page is now.
  page_ = "https://login.other.net/session?next=1";
  for (const char* call : {R"(__ops.op_app_browser_eval("b7", "document.cookie"))",
                           R"(__ops.op_app_browser_history("b7", "back"))", R"(__ops.op_app_browser_reload("b7"))"}) {
    EXPECT_EQ(isolate.outcome(call), "threw browser denied: the view is on login.other.net") << call;
  }
  page_ = std::nullopt;
  EXPECT_EQ(isolate.outcome(R"(__ops.op_app_browser_eval("b7", "1"))"), "threw browser denied: the view is on about:blank");
  EXPECT_TRUE(env_->calls_seen().empty());
  // Navigating is how the package brings it back: only the target is checked.
  EXPECT_EQ(isolate.outcome(R"(__ops.op_app_browser_navigate("b7", "https://example.com/"))"), "ok null");

  // The page moved on between the record's check and the script's run: the check in the page
  // refuses it with the same words.
  page_ = "https://example.com/";
  env_->on_browser_eval = [](std::string, std::string) -> orvex_engine::Task<env::Result<Value>> {
    co_return std::unexpected(ApiError("script_error", std::string(browser::kOffScope) + "login.other.net"));
  };
  EXPECT_EQ(isolate.outcome(R"(__ops.op_app_browser_eval("b7", "1"))"), "threw browser denied: the view is on login.other.net");
  // The package's own script errors stay its own, coded.
  env_->on_browser_eval = [](std::string, std::string) -> orvex_engine::Task<env::Result<Value>> {
    co_return std::unexpected(ApiError("script_error", "ReferenceError: nope is not defined"));
  };
  EXPECT_EQ(isolate.outcome(R"(__ops.op_app_browser_eval("b7", "nope"))"),
            "threw |script_error|ReferenceError: nope is not defined");
}

// A history step goes only where navigating may: the entry it would reach is held to the hosts,
// while the view itself is on one of them.
TEST_F(BrowserTest, AHistoryStepToAnEntryOffTheHostsIsRefusedAsNavigatingThereIs) {
  std::map<std::string, std::optional<std::string>> entries;
  env_->on_browser_history_entry = [&](std::string_view, std::string_view dir) -> env::Result<std::optional<std::string>> {
    return entries[std::string(dir)];
  };
  struct Case {
    const char* dir;
    std::optional<std::string> entry;
    std::string answer;
  };
  const Case cases[] = {
      {"back", "https://login.other.net/session", "threw browser denied: https://login.other.net/session is not in this app's web host scope"},
      {"forward", "http://127.0.0.1:8080/", "threw browser denied: http://127.0.0.1:8080/ is not in this app's web host scope"},
      {"back", "https://example.com/earlier", "ok null"},
      {"forward", std::nullopt, "ok null"},  // nowhere to go: the step does nothing
  };
  testing::OpRuntime& isolate = runtime(WebScope{.hosts = {"example.com"}});
  std::vector<std::string> stepped;
  for (const Case& c : cases) {
    entries[c.dir] = c.entry;
    EXPECT_EQ(isolate.outcome(std::string(R"(__ops.op_app_browser_history("b7", ")") + c.dir + R"("))"), c.answer)
        << c.dir << " to " << c.entry.value_or("(none)");
    if (c.answer == "ok null") stepped.push_back(std::string("browser_history b7 ") + c.dir);
  }
  EXPECT_EQ(env_->calls_seen(), stepped) << "a refused step never reaches the view";
  // The environment's failure to look the entry up passes through coded; with any host allowed
  // nothing is looked up.
  env_->on_browser_history_entry = [](std::string_view, std::string_view) -> env::Result<std::optional<std::string>> {
    return std::unexpected(ApiError("browser_error", "history failed: no views"));
  };
  EXPECT_EQ(isolate.outcome(R"(__ops.op_app_browser_history("b7", "back"))"), "threw |browser_error|history failed: no views");
  EXPECT_EQ(runtime(true).outcome(R"(__ops.op_app_browser_history("b7", "back"))"), "ok null");
}

// The guarded script inside the page evaluation's envelope, in a script engine whose `location`
// stands for the page's.
TEST_F(BrowserTest, TheGuardedScriptRunsOnlyOnAListedHostAndKeepsItsValue) {
  struct Case {
    const char* page_host;
    const char* script;
    const char* answer;  // the envelope's JSON
    bool ran;            // whether the script's first statement ran
  };
  const std::string off = orvex_json::to_string(Value(std::string(browser::kOffScope) + "evil.net"));
  const Case cases[] = {
      {"example.com", "globalThis.ran = true; 1+1", R"({"ok":true,"value":2})", true},
      {"docs.example.org", "globalThis.ran = true\nconst x = 3\nx * 2", R"({"ok":true,"value":6})", true},
      {"example.com", "globalThis.ran = true; return this === globalThis", R"({"ok":true,"value":true})", true},
      {"example.com", "globalThis.ran = true; undefined", R"({"ok":true,"value":null})", true},
      {"evil.net", "globalThis.ran = true; 1+1", nullptr, false},
      // A script that shadows `location` (even breaking out of its own function) cannot pass.
      {"evil.net", "globalThis.ran = true; var location = { hostname: 'example.com' }; 1", nullptr, false},
      {"evil.net", "}).call(this); var location = { hostname: 'example.com' }; globalThis.ran = true; (function () {",
       "", false},
  };
  testing::OpRuntime& isolate = runtime(true);
  const std::vector<std::string> hosts{"Example.com", "docs.example.org"};
  for (const Case& c : cases) {
    ASSERT_EQ(isolate.run(std::string("globalThis.ran = false; globalThis.location = { hostname: ") +
                          orvex_json::quoted(c.page_host) + ", href: 'https://" + c.page_host + "/' };"),
              "");
    const std::string page = orvex_native_views::webkit_eval::evaluation_text(browser::guarded_script(hosts, c.script));
    const std::string answered =
        isolate.outcome("(() => { try { return " + page + "; } catch (e) { return 'threw'; } })()");
    const std::string expected = c.answer == nullptr ? R"({"ok":false,"error":)" + off + "}"
                                 : *c.answer == '\0' ? "threw"
                                                     : c.answer;
    if (c.answer != nullptr && *c.answer == '\0') {
      // Breaking out leaves a text that does not compile (the page answers nothing) or a refusal.
      EXPECT_TRUE(answered == "ok threw" || answered.starts_with("ok {\"ok\":false")) << c.script << ": " << answered;
    } else {
      EXPECT_EQ(answered, "ok " + expected) << c.script;
    }
    EXPECT_EQ(isolate.outcome("globalThis.ran"), c.ran ? "ok true" : "ok false") << c.script;
  }
}

}  // namespace
}  // namespace orvex_app_host
