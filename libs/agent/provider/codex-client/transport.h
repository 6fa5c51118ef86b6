// The HTTP clients of the Codex client and what each of them stands for.
//
// Our HTTP client takes connect time-outs, redirect limits and whole-request time-outs per
// request, so a transport keeps them beside each client and puts them on every request it makes
// (`request_for`). Only the idle-connection pool is a setting of the client itself.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "libs/agent/provider/codex-client/error.h"
#include "libs/platform/http/client.h"

namespace orvex_codex_client::transport {

inline constexpr std::string_view kLogTarget = "orvex_codex_client::transport";

// The duration a Codex client's transport keeps: the read time-out of Responses bodies that are
// not watched natively, since long reasoning may be silent for minutes.
inline constexpr std::chrono::seconds kCodexTimeout{600};
// The discovery client's whole-request time-out, also the duration its transport keeps.
inline constexpr std::chrono::seconds kDiscoveryTimeout{30};
inline constexpr std::chrono::seconds kConnectTimeout{30};
inline constexpr orvex_http::ClientOptions kPooled{.idle_keep = std::chrono::seconds(90), .max_idle_connections = 10};

class HttpTransport {
 public:
  // Builds one HTTP client; tests pass one that fails.
  using Factory = std::function<std::expected<orvex_http::Client, std::string>(orvex_http::ClientOptions)>;
  static std::expected<orvex_http::Client, std::string> build_client(orvex_http::ClientOptions options);

  // The main client: connect time-out 30 s, idle connections kept 90 s, at most 10 of them,
  // redirects followed as the HTTP client does by default. When it cannot be built a warning is
  // logged and a client with every default is used; when that fails too an error is logged and
  // a last plain attempt is made. Never fails: a transport left without a client answers every
  // send with the build error.
  static HttpTransport with_timeout(std::chrono::milliseconds timeout, const Factory& make = build_client);

  // The transport with a native-recovery client added (replacing an earlier one): redirects never
  // followed, connect time-out 30 s, the same pool. `Network` when that client cannot be built.
  static std::expected<HttpTransport, error::ApiError> with_native_recovery(HttpTransport transport,
                                                                            const Factory& make = build_client);

  // The client of model discovery: redirects never followed, a whole-request time-out of 30 s,
  // every other setting the default. `Network` when it cannot be built.
  static std::expected<HttpTransport, error::ApiError> for_discovery(const Factory& make = build_client);

  // The duration given when the transport was made; no client applies it by itself.
  std::chrono::milliseconds timeout() const { return timeout_; }
  // Whether a native-recovery client is present; calls then go through it.
  bool native_recovery() const { return recovery_.has_value(); }

  // A GET request carrying the settings of the client `send` uses for the same `recovery`: the
  // native-recovery client when asked for and present, else the main client.
  orvex_http::Request request_for(bool recovery) const;
  // Sends through that client; the build error when the transport has no client.
  std::expected<orvex_http::Response, orvex_http::Error> send(orvex_http::Request request, bool recovery) const;

 private:
  // One client and the request settings it stands for.
  struct Lane {
    std::optional<orvex_http::Client> client;
    std::string failure;  // why there is no client
    std::chrono::milliseconds connect_timeout{0};
    std::chrono::milliseconds transfer_timeout{0};
    int max_redirects = orvex_http::Request{}.max_redirects;
  };
  const Lane& lane(bool recovery) const { return recovery && recovery_ ? *recovery_ : main_; }

  Lane main_;
  std::optional<Lane> recovery_;
  std::chrono::milliseconds timeout_{0};
};

}  // namespace orvex_codex_client::transport
