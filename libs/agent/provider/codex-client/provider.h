// Where a Codex call goes: the endpoint's base URL, the headers every call to it carries and the
// query parameters added to its URLs. Two endpoints are built in: the ChatGPT backend, for ChatGPT
// sign-in tokens, and the OpenAI API, for API keys.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/http/client.h"

namespace orvex_codex_client::provider {

// The client version the ChatGPT backend is told, in its "version" header and in the model
// catalogue's query.
inline constexpr std::string_view kClientVersion = "0.165.0";

// The hosts of the two built-in endpoints, as origins (scheme and host, no trailing slash).
// Tests point them at a local server.
struct Endpoints {
  // The ChatGPT web origin: the backend lives under it and its "origin" header names it.
  std::string chatgpt_origin = "https://chatgpt.com";
  std::string api_origin = "https://api.openai.com";
};

// Header names in lower case, in the order inserted. `set_header` and `merge_headers` keep one
// value per name.
using Headers = std::vector<orvex_http::Header>;

// An endpoint description, copied by value.
struct Provider {
  Headers headers;
  // "chatgpt" or "openai" for the built-ins.
  std::string name;
  // Call paths are appended to it.
  std::string base_url;
  // Appended to every URL when present and not empty, in the map's order.
  std::optional<std::map<std::string, std::string>> query_params;

  // The ChatGPT backend: "<chatgpt origin>/backend-api/codex" with its six fixed headers.
  static Provider chatgpt(const Endpoints& endpoints = {});
  // The OpenAI API: "<api origin>/v1", no headers.
  static Provider openai(const Endpoints& endpoints = {});

  // The base URL without trailing slashes, "/" and the path without leading slashes (the base
  // alone when nothing of the path is left), then the query parameters as key=value pairs
  // joined by "&", after "&" when the URL already holds a "?", else after "?". Nothing is escaped.
  std::string url_for_path(std::string_view path) const;

  friend bool operator==(const Provider& a, const Provider& b);
};

}  // namespace orvex_codex_client::provider
