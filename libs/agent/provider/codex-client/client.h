// The Codex client: the credentials behind an auth manager, the endpoint that serves them and the
// HTTP transport. It answers which endpoint a call goes to, which URL a path maps to and which
// headers go out; the Responses stream and the model discovery are built on it.
//
// Every header of a call, later ones winning: the endpoint's fixed headers, the caller's extra
// headers, "authorization", "chatgpt-account-id" (ChatGPT credentials only), then whatever the
// caller sets on the headers it gets back.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/agent/provider/codex-auth/manager.h"
#include "libs/agent/provider/codex-client/error.h"
#include "libs/agent/provider/codex-client/models.h"
#include "libs/agent/provider/codex-client/provider.h"
#include "libs/agent/provider/codex-client/requests.h"
#include "libs/agent/provider/codex-client/transport.h"
#include "libs/platform/engine/task.h"
#include "libs/protocol/types/models-api/openai_compat.h"

namespace orvex_codex_client {

// What `authenticated_headers` hands back: the credentials used, the endpoint chosen for them
// and the headers of one call.
struct AuthenticatedHeaders {
  orvex_codex_auth::CodexAuth auth;
  provider::Provider provider;
  provider::Headers headers;
};

// Immutable once made; copies share the auth manager and the HTTP clients.
class CodexClient {
 public:
  // The OpenAI API endpoint, over `HttpTransport::with_timeout` of `transport::kCodexTimeout`.
  static CodexClient create(std::shared_ptr<orvex_codex_auth::manager::AuthManager> auth,
                            provider::Endpoints endpoints = {});
  // The given endpoint, the transport as in `create`.
  static CodexClient with_provider(std::shared_ptr<orvex_codex_auth::manager::AuthManager> auth,
                                   provider::Provider provider, provider::Endpoints endpoints = {});
  // The client with a native-recovery client in its transport; `Network` when that cannot be built.
  static std::expected<CodexClient, error::ApiError> with_native_recovery(CodexClient client);

  const provider::Provider& provider() const { return provider_; }
  const transport::HttpTransport& transport() const { return transport_; }
  const provider::Endpoints& endpoints() const { return endpoints_; }
  // The duration the transport keeps.
  std::chrono::milliseconds timeout() const { return transport_.timeout(); }

  // The ChatGPT backend for ChatGPT credentials when this client's endpoint is named "openai";
  // a copy of this client's endpoint otherwise.
  provider::Provider provider_for_auth(const orvex_codex_auth::CodexAuth& auth) const;

  // The manager's credentials, ChatGPT tokens refreshed by it when stale (the only refresh there
  // is): `Credentials` on its error (a failed refresh among them), `Unauthorized` "Not
  // authenticated" when there are none.
  orvex_engine::Task<std::expected<orvex_codex_auth::CodexAuth, error::ApiError>> current_auth() const;

  // The credentials, their endpoint and the headers of one call: the endpoint's headers merged
  // with `extra`, then "authorization" ("Bearer " and the API key or the fresh access token)
  // and, for ChatGPT credentials, "chatgpt-account-id". A value holding a control byte is
  // `InvalidHeaderValue`.
  orvex_engine::Task<std::expected<AuthenticatedHeaders, error::ApiError>> authenticated_headers(
      provider::Headers extra) const;

  // The body of a GET of `path` on the endpoint of the current credentials, read whole up to
  // `limit` bytes (a body of exactly `limit` is accepted). The waits for the reply end at
  // `deadline` with `Timeout`, as do the transfer's own time-outs.
  orvex_engine::Task<std::expected<std::string, error::ApiError>> get_bounded(
      std::string path, std::size_t limit, std::chrono::steady_clock::time_point deadline) const;

  // The models the current credentials may use, from the endpoint's catalogue, fetched within
  // `limit` (`Timeout` after it).
  orvex_engine::Task<std::expected<std::vector<models_api::openai_compat::OpenAIModel>, error::ApiError>> models(
      std::chrono::milliseconds limit = models::kDiscoveryLimit) const;

 private:
  CodexClient(std::shared_ptr<orvex_codex_auth::manager::AuthManager> auth, provider::Provider provider,
              provider::Endpoints endpoints);

  std::shared_ptr<orvex_codex_auth::manager::AuthManager> auth_;
  provider::Provider provider_;
  provider::Endpoints endpoints_;
  transport::HttpTransport transport_;
};

// Whether a header value has no control byte: bytes 0 to 8, 10 to 31 and 127 are refused, a tab
// is allowed.
bool is_valid_header_value(std::string_view value) noexcept;

// Sets `name` (stored in lower case) to `value`, replacing every earlier value of that name.
void set_header(provider::Headers& headers, std::string_view name, std::string value);

// For each name of `extra`, in its order, the target's values of that name are replaced by
// extra's first value of it; later values of the same name in `extra` are dropped.
void merge_headers(provider::Headers& target, const provider::Headers& extra);

// What a request-phase record says of a response: ("status", the code), then ("requestId", …)
// from the first of "x-request-id", "openai-request-id" and "request-id" that is present with a
// printable value (tab or bytes 32 to 126).
std::vector<std::pair<std::string_view, std::string>> header_facts(int status,
                                                                   std::span<const orvex_http::Header> headers);

// The request without "max_output_tokens" when it goes to the ChatGPT backend (the endpoint is
// named "chatgpt" or the credentials are ChatGPT tokens), else unchanged.
requests::ResponsesApiRequest prepare_request_for_provider(requests::ResponsesApiRequest request,
                                                           const provider::Provider& provider,
                                                           const orvex_codex_auth::CodexAuth& auth);

}  // namespace orvex_codex_client
