#include "libs/ai/media-generation/provider.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "libs/platform/http/body.h"
#include "libs/platform/http/media_type.h"
#include "libs/platform/text/base64.h"
#include "libs/platform/text/utf8_cut.h"
#include "libs/platform/text/white_space.h"
#include "libs/platform/url/url.h"

namespace media_generation::provider {

namespace {

constexpr std::size_t kExcerptChars = 600;

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal number: an optional sign, digits, and an optional fraction.
bool is_decimal(std::string_view text) {
  std::size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  std::size_t digits = 0;
  while (at < text.size() && is_digit(text[at])) ++at, ++digits;
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && is_digit(text[at])) ++at, ++digits;
  }
  return digits > 0 && at == text.size();
}

}  // namespace

Failure Failure::from_status(std::uint16_t status, std::optional<std::uint64_t> retry_after, std::string_view body) {
  std::string message = fmt::format("HTTP {}: {}", status, orvex_text::clip_chars(body, kExcerptChars));
  switch (status) {
    case 401:
    case 403:
      return auth(std::move(message));
    case 429:
      return rate_limited(retry_after, std::move(message));
    case 400:
    case 413:
    case 415:
    case 422:
      return rejected(std::move(message));
    default:
      return other(std::move(message));
  }
}

Failure Failure::transport(std::string_view label, const orvex_http::Error& error) {
  if (error.is_timeout()) return other(fmt::format("{} timed out: {}", label, error.text));
  if (error.is_connect()) return other(fmt::format("{} could not connect: {}", label, error.text));
  return other(fmt::format("{} failed: {}", label, error.text));
}

std::optional<std::uint64_t> retry_after_value(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  for (const char c : *value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) return std::nullopt;
  }
  const std::string text(trim_ascii(*value));
  if (!is_decimal(text)) return std::nullopt;
  const double seconds = std::strtod(text.c_str(), nullptr);
  if (!std::isfinite(seconds) || seconds < 0) return std::nullopt;
  const double whole = std::ceil(seconds);
  if (whole >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(whole);
}

std::optional<std::uint64_t> retry_after(const orvex_http::Head& head) {
  return retry_after_value(head.header("Retry-After"));
}

std::string data_uri(std::string_view media_type, std::string_view bytes) {
  std::string out = "data:";
  out.append(media_type);
  out.append(";base64,");
  orvex_text::base64_encode_append(out, bytes);
  return out;
}

std::optional<DataUri> decode_data_uri(std::string_view text) {
  constexpr std::string_view kPrefix = "data:";
  constexpr std::string_view kBase64 = ";base64";
  if (!text.starts_with(kPrefix)) return std::nullopt;
  text.remove_prefix(kPrefix.size());
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view header = text.substr(0, comma);
  if (!header.ends_with(kBase64)) return std::nullopt;
  std::expected<std::string, orvex_text::Base64Error> bytes =
      orvex_text::base64_decode(orvex_text::trim(text.substr(comma + 1)));
  if (!bytes) return std::nullopt;
  return DataUri{std::string(header.substr(0, header.size() - kBase64.size())), std::move(*bytes)};
}

std::optional<std::string_view> sniff_mime(std::string_view bytes) {
  if (bytes.size() >= 8 && bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (bytes.starts_with("\xff\xd8\xff")) return "image/jpeg";
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
  if (bytes.starts_with("GIF8")) return "image/gif";
  return std::nullopt;
}

namespace {

bool loopback_name(const std::string& host) { return host == "localhost" || host == "127.0.0.1" || host == "[::1]"; }

}  // namespace

bool fetchable(std::string_view address, bool loopback_http) {
  std::expected<orvex_url::Url, std::string> url = orvex_url::parse(address);
  if (!url) return false;
  if (url->scheme() == "https") return true;
  if (url->scheme() == "http") return loopback_http && url->host() && loopback_name(*url->host());
  return false;
}

bool is_loopback_http(std::string_view base) {
  std::expected<orvex_url::Url, std::string> url = orvex_url::parse(base);
  return url && url->scheme() == "http" && url->host() && loopback_name(*url->host());
}

}  // namespace media_generation::provider

namespace media_generation::download_client {

using provider::Failure;

std::shared_ptr<const orvex_http::Client> client() {
  static const std::shared_ptr<const orvex_http::Client> shared = []() -> std::shared_ptr<const orvex_http::Client> {
    std::expected<orvex_http::Client, std::string> made = orvex_http::Client::create();
    if (!made) return nullptr;
    return std::make_shared<const orvex_http::Client>(std::move(*made));
  }();
  return shared;
}

orvex_http::Response send(const orvex_http::Client& client, orvex_http::Request request) {
  request.connect_timeout = kConnectTimeout;
  return client.send(std::move(request));
}

orvex_engine::Task<std::expected<Downloaded, Failure>> download(std::shared_ptr<const orvex_http::Client> client,
                                                                std::shared_ptr<orvex_http::AddressGate> gate,
                                                                std::string address, std::chrono::milliseconds timeout) {
  if (!client) co_return std::unexpected(Failure::other("downloading a result file failed: no HTTP client"));
  if (!gate) co_return std::unexpected(Failure::other("downloading a result file failed: no address gate"));
  std::expected<std::vector<std::string>, std::string> allowed = co_await gate->addresses(address);
  if (!allowed) {
    co_return std::unexpected(Failure::other("a result file was at an address that may not be reached: " + allowed.error()));
  }
  orvex_http::Request request{.url = address, .connect_timeout = kConnectTimeout, .transfer_timeout = timeout};
  // A redirect would need its own check by the gate; the pinned request refuses one to another
  // origin, and one within the origin stays on the checked address.
  orvex_http::Pinned pinned = co_await orvex_http::send_pinned(*client, std::move(request), std::move(*allowed));
  if (!pinned.head) co_return std::unexpected(Failure::transport("downloading a result file", pinned.head.error()));
  const orvex_http::Head& head = *pinned.head;
  if (head.status < 200 || head.status > 299) {
    co_return std::unexpected(Failure::other(fmt::format("downloading a result file answered HTTP {}", head.status)));
  }
  Downloaded out;
  const std::string content_type = orvex_http::visible_header_value(head.header("Content-Type"));
  out.media_type = std::string(orvex_text::trim(std::string_view(content_type).substr(0, content_type.find(';'))));
  if (const std::optional<std::string_view> length = head.header("Content-Length")) {
    const std::string text(*length);
    char* end = nullptr;
    const unsigned long long declared = std::strtoull(text.c_str(), &end, 10);
    if (end != text.c_str() && declared > kMaxFileBytes) {
      co_return std::unexpected(Failure::other("a result file is over the 32 MB limit"));
    }
  }
  std::expected<orvex_http::BoundedBody, orvex_http::Error> body =
      co_await orvex_http::read_bounded(*pinned.response, kMaxFileBytes);
  if (!body) co_return std::unexpected(Failure::transport("reading a result file", body.error()));
  if (body->cut) co_return std::unexpected(Failure::other("a result file is over the 32 MB limit"));
  out.bytes = std::move(body->bytes);
  co_return out;
}

}  // namespace media_generation::download_client
