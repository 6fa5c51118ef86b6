// The address policy of agent-driven browser windows: what a typed address becomes, which hosts
// are refused with which sentence, which names still need resolving, and how resolved addresses
// are judged. The messages are compared whole: they are what the agent reads.
#include "desktop/windows/urls.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvex_windows::urls {
namespace {

namespace code = orvex_wm_types::error::code;

constexpr std::string_view kTail = ", which an agent's browser window never opens";
constexpr std::string_view kSchemeTail = ": is not a web page; an agent's browser window opens http, https and about:blank only";

struct Refusal {
  std::string_view code;
  std::string message;
};
using Outcome = std::variant<std::string, Refusal>;

Outcome url(std::string text) { return text; }
Refusal scheme(std::string_view word) { return {kNavigationRefused, std::string(word) + std::string(kSchemeTail)}; }
Refusal host(std::string_view subject, std::string_view reason) {
  return {kHostRefused, std::string(subject) + " is " + std::string(reason) + std::string(kTail)};
}
Refusal invalid(std::string message) { return {code::invalid_args, std::move(message)}; }

std::string describe(const std::expected<std::string, ApiError>& got) {
  if (got) return "URL " + *got;
  return "(" + got.error().code + ", " + got.error().message + ")";
}
std::string describe(const Outcome& want) {
  if (const auto* text = std::get_if<std::string>(&want)) return "URL " + *text;
  const Refusal& refusal = std::get<Refusal>(want);
  return "(" + std::string(refusal.code) + ", " + refusal.message + ")";
}

const OwnPorts kPorts = std::vector<std::uint16_t>{4100, 80, 443};
const OwnPorts kOther = std::vector<std::uint16_t>{4100};
const OwnPorts kUnknown = std::nullopt;

constexpr std::string_view kPrivate = "a private network address";
constexpr std::string_view kLinkLocal = "a link-local address";
constexpr std::string_view kMetadata = "a cloud metadata endpoint";
constexpr std::string_view kNotAPage = "not an address a page lives at";
constexpr std::string_view kPortsUnknown = "this machine, and Orvex's own listener ports are not known here";
constexpr std::string_view kOwnPort = "one of Orvex's own listener ports";

TEST(SeatUrl, EveryClassAndMessage) {
  struct Case {
    std::string_view input;
    OwnPorts ports;
    Outcome want;
  };
  const std::vector<Case> cases = {
      // about:blank, blanks, schemes before and after parsing.
      {"  ABOUT:BLANK \t", kOther, url("about:blank")},
      {"about:blank#x", kOther, scheme("about")},
      {"", kOther, invalid("`url` is required")},
      {" \t\xc2\xa0\xe3\x80\x80 ", kOther, invalid("`url` is required")},
      {"javascript:alert(1)", kOther, scheme("javascript")},
      {"MailTo:someone@example.com", kOther, scheme("mailto")},
      {"localhost:", kOther, scheme("localhost")},
      {"file:///etc/passwd", kOther, scheme("file")},
      {"FTP://example.com/", kOther, scheme("ftp")},
      {"data:text/html,hi", kOther, scheme("data")},
      // Public hosts answer their canonical form.
      {"example.com", kOther, url("https://example.com/")},
      {"  Example.COM/a?b#c ", kOther, url("https://example.com/a?b#c")},
      {"http://sub.metadata.google.internal/", kOther, url("http://sub.metadata.google.internal/")},
      {"foo.test", kOther, url("http://foo.test/")},
      {"http://100.128.0.1/", kOther, url("http://100.128.0.1/")},
      {"http://172.32.0.1/", kOther, url("http://172.32.0.1/")},
      {"http://[2606:4700::1111]/", kOther, url("http://[2606:4700::1111]/")},
      // This machine: allowed off the program's own ports, once those are known.
      {"localhost:3000", kOther, url("http://localhost:3000/")},
      {"localhost:3000", kUnknown, host("localhost", kPortsUnknown)},
      {"localhost:4100", kPorts, host("localhost:4100", kOwnPort)},
      {"http://localhost", kPorts, host("localhost:80", kOwnPort)},
      {"https://127.0.0.1", kPorts, host("127.0.0.1:443", kOwnPort)},
      {"http://2130706433:4100/", kPorts, host("127.0.0.1:4100", kOwnPort)},
      {"http://0x7f.1:5000/", kPorts, url("http://127.0.0.1:5000/")},
      {"[::1]:3000", kPorts, url("http://[::1]:3000/")},
      {"http://[::ffff:127.0.0.1]:4100/", kPorts, host("[::ffff:7f00:1]:4100", kOwnPort)},
      {"app.localhost", kOther, url("http://app.localhost/")},
      {"http://localhost./", kUnknown, host("localhost.", kPortsUnknown)},
      {"http://\xef\xbd\x8c\xef\xbd\x8f\xef\xbd\x83\xef\xbd\x81\xef\xbd\x8c\xef\xbd\x88\xef\xbd\x8f\xef\xbd\x93\xef\xbd\x94/",
       kUnknown, host("localhost", kPortsUnknown)},
      // Cloud metadata.
      {"http://169.254.169.254/latest/meta-data", kOther, host("169.254.169.254", kMetadata)},
      {"http://[fd00:ec2::254]/", kOther, host("[fd00:ec2::254]", kMetadata)},
      {"http://metadata.google.internal./", kOther, host("metadata.google.internal.", kMetadata)},
      {"http://metadata/", kOther, host("metadata", kMetadata)},
      {"instance-data", kOther, host("instance-data", kMetadata)},
      {"http://METADATA.azure.com/", kOther, host("metadata.azure.com", kMetadata)},
      // Private networks.
      {"http://10.1.2.3/", kOther, host("10.1.2.3", kPrivate)},
      {"http://100.64.0.1/", kOther, host("100.64.0.1", kPrivate)},
      {"http://172.16.0.1/", kOther, host("172.16.0.1", kPrivate)},
      {"192.168.1.1:8080", kOther, host("192.168.1.1", kPrivate)},
      {"http://[::ffff:10.0.0.1]/", kOther, host("[::ffff:a00:1]", kPrivate)},
      {"http://[fc00::1]/", kOther, host("[fc00::1]", kPrivate)},
      {"http://[fd12:3456::1]/", kOther, host("[fd12:3456::1]", kPrivate)},
      // Link-local.
      {"http://169.254.1.1/", kOther, host("169.254.1.1", kLinkLocal)},
      {"http://[fe80::1]/", kOther, host("[fe80::1]", kLinkLocal)},
      // Not a page's address.
      {"http://224.0.0.1/", kOther, host("224.0.0.1", kNotAPage)},
      {"http://0.0.0.0/", kOther, host("0.0.0.0", kNotAPage)},
      {"http://0.1.2.3/", kOther, host("0.1.2.3", kNotAPage)},
      {"http://255.255.255.255/", kOther, host("255.255.255.255", kNotAPage)},
      {"http://[ff02::1]/", kOther, host("[ff02::1]", kNotAPage)},
      {"http://[::]/", kOther, host("[::]", kNotAPage)},
      // Stricter than the plain rules: IPv4 inside IPv6, site-local, reserved ranges.
      {"http://[2002:a00:1::]/", kOther, host("[2002:a00:1::]", kPrivate)},
      {"http://[2002:808:808::]/", kOther, url("http://[2002:808:808::]/")},
      {"http://[64:ff9b::a9fe:a9fe]/", kOther, host("[64:ff9b::a9fe:a9fe]", kMetadata)},
      {"http://[64:ff9b::808:808]/", kOther, url("http://[64:ff9b::808:808]/")},
      {"http://[::c0a8:101]/", kOther, host("[::c0a8:101]", kPrivate)},
      {"http://[::7f00:1]:4100/", kPorts, host("[::7f00:1]:4100", kOwnPort)},
      {"http://[fec0::1]/", kOther, host("[fec0::1]", kPrivate)},
      {"http://198.18.0.1/", kOther, host("198.18.0.1", kPrivate)},
      {"http://198.19.255.255/", kOther, host("198.19.255.255", kPrivate)},
      {"http://198.20.0.1/", kOther, url("http://198.20.0.1/")},
      {"http://192.0.0.8/", kOther, host("192.0.0.8", kPrivate)},
      {"http://192.0.1.1/", kOther, url("http://192.0.1.1/")},
      {"http://240.0.0.1/", kOther, host("240.0.0.1", kNotAPage)},
      // What the parser refuses, after the input.
      {"http://exa mple.com/", kOther, invalid("http://exa mple.com/ is not a URL: invalid domain character")},
      {"https://", kOther, invalid("https:// is not a URL: empty host")},
      {"example.com:99999", kOther, invalid("example.com:99999 is not a URL: invalid port number")},
      {"http://[1::2::3]/", kOther, invalid("http://[1::2::3]/ is not a URL: invalid IPv6 address")},
      {"http://1.2.3.256/", kOther, invalid("http://1.2.3.256/ is not a URL: invalid IPv4 address")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(seat_url(c.input, c.ports)), describe(c.want)) << "input: " << c.input;
  }
}

TEST(SeatUrl, TypedAddressesGainTheirScheme) {
  struct Case {
    std::string_view typed;
    std::string_view url;
  };
  const std::vector<Case> cases = {
      {"example.com", "https://example.com"},
      {" localhost:3000/x ", "http://localhost:3000/x"},
      {"LOCALHOST", "http://LOCALHOST"},
      {"127.0.0.1?q", "http://127.0.0.1?q"},
      {"127.0.0.2", "https://127.0.0.2"},  // only the literal counts for the scheme
      {"[::1]:8080", "http://[::1]:8080"},
      {"[::1", "http://[::1"},
      {"a.localhost#f", "http://a.localhost#f"},
      {".test", "http://.test"},
      {"test", "https://test"},
      {"user@localhost", "https://user@localhost"},  // user information is not taken apart
      {"about:blank#x", "about:blank#x"},
      {"data:text/plain,hi", "data:text/plain,hi"},
      {"ABOUT:blank", "https://ABOUT:blank"},  // the prefixes are case-sensitive
      {"x://y", "x://y"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalise_url(c.typed), c.url) << "typed: " << c.typed;
}

TEST(NameToResolve, OnlyPublicDomainsOfWebUrls) {
  struct Case {
    std::string_view url;
    std::optional<NameToResolve> name;
  };
  const std::vector<Case> cases = {
      {"https://Example.COM../a", NameToResolve{"example.com", 443}},
      {"http://example.com/", NameToResolve{"example.com", 80}},
      {"http://example.com:8080/", NameToResolve{"example.com", 8080}},
      {"http://10.0.0.1/", std::nullopt},
      {"http://8.8.8.8/", std::nullopt},
      {"http://[2606:4700::1111]/", std::nullopt},
      {"http://localhost:3000/", std::nullopt},
      {"http://metadata.google.internal/", std::nullopt},
      {"ftp://example.com/", std::nullopt},
      {"example.com", std::nullopt},  // not normalised here
      {"about:blank", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(name_to_resolve(c.url), c.name) << "url: " << c.url;
}

TEST(CheckResolved, TheFirstAddressThatIsNotPublicRefuses) {
  const auto ip = [](std::string_view text) { return IpAddress::parse(text).value(); };
  struct Case {
    std::vector<IpAddress> addresses;
    std::optional<std::string> message;  // none: allowed
  };
  const std::string name = "example.com";
  const auto resolves = [&](std::string_view address, std::string_view reason) {
    return name + " (it resolves to " + std::string(address) + ") is a public name for " + std::string(reason) +
           std::string(kTail);
  };
  const std::vector<Case> cases = {
      {{}, name + " is a name that does not resolve, so it cannot be checked" + std::string(kTail)},
      {{ip("93.184.216.34")}, std::nullopt},
      {{ip("93.184.216.34"), ip("2606:2800:220:1::1")}, std::nullopt},
      {{ip("93.184.216.34"), ip("10.1.2.3")}, resolves("10.1.2.3", kPrivate)},
      {{ip("10.1.2.3"), ip("127.0.0.1")}, resolves("10.1.2.3", kPrivate)},
      {{ip("127.0.0.1")}, resolves("127.0.0.1", "this machine")},
      {{ip("2606:2800:220:1::1"), ip("::1")}, resolves("::1", "this machine")},
      {{ip("::ffff:169.254.169.254")}, resolves("::ffff:169.254.169.254", kMetadata)},
      {{ip("fe80::1")}, resolves("fe80::1", kLinkLocal)},
      {{ip("239.1.1.1")}, resolves("239.1.1.1", kNotAPage)},
      {{ip("2002:a00:1::")}, resolves("2002:a00:1::", kPrivate)},
      {{ip("64:ff9b::7f00:1")}, resolves("64:ff9b::7f00:1", "this machine")},
  };
  for (const Case& c : cases) {
    const std::expected<void, ApiError> got = check_resolved(name, c.addresses);
    if (!c.message) {
      EXPECT_TRUE(got.has_value()) << got.error().message;
      continue;
    }
    ASSERT_FALSE(got.has_value()) << *c.message;
    EXPECT_EQ(got.error().code, kHostRefused);
    EXPECT_EQ(got.error().message, *c.message);
  }
}

TEST(SystemResolver, AnswersTheSystemsAddressesInOrder) {
  SystemResolver resolver;
  const auto v4 = resolver.resolve("127.0.0.1", 80);
  ASSERT_TRUE(v4.has_value()) << v4.error();
  EXPECT_EQ(*v4, std::vector<IpAddress>{IpAddress::v4(127, 0, 0, 1)});
  const auto v6 = resolver.resolve("::1", 443);
  ASSERT_TRUE(v6.has_value()) << v6.error();
  EXPECT_EQ(*v6, std::vector<IpAddress>{IpAddress::parse("::1").value()});
  // localhost comes from the hosts file: every answer is this machine, so the name is refused.
  const auto local = resolver.resolve("localhost", 80);
  ASSERT_TRUE(local.has_value()) << local.error();
  ASSERT_FALSE(local->empty());
  for (const IpAddress& address : *local) EXPECT_EQ(class_ip(address), HostClass::ThisMachine) << address.text();
  EXPECT_FALSE(resolver.resolve("", 80).has_value());
}

}  // namespace
}  // namespace orvex_windows::urls
