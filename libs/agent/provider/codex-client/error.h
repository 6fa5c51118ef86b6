// The error value of the Responses client, with its display texts and the mapping of a refused
// HTTP reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "libs/agent/provider/codex-auth/error.h"
#include "libs/platform/http/client.h"
#include "libs/platform/http/native_watch.h"

namespace orvex_codex_client::error {

namespace api {
struct AdmissionFailed {
  std::string text;
};
// The send failed before anything reached the server.
struct ConnectorFailed {
  orvex_http::Error error;
};
struct Interrupted {
  orvex_http::native_watch::Interruption interruption;
};
struct Authentication {
  std::string text;
};
struct Unauthorized {
  std::string text;
};
struct Forbidden {
  std::string text;
};
struct BadRequest {
  std::string text;
};
struct NotFound {
  std::string text;
};
struct RateLimited {
  std::string message;
  std::optional<std::uint64_t> retry_after;
};
struct QuotaExceeded {
  std::string text;
};
struct ServerError {
  std::uint16_t status = 0;
  std::string message;
};
struct ServiceUnavailable {};
struct Network {
  orvex_http::Error error;
};
struct Timeout {};
struct StreamCut {
  std::size_t elapsed_ms = 0;
  std::size_t events = 0;
  bool timed_out = false;
  std::string detail;
};
struct InvalidHeaderValue {};
// The JSON reader's message.
struct Json {
  std::string text;
};
struct Stream {
  std::string text;
};
struct SseParse {
  std::string text;
};
struct UnexpectedResponse {
  std::string text;
};
struct Io {
  std::error_code error;
};
struct Credentials {
  orvex_codex_auth::error::AuthError error;
};
}  // namespace api

struct ApiError {
  using Variant =
      std::variant<api::AdmissionFailed, api::ConnectorFailed, api::Interrupted, api::Authentication,
                   api::Unauthorized, api::Forbidden, api::BadRequest, api::NotFound, api::RateLimited,
                   api::QuotaExceeded, api::ServerError, api::ServiceUnavailable, api::Network, api::Timeout,
                   api::StreamCut, api::InvalidHeaderValue, api::Json, api::Stream, api::SseParse,
                   api::UnexpectedResponse, api::Io, api::Credentials>;
  Variant value;

  template <class V>
  bool is() const {
    return std::holds_alternative<V>(value);
  }
  template <class V>
  const V* get() const {
    return std::get_if<V>(&value);
  }

  // The display text of the alternative.
  std::string to_string() const;

  // The error of a reply whose status is not a success, from its status and body text.
  static ApiError from_response(std::uint16_t status, std::string_view body);
};

}  // namespace orvex_codex_client::error
