#include "desktop/browser/search/search.h"

#include <algorithm>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "libs/platform/http/body.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/redact.h"
#include "libs/platform/text/white_space.h"
#include "libs/platform/url/url.h"

namespace orvex_browser::search {

namespace {

constexpr std::string_view kLogTarget = "orvex_browser::search";

// The code of every failure of a search.
constexpr std::string_view kWebCode = "web";

// What the lite page is asked with: the page answers a browser's user agent.
constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 "
    "Safari/605.1.15";

constexpr std::uint64_t kDefaultLimit = 10;
constexpr std::uint64_t kMaxLimit = 20;

using Found = Result<std::vector<SearchResult>>;

std::string too_large(std::string_view label) {
  return std::string(label) + "'s answer was too large: more than 4 MiB";
}

// A key that is present and not blank once trimmed.
std::optional<std::string> filled(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = orvex_text::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

orvex_engine::Task<Found> duckduckgo(std::string query, std::size_t limit, std::string base) {
  auto made = client();
  if (!made) co_return std::unexpected(std::move(made.error()));
  orvex_http::Request request{.method = "POST",
                              .url = base + "/lite/",
                              .headers = {{"User-Agent", std::string(kUserAgent)}},
                              .body = "q=" + orvex_url::form_encode(query),
                              .transfer_timeout = kSearchTimeout};
  orvex_http::Response response = made->send(std::move(request));
  std::expected<orvex_http::Head, orvex_http::Error> head = co_await response.head();
  if (!head) co_return std::unexpected(bad("DuckDuckGo did not answer: " + head.error().text));
  auto body = co_await orvex_http::read_bounded(response, kBodyLimit);
  if (!body) co_return std::unexpected(bad("could not read DuckDuckGo's answer: " + body.error().text));
  if (body->cut) co_return std::unexpected(bad(too_large("DuckDuckGo")));
  if (head->status < 200 || head->status > 299) {
    co_return std::unexpected(bad("DuckDuckGo answered " + std::to_string(head->status) +
                                  ". It has no official API and rate-limits the page this reads; try again, or "
                                  "switch provider in Settings → Search."));
  }
  const std::string page = orvex_http::body_text(body->bytes, head->header("Content-Type"));
  std::vector<SearchResult> results = parse_duckduckgo(page, limit);
  if (results.empty()) {
    co_return std::unexpected(
        bad("DuckDuckGo returned a page with no results in it. That usually means rate-limiting or a change to "
            "the page this reads — it is not an official API. Switch provider in Settings → Search."));
  }
  co_return results;
}

orvex_engine::Task<Found> brave(std::string query, std::size_t limit, std::optional<std::string> key,
                                std::string base) {
  auto token = require_key(Provider::Brave, key);
  if (!token) co_return std::unexpected(std::move(token.error()));
  auto made = client();
  if (!made) co_return std::unexpected(std::move(made.error()));
  orvex_http::Request request{
      .url = base + "/res/v1/web/search?q=" + orvex_url::form_encode(query) + "&count=" + std::to_string(limit),
      .headers = {{"Accept", "application/json"}, {"X-Subscription-Token", std::move(*token)}},
      .transfer_timeout = kSearchTimeout};
  auto answer = co_await json_get(*made, std::move(request), "Brave");
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return parse_brave(*answer, limit);
}

orvex_engine::Task<Found> searxng(std::string query, std::size_t limit, SearchCredentials credentials) {
  std::optional<std::string> instance = filled(credentials.instance_url);
  if (!instance) {
    co_return std::unexpected(bad(
        "SearXNG needs the address of an instance. Set one in Settings → Search, or switch to DuckDuckGo, which "
        "needs nothing."));
  }
  std::string_view address = *instance;
  while (address.ends_with('/')) address.remove_suffix(1);
  orvex_http::Request request{.url = std::string(address) + "/search?q=" + orvex_url::form_encode(query) + "&format=json",
                              .headers = {{"Accept", "application/json"}},
                              .transfer_timeout = kSearchTimeout};
  if (std::optional<std::string> key = filled(credentials.key)) {
    request.headers.push_back({"Authorization", "Bearer " + *key});
  }
  auto made = client();
  if (!made) co_return std::unexpected(std::move(made.error()));
  auto answer = co_await json_get(*made, std::move(request), "SearXNG");
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return parse_searxng(*answer, limit);
}

orvex_engine::Task<Found> tavily(std::string query, std::size_t limit, std::optional<std::string> key,
                                 std::string base) {
  auto token = require_key(Provider::Tavily, key);
  if (!token) co_return std::unexpected(std::move(token.error()));
  auto made = client();
  if (!made) co_return std::unexpected(std::move(made.error()));
  const orvex_json::Value body(orvex_json::Object{{"query", std::move(query)},
                                                  {"max_results", static_cast<std::uint64_t>(limit)}});
  orvex_http::Request request{
      .method = "POST",
      .url = base + "/search",
      .headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + *token}},
      .body = orvex_json::to_string(body),
      .transfer_timeout = kSearchTimeout};
  auto answer = co_await json_get(*made, std::move(request), "Tavily");
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return parse_searxng(*answer, limit);
}

}  // namespace

const Endpoints& public_endpoints() {
  static const Endpoints endpoints;
  return endpoints;
}

ApiError bad(std::string message) { return ApiError(kWebCode, std::move(message)); }

Result<std::string> require_key(Provider provider, const std::optional<std::string>& key) {
  if (std::optional<std::string> trimmed = filled(key)) return std::move(*trimmed);
  const auto& info = provider.info();
  return std::unexpected(bad(std::string(info.name) + " needs an API key. Add one in Settings → Search (" +
                             std::string(info.link) +
                             "), export ORVEX_SEARCH_API_KEY, or switch to DuckDuckGo, which needs nothing."));
}

Result<orvex_http::Client> client() {
  auto made = orvex_http::Client::create();
  if (!made) return std::unexpected(bad("could not start the search's HTTP client: " + made.error()));
  return std::move(*made);
}

orvex_engine::Task<Result<orvex_json::Value>> json_get(const orvex_http::Client& client, orvex_http::Request request,
                                                       std::string label) {
  orvex_http::Response response = client.send(std::move(request));
  std::expected<orvex_http::Head, orvex_http::Error> head = co_await response.head();
  if (!head) co_return std::unexpected(bad(label + " did not answer: " + head.error().text));
  // The body is read whole before it is looked at; one that breaks off is no JSON either.
  auto body = co_await orvex_http::read_bounded(response, kBodyLimit);
  if (!body) {
    co_return std::unexpected(bad(label + " answered with something that is not JSON: " + body.error().text));
  }
  if (body->cut) co_return std::unexpected(bad(too_large(label)));
  auto value = orvex_json::read(body->bytes);
  if (!value) {
    co_return std::unexpected(bad(label + " answered with something that is not JSON: " + value.error().to_string()));
  }
  const int status = head->status;
  if (status >= 200 && status <= 299) co_return std::move(*value);
  std::string message = "no message";
  for (const std::string_view field : {"message", "error", "detail"}) {
    if (const std::string* text = value->string_at(field)) {
      message = *text;
      break;
    }
  }
  co_return std::unexpected(bad(label + " refused (" + std::to_string(status) + "): " + message));
}

orvex_engine::Task<Result<orvex_json::Value>> run(orvex_wm_types::args::web::SearchArgs args,
                                                  SearchCredentials credentials, Provider provider,
                                                  Endpoints endpoints) {
  const auto limit =
      static_cast<std::size_t>(std::clamp<std::uint64_t>(args.limit.value_or(kDefaultLimit), 1, kMaxLimit));
  std::string query(orvex_text::trim(args.query));
  if (query.empty()) co_return std::unexpected(bad("a search needs something to search for"));

  Found found = std::unexpected(bad("no search provider"));
  switch (provider.value) {
    case Provider::DuckDuckGo:
      found = co_await duckduckgo(std::move(query), limit, std::move(endpoints.duckduckgo));
      break;
    case Provider::Brave:
      found = co_await brave(std::move(query), limit, credentials.key, std::move(endpoints.brave));
      break;
    case Provider::SearXNG:
      found = co_await searxng(std::move(query), limit, credentials);
      break;
    case Provider::Tavily:
      found = co_await tavily(std::move(query), limit, credentials.key, std::move(endpoints.tavily));
      break;
  }

  if (!found) {
    // A service may echo the key back in its refusal: it never leaves here in clear.
    ApiError error = std::move(found.error());
    if (std::optional<std::string> key = filled(credentials.key)) {
      const std::string secrets[] = {std::move(*key)};
      error.message =
          orvex_crash_reports::redact::redact_with(error.message, std::span<const std::string>(secrets));
    }
    ORVEX_LOG_DEBUG(kLogTarget, "web search through {} failed: {}", provider.id(), error.message);
    co_return std::unexpected(std::move(error));
  }
  orvex_json::Array results;
  results.reserve(found->size());
  for (const SearchResult& result : *found) results.push_back(orvex_json::to_value(result));
  co_return orvex_json::Value(
      orvex_json::Object{{"provider", std::string(provider.id())}, {"results", std::move(results)}});
}

}  // namespace orvex_browser::search
