// Web search through one of four providers: the DuckDuckGo lite page (the default, needing
// nothing), the Brave Search API and the Tavily API (each needing a key), and a SearXNG instance
// the person runs. One query gives at most 20 results of {"title", "url", "snippet"}; every failure
// is a "web" error whose sentence says what to do instead. Keys appear in no log line, trace or
// error text. Nothing is kept between searches.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/browser/search/parsers.h"
#include "desktop/settings/search.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/http/client.h"
#include "libs/platform/json/value.h"

namespace orvex_browser::search {

using orvex_settings::search::Provider;
using orvex_settings::settings::SearchCredentials;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

// Where the three public services are reached: each a scheme and authority without a trailing
// "/" ("https://lite.duckduckgo.com"); the paths ("/lite/", "/res/v1/web/search", "/search") are
// added by the search. Tests point them at 127.0.0.1.
struct Endpoints {
  std::string duckduckgo = "https://lite.duckduckgo.com";
  std::string brave = "https://api.search.brave.com";
  std::string tavily = "https://api.tavily.com";
};

// The public services.
const Endpoints& public_endpoints();

// How long one search may take, and how much of an answer is read. A longer answer is refused as
// too large rather than read in part.
inline constexpr std::chrono::seconds kSearchTimeout{30};
inline constexpr std::size_t kBodyLimit = 4 * 1024 * 1024;

// The "web" error with the message.
ApiError bad(std::string message);

// The key trimmed of white space, for a provider that needs one (Brave Search, Tavily). A missing
// or blank key is the "web" error that says where to add one (the provider's key page, or the
// environment variable ORVEX_SEARCH_API_KEY) or to switch to DuckDuckGo.
Result<std::string> require_key(Provider provider, const std::optional<std::string>& key);

// A new HTTP client with the defaults, one per search so that nothing is shared between searches;
// the "web" error when it cannot start.
Result<orvex_http::Client> client();

// The JSON body of the answer to `request`, sent through `client`; `label` ("Brave", "SearXNG",
// "Tavily") names the service in the errors: "<label> did not answer: <reason>", "<label> answered
// with something that is not JSON: <reason>" (whatever the status), or, outside 200-299, "<label>
// refused (<status>): <message>" with the body's "message", "error" or "detail" text, else "no
// message"; a body over `kBodyLimit` is "<label>'s answer was too large: more than 4 MiB". `client`
// must outlive the task.
orvex_engine::Task<Result<orvex_json::Value>> json_get(const orvex_http::Client& client, orvex_http::Request request,
                                                       std::string label);

// The search for `args` through `provider` with its key and the instance address: {"provider",
// "results"}. The query is trimmed (an empty one is refused before any request) and the limit is
// 10 when absent, then kept within 1 to 20. Only DuckDuckGo refuses an empty list; the others
// answer it. A key the service echoes back in its refusal is masked in the error. The endpoints
// are copied into the task, so a caller's table may go before the search ends.
orvex_engine::Task<Result<orvex_json::Value>> run(orvex_wm_types::args::web::SearchArgs args,
                                                  SearchCredentials credentials, Provider provider,
                                                  Endpoints endpoints = public_endpoints());

}  // namespace orvex_browser::search
