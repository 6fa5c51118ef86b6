// `app.url.parse`: WHATWG parsing of absolute URLs, bounded to 64 KiB each way.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "desktop/app-host/url.h"
#include "libs/platform/json/read.h"

namespace orvex_app_host {
namespace {

TEST(UrlParse, AbsoluteUrlsComeBackNormalisedAndEverythingElseIsInvalidArgs) {
  const std::string kInvalid = "\x01invalid_args\x01Provide a valid absolute URL of at most 64 KiB.";
  const std::string kLongPath = "https://a.example/" + std::string(url::kMaxBytes - 18, 'p');
  struct Case {
    std::string name;
    std::string input;
    std::optional<std::string> answer;  // none: refused
  };
  const Case cases[] = {
      {"upper-case host, default port, dot-dot segment", "HTTPS://Docs.Example.COM:443/a/b/../c?q=1#top",
       R"({"href":"https://docs.example.com/a/c?q=1#top","protocol":"https:","hostname":"docs.example.com"})"},
      {"a port that is not the default stays", "http://example.com:8080",
       R"({"href":"http://example.com:8080/","protocol":"http:","hostname":"example.com"})"},
      {"mail address: no host", "mailto:Someone@Example.com",
       R"({"href":"mailto:Someone@Example.com","protocol":"mailto:","hostname":""})"},
      {"IPv6 host in brackets", "http://[0:0::1]/x",
       R"({"href":"http://[::1]/x","protocol":"http:","hostname":"[::1]"})"},
      {"IPv4 in another number form", "http://0x7f.1/",
       R"({"href":"http://127.0.0.1/","protocol":"http:","hostname":"127.0.0.1"})"},
      {"file URL without host", "file:///tmp/a", R"({"href":"file:///tmp/a","protocol":"file:","hostname":""})"},
      {"exactly 64 KiB", kLongPath,
       R"({"href":")" + kLongPath + R"(","protocol":"https:","hostname":"a.example"})"},
      {"relative reference", "/a/b", std::nullopt},
      {"empty", "", std::nullopt},
      {"bad host", "https://exa mple.com/", std::nullopt},
      {"one byte over 64 KiB", kLongPath + "p", std::nullopt},
      // within the bound as given, past it once the spaces are percent-encoded
      {"too long once normalised", "https://a.example/" + std::string(30'000, ' ') + "x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answered = url::op_app_url_parse(c.input);
    if (!c.answer) {
      ASSERT_FALSE(answered.has_value()) << answered->substr(0, 200);
      EXPECT_EQ(answered.error().kind, orvex_v8::OpError::Kind::error);
      EXPECT_EQ(answered.error().message, kInvalid);
      continue;
    }
    ASSERT_TRUE(answered.has_value()) << answered.error().message;
    EXPECT_EQ(*answered, *c.answer);
  }
}

}  // namespace
}  // namespace orvex_app_host
