// What the tools tests start from: installs as the installer leaves them (a receipt in the
// install's folder and a small script at each program's path), and a downloaded registry to fill.
#pragma once

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/tools/installed.h"
#include "desktop/tools/paths.h"
#include "desktop/tools/registry.h"
#include "desktop/tools/source.h"
#include "libs/platform/json/codec.h"
#include "libs/testing/files.h"

namespace orvex_tools::testing {

// A receipt of the version for this machine, its programs at the given paths under files/.
inline installed::Receipt receipt(std::string_view id, std::string_view version,
                                  std::map<std::string, std::string> programs,
                                  std::string arch = std::string(registry::this_arch())) {
  installed::Receipt r;
  r.id = std::string(id);
  r.version = std::string(version);
  r.arch = std::move(arch);
  r.url = "https://example.org/dl";
  r.sha256 = std::string(64, 'a');
  r.size = 4096;
  r.programs = std::move(programs);
  r.licence = "MIT";
  r.source = "https://example.org/source";
  r.installed_at = "2026-12-01T10:00:00Z";
  r.requested_by = "console";
  return r;
}

// Writes the install into `folder` (by default its place in the current layout): the receipt, and
// a file at each program's path except those named in `missing`.
inline std::filesystem::path write_install(const std::filesystem::path& tools, const installed::Receipt& r,
                                           const std::vector<std::string>& missing = {},
                                           std::filesystem::path folder = {}) {
  if (folder.empty()) folder = paths::version_dir(tools, r.id, r.version, r.arch);
  for (const auto& [name, path] : r.programs) {
    if (std::find(missing.begin(), missing.end(), name) == missing.end()) {
      orvex_testing::write_file(folder / "files" / path, "#!/bin/sh\n");
    }
  }
  orvex_testing::write_file(folder / "receipt.json", orvex_json::to_json(r));
  return folder;
}

// A downloaded registry of serial 9, generated 2026-10-16 and expiring 2027-04-16, with no tool yet.
inline std::shared_ptr<source::Loaded> remote_registry() {
  auto loaded = std::make_shared<source::Loaded>();
  loaded->index.schema = 1;
  loaded->index.serial = 9;
  loaded->index.generated = "2026-10-16T00:00:00Z";
  loaded->index.expires = "2027-04-16T00:00:00Z";
  loaded->origin = source::Origin::Remote;
  loaded->url = "https://example.org/tools.json";
  return loaded;
}

}  // namespace orvex_tools::testing
