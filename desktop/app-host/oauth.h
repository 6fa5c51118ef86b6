// OAuth connections of packages: the host signs the person in to a provider a package declares,
// keeps the tokens in the secret store and refreshes them; package code never sees a token.
//
// A connection is keyed by the package id and the provider name, so every instance of a package
// shares it. Its one record lives in the secret store under the namespace "oauth:<id>:<provider>"
// and the key "tokens", as compact JSON; nothing about it is kept anywhere else, and no token ever
// reaches an answer, a log line or an error text. Code that needs a token for a request (the
// package fetch and WebSocket with an `auth` name, the media surface's token broker) asks
// `access_token`, which refreshes a token that expires within a minute.
//
// Refreshes are serialised per connection: the refresh tokens of most providers rotate, so two
// refreshes sent with the same token would spend it twice and the later store would keep a token
// the provider already refused. While one refresh is in flight every other caller that finds the
// token stale waits for its outcome, and the caller that leads reads the record again first, so a
// refresh that ended just before it took the lead is used rather than repeated.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/app-host/env.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace orvex_app_host::oauth {

using env::Result;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::manifest::OAuthProvider;

// The secret store's key of a connection's record.
inline constexpr std::string_view kTokensKey = "tokens";
// How long the token endpoint and the revocation endpoint may take, each request as a whole.
inline constexpr std::chrono::seconds kTokenTimeout{30};
inline constexpr std::chrono::seconds kRevokeTimeout{15};
// A token that expires within this much of now is refreshed before use.
inline constexpr std::uint64_t kRefreshMarginSeconds = 60;
// The most of a refused token request's body that is read (and, masked, quoted in the error),
// and the most of a successful answer's body: a longer one is no token response.
inline constexpr std::size_t kRefusalBodyLimit = 64 * 1024;
inline constexpr std::size_t kAnswerBodyLimit = 1024 * 1024;

// A connection's stored record.
struct Tokens {
  std::string access_token;
  std::optional<std::string> refresh_token{};
  // Whole seconds since the Unix epoch, computed when the token arrived; none: never expires.
  std::optional<std::uint64_t> expires_at{};
  // As the provider reported it.
  std::optional<std::string> scope{};

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Tokens>("Tokens", field("access_token", &Tokens::access_token),
                                      field("refresh_token", &Tokens::refresh_token),
                                      field("expires_at", &Tokens::expires_at), field("scope", &Tokens::scope));
  }
  friend bool operator==(const Tokens&, const Tokens&) = default;
};

// The OAuth client a sign-in or a refresh presents.
struct Client {
  enum class Kind : unsigned char {
    own,    // the person's pasted client
    orvex,  // the client that ships with the package
  };
  std::string id;
  std::optional<std::string> secret{};
  Kind kind = Kind::orvex;

  friend bool operator==(const Client&, const Client&) = default;
};
// "own" or "orvex".
std::string_view kind_text(Client::Kind kind) noexcept;

// "oauth:" + package id + ":" + provider name.
std::string secret_namespace(std::string_view package_id, std::string_view name);

// The stored record; none when there is none or what is stored does not read as a record (the next
// sign-in then overwrites it).
std::optional<Tokens> load(env::AppHostEnv& env, std::string_view package_id, std::string_view name);
// Writes the record as compact JSON ("access_token", "refresh_token", "expires_at", "scope", the
// absent ones left out). The secret store's error unchanged.
Result<void> store(env::AppHostEnv& env, std::string_view package_id, std::string_view name, const Tokens& tokens);

// The package secret `slot` (namespace "app:" + package id), trimmed; none without a slot, or when
// the secret is absent or blank.
std::optional<std::string> pasted(env::AppHostEnv& env, std::string_view package_id,
                                  const std::optional<std::string>& slot);
// The person's pasted client id (with the pasted secret, if any) wins; else the manifest's
// trimmed `clientId` (with its trimmed `clientSecret`, if not blank); else "unauthorized", "add the
// app's client id before connecting".
Result<Client> choose(std::optional<std::string> pasted_id, std::optional<std::string> pasted_secret,
                      const OAuthProvider& provider);
// `choose` over the slots the provider names.
Result<Client> client(env::AppHostEnv& env, std::string_view package_id, const OAuthProvider& provider);

// The scopes of a sign-in: the base scopes, the requested extra scopes (each must be declared under
// `extraScopes`, else "invalid_args"), then the declared extra scopes among those granted before;
// each once, in that order.
Result<std::vector<std::string>> requested_scopes(const OAuthProvider& provider, std::span<const std::string> extra,
                                                  std::optional<std::string_view> granted);

// The body of a successful token answer, its expiry counted from `clock`'s now.
Result<Tokens> parse_token_body(std::string_view body, const orvex_clock::Clock& clock);
// POSTs the form (in order) to the token endpoint, with HTTP Basic authentication when the client
// has a secret, and reads the answer. No redirect is followed: the form carries credentials for
// this endpoint alone. A refused answer's body is quoted with the form's secrets masked.
orvex_engine::Task<Result<Tokens>> post_token(std::string url, std::vector<std::pair<std::string, std::string>> form,
                                              Client client, std::shared_ptr<const orvex_clock::Clock> clock);

// The refreshed record: the new access token and expiry, the new refresh token and scope when the
// answer carried them, else the stored ones.
Tokens merge_refreshed(const Tokens& stored, Tokens fresh);

// A usable access token of the connection (package id, provider name): the stored one while it is
// good for more than a minute, else a refreshed one.
orvex_engine::Task<env::Result<std::string>> access_token(std::shared_ptr<env::AppHostEnv> env, std::string package_id,
                                                          std::string name, OAuthProvider provider);
// The same on `clock`.
orvex_engine::Task<Result<std::string>> access_token(std::shared_ptr<env::AppHostEnv> env, std::string package_id,
                                                     std::string name, OAuthProvider provider,
                                                     std::shared_ptr<const orvex_clock::Clock> clock);
// The refreshing half: runs the connection's refresh, or waits for the one in flight, and answers
// the new access token. A failed refresh leaves the stored record as it was.
orvex_engine::Task<Result<std::string>> refresh_token(std::shared_ptr<env::AppHostEnv> env, std::string package_id,
                                                      std::string name, OAuthProvider provider,
                                                      std::shared_ptr<const orvex_clock::Clock> clock);

// The connection as the package and the settings page see it; never contacts the provider:
// {"connected": false, "client", "builtin", "redirectUri"} without a record, else {"connected":
// true, "expiresAt", "scope", "canRefresh", "client", "builtin", "redirectUri"}. Without a
// declaration the client is null, builtin false and redirectUri null.
orvex_json::Value status(env::AppHostEnv& env, std::string_view package_id, std::string_view name,
                         const OAuthProvider* provider);
// {"accounts": [...]}: for every installed package (in the store's order) and each provider it
// declares (in byte order of the names), the status followed by "appId", "appName", "provider" and
// "revocable".
orvex_json::Value accounts(env::AppHostEnv& env);

// Revokes the stored token where the provider has a revocation endpoint, then forgets the record:
// {"connected": false, "revoked": bool} with "remoteError" when the revoke failed (which is no
// error of this call). The secret store's failure to delete is the error.
orvex_engine::Task<Result<orvex_json::Value>> disconnect(std::shared_ptr<env::AppHostEnv> env, std::string package_id,
                                                         std::string name, std::optional<OAuthProvider> provider);
// POSTs token=<token> to the revocation endpoint, without client authentication; 2xx and 400
// count as revoked. "unavailable" otherwise.
orvex_engine::Task<Result<void>> revoke(std::string url, std::string token);

}  // namespace orvex_app_host::oauth
