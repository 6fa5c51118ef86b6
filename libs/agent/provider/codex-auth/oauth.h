// The token side of the ChatGPT sign-in: the HTTP client of every call to the sign-in service,
// the two exchanges with its token endpoint (an authorization code after a browser sign-in, a
// refresh token to renew a token set), and `DeviceCodeAuth`, the in-memory holder of one token
// set. The holder never refreshes: the auth manager does, for each Codex home once at a time, and
// saves the answer (the refresh tokens rotate, so one spent elsewhere would be lost).
//
// The calls to the sign-in service follow no redirects: the forms they send carry credentials (a
// refresh token, an authorization code with its PKCE verifier), and an answer that points
// elsewhere is taken as a refusal instead. Each call is limited to 30 seconds as a whole, and the
// body of a refusal is read up to 64 KiB only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/agent/provider/codex-auth/error.h"
#include "libs/agent/provider/codex-auth/token.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/http/client.h"
#include "libs/platform/json/record.h"

namespace orvex_codex_auth::oauth {

// The origin of the sign-in service, without a trailing slash; a setting, shared with the
// authorize URL of the browser sign-in.
inline constexpr std::string_view kDefaultIssuer = "https://auth.openai.com";
// The path of the token endpoint below the issuer.
inline constexpr std::string_view kTokenPath = "/oauth/token";
// The service's public client id for this program; the authorize URL carries the same value.
inline constexpr std::string_view kClientId = "app_Qw3rTy7UiOp9AsDfGh2JkLzX";
// A token set whose last refresh lies further back than this is refreshed before use.
inline constexpr std::chrono::seconds kRefreshAge{691200};
inline constexpr std::chrono::seconds kConnectTimeout{10};
inline constexpr std::chrono::seconds kRequestTimeout{30};
// The most of a refusal's body that is read; the rest is left unread.
inline constexpr std::size_t kRefusalBodyLimit = 64 * 1024;
// The most of a successful answer's body that is read; a longer one fails as unreadable.
inline constexpr std::size_t kAnswerBodyLimit = 1024 * 1024;

inline constexpr std::string_view kLogTarget = "orvex_codex_auth::oauth";

// The token endpoint of an issuer.
std::string token_endpoint(std::string_view issuer);

// The token endpoint's answer to a successful exchange (authorization code or refresh).
struct TokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> id_token;
  std::string token_type;                 // read, not used
  std::optional<std::uint64_t> expires_in;  // read, not used

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<TokenResponse>(
        "TokenResponse", field("access_token", &TokenResponse::access_token),
        field("refresh_token", &TokenResponse::refresh_token), field("id_token", &TokenResponse::id_token),
        field("token_type", &TokenResponse::token_type), field("expires_in", &TokenResponse::expires_in));
  }
};

// The token endpoint's answer when it refuses a refresh.
struct OAuthErrorResponse {
  std::string error;
  std::optional<std::string> error_description;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<OAuthErrorResponse>("OAuthErrorResponse", field("error", &OAuthErrorResponse::error),
                                                  field("error_description", &OAuthErrorResponse::error_description));
  }
};

// An answer of the token endpoint: the head and the body text (decoded by the charset the answer
// names), or why the body could not be read.
struct FormAnswer {
  orvex_http::Head head;
  std::expected<std::string, std::string> body;
};

// The client of the sign-in service: the program's HTTP client with the default headers and the
// time-outs of these calls. Copies share the one client.
class OAuthClient {
 public:
  using Factory = std::function<std::expected<orvex_http::Client, std::string>()>;

  // POSTs `form` (already encoded) as application/x-www-form-urlencoded to `url`, following no
  // redirect. The answer, or the HTTP client's error text when none came. A 2xx body is read
  // whole up to `kAnswerBodyLimit`; any other up to `kRefusalBodyLimit`, the rest left unread.
  orvex_engine::Task<std::expected<FormAnswer, std::string>> post_form(std::string url, std::string form) const;

  const std::vector<orvex_http::Header>& default_headers() const { return default_headers_; }
  std::chrono::milliseconds connect_timeout() const { return connect_timeout_; }
  std::chrono::milliseconds request_timeout() const { return request_timeout_; }

 private:
  friend OAuthClient build_oauth_client(const Factory& make);
  std::optional<orvex_http::Client> http_;
  std::string failure_;  // why there is no client, answered by every call
  std::vector<orvex_http::Header> default_headers_;
  std::chrono::milliseconds connect_timeout_{0};
  std::chrono::milliseconds request_timeout_{0};
};

// The client with the three default headers (User-Agent, Accept, Accept-Language) and both
// time-outs. When it cannot be made a warning is logged and a second one is made with the
// time-outs only; when that fails too an error is logged and the plain client is used. Never
// fails: a client that could not be made at all answers its error text to every call.
OAuthClient build_oauth_client();
// The same with the HTTP client made by `make`, tried up to three times.
OAuthClient build_oauth_client(const OAuthClient::Factory& make);

// The pairs encoded as application/x-www-form-urlencoded, in order.
std::string form_encode(const std::vector<std::pair<std::string_view, std::string_view>>& pairs);

// Ends a browser sign-in: exchanges the authorization code for a token set. The texts of failure
// are "Token exchange request failed: …", "Token exchange failed (<status>): <body>" and
// "Failed to parse token response: …".
orvex_engine::Task<std::expected<token::TokenData, std::string>> exchange_code(
    OAuthClient client, std::string token_endpoint, std::string code, std::string redirect_uri,
    std::string code_verifier);

// What a successful refresh brings: the new access token, and a new refresh token and id-token
// information when the answer had them.
struct RefreshedTokens {
  std::string access_token{};
  std::optional<std::string> refresh_token{};
  std::optional<token::IdTokenInfo> id_token{};

  // Takes these into a held token set.
  void apply(token::TokenData& tokens) const;
};

// Sends one refresh with `refresh_token` to the issuer's token endpoint. Holds no state: a caller
// that keeps tokens for many users of them (the auth manager) decides who sends and applies the
// answer itself. `Network` when no answer came or a 2xx answer does not read as a token response;
// `RefreshFailed` when the endpoint refused.
orvex_engine::Task<std::expected<RefreshedTokens, error::AuthError>> request_refresh(OAuthClient client,
                                                                                     std::string issuer,
                                                                                     std::string refresh_token);

// The in-memory holder of one ChatGPT token set and the time of its last refresh, both fixed once
// made; copies share them. A newer token set is a new holder: the auth manager makes one for each
// refresh, so that credentials handed out never change under their user.
class DeviceCodeAuth {
 public:
  // Takes over the token set; `last_refresh` absent means the set is never refreshed on age. Makes
  // no request.
  static DeviceCodeAuth with_tokens(token::TokenData tokens, std::optional<orvex_clock::WallTime> last_refresh);

  // A copy of the held token set.
  orvex_engine::Task<std::optional<token::TokenData>> get_tokens() const;
  // When the set was last refreshed, if known.
  std::optional<orvex_clock::WallTime> last_refresh() const;

  // The held access token, whatever its age: the auth manager hands out no stale set.
  orvex_engine::Task<std::expected<std::string, error::AuthError>> get_access_token() const;

 private:
  struct Held;
  DeviceCodeAuth() = default;

  std::shared_ptr<const Held> held_;
};

}  // namespace orvex_codex_auth::oauth
