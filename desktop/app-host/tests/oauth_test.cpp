// OAuth connections against the stand-in authorization server on 127.0.0.1: the client choice, the
// scope arithmetic, token answers, access tokens and their refresh (the expiry margin on a manual
// clock, one refresh for many callers, a failed refresh), status and accounts, and disconnecting
// with the revocation endpoint's answers.
#include "desktop/app-host/oauth.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/app-host/tests/oauth_fixture.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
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
using orvex_wm_types::error::ApiError;
using oauth::OAuthProvider;
using oauth::Tokens;

// 2026-01-01T00:00:00Z.
constexpr std::uint64_t kNow = 1'767'225'600;

class OAuthTest : public ::testing::Test {
 protected:
  OAuthTest() { secrets_.serve(*env_); }

  template <class T>
  T run(orvex_engine::Task<T> task) {
    return orvex_engine::block_on(engine_, std::move(task));
  }

  void keep(const Tokens& tokens, std::string_view name = "github") {
    secrets_.put(oauth::secret_namespace("notes", name), "tokens", testing::record_text(tokens));
  }
  std::optional<Tokens> kept(std::string_view name = "github") { return oauth::load(*env_, "notes", name); }

  oauth::Result<std::string> token(const OAuthProvider& provider) {
    return run(oauth::access_token(env_, "notes", "github", provider, clock_));
  }

  std::string status_text(const OAuthProvider* provider, std::string_view name = "github") {
    return orvex_json::to_string(oauth::status(*env_, "notes", name, provider));
  }

  orvex_engine::Engine engine_{4};
  std::shared_ptr<FakeAppHostEnv> env_ = FakeAppHostEnv::make();
  testing::MemorySecrets secrets_;
  std::shared_ptr<orvex_clock::ManualClock> clock_ =
      std::make_shared<orvex_clock::ManualClock>(orvex_clock::WallTime(std::chrono::seconds(kNow)));
};

TEST_F(OAuthTest, TheRecordIsStoredAsCompactJsonUnderItsNamespaceAndAnUnreadableOneIsNone) {
  ASSERT_TRUE(oauth::store(*env_, "notes", "github", Tokens{"a-token", std::nullopt, 7, "repo"}));
  EXPECT_EQ(secrets_.get("oauth:notes:github", "tokens"), R"({"access_token":"a-token","expires_at":7,"scope":"repo"})");
  EXPECT_EQ(kept(), (Tokens{"a-token", std::nullopt, 7, "repo"}));

  for (const char* stored : {"not json", R"({"refresh_token":"r"})", R"({"access_token":"a","expires_at":-1})"}) {
    secrets_.put("oauth:notes:github", "tokens", stored);
    EXPECT_EQ(kept(), std::nullopt) << stored;
  }
  // A store that cannot write says so unchanged.
  secrets_.refuse(ApiError("internal", "secrets write: disk full"));
  EXPECT_EQ(oauth::store(*env_, "notes", "github", Tokens{"b"}), std::unexpected(ApiError("internal", "secrets write: disk full")));
}

// The person's pasted id wins over the manifest's client, and a pasted secret counts only with it;
// blank texts count as absent everywhere.
TEST_F(OAuthTest, TheClientIsThePastedOneFirstThenTheManifestsOrNone) {
  struct Case {
    const char* what;
    std::optional<std::string> pasted_id, pasted_secret, client_id, client_secret;
    std::optional<oauth::Client> client;
  };
  using Kind = oauth::Client::Kind;
  const Case cases[] = {
      {"pasted id and secret win", " mine ", " s3 ", "shipped", "shipped-secret", oauth::Client{"mine", "s3", Kind::own}},
      {"a blank pasted secret is none", "mine", " \t", "shipped", "shipped-secret", oauth::Client{"mine", std::nullopt, Kind::own}},
      {"a blank pasted id falls back", "  ", "s3", " shipped ", " shipped-secret ",
       oauth::Client{"shipped", "shipped-secret", Kind::orvex}},
      {"a blank shipped secret is none", std::nullopt, std::nullopt, "shipped", " ", oauth::Client{"shipped", std::nullopt, Kind::orvex}},
      {"a blank shipped id is no client", std::nullopt, "s3", " ", "shipped-secret", std::nullopt},
      {"nothing at all", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::MemorySecrets secrets;
    secrets.serve(*env_);
    if (c.pasted_id) secrets.put("app:notes", "gh-id", *c.pasted_id);
    if (c.pasted_secret) secrets.put("app:notes", "gh-secret", *c.pasted_secret);
    OAuthProvider provider;
    provider.client_id_secret = "gh-id";
    provider.client_secret_secret = "gh-secret";
    provider.client_id = c.client_id;
    provider.client_secret = c.client_secret;
    const oauth::Result<oauth::Client> chosen = oauth::client(*env_, "notes", provider);
    if (c.client) {
      EXPECT_EQ(chosen, *c.client);
    } else {
      EXPECT_EQ(chosen, std::unexpected(ApiError("unauthorized", "add the app's client id before connecting")));
    }
  }
  secrets_.serve(*env_);
}

TEST(OAuthScopes, BaseThenRequestedThenEarlierGrantedExtrasEachOnce) {
  OAuthProvider provider;
  provider.scopes = {"a"};
  provider.extra_scopes = {"x", "y"};
  const std::vector<std::string> y{"y"};
  EXPECT_EQ(oauth::requested_scopes(provider, y, "a x z"), (std::vector<std::string>{"a", "y", "x"}));
  EXPECT_EQ(oauth::requested_scopes(provider, {}, " x\ty  x "), (std::vector<std::string>{"a", "x", "y"}));
  EXPECT_EQ(oauth::requested_scopes(provider, std::vector<std::string>{"y", "y", "a"}, std::nullopt).error(),
            ApiError("invalid_args", "oauth: scope \"a\" is not declared under extraScopes"));
  // Without declared extras nothing is carried over and every request is refused.
  provider.extra_scopes.clear();
  EXPECT_EQ(oauth::requested_scopes(provider, {}, "a x"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(oauth::requested_scopes(provider, std::vector<std::string>{"q\"\\"}, std::nullopt).error(),
            ApiError("invalid_args", R"(oauth: scope "q\"\\" is not declared under extraScopes)"));
}

TEST(OAuthTokenBody, WhatATokenAnswerYields) {
  const orvex_clock::ManualClock clock{orvex_clock::WallTime(std::chrono::seconds(kNow))};
  struct Case {
    const char* body;
    oauth::Result<Tokens> tokens;
  };
  const Case cases[] = {
      {R"({"access_token":"a","refresh_token":"r","expires_in":3600,"scope":"s t","x":1})",
       Tokens{"a", "r", kNow + 3600, "s t"}},
      {R"({"access_token":"a","expires_in":0})", Tokens{"a", std::nullopt, kNow, std::nullopt}},
      // An expiry that is not a whole number of seconds, and members of other types, are left out.
      {R"({"access_token":"a","expires_in":-5,"refresh_token":7,"scope":null})", Tokens{"a"}},
      {R"({"access_token":"a","expires_in":1.5})", Tokens{"a"}},
      {R"({"access_token":"a","expires_in":"60"})", Tokens{"a"}},
      {R"({"access_token":7})", std::unexpected(ApiError("internal", "token response had no access_token"))},
      {R"([1])", std::unexpected(ApiError("internal", "token response had no access_token"))},
  };
  for (const Case& c : cases) EXPECT_EQ(oauth::parse_token_body(c.body, clock), c.tokens) << c.body;
  const oauth::Result<Tokens> unreadable = oauth::parse_token_body("{oops", clock);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().code, "internal");
  EXPECT_TRUE(unreadable.error().message.starts_with("token body not JSON: ")) << unreadable.error().message;
}

TEST_F(OAuthTest, AnAccessTokenGoodForMoreThanAMinuteIsUsedAndOneThatIsNotIsRefreshed) {
  OAuthServer server;
  const OAuthProvider provider = testing::provider_of(server);
  struct Case {
    std::uint64_t left;
    bool refreshed;
  };
  for (const Case c : {Case{61, false}, Case{60, true}, Case{0, true}}) {
    SCOPED_TRACE(c.left);
    const std::string refresh = server.issue_refresh_token();
    keep(Tokens{"old-access", refresh, kNow + c.left, "openid"});
    const std::size_t posts = server.token_posts();
    const oauth::Result<std::string> got = token(provider);
    ASSERT_TRUE(got) << got.error().message;
    if (!c.refreshed) {
      EXPECT_EQ(*got, "old-access");
      EXPECT_EQ(server.token_posts(), posts);
      continue;
    }
    ASSERT_EQ(server.token_posts(), posts + 1);
    const orvex_testing::RecordedRequest sent = server.token_requests().back();
    EXPECT_EQ(sent.form(), (std::vector<std::pair<std::string, std::string>>{
                               {"grant_type", "refresh_token"}, {"refresh_token", refresh}, {"client_id", "test-client"}}));
    EXPECT_EQ(sent.header("Accept"), "application/json");
    EXPECT_EQ(sent.header("Authorization"), std::nullopt);
    // The rotated refresh token and the new expiry are kept; the scope came with the answer.
    const std::optional<Tokens> now = kept();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->access_token, *got);
    EXPECT_NE(now->refresh_token, refresh);
    EXPECT_EQ(now->expires_at, kNow + 3600);
    EXPECT_EQ(now->scope, "openid email");
  }
}

TEST_F(OAuthTest, WithoutAnExpiryATokenIsNeverRefreshedAndWithoutARefreshTokenAnExpiredOneMeansReconnect) {
  OAuthServer server;
  const OAuthProvider provider = testing::provider_of(server);
  keep(Tokens{"forever"});
  clock_->advance(std::chrono::hours(24 * 365 * 20));
  EXPECT_EQ(token(provider), "forever");
  keep(Tokens{"stale", std::nullopt, kNow});
  EXPECT_EQ(token(provider), std::unexpected(ApiError("unauthorized", "the github token expired and has no refresh token; reconnect")));
  secrets_.refuse(ApiError("internal", "unused"));
  EXPECT_EQ(run(oauth::access_token(env_, "notes", "gitlab", provider, clock_)),
            std::unexpected(ApiError("unauthorized", "not connected to gitlab: call app.oauth.connect(\"gitlab\") first")));
  EXPECT_EQ(server.token_posts(), 0u);
}

// A refresh answer without a refresh token, a scope or an expiry keeps the stored refresh token
// and scope and leaves the new token without an expiry, so it is not refreshed again.
TEST_F(OAuthTest, ARefreshAnswerKeepsWhatItLeavesOutButTheExpiry) {
  OAuthServer server({.expires_in = std::nullopt, .scope = std::nullopt, .rotate = false});
  const OAuthProvider provider = testing::provider_of(server);
  const std::string refresh = server.issue_refresh_token();
  keep(Tokens{"old", refresh, kNow, "openid"});
  const oauth::Result<std::string> got = token(provider);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(kept(), (Tokens{*got, refresh, std::nullopt, "openid"}));
  clock_->advance(std::chrono::hours(48));
  EXPECT_EQ(token(provider), *got);
  EXPECT_EQ(server.token_posts(), 1u);
}

// The refresh tokens rotate: ten callers that find the token stale at once share one refresh.
TEST_F(OAuthTest, TenCallersOfAStaleTokenShareOneRefresh) {
  OAuthServer server;
  const OAuthProvider provider = testing::provider_of(server);
  keep(Tokens{"old", server.issue_refresh_token(), kNow + 10, "openid"});
  orvex_testing::Gate gate;
  server.hold_tokens(gate);
  std::vector<orvex_engine::JoinHandle<oauth::Result<std::string>>> callers;
  for (int i = 0; i < 10; ++i) callers.push_back(orvex_engine::spawn(engine_, oauth::access_token(env_, "notes", "github", provider, clock_)));
  ASSERT_TRUE(gate.wait_reached());
  gate.open();
  std::vector<oauth::Result<std::string>> got;
  for (auto& caller : callers) got.push_back(std::move(caller).get());
  EXPECT_EQ(server.token_posts(), 1u);
  ASSERT_TRUE(got[0]) << got[0].error().message;
  EXPECT_NE(*got[0], "old");
  for (const auto& each : got) EXPECT_EQ(each, got[0]);
  EXPECT_EQ(kept()->access_token, *got[0]);
}

// A refused refresh leaves the record as it was; the endpoint's answer is quoted with the refresh
// token and the client secret masked.
TEST_F(OAuthTest, AFailedRefreshKeepsTheRecordAndMasksTheSecretsInTheError) {
  OAuthServer server({.client_secret = "the-client-secret-1234"});
  OAuthProvider provider = testing::provider_of(server);
  provider.client_secret = "the-client-secret-1234";
  const std::string refresh = server.issue_refresh_token();
  const Tokens before{"old", refresh, kNow, "openid"};
  keep(before);
  server.refuse_next_token(400, R"({"error":"invalid_grant","error_description":"the token )" + refresh +
                                    R"( of the-client-secret-1234 is spent"})");
  const oauth::Result<std::string> got = token(provider);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, "unauthorized");
  EXPECT_EQ(got.error().message, R"(token endpoint returned 400: {"error":"invalid_grant","error_description":"the token [redacted key] of [redacted key] is spent"})");
  EXPECT_EQ(kept(), before);
  // The secret went as HTTP Basic only.
  const orvex_testing::RecordedRequest sent = server.token_requests().back();
  EXPECT_TRUE(sent.header("Authorization").has_value());
  EXPECT_EQ(sent.form_field("client_secret"), std::nullopt);

  // A refusal's body is read no further than 64 KiB; a transport failure says so.
  server.refuse_next_token(401, std::string(100'000, 'x'));
  const oauth::Result<std::string> long_refusal = token(provider);
  ASSERT_FALSE(long_refusal);
  EXPECT_EQ(long_refusal.error().message.size(), std::string_view("token endpoint returned 401: ").size() + 65'536);
  const orvex_testing::LoopbackSocket closed;
  provider.token_url = closed.url("/token");
  const oauth::Result<std::string> unreachable = token(provider);
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().code, "internal");
  EXPECT_TRUE(unreachable.error().message.starts_with("token request failed: ")) << unreachable.error().message;
  provider.token_url.reset();
  EXPECT_EQ(token(provider), std::unexpected(ApiError("invalid_args", "oauth provider has no tokenUrl")));
  EXPECT_EQ(kept(), before);
}

TEST_F(OAuthTest, StatusSaysWhatIsStoredAndWhichClientASignInWouldUse) {
  OAuthProvider provider;
  provider.client_id_secret = "gh-id";
  EXPECT_EQ(status_text(&provider), R"({"connected":false,"client":null,"builtin":false,"redirectUri":null})");
  EXPECT_EQ(status_text(nullptr), R"({"connected":false,"client":null,"builtin":false,"redirectUri":null})");
  provider.client_id = " shipped ";
  provider.redirect_uri = "http://localhost:8765/cb";
  EXPECT_EQ(status_text(&provider),
            R"({"connected":false,"client":"orvex","builtin":true,"redirectUri":"http://localhost:8765/cb"})");
  secrets_.put("app:notes", "gh-id", "mine");
  keep(Tokens{"a", "r", 99, "repo"});
  EXPECT_EQ(status_text(&provider),
            R"({"connected":true,"expiresAt":99,"scope":"repo","canRefresh":true,"client":"own","builtin":true,"redirectUri":"http://localhost:8765/cb"})");
  // An undeclared name still reports what the store holds.
  keep(Tokens{"a"}, "ghost");
  EXPECT_EQ(status_text(nullptr, "ghost"),
            R"({"connected":true,"expiresAt":null,"scope":null,"canRefresh":false,"client":null,"builtin":false,"redirectUri":null})");
}

TEST_F(OAuthTest, AccountsListEveryDeclaredProviderOfEveryInstalledPackage) {
  orvex_testing::TempDir apps;
  orvex_testing::SavedEnv saved{"VAVOVEZ_ER_APPS_DIR"};
  ::setenv("VAVOVEZ_ER_APPS_DIR", apps.path().c_str(), 1);
  const auto declared = [](std::string_view extra) {
    return orvex_json::read(extra)->as_object();
  };
  ASSERT_TRUE(orvex_testing::packages::write(apps.path(), "notes", "", declared(R"({
    "name": "Notes",
    "permissions": {"secrets": ["zed", "github"]},
    "oauth": {
      "zed": {"authorizeUrl": "https://z.example/a", "tokenUrl": "https://z.example/t", "clientId": "z"},
      "github": {"authorizeUrl": "https://g.example/a", "tokenUrl": "https://g.example/t", "clientId": "g",
                 "revokeUrl": "https://g.example/r"}
    }})")));
  ASSERT_TRUE(orvex_testing::packages::write(apps.path(), "plain", ""));
  ASSERT_TRUE(orvex_testing::packages::write(apps.path(), "anon", "", declared(R"({
    "name": null,
    "permissions": {"secrets": ["drive"]},
    "oauth": {"drive": {"authorizeUrl": "https://d.example/a", "tokenUrl": "https://d.example/t", "clientId": "d"}}})")));
  keep(Tokens{"a", std::nullopt, std::nullopt, "repo"});
  EXPECT_EQ(orvex_json::to_string(oauth::accounts(*env_)),
            R"({"accounts":[)"
            R"({"connected":false,"client":"orvex","builtin":true,"redirectUri":null,"appId":"anon","appName":"anon","provider":"drive","revocable":false},)"
            R"({"connected":true,"expiresAt":null,"scope":"repo","canRefresh":false,"client":"orvex","builtin":true,"redirectUri":null,"appId":"notes","appName":"Notes","provider":"github","revocable":true},)"
            R"({"connected":false,"client":"orvex","builtin":true,"redirectUri":null,"appId":"notes","appName":"Notes","provider":"zed","revocable":false}]})");
}

// The revoke sends the refresh token (else the access token) without client authentication; 2xx
// and 400 count as revoked, anything else is reported and the tokens are forgotten all the same.
TEST_F(OAuthTest, DisconnectRevokesWhereItCanAndAlwaysForgets) {
  OAuthServer server;
  const OAuthProvider provider = testing::provider_of(server);
  struct Case {
    int status;
    std::optional<std::string> refresh;
    const char* answer;
  };
  const Case cases[] = {
      {200, "refresh-1", R"({"connected":false,"revoked":true})"},
      {400, std::nullopt, R"({"connected":false,"revoked":true})"},
      {503, "refresh-2", R"({"connected":false,"revoked":false,"remoteError":"the provider answered the revoke with 503"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    server.set_revoke_status(c.status);
    keep(Tokens{"access-" + std::to_string(c.status), c.refresh});
    const oauth::Result<Value> answer = run(oauth::disconnect(env_, "notes", "github", provider));
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(orvex_json::to_string(*answer), c.answer);
    EXPECT_EQ(server.revoked().back(), c.refresh.value_or("access-" + std::to_string(c.status)));
    EXPECT_EQ(kept(), std::nullopt);
  }
  const std::size_t revokes = server.revoked().size();
  // No revocation endpoint, no declaration, or nothing stored: nothing is revoked.
  OAuthProvider unrevocable = provider;
  unrevocable.revoke_url.reset();
  for (const std::optional<OAuthProvider>& declared : {std::optional(unrevocable), std::optional<OAuthProvider>()}) {
    keep(Tokens{"a", "r"});
    EXPECT_EQ(orvex_json::to_string(*run(oauth::disconnect(env_, "notes", "github", declared))),
              R"({"connected":false,"revoked":false})");
    EXPECT_EQ(kept(), std::nullopt);
  }
  EXPECT_EQ(orvex_json::to_string(*run(oauth::disconnect(env_, "notes", "github", provider))),
            R"({"connected":false,"revoked":false})");
  EXPECT_EQ(server.revoked().size(), revokes);
  // A revocation endpoint nobody answers is reported; only the store's failure is an error.
  OAuthProvider unreachable = provider;
  const orvex_testing::LoopbackSocket closed;
  unreachable.revoke_url = closed.url("/revoke");
  keep(Tokens{"a"});
  const oauth::Result<Value> cut = run(oauth::disconnect(env_, "notes", "github", unreachable));
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->string_at("remoteError") != nullptr && cut->string_at("remoteError")->starts_with("revoke request failed: "))
      << orvex_json::to_string(*cut);
  secrets_.refuse(ApiError("internal", "secrets write: disk full"));
  EXPECT_EQ(run(oauth::disconnect(env_, "notes", "github", unrevocable)),
            std::unexpected(ApiError("internal", "secrets write: disk full")));
}

}  // namespace
}  // namespace orvex_app_host
