#include "libs/agent/provider/codex-auth/token.h"

#include <algorithm>
#include <vector>

#include "libs/platform/json/read.h"
#include "libs/platform/text/base64.h"
#include "libs/platform/text/white_space.h"

namespace orvex_codex_auth::token {
namespace {

using orvex_json::Value;

// A claim's text when it is a string that is not blank; the untrimmed string is kept.
std::optional<std::string> usable(const Value* value) {
  if (value == nullptr || !value->is_string() || orvex_text::trim(value->as_string()).empty()) return std::nullopt;
  return value->as_string();
}

std::optional<std::string> any_string(const Value& claims, std::string_view key) {
  const Value* value = claims.find(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->as_string();
}

std::optional<std::int64_t> integer(const Value& claims, std::string_view key) {
  const Value* value = claims.find(key);
  return value != nullptr && value->is_number() ? value->to_i64() : std::nullopt;
}

std::string namespaced(std::string_view name) { return std::string(kClaimNamespace) + std::string(name); }

// The first usable place, in the order given.
template <class... Places>
std::optional<std::string> first_of(Places&&... places) {
  std::optional<std::string> found;
  ((found || (found = places(), false)), ...);
  return found;
}

std::optional<std::string> account_id_of(const Value& claims) {
  const Value* auth = claims.find(namespaced("auth"));
  auto top = [&](std::string_view key) { return [&claims, key] { return usable(claims.find(key)); }; };
  auto in_auth = [&](std::string_view key) { return [&claims, key] { return auth_claim(claims, key); }; };
  return first_of([&] { return usable(claims.find(namespaced("chatgpt_account_id"))); }, top("chatgpt_account_id"),
                  top("account_id"), top("accountId"), in_auth("chatgpt_account_id"), in_auth("account_id"),
                  in_auth("accountId"), [&] { return organization_id(auth); },
                  [&] { return organization_id(claims.find("organizations")); }, in_auth("chatgpt_user_id"),
                  in_auth("user_id"), top("chatgpt_user_id"), top("user_id"), top("sub"));
}

std::optional<std::string> account_id_from_jwt(std::string_view jwt) {
  auto info = IdTokenInfo::from_jwt(jwt);
  return info ? std::move(info->chatgpt_account_id) : std::nullopt;
}

}  // namespace

std::expected<IdTokenInfo, std::string> IdTokenInfo::from_jwt(std::string_view jwt) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t dot = jwt.find('.', start);
    parts.push_back(jwt.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 3) return std::unexpected("Invalid JWT format");

  // The payload is base64url without padding; it is padded back and read in the standard
  // alphabet, which keeps payloads written in either alphabet readable.
  std::string payload(parts[1]);
  if (payload.size() % 4 == 2) payload += "==";
  if (payload.size() % 4 == 3) payload += "=";
  std::ranges::replace(payload, '-', '+');
  std::ranges::replace(payload, '_', '/');
  const auto bytes = orvex_text::base64_decode(payload);
  if (!bytes) return std::unexpected("Failed to decode JWT payload: " + bytes.error().to_string());
  auto claims = orvex_json::read(*bytes);
  if (!claims) return std::unexpected("Failed to parse JWT claims: " + claims.error().to_string());

  IdTokenInfo info;
  info.raw_jwt = std::string(jwt);
  if (!claims->is_object()) return info;
  const Value& c = *claims;
  info.email = any_string(c, "email");
  info.name = any_string(c, "name");
  info.picture = any_string(c, "picture");
  info.exp = integer(c, "exp");
  info.iat = integer(c, "iat");
  info.chatgpt_plan_type = first_of([&] { return usable(c.find(namespaced("chatgpt_plan_type"))); },
                                    [&] { return usable(c.find("chatgpt_plan_type")); },
                                    [&] { return auth_claim(c, "chatgpt_plan_type"); });
  info.chatgpt_account_id = account_id_of(c);
  return info;
}

std::optional<std::string> auth_claim(const Value& claims, std::string_view key) {
  const Value* auth = claims.find(namespaced("auth"));
  return auth != nullptr ? usable(auth->find(key)) : std::nullopt;
}

std::optional<std::string> organization_id(const Value* value) {
  if (value == nullptr) return std::nullopt;
  const Value* list = value->is_array() ? value : value->find("organizations");
  if (list == nullptr || !list->is_array() || list->as_array().empty()) return std::nullopt;
  const auto& items = list->as_array();
  const auto is_default = [](const Value& item) {
    const Value* flag = item.find("is_default");
    return flag != nullptr && flag->is_bool() && flag->as_bool();
  };
  const auto chosen = std::ranges::find_if(items, is_default);
  return usable((chosen != items.end() ? *chosen : items.front()).find("id"));
}

IdTokenClaims IdTokenClaims::from(const IdTokenInfo& i) {
  return {i.raw_jwt, i.email, i.name, i.picture, i.chatgpt_account_id, i.chatgpt_plan_type, i.exp, i.iat};
}

IdTokenInfo IdTokenClaims::info() const {
  return {exp, iat, raw_jwt, email, name, picture, chatgpt_account_id, chatgpt_plan_type};
}

std::optional<std::string> TokenData::chatgpt_account_id() const {
  return first_of([&] { return account_id; }, [&] { return id_token.chatgpt_account_id; },
                  [&] { return id_token.raw_jwt ? account_id_from_jwt(*id_token.raw_jwt) : std::nullopt; },
                  [&] { return account_id_from_jwt(access_token); });
}

void TokenData::update_from_refresh(std::optional<std::string> new_access_token,
                                    std::optional<std::string> new_refresh_token,
                                    std::optional<IdTokenInfo> new_id_token) {
  if (new_access_token) access_token = std::move(*new_access_token);
  if (new_refresh_token) refresh_token = std::move(*new_refresh_token);
  if (!new_id_token) return;
  if (new_id_token->chatgpt_account_id) {
    account_id = new_id_token->chatgpt_account_id;
    id_token = std::move(*new_id_token);
    return;
  }
  // The new id token names no account: keep the one the record had, read before it is replaced.
  std::optional<std::string> known = chatgpt_account_id();
  id_token = std::move(*new_id_token);
  if (known) account_id = std::move(known);
}

Stamp Stamp::at(orvex_clock::WallTime t) {
  const auto nanos = std::chrono::time_point_cast<std::chrono::nanoseconds>(t);
  const auto secs = std::chrono::floor<std::chrono::seconds>(nanos);
  return {secs, static_cast<std::uint32_t>((nanos - secs).count())};
}

AuthDotJson AuthDotJson::from_chatgpt_tokens(TokenData tokens, const orvex_clock::Clock& clock) {
  return {AuthMode::Chatgpt, std::nullopt, std::move(tokens), Stamp::at(clock.now())};
}

}  // namespace orvex_codex_auth::token

namespace orvex_json {

bool Codec<orvex_codex_auth::token::IdTokenInfo>::decode(Value&& v, Info& out, Failure& f) {
  if (v.is_string()) {
    auto info = Info::from_jwt(v.as_string());
    if (info) {
      out = std::move(*info);
    } else {
      out = Info{};
      out.raw_jwt = std::move(v.as_string());
    }
    return true;
  }
  if (v.is_object()) {
    const std::uint32_t mark = v.source_mark();
    orvex_codex_auth::token::IdTokenClaims claims;
    Failure ignored;
    if (Codec<orvex_codex_auth::token::IdTokenClaims>::decode(std::move(v), claims, ignored)) {
      out = claims.info();
      return true;
    }
    // Any failure of the object shape is the failure of both shapes.
    f = Failure{"data did not match any variant of untagged enum Either", mark, Anchor::End};
    return false;
  }
  return f.at(v, Anchor::End, "data did not match any variant of untagged enum Either");
}

bool Codec<orvex_codex_auth::token::Stamp>::decode(Value&& v, Stamp& out, Failure& f) {
  // The first and last second that UTC text with a four-digit year names. An offset can move a
  // time outside them ("0000-01-01T00:30:00+01:00"); such a stamp could not be written back in a
  // form that reads, so it does not read.
  constexpr std::int64_t kFirstSecond = -62167219200;  // 0000-01-01T00:00:00Z
  constexpr std::int64_t kLastSecond = 253402300799;   // 9999-12-31T23:59:59Z
  if (!v.is_string()) return fail_type(f, v, expecting());
  const auto parsed = orvex_clock::parse_rfc3339(v.as_string());
  if (!parsed) return fail_value(f, v, expecting());
  const std::int64_t second = parsed->utc.time_since_epoch().count();
  if (second < kFirstSecond || second > kLastSecond) return fail_value(f, v, expecting());
  out = {parsed->utc, parsed->nanos};
  return true;
}

std::string Codec<orvex_codex_auth::token::Stamp>::text(const Stamp& stamp) {
  return orvex_clock::utc_fraction_text(stamp.utc, stamp.nanos, "Z");
}

}  // namespace orvex_json
