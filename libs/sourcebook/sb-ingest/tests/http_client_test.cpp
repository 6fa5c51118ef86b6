// The SourceBooks fetcher against real servers on this machine's loopback: nginx for pages,
// redirects, encodings and large bodies, the scripted server for heads and stalls nginx does not
// make. The gate lets loopback addresses through (the program's gate is tested beside the rule).
#include "libs/sourcebook/sb-ingest/http_client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "libs/platform/engine/engine.h"
#include "libs/platform/json/value.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/loopback_gate.h"
#include "libs/testing/nginx.h"
#include "libs/testing/scripted_server.h"

namespace sb_ingest::http_client {
namespace {

struct Fixture {
  explicit Fixture(std::map<std::string, std::string> names = {}, Limits limits = {})
      : gate(std::make_shared<orvex_testing::LoopbackGate>(std::move(names))),
        fetcher(HttpFetcher::create(gate, limits)) {}

  FetchResult get(std::string url) { return orvex_engine::block_on(engine, fetcher->get(std::move(url))); }
  FetchResult post(std::string url, orvex_json::Value value) {
    return orvex_engine::block_on(engine, fetcher->post_json(std::move(url), std::move(value)));
  }

  orvex_engine::Engine engine{2};
  std::shared_ptr<orvex_testing::LoopbackGate> gate;
  std::shared_ptr<HttpFetcher> fetcher;
};

// "location = /r/N { return 302 /r/N-1; }" for N from `hops` down to 1; /r/0 answers.
std::string redirect_chain(int hops) {
  std::string config = "location = /r/0 { default_type text/plain; return 200 \"arrived\"; }\n";
  for (int n = 1; n <= hops; ++n) {
    config += "location = /r/" + std::to_string(n) + " { return 302 /r/" + std::to_string(n - 1) + "; }\n";
  }
  return config;
}

TEST(HttpFetcher, FollowsTenRedirectsAndRefusesTheEleventh) {
  orvex_testing::Nginx nginx({.server_config = redirect_chain(11)});
  Fixture f;
  const FetchResult ten = f.get(nginx.url("/r/10"));
  ASSERT_TRUE(ten.has_value()) << ten.error();
  EXPECT_EQ(ten->url, nginx.url("/r/0"));
  EXPECT_EQ(ten->status, 200);
  EXPECT_EQ(ten->body, "arrived");
  // The gate was asked before every hop.
  EXPECT_EQ(f.gate->asked().size(), 11U);
  EXPECT_EQ(f.gate->asked().back(), nginx.url("/r/0"));

  const FetchResult eleven = f.get(nginx.url("/r/11"));
  ASSERT_FALSE(eleven.has_value());
  EXPECT_EQ(eleven.error(), "too many redirects");
}

TEST(HttpFetcher, StatusContentTypeAndBody) {
  orvex_testing::Nginx nginx({.server_config = "location = /pdf { default_type \"Application/PDF\"; return 200 \"%PDF\"; }\n"});
  orvex_testing::ScriptedServer server;
  server.reply("GET", "/odd", {.headers = {{"Content-Type", "text/plain; name=caf\xc3\xa9"}}, .steps = {orvex_testing::Step::write("x")}});
  server.reply("GET", "/tab", {.headers = {{"Content-Type", "Text/Plain;\tCharset=UTF-8"}}, .steps = {orvex_testing::Step::write("x")}});
  server.reply("GET", "/none", {.headers = {}, .steps = {orvex_testing::Step::write("x")}});
  Fixture f;

  const FetchResult pdf = f.get(nginx.url("/pdf"));
  ASSERT_TRUE(pdf.has_value()) << pdf.error();
  EXPECT_EQ(pdf->content_type, "application/pdf");
  EXPECT_EQ(pdf->body, "%PDF");

  const struct {
    std::string path;
    std::string content_type;
  } heads[] = {{"/odd", ""}, {"/tab", "text/plain;\tcharset=utf-8"}, {"/none", ""}};
  for (const auto& c : heads) {
    const FetchResult got = f.get(server.url(c.path));
    ASSERT_TRUE(got.has_value()) << c.path << ": " << got.error();
    EXPECT_EQ(got->content_type, c.content_type) << c.path;
  }

  // Any status is a fetch: a 404 comes with its body.
  const FetchResult missing = f.get(nginx.url("/nothing-here"));
  ASSERT_TRUE(missing.has_value()) << missing.error();
  EXPECT_EQ(missing->status, 404);
  EXPECT_NE(missing->body.find("404 Not Found"), std::string::npos) << missing->body;
}

TEST(HttpFetcher, SendsABrowsersHeadersAndJson) {
  orvex_testing::ScriptedServer server;
  server.reply("GET", "/page", {.steps = {orvex_testing::Step::write("page")}});
  server.reply("POST", "/api", orvex_testing::json_reply(200, R"({"ok":true})"));
  Fixture f;
  ASSERT_TRUE(f.get(server.url("/page")).has_value());
  const FetchResult posted =
      f.post(server.url("/api"), orvex_json::Value(orvex_json::Object{{"a", orvex_json::Value(1)}}));
  ASSERT_TRUE(posted.has_value()) << posted.error();
  EXPECT_EQ(posted->body, R"({"ok":true})");

  const std::vector<orvex_testing::RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0].header("User-Agent"), kUserAgent);
  EXPECT_EQ(requests[0].header("Accept-Language"), "en-US,en;q=0.8");
  EXPECT_EQ(requests[1].header("User-Agent"), kUserAgent);
  EXPECT_EQ(requests[1].header("Accept-Language"), std::nullopt);
  EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[1].body, R"({"a":1})");
}

// After 303 (and 301 or 302) a POST goes on as a GET without its body; after 307 and 308 it stays
// a POST with its body.
TEST(HttpFetcher, PostsFollowRedirectsAsBrowsersDo) {
  const struct {
    int status;
    std::string method;
    std::string body;
  } cases[] = {{303, "GET", ""}, {302, "GET", ""}, {301, "GET", ""}, {307, "POST", R"({"q":1})"}, {308, "POST", R"({"q":1})"}};
  for (const auto& c : cases) {
    orvex_testing::ScriptedServer server;
    server.reply("POST", "/ask", {.status = c.status, .reason = "", .headers = {{"Location", "/answer"}}, .steps = {}});
    server.reply(c.method, "/answer", orvex_testing::json_reply(200, "{}"));
    Fixture f;
    const FetchResult got = f.post(server.url("/ask"), orvex_json::Value(orvex_json::Object{{"q", orvex_json::Value(1)}}));
    ASSERT_TRUE(got.has_value()) << c.status << ": " << got.error();
    EXPECT_EQ(got->status, 200) << c.status;
    EXPECT_EQ(got->url, server.url("/answer")) << c.status;
    const std::vector<orvex_testing::RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 2U) << c.status;
    EXPECT_EQ(requests[1].method, c.method) << c.status;
    EXPECT_EQ(requests[1].body, c.body) << c.status;
    EXPECT_EQ(requests[1].header("Content-Type").has_value(), c.method == "POST") << c.status;
  }
}

TEST(HttpFetcher, TextByTheDeclaredEncoding) {
  orvex_testing::Nginx nginx({.server_config = "location /cp/ { types { } default_type text/html; charset windows-1252; }\n"
                                               "location /latin/ { types { } default_type text/html; charset iso-8859-1; }\n"
                                               "location /meta/ { types { } default_type text/html; }\n"
                                               "location /utf/ { types { } default_type text/html; charset utf-8; }\n"});
  // "café “quoted” €" in windows-1252 (ISO-8859-1 is read as windows-1252, as browsers do).
  const std::string legacy = "caf\xe9 \x93quoted\x94 \x80";
  const std::string expected = "caf\u00e9 \u201cquoted\u201d \u20ac";
  orvex_testing::write_file(nginx.root() / "cp" / "page", "<p>" + legacy + "</p>");
  orvex_testing::write_file(nginx.root() / "latin" / "page", "<p>" + legacy + "</p>");
  orvex_testing::write_file(nginx.root() / "meta" / "charset", "<html><head><meta charset=\"windows-1252\"></head><p>" + legacy + "</p>");
  orvex_testing::write_file(nginx.root() / "meta" / "equiv",
                            "<html><head><!-- <meta charset=utf-8> --><META HTTP-EQUIV='Content-Type' "
                            "CONTENT='text/html; charset=ISO-8859-1'></head><p>" + legacy + "</p>");
  orvex_testing::write_file(nginx.root() / "meta" / "none", "<p>" + legacy + "</p>");
  orvex_testing::write_file(nginx.root() / "meta" / "xhtml",
                            "<html><head><meta http-equiv=\"X-UA-Compatible\" content=\"IE=edge\" />\n"
                            "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\" /></head><p>" +
                                legacy + "</p>");
  orvex_testing::write_file(nginx.root() / "meta" / "late",
                            "<html><head><style>" + std::string(2000, ' ') + "</style><meta charset=windows-1252></head><p>" +
                                legacy + "</p>");
  // The header wins over the page's own word, and a byte-order mark over both.
  orvex_testing::write_file(nginx.root() / "utf" / "page",
                            "<meta charset=windows-1252><p>caf\xc3\xa9 \xe2\x80\x9cquoted\xe2\x80\x9d \xe2\x82\xac</p>");
  orvex_testing::write_file(nginx.root() / "cp" / "bom",
                            "\xef\xbb\xbf<p>caf\xc3\xa9 \xe2\x80\x9cquoted\xe2\x80\x9d \xe2\x82\xac</p>");
  Fixture f;
  const struct {
    std::string path;
    std::string text;
  } cases[] = {
      {"/cp/page", "<p>" + expected + "</p>"},
      {"/latin/page", "<p>" + expected + "</p>"},
      {"/meta/charset", "<html><head><meta charset=\"windows-1252\"></head><p>" + expected + "</p>"},
      {"/meta/equiv", "<html><head><!-- <meta charset=utf-8> --><META HTTP-EQUIV='Content-Type' "
                      "CONTENT='text/html; charset=ISO-8859-1'></head><p>" + expected + "</p>"},
      {"/meta/xhtml", "<html><head><meta http-equiv=\"X-UA-Compatible\" content=\"IE=edge\" />\n"
                      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\" /></head><p>" +
                          expected + "</p>"},
      {"/meta/late", "<html><head><style>" + std::string(2000, ' ') + "</style><meta charset=windows-1252></head><p>" +
                         expected + "</p>"},
      // Undeclared: the encoding the bytes read as, never UTF-8 with replacements.
      {"/meta/none", "<p>" + expected + "</p>"},
      {"/utf/page", "<meta charset=windows-1252><p>" + expected + "</p>"},
      {"/cp/bom", "<p>" + expected + "</p>"},
  };
  for (const auto& c : cases) {
    const FetchResult got = f.get(nginx.url(c.path));
    ASSERT_TRUE(got.has_value()) << c.path << ": " << got.error();
    EXPECT_EQ(got->text(), c.text) << c.path << " (" << got->content_type << ")";
  }
}

TEST(HttpFetcher, AStalledBodyFailsAtTheDeadline) {
  orvex_testing::ScriptedServer server;
  orvex_testing::Gate stall;
  server.reply("GET", "/stall",
               {.steps = {orvex_testing::Step::write("the head and a little"), orvex_testing::Step::wait(stall)},
                .content_length = 1000});
  // The same deadline covers every hop: a redirect first, then the stall.
  server.reply("GET", "/hop", {.status = 302, .reason = "Found", .headers = {{"Location", "/stall"}}, .steps = {}});
  // Short, yet long enough for a loopback hop on a busy machine to come before it.
  Fixture f({}, Limits{.total = std::chrono::milliseconds(2000)});
  const FetchResult got = f.get(server.url("/hop"));
  stall.open();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "timed out");
  EXPECT_EQ(server.requests().size(), 2U);
}

TEST(HttpFetcher, FailuresAsTexts) {
  // A port nothing listens on: the listener is closed before the fetch.
  std::string closed;
  {
    orvex_testing::ScriptedServer gone;
    closed = gone.url("/x");
  }
  Fixture f;
  const struct {
    std::string url;
    std::string error;
  } cases[] = {
      {closed, "could not connect"},
      {"http://unknown.test/", "could not connect"},  // the gate knows no such name
      {"ftp://127.0.0.1/file", orvex_http::target_of("ftp://127.0.0.1/file").error()},
  };
  for (const auto& c : cases) {
    const FetchResult got = f.get(c.url);
    ASSERT_FALSE(got.has_value()) << c.url;
    EXPECT_EQ(got.error(), c.error) << c.url;
  }
  // A fetcher given no gate reads nothing, not even this machine's open server.
  orvex_testing::ScriptedServer open;
  f.fetcher = HttpFetcher::create(nullptr);
  const FetchResult ungated = f.get(open.url("/"));
  ASSERT_FALSE(ungated.has_value());
  EXPECT_EQ(ungated.error(), "no address gate");
  EXPECT_TRUE(open.requests().empty());
}

TEST(HttpFetcher, BodiesUpTo200MiB) {
  orvex_testing::Nginx nginx;
  constexpr std::uintmax_t kLimit = 209'715'200;
  // Sparse files: nginx reads them, the test holds none of their bytes.
  for (const auto& [name, size] : {std::pair<std::string, std::uintmax_t>{"exact", kLimit}, {"over", kLimit + 1}}) {
    orvex_testing::write_file(nginx.root() / name, "");
    std::filesystem::resize_file(nginx.root() / name, size);
  }
  Fixture f;
  {
    const FetchResult exact = f.get(nginx.url("/exact"));
    ASSERT_TRUE(exact.has_value()) << exact.error();
    EXPECT_EQ(exact->body.size(), kLimit);
  }
  const FetchResult over = f.get(nginx.url("/over"));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), "the page is larger than 200 MB");
}

TEST(HttpFetcher, ConnectsOnlyToTheAddressTheGateAnswered) {
  // "pages.test" resolves nowhere; the gate answers 127.0.0.1 for it, and the connection goes there
  // with the name as the host.
  orvex_testing::Nginx nginx({.log_format = "$host $uri $status"});
  orvex_testing::write_file(nginx.root() / "page", "pinned");
  Fixture f({{"pages.test", "127.0.0.1"}});
  const std::string url = "http://pages.test:" + std::to_string(nginx.port()) + "/page";
  const FetchResult got = f.get(url);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->body, "pinned");
  EXPECT_EQ(got->url, url);
  ASSERT_TRUE(orvex_testing::eventually([&] { return !nginx.access_log().empty(); }));
  EXPECT_EQ(nginx.access_log(), std::vector<std::string>{"pages.test /page 200"});
}

}  // namespace
}  // namespace sb_ingest::http_client
