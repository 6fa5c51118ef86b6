// The records of auth.json and the reading of the ChatGPT id token (a JWT). The key order of
// each record is the order it is written in; unknown keys are skipped on reading.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "libs/agent/provider/codex-auth/auth.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/record.h"

namespace orvex_codex_auth::token {

// What was read from an id token. Only decoded: no signature, issuer, audience or expiry check.
struct IdTokenInfo {
  std::optional<std::int64_t> exp{};
  std::optional<std::int64_t> iat{};
  std::optional<std::string> raw_jwt{};
  std::optional<std::string> email{};
  std::optional<std::string> name{};
  std::optional<std::string> picture{};
  std::optional<std::string> chatgpt_account_id{};
  std::optional<std::string> chatgpt_plan_type{};

  // "Invalid JWT format", "Failed to decode JWT payload: ..." or "Failed to parse JWT claims: ...".
  static std::expected<IdTokenInfo, std::string> from_jwt(std::string_view jwt);

  friend bool operator==(const IdTokenInfo&, const IdTokenInfo&) = default;
};

// The object form of an id token in auth.json, written when there is no raw token to write.
struct IdTokenClaims {
  std::optional<std::string> raw_jwt;
  std::optional<std::string> email;
  std::optional<std::string> name;
  std::optional<std::string> picture;
  std::optional<std::string> chatgpt_account_id;
  std::optional<std::string> chatgpt_plan_type;
  std::optional<std::int64_t> exp;
  std::optional<std::int64_t> iat;

  static IdTokenClaims from(const IdTokenInfo& info);
  IdTokenInfo info() const;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<IdTokenClaims>(
        "IdTokenClaims", field("raw_jwt", &IdTokenClaims::raw_jwt), field("email", &IdTokenClaims::email),
        field("name", &IdTokenClaims::name), field("picture", &IdTokenClaims::picture),
        field("chatgpt_account_id", &IdTokenClaims::chatgpt_account_id),
        field("chatgpt_plan_type", &IdTokenClaims::chatgpt_plan_type), field("exp", &IdTokenClaims::exp),
        field("iat", &IdTokenClaims::iat));
  }
};

// The claim namespace: "https://" + the OpenAI API host + "/".
inline constexpr std::string_view kClaimNamespace = "https://api.openai.com/";

// The text of `key` inside the claim namespace's "auth" object, when it is a string that is not
// blank (the untrimmed string).
std::optional<std::string> auth_claim(const orvex_json::Value& claims, std::string_view key);

// The "id" of the default organization (the first whose "is_default" is true, else the first)
// of an array, or of the value's "organizations" array.
std::optional<std::string> organization_id(const orvex_json::Value* value);

struct TokenData {
  IdTokenInfo id_token{};
  std::string access_token{};
  std::string refresh_token{};
  std::optional<std::string> account_id{};

  // The recorded account id, else the id token's, else the one read again from the raw id token,
  // else the one read from the access token as a JWT.
  std::optional<std::string> chatgpt_account_id() const;

  // Takes the tokens of a refresh; a new id token brings its account id along.
  void update_from_refresh(std::optional<std::string> access_token, std::optional<std::string> refresh_token,
                           std::optional<IdTokenInfo> id_token);

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<TokenData>(
        "TokenData", field("id_token", &TokenData::id_token, orvex_json::defaulted),
        field("access_token", &TokenData::access_token), field("refresh_token", &TokenData::refresh_token),
        field("account_id", &TokenData::account_id));
  }
  friend bool operator==(const TokenData&, const TokenData&) = default;
};

// An instant of auth.json: written as RFC 3339 in UTC with "Z" and a fraction of 3, 6 or 9
// digits only when there is one; read from RFC 3339 with any offset, when the instant lies in the
// years 0000 to 9999 in UTC (which that form can write).
struct Stamp {
  std::chrono::sys_seconds utc{};
  std::uint32_t nanos = 0;

  static Stamp at(orvex_clock::WallTime t);
  friend bool operator==(const Stamp&, const Stamp&) = default;
};

// The content of auth.json.
struct AuthDotJson {
  std::optional<AuthMode> auth_mode{};
  std::optional<std::string> openai_api_key{};
  std::optional<TokenData> tokens{};
  std::optional<Stamp> last_refresh{};

  // Signed in with ChatGPT now, with these tokens.
  static AuthDotJson from_chatgpt_tokens(TokenData tokens, const orvex_clock::Clock& clock);

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<AuthDotJson>(
        "AuthDotJson", field("auth_mode", &AuthDotJson::auth_mode),
        field("openai_api_key", &AuthDotJson::openai_api_key), field("tokens", &AuthDotJson::tokens),
        field("last_refresh", &AuthDotJson::last_refresh));
  }
  friend bool operator==(const AuthDotJson&, const AuthDotJson&) = default;
};

}  // namespace orvex_codex_auth::token

namespace orvex_json {

// The id token is a string (the raw token, read again on loading) or, without a raw token, the
// claims object.
template <>
struct Codec<orvex_codex_auth::token::IdTokenInfo> {
  using Info = orvex_codex_auth::token::IdTokenInfo;
  static std::string_view expecting() { return "untagged enum Either"; }
  static bool decode(Value&& v, Info& out, Failure& f);
  template <class Sink>
  static void encode(Sink& s, const Info& info) {
    if (info.raw_jwt) {
      s.string(*info.raw_jwt);
    } else {
      Codec<orvex_codex_auth::token::IdTokenClaims>::encode(s, orvex_codex_auth::token::IdTokenClaims::from(info));
    }
  }
};

template <>
struct Codec<orvex_codex_auth::token::Stamp> {
  using Stamp = orvex_codex_auth::token::Stamp;
  static std::string_view expecting() { return "an RFC 3339 date-time"; }
  static bool decode(Value&& v, Stamp& out, Failure& f);
  template <class Sink>
  static void encode(Sink& s, const Stamp& stamp) {
    s.string(text(stamp));
  }
  static std::string text(const Stamp& stamp);
};

}  // namespace orvex_json
