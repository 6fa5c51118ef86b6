// The package kit: a fixed set of files written into a package folder so that the package can be
// type-checked, tested and worked on without the program's sources (the two runtime declaration
// files, the API version range, the check script, the test tasks, guidance for coding agents
// and an ignore file). `app.devKit` refreshes it (offered to scripts as `wm.dev.kit`).
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_apps::dev_kit {

struct KitFile {
  std::string_view path;  // relative to the package folder
  std::string_view text{};  // the content itself, or
  std::string_view file{};  // the repository file built into the program whose content it is
  bool executable = false;

  // The content the kit writes.
  std::string_view content() const;
};

// The eight kit files, in the order they are written.
std::span<const KitFile> kit_files();

// Which kit files a write added (missing or unreadable before), updated (their content differed)
// and left unchanged (equal, so not touched).
struct KitReport {
  std::vector<std::string> added;
  std::vector<std::string> updated;
  std::vector<std::string> unchanged;

  bool changed() const { return !added.empty() || !updated.empty(); }
};

// Writes every kit file into `folder` whose content is not already the kit's, replacing it
// (0644, the check script 0755) and making the folders it needs. The first failure ends the
// write ("internal" "mkdir <file>: <error>" or "write <file>: <error>"); files written before
// it stay written.
orvex_wm_types::error::Result<KitReport> write_kit(const std::filesystem::path& folder);

// `app.devKit`: refreshes the kit of the package in `path` ("~/" expanded):
// {"path", "changed", "added", "updated", "unchanged", "kitFiles"}. "invalid_args" for a blank
// path, "not_found" for a folder without a manifest.json, where nothing is written.
orvex_wm_types::error::Result<orvex_json::Value> kit(std::string_view path);

}  // namespace orvex_apps::dev_kit
