// The one cache of git facts per source path, replaced whole by each refresh.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/host/host.h"
#include "desktop/shared/model/workspace.h"

namespace orvex_workspaces::workspaces {

// The last facts read for every source path: the path text exactly as the source stores it, and
// its facts, or nothing for a folder that is not in a git work tree. Readers take the whole map as
// it stands (an immutable snapshot), so they see the old map or the new one, never a mix; the
// mutex is held only to copy or swap the snapshot, never while git runs or settings are read.
class GitCache {
 public:
  using Facts = std::map<std::string, std::optional<orvex_desktop_model::WorktreeInfo>, std::less<>>;

  GitCache();
  GitCache(const GitCache&) = delete;
  GitCache& operator=(const GitCache&) = delete;

  // The map as it stands now (never null).
  std::shared_ptr<const Facts> snapshot() const;
  // The dirty count of the facts held for the path, when facts (not nothing) are held for it.
  std::optional<std::uint32_t> dirty_of(std::string_view path) const;
  // Puts `next` in place of the map unless it equals the map (same paths, each with equal facts
  // or both nothing); answers whether it replaced the map.
  bool replace_if_changed(Facts next);

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const Facts> facts_;
};

namespace git_cache {

// The cache of a host that keeps none.
extern GitCache FALLBACK;

// The host's cache (its state of type GitCache), else `FALLBACK`.
GitCache& of(orvex_host::host::Host& host);

}  // namespace git_cache

}  // namespace orvex_workspaces::workspaces
