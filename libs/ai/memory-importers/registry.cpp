#include "libs/ai/memory-importers/registry.h"

#include <algorithm>

namespace memory_importers::registry {

std::vector<fs::path> ImportSettings::export_dirs() const {
  std::vector<fs::path> dirs{home / "Downloads"};
  for (const auto& extra : extra_exports) {
    // path's == compares part by part: repeated separators make no difference.
    if (std::find(dirs.begin(), dirs.end(), extra) == dirs.end()) dirs.push_back(extra);
  }
  return dirs;
}

ImporterRegistry::ImporterRegistry(ImportSettings settings)
    : settings_(std::move(settings)),
      codex_sessions_(settings_.codex_home.value_or(settings_.home / ".codex") / "sessions"),
      claude_projects_(settings_.home / ".claude" / "projects"),
      export_dirs_(settings_.export_dirs()) {}

}  // namespace memory_importers::registry
