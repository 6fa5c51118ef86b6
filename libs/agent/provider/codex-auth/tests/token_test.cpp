#include "libs/agent/provider/codex-auth/token.h"

#include <gtest/gtest.h>

#include "libs/agent/provider/codex-auth/error.h"
#include "libs/platform/json/read.h"
#include "libs/platform/text/base64.h"

namespace orvex_codex_auth::token {
namespace {

// A token whose payload is the given JSON text; header and signature are not looked at.
std::string jwt(std::string_view claims) {
  using orvex_text::Base64Alphabet, orvex_text::Base64Padding;
  return "eyJhbGciOiJub25lIn0." + orvex_text::base64_encode(claims, Base64Alphabet::url, Base64Padding::refused) +
         ".sig";
}

TEST(IdToken, ReadsTheRfc7519Example) {
  const std::string example =
      "eyJ0eXAiOiJKV1QiLA0KICJhbGciOiJIUzI1NiJ9."
      "eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0cnVlfQ."
      "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  const auto info = IdTokenInfo::from_jwt(example);
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_EQ(info->exp, 1300819380);
  EXPECT_EQ(info->raw_jwt, example);
  EXPECT_EQ(info->iat, std::nullopt);
  EXPECT_EQ(info->chatgpt_account_id, std::nullopt);
}

TEST(IdToken, RefusesMalformedTokens) {
  struct Case {
    std::string token;
    std::string error;
  } cases[] = {
      {"", "Invalid JWT format"},
      {"a.b", "Invalid JWT format"},
      {"a.b.c.d", "Invalid JWT format"},
      {"h.Zm9vY.s", "Failed to decode JWT payload: invalid length 5"},        // length 1 modulo 4
      {"h.Zm9 vg.s", "Failed to decode JWT payload: invalid byte 0x20 at offset 3"},
      {"h.Zh.s", "Failed to decode JWT payload: invalid last symbol 0x68 at offset 1"},
      {"h." + orvex_text::base64_encode("{\"a\":") + ".s",
       "Failed to parse JWT claims: EOF while parsing a value at line 1 column 5"},
  };
  for (const Case& c : cases) {
    const auto info = IdTokenInfo::from_jwt(c.token);
    ASSERT_FALSE(info.has_value()) << c.token;
    EXPECT_EQ(info.error(), c.error) << c.token;
  }
}

TEST(IdToken, PayloadForms) {
  // Payload lengths 0, 2 and 3 modulo 4 decode without padding; URL-safe characters are read.
  struct Case {
    std::string_view payload, email;
  } cases[] = {
      {"eyJlbWFpbCI6Ij8_P35-fiJ9", "???~~~"},
      {"eyJlbWFpbCI6ImE_PmIifQ", "a?>b"},
      {"eyJlbWFpbCI6Ij8_Pn5-In0", "?\?>~~"},
  };
  for (const Case& c : cases) {
    const auto info = IdTokenInfo::from_jwt("h." + std::string(c.payload) + ".s");
    ASSERT_TRUE(info.has_value()) << c.payload << ": " << info.error();
    EXPECT_EQ(info->email, c.email);
  }
  // Valid JSON that is no object ("1"): only the raw token is kept.
  const auto number = IdTokenInfo::from_jwt("h.MQ.s");
  ASSERT_TRUE(number.has_value());
  EXPECT_EQ(*number, (IdTokenInfo{.raw_jwt = "h.MQ.s"}));
}

TEST(IdToken, Claims) {
  struct Case {
    std::string_view name;
    std::string claims;
    IdTokenInfo want;  // raw_jwt is filled in by the test
  } cases[] = {
      {"plain fields", R"({"email":"a@b","name":" ","picture":"p","exp":5,"iat":-3})",
       {.exp = 5, .iat = -3, .email = "a@b", .name = " ", .picture = "p"}},
      {"exp as fraction or string, iat past i64", R"({"exp":1.5,"iat":9223372036854775808})", {}},
      {"exp as string", R"({"exp":"5"})", {}},
      {"namespaced account id and plan first",
       R"({"https://api.openai.com/chatgpt_account_id":"ns","chatgpt_account_id":"top",
           "https://api.openai.com/chatgpt_plan_type":"pro","chatgpt_plan_type":"free"})",
       {.chatgpt_account_id = "ns", .chatgpt_plan_type = "pro"}},
      {"blank places are skipped, sub last",
       R"({"https://api.openai.com/chatgpt_account_id":"  ","account_id":"","accountId":7,
           "https://api.openai.com/auth":{"chatgpt_account_id":" ","user_id":""},"sub":"user-9"})",
       {.chatgpt_account_id = "user-9"}},
      {"auth claim before organizations",
       R"({"https://api.openai.com/auth":{"accountId":"acc","chatgpt_plan_type":"team"},
           "organizations":[{"id":"org"}]})",
       {.chatgpt_account_id = "acc", .chatgpt_plan_type = "team"}},
      {"default organization of the auth claim",
       R"({"https://api.openai.com/auth":{"organizations":[{"id":"o1"},{"id":"o2","is_default":true}]}})",
       {.chatgpt_account_id = "o2"}},
      {"first organization without a true default",
       R"({"organizations":[{"id":"o1","is_default":"true"},{"id":"o2"}]})", {.chatgpt_account_id = "o1"}},
      {"empty organizations then user id", R"({"organizations":[],"user_id":"u","sub":"s"})",
       {.chatgpt_account_id = "u"}},
      {"chatgpt user id in auth before top level",
       R"({"https://api.openai.com/auth":{"chatgpt_user_id":"cu"},"chatgpt_user_id":"top"})",
       {.chatgpt_account_id = "cu"}},
  };
  for (Case& c : cases) {
    const std::string token = jwt(c.claims);
    const auto info = IdTokenInfo::from_jwt(token);
    ASSERT_TRUE(info.has_value()) << c.name << ": " << info.error();
    c.want.raw_jwt = token;
    EXPECT_EQ(*info, c.want) << c.name;
  }
}

TEST(IdToken, OrganizationIdOfAValue) {
  const auto v = [](std::string_view text) { return *orvex_json::read(text); };
  const orvex_json::Value list = v(R"([{"id":" "},{"id":"b","is_default":true}])");
  EXPECT_EQ(organization_id(&list), "b");
  const orvex_json::Value blank_default = v(R"([{"id":"a"},{"id":" ","is_default":true}])");
  EXPECT_EQ(organization_id(&blank_default), std::nullopt);
  const orvex_json::Value holder = v(R"({"organizations":[{"id":"a"}]})");
  EXPECT_EQ(organization_id(&holder), "a");
  const orvex_json::Value other = v(R"({"organizations":{"id":"a"}})");
  EXPECT_EQ(organization_id(&other), std::nullopt);
  EXPECT_EQ(organization_id(nullptr), std::nullopt);
}

TEST(TokenData, AccountIdChain) {
  const std::string with_account = jwt(R"({"chatgpt_account_id":"from-jwt"})");
  struct Case {
    std::string_view name;
    TokenData tokens;
    std::optional<std::string> want;
  } cases[] = {
      {"recorded first", {.id_token = {.chatgpt_account_id = "info"}, .access_token = with_account, .account_id = "rec"}, "rec"},
      {"id token's", {.id_token = {.chatgpt_account_id = "info"}, .access_token = with_account}, "info"},
      {"raw id token read again", {.id_token = {.raw_jwt = with_account}, .access_token = "x"}, "from-jwt"},
      {"unreadable raw token moves on to the access token",
       {.id_token = {.raw_jwt = "nope"}, .access_token = with_account}, "from-jwt"},
      {"nothing anywhere", {.id_token = {}, .access_token = "opaque"}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(c.tokens.chatgpt_account_id(), c.want) << c.name;
}

TEST(TokenData, UpdateFromRefresh) {
  const TokenData start{.id_token = {.chatgpt_account_id = "old"}, .access_token = "a1", .refresh_token = "r1"};

  TokenData tokens = start;
  tokens.update_from_refresh("a2", std::nullopt, std::nullopt);
  EXPECT_EQ(tokens, (TokenData{.id_token = start.id_token, .access_token = "a2", .refresh_token = "r1"}));

  // A new id token with an account id brings it along.
  tokens = start;
  tokens.update_from_refresh(std::nullopt, "r2", IdTokenInfo{.chatgpt_account_id = "new"});
  EXPECT_EQ(tokens.id_token.chatgpt_account_id, "new");
  EXPECT_EQ(tokens.account_id, "new");
  EXPECT_EQ(tokens.refresh_token, "r2");

  // Without one, the account id of the record as it stands keeps being known.
  tokens = start;
  tokens.update_from_refresh(std::nullopt, std::nullopt, IdTokenInfo{.email = "e"});
  EXPECT_EQ(tokens.id_token, (IdTokenInfo{.email = "e"}));
  EXPECT_EQ(tokens.account_id, "old");

  // The new access token is what the old id token's absence falls back to.
  tokens = TokenData{.id_token = {}, .access_token = "opaque", .refresh_token = "r", .account_id = std::nullopt};
  tokens.update_from_refresh(jwt(R"({"sub":"s"})"), std::nullopt, IdTokenInfo{});
  EXPECT_EQ(tokens.account_id, "s");

  // Nothing to compute leaves the recorded id alone.
  tokens = TokenData{.id_token = {}, .access_token = "opaque", .refresh_token = "r", .account_id = std::nullopt};
  tokens.update_from_refresh(std::nullopt, std::nullopt, IdTokenInfo{});
  EXPECT_EQ(tokens.account_id, std::nullopt);
}

TEST(Errors, DisplayTexts) {
  using namespace orvex_codex_auth::error;
  struct Case {
    AuthError error;
    std::string_view text;
  } cases[] = {
      {{auth::NotAuthenticated{}}, "Not authenticated. Please run 'codex login' first."},
      {{auth::RefreshFailed{{refresh::Reused{}}}},
       "Failed to refresh token: Refresh token already used. Please log in again."},
      {{auth::WorkspaceMismatch{"a", "b"}}, "Workspace mismatch: expected a, found b"},
      {{auth::AuthMethodNotAllowed{AuthMode::ApiKey, AuthMode::ChatgptAuthTokens}},
       "Authentication method ApiKey not allowed. Required: ChatgptAuthTokens"},
      {{auth::Io{std::make_error_code(std::errc::permission_denied)}}, "IO error: Permission denied"},
      {{auth::Keyring{"k"}}, "Keyring error: k"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
}

TEST(Errors, RefreshErrorFromCode) {
  using namespace orvex_codex_auth::error;
  struct Case {
    std::string_view code;
    RefreshTokenError want;
  } cases[] = {
      {"refresh_token_expired", {refresh::Expired{}}},
      {"REFRESH_TOKEN_Reused", {refresh::Reused{}}},
      {"refresh_token_invalidated", {refresh::Revoked{}}},
      {"refresh_token_revoked", {refresh::Revoked{}}},
      {"invalid_grant", {refresh::Unknown{"the message"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(RefreshTokenError::from_error_code(c.code, "the message"), c.want) << c.code;
  EXPECT_EQ(RefreshTokenError{refresh::Unknown{"m"}}.to_string(), "Unknown refresh error: m");
}

}  // namespace
}  // namespace orvex_codex_auth::token
