// The setup report: what is ready, what is missing and what the person should do next, and the
// status of every shipped example package beside its installed copy. Both only read: a settings
// snapshot and the answers of the apps, windows, provider and speech ports, each of which gives
// its empty value when nothing answers, so neither fails.
#pragma once

#include <optional>
#include <string>

#include "desktop/host/host.h"
#include "libs/platform/json/value.h"

namespace orvex_workspaces::setup {

// One copy of a package: its version (none when the shipped entry's is empty or the installed
// manifest has none) and the package store's content digest of its folder (none when it could not
// be read).
struct PackageCopy {
  std::optional<std::string> version;
  std::optional<std::string> digest;
  friend bool operator==(const PackageCopy&, const PackageCopy&) = default;
};

// A package id with its shipped copy, when this build ships it, and its installed copy, when it
// is installed.
struct PackagePair {
  std::string id;
  std::optional<PackageCopy> bundled;
  std::optional<PackageCopy> installed;
  friend bool operator==(const PackagePair&, const PackagePair&) = default;
};

// {"bundled": {"found", "dir", "searched", "note"}, "packages": [{"id", "bundledVersion",
// "installedVersion", "status", "note"}]}: every shipped entry and every installed package that
// is not shipped, sorted by id (bytes). The copies' digests decide the status; the reply does not
// carry them, as the declared report has no key for them.
orvex_json::Value packages(orvex_host::host::Host& host);

// {"firstRun", "apps", "packageStatus", "available", "keys", "ready": {"model", "search",
// "voice"}, "windows", "workspaces", "next"}; "next" always ends with the key chord line.
orvex_json::Value report(orvex_host::host::Host& host);

}  // namespace orvex_workspaces::setup
