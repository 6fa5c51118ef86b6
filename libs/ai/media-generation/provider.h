// What the media calls of the AI services share: the provider failure with its reading of HTTP
// answers and transport errors, Retry-After, data URIs, image type sniffing, which result
// addresses may be downloaded, and the one HTTP client they download with.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/platform/engine/task.h"
#include "libs/platform/http/address_gate.h"
#include "libs/platform/http/client.h"

namespace media_generation::provider {

// A provider failure. The message names what went wrong in the provider's own words and only
// ever reaches the log; packages see the fixed texts it is turned into.
struct Failure {
  enum class Kind : std::uint8_t {
    auth,          // 401, 403
    rate_limited,  // 429, with the wait the provider named
    rejected,      // 400, 413, 415, 422; a model path that is not a model id
    other,         // every other status, transport errors, unreadable answers, download problems
  };
  Kind kind = Kind::other;
  std::optional<std::uint64_t> retry_after{};  // seconds; only with rate_limited
  std::string message;

  static Failure auth(std::string message) { return {Kind::auth, std::nullopt, std::move(message)}; }
  static Failure rate_limited(std::optional<std::uint64_t> seconds, std::string message) {
    return {Kind::rate_limited, seconds, std::move(message)};
  }
  static Failure rejected(std::string message) { return {Kind::rejected, std::nullopt, std::move(message)}; }
  static Failure other(std::string message) { return {Kind::other, std::nullopt, std::move(message)}; }

  // "HTTP <status>: <body, cut at 600 characters with "…">", the kind by the status.
  static Failure from_status(std::uint16_t status, std::optional<std::uint64_t> retry_after, std::string_view body);
  // "<label> timed out: …", "<label> could not connect: …" or "<label> failed: …"; never the
  // request's address.
  static Failure transport(std::string_view label, const orvex_http::Error& error);

  friend bool operator==(const Failure&, const Failure&) = default;
};

// The Retry-After header as whole seconds (the ceiling of a number zero or above); none when it
// is absent, not visible ASCII, negative, or an HTTP date.
std::optional<std::uint64_t> retry_after(const orvex_http::Head& head);
std::optional<std::uint64_t> retry_after_value(std::optional<std::string_view> value);

// "data:<media type>;base64,<standard base64>".
std::string data_uri(std::string_view media_type, std::string_view bytes);

struct DataUri {
  std::string media_type;  // may be empty; parameters before ";base64" stay part of it
  std::string bytes;
};
// A base64 data URI decoded; none for any other text.
std::optional<DataUri> decode_data_uri(std::string_view text);

// "image/png", "image/jpeg", "image/webp" or "image/gif" by the bytes' signature; none otherwise.
std::optional<std::string_view> sniff_mime(std::string_view bytes);

// Which result addresses may be downloaded: https always; plain http only to a loopback host
// ("localhost", "127.0.0.1", "[::1]"), and only when the provider itself is configured on plain
// http to loopback (a test set-up), so that a provider's answer cannot point the program at this
// machine's own services.
bool fetchable(std::string_view address, bool loopback_http);

// Whether a configured base address is plain http on a loopback host.
bool is_loopback_http(std::string_view base);

}  // namespace media_generation::provider

namespace media_generation::download_client {

// The limit for setting up each connection.
inline constexpr std::chrono::seconds kConnectTimeout{20};
// The most bytes a result file may have.
inline constexpr std::uint64_t kMaxFileBytes = 32ull << 20;

// The shared client of the media calls (a client with default settings when it cannot be made
// otherwise, none when no client can start at all).
std::shared_ptr<const orvex_http::Client> client();

struct Downloaded {
  std::string media_type;  // the Content-Type up to its first ";", trimmed; empty when not visible ASCII
  std::string bytes;
};

// GET `address` (no Authorization) through `gate`, pinned to the address it answered, with
// `timeout` for the whole transfer; at most `kMaxFileBytes`, a larger declared length refused unread.
orvex_engine::Task<std::expected<Downloaded, provider::Failure>> download(std::shared_ptr<const orvex_http::Client> client,
                                                                          std::shared_ptr<orvex_http::AddressGate> gate,
                                                                          std::string address,
                                                                          std::chrono::milliseconds timeout);

// A request sent with the connection limit above.
orvex_http::Response send(const orvex_http::Client& client, orvex_http::Request request);

}  // namespace media_generation::download_client
