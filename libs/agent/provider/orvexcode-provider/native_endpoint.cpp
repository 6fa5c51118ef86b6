#include "libs/agent/provider/orvexcode-provider/native_endpoint.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>

#include "libs/platform/hash/sha256.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/url/url.h"

namespace orvexcode_provider::native_endpoint {

namespace {

constexpr std::size_t kMaxAddressBytes = 2048;
constexpr std::size_t kMaxHostChars = 253;
constexpr std::size_t kMaxLabelChars = 63;

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char lower = orvex_text::ascii_lower(c);
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

bool is_valid_ipv6(std::string_view text) {
  const std::string copy(text);
  in6_addr out{};
  return ::inet_pton(AF_INET6, copy.c_str(), &out) == 1;
}

// 1 to 5 digits with a value from 1 to 65535.
bool is_valid_port(std::string_view port) {
  if (port.empty() || port.size() > 5 || !std::ranges::all_of(port, is_ascii_digit)) return false;
  unsigned value = 0;
  for (char c : port) value = value * 10 + static_cast<unsigned>(c - '0');
  return value >= 1 && value <= 65535;
}

bool is_valid_label(std::string_view label) {
  if (label.empty() || label.size() > kMaxLabelChars) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  return std::ranges::all_of(label, [](char c) { return is_ascii_alnum(c) || c == '-'; });
}

bool is_valid_domain(std::string_view host) {
  if (host.empty() || host.size() > kMaxHostChars) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = host.find('.', start);
    if (!is_valid_label(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start))) {
      return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// The host as written in the authority (IPv6 with its brackets), or nothing when the host or the
// port breaks the rules.
std::optional<std::string_view> authority_host(std::string_view authority) {
  std::string_view host;
  std::string_view after;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos || !is_valid_ipv6(authority.substr(1, close - 1))) return std::nullopt;
    host = authority.substr(0, close + 1);
    after = authority.substr(close + 1);
  } else {
    const std::size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (!is_valid_domain(host)) return std::nullopt;
    after = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
  }
  if (after.empty()) return host;
  if (after.front() != ':' || !is_valid_port(after.substr(1))) return std::nullopt;
  return host;
}

bool is_valid_path(std::string_view path) {
  constexpr std::string_view kPathMarks = "/-._~!$&'()*+,;=:@";
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (is_ascii_alnum(c) || kPathMarks.find(c) != std::string_view::npos) continue;
    if (c != '%' || path.size() - i < 3) return false;
    const int high = hex_value(path[i + 1]);
    const int low = hex_value(path[i + 2]);
    if (high < 0 || low < 0) return false;
    const int value = high * 16 + low;
    if (value < 0x20 || value == 0x7F) return false;
    i += 2;
  }
  return true;
}

}  // namespace

std::expected<std::string, std::string> validate_native_endpoint(std::string_view address) {
  const auto invalid = [] { return std::unexpected(std::string(kInvalidEndpoint)); };

  if (address.size() > kMaxAddressBytes) return invalid();
  if (!std::ranges::all_of(address, [](char c) { return c >= '!' && c <= '~' && c != '\\'; })) return invalid();

  const std::size_t separator = address.find("://");
  if (separator == std::string_view::npos) return invalid();
  const std::string_view scheme = address.substr(0, separator);
  const std::string_view rest = address.substr(separator + 3);
  const std::string_view authority = rest.substr(0, rest.find('/'));
  const std::string_view path = rest.substr(authority.size());
  if (authority.find('@') != std::string_view::npos) return invalid();
  if (address.find_first_of("?#") != std::string_view::npos) return invalid();

  const auto parsed = orvex_url::parse(address);
  if (!parsed || !parsed->host() || parsed->host()->empty() || parsed->query() || parsed->fragment()) {
    return invalid();
  }

  const auto host = authority_host(authority);
  if (!host) return invalid();
  if (!is_valid_path(path)) return invalid();

  const bool https = orvex_text::ascii_iequal(scheme, "https");
  const bool loopback_http = orvex_text::ascii_iequal(scheme, "http") &&
                             (*host == "[::1]" || *host == "127.0.0.1" || orvex_text::ascii_iequal(*host, "localhost"));
  if (!https && !loopback_http) return std::unexpected(std::string(kRequiresHttps));

  std::string_view normalised = address;
  if (normalised.ends_with('/')) normalised.remove_suffix(1);
  return std::string(normalised);
}

std::optional<std::string> native_endpoint_identity(std::string_view address) {
  const auto normalised = validate_native_endpoint(address);
  if (!normalised) return std::nullopt;
  return orvex_hash::sha256_hex(*normalised);
}

}  // namespace orvexcode_provider::native_endpoint
