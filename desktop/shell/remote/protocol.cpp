#include "desktop/shell/remote/protocol.h"

namespace shell_remote::protocol {

std::string to_text(const RemoteResponse& response) {
  std::string out;
  out.reserve(128);
  orvex_json::write(out, response);
  return out;
}

std::expected<RemoteRequest, RemoteResponse> read_request(std::string_view text) {
  auto request = orvex_json::from_text<RemoteRequest>(text);
  if (!request) return std::unexpected(RemoteResponse::error_of("", "invalid_request", request.error().to_string()));
  return std::move(*request);
}

}  // namespace shell_remote::protocol
