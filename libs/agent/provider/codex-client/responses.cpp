#include "libs/agent/provider/codex-client/responses.h"

#include <chrono>
#include <utility>

#include "libs/agent/provider/request-phases/admission.h"
#include "libs/agent/provider/request-phases/phases.h"
#include "libs/platform/http/body.h"
#include "libs/platform/http/native_watch.h"

namespace orvex_codex_client {

using error::ApiError;
namespace api = error::api;

namespace {

// The most of a refusal's body that is read for its message.
constexpr std::size_t kRefusalBodyLimit = 64 * 1024;

// The authority a credential is admitted under: a key kept in a file, or the ChatGPT account the
// request names; none for a key from anywhere else.
std::optional<orvex_request_phases::admission::CredentialAuthority> authority_of(
    const orvex_codex_auth::CodexAuth& auth, const std::vector<orvex_http::Header>& headers) {
  namespace admission = orvex_request_phases::admission;
  if (const auto* key = auth.api_key()) {
    if (key->origin != orvex_codex_auth::CodexAuth::ApiKey::kFromFile) return std::nullopt;
    return admission::derive("stored_key", std::nullopt);
  }
  std::optional<std::string_view> account;
  for (const orvex_http::Header& header : headers) {
    if (header.name == "chatgpt-account-id") account = header.value;
  }
  return admission::derive("chatgpt_subscription", account);
}

}  // namespace

orvex_engine::Task<std::expected<streaming::ResponseStream, ApiError>> ResponsesClient::stream(
    requests::ResponsesApiRequest request, requests::ResponsesOptions options) const {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point started = Clock::now();
  const bool native = client_.transport().native_recovery();

  std::expected<AuthenticatedHeaders, ApiError> authenticated =
      co_await client_.authenticated_headers(std::move(options.extra_headers));
  if (!authenticated) co_return std::unexpected(std::move(authenticated.error()));
  std::vector<orvex_http::Header>& headers = authenticated->headers;

  const std::string url = authenticated->provider.url_for_path("responses");
  set_header(headers, "content-type", "application/json");
  set_header(headers, "accept", "text/event-stream");
  set_header(headers, "accept-encoding", "identity");
  if (request.prompt_cache_key) set_header(headers, "session_id", *request.prompt_cache_key);
  if (options.conversation_id) set_header(headers, "x-conversation-id", *options.conversation_id);
  for (const orvex_http::Header& header : headers) {
    if (!is_valid_header_value(header.value)) co_return std::unexpected(ApiError{api::InvalidHeaderValue{}});
  }

  const requests::ResponsesApiRequest prepared =
      prepare_request_for_provider(std::move(request), authenticated->provider, authenticated->auth);
  std::string body = requests::to_json(prepared);

  orvex_request_phases::mark("auth", started);
  const Clock::time_point sending = Clock::now();

  if (native) {
    namespace admission = orvex_request_phases::admission;
    const auto authority = authority_of(authenticated->auth, headers);
    // Two statements, not one conditional: GCC 12 mishandles a co_await in each arm of ?:.
    admission::Admitted admitted;
    if (authority) {
      admitted = co_await admission::admit(*authority);
    } else {
      admitted = co_await admission::admit_unidentified();
    }
    if (!admitted) co_return std::unexpected(ApiError{api::AdmissionFailed{std::move(admitted.error())}});
  }

  orvex_http::Request post = client_.transport().request_for(native);
  post.method = "POST";
  post.url = url;
  post.headers = std::move(headers);
  post.body = std::move(body);
  // Unwatched, a reply that goes silent ends at the read time-out; watched, the stall watch
  // serves instead, on the awake clock.
  if (!native) post.read_timeout = std::chrono::duration_cast<std::chrono::seconds>(client_.timeout());
  std::expected<orvex_http::Response, orvex_http::Error> sent = client_.transport().send(std::move(post), native);
  if (!sent) co_return std::unexpected(ApiError{api::Network{std::move(sent.error())}});
  std::expected<orvex_http::native_watch::Answered, orvex_http::native_watch::WatchError> answered =
      co_await orvex_http::native_watch::patient(std::move(*sent), native);
  if (!answered) {
    const orvex_http::native_watch::WatchError& failure = answered.error();
    if (const auto* interruption = failure.interruption()) {
      co_return std::unexpected(ApiError{api::Interrupted{*interruption}});
    }
    const orvex_http::Error& http = *failure.http();
    if (orvex_http::native_watch::definitely_unsent(http, native)) {
      co_return std::unexpected(ApiError{api::ConnectorFailed{http}});
    }
    co_return std::unexpected(ApiError{api::Network{http}});
  }

  orvex_request_phases::mark("send", sending);
  const orvex_http::Head& head = answered->head;
  orvex_request_phases::mark("headers", Clock::now(), header_facts(head.status, head.headers));

  if (head.status >= 200 && head.status <= 299) {
    co_return streaming::ResponseStream(streaming::SseStream::from_response_policy(std::move(answered->response), native));
  }
  const std::uint16_t status = static_cast<std::uint16_t>(head.status);
  std::expected<orvex_http::BoundedBody, orvex_http::Error> refusal =
      co_await orvex_http::read_bounded(answered->response, kRefusalBodyLimit);
  const std::string text = refusal ? orvex_http::body_text(refusal->bytes, head.header("content-type")) : std::string();
  co_return std::unexpected(ApiError::from_response(status, text));
}

}  // namespace orvex_codex_client
