// Web search through one of four providers: the DuckDuckGo lite page (the default, needing
// nothing), the Brave Search API and the Tavily API (each needing a key), and a SearXNG instance
// the person runs. One query gives at most 20 results of {"title", "url", "snippet"}; every failure
// is a "web" error whose sentence says what to do instead. Keys appear in no log line, trace or
// error text. Nothing is kept between searches.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/settings/search.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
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

// How long one search may take, and how much of an answer is read.
inline constexpr std::size_t kBodyLimit = 4 * 1024 * 1024;

// The "web" error with the message.
ApiError bad(std::string message);

// The search for `args` through `provider` with its key and the instance address: {"provider",
// "results"}. The query is trimmed (an empty one is refused before any request) and the limit is
// 10 when absent, then kept within 1 to 20.
orvex_engine::Task<Result<orvex_json::Value>> run(orvex_wm_types::args::web::SearchArgs args,
                                                  SearchCredentials credentials, Provider provider,
                                                  const Endpoints& endpoints = public_endpoints());

}  // namespace orvex_browser::search
