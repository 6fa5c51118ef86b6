// Web search end to end: `run` against the four services' stand-ins on 127.0.0.1, the request each
// one read checked every time.
#include "desktop/browser/search/search.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "libs/platform/engine/engine.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/search_providers.h"

namespace orvex_browser::search {
namespace {

using orvex_json::Value;
using orvex_testing::RecordedRequest;
using orvex_testing::Reply;
using orvex_testing::SearchProviders;
using orvex_wm_types::args::web::SearchArgs;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr std::string_view kSafariAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 "
    "Safari/605.1.15";

class SearchRun : public ::testing::Test {
 protected:
  Endpoints endpoints() const {
    return {.duckduckgo = providers_.origin(), .brave = providers_.origin(), .tavily = providers_.origin()};
  }

  Result<Value> search(SearchArgs args, SearchCredentials credentials, Provider provider) {
    return orvex_engine::block_on(engine_, run(std::move(args), std::move(credentials), provider, endpoints()));
  }

  // The one request the search made.
  RecordedRequest only_request() const {
    auto requests = providers_.requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? RecordedRequest{} : requests.front();
  }

  SearchProviders providers_;
  orvex_engine::Engine engine_{2};
};

std::vector<std::string> titles(const Value& answer) {
  std::vector<std::string> out;
  for (const Value& result : answer.find("results")->as_array()) out.push_back(*result.string_at("title"));
  return out;
}

std::vector<std::string> first_titles(std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 1; i <= n; ++i) out.push_back("Result " + std::to_string(i));
  return out;
}

std::optional<std::string> field(const RecordedRequest& request, std::string_view name) {
  return SearchProviders::query_field(request, name);
}

SearchArgs ask(std::string query, std::optional<std::uint64_t> limit = std::nullopt) {
  SearchArgs args;
  args.query = std::move(query);
  args.limit = limit;
  return args;
}

SearchCredentials creds(std::optional<std::string> key, std::optional<std::string> instance = std::nullopt) {
  SearchCredentials credentials;
  credentials.key = std::move(key);
  credentials.instance_url = std::move(instance);
  return credentials;
}

struct RunCase {
  std::string name;
  Provider provider;
  SearchArgs args;
  SearchCredentials credentials;
  // What the service answers; none: no request may be made.
  std::optional<Reply> reply;
  // The error's message, or a start of it; none: the search answers.
  std::optional<std::string> error;
  // The titles answered.
  std::vector<std::string> titles;
  std::function<void(const RecordedRequest&)> request;
};

const std::string kInstance = "(instance)";  // replaced by the stand-in's address

std::vector<RunCase> run_cases() {
  using P = SearchProviders;
  const SearchCredentials none;
  const SearchCredentials brave_key = creds("  brave-key \t");
  const SearchCredentials instance = creds(std::nullopt, kInstance);
  return {
      {"DuckDuckGoPostsTheFormWithItsAgentAndNoLimitAsksForTen", Provider::DuckDuckGo, ask("rust lang"), none,
       P::lite_answer(P::numbered(12)), std::nullopt, first_titles(10),
       [](const RecordedRequest& r) {
         EXPECT_EQ(r.method, "POST");
         EXPECT_EQ(r.target, "/lite/");
         EXPECT_EQ(r.form(), (std::vector<std::pair<std::string, std::string>>{{"q", "rust lang"}}));
         EXPECT_EQ(r.header("User-Agent"), kSafariAgent);
         EXPECT_THAT(std::string(r.header("Content-Type").value_or("")),
                     StartsWith("application/x-www-form-urlencoded"));
         EXPECT_FALSE(r.header("Authorization"));
       }},
      {"DuckDuckGoGetsTheQueryTrimmed", Provider::DuckDuckGo, ask(" \t rust & c++ \n"), none,
       P::lite_answer(P::numbered(2)), std::nullopt, first_titles(2),
       [](const RecordedRequest& r) { EXPECT_EQ(r.form_field("q"), "rust & c++"); }},
      {"DuckDuckGoPageWithoutResultsFails", Provider::DuckDuckGo, ask("q"), none,
       P::html_reply(200, P::lite_page({})),
       "DuckDuckGo returned a page with no results in it. That usually means rate-limiting or a change to the page "
       "this reads — it is not an official API. Switch provider in Settings → Search.",
       {}, nullptr},
      {"DuckDuckGoRateLimitedSaysSo", Provider::DuckDuckGo, ask("q"), none,
       P::html_reply(429, P::lite_page({{P::redirect_href("https://a.example/"), "A", "a"}})),
       "DuckDuckGo answered 429. It has no official API and rate-limits the page this reads; try again, or switch "
       "provider in Settings → Search.",
       {}, nullptr},
      {"DuckDuckGoThatResetsDidNotAnswer", Provider::DuckDuckGo, ask("q"), none,
       Reply{.steps = {orvex_testing::Step::reset()}, .framing = Reply::Framing::raw}, "DuckDuckGo did not answer: ",
       {}, nullptr},
      {"BlankQueryFailsBeforeAnyRequest", Provider::Brave, ask(" \t\n "), brave_key, std::nullopt,
       "a search needs something to search for", {}, nullptr},
      {"BraveAsksForTenByDefaultAndIsCut", Provider::Brave, ask("  trimmed query  "), brave_key,
       P::brave_answer(P::numbered(12)), std::nullopt, first_titles(10),
       [](const RecordedRequest& r) {
         EXPECT_EQ(r.method, "GET");
         EXPECT_EQ(r.path(), "/res/v1/web/search");
         EXPECT_EQ(field(r, "q"), "trimmed query");
         EXPECT_EQ(field(r, "count"), "10");
         EXPECT_EQ(r.header("Accept"), "application/json");
         EXPECT_EQ(r.header("X-Subscription-Token"), "brave-key");
       }},
      {"BraveLimitZeroAsksForOne", Provider::Brave, ask("q", 0), brave_key,
       P::brave_answer(P::numbered(3)), std::nullopt, first_titles(1),
       [](const RecordedRequest& r) { EXPECT_EQ(field(r, "count"), "1"); }},
      {"BraveLimitFiftyAsksForTwenty", Provider::Brave, ask("q", 50), brave_key,
       P::brave_answer(P::numbered(25)), std::nullopt, first_titles(20),
       [](const RecordedRequest& r) { EXPECT_EQ(field(r, "count"), "20"); }},
      {"BraveWithoutAKeyMakesNoRequest", Provider::Brave, ask("q"), creds("   "),
       std::nullopt,
       "Brave Search needs an API key. Add one in Settings → Search "
       "(https://api-dashboard.search.brave.com/app/keys), export ORVEX_SEARCH_API_KEY, or switch to DuckDuckGo, "
       "which needs nothing.",
       {}, nullptr},
      {"BraveEmptyListAnswersNoResults", Provider::Brave, ask("q"), brave_key, P::brave_answer({}),
       std::nullopt, {}, nullptr},
      {"BraveFiveHundredWithEmptyObjectHasNoMessage", Provider::Brave, ask("q"), brave_key,
       orvex_testing::json_reply(500, "{}"), "Brave refused (500): no message", {}, nullptr},
      {"NumericMessageIsSkippedForError", Provider::Brave, ask("q"), brave_key,
       orvex_testing::json_reply(429, R"({"message":42,"error":"quota used up","detail":"later"})"),
       "Brave refused (429): quota used up", {}, nullptr},
      {"TavilyPostsJsonWithTheTrimmedKeyAndTwentyAtMost", Provider::Tavily, ask(" q ", 50),
       creds("\ttvly-key  "), P::tavily_answer(P::numbered(22)), std::nullopt, first_titles(20),
       [](const RecordedRequest& r) {
         EXPECT_EQ(r.method, "POST");
         EXPECT_EQ(r.target, "/search");
         EXPECT_EQ(r.header("Content-Type"), "application/json");
         EXPECT_EQ(r.header("Authorization"), "Bearer tvly-key");
         EXPECT_EQ(orvex_json::to_string(*r.json()), R"({"query":"q","max_results":20})");
       }},
      {"TavilyLimitZeroAsksForOne", Provider::Tavily, ask("q", 0), creds("k"),
       P::tavily_answer(P::numbered(2)), std::nullopt, first_titles(1),
       [](const RecordedRequest& r) {
         EXPECT_EQ(orvex_json::to_string(*r.json()), R"({"query":"q","max_results":1})");
       }},
      {"TavilyUnauthorizedGivesItsDetail", Provider::Tavily, ask("q"), creds("k"),
       orvex_testing::json_reply(401, R"({"detail":"Unauthorized: missing or invalid API key."})"),
       "Tavily refused (401): Unauthorized: missing or invalid API key.", {}, nullptr},
      {"TavilyEmptyListAnswersNoResults", Provider::Tavily, ask("q"), creds("k"),
       P::tavily_answer({}), std::nullopt, {}, nullptr},
      {"TavilyWithoutAKeyMakesNoRequest", Provider::Tavily, ask("q"), none, std::nullopt,
       "Tavily needs an API key. Add one in Settings → Search (https://app.tavily.com/), export "
       "ORVEX_SEARCH_API_KEY, or switch to DuckDuckGo, which needs nothing.",
       {}, nullptr},
      {"SearxngAsksForJsonWithoutAuthorization", Provider::SearXNG, ask("q"), instance,
       P::searxng_answer(P::numbered(12)), std::nullopt, first_titles(10),
       [](const RecordedRequest& r) {
         EXPECT_EQ(r.method, "GET");
         EXPECT_EQ(r.path(), "/searxng/search");
         EXPECT_EQ(field(r, "q"), "q");
         EXPECT_EQ(field(r, "format"), "json");
         EXPECT_EQ(r.header("Accept"), "application/json");
         EXPECT_FALSE(r.header("Authorization"));
       }},
      {"SearxngAddressWithOneSlash", Provider::SearXNG, ask("q"),
       creds(std::nullopt, kInstance + "/"), P::searxng_answer(P::numbered(1)), std::nullopt,
       first_titles(1), [](const RecordedRequest& r) { EXPECT_EQ(r.path(), "/searxng/search"); }},
      {"SearxngAddressWithSeveralSlashesAndBlanks", Provider::SearXNG, ask("q"),
       creds(std::nullopt, "  " + kInstance + "///  "), P::searxng_answer(P::numbered(1)),
       std::nullopt, first_titles(1), [](const RecordedRequest& r) { EXPECT_EQ(r.path(), "/searxng/search"); }},
      {"SearxngKeyOfBlanksSendsNoAuthorization", Provider::SearXNG, ask("q"),
       creds(" \t ", kInstance), P::searxng_answer(P::numbered(1)),
       std::nullopt, first_titles(1), [](const RecordedRequest& r) { EXPECT_FALSE(r.header("Authorization")); }},
      {"SearxngKeyIsSentTrimmedAsBearer", Provider::SearXNG, ask("q"),
       creds("  own-key  ", kInstance), P::searxng_answer(P::numbered(1)),
       std::nullopt, first_titles(1),
       [](const RecordedRequest& r) { EXPECT_EQ(r.header("Authorization"), "Bearer own-key"); }},
      {"SearxngHtmlIsNotJsonEvenWithForbidden", Provider::SearXNG, ask("q"), instance,
       P::html_reply(403, "<!DOCTYPE html><html><body><h1>403 Forbidden</h1></body></html>"),
       "SearXNG answered with something that is not JSON: ", {}, nullptr},
      {"SearxngWithoutAnInstanceMakesNoRequest", Provider::SearXNG, ask("q"),
       creds(std::nullopt, "  "), std::nullopt,
       "SearXNG needs the address of an instance. Set one in Settings → Search, or switch to DuckDuckGo, which "
       "needs nothing.",
       {}, nullptr},
  };
}

class SearchRunCases : public SearchRun, public ::testing::WithParamInterface<RunCase> {};

TEST_P(SearchRunCases, AnswersAndAsksAsTheServiceExpects) {
  RunCase c = GetParam();
  if (c.credentials.instance_url) {
    std::string& url = *c.credentials.instance_url;
    if (const std::size_t at = url.find(kInstance); at != std::string::npos) {
      url.replace(at, kInstance.size(), providers_.instance());
    }
  }
  if (c.reply) {
    switch (c.provider.value) {
      case Provider::DuckDuckGo: providers_.duckduckgo(*c.reply); break;
      case Provider::Brave: providers_.brave(*c.reply); break;
      case Provider::SearXNG: providers_.searxng(*c.reply); break;
      case Provider::Tavily: providers_.tavily(*c.reply); break;
    }
  }

  Result<Value> answer = search(c.args, c.credentials, c.provider);

  if (c.error) {
    ASSERT_FALSE(answer) << orvex_json::to_string(*answer);
    EXPECT_EQ(answer.error().code, "web");
    EXPECT_THAT(answer.error().message, StartsWith(*c.error));
    if (!c.error->ends_with(": ")) EXPECT_EQ(answer.error().message, *c.error);
  } else {
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer->string_at("provider"), c.provider.id());
    EXPECT_EQ(titles(*answer), c.titles);
  }
  if (!c.reply) {
    EXPECT_TRUE(providers_.requests().empty());
  } else if (c.request) {
    c.request(only_request());
  }
}

INSTANTIATE_TEST_SUITE_P(Search, SearchRunCases, ::testing::ValuesIn(run_cases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(SearchRun, AnswersTheProviderAndRecordsInKeyOrder) {
  providers_.brave(SearchProviders::brave_answer({{"A <b>bold</b> title", "https://a.example/", "text"}}));
  Result<Value> answer = search(ask("q"), creds("k"), Provider::Brave);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(orvex_json::to_string(*answer),
            R"({"provider":"brave","results":[{"title":"A <b>bold</b> title","url":"https://a.example/",)"
            R"("snippet":"text"}]})");
}

TEST_F(SearchRun, DuckDuckGoAnswerOverTheLimitIsTooLarge) {
  providers_.duckduckgo(SearchProviders::html_reply(200, std::string(kBodyLimit + 1, 'x')));
  Result<Value> answer = search(ask("q"), {}, Provider::DuckDuckGo);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "DuckDuckGo's answer was too large: more than 4 MiB");
}

// A key with blanks around it goes out trimmed, and neither the log nor the error shows it, also
// when the service echoes it back in its refusal.
TEST_F(SearchRun, KeyIsSentTrimmedAndNeverShown) {
  const std::string key = "BSAk3yW1thEnoughLength0123";
  orvex_testing::captured_log().take();
  providers_.brave(orvex_testing::json_reply(401, R"({"message":"subscription token )" + key + R"( is not valid"})"));
  Result<Value> answer = search(ask("q"), creds(" \t" + key + "  "), Provider::Brave);

  EXPECT_EQ(only_request().header("X-Subscription-Token"), key);
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error().message, StartsWith("Brave refused (401): subscription token "));
  EXPECT_THAT(answer.error().message, Not(HasSubstr(key)));
  const auto lines = orvex_testing::captured_log().take();
  EXPECT_FALSE(lines.empty());
  for (const auto& line : lines) EXPECT_THAT(line.text, Not(HasSubstr(key))) << line.target;
}

}  // namespace
}  // namespace orvex_browser::search
