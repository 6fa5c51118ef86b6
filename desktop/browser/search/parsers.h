// Reading the providers' answers into result records: the DuckDuckGo lite HTML page (DuckDuckGo
// has no official API, so its plain result page is read), the Brave Search API's JSON, and the
// JSON of a SearXNG instance, which the Tavily answer shares. The readers never fail: an answer
// without results gives an empty list, and none gives more records than its limit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace orvex_browser::search {

// One result: {"title", "url", "snippet"}, each empty when the provider did not give it.
struct SearchResult {
  std::string title;
  std::string url;
  std::string snippet;

  static auto json_record() {
    using orvex_json::field;
    using S = SearchResult;
    return orvex_json::record<S>("SearchResult", field("title", &S::title), field("url", &S::url),
                                 field("snippet", &S::snippet));
  }
  friend bool operator==(const SearchResult&, const SearchResult&) = default;
};

// The results of a DuckDuckGo lite page (UTF-8 text), at most `limit`: each "result-link" anchor
// gives the title and the address (the target behind DuckDuckGo's "uddg=" redirect when there is
// one; only http and https addresses, "//" read as https), and the "result-snippet" cell before the
// next result gives the snippet. A result without a usable address is skipped.
std::vector<SearchResult> parse_duckduckgo(std::string_view page, std::size_t limit);

// The plain text of an HTML fragment: tags dropped, the common entities decoded (the ampersand
// first, so a doubly escaped entity decodes twice, as the page needs), white space collapsed.
std::string strip_tags(std::string_view html);

// The first `limit` elements of "web" → "results": title, url and "description" as the snippet,
// passed on as given.
std::vector<SearchResult> parse_brave(const orvex_json::Value& answer, std::size_t limit);

// The first `limit` elements of "results": title, url and "content" as the snippet. Reads both a
// SearXNG and a Tavily answer.
std::vector<SearchResult> parse_searxng(const orvex_json::Value& answer, std::size_t limit);

}  // namespace orvex_browser::search
