#include "desktop/mcp-server/route.h"

namespace orvex_mcp_server {

std::optional<Route> route_of_path(std::string_view path) {
  constexpr std::string_view kPrefix = "/mcp/";
  if (!path.starts_with(kPrefix)) return std::nullopt;
  const std::string_view rest = path.substr(kPrefix.size());
  const std::size_t slash = rest.find('/');
  const std::string_view first = rest.substr(0, slash);
  if (first.empty()) return std::nullopt;
  if (slash == std::string_view::npos) return Route{std::string(first), std::nullopt};
  const std::string_view second = rest.substr(slash + 1);
  if (second.empty() || second.find('/') != std::string_view::npos) return std::nullopt;
  return Route{std::string(first), std::string(second)};
}

}  // namespace orvex_mcp_server
