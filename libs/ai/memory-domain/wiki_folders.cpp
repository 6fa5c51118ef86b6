#include "libs/ai/memory-domain/wiki_folders.h"

#include <algorithm>

namespace memory_domain::wiki {

namespace {

std::string_view parent_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

}  // namespace

std::set<std::string, std::less<>>& FolderTree::subfolders_of(std::string_view path) {
  if (path.empty()) return root_subfolders_;
  return folders_.find(path)->second.subfolders;
}

// Each "/" of the slug ends one of its ancestors below the root: the slug lies below it. An
// ancestor that gains its first page becomes a folder and a subfolder of its parent, which is
// an ancestor of the same slug met just before (or the root).
void FolderTree::added(const std::string& slug) {
  if (parent_of(slug).empty()) root_pages_.insert(slug);
  const auto depth = static_cast<std::size_t>(std::count(slug.begin(), slug.end(), '/'));
  for (std::size_t at = slug.find('/'); at != std::string::npos; at = slug.find('/', at + 1)) {
    const std::string_view path(slug.data(), at);
    if (path.empty()) continue;  // the root, for a slug beginning with "/" (stored data only)
    auto it = folders_.find(path);
    if (it == folders_.end()) {
      it = folders_.emplace(std::string(path), Folder{}).first;
      subfolders_of(parent_of(path)).emplace(path);
    }
    it->second.below.emplace(depth, slug);
  }
}

void FolderTree::removed(const std::string& slug) {
  if (parent_of(slug).empty()) root_pages_.erase(slug);
  const auto depth = static_cast<std::size_t>(std::count(slug.begin(), slug.end(), '/'));
  // Deepest first, so that a folder left without pages leaves its parent's list while the parent
  // is still there.
  for (std::size_t at = slug.rfind('/'); at != std::string::npos;
       at = at == 0 ? std::string::npos : slug.rfind('/', at - 1)) {
    const std::string_view path(slug.data(), at);
    if (path.empty()) continue;
    const auto it = folders_.find(path);
    if (it == folders_.end()) continue;
    auto& below = it->second.below;
    below.erase(std::pair(depth, slug));
    if (!below.empty()) continue;
    auto& siblings = subfolders_of(parent_of(path));
    if (const auto listed = siblings.find(path); listed != siblings.end()) siblings.erase(listed);
    folders_.erase(it);
  }
}

void FolderTree::cleared() noexcept {
  folders_.clear();
  root_pages_.clear();
  root_subfolders_.clear();
}

bool FolderTree::contains(std::string_view path) const { return path.empty() || folders_.contains(path); }

const FolderTree::Folder* FolderTree::folder(std::string_view path) const {
  if (path.empty()) return nullptr;
  const auto it = folders_.find(path);
  return it == folders_.end() ? nullptr : &it->second;
}

std::vector<std::string> FolderTree::all() const {
  std::vector<std::string> out;
  out.reserve(folders_.size() + 1);
  out.emplace_back();
  for (const auto& [path, folder] : folders_) out.push_back(path);
  return out;
}

}  // namespace memory_domain::wiki
