// Host parsing for the URL parser: domains (to ASCII through UTS #46), IPv4 and IPv6 addresses,
// opaque hosts of non-special schemes. Internal to orvex_url.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orvex_url::detail {

// The failure texts of the parser, shared by its parts.
inline constexpr std::string_view kEmptyHost = "empty host";
inline constexpr std::string_view kInvalidIdn = "invalid international domain name";
inline constexpr std::string_view kInvalidPort = "invalid port number";
inline constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
inline constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
inline constexpr std::string_view kInvalidDomainChar = "invalid domain character";
inline constexpr std::string_view kNoBase = "relative URL without a base";

// The text with every invalid UTF-8 sequence replaced by U+FFFD, as UTF-8 decoding does.
std::string to_valid_utf8(std::string_view s);

// The host parser. `input` is valid UTF-8; `opaque` is true for non-special schemes. Returns the
// serialised host ("example.com", "10.0.0.1", "[::1]", or an opaque host as written with C0
// controls and non-ASCII characters percent-encoded).
std::expected<std::string, std::string_view> parse_host(std::string_view input, bool opaque);

}  // namespace orvex_url::detail
