// Requests pinned to one address (`Request::resolve_to`): the connection goes to that address
// whatever the URL's host is, no proxy from the environment is used, and a redirect may not take
// the request to another origin. Also the URL readings callers check before they pin.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "libs/platform/engine/engine.h"
#include "libs/platform/http/body.h"
#include "libs/platform/http/client.h"
#include "libs/testing/nginx.h"

namespace orvex_http {
namespace {

// The status and body of a GET, or the text of the error that stopped it.
struct Outcome {
  int status = 0;
  std::string body;
  std::string error;
};

orvex_engine::Task<Outcome> get(const Client& client, Request request) {
  Response response = client.send(std::move(request));
  std::expected<Head, Error> head = co_await response.head();
  Outcome out;
  if (!head) {
    out.error = head.error().text;
    co_return out;
  }
  out.status = head->status;
  std::expected<BoundedBody, Error> body = co_await read_bounded(response, 1 << 20);
  if (body) {
    out.body = std::move(body->bytes);
  } else {
    out.error = body.error().text;
  }
  co_return out;
}

// Sets an environment variable for the test's length.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(HttpPinnedRequest, ConnectsOnlyToTheAddressGiven) {
  orvex_testing::Nginx nginx({.server_config = R"(location = /host { return 200 "$http_host"; })"
                                               "\nlocation = /same { return 302 /host; }"
                                               "\nlocation = /away { return 302 http://127.0.0.2:1/host; }"});
  const std::string port = std::to_string(nginx.port());
  // Every transfer that does not pin would go through this proxy, where nothing listens.
  const ScopedEnv proxy("http_proxy", "http://127.0.0.1:1");
  const ScopedEnv no_proxy("no_proxy", "");
  const ScopedEnv no_proxy_upper("NO_PROXY", "");
  orvex_engine::Engine engine(2);
  const Client client = *Client::create();

  struct Case {
    const char* name;
    std::string url;
    std::optional<std::string> pin;
    int status;         // 0: fails
    std::string body;   // or the error's text
  };
  const Case cases[] = {
      {"a name that does not resolve", "http://pinned.invalid:" + port + "/host", "127.0.0.1", 200,
       "pinned.invalid:" + port},
      {"an address literal in the URL yields to the pin", "http://127.0.0.2:" + port + "/host", "127.0.0.1", 200,
       "127.0.0.2:" + port},
      {"a redirect within the origin", "http://pinned.invalid:" + port + "/same", "127.0.0.1", 200,
       "pinned.invalid:" + port},
      {"a redirect to another origin", "http://pinned.invalid:" + port + "/away", "127.0.0.1", 0,
       "a redirect to another origin was refused: the request may connect to one address only"},
      {"not an address", nginx.url("/host"), "localhost", 0, "the address to connect to is not an IP address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome got = orvex_engine::block_on(engine, get(client, {.url = c.url, .resolve_to = c.pin}));
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(c.status == 0 ? got.error : got.body, c.body);
  }
  // The same request without a pin goes to the proxy of the environment, and fails there.
  const Outcome unpinned = orvex_engine::block_on(engine, get(client, {.url = nginx.url("/host")}));
  EXPECT_EQ(unpinned.status, 0);
  EXPECT_FALSE(unpinned.error.empty());
}

TEST(HttpTargetOf, SchemeHostAndPortAsTheClientReadsThem) {
  struct Case {
    const char* url;
    std::optional<Target> target;  // none: refused
  };
  const Case cases[] = {
      {"http://Example.COM/x", Target{"http", "example.com", 80}},
      {"https://example.com:8443", Target{"https", "example.com", 8443}},
      {"HTTP://[::1]:81/", Target{"http", "::1", 81}},
      {"http://127.0.0.1/", Target{"http", "127.0.0.1", 80}},
      {"http://user:pw@a.test/", Target{"http", "a.test", 80}},
      {"ftp://a.test/", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"http://", std::nullopt},
      {"not a url at all", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const std::expected<Target, std::string> got = target_of(c.url);
    ASSERT_EQ(got.has_value(), c.target.has_value()) << (got ? got->host : got.error());
    if (got) EXPECT_EQ(*got, *c.target);
  }
}

TEST(HttpRedirectTarget, WhereARedirectLeadsOrWhyItIsRefused) {
  struct Case {
    const char* from;
    const char* location;
    std::expected<std::string, std::string> to;
  };
  const Case cases[] = {
      {"http://a.test/dir/x", "y", "http://a.test/dir/y"},
      {"http://a.test/x", "//b.test/z", "http://b.test/z"},
      {"http://a.test/x", "https://b.test:8443/", "https://b.test:8443/"},
      {"https://a.test/", "http://a.test/", std::unexpected("a redirect from https to http was refused")},
      {"http://a.test/", "file:///etc/passwd",
       std::unexpected("a redirect to a URL that is neither http nor https was refused")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    EXPECT_EQ(redirect_target(c.from, c.location), c.to);
  }
}

}  // namespace
}  // namespace orvex_http
