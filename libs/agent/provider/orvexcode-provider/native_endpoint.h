// The address of a native OpenAI-compatible endpoint that the person configures: the strict check
// it must pass before any request goes to it, and the stable identity derived from it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvexcode_provider::native_endpoint {

// The two refusals: a malformed address, and a well-formed one that would send a key in clear
// text to a host other than this machine.
inline constexpr std::string_view kInvalidEndpoint = "Invalid native provider endpoint";
inline constexpr std::string_view kRequiresHttps = "Native provider endpoint requires HTTPS or an exact loopback host";

// The address exactly as given, less one trailing "/", when it is a plain absolute http(s) URL of
// at most 2048 visible ASCII bytes: no user part, query or fragment, a DNS name, IPv4 text or
// bracketed IPv6 host with an optional port 1..65535, and a path of unreserved characters and
// escapes of printable bytes. "http" is allowed only for "[::1]", "127.0.0.1" and "localhost".
// Any malformed address gets `kInvalidEndpoint`, whatever its scheme.
std::expected<std::string, std::string> validate_native_endpoint(std::string_view address);

// The SHA-256 of the normalised address as 64 lower-case hex digits; nothing when the address is
// refused. An address with or without its final "/" has the same identity.
std::optional<std::string> native_endpoint_identity(std::string_view address);

}  // namespace orvexcode_provider::native_endpoint
