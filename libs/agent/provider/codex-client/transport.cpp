#include "libs/agent/provider/codex-client/transport.h"

#include <utility>

#include "libs/platform/log/log.h"

namespace orvex_codex_client::transport {

namespace {

error::ApiError build_failure(std::string text) {
  return error::ApiError{error::api::Network{orvex_http::Error::other_error(std::move(text))}};
}

}  // namespace

std::expected<orvex_http::Client, std::string> HttpTransport::build_client(orvex_http::ClientOptions options) {
  return orvex_http::Client::create(options);
}

HttpTransport HttpTransport::with_timeout(std::chrono::milliseconds timeout, const Factory& make) {
  HttpTransport transport;
  transport.timeout_ = timeout;
  Lane& lane = transport.main_;
  lane.connect_timeout = kConnectTimeout;
  auto made = make(kPooled);
  if (!made) {
    ORVEX_LOG_WARN(kLogTarget, "Failed to build HTTP client with custom config: {}", made.error());
    // Every setting back to the HTTP client's defaults.
    lane.connect_timeout = {};
    made = make({});
  }
  if (!made) {
    ORVEX_LOG_ERROR(kLogTarget, "Failed to build default HTTP client: {}", made.error());
    made = make({});
  }
  if (made) {
    lane.client = std::move(*made);
  } else {
    lane.failure = std::move(made.error());
  }
  return transport;
}

std::expected<HttpTransport, error::ApiError> HttpTransport::with_native_recovery(HttpTransport transport,
                                                                                  const Factory& make) {
  auto made = make(kPooled);
  if (!made) return std::unexpected(build_failure(std::move(made.error())));
  transport.recovery_ = Lane{.client = std::move(*made),
                             .failure = {},
                             .connect_timeout = kConnectTimeout,
                             .transfer_timeout = {},
                             .max_redirects = 0};
  return transport;
}

std::expected<HttpTransport, error::ApiError> HttpTransport::for_discovery(const Factory& make) {
  auto made = make({});
  if (!made) return std::unexpected(build_failure(std::move(made.error())));
  HttpTransport transport;
  transport.timeout_ = kDiscoveryTimeout;
  transport.main_ = Lane{.client = std::move(*made),
                         .failure = {},
                         .connect_timeout = {},
                         .transfer_timeout = kDiscoveryTimeout,
                         .max_redirects = 0};
  return transport;
}

orvex_http::Request HttpTransport::request_for(bool recovery) const {
  const Lane& chosen = lane(recovery);
  orvex_http::Request request;
  request.connect_timeout = chosen.connect_timeout;
  request.transfer_timeout = chosen.transfer_timeout;
  request.max_redirects = chosen.max_redirects;
  return request;
}

std::expected<orvex_http::Response, orvex_http::Error> HttpTransport::send(orvex_http::Request request,
                                                                           bool recovery) const {
  const Lane& chosen = lane(recovery);
  if (!chosen.client) return std::unexpected(orvex_http::Error::other_error(chosen.failure));
  return chosen.client->send(std::move(request));
}

}  // namespace orvex_codex_client::transport
