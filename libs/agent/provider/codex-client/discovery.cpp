// Model discovery's bounded, time-limited GET.
#include <optional>
#include <utility>

#include "libs/agent/provider/codex-client/client.h"
#include "libs/platform/http/body.h"

namespace orvex_codex_client {

namespace api = error::api;

namespace {

error::ApiError send_failure(orvex_http::Error error) {
  if (error.is_timeout()) return error::ApiError{api::Timeout{}};
  return error::ApiError{api::Network{std::move(error)}};
}

}  // namespace

orvex_engine::Task<std::expected<std::string, error::ApiError>> CodexClient::get_bounded(
    std::string path, std::size_t limit, std::chrono::steady_clock::time_point deadline) const {
  auto authenticated = co_await authenticated_headers({});
  if (!authenticated) co_return std::unexpected(std::move(authenticated.error()));
  provider::Headers headers = std::move(authenticated->headers);
  set_header(headers, "accept", "application/json");

  auto discovery = transport::HttpTransport::for_discovery();
  if (!discovery) co_return std::unexpected(std::move(discovery.error()));
  // The credentials may have taken a token refresh: the limit counts from before that.
  if (std::chrono::steady_clock::now() >= deadline) co_return std::unexpected(error::ApiError{api::Timeout{}});

  orvex_http::Request request = discovery->request_for(false);
  request.url = authenticated->provider.url_for_path(path);
  request.headers = std::move(headers);
  auto sent = discovery->send(std::move(request), false);
  if (!sent) co_return std::unexpected(send_failure(std::move(sent.error())));
  orvex_http::Response& response = *sent;

  std::optional<std::expected<orvex_http::Head, orvex_http::Error>> head = co_await response.head_until(deadline);
  if (!head) co_return std::unexpected(error::ApiError{api::Timeout{}});
  if (!*head) co_return std::unexpected(send_failure(std::move(head->error())));
  const int status = (*head)->status;
  if (status < 200 || status > 299) {
    co_return std::unexpected(
        error::ApiError::from_response(static_cast<std::uint16_t>(status), "provider discovery request failed"));
  }

  auto read = co_await orvex_http::read_bounded(response, limit, deadline);
  if (!read) co_return std::unexpected(send_failure(std::move(read.error())));
  if (read->cut) {
    co_return std::unexpected(error::ApiError{api::UnexpectedResponse{"provider discovery response is too large"}});
  }
  co_return std::move(read->bytes);
}

}  // namespace orvex_codex_client
