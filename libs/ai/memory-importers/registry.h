// Where conversations to import into memories would be found: the session folder of one outside
// agent program, the projects folder of another, and the folders of exported conversations.
// Only the paths are recorded: nothing reads them yet, and no folder needs to exist.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "libs/platform/json/value.h"

namespace memory_importers::registry {

namespace fs = std::filesystem;

struct ImportSettings {
  fs::path home;                     // stands for the user's home folder
  std::vector<fs::path> extra_exports;
  std::optional<fs::path> codex_home;  // when it is not home/".codex"

  // home/"Downloads", then each extra folder not already listed (compared part by part).
  std::vector<fs::path> export_dirs() const;
};

class ImporterRegistry {
 public:
  explicit ImporterRegistry(ImportSettings settings);
  static std::shared_ptr<ImporterRegistry> create(ImportSettings settings) {
    return std::make_shared<ImporterRegistry>(std::move(settings));
  }

  const ImportSettings& settings() const noexcept { return settings_; }
  const fs::path& codex_sessions() const noexcept { return codex_sessions_; }
  const fs::path& claude_projects() const noexcept { return claude_projects_; }
  const std::vector<fs::path>& export_dirs() const noexcept { return export_dirs_; }

 private:
  struct CacheEntry {
    fs::path file;
    fs::file_time_type modified;
    std::shared_ptr<const std::vector<orvex_json::Object>> records;
  };

  ImportSettings settings_;
  fs::path codex_sessions_;
  fs::path claude_projects_;
  std::vector<fs::path> export_dirs_;
  std::mutex cache_mu_;
  std::vector<CacheEntry> cache_;  // stays empty: nothing scans the folders yet
};

}  // namespace memory_importers::registry
