// The folders that the wiki's page slugs make, kept up to date as pages come and go, so that a
// folder's children, the pages below it and its summary are read from the folder itself rather
// than from a scan of every page. It follows the keys of the page map (which are the slugs) and
// holds no page data: titles are read from the pages when needed.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace memory_domain::wiki {

class FolderTree {
 public:
  // A folder other than the root, while some page lies below it.
  struct Folder {
    // The pages below it (slugs beginning with the path and "/"), by the number of "/" in the
    // slug, then by slug.
    std::set<std::pair<std::size_t, std::string>> below;
    // The folders whose parent it is, sorted (page slugs among them included).
    std::set<std::string, std::less<>> subfolders;
  };

  // The page map's key notices.
  void added(const std::string& slug);
  void removed(const std::string& slug);
  void cleared() noexcept;

  // Whether the path is a folder: the root, or an ancestor of some slug.
  bool contains(std::string_view path) const;
  // The folder at the path; none for the root and for paths that are not folders.
  const Folder* folder(std::string_view path) const;
  // The slugs whose parent folder is the root, sorted.
  const std::set<std::string, std::less<>>& root_pages() const noexcept { return root_pages_; }
  // The root's subfolders, sorted (page slugs among them included).
  const std::set<std::string, std::less<>>& root_subfolders() const noexcept { return root_subfolders_; }
  // Every folder, the root first, sorted.
  std::vector<std::string> all() const;

  // Equal page maps may have been built in different orders; the tree follows from the keys.
  friend bool operator==(const FolderTree&, const FolderTree&) noexcept { return true; }

 private:
  std::set<std::string, std::less<>>& subfolders_of(std::string_view path);

  std::map<std::string, Folder, std::less<>> folders_;
  std::set<std::string, std::less<>> root_pages_;
  std::set<std::string, std::less<>> root_subfolders_;
};

}  // namespace memory_domain::wiki
