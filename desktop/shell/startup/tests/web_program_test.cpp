// The web commands on the real program over its port: a search through the person's SearXNG
// instance (the fake providers on 127.0.0.1) and a fetch of an nginx page as readable text.
#include <gtest/gtest.h>

#include <string>

#include "desktop/shell/startup/tests/window_fixture.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/files.h"
#include "libs/testing/nginx.h"
#include "libs/testing/search_providers.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

using orvex_json::Value;
using orvex_startup_testing::text_at;
using orvex_testing::SearchProviders;

class WebProgramTest : public orvex_startup_testing::PortProgramTest {
 protected:
  WebProgramTest() : PortProgramTest("orvex-web-program") { mark_test_profile(); }
};

TEST_F(WebProgramTest, ASearchGoesToThePersonsInstanceAndAFetchReadsThePage) {
  SearchProviders fake;
  fake.searxng(SearchProviders::searxng_answer(SearchProviders::numbered(3)));
  orvex_testing::Nginx nginx;
  orvex_testing::write_file(nginx.root() / "page.html",
                            std::string("<!doctype html><html><head><title>T</title><style>p{}</style></head>"
                                        "<body><h1>Hello</h1><p>brave &amp; new</p><script>x()</script></body></html>"));
  ASSERT_TRUE(launch(true));

  (void)ok("system.setSearch", R"({"provider": "searxng", "instanceUrl": )" + orvex_json::quoted(fake.instance() + "/") + "}");
  const Value found = ok("web.search", R"({"query": "  cats  ", "limit": 2})");
  EXPECT_EQ(text_at(found, "provider"), "searxng");
  const Value* results = found.find("results");
  ASSERT_TRUE(results != nullptr && results->is_array()) << orvex_json::to_string(found);
  EXPECT_EQ(results->as_array().size(), 2u);
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(SearchProviders::query_field(fake.requests()[0], "q"), "cats");
  EXPECT_EQ(SearchProviders::query_field(fake.requests()[0], "format"), "json");

  const Value fetched = ok("web.fetch", R"({"url": )" + orvex_json::quoted(nginx.url("/page.html")) + "}");
  EXPECT_EQ(orvex_json::to_string(fetched),
            R"({"status":200,"contentType":"text/html","text":"Hello\n\nbrave & new","truncated":false})");
  const Value raw = ok("web.fetch", R"({"url": )" + orvex_json::quoted(nginx.url("/page.html")) + R"(, "raw": true})");
  EXPECT_TRUE(text_at(raw, "text").starts_with("<!doctype html>")) << orvex_json::to_string(raw);
}

}  // namespace
