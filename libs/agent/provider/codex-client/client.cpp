#include "libs/agent/provider/codex-client/client.h"

#include <algorithm>
#include <array>
#include <optional>

#include "libs/platform/text/ascii.h"

namespace orvex_codex_client {

using orvex_codex_auth::CodexAuth;
using orvex_engine::Task;
namespace api = error::api;

namespace {

error::ApiError unauthorized(std::string text) { return error::ApiError{api::Unauthorized{std::move(text)}}; }
error::ApiError authentication(std::string text) { return error::ApiError{api::Authentication{std::move(text)}}; }

bool is_printable(std::string_view value) {
  return std::ranges::all_of(value, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 32 && byte <= 126);
  });
}

// The account id of ChatGPT credentials, read from a copy of their token data.
Task<std::expected<std::string, error::ApiError>> chatgpt_account_id(const CodexAuth& auth) {
  const CodexAuth::Chatgpt* chatgpt = auth.chatgpt();
  if (chatgpt == nullptr)
    co_return std::unexpected(authentication("ChatGPT account ID requested for non-ChatGPT auth"));
  std::optional<orvex_codex_auth::token::TokenData> tokens = co_await chatgpt->get_tokens();
  if (!tokens) co_return std::unexpected(unauthorized("ChatGPT auth token data is missing"));
  std::optional<std::string> id = tokens->chatgpt_account_id();
  if (!id) co_return std::unexpected(unauthorized("ChatGPT account ID is missing from Codex auth"));
  co_return std::move(*id);
}

}  // namespace

CodexClient::CodexClient(std::shared_ptr<orvex_codex_auth::manager::AuthManager> auth, provider::Provider provider,
                         provider::Endpoints endpoints)
    : auth_(std::move(auth)),
      provider_(std::move(provider)),
      endpoints_(std::move(endpoints)),
      transport_(transport::HttpTransport::with_timeout(transport::kCodexTimeout)) {}

CodexClient CodexClient::create(std::shared_ptr<orvex_codex_auth::manager::AuthManager> auth,
                                provider::Endpoints endpoints) {
  provider::Provider api = provider::Provider::openai(endpoints);
  return CodexClient(std::move(auth), std::move(api), std::move(endpoints));
}

CodexClient CodexClient::with_provider(std::shared_ptr<orvex_codex_auth::manager::AuthManager> auth,
                                       provider::Provider provider, provider::Endpoints endpoints) {
  return CodexClient(std::move(auth), std::move(provider), std::move(endpoints));
}

std::expected<CodexClient, error::ApiError> CodexClient::with_native_recovery(CodexClient client) {
  auto recovering = transport::HttpTransport::with_native_recovery(std::move(client.transport_));
  if (!recovering) return std::unexpected(std::move(recovering.error()));
  client.transport_ = std::move(*recovering);
  return client;
}

provider::Provider CodexClient::provider_for_auth(const CodexAuth& auth) const {
  if (provider_.name == "openai" && auth.chatgpt() != nullptr) return provider::Provider::chatgpt(endpoints_);
  return provider_;
}

Task<std::expected<CodexAuth, error::ApiError>> CodexClient::current_auth() const {
  auto got = co_await auth_->auth();
  if (!got) co_return std::unexpected(error::ApiError{api::Credentials{std::move(got.error())}});
  if (!*got) co_return std::unexpected(unauthorized("Not authenticated"));
  co_return std::move(**got);
}

Task<std::expected<AuthenticatedHeaders, error::ApiError>> CodexClient::authenticated_headers(
    provider::Headers extra) const {
  auto auth = co_await current_auth();
  if (!auth) co_return std::unexpected(std::move(auth.error()));
  provider::Provider chosen = provider_for_auth(*auth);

  std::string token;
  if (const CodexAuth::ApiKey* key = auth->api_key()) {
    token = key->key;
  } else {
    // The manager refreshed stale tokens before handing them out; the holder itself never does.
    auto access = co_await auth->chatgpt()->get_access_token();
    if (!access) co_return std::unexpected(authentication(access.error().to_string()));
    token = std::move(*access);
  }

  provider::Headers headers = chosen.headers;
  merge_headers(headers, extra);
  std::string bearer = "Bearer " + token;
  if (!is_valid_header_value(bearer)) co_return std::unexpected(error::ApiError{api::InvalidHeaderValue{}});
  set_header(headers, "authorization", std::move(bearer));

  if (auth->chatgpt() != nullptr) {
    auto id = co_await chatgpt_account_id(*auth);
    if (!id) co_return std::unexpected(std::move(id.error()));
    if (!is_valid_header_value(*id)) co_return std::unexpected(error::ApiError{api::InvalidHeaderValue{}});
    set_header(headers, "chatgpt-account-id", std::move(*id));
  }
  co_return AuthenticatedHeaders{std::move(*auth), std::move(chosen), std::move(headers)};
}

bool is_valid_header_value(std::string_view value) noexcept {
  return std::ranges::none_of(value, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 32 && byte != '\t') || byte == 127;
  });
}

void set_header(provider::Headers& headers, std::string_view name, std::string value) {
  std::string lower = orvex_text::ascii_lower(name);
  auto first = std::ranges::find(headers, lower, &orvex_http::Header::name);
  if (first == headers.end()) {
    headers.push_back({std::move(lower), std::move(value)});
    return;
  }
  first->value = std::move(value);
  headers.erase(std::remove_if(std::next(first), headers.end(),
                               [&](const orvex_http::Header& header) { return header.name == lower; }),
                headers.end());
}

void merge_headers(provider::Headers& target, const provider::Headers& extra) {
  std::vector<std::string> merged;
  for (const orvex_http::Header& header : extra) {
    std::string lower = orvex_text::ascii_lower(header.name);
    if (std::ranges::find(merged, lower) != merged.end()) continue;
    set_header(target, lower, header.value);
    merged.push_back(std::move(lower));
  }
}

std::vector<std::pair<std::string_view, std::string>> header_facts(int status,
                                                                   std::span<const orvex_http::Header> headers) {
  std::vector<std::pair<std::string_view, std::string>> facts;
  facts.emplace_back("status", std::to_string(status));
  static constexpr std::array<std::string_view, 3> kRequestIds = {"x-request-id", "openai-request-id", "request-id"};
  for (std::string_view name : kRequestIds) {
    auto found = std::ranges::find_if(
        headers, [&](const orvex_http::Header& header) { return orvex_text::ascii_iequal(header.name, name); });
    if (found != headers.end() && is_printable(found->value)) {
      facts.emplace_back("requestId", found->value);
      break;
    }
  }
  return facts;
}

requests::ResponsesApiRequest prepare_request_for_provider(requests::ResponsesApiRequest request,
                                                           const provider::Provider& provider, const CodexAuth& auth) {
  if (provider.name == "chatgpt" || auth.chatgpt() != nullptr) request.max_output_tokens.reset();
  return request;
}

}  // namespace orvex_codex_client
