// The sign-in flow against the stand-in authorization server, the browser leg driven by libcurl
// through the environment's link opener: the authorization URL, PKCE or HTTP Basic, the loopback
// listener on a free or a declared port, the provider's refusals and forged redirects, a newer
// sign-in replacing a waiting one, and no token anywhere in the home folder or the log.
#include "desktop/app-host/oauth_signin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/app-host/oauth.h"
#include "desktop/app-host/tests/oauth_fixture.h"
#include "desktop/host/secrets.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"
#include "desktop/app-host/testing/fake_app_host_env.h"
#include "libs/testing/files.h"
#include "libs/testing/oauth_server.h"
#include "libs/testing/sockets.h"

namespace orvex_app_host {
namespace {

namespace fs = std::filesystem;
using orvex_testing::Browser;
using orvex_testing::FakeAppHostEnv;
using orvex_testing::OAuthServer;
using orvex_wm_types::error::ApiError;
using oauth::OAuthProvider;
using oauth::Tokens;
using Params = std::map<std::string, std::string>;

// A port nothing listens on now.
std::uint16_t free_port() { return orvex_testing::LoopbackSocket().port(); }

class OAuthSignInTest : public ::testing::Test {
 protected:
  OAuthSignInTest() {
    secrets_.serve(*env_);
    env_->on_open_link = [this](std::string_view url) { browser_.visit(std::string(url)); };
  }

  oauth::Result<Tokens> connect(const OAuthProvider& provider, std::vector<std::string> scopes = {}) {
    return orvex_engine::block_on(engine_, oauth::connect(env_, "notes", "github", provider, std::move(scopes)));
  }
  std::optional<Tokens> kept() { return oauth::load(*env_, "notes", "github"); }

  orvex_engine::Engine engine_{4};
  std::shared_ptr<FakeAppHostEnv> env_ = FakeAppHostEnv::make();
  testing::MemorySecrets secrets_;
  Browser browser_;
};

TEST_F(OAuthSignInTest, AWholeSignInWithPkceOnAFreePort) {
  OAuthServer server({.scope = "openid email repo"});
  OAuthProvider provider = testing::provider_of(server);
  provider.extra_scopes = {"repo", "gist"};
  const oauth::Result<Tokens> tokens = connect(provider, {"repo"});
  ASSERT_TRUE(tokens) << tokens.error().message;
  EXPECT_EQ(kept(), *tokens);
  EXPECT_TRUE(tokens->refresh_token.has_value());
  EXPECT_EQ(tokens->scope, "openid email repo");

  const Params asked = server.last_authorize();
  const std::string redirect = asked.at("redirect_uri");
  EXPECT_TRUE(redirect.starts_with("http://127.0.0.1:") && redirect.ends_with("/callback")) << redirect;
  EXPECT_EQ(asked.at("state").size(), 43u);
  EXPECT_EQ(asked.at("code_challenge").size(), 43u);
  Params expected{{"response_type", "code"}, {"client_id", "test-client"}, {"redirect_uri", redirect},
                  {"code_challenge", asked.at("code_challenge")}, {"code_challenge_method", "S256"},
                  {"state", asked.at("state")}, {"scope", "openid email repo"}, {"access_type", "offline"},
                  {"prompt", "consent"}, {"include_granted_scopes", "true"}};
  EXPECT_EQ(asked, expected);

  // The server checked the verifier against the challenge; the code went with the same redirect
  // URI and no client authentication.
  const orvex_testing::RecordedRequest sent = server.token_requests().at(0);
  EXPECT_EQ(sent.form_field("grant_type"), "authorization_code");
  EXPECT_EQ(sent.form_field("redirect_uri"), redirect);
  EXPECT_EQ(sent.form_field("client_id"), "test-client");
  EXPECT_EQ(sent.form_field("code_verifier")->size(), 43u);
  EXPECT_EQ(sent.header("Authorization"), std::nullopt);

  const std::vector<Browser::Visit> visits = browser_.visits();
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_EQ(visits[0].status, 200);
  EXPECT_NE(visits[0].body.find("Connected."), std::string::npos) << visits[0].body;
  EXPECT_TRUE(visits[0].final_url.starts_with(redirect)) << visits[0].final_url;

  // A later sign-in asks again for the extra scope granted before, and replaces the record whole.
  const oauth::Result<Tokens> again = connect(provider);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(server.last_authorize().at("scope"), "openid email repo");
  EXPECT_NE(again->access_token, tokens->access_token);
  EXPECT_EQ(kept(), *again);
}

TEST_F(OAuthSignInTest, WithAClientSecretThereIsNoPkceAndTheSecretGoesAsBasicAuthentication) {
  OAuthServer server({.client_secret = "s3cret-of-the-client"});
  OAuthProvider provider = testing::provider_of(server);
  provider.client_secret = "s3cret-of-the-client";
  const oauth::Result<Tokens> tokens = connect(provider);
  ASSERT_TRUE(tokens) << tokens.error().message;
  const Params asked = server.last_authorize();
  EXPECT_EQ(asked.count("code_challenge"), 0u);
  EXPECT_EQ(asked.count("code_challenge_method"), 0u);
  EXPECT_EQ(asked.count("include_granted_scopes"), 0u);
  EXPECT_EQ(asked.at("scope"), "openid email");
  const orvex_testing::RecordedRequest sent = server.token_requests().at(0);
  EXPECT_EQ(sent.form_field("code_verifier"), std::nullopt);
  EXPECT_EQ(sent.form_field("client_secret"), std::nullopt);
  EXPECT_EQ(sent.header("Authorization"), "Basic dGVzdC1jbGllbnQ6czNjcmV0LW9mLXRoZS1jbGllbnQ=");
}

TEST(OAuthAuthorizeUrl, ParametersGoAfterAQueryAndBeforeAFragment) {
  OAuthProvider provider;
  provider.authorize_url = "https://Auth.Example/authorize?tenant=a%20b#top";
  EXPECT_EQ(oauth::authorize_url(provider, "c id", "http://127.0.0.1:9/callback", std::nullopt, "st"),
            "https://auth.example/authorize?tenant=a%20b&response_type=code&client_id=c+id"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A9%2Fcallback&state=st&access_type=offline&prompt=consent#top");
  provider.authorize_url = "https://auth.example/authorize?";
  provider.scopes = {"openid", "email"};
  EXPECT_EQ(oauth::authorize_url(provider, "c", "r", "ch", "st"),
            "https://auth.example/authorize?response_type=code&client_id=c&redirect_uri=r&code_challenge=ch"
            "&code_challenge_method=S256&state=st&scope=openid+email&access_type=offline&prompt=consent");
  provider.authorize_url = "https://exa mple/";
  const oauth::Result<std::string> bad = oauth::authorize_url(provider, "c", "r", std::nullopt, "st");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, "invalid_args");
  EXPECT_TRUE(bad.error().message.starts_with("bad authorizeUrl: ")) << bad.error().message;
  provider.authorize_url.reset();
  EXPECT_EQ(oauth::authorize_url(provider, "c", "r", std::nullopt, "st"),
            std::unexpected(ApiError("invalid_args", "oauth provider has no authorizeUrl")));
}

TEST_F(OAuthSignInTest, ADeclaredRedirectUriIsServedOnItsPortAndPathAsWritten) {
  OAuthServer server;
  OAuthProvider provider = testing::provider_of(server);
  const std::uint16_t port = free_port();
  const std::string declared = "http://localhost:" + std::to_string(port) + "/cb";
  provider.redirect_uri = declared;
  // A stray visit to another path is answered 404 and the sign-in goes on waiting. The sign-in's own
  // visit waits for the stray one's answer: started together, the redirect could end the sign-in
  // (and close its listener) before the stray visit reached it.
  std::thread person;
  env_->on_open_link = [this, port, &person](std::string_view url) {
    person = std::thread([this, port, url = std::string(url)] {
      browser_.visit("http://127.0.0.1:" + std::to_string(port) + "/other?state=x&code=y");
      (void)browser_.visits(1);
      browser_.visit(url);
    });
  };
  const oauth::Result<Tokens> tokens = connect(provider);
  if (person.joinable()) person.join();
  ASSERT_TRUE(tokens) << tokens.error().message;
  EXPECT_EQ(server.last_authorize().at("redirect_uri"), declared);
  EXPECT_EQ(server.token_requests().at(0).form_field("redirect_uri"), declared);
  const std::vector<Browser::Visit> visits = browser_.visits(2);
  ASSERT_EQ(visits.size(), 2u);
  for (const Browser::Visit& visit : visits) {
    EXPECT_EQ(visit.status, visit.url.find("/other") != std::string::npos ? 404 : 200) << visit.url;
  }
}

TEST_F(OAuthSignInTest, RedirectUrisThisFlowCannotServeAreRefusedBeforeAnythingOpens) {
  OAuthServer server;
  OAuthProvider provider = testing::provider_of(server);
  for (const char* uri : {"http://localhost/cb", "http://127.0.0.1:80/cb", "https://127.0.0.1:9000/cb",
                          "http://[::1]:9000/cb", "http://127.0.0.2:9000/cb", "http://127.0.0.1:0/cb", "cb"}) {
    provider.redirect_uri = uri;
    EXPECT_EQ(connect(provider), std::unexpected(ApiError("invalid_args", std::string("bad redirectUri ") + uri)));
  }
  // A declared port something else listens on.
  const orvex_testing::LoopbackSocket taken(1);
  provider.redirect_uri = "http://127.0.0.1:" + std::to_string(taken.port()) + "/cb";
  EXPECT_EQ(connect(provider), std::unexpected(ApiError("busy", "Something else on this Mac is using port " +
                                                                    std::to_string(taken.port()) +
                                                                    ", where the sign-in has to come back. Close it "
                                                                    "and connect again.")));
  EXPECT_EQ(browser_.opened(), std::vector<std::string>{});
  EXPECT_EQ(kept(), std::nullopt);
}

// The provider's error, a redirect with another state and one without a code each end the flow at
// once with the browser told, and leave the earlier connection as it was.
TEST_F(OAuthSignInTest, RefusedAndForgedRedirectsEndTheSignInAndKeepTheEarlierRecord) {
  OAuthServer server;
  const OAuthProvider provider = testing::provider_of(server);
  const Tokens before{"earlier", "earlier-refresh", 5, "openid"};
  ASSERT_TRUE(oauth::store(*env_, "notes", "github", before));
  struct Case {
    OAuthServer::Consent consent;
    ApiError error;
    const char* page;
  };
  const Case cases[] = {
      {OAuthServer::Consent::deny, ApiError("denied", "OAuth provider returned error: access_denied"), "Sign-in cancelled."},
      {OAuthServer::Consent::wrong_state, ApiError("internal", "OAuth state mismatch \u2014 request rejected"), "Sign-in failed."},
      {OAuthServer::Consent::no_code, ApiError("internal", "OAuth redirect carried no code"), "Sign-in failed."},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.error.message);
    server.set_consent(c.consent);
    EXPECT_EQ(connect(provider), std::unexpected(c.error));
    const std::vector<Browser::Visit> visits = browser_.visits(i + 1);
    ASSERT_EQ(visits.size(), i + 1);
    EXPECT_EQ(visits[i].status, 400);
    EXPECT_NE(visits[i].body.find(c.page), std::string::npos) << visits[i].body;
  }
  EXPECT_EQ(server.token_posts(), 0u);
  // A refused exchange too.
  server.set_consent(OAuthServer::Consent::grant);
  server.refuse_next_token(500, R"({"error":"server_error"})");
  EXPECT_EQ(connect(provider),
            std::unexpected(ApiError("unauthorized", R"(token endpoint returned 500: {"error":"server_error"})")));
  EXPECT_EQ(kept(), before);
}

TEST(OAuthRedirect, TheProvidersErrorComesFirstThenTheStateThenTheCode) {
  const auto redirect = [](std::map<std::string, std::string, std::less<>> params) {
    return orvex_host::loopback::Redirect{std::move(params)};
  };
  EXPECT_EQ(oauth::parse_redirect(redirect({{"error", "server_error"}, {"state", "s"}, {"code", "c"}}), "s"),
            std::unexpected(ApiError("internal", "OAuth provider returned error: server_error")));
  EXPECT_EQ(oauth::parse_redirect(redirect({{"code", "c"}}), "s"),
            std::unexpected(ApiError("internal", "OAuth state mismatch \u2014 request rejected")));
  EXPECT_EQ(oauth::parse_redirect(redirect({{"state", "s-longer"}, {"code", "c"}}), "s"),
            std::unexpected(ApiError("internal", "OAuth state mismatch \u2014 request rejected")));
  EXPECT_EQ(oauth::parse_redirect(redirect({{"state", "s"}, {"code", "c"}}), "s"), "c");
}

TEST_F(OAuthSignInTest, ASuccessWithoutARefreshTokenReplacesTheStoredOne) {
  OAuthServer server({.offline = false});
  ASSERT_TRUE(oauth::store(*env_, "notes", "github", Tokens{"earlier", "earlier-refresh", 5, "repo"}));
  const oauth::Result<Tokens> tokens = connect(testing::provider_of(server));
  ASSERT_TRUE(tokens) << tokens.error().message;
  EXPECT_EQ(kept()->refresh_token, std::nullopt);
}

// A newer sign-in of the same connection, and the end of the program, let a waiting listener go
// at once.
TEST_F(OAuthSignInTest, ANewerSignInOrTheProgramsEndStopsOneStillWaiting) {
  OAuthServer server;
  OAuthProvider provider = testing::provider_of(server);
  provider.redirect_uri = "http://127.0.0.1:" + std::to_string(free_port()) + "/cb";
  std::atomic<int> opened{0};
  // The first sign-in's page is never visited.
  env_->on_open_link = [this, &opened](std::string_view url) {
    if (opened.fetch_add(1) > 0) browser_.visit(std::string(url));
  };
  auto waiting = orvex_engine::spawn(engine_, oauth::connect(env_, "notes", "github", provider, {}));
  ASSERT_TRUE(orvex_testing::eventually([&] { return opened.load() == 1; }));
  const oauth::Result<Tokens> newer = connect(provider);
  ASSERT_TRUE(newer) << newer.error().message;
  EXPECT_EQ(std::move(waiting).get(),
            std::unexpected(ApiError("cancelled", "a newer sign-in to the same provider took the place of this one")));

  // Counted from zero before the next sign-in can open its page: that page is not visited either.
  opened = 0;
  auto left = orvex_engine::spawn(engine_, oauth::connect(env_, "notes", "github", provider, {}));
  ASSERT_TRUE(orvex_testing::eventually([&] { return opened.load() == 1; }));
  EXPECT_TRUE(oauth::stop_sign_ins());
  EXPECT_EQ(std::move(left).get().error().code, "cancelled");
  EXPECT_EQ(kept(), *newer);
}

// A sign-in, a refresh and a disconnect with the real secret store (its vault outside the home
// folder): no token or code is written anywhere under HOME, and none reaches the log.
TEST_F(OAuthSignInTest, NoTokenReachesTheHomeFolderOrTheLog) {
  orvex_testing::CapturedLog& log = orvex_testing::captured_log();
  (void)log.take();
  orvex_testing::TempDir home;
  orvex_testing::TempDir vault;
  orvex_testing::SavedEnv saved{"HOME", "ORVEX_SECRETS_FILE"};
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("ORVEX_SECRETS_FILE", "1", 1);
  orvex_host::secrets::Secrets store(vault.path() / "secrets.json", std::nullopt, orvex_host::secrets::system_keychain());
  env_->on_secret_get = [&store](std::string_view ns, std::string_view key) { return store.get(ns, key); };
  env_->on_secret_set = [&store](std::string_view ns, std::string_view key, std::string_view value) {
    return store.set(ns, key, value);
  };
  env_->on_secret_delete = [&store](std::string_view ns, std::string_view key) { return store.remove(ns, key); };

  OAuthServer server({.expires_in = 30});
  const OAuthProvider provider = testing::provider_of(server);
  const oauth::Result<Tokens> tokens = connect(provider);
  ASSERT_TRUE(tokens) << tokens.error().message;
  const oauth::Result<std::string> refreshed =
      orvex_engine::block_on(engine_, oauth::access_token(env_, "notes", "github", provider));
  ASSERT_TRUE(refreshed) << refreshed.error().message;
  EXPECT_NE(*refreshed, tokens->access_token);
  ASSERT_TRUE(orvex_engine::block_on(engine_, oauth::disconnect(env_, "notes", "github", provider)));

  const std::vector<std::string> issued = server.issued();
  ASSERT_GE(issued.size(), 5u);  // a code, two access tokens, two refresh tokens
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(home.path())) {
    if (!entry.is_regular_file()) continue;
    const std::string text = orvex_testing::read_file(entry.path());
    for (const std::string& secret : issued) EXPECT_EQ(text.find(secret), std::string::npos) << entry.path();
  }
  for (const orvex_testing::CapturedLine& line : log.take()) {
    for (const std::string& secret : issued) EXPECT_EQ(line.text.find(secret), std::string::npos) << line.text;
  }
}

}  // namespace
}  // namespace orvex_app_host
