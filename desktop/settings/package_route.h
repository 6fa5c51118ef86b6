// The routes through which a package may notify a workspace's agents, as the person approved
// them (settings member `packageRoutes`).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/json/record.h"

namespace orvex_settings::package_route {

// One approved route.
struct PackageRoute {
  std::string app_id;  // the package that may send
  std::string key;     // the route's identity within that package
  std::string workspace_id;
  // The one agent (by name) the route is limited to; none: the workspace as such.
  std::optional<std::string> to;
  std::string approved_at;

  static auto json_record() {
    using orvex_json::field;
    using S = PackageRoute;
    return orvex_json::record<S>("PackageRoute", field("appId", &S::app_id), field("key", &S::key),
                                 field("workspaceId", &S::workspace_id), field("to", &S::to),
                                 field("approvedAt", &S::approved_at, orvex_json::defaulted));
  }
  friend bool operator==(const PackageRoute&, const PackageRoute&) = default;
};

// Adds an approved route, first removing every route of the same package with the same key.
void approve(std::vector<PackageRoute>& routes, PackageRoute route);

// Whether a package may notify in a workspace: a route of that package and workspace whose `to`
// is the named agent, or, when no agent is named, a route without `to`.
bool allows(const std::vector<PackageRoute>& routes, std::string_view app_id, std::string_view workspace_id,
            std::optional<std::string_view> agent);

}  // namespace orvex_settings::package_route
