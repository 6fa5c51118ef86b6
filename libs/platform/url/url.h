// Absolute URLs as the WHATWG URL Standard's basic URL parser reads them, for URLs that come from
// outside (manifests, sign-in endpoints, loopback callbacks, host allow-lists).
//
// Without a base URL an input without a scheme fails with "relative URL without a base"; with
// one, it is resolved against it. Hosts of special schemes go through UTS #46 (non-transitional)
// to ASCII, IPv4 hosts in any of the accepted number forms come back in dotted-decimal form and
// IPv6 hosts in their compressed form. `href()` is the standard's serialisation.
//
// A failure is one of these texts, meant to be passed on to people as they are:
//   "empty host", "invalid international domain name", "invalid port number",
//   "invalid IPv4 address", "invalid IPv6 address", "invalid domain character",
//   "relative URL without a base".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvex_url {

class Url {
 public:
  // Lower-case, without the ":".
  const std::string& scheme() const { return scheme_; }
  // Percent-encoded, as serialised; "" when none.
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  bool has_credentials() const { return !username_.empty() || !password_.empty(); }
  // The serialised host: an ASCII lower-case domain, "1.2.3.4", "[::1]", an opaque host, or ""
  // (file URLs without a host, non-special URLs with an empty authority). Nothing when the URL
  // has no authority at all.
  const std::optional<std::string>& host() const { return host_; }
  // Nothing when absent or equal to the scheme's default port.
  std::optional<std::uint16_t> port() const { return port_; }
  std::optional<std::uint16_t> port_or_known_default() const;
  // The serialised path: "/a/b", "/" for an empty special path, "" for a non-special URL without
  // one, or the whole opaque path ("x@y" for "mailto:x@y").
  const std::string& path() const { return path_; }
  // Without the "?" and the "#".
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  bool has_opaque_path() const { return opaque_path_; }
  const std::string& href() const { return href_; }

  // Drops the user name and the password; `href()` then reads without them.
  void clear_credentials();

 private:
  friend class Parser;

  // Writes `href_` from the parts.
  void serialise();

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  std::string path_;
  bool opaque_path_ = false;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  std::string href_;
};

std::expected<Url, std::string> parse(std::string_view input);
// `input` read against `base` as the standard reads a URL reference: a relative path lands
// beside the base's last segment, "?q" and "#f" replace the base's query or fragment, "//host"
// keeps only its scheme, and an absolute URL ignores the base.
std::expected<Url, std::string> parse(std::string_view input, const Url& base);

// Whether a serialised host (`Url::host()`) names this machine by its loopback name or address:
// "localhost", "127.0.0.1" or "[::1]".
bool is_loopback_host(std::string_view host);

// 80 for http and ws, 443 for https and wss, 21 for ftp; nothing for other schemes (file
// included). The scheme is compared as given: pass it lower-case.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// One name or value written as a form (application/x-www-form-urlencoded): ASCII letters, digits
// and "*-._" as they are, a space as "+", every other byte as %XX (upper-case hex).
std::string form_encode(std::string_view text);

// "%XX" escapes as the bytes XX (a "%" not followed by two hex digits stays as it is); nothing
// else changes, and the bytes need not be UTF-8.
std::string percent_decode(std::string_view text);

// Whether the text begins with a scheme and its colon ("mailto:", "data:", and so "notes.md:12"
// too): an ASCII letter, then letters, digits, "+", "-" or ".", the first colon at index 2 or
// later, so that a drive letter ("C:x") is none.
bool starts_with_scheme(std::string_view text);

// One name or value of a form (application/x-www-form-urlencoded): "+" is a space, "%XX" the
// byte XX (any other "%" stays as it is), then read as UTF-8 with invalid stretches replaced.
std::string form_decode(std::string_view text);

// The name-value pairs of form-encoded text ("a=1&b=x+y"), in order, repeats kept: each name and
// value read by `form_decode`; empty pairs are skipped and a pair without "=" has an empty value.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view text);

}  // namespace orvex_url
