#include "desktop/settings/package_route.h"

#include <algorithm>

namespace orvex_settings::package_route {

void approve(std::vector<PackageRoute>& routes, PackageRoute route) {
  std::erase_if(routes, [&](const PackageRoute& r) { return r.app_id == route.app_id && r.key == route.key; });
  routes.push_back(std::move(route));
}

bool allows(const std::vector<PackageRoute>& routes, std::string_view app_id, std::string_view workspace_id,
            std::optional<std::string_view> agent) {
  return std::ranges::any_of(routes, [&](const PackageRoute& r) {
    if (r.app_id != app_id || r.workspace_id != workspace_id) return false;
    return agent ? r.to && *r.to == *agent : !r.to;
  });
}

}  // namespace orvex_settings::package_route
