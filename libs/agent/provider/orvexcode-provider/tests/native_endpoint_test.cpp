#include "libs/agent/provider/orvexcode-provider/native_endpoint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvexcode_provider::native_endpoint {
namespace {

enum class Outcome { Accepted, Invalid, NeedsHttps };

struct Case {
  std::string address;
  Outcome outcome;
  std::string normalised = {};  // for accepted addresses
};

std::string label(std::size_t chars) { return std::string(chars, 'a'); }

// A host of `chars` characters made of 63-character labels and a shorter last one.
std::string host_of(std::size_t chars) {
  std::string host;
  while (host.size() + 64 < chars) host += label(63) + ".";
  host += label(chars - host.size());
  return host;
}

// An https address of exactly `bytes` bytes.
std::string address_of(std::size_t bytes) {
  const std::string head = "https://example.com/";
  return head + std::string(bytes - head.size(), 'p');
}

TEST(NativeEndpointTest, EveryRuleAcceptsOrRefusesWithItsText) {
  const std::vector<Case> cases = {
      // Accepted, with one final "/" removed and nothing else changed.
      {"https://api.example.com/v1/", Outcome::Accepted, "https://api.example.com/v1"},
      {"https://api.example.com/v1//", Outcome::Accepted, "https://api.example.com/v1/"},
      {"https://api.example.com", Outcome::Accepted, "https://api.example.com"},
      {"https://api.example.com/", Outcome::Accepted, "https://api.example.com"},
      {"HTTPS://API.Example.COM/V1", Outcome::Accepted, "HTTPS://API.Example.COM/V1"},
      {"https://10.1.2.3:8443/v1", Outcome::Accepted, "https://10.1.2.3:8443/v1"},
      {"https://[2001:db8::1]:443/v1", Outcome::Accepted, "https://[2001:db8::1]:443/v1"},
      {"http://localhost:11434/v1", Outcome::Accepted, "http://localhost:11434/v1"},
      {"HTTP://LOCALHOST:11434/V1", Outcome::Accepted, "HTTP://LOCALHOST:11434/V1"},
      {"http://127.0.0.1:8080/v1/", Outcome::Accepted, "http://127.0.0.1:8080/v1"},
      {"http://[::1]:1234/v1", Outcome::Accepted, "http://[::1]:1234/v1"},
      {"http://[::1]", Outcome::Accepted, "http://[::1]"},
      {address_of(2048), Outcome::Accepted, address_of(2048)},

      // Length and bytes.
      {address_of(2049), Outcome::Invalid},
      {"https://example.com/a b", Outcome::Invalid},
      {"https://example.com/a\tb", Outcome::Invalid},
      {"https://example.com/a\nb", Outcome::Invalid},
      {"https://example.com/a\x7f", Outcome::Invalid},
      {"https://example.com/caf\xc3\xa9", Outcome::Invalid},
      {"https://example.com\\v1", Outcome::Invalid},
      {std::string("https://example.com/a\0b", 23), Outcome::Invalid},

      // Scheme separator, user part, query and fragment.
      {"example.com/v1", Outcome::Invalid},
      {"https:/example.com", Outcome::Invalid},
      {"https://user@example.com/v1", Outcome::Invalid},
      {"https://user:pw@example.com", Outcome::Invalid},
      {"https://example.com/v1/@me", Outcome::Accepted, "https://example.com/v1/@me"},
      {"https://example.com/v1?key=1", Outcome::Invalid},
      {"https://example.com/v1?", Outcome::Invalid},
      {"https://example.com/v1#top", Outcome::Invalid},

      // The URL parser must accept it.
      {"https://", Outcome::Invalid},
      {"https:///v1", Outcome::Invalid},
      {"1https://example.com", Outcome::Invalid},
      {"https://999.1.1.1/", Outcome::Invalid},

      // IPv6 hosts.
      {"https://[::1/v1", Outcome::Invalid},
      {"https://[::g]/v1", Outcome::Invalid},
      {"https://[1:2:3:4:5:6:7:8:9]/", Outcome::Invalid},
      {"https://[::1]x/v1", Outcome::Invalid},
      {"https://[::1]:/v1", Outcome::Invalid},
      {"https://[::1]:8443/v1", Outcome::Accepted, "https://[::1]:8443/v1"},

      // Labels and host length.
      {"https://" + label(63) + ".com", Outcome::Accepted, "https://" + label(63) + ".com"},
      {"https://" + label(64) + ".com", Outcome::Invalid},
      {"https://-api.example.com", Outcome::Invalid},
      {"https://api-.example.com", Outcome::Invalid},
      {"https://a-b.example.com", Outcome::Accepted, "https://a-b.example.com"},
      {"https://api..example.com", Outcome::Invalid},
      {"https://example.com./v1", Outcome::Invalid},
      {"https://api_x.example.com", Outcome::Invalid},
      {"https://" + host_of(253), Outcome::Accepted, "https://" + host_of(253)},
      {"https://" + host_of(254), Outcome::Invalid},

      // Ports.
      {"https://example.com:/v1", Outcome::Invalid},
      {"https://example.com:", Outcome::Invalid},
      {"https://example.com:0/v1", Outcome::Invalid},
      {"https://example.com:1/v1", Outcome::Accepted, "https://example.com:1/v1"},
      {"https://example.com:65535/v1", Outcome::Accepted, "https://example.com:65535/v1"},
      {"https://example.com:65536/v1", Outcome::Invalid},
      {"https://example.com:008443/v1", Outcome::Invalid},
      {"https://example.com:84a3/v1", Outcome::Invalid},
      {"https://example.com:80:81/v1", Outcome::Invalid},

      // Path characters and escapes.
      {"https://example.com/a-b._~!$&'()*+,;=:@/c", Outcome::Accepted, "https://example.com/a-b._~!$&'()*+,;=:@/c"},
      {"https://example.com/a%20b", Outcome::Accepted, "https://example.com/a%20b"},
      {"https://example.com/%c3%A9", Outcome::Accepted, "https://example.com/%c3%A9"},
      {"https://example.com/a%0Ab", Outcome::Invalid},
      {"https://example.com/a%1f", Outcome::Invalid},
      {"https://example.com/a%7F", Outcome::Invalid},
      {"https://example.com/a%7", Outcome::Invalid},
      {"https://example.com/a%", Outcome::Invalid},
      {"https://example.com/a%zz", Outcome::Invalid},
      {"https://example.com/a\"b", Outcome::Invalid},
      {"https://example.com/a<b>", Outcome::Invalid},
      {"https://example.com/a[b]", Outcome::Invalid},
      {"https://example.com/a{b}", Outcome::Invalid},
      {"https://example.com/a^b|c`", Outcome::Invalid},

      // The scheme rule, applied only to well-formed addresses.
      {"http://192.168.1.20:11434/v1", Outcome::NeedsHttps},
      {"http://example.com/v1", Outcome::NeedsHttps},
      {"http://localhost.example.com/v1", Outcome::NeedsHttps},
      {"http://127.0.0.2/v1", Outcome::NeedsHttps},
      {"http://[0:0:0:0:0:0:0:1]/v1", Outcome::NeedsHttps},
      {"ftp://example.com/v1", Outcome::NeedsHttps},
      {"ws://localhost/v1", Outcome::NeedsHttps},
      {"foo://localhost/v1", Outcome::NeedsHttps},
      {"http://user@localhost/v1", Outcome::Invalid},
      {"http://localhost/v1?x", Outcome::Invalid},
      {"http://localhost:0/v1", Outcome::Invalid},
      {"ftp://-bad.example.com/", Outcome::Invalid},
      {"foo://", Outcome::Invalid},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.address.size() > 120 ? c.address.substr(0, 60) + "... (" + std::to_string(c.address.size()) + ")"
                                         : c.address);
    const auto result = validate_native_endpoint(c.address);
    switch (c.outcome) {
      case Outcome::Accepted:
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(*result, c.normalised);
        break;
      case Outcome::Invalid:
        ASSERT_FALSE(result.has_value()) << *result;
        EXPECT_EQ(result.error(), "Invalid native provider endpoint");
        break;
      case Outcome::NeedsHttps:
        ASSERT_FALSE(result.has_value()) << *result;
        EXPECT_EQ(result.error(), "Native provider endpoint requires HTTPS or an exact loopback host");
        break;
    }
  }
}

TEST(NativeEndpointTest, IdentityIsTheDigestOfTheNormalisedAddress) {
  // SHA-256 of "https://api.example.com/v1", as `printf %s ... | sha256sum` gives it.
  const auto identity = native_endpoint_identity("https://api.example.com/v1");
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(*identity, "53aee2ca762b9729196afeefd22bd5abdcbdf87a0f29cc0dd2f6902a22e73e4f");

  EXPECT_EQ(native_endpoint_identity("https://api.example.com/v1/"), identity);
  EXPECT_NE(native_endpoint_identity("https://api.example.com/v2"), identity);
  EXPECT_NE(native_endpoint_identity("HTTPS://api.example.com/v1"), identity);

  EXPECT_EQ(native_endpoint_identity("https://api.example.com/v1?x=1"), std::nullopt);
  EXPECT_EQ(native_endpoint_identity("http://192.168.1.20/v1"), std::nullopt);
  EXPECT_EQ(native_endpoint_identity(""), std::nullopt);
}

}  // namespace
}  // namespace orvexcode_provider::native_endpoint
