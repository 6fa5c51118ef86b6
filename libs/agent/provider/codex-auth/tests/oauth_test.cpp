#include "libs/agent/provider/codex-auth/oauth.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/text/base64.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/scripted_server.h"

namespace orvex_codex_auth::oauth {
namespace {

using namespace std::chrono_literals;
using error::AuthError;
using orvex_engine::block_on;
using orvex_engine::Engine;
using orvex_testing::json_reply;
using orvex_testing::Reply;
using orvex_testing::ScriptedServer;
using orvex_testing::Step;
using token::IdTokenInfo;
using token::TokenData;
using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::StartsWith;

// A token whose payload is the given JSON text; header and signature are not looked at.
std::string jwt(std::string_view claims) {
  using orvex_text::Base64Alphabet, orvex_text::Base64Padding;
  return "eyJhbGciOiJub25lIn0." + orvex_text::base64_encode(claims, Base64Alphabet::url, Base64Padding::refused) +
         ".sig";
}

const std::string kIdToken =
    jwt(R"({"email":"ada@example.com","https://api.openai.com/auth":{"chatgpt_account_id":"acct-1"}})");
const std::string kNewIdToken =
    jwt(R"({"email":"bea@example.com","https://api.openai.com/auth":{"chatgpt_account_id":"acct-2"}})");

Reply text_reply(int status, std::string body, std::string content_type = "text/plain") {
  return {.status = status,
          .reason = std::string(orvex_http::standard_reason(status)),
          .headers = {{"Content-Type", std::move(content_type)}},
          .steps = {Step::write(std::move(body))}};
}

// The connection is reset before anything is answered.
Reply no_answer() { return {.steps = {Step::reset()}, .framing = Reply::Framing::raw}; }

class OAuthTest : public ::testing::Test {
 protected:
  TokenData held(std::string refresh = "refresh-1") {
    TokenData tokens;
    tokens.id_token = *IdTokenInfo::from_jwt(kIdToken);
    tokens.access_token = "access-1";
    tokens.refresh_token = std::move(refresh);
    tokens.account_id = "acct-1";
    return tokens;
  }
  // One refresh with the held refresh token.
  std::expected<RefreshedTokens, AuthError> refresh() {
    return block_on(engine_, request_refresh(build_oauth_client(), server_.url(""), held().refresh_token));
  }
  std::expected<TokenData, std::string> exchange(std::string redirect_uri = "http://localhost:1455/auth/callback") {
    return block_on(engine_, exchange_code(build_oauth_client(), server_.url("/oauth/token"), "code 1/2",
                                           std::move(redirect_uri), "verifier-xyz"));
  }
  static void expect_default_headers(const orvex_testing::RecordedRequest& request) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path(), "/oauth/token");
    EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_THAT(std::string(request.header("User-Agent").value_or("")), StartsWith("Mozilla/5.0 (Macintosh;"));
    EXPECT_EQ(request.header("Accept"), "application/json, text/plain, */*");
    EXPECT_EQ(request.header("Accept-Language"), "en-US,en;q=0.9");
  }

  Engine engine_{1};
  ScriptedServer server_;
  std::shared_ptr<orvex_clock::ManualClock> clock_ =
      std::make_shared<orvex_clock::ManualClock>(orvex_clock::WallTime{} + std::chrono::hours(24 * 365 * 56));
};

TEST(FormEncode, EscapesAsBrowsersDo) {
  EXPECT_EQ(form_encode({{"a b", "x+y&z=1"}, {"redirect_uri", "http://localhost:1455/auth/callback"}, {"k", "*-._~é"}}),
            "a+b=x%2By%26z%3D1&redirect_uri=http%3A%2F%2Flocalhost%3A1455%2Fauth%2Fcallback&k=*-._%7E%C3%A9");
}

TEST_F(OAuthTest, ExchangeSendsTheCodeFormAndBuildsTheTokenSet) {
  server_.reply("POST", "/oauth/token",
                json_reply(200, R"({"access_token":"at","refresh_token":"rt","id_token":")" + kIdToken +
                                    R"(","token_type":"Bearer","expires_in":3600,"scope":"openid"})"));
  const auto tokens = exchange();
  ASSERT_TRUE(tokens) << tokens.error();
  EXPECT_EQ(tokens->access_token, "at");
  EXPECT_EQ(tokens->refresh_token, "rt");
  EXPECT_EQ(tokens->id_token.email, "ada@example.com");
  EXPECT_EQ(tokens->account_id, "acct-1");

  const auto request = server_.wait_for_request(0);
  ASSERT_TRUE(request);
  expect_default_headers(*request);
  EXPECT_THAT(request->form(), ElementsAre(Pair("grant_type", "authorization_code"), Pair("code", "code 1/2"),
                                           Pair("redirect_uri", "http://localhost:1455/auth/callback"),
                                           Pair("client_id", std::string(kClientId)),
                                           Pair("code_verifier", "verifier-xyz")));
}

TEST_F(OAuthTest, ExchangeWithoutRefreshTokenOrReadableIdToken) {
  server_.reply(json_reply(200, R"({"access_token":"at","id_token":"not-a-jwt","token_type":"Bearer"})"));
  const auto tokens = exchange();
  ASSERT_TRUE(tokens) << tokens.error();
  EXPECT_EQ(tokens->access_token, "at");
  EXPECT_EQ(tokens->refresh_token, "");
  EXPECT_EQ(tokens->id_token, IdTokenInfo{});
  EXPECT_EQ(tokens->account_id, std::nullopt);
}

TEST_F(OAuthTest, ExchangeFailures) {
  struct Case {
    const char* name;
    Reply reply;
    std::string text;  // the whole error text, or its start when `prefix`
    bool prefix = false;
  };
  const std::string big(100 * 1024, 'x');
  const std::vector<Case> cases = {
      {"refused: body exactly as received", text_reply(400, "bad code \n{\"x\":1}"),
       "Token exchange failed (400 Bad Request): bad code \n{\"x\":1}"},
      {"refused: the status's standard phrase, not the server's",
       {.status = 403, .reason = "Nope", .steps = {Step::write("no")}},
       "Token exchange failed (403 Forbidden): no"},
      {"refused: body in the charset it names", text_reply(500, "caf\xe9", "text/plain; charset=ISO-8859-1"),
       "Token exchange failed (500 Internal Server Error): caf\xc3\xa9"},
      {"refused: invalid UTF-8 replaced", text_reply(502, "a\xff"),
       "Token exchange failed (502 Bad Gateway): a\xef\xbf\xbd"},
      {"refused: only the first 64 KiB of the body", text_reply(400, big),
       "Token exchange failed (400 Bad Request): " + big.substr(0, kRefusalBodyLimit)},
      {"redirect not followed", {.status = 302, .reason = "Found", .headers = {{"Location", "/elsewhere"}}},
       "Token exchange failed (302 Found): "},
      {"answer without token_type", json_reply(200, R"({"access_token":"at"})"),
       "Failed to parse token response: missing field `token_type`", true},
      {"answer with trailing text", json_reply(200, R"({"access_token":"at","token_type":"B"} x)"),
       "Failed to parse token response: trailing characters", true},
      {"no answer", no_answer(), "Token exchange request failed: ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = server_.requests().size();
    server_.reply(c.reply);
    const auto tokens = exchange();
    ASSERT_FALSE(tokens);
    if (c.prefix) {
      EXPECT_THAT(tokens.error(), StartsWith(c.text));
    } else {
      EXPECT_EQ(tokens.error(), c.text);
    }
    EXPECT_EQ(server_.requests().size(), before + 1);  // one request each, never a second
  }
}

TEST_F(OAuthTest, RefreshSendsTheRefreshFormAndAppliesTheAnswer) {
  struct Case {
    const char* name;
    std::string answer;
    std::string refresh_after;
    std::optional<std::string> email_after;
    std::optional<std::string> account_after;
  };
  const std::vector<Case> cases = {
      {"all tokens new",
       R"({"access_token":"access-2","refresh_token":"refresh-2","id_token":")" + kNewIdToken +
           R"(","token_type":"Bearer"})",
       "refresh-2", "bea@example.com", "acct-2"},
      {"null refresh and id token keep the held ones",
       R"({"access_token":"access-2","refresh_token":null,"id_token":null,"token_type":"Bearer"})", "refresh-1",
       "ada@example.com", "acct-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t index = server_.requests().size();
    server_.reply("POST", "/oauth/token", json_reply(200, c.answer));
    const auto done = refresh();
    ASSERT_TRUE(done) << done.error().to_string();

    const auto request = server_.wait_for_request(index);
    ASSERT_TRUE(request);
    expect_default_headers(*request);
    EXPECT_THAT(request->form(), ElementsAre(Pair("client_id", std::string(kClientId)),
                                             Pair("grant_type", "refresh_token"), Pair("refresh_token", "refresh-1")));

    TokenData tokens = held();
    done->apply(tokens);
    EXPECT_EQ(tokens.access_token, "access-2");
    EXPECT_EQ(tokens.refresh_token, c.refresh_after);
    EXPECT_EQ(tokens.id_token.email, c.email_after);
    EXPECT_EQ(tokens.chatgpt_account_id(), c.account_after);
  }
}

TEST_F(OAuthTest, RefusedOrFailedRefresh) {
  struct Case {
    const char* name;
    Reply reply;
    std::string text;  // the display text, or its start when `prefix`
    bool refresh_failed;
    bool prefix = false;
  };
  const std::vector<Case> cases = {
      {"answer without token_type", json_reply(200, R"({"access_token":"a"})"),
       "Network error: error decoding response body: missing field `token_type`", false, true},
      {"no answer", no_answer(), "Network error: ", false, true},
      {"expired code, compared lower-cased", json_reply(400, R"({"error":"REFRESH_TOKEN_EXPIRED"})"),
       "Failed to refresh token: Refresh token expired. Please log in again.", true},
      {"reused code", json_reply(401, R"({"error":"refresh_token_reused","error_description":"x"})"),
       "Failed to refresh token: Refresh token already used. Please log in again.", true},
      {"unknown code without description", json_reply(400, R"({"error":"invalid_grant"})"),
       "Failed to refresh token: Unknown refresh error: ", true},
      {"unknown code with description", json_reply(400, R"({"error":"invalid_grant","error_description":"gone"})"),
       "Failed to refresh token: Unknown refresh error: gone", true},
      {"401 with plain text", text_reply(401, "nope"),
       "Failed to refresh token: Refresh token expired. Please log in again.", true},
      {"500 with plain text", text_reply(500, "oops"), "Failed to refresh token: Network error: oops", true},
      {"500 whose error is not a string", json_reply(500, R"({"error":{"message":"m"}})"),
       R"(Failed to refresh token: Network error: {"error":{"message":"m"}})", true},
      {"redirect not followed", {.status = 307, .reason = "Temporary Redirect", .headers = {{"Location", "/x"}}},
       "Failed to refresh token: Network error: ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = server_.requests().size();
    server_.reply(c.reply);
    const auto done = refresh();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().is<error::auth::RefreshFailed>(), c.refresh_failed);
    EXPECT_EQ(done.error().is<error::auth::Network>(), !c.refresh_failed);
    if (c.prefix) {
      EXPECT_THAT(done.error().to_string(), StartsWith(c.text));
    } else {
      EXPECT_EQ(done.error().to_string(), c.text);
    }
    EXPECT_EQ(server_.requests().size(), before + 1);
  }
}

TEST_F(OAuthTest, TokenHolderNeverRefreshes) {
  // Refreshing is the auth manager's alone: a holder answers its token however old, and sends
  // nothing.
  server_.always("POST", "/oauth/token",
                 json_reply(200, R"({"access_token":"access-2","refresh_token":"refresh-2","token_type":"Bearer"})"));
  const orvex_clock::WallTime stamp = clock_->now() - 9 * 24h;
  const DeviceCodeAuth auth = DeviceCodeAuth::with_tokens(held(), stamp);
  const DeviceCodeAuth copy = auth;
  const auto access = block_on(engine_, copy.get_access_token());
  ASSERT_TRUE(access) << access.error().to_string();
  EXPECT_EQ(*access, "access-1");
  EXPECT_EQ(block_on(engine_, auth.get_tokens()), held());
  EXPECT_EQ(auth.last_refresh(), stamp);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(OAuthTest, BuildingFallsBackWhenTheClientCannotStart) {
  struct Case {
    int failures;
    std::vector<std::pair<orvex_log::Level, std::string>> logged;
    std::size_t default_headers;
    bool usable;
  };
  const std::string warning = "Failed to build OAuth HTTP client: no thread, using defaults";
  const std::string error = "Failed to build default HTTP client: no thread";
  const std::vector<Case> cases = {
      {0, {}, 3, true},
      {1, {{orvex_log::Level::warn, warning}}, 0, true},
      {2, {{orvex_log::Level::warn, warning}, {orvex_log::Level::error, error}}, 0, true},
      {3, {{orvex_log::Level::warn, warning}, {orvex_log::Level::error, error}}, 0, false},
  };
  auto& log = orvex_testing::captured_log();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failures);
    log.take();
    int calls = 0;
    const OAuthClient client = build_oauth_client([&]() -> std::expected<orvex_http::Client, std::string> {
      if (calls++ < c.failures) return std::unexpected(std::string("no thread"));
      return orvex_http::Client::create();
    });
    std::vector<std::pair<orvex_log::Level, std::string>> logged;
    for (const auto& line : log.take()) {
      EXPECT_EQ(line.target, "orvex_codex_auth::oauth");
      logged.emplace_back(line.level, line.text);
    }
    EXPECT_EQ(logged, c.logged);
    EXPECT_EQ(client.default_headers().size(), c.default_headers);
    // The limits of every call stay whatever happened.
    EXPECT_EQ(client.request_timeout(), kRequestTimeout);

    server_.reply(json_reply(200, R"({"access_token":"at","token_type":"Bearer"})"));
    const auto tokens = block_on(engine_, exchange_code(client, server_.url("/oauth/token"), "c", "r", "v"));
    if (c.usable) {
      EXPECT_TRUE(tokens);
    } else {
      EXPECT_EQ(tokens.error(), "Token exchange request failed: no thread");
    }
  }
}

}  // namespace
}  // namespace orvex_codex_auth::oauth
