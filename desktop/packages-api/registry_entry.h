// One package a registry offers, as its index lists it (and as the program lists the packages it
// ships). Read from an index item: keys it does not know are ignored, a key given twice or a
// missing required key is an error naming the key; written with its keys in this order and the
// optional ones left out when absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "libs/platform/json/record.h"

namespace desktop_packages_api {

struct RegistryEntry {
  std::string id;
  std::string name;
  std::string version;
  std::string description;
  std::string icon;    // may be empty
  std::string source;  // a git URL, a folder path or a URL
  std::optional<std::string> git_ref;
  std::optional<std::string> path;  // the package's folder inside the source repository
  std::optional<std::uint32_t> api_version;
  std::optional<std::string> publisher;
  std::optional<std::string> published_at;  // shown as it is

  static auto json_record() {
    using orvex_json::field;
    using S = RegistryEntry;
    return orvex_json::record<S>(
        "RegistryEntry", field("id", &S::id), field("name", &S::name), field("version", &S::version),
        field("description", &S::description), field("icon", &S::icon), field("source", &S::source),
        field("gitRef", &S::git_ref), field("path", &S::path), field("apiVersion", &S::api_version),
        field("publisher", &S::publisher), field("publishedAt", &S::published_at));
  }
  friend bool operator==(const RegistryEntry&, const RegistryEntry&) = default;
};

}  // namespace desktop_packages_api
