#include "libs/agent/provider/codex-auth/oauth.h"

#include <fmt/format.h>

#include "libs/platform/http/body.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/log/log.h"
#include "libs/platform/url/url.h"

namespace orvex_codex_auth::oauth {

using error::AuthError;
using orvex_engine::Task;
using token::IdTokenInfo;
using token::TokenData;

namespace {

bool is_success(int status) { return status >= 200 && status <= 299; }

// The status as a code and its standard phrase: "400 Bad Request".
std::string status_text(int status) {
  const std::string_view reason = orvex_http::standard_reason(status);
  return fmt::format("{} {}", status, reason.empty() ? std::string_view("<unknown status code>") : reason);
}

IdTokenInfo id_token_or_empty(std::string_view jwt) { return IdTokenInfo::from_jwt(jwt).value_or(IdTokenInfo{}); }

}  // namespace

std::string token_endpoint(std::string_view issuer) { return std::string(issuer) + std::string(kTokenPath); }

std::string form_encode(const std::vector<std::pair<std::string_view, std::string_view>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += orvex_url::form_encode(name);
    out.push_back('=');
    out += orvex_url::form_encode(value);
  }
  return out;
}

Task<std::expected<FormAnswer, std::string>> OAuthClient::post_form(std::string url, std::string form) const {
  if (!http_) co_return std::unexpected(failure_);
  orvex_http::Request request{.method = "POST", .url = std::move(url), .headers = default_headers_};
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  request.body = std::move(form);
  request.connect_timeout = connect_timeout_;
  request.transfer_timeout = request_timeout_;
  // The form carries credentials: it goes to the token endpoint and nowhere else.
  request.max_redirects = 0;
  orvex_http::Response response = http_->send(std::move(request));

  auto head = co_await response.head();
  if (!head) co_return std::unexpected(head.error().text);
  const bool success = is_success(head->status);
  const std::size_t limit = success ? kAnswerBodyLimit : kRefusalBodyLimit;
  std::expected<orvex_http::BoundedBody, orvex_http::Error> read = co_await orvex_http::read_bounded(response, limit);
  std::optional<std::string> failure;
  if (!read) {
    failure = std::move(read.error().text);
  } else if (read->cut && success) {
    // A refusal's text is only shown; its first bytes are enough. An answer this long is no
    // token response.
    failure = fmt::format("the answer's body is longer than {} bytes", limit);
  }
  FormAnswer answer{.head = std::move(*head), .body = std::string()};
  if (failure) {
    answer.body = std::unexpected(std::move(*failure));
  } else {
    answer.body = orvex_http::body_text(read->bytes, answer.head.header("Content-Type"));
  }
  co_return answer;
}

OAuthClient build_oauth_client() { return build_oauth_client([] { return orvex_http::Client::create(); }); }

OAuthClient build_oauth_client(const OAuthClient::Factory& make) {
  // The time-outs are settings of each request, which cannot make building fail, so every
  // fallback keeps them: no call to the sign-in service may hang.
  OAuthClient client;
  client.connect_timeout_ = kConnectTimeout;
  client.request_timeout_ = kRequestTimeout;
  client.default_headers_ = {
      {"User-Agent",
       "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/120.0.0.0 Safari/537.36"},
      {"Accept", "application/json, text/plain, */*"},
      {"Accept-Language", "en-US,en;q=0.9"},
  };
  auto made = make();
  if (!made) {
    ORVEX_LOG_WARN(kLogTarget, "Failed to build OAuth HTTP client: {}, using defaults", made.error());
    client.default_headers_.clear();
    made = make();
  }
  if (!made) {
    ORVEX_LOG_ERROR(kLogTarget, "Failed to build default HTTP client: {}", made.error());
    made = make();
  }
  if (made) {
    client.http_ = std::move(*made);
  } else {
    client.failure_ = std::move(made.error());
  }
  return client;
}

Task<std::expected<TokenData, std::string>> exchange_code(OAuthClient client, std::string token_endpoint,
                                                          std::string code, std::string redirect_uri,
                                                          std::string code_verifier) {
  std::string form = form_encode({{"grant_type", "authorization_code"},
                                  {"code", code},
                                  {"redirect_uri", redirect_uri},
                                  {"client_id", kClientId},
                                  {"code_verifier", code_verifier}});
  auto answer = co_await client.post_form(std::move(token_endpoint), std::move(form));
  if (!answer) co_return std::unexpected("Token exchange request failed: " + answer.error());
  if (!is_success(answer->head.status)) {
    co_return std::unexpected(
        fmt::format("Token exchange failed ({}): {}", status_text(answer->head.status), answer->body.value_or("")));
  }
  if (!answer->body) co_return std::unexpected("Failed to parse token response: " + answer->body.error());
  auto decoded = orvex_json::from_text<TokenResponse>(*answer->body);
  if (!decoded) co_return std::unexpected("Failed to parse token response: " + decoded.error().to_string());

  TokenData tokens;
  if (decoded->id_token) tokens.id_token = id_token_or_empty(*decoded->id_token);
  tokens.access_token = std::move(decoded->access_token);
  tokens.refresh_token = decoded->refresh_token.value_or("");
  tokens.account_id = tokens.id_token.chatgpt_account_id;
  co_return tokens;
}

void RefreshedTokens::apply(TokenData& tokens) const {
  tokens.update_from_refresh(access_token, refresh_token, id_token);
}

Task<std::expected<RefreshedTokens, AuthError>> request_refresh(OAuthClient client, std::string issuer,
                                                                std::string refresh_token) {
  using namespace error;
  std::string form =
      form_encode({{"client_id", kClientId}, {"grant_type", "refresh_token"}, {"refresh_token", refresh_token}});
  auto answer = co_await client.post_form(token_endpoint(issuer), std::move(form));
  if (!answer) co_return std::unexpected(AuthError{auth::Network{std::move(answer.error())}});

  if (is_success(answer->head.status)) {
    if (!answer->body) co_return std::unexpected(AuthError{auth::Network{std::move(answer->body.error())}});
    auto decoded = orvex_json::from_text<TokenResponse>(*answer->body);
    if (!decoded) {
      co_return std::unexpected(AuthError{auth::Network{"error decoding response body: " + decoded.error().to_string()}});
    }
    RefreshedTokens refreshed{.access_token = std::move(decoded->access_token),
                              .refresh_token = std::move(decoded->refresh_token)};
    if (decoded->id_token) refreshed.id_token = id_token_or_empty(*decoded->id_token);
    co_return refreshed;
  }

  const std::string text = answer->body.value_or("");
  if (auto refusal = orvex_json::from_text<OAuthErrorResponse>(text)) {
    co_return std::unexpected(AuthError{auth::RefreshFailed{
        RefreshTokenError::from_error_code(refusal->error, refusal->error_description.value_or(""))}});
  }
  if (answer->head.status == 401) {
    co_return std::unexpected(AuthError{auth::RefreshFailed{RefreshTokenError{refresh::Expired{}}}});
  }
  co_return std::unexpected(AuthError{auth::RefreshFailed{RefreshTokenError{refresh::Network{text}}}});
}

struct DeviceCodeAuth::Held {
  std::optional<TokenData> tokens;
  std::optional<orvex_clock::WallTime> last_refresh;
};

DeviceCodeAuth DeviceCodeAuth::with_tokens(TokenData tokens, std::optional<orvex_clock::WallTime> last_refresh) {
  DeviceCodeAuth auth;
  auth.held_ = std::make_shared<const Held>(Held{std::move(tokens), last_refresh});
  return auth;
}

Task<std::optional<TokenData>> DeviceCodeAuth::get_tokens() const {
  const std::shared_ptr<const Held> held = held_;
  co_return held->tokens;
}

std::optional<orvex_clock::WallTime> DeviceCodeAuth::last_refresh() const { return held_->last_refresh; }

Task<std::expected<std::string, AuthError>> DeviceCodeAuth::get_access_token() const {
  const std::shared_ptr<const Held> held = held_;
  if (!held->tokens) co_return std::unexpected(AuthError{error::auth::NotAuthenticated{}});
  co_return held->tokens->access_token;
}

}  // namespace orvex_codex_auth::oauth
