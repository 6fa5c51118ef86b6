#include "desktop/settings/registry.h"

#include <algorithm>

namespace orvex_settings::registry {

// A placeholder of this project's own: the name is the web domain, the address the index on its
// API host.
std::string_view default_registry_name() { return "orvex.example"; }
std::string_view default_registry_url() { return "https://api.orvex.example/v1/packages/index.json"; }

bool offer_default_registry(std::vector<std::string>& offered, std::vector<Registry>& registries) {
  const std::string_view url = default_registry_url();
  if (std::ranges::find(offered, url) != offered.end()) return false;
  offered.emplace_back(url);
  if (std::ranges::find(registries, url, &Registry::url) != registries.end()) return false;
  registries.push_back(Registry{std::string(default_registry_name()), std::string(url)});
  return true;
}

}  // namespace orvex_settings::registry
