// Reading the services' answers: each page or JSON answer served by the services' stand-ins and
// searched for through `run` (the request checked each time), and the readers called directly
// where `run` cannot reach (a limit of 0, the tag stripping).
#include "desktop/browser/search/parsers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/browser/search/search.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/testing/search_providers.h"

namespace orvex_browser::search {

void PrintTo(const SearchResult& r, std::ostream* os) {
  *os << "{" << r.title << " | " << r.url << " | " << r.snippet << "}";
}

namespace {

using orvex_testing::LiteResult;
using orvex_testing::SearchProviders;

struct ReadCase {
  std::string name;
  Provider provider;
  std::string body;  // the lite page or the JSON answer
  std::uint64_t limit;
  std::vector<SearchResult> expected;
};

std::string page(const std::vector<LiteResult>& results) { return SearchProviders::lite_page(results); }
std::string via(std::string_view url) { return SearchProviders::redirect_href(url); }

std::vector<ReadCase> read_cases() {
  return {
      {"UddgIsDecodedAndCutBeforeTheFirstAmpersand", Provider::DuckDuckGo,
       page({{"//duckduckgo.com/l/?uddg=https%3A%2F%2Fexample.com%2Fa%20b%3Fx%3D1%26y%3D2&amp;rut=abc&amp;z=1",
              "Example", "Some text"}}),
       10, {{"Example", "https://example.com/a b?x=1&y=2", "Some text"}}},
      {"UddgPlusLowerHexStrayPercentAndBadUtf8", Provider::DuckDuckGo,
       page({{"/l/?kh=-1&amp;uddg=https%3a%2f%2fa.example%2fq+r%25%zz%FF%C3%A9", "T", "s"}}), 10,
       {{"T", "https://a.example/q r%%zz\xEF\xBF\xBD\xC3\xA9", "s"}}},
      {"DoubleSlashWithoutUddgBecomesHttps", Provider::DuckDuckGo, page({{"//example.org/x?a=1&amp;b=2", "T", "s"}}),
       10, {{"T", "https://example.org/x?a=1&b=2", "s"}}},
      {"LimitThreeOfFiveSkipsTheOneWithoutAnAddress", Provider::DuckDuckGo,
       page({{via("https://one.example/"), "One", "1"},
             {"/relative/path", "Two", "2"},
             {via("https://three.example/"), "Three", "3"},
             {via("https://four.example/"), "Four", "4"},
             {via("https://five.example/"), "Five", "5"}}),
       3,
       {{"One", "https://one.example/", "1"},
        {"Three", "https://three.example/", "3"},
        {"Four", "https://four.example/", "4"}}},
      {"OtherSchemesAndUpperCaseAreSkipped", Provider::DuckDuckGo,
       page({{"ftp://files.example/", "Ftp", "f"},
             {"HTTPS://upper.example/", "Upper", "u"},
             {"x", "Short", "s"},
             {"  http://spaced.example/  ", "Spaced", "ok"}}),
       10, {{"Spaced", "http://spaced.example/", "ok"}}},
      {"QuotesAndUnquotedHrefs", Provider::DuckDuckGo,
       "<a rel=\"nofollow\" href=\"https://double.example/?a=1&amp;b=2\" class='result-link'>Double</a>"
       "<a href=https://bare.example/p class='result-link'>Bare</a>"
       "<a href=https://tight.example/q>x</a><a href=\"https://open.example/ class='result-link'>Unclosed</a>",
       10, {{"Double", "https://double.example/?a=1&b=2", ""}, {"Bare", "https://bare.example/p", ""}}},
      {"NoAnchorBeforeTheMarkerReadsTheWholeRest", Provider::DuckDuckGo,
       "href='https://naked.example/' class='result-link'>Naked</a>", 10,
       {{"Naked", "https://naked.example/", ""}}},
      {"SnippetOfTheNextResultIsNotTaken", Provider::DuckDuckGo,
       page({{via("https://first.example/"), "First", std::nullopt},
             {via("https://second.example/"), "Second", "Its own"}}),
       10, {{"First", "https://first.example/", ""}, {"Second", "https://second.example/", "Its own"}}},
      {"EntitiesDecodeInOrderAndTagsGo", Provider::DuckDuckGo,
       page({{via("https://e.example/"), "Fish &amp;amp; <b>Chips</b> &amp;lt;3",
              "It&#x27;s &quot;good&quot;&nbsp;&#39;n&#39;\n   <b>hot</b>"}}),
       // Each entity is replaced once over the text, "&amp;" first: "&amp;lt;" goes on to "<", while
       // "&amp;amp;" stops at "&amp;".
       10, {{"Fish &amp; Chips <3", "https://e.example/", "It's \"good\" 'n' hot"}}},
      {"BraveReadsWebResults", Provider::Brave,
       R"({"web":{"results":[{"title":"<b>T</b>","url":"https://t.example/","description":"d &amp; e"},)"
       R"({"title":7,"url":"https://n.example/"},"not an object",{"title":"x","url":"u","description":"z"}]}})",
       3, {{"<b>T</b>", "https://t.example/", "d &amp; e"}, {"", "https://n.example/", ""}, {"", "", ""}}},
      {"BraveWithoutWebAnswersNothing", Provider::Brave, R"({"results":[{"title":"t"}]})", 10, {}},
      {"BraveResultsNotAnArrayAnswersNothing", Provider::Brave, R"({"web":{"results":{"title":"t"}}})", 10, {}},
      {"SearxngTakesContentAsSnippet", Provider::SearXNG,
       R"({"results":[{"url":"https://s.example/","title":"S","content":"c","description":"not this"},)"
       R"({"url":"https://t.example/","title":"T"}]})",
       10, {{"S", "https://s.example/", "c"}, {"T", "https://t.example/", ""}}},
      {"TavilyIsReadAsSearxng", Provider::Tavily,
       R"({"query":"q","results":[{"title":"A","url":"https://a.example/","content":"x","score":0.9}]})", 10,
       {{"A", "https://a.example/", "x"}}},
  };
}

class SearchReadCases : public ::testing::TestWithParam<ReadCase> {
 protected:
  SearchProviders providers_;
  orvex_engine::Engine engine_{2};
};

TEST_P(SearchReadCases, ReadsTheAnswer) {
  const ReadCase& c = GetParam();
  SearchCredentials credentials;
  credentials.key = "key";
  credentials.instance_url = providers_.instance();
  const bool page = c.provider == Provider::DuckDuckGo;
  orvex_testing::Reply reply = page ? SearchProviders::html_reply(200, c.body) : orvex_testing::json_reply(200, c.body);
  switch (c.provider.value) {
    case Provider::DuckDuckGo: providers_.duckduckgo(reply); break;
    case Provider::Brave: providers_.brave(reply); break;
    case Provider::SearXNG: providers_.searxng(reply); break;
    case Provider::Tavily: providers_.tavily(reply); break;
  }
  orvex_wm_types::args::web::SearchArgs args;
  args.query = "fish and chips";
  args.limit = c.limit;
  const Endpoints endpoints{providers_.origin(), providers_.origin(), providers_.origin()};
  auto answer = orvex_engine::block_on(engine_, run(args, credentials, c.provider, endpoints));

  const auto requests = providers_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const orvex_testing::RecordedRequest& request = requests[0];
  switch (c.provider.value) {
    case Provider::DuckDuckGo:
      EXPECT_EQ(request.method + " " + request.target, "POST /lite/");
      EXPECT_EQ(request.form_field("q"), "fish and chips");
      break;
    case Provider::Brave:
      EXPECT_EQ(request.method + " " + std::string(request.path()), "GET /res/v1/web/search");
      EXPECT_EQ(SearchProviders::query_field(request, "count"), std::to_string(c.limit));
      break;
    case Provider::SearXNG:
      EXPECT_EQ(request.method + " " + std::string(request.path()), "GET /searxng/search");
      EXPECT_EQ(SearchProviders::query_field(request, "q"), "fish and chips");
      break;
    case Provider::Tavily:
      EXPECT_EQ(request.method + " " + request.target, "POST /search");
      EXPECT_EQ(request.header("Authorization"), "Bearer key");
      break;
  }

  if (page && c.expected.empty()) {
    ASSERT_FALSE(answer);
    EXPECT_THAT(answer.error().message, ::testing::StartsWith("DuckDuckGo returned a page with no results"));
    return;
  }
  ASSERT_TRUE(answer) << answer.error();
  std::vector<SearchResult> got;
  for (const orvex_json::Value& v : answer->find("results")->as_array()) {
    got.push_back({*v.string_at("title"), *v.string_at("url"), *v.string_at("snippet")});
  }
  EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Search, SearchReadCases, ::testing::ValuesIn(read_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(SearchReaders, LimitZeroReadsNothing) {
  const std::string lite = SearchProviders::lite_page({{"https://a.example/", "A", "a"}});
  EXPECT_EQ(parse_duckduckgo(lite, 1).size(), 1u);
  EXPECT_TRUE(parse_duckduckgo(lite, 0).empty());
  auto brave = orvex_json::read(R"({"web":{"results":[{"title":"t"}]}})");
  EXPECT_TRUE(parse_brave(*brave, 0).empty());
  auto searxng = orvex_json::read(R"({"results":[{"title":"t"}]})");
  EXPECT_TRUE(parse_searxng(*searxng, 0).empty());
}

TEST(SearchReaders, StripTags) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<b>a</b>  b\n\t c", "a b c"},
      {"one > two", "one two"},
      {"kept <span class='x'>in</span> <unclosed tail", "kept in"},
      {"&amp;lt;b&amp;gt;", "<b>"},
      {"&lt;i&gt;shown&lt;/i&gt;", "<i>shown</i>"},
      {"&amp;quot;&#x27;&#39;&quot;", "\"''\""},
      {"a&nbsp;&nbsp;b", "a b"},
      {"wide\xE3\x80\x80gap\xC2\xA0nb", "wide gap nb"},
      {"  ", ""},
      {"bell\x07kept\x1Ftoo", "bell\x07kept\x1Ftoo"},
      {"stray > and <b>tag</b> > end", "stray and tag end"},
  };
  for (const auto& [html, text] : cases) EXPECT_EQ(strip_tags(html), text) << html;
}

// A page of many links and snippet cells, none closed, is read in one pass rather than one pass per
// link (the loop would otherwise take minutes on a 4 MiB answer).
TEST(SearchReaders, UnclosedMarkersDoNotRescanThePage) {
  std::string lite;
  for (int i = 0; i < 100000; ++i) lite += "<a href='/no' class='result-link'>x class='result-snippet'>";
  EXPECT_TRUE(parse_duckduckgo(lite, 20).empty());
  lite += "<a href='https://last.example/' class='result-link'>Last</a>";
  const auto results = parse_duckduckgo(lite, 20);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].url, "https://last.example/");
}

}  // namespace
}  // namespace orvex_browser::search
