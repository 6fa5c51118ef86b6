// The package registries whose catalogues the store shows (settings member `registries`), and
// the one registry this build offers at first-run setup.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/json/record.h"

namespace orvex_settings::registry {

// One package registry; the document lists at most one per `url`.
struct Registry {
  std::string name;  // display name
  std::string url;   // where its catalogue index is fetched

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Registry>("Registry", field("name", &Registry::name), field("url", &Registry::url));
  }
  friend bool operator==(const Registry&, const Registry&) = default;
};

// The registry this build offers once, at first-run setup.
std::string_view default_registry_name();
std::string_view default_registry_url();

// Offers the built-in registry once per document, given its `setup.offeredRegistries` and its
// `registries`. When `offered` does not hold the registry's address yet, the address is added
// there and, unless a registry with that `url` is listed already, the registry is appended: true
// exactly then. Once offered, nothing changes, so a registry the person removed is not added again.
bool offer_default_registry(std::vector<std::string>& offered, std::vector<Registry>& registries);

}  // namespace orvex_settings::registry
