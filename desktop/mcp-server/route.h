// Which request paths of the local command port belong to the MCP server.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvex_mcp_server {

// An MCP route: the first path segment after "/mcp/" and, when there is one, the second.
struct Route {
  std::string first;
  std::optional<std::string> second;

  friend bool operator==(const Route&, const Route&) = default;
};

// The route of a path that is "/mcp/" followed by one or two non-empty segments; none for any
// other path (an empty segment, a third segment or a trailing "/" included).
std::optional<Route> route_of_path(std::string_view path);

}  // namespace orvex_mcp_server
