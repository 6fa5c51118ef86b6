#include "libs/agent/provider/codex-client/error.h"

#include <fmt/format.h>

#include <type_traits>
#include <utility>

#include "libs/agent/provider/codex-client/events.h"
#include "libs/platform/json/codec.h"

namespace orvex_codex_client::error {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The error of a refused status, with `message` as its text; none for a status that has no
// alternative of its own.
std::optional<ApiError> by_status(std::uint16_t status, std::string message) {
  switch (status) {
    case 400: return ApiError{api::BadRequest{std::move(message)}};
    case 401: return ApiError{api::Unauthorized{std::move(message)}};
    case 403: return ApiError{api::Forbidden{std::move(message)}};
    case 404: return ApiError{api::NotFound{std::move(message)}};
    case 429: return ApiError{api::RateLimited{std::move(message), std::nullopt}};
    case 503: return ApiError{api::ServiceUnavailable{}};
    default: break;
  }
  if (status >= 500 && status <= 599) return ApiError{api::ServerError{status, std::move(message)}};
  return std::nullopt;
}

}  // namespace

std::string ApiError::to_string() const {
  return std::visit(
      Overloaded{
          [](const api::AdmissionFailed& e) { return "Request admission failed: " + e.text; },
          [](const api::ConnectorFailed& e) { return "Connector failed before HTTP delivery: " + e.error.text; },
          [](const api::Interrupted& e) {
            return std::string(orvex_http::native_watch::to_string(e.interruption));
          },
          [](const api::Authentication& e) { return "Authentication error: " + e.text; },
          [](const api::Unauthorized& e) { return "Unauthorized: " + e.text; },
          [](const api::Forbidden& e) { return "Forbidden: " + e.text; },
          [](const api::BadRequest& e) { return "Bad request: " + e.text; },
          [](const api::NotFound& e) { return "Not found: " + e.text; },
          [](const api::RateLimited& e) {
            if (e.retry_after) return fmt::format("Rate limited. Retry after {} seconds", *e.retry_after);
            return std::string("Rate limited. Try again later");
          },
          [](const api::QuotaExceeded& e) { return "Quota exceeded: " + e.text; },
          [](const api::ServerError& e) { return fmt::format("Server error ({}): {}", e.status, e.message); },
          [](const api::ServiceUnavailable&) { return std::string("Service unavailable"); },
          [](const api::Network& e) { return "Network error: " + e.error.text; },
          [](const api::Timeout&) { return std::string("Request timeout"); },
          [](const api::StreamCut& e) {
            return fmt::format("the reply was cut off after {} ms and {} events: {}", e.elapsed_ms, e.events,
                               e.detail);
          },
          [](const api::InvalidHeaderValue&) { return std::string("Invalid header value"); },
          [](const api::Json& e) { return "JSON error: " + e.text; },
          [](const api::Stream& e) { return "Stream error: " + e.text; },
          [](const api::SseParse& e) { return "SSE parsing error: " + e.text; },
          [](const api::UnexpectedResponse& e) { return "Unexpected response: " + e.text; },
          [](const api::Io& e) { return "IO error: " + e.error.message(); },
          [](const api::Credentials& e) { return "Authentication error: " + e.error.to_string(); },
      },
      value);
}

ApiError ApiError::from_response(std::uint16_t status, std::string_view body) {
  if (auto parsed = orvex_json::from_text<events::ErrorResponse>(body)) {
    const events::ErrorDetail& detail = parsed->error;
    std::string message = detail.message ? *detail.message : detail.code.value_or(std::string());
    if (status == 429 && detail.code &&
        (detail.code->find("quota") != std::string::npos || detail.code->find("billing") != std::string::npos)) {
      return ApiError{api::QuotaExceeded{std::move(message)}};
    }
    if (auto made = by_status(status, std::move(message))) return std::move(*made);
  }
  if (auto made = by_status(status, std::string(body))) return std::move(*made);
  std::string_view reason = orvex_http::standard_reason(status);
  if (reason.empty()) reason = "<unknown status code>";
  return ApiError{api::UnexpectedResponse{fmt::format("{} {}: {}", status, reason, body)}};
}

}  // namespace orvex_codex_client::error
