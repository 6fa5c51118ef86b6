#include "desktop/workspaces/git_cache.h"

#include <utility>

namespace orvex_workspaces::workspaces {

GitCache::GitCache() : facts_(std::make_shared<const Facts>()) {}

std::shared_ptr<const GitCache::Facts> GitCache::snapshot() const {
  std::lock_guard lock(mu_);
  return facts_;
}

std::optional<std::uint32_t> GitCache::dirty_of(std::string_view path) const {
  const std::shared_ptr<const Facts> facts = snapshot();
  const auto found = facts->find(path);
  if (found == facts->end() || !found->second) return std::nullopt;
  return found->second->dirty;
}

bool GitCache::replace_if_changed(Facts next) {
  auto replacement = std::make_shared<const Facts>(std::move(next));
  std::lock_guard lock(mu_);
  if (*facts_ == *replacement) return false;
  facts_ = std::move(replacement);
  return true;
}

namespace git_cache {

GitCache FALLBACK;

GitCache& of(orvex_host::host::Host& host) {
  if (GitCache* kept = orvex_host::host::state<GitCache>(host)) return *kept;
  return FALLBACK;
}

}  // namespace git_cache

}  // namespace orvex_workspaces::workspaces
