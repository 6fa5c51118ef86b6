// The address policy of the browser windows an agent drives (windows an agent owns, and windows
// an agent holds under a seat lease): how a typed address becomes a URL, whether a URL may be
// opened at all by scheme and by host, and, for a public host name, whether every address the name
// resolves to is public. Nothing here touches a window.
//
// A caller deciding a navigation calls `seat_url`; when it answers a URL, `name_to_resolve` says
// whether a name still has to be resolved; the caller resolves it with a `Resolver` (off the main
// thread and the engine's workers) and hands the addresses to `check_resolved`.
//
// URLs are read with the platform's WHATWG parser (`orvex_url`), which lower-cases the scheme and
// the host, applies UTS #46 to domains and turns every numeric IPv4 form into dotted decimal, so
// the host rules see the canonical host. Every refusal is an `ApiError` with the code
// "invalid_args", "navigation_refused" or "host_refused" and a sentence naming the address.
//
// Beyond the plain rules, the classes also refuse: the IPv4 address inside a 6to4 (2002::/16),
// NAT64 (64:ff9b::/96) or IPv4-compatible (::a.b.c.d) IPv6 address is classified as that IPv4
// address; IPv6 site-local addresses (fec0::/10), the benchmarking range 198.18.0.0/15 and the
// IETF protocol assignments 192.0.0.0/24 are private; 240.0.0.0/4 is not a page address.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/wm-types/error.h"

namespace orvex_windows::urls {

using orvex_wm_types::error::ApiError;

inline constexpr std::string_view kNavigationRefused = "navigation_refused";
inline constexpr std::string_view kHostRefused = "host_refused";
inline constexpr std::string_view kUrlRequired = "`url` is required";

// Every host falls in exactly one class.
enum class HostClass : std::uint8_t {
  Public,           // an address a page may live at
  ThisMachine,      // the loopback interface or a name for this machine
  PrivateNetwork,   // private, carrier-grade NAT, unique local and the like
  LinkLocal,        // IPv4 or IPv6 link-local
  CloudMetadata,    // a cloud provider's instance metadata service
  NotAPageAddress,  // unspecified, broadcast, 0.0.0.0/8, multicast, reserved
};

// The wording of refusal messages: "this machine", "a private network address", "a link-local
// address", "a cloud metadata endpoint", "not an address a page lives at"; empty for `Public`.
std::string_view reason_phrase(HostClass host_class) noexcept;

// An IP address, IPv4 or IPv6, as its bytes in network order (IPv4: the first four).
struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};

  static IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) noexcept;
  static IpAddress from_v6(const std::array<std::uint8_t, 16>& bytes) noexcept;
  // "1.2.3.4" or an IPv6 address without brackets; none for anything else.
  static std::optional<IpAddress> parse(std::string_view text);
  // The usual text form: dotted decimal, or the compressed IPv6 form.
  std::string text() const;

  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// The class of an IPv4 address a.b.c.d.
HostClass class_v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) noexcept;
// The class of an IPv6 address (its 16 bytes). IPv4-mapped, IPv4-compatible, 6to4 and NAT64
// addresses are classified by the IPv4 address they carry.
HostClass class_v6(const std::array<std::uint8_t, 16>& bytes) noexcept;
HostClass class_ip(const IpAddress& address) noexcept;
// The class of a domain name: "localhost" and names ending in ".localhost" are this machine, the
// fixed names of cloud metadata services (exact names, trailing dots ignored) are metadata, every
// other name is public. Letters are compared without ASCII case.
HostClass class_domain(std::string_view domain);

// The typed address as a URL: trimmed; kept as it is when it holds "://" or begins with "about:"
// or "data:"; otherwise "http://" (a local host, see `is_local`) or "https://" before it.
std::string normalise_url(std::string_view typed);
// The host part of an authority: inside "[...]" (the rest when there is no "]"), else up to the
// first ":". A view of the argument.
std::string_view host_of_authority(std::string_view authority);
// Whether the host is this machine for choosing the default scheme: "::1", "localhost",
// "127.0.0.1", names ending in ".localhost" or ".test" (brackets and ASCII case ignored).
bool is_local(std::string_view host);

// "navigation_refused": "<scheme lower-cased>: is not a web page; an agent's browser window opens
// http, https and about:blank only".
ApiError scheme_refused(std::string_view scheme);
// "host_refused": "<subject> is <reason>, which an agent's browser window never opens".
ApiError host_refused(std::string_view subject, std::string_view reason);

// The program's own loopback listener ports; none while no port has been noted.
using OwnPorts = std::optional<std::vector<std::uint16_t>>;

// The URL an agent's browser window may open for the typed address (its canonical form, or
// "about:blank"), or the refusal. A loopback host is allowed only when the own ports are known and
// its port is not one of them.
std::expected<std::string, ApiError> seat_url(std::string_view typed, const OwnPorts& own_ports);

// Whether a connection to the address may reach this machine's loopback listeners: a loopback
// address, or one of no page (on Linux the unspecified address goes to this machine).
bool reaches_this_machine(const IpAddress& address) noexcept;

// The rule that keeps every caller off the program's own ports: when `port` is one of them and one
// of the addresses reaches this machine, "<subject> never fetches <host> on port <port>: that is one
// of Orvex's own ports on this machine"; none otherwise (none while no port has been noted).
std::optional<std::string> own_port_refusal(std::string_view subject, std::string_view host, std::uint16_t port,
                                            std::span<const IpAddress> addresses, const OwnPorts& own_ports);

// A host name (lower-case, no trailing dots) and port still to be resolved.
struct NameToResolve {
  std::string host;
  std::uint16_t port = 0;
  friend bool operator==(const NameToResolve&, const NameToResolve&) = default;
};

// The name of an http or https URL (as given, not normalised) whose host is a domain of the public
// class, with its explicit port or the scheme's default; none for anything else.
std::optional<NameToResolve> name_to_resolve(std::string_view url);

// Nothing when the list is not empty and every address in it is public; else the refusal naming
// the first address that is not (or saying the name does not resolve).
std::expected<void, ApiError> check_resolved(std::string_view host, std::span<const IpAddress> addresses);

// Looks up the IP addresses of a host name. The call may block: run it on the blocking pool.
class Resolver {
 public:
  virtual ~Resolver() = default;
  // Every address found, in the order found; the lookup's error text otherwise.
  virtual std::expected<std::vector<IpAddress>, std::string> resolve(std::string_view host, std::uint16_t port) = 0;
};

// The operating system's resolver (getaddrinfo, asked for stream sockets so that each address
// comes once): every address it answers, IPv4 and IPv6, in its order.
class SystemResolver final : public Resolver {
 public:
  std::expected<std::vector<IpAddress>, std::string> resolve(std::string_view host, std::uint16_t port) override;
};

// The address as logs and traces show it: any user name and password in it left out, so that
// credentials in an address never reach them in the clear.
std::string shown(std::string_view url);

}  // namespace orvex_windows::urls
