// The package-development documentation and the package kit's files as MCP resources:
// "orvex://docs/<topic>" and "orvex://kit/<path>", read-only and fixed for the program's life.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "desktop/mcp-server/env.h"
#include "libs/platform/json/value.h"

namespace orvex_mcp_server::resources {

// A JSON-RPC error of a resource read.
struct Error {
  std::int64_t code = 0;
  std::string message;
};

// "orvex://docs/<name>" or "orvex://kit/<name>".
std::string uri_of(const env::DevResource& resource);
// The resource's MIME type, by its kind and its path.
std::string mime(const env::DevResource& resource);

// {"resources": [{"uri", "name", "title", "description", "mimeType", "size"}...]} in the host's order.
orvex_json::Value list(env::McpHost& host);
// {"resourceTemplates": [the docs template, the kit template]}.
orvex_json::Value templates();
// {"contents": [{"uri", "mimeType", "text"}]} of the resource the params' "uri" names exactly
// (trimmed); -32002 when none does.
std::expected<orvex_json::Value, Error> read(env::McpHost& host, const orvex_json::Value& params);

}  // namespace orvex_mcp_server::resources
