#include "libs/platform/http/address_gate.h"

#include <utility>

namespace orvex_http {

orvex_engine::Task<Pinned> send_pinned(Client client, Request request, std::vector<std::string> addresses) {
  Pinned pinned{.response = std::nullopt,
                .head = std::unexpected(Error::other_error("there is no address to connect to"))};
  for (std::string& address : addresses) {
    Request attempt = request;
    attempt.resolve_to = std::move(address);
    pinned.response.emplace(client.send(std::move(attempt)));
    pinned.head = co_await pinned.response->head();
    if (pinned.head || !pinned.head.error().is_connect() || pinned.head.error().is_timeout()) break;
  }
  co_return pinned;
}

}  // namespace orvex_http
