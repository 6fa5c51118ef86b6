#include "desktop/windows/urls.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "libs/platform/text/ascii.h"
#include "libs/platform/text/sorted_table.h"
#include "libs/platform/text/white_space.h"
#include "libs/platform/url/url.h"

namespace orvex_windows::urls {

namespace code = orvex_wm_types::error::code;

namespace {

// The fixed names of cloud instance metadata services: the two single-label names cloud
// instances resolve, Azure's and Google Cloud's. Kept in byte order for `find_sorted`.
constexpr std::array<std::string_view, 4> kMetadataNames = {
    "instance-data",
    "metadata",
    "metadata.azure.com",
    "metadata.google.internal",
};
static_assert(orvex_text::strictly_sorted(kMetadataNames));

bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Not empty, an ASCII letter first, then only letters, digits, "+", "-" and ".".
bool looks_like_scheme(std::string_view text) noexcept {
  if (text.empty() || !is_ascii_letter(text.front())) return false;
  return std::ranges::all_of(text, [](char c) {
    return is_ascii_letter(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
  });
}

bool ends_with_ascii_ci(std::string_view text, std::string_view suffix) noexcept {
  return text.size() >= suffix.size() && orvex_text::ascii_iequal(text.substr(text.size() - suffix.size()), suffix);
}

std::string_view strip_trailing_dots(std::string_view name) noexcept {
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name;
}

// What a host the URL parser serialised is: a domain, or an IP address.
struct ParsedHost {
  std::optional<IpAddress> address;  // none: a domain
  HostClass host_class = HostClass::Public;
};

ParsedHost read_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    std::array<std::uint8_t, 16> bytes{};
    const std::string inner(host.substr(1, host.size() - 2));
    if (::inet_pton(AF_INET6, inner.c_str(), bytes.data()) == 1) {
      return ParsedHost{IpAddress::from_v6(bytes), class_v6(bytes)};
    }
    // The parser never answers such a host; treat it as the most refused class rather than a name.
    return ParsedHost{IpAddress{}, HostClass::NotAPageAddress};
  }
  std::array<std::uint8_t, 4> v4{};
  const std::string text(host);
  if (::inet_pton(AF_INET, text.c_str(), v4.data()) == 1) {
    const IpAddress address = IpAddress::v4(v4[0], v4[1], v4[2], v4[3]);
    return ParsedHost{address, class_ip(address)};
  }
  return ParsedHost{std::nullopt, class_domain(host)};
}

bool is_web_scheme(std::string_view scheme) noexcept { return scheme == "http" || scheme == "https"; }

}  // namespace

std::string_view reason_phrase(HostClass host_class) noexcept {
  switch (host_class) {
    case HostClass::Public:
      return {};
    case HostClass::ThisMachine:
      return "this machine";
    case HostClass::PrivateNetwork:
      return "a private network address";
    case HostClass::LinkLocal:
      return "a link-local address";
    case HostClass::CloudMetadata:
      return "a cloud metadata endpoint";
    case HostClass::NotAPageAddress:
      return "not an address a page lives at";
  }
  return {};
}

// ---- addresses ----

IpAddress IpAddress::v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) noexcept {
  IpAddress address;
  address.bytes[0] = a;
  address.bytes[1] = b;
  address.bytes[2] = c;
  address.bytes[3] = d;
  return address;
}

IpAddress IpAddress::from_v6(const std::array<std::uint8_t, 16>& bytes) noexcept {
  IpAddress address;
  address.v6 = true;
  address.bytes = bytes;
  return address;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  const std::string z(text);
  std::array<std::uint8_t, 16> bytes{};
  if (::inet_pton(AF_INET, z.c_str(), bytes.data()) == 1) return v4(bytes[0], bytes[1], bytes[2], bytes[3]);
  if (::inet_pton(AF_INET6, z.c_str(), bytes.data()) == 1) return from_v6(bytes);
  return std::nullopt;
}

std::string IpAddress::text() const {
  char buffer[INET6_ADDRSTRLEN] = {};
  if (::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buffer, sizeof buffer) == nullptr) return {};
  return buffer;
}

HostClass class_v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) noexcept {
  if (a == 169 && b == 254 && c == 169 && d == 254) return HostClass::CloudMetadata;
  if (a == 10) return HostClass::PrivateNetwork;
  if (a == 100 && b >= 64 && b <= 127) return HostClass::PrivateNetwork;
  if (a == 127) return HostClass::ThisMachine;
  if (a == 169 && b == 254) return HostClass::LinkLocal;
  if (a == 172 && b >= 16 && b <= 31) return HostClass::PrivateNetwork;
  if (a == 192 && b == 168) return HostClass::PrivateNetwork;
  // IETF protocol assignments and the benchmarking range are never a page's home either.
  if (a == 192 && b == 0 && c == 0) return HostClass::PrivateNetwork;
  if (a == 198 && (b == 18 || b == 19)) return HostClass::PrivateNetwork;
  // 0.0.0.0/8, multicast, and the reserved 240.0.0.0/4 with the broadcast address in it.
  if (a == 0 || (a >= 224 && a <= 239) || a >= 240) return HostClass::NotAPageAddress;
  return HostClass::Public;
}

HostClass class_v6(const std::array<std::uint8_t, 16>& b) noexcept {
  const auto zero = [&b](std::size_t from, std::size_t to) {
    return std::all_of(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to),
                       [](std::uint8_t x) { return x == 0; });
  };
  const auto tail_v4 = [&b] { return class_v4(b[12], b[13], b[14], b[15]); };
  // ::ffff:a.b.c.d
  if (zero(0, 10) && b[10] == 0xff && b[11] == 0xff) return tail_v4();
  // fd00:ec2::254
  if (b[0] == 0xfd && b[1] == 0x00 && b[2] == 0x0e && b[3] == 0xc2 && zero(4, 14) && b[14] == 0x02 && b[15] == 0x54) {
    return HostClass::CloudMetadata;
  }
  if (zero(0, 15) && b[15] == 1) return HostClass::ThisMachine;  // ::1
  if (zero(0, 16)) return HostClass::NotAPageAddress;            // ::
  // Addresses that carry an IPv4 address reach it: IPv4-compatible ::a.b.c.d, 6to4
  // 2002:AABB:CCDD::/48 and NAT64 64:ff9b::a.b.c.d.
  if (zero(0, 12)) return tail_v4();
  if (b[0] == 0x20 && b[1] == 0x02) return class_v4(b[2], b[3], b[4], b[5]);
  if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b && zero(4, 12)) return tail_v4();
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return HostClass::LinkLocal;       // fe80::/10
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return HostClass::PrivateNetwork;  // fec0::/10, site-local
  if ((b[0] & 0xfe) == 0xfc) return HostClass::PrivateNetwork;                   // fc00::/7
  if (b[0] == 0xff) return HostClass::NotAPageAddress;                           // ff00::/8
  return HostClass::Public;
}

HostClass class_ip(const IpAddress& address) noexcept {
  if (address.v6) return class_v6(address.bytes);
  return class_v4(address.bytes[0], address.bytes[1], address.bytes[2], address.bytes[3]);
}

HostClass class_domain(std::string_view domain) {
  const std::string_view stripped = strip_trailing_dots(domain);
  if (stripped.empty()) return HostClass::Public;
  const std::string name = orvex_text::ascii_lower(stripped);
  if (name == "localhost") return HostClass::ThisMachine;
  if (orvex_text::find_sorted(kMetadataNames, name) != nullptr) return HostClass::CloudMetadata;
  if (name.ends_with(".localhost")) return HostClass::ThisMachine;
  return HostClass::Public;
}

// ---- typed addresses ----

std::string_view host_of_authority(std::string_view authority) {
  if (authority.starts_with('[')) {
    const std::string_view rest = authority.substr(1);
    return rest.substr(0, rest.find(']'));
  }
  return authority.substr(0, authority.find(':'));
}

bool is_local(std::string_view host) {
  while (host.starts_with('[')) host.remove_prefix(1);
  while (host.ends_with(']')) host.remove_suffix(1);
  const std::size_t n = host.size();
  if (n == 3) return host == "::1";
  if (n == 9 && (orvex_text::ascii_iequal(host, "localhost") || host == "127.0.0.1")) return true;
  if (n >= 10 && ends_with_ascii_ci(host, ".localhost")) return true;
  if (n == 4 || n <= 2) return false;
  return ends_with_ascii_ci(host, ".test");
}

std::string normalise_url(std::string_view typed) {
  const std::string_view text = orvex_text::trim(typed);
  if (text.find("://") != std::string_view::npos) return std::string(text);
  if (text.starts_with("about:") || text.starts_with("data:")) return std::string(text);
  const std::string_view authority = text.substr(0, text.find_first_of("/?#"));
  std::string out = is_local(host_of_authority(authority)) ? "http://" : "https://";
  out += text;
  return out;
}

ApiError scheme_refused(std::string_view scheme) {
  std::string message = orvex_text::ascii_lower(scheme);
  message += ": is not a web page; an agent's browser window opens http, https and about:blank only";
  return ApiError(kNavigationRefused, std::move(message));
}

ApiError host_refused(std::string_view subject, std::string_view reason) {
  std::string message(subject);
  message += " is ";
  message += reason;
  message += ", which an agent's browser window never opens";
  return ApiError(kHostRefused, std::move(message));
}

std::expected<std::string, ApiError> seat_url(std::string_view typed, const OwnPorts& own_ports) {
  const std::string_view input = orvex_text::trim(typed);
  if (input.size() == 11 && orvex_text::ascii_iequal(input, "about:blank")) return std::string("about:blank");
  if (input.empty()) return std::unexpected(ApiError(code::invalid_args, kUrlRequired));

  // "javascript:…" and "mailto:…" are refused as they were typed; "host:8080" goes on.
  if (input.find("://") == std::string_view::npos) {
    const std::size_t colon = input.find(':');
    if (colon != std::string_view::npos) {
      const std::string_view prefix = input.substr(0, colon);
      const bool last = colon + 1 == input.size();
      if (looks_like_scheme(prefix) && (last || !is_ascii_digit(input[colon + 1]))) {
        return std::unexpected(scheme_refused(prefix));
      }
    }
  }

  const std::string normalised = normalise_url(input);
  std::expected<orvex_url::Url, std::string> parsed = orvex_url::parse(normalised);
  if (!parsed) {
    std::string message(input);
    message += " is not a URL: ";
    message += parsed.error();
    return std::unexpected(ApiError(code::invalid_args, std::move(message)));
  }
  if (!is_web_scheme(parsed->scheme())) return std::unexpected(scheme_refused(parsed->scheme()));
  if (!parsed->host() || parsed->host()->empty()) {
    std::string message(input);
    message += " has no host";
    return std::unexpected(ApiError(code::invalid_args, std::move(message)));
  }

  const std::string& host = *parsed->host();
  const HostClass host_class = read_host(host).host_class;
  if (host_class == HostClass::Public) return parsed->href();
  if (host_class != HostClass::ThisMachine) return std::unexpected(host_refused(host, reason_phrase(host_class)));

  if (!own_ports) {
    return std::unexpected(host_refused(host, "this machine, and Orvex's own listener ports are not known here"));
  }
  const std::uint16_t port = parsed->port_or_known_default().value_or(0);
  if (std::ranges::find(*own_ports, port) != own_ports->end()) {
    return std::unexpected(host_refused(host + ":" + std::to_string(port), "one of Orvex's own listener ports"));
  }
  return parsed->href();
}

// ---- own ports ----

bool reaches_this_machine(const IpAddress& address) noexcept {
  // On Linux a connection to the unspecified address goes to this machine; the other addresses
  // of no page count with it, as nothing of the network should answer there.
  const HostClass host_class = class_ip(address);
  return host_class == HostClass::ThisMachine || host_class == HostClass::NotAPageAddress;
}

std::optional<std::string> own_port_refusal(std::string_view subject, std::string_view host, std::uint16_t port,
                                            std::span<const IpAddress> addresses, const OwnPorts& own_ports) {
  if (!own_ports || std::ranges::find(*own_ports, port) == own_ports->end()) return std::nullopt;
  if (std::ranges::none_of(addresses, [](const IpAddress& a) { return reaches_this_machine(a); })) return std::nullopt;
  std::string message(subject);
  message.append(" never fetches ").append(host).append(" on port ").append(std::to_string(port));
  message.append(": that is one of Orvex's own ports on this machine");
  return message;
}

// ---- names ----

std::optional<NameToResolve> name_to_resolve(std::string_view url) {
  std::expected<orvex_url::Url, std::string> parsed = orvex_url::parse(url);
  if (!parsed || !is_web_scheme(parsed->scheme()) || !parsed->host()) return std::nullopt;
  const ParsedHost host = read_host(*parsed->host());
  if (host.address || host.host_class != HostClass::Public) return std::nullopt;
  return NameToResolve{orvex_text::ascii_lower(strip_trailing_dots(*parsed->host())),
                       parsed->port_or_known_default().value_or(0)};
}

std::expected<void, ApiError> check_resolved(std::string_view host, std::span<const IpAddress> addresses) {
  if (addresses.empty()) return std::unexpected(host_refused(host, "a name that does not resolve, so it cannot be checked"));
  for (const IpAddress& address : addresses) {
    const HostClass host_class = class_ip(address);
    if (host_class == HostClass::Public) continue;
    std::string subject(host);
    subject += " (it resolves to ";
    subject += address.text();
    subject += ")";
    std::string reason = "a public name for ";
    reason += reason_phrase(host_class);
    return std::unexpected(host_refused(subject, reason));
  }
  return {};
}

std::expected<std::vector<IpAddress>, std::string> SystemResolver::resolve(std::string_view host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one answer per address rather than one per socket type
  hints.ai_flags = AI_NUMERICSERV;
  const std::string name(host);
  const std::string service = std::to_string(port);
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    if (rc == EAI_SYSTEM) return std::unexpected(std::string(std::strerror(errno)));
    return std::unexpected(std::string(::gai_strerror(rc)));
  }
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> held(found, &::freeaddrinfo);
  std::vector<IpAddress> out;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
      std::array<std::uint8_t, 4> b{};
      std::memcpy(b.data(), &in->sin_addr, 4);
      out.push_back(IpAddress::v4(b[0], b[1], b[2], b[3]));
    } else if (entry->ai_family == AF_INET6 && entry->ai_addr != nullptr) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
      std::array<std::uint8_t, 16> b{};
      std::memcpy(b.data(), &in6->sin6_addr, 16);
      out.push_back(IpAddress::from_v6(b));
    }
  }
  return out;
}

std::string shown(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const std::size_t authority = scheme_end + 3;
  const std::size_t authority_end = url.find_first_of("/?#", authority);
  const std::string_view part = url.substr(authority, authority_end == std::string_view::npos ? url.npos : authority_end - authority);
  const std::size_t at = part.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, authority)) + std::string(url.substr(authority + at + 1));
}

}  // namespace orvex_windows::urls
