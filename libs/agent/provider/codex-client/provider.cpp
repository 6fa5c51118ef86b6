#include "libs/agent/provider/codex-client/provider.h"

#include <algorithm>
#include <utility>

namespace orvex_codex_client::provider {

Provider Provider::chatgpt(const Endpoints& endpoints) {
  const std::string& origin = endpoints.chatgpt_origin;
  return Provider{
      .headers =
          {
              {"openai-beta", "responses=experimental"},
              {"origin", origin},
              {"referer", origin + "/"},
              {"user-agent", "orvex-codex-client/0.1.0"},
              {"originator", "orvex"},
              {"version", std::string(kClientVersion)},
          },
      .name = "chatgpt",
      .base_url = origin + "/backend-api/codex",
      .query_params = std::nullopt,
  };
}

Provider Provider::openai(const Endpoints& endpoints) {
  return Provider{.headers = {}, .name = "openai", .base_url = endpoints.api_origin + "/v1", .query_params = {}};
}

bool operator==(const Provider& a, const Provider& b) {
  const auto same_header = [](const orvex_http::Header& x, const orvex_http::Header& y) {
    return x.name == y.name && x.value == y.value;
  };
  return std::ranges::equal(a.headers, b.headers, same_header) && a.name == b.name && a.base_url == b.base_url &&
         a.query_params == b.query_params;
}

std::string Provider::url_for_path(std::string_view path) const {
  std::string url = base_url;
  while (!url.empty() && url.back() == '/') url.pop_back();
  const std::size_t start = path.find_first_not_of('/');
  if (start != std::string_view::npos) {
    url += '/';
    url += path.substr(start);
  }
  if (query_params && !query_params->empty()) {
    std::string query;
    for (const auto& [key, value] : *query_params) {
      if (!query.empty()) query += '&';
      query += key;
      query += '=';
      query += value;
    }
    url += url.find('?') != std::string::npos ? '&' : '?';
    url += query;
  }
  return url;
}

}  // namespace orvex_codex_client::provider
