#include "desktop/mcp-server/route.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace orvex_mcp_server {
namespace {

struct RouteCase {
  std::string_view path;
  std::optional<Route> route;
};

TEST(RouteOfPath, AcceptsOneOrTwoNonEmptySegmentsAfterMcp) {
  const RouteCase cases[] = {
      {"/mcp/leafsmith", Route{"leafsmith", std::nullopt}},
      {"/mcp/leafsmith/tools", Route{"leafsmith", "tools"}},
      {"/mcp/a%20b/c?d", Route{"a%20b", "c?d"}},
      {"/mcp/", std::nullopt},
      {"/mcp", std::nullopt},
      {"/mcp//tools", std::nullopt},
      {"/mcp/leafsmith/", std::nullopt},
      {"/mcp/a/b/c", std::nullopt},
      {"/mcp/a/b/", std::nullopt},
      {"/MCP/a", std::nullopt},
      {"mcp/a", std::nullopt},
      {"/mcpx/a", std::nullopt},
      {"/hooks/a", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(route_of_path(c.path), c.route) << c.path;
}

}  // namespace
}  // namespace orvex_mcp_server
