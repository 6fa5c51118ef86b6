// The four web-search services on one scripted server on 127.0.0.1, each at its own path and in
// its own wire format, for the tests of web search:
//   - the DuckDuckGo lite page: POST "/lite/" with a form body, answered with its HTML page;
//   - the Brave Search API: GET "/res/v1/web/search?q=…&count=…" with X-Subscription-Token;
//   - the Tavily API: POST "/search" with a JSON body and a Bearer token;
//   - a SearXNG instance at `instance()`: GET "/searxng/search?q=…&format=json", Bearer optional.
// Each service answers what the test scripts for it; every request is recorded as read.
//
//   orvex_testing::SearchProviders providers;
//   providers.brave(orvex_testing::SearchProviders::brave_answer({{"Title", "https://a.example/", "text"}}));
//   ... search with the endpoints at providers.origin() ...
//   providers.requests()[0].header("X-Subscription-Token");
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/testing/scripted_server.h"

namespace orvex_testing {

// One result as the services give it.
struct SearchHit {
  std::string title;
  std::string url;
  std::string snippet;
};

// One result of a lite page, as HTML: the link's href (as written inside single quotes), the
// link text and the snippet cell's content (none: the result has no snippet row).
struct LiteResult {
  std::string href;
  std::string title;
  std::optional<std::string> snippet;
};

class SearchProviders {
 public:
  // Where DuckDuckGo, Brave and Tavily are reached: "http://127.0.0.1:<port>".
  std::string origin() const { return server_.url(""); }
  // The SearXNG instance's address, without a trailing "/".
  std::string instance() const { return server_.url("/searxng"); }

  // Scripts the next answer of one service.
  void duckduckgo(Reply reply) { server_.reply("POST", "/lite/", std::move(reply)); }
  void brave(Reply reply) { server_.reply("GET", "/res/v1/web/search", std::move(reply)); }
  void tavily(Reply reply) { server_.reply("POST", "/search", std::move(reply)); }
  void searxng(Reply reply) { server_.reply("GET", "/searxng/search", std::move(reply)); }

  // Every request read so far, in order.
  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  ScriptedServer& server() { return server_; }

  // The last value of a query parameter of a request's target, decoded as a form.
  static std::optional<std::string> query_field(const RecordedRequest& request, std::string_view name);

  // The DuckDuckGo redirect the lite page links a result through: "//duckduckgo.com/l/?uddg=<the
  // address percent-encoded>&amp;rut=<a tracking value>".
  static std::string redirect_href(std::string_view url);
  // A lite result page of these results, laid out as the service lays it out (a table of a link
  // row, a snippet row and an address row per result, around the search form).
  static std::string lite_page(const std::vector<LiteResult>& results);
  // The page of these hits, each linked through the redirect, as a 200 text/html reply.
  static Reply lite_answer(const std::vector<SearchHit>& hits);
  static Reply html_reply(int status, std::string page);

  // The services' JSON answers of these hits, as 200 replies.
  static Reply brave_answer(const std::vector<SearchHit>& hits);
  static Reply tavily_answer(const std::vector<SearchHit>& hits);
  static Reply searxng_answer(const std::vector<SearchHit>& hits);
  // `count` hits "Result <i>" at "https://r<i>.example/".
  static std::vector<SearchHit> numbered(std::size_t count);

 private:
  ScriptedServer server_;
};

}  // namespace orvex_testing
