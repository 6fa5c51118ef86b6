// How the HTTP adapters talk to their providers: the client an adapter builds once (its fixed
// headers and the request settings of its route) and the sending of one request.
//
// Every adapter shares one process-wide `orvex_http::Client`, made on first use, so that no
// adapter starts a thread or a connection pool of its own. A native route (an adapter made
// through its native constructor, which sends straight to the provider's own endpoint) follows no
// redirects, gives connecting 30 seconds, and sends under the suspend-clock watch: a request in
// flight while the machine slept fails instead of hanging, and a failure says whether the request
// certainly never left the machine. Any other route keeps the HTTP client's defaults and fails a
// transfer that receives no byte for 600 seconds.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "libs/agent/provider/orvexcode-provider/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/http/client.h"
#include "libs/platform/http/native_watch.h"
#include "libs/platform/http/suspend_clock.h"

namespace orvexcode_provider::connectivity {

// The connect time-out of a native route.
inline constexpr std::chrono::seconds kNativeConnectTimeout{30};
// Without a byte for this long a transfer of a non-native route fails (native bodies are watched
// instead).
inline constexpr std::chrono::seconds kReadTimeout{600};

// A header sent with every request of a client. A sensitive one (a credential) never shows its
// value in logs.
struct DefaultHeader {
  std::string name;
  std::string value;
  bool sensitive = false;
};

// An adapter's client: its default headers and the settings of its route over the shared HTTP
// client. Copies are cheap enough and independent.
class Client {
 public:
  bool native() const noexcept { return native_; }
  const std::vector<DefaultHeader>& headers() const noexcept { return headers_; }

  // A request to `url` carrying the default headers (first, in their order) and the route's
  // settings. The caller adds its body and further headers.
  orvex_http::Request request(std::string method, std::string url) const;

  // For logs: the route and the headers, each sensitive value shown as "Sensitive".
  std::string debug_string() const;

 private:
  friend std::expected<Client, error::ProviderError> client(std::vector<DefaultHeader> headers, bool native);
  Client(std::vector<DefaultHeader> headers, bool native) : headers_(std::move(headers)), native_(native) {}

  std::vector<DefaultHeader> headers_;
  bool native_ = false;
};

// The client of an adapter. Fails with `Provider` carrying the HTTP client's own text when the
// shared HTTP client cannot be started.
std::expected<Client, error::ProviderError> client(std::vector<DefaultHeader> headers, bool native);

// Sends `request` through the shared HTTP client and awaits its head; any status is a success (the
// adapter judges it). Native: the wait is watched (a wake from sleep is `Io` "The system resumed
// during the request", even when the head had come), and a failure that provably never reached
// the server is `ConnectionUnavailable`. Every other failure is `RequestFailed`. `source`
// replaces the system's clocks (tests); null: the system's. Build the request in a statement of
// its own before awaiting this.
orvex_engine::Task<std::expected<orvex_http::native_watch::Answered, error::ProviderError>> send(
    orvex_http::Request request, bool native,
    std::shared_ptr<const orvexcode_util::suspend_clock::Source> source = nullptr);

}  // namespace orvexcode_provider::connectivity
