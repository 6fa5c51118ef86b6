// `app.oauth` from package code in a real isolate (the package extension with the OAuth bodies and
// the package bootstrap), against the stand-in authorization server; and the settings page's
// `oauth.disconnect` with its caller check and the installed packages' declarations.
#include "desktop/app-host/oauth_ops.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

#include "desktop/app-host/oauth.h"
#include "desktop/app-host/tests/oauth_fixture.h"
#include "desktop/app-host/tests/op_runtime.h"
#include "desktop/host/loopback.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"
#include "desktop/app-host/testing/fake_app_host_env.h"
#include "libs/testing/files.h"
#include "libs/testing/oauth_server.h"
#include "desktop/apps/testing/packages/package.h"
#include "libs/testing/sockets.h"

namespace orvex_app_host {
namespace {

using orvex_json::Value;
using orvex_testing::FakeAppHostEnv;
using orvex_testing::OAuthServer;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;
using oauth::Tokens;

class OAuthOpsTest : public ::testing::Test {
 protected:
  OAuthOpsTest() {
    secrets_.serve(*env_);
    env_->on_open_link = [this](std::string_view url) { browser_.visit(std::string(url)); };
    ctx_->manifest.id = "notes";
    ctx_->env = env_;
    ctx_->manifest.oauth["github"] = testing::provider_of(server_);
    oauth::OAuthProvider unrevocable = testing::provider_of(server_);
    unrevocable.revoke_url.reset();
    ctx_->manifest.oauth["gitlab"] = unrevocable;
  }

  testing::OpRuntime runtime() {
    app_ext::Bodies bodies;
    oauth_ops::add_to(bodies);
    return testing::OpRuntime(std::move(bodies), ctx_, engine_);
  }
  std::string outcome(std::string_view expression) { return runtime().outcome(expression); }
  // What the expression settles with, an error as {"threw": message, "code": its code or null}.
  std::string settled(std::string_view expression) {
    return outcome("(async () => { try { return await (" + std::string(expression) +
                   "); } catch (e) { return {threw: e.message, code: e.code ?? null}; } })()");
  }
  std::optional<Tokens> kept(std::string_view name) { return oauth::load(*env_, "notes", name); }

  orvex_engine::Engine engine_{4};
  OAuthServer server_;
  orvex_testing::Browser browser_;
  std::shared_ptr<FakeAppHostEnv> env_ = FakeAppHostEnv::make();
  testing::MemorySecrets secrets_;
  std::shared_ptr<AppCtx> ctx_ = std::make_shared<AppCtx>();
};

TEST_F(OAuthOpsTest, ConnectSignsInAndAnswersNoToken) {
  const std::string answer = outcome(R"(app.oauth.connect("github"))");
  EXPECT_EQ(answer, R"(ok {"connected":true,"scope":"openid email"})");
  const std::optional<Tokens> tokens = kept("github");
  ASSERT_TRUE(tokens);
  EXPECT_EQ(answer.find(tokens->access_token), std::string::npos);
  // The status tells what is stored, without a token either.
  EXPECT_EQ(outcome(R"(app.oauth.status("github"))"),
            R"(ok {"connected":true,"expiresAt":)" + std::to_string(*tokens->expires_at) +
                R"(,"scope":"openid email","canRefresh":true,"client":"orvex","builtin":true,"redirectUri":null})");
}

// An undeclared provider and arguments that are no scope list are refused with plain errors
// (no code); a sign-in's own refusal carries its code.
TEST_F(OAuthOpsTest, ConnectRefusals) {
  struct Case {
    const char* call;
    const char* outcome;
  };
  const Case cases[] = {
      {R"(app.oauth.connect("x\"y"))", R"(ok {"threw":"oauth: no approved provider named \"x\\\"y\" in the manifest","code":null})"},
      {R"(app.oauth.connect("github", {scopes: [1]}))",
       R"(ok {"threw":"oauth: scope \"1\" is not declared under extraScopes","code":"invalid_args"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(settled(c.call), c.outcome) << c.call;
  const std::string bad = outcome(R"(__ops.op_app_oauth_connect("github", "{\"scopes\":[]}"))");
  EXPECT_TRUE(bad.starts_with("threw oauth connect: scopes: ")) << bad;
  // Scopes that are no array send none.
  EXPECT_EQ(outcome(R"(app.oauth.connect("github", {scopes: "repo"}))"), R"(ok {"connected":true,"scope":"openid email"})");
  EXPECT_EQ(server_.last_authorize().at("scope"), "openid email");
  server_.set_consent(OAuthServer::Consent::deny);
  EXPECT_EQ(settled(R"(app.oauth.connect("github"))"),
            R"(ok {"threw":"OAuth provider returned error: access_denied","code":"denied"})");
}

TEST_F(OAuthOpsTest, StatusAndDisconnectOfProvidersWithoutARevokeUrlOrUndeclared) {
  EXPECT_EQ(outcome(R"(app.oauth.status("nope"))"),
            R"(ok {"connected":false,"client":null,"builtin":false,"redirectUri":null})");
  EXPECT_EQ(outcome("__ops.op_app_oauth_status(42)"),
            R"(ok {"connected":false,"client":null,"builtin":false,"redirectUri":null})");
  ASSERT_TRUE(oauth::store(*env_, "notes", "gitlab", Tokens{"a", "r"}));
  EXPECT_EQ(outcome(R"(app.oauth.disconnect("gitlab"))"), R"(ok {"connected":false,"revoked":false})");
  EXPECT_EQ(outcome(R"(app.oauth.status("gitlab"))"),
            R"(ok {"connected":false,"client":"orvex","builtin":true,"redirectUri":null})");
  // An undeclared name revokes nothing but forgets what is stored under it.
  ASSERT_TRUE(oauth::store(*env_, "notes", "old", Tokens{"a"}));
  EXPECT_EQ(outcome(R"(app.oauth.disconnect("old"))"), R"(ok {"connected":false,"revoked":false})");
  EXPECT_EQ(kept("old"), std::nullopt);
  EXPECT_EQ(server_.revoked(), std::vector<std::string>{});
  // The store's failure is a coded error.
  secrets_.refuse(ApiError("internal", "secrets write: disk full"));
  EXPECT_EQ(settled(R"(app.oauth.disconnect("github"))"), R"(ok {"threw":"secrets write: disk full","code":"internal"})");
}

// The isolate's end drops the sign-in, and its listener goes with it: the declared port is free
// again while the browser never came back.
TEST_F(OAuthOpsTest, AnIsolateThatEndsLetsItsWaitingListenerGo) {
  const std::uint16_t port = orvex_testing::LoopbackSocket().port();
  ctx_->manifest.oauth["github"].redirect_uri = "http://127.0.0.1:" + std::to_string(port) + "/cb";
  std::atomic<bool> opened{false};
  env_->on_open_link = [&opened](std::string_view) { opened = true; };
  auto rt = std::make_unique<testing::OpRuntime>(runtime());
  rt->start(R"(app.oauth.connect("github"))");
  ASSERT_TRUE(orvex_testing::eventually([&] { return opened.load(); }));
  const auto taken = [port] {
    std::expected<orvex_host::loopback::Listening, ApiError> again = orvex_host::loopback::listen(port);
    return !again.has_value();
  };
  EXPECT_TRUE(taken());
  rt->drop();
  EXPECT_TRUE(orvex_testing::eventually([&] { return !taken(); }));
}

class OAuthDisconnectCommandTest : public OAuthOpsTest {
 protected:
  OAuthDisconnectCommandTest() {
    ::setenv("VAVOVEZ_ER_APPS_DIR", apps_.path().c_str(), 1);
    // The installed "notes" declares "github" with a revocation endpoint nothing answers.
    const std::string revoke = "https://127.0.0.1:" + std::to_string(closed_.port()) + "/revoke";
    auto written = orvex_testing::packages::write(apps_.path(), "notes", "", orvex_json::read(R"({
      "permissions": {"secrets": ["github"]},
      "oauth": {"github": {"authorizeUrl": "https://g.example/a", "tokenUrl": "https://g.example/t",
                           "clientId": "g", "revokeUrl": ")" + revoke + R"("}}})")->as_object());
    EXPECT_TRUE(written) << written.error().message;
  }

  oauth::Result<Value> command(Caller caller, std::string_view args) {
    return orvex_engine::block_on(engine_, oauth::disconnect_command(env_, std::move(caller), *orvex_json::read(args)));
  }

  orvex_testing::SavedEnv saved_{"VAVOVEZ_ER_APPS_DIR"};
  orvex_testing::TempDir apps_;
  orvex_testing::LoopbackSocket closed_;
};

TEST_F(OAuthDisconnectCommandTest, OnlyTheConsoleDisconnectsAndItsArgumentsAreChecked) {
  ASSERT_TRUE(oauth::store(*env_, "notes", "github", Tokens{"a"}));
  const ApiError forbidden("forbidden", "disconnecting an account is the person's, from Settings");
  for (const Caller& caller : {Caller(Caller::Package{"notes"}), Caller(Caller::Agent{"notes", "notes"}),
                               Caller(Caller::Task{"t1"}), Caller(Caller::External{}), Caller(Caller::System{})}) {
    EXPECT_EQ(command(caller, R"({"appId":"notes","provider":"github"})"), std::unexpected(forbidden));
    EXPECT_EQ(command(caller, "null"), std::unexpected(forbidden));
  }
  EXPECT_TRUE(kept("github"));
  for (const char* args : {R"({"appId":"notes"})", R"({"appId":1,"provider":"github"})", "null"}) {
    const oauth::Result<Value> refused = command(Caller::Console{}, args);
    ASSERT_FALSE(refused) << args;
    EXPECT_EQ(refused.error().code, "invalid_args");
    EXPECT_TRUE(refused.error().message.starts_with("oauth.disconnect: ")) << refused.error().message;
  }
  EXPECT_TRUE(kept("github"));
}

TEST_F(OAuthDisconnectCommandTest, TheInstalledDeclarationIsUsedAndAGonePackagesTokensAreForgotten) {
  ASSERT_TRUE(oauth::store(*env_, "notes", "github", Tokens{"a", "r"}));
  const oauth::Result<Value> revoked = command(Caller::Console{}, R"({"appId":"notes","provider":"github"})");
  ASSERT_TRUE(revoked) << revoked.error().message;
  const std::string* remote = revoked->string_at("remoteError");
  EXPECT_TRUE(remote != nullptr && remote->starts_with("revoke request failed: ")) << orvex_json::to_string(*revoked);
  EXPECT_EQ(kept("github"), std::nullopt);

  ASSERT_TRUE(oauth::store(*env_, "gone", "drive", Tokens{"a", "r"}));
  EXPECT_EQ(orvex_json::to_string(*command(Caller::Console{}, R"({"appId":"gone","provider":"drive"})")),
            R"({"connected":false,"revoked":false})");
  EXPECT_EQ(oauth::load(*env_, "gone", "drive"), std::nullopt);
}

}  // namespace
}  // namespace orvex_app_host
