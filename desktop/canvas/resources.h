// The resources annotations belong to, named by keys:
//   "url:"  + the page's canonical URL                         (a web page)
//   "file:" + the canonical path + "#sha256:" + 16 hex digits   (one version of a local file)
//   "app:"  + a part the package chooses                        (something a package shows)
//
// A file key carries the start of the SHA-256 digest of the file's bytes, so an edited file gets
// a new key and its earlier annotations stay under the old one (`other_versions` finds them).
// Digests are remembered for the life of the process by canonical path, modification time and
// size, so the key of an unchanged file is made again without reading it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "desktop/wm-types/error.h"
#include "libs/platform/json/record.h"

namespace orvex_canvas::annotations {

using orvex_wm_types::error::ApiError;

// The kind of resource a key names; written "page", "file" and "app".
enum class ResourceKind : std::uint8_t { Page, File, App };

inline auto json_words(std::type_identity<ResourceKind>) {
  return orvex_json::words<ResourceKind>(
      {{ResourceKind::Page, "page"}, {ResourceKind::File, "file"}, {ResourceKind::App, "app"}});
}

// The canonical form of a page URL: scheme and host lower-case, no default port, no user name,
// password or fragment, no trailing "/" but for a path of "/" alone, the query when not empty.
// Text that is no absolute URL is kept up to its first "#". Never fails.
std::string canonical_url(std::string_view text);

namespace resource {

ResourceKind kind_of(std::string_view key);

// "file:" and a path (not "file://"), at least 7 bytes, with "#sha256:" after the prefix.
bool is_file_key(std::string_view text);

// "url:" + the canonical URL of `url`.
std::string page(std::string_view url);

// The key of the file's current bytes; "not_found" when it cannot be resolved, read or opened.
// Reads the whole file unless its digest is remembered for its modification time and size:
// callers on the engine run it on the blocking pool.
std::expected<std::string, ApiError> file(const std::filesystem::path& path);

// The path part of a file key (between "file:" and the last "#sha256:"); none for other keys.
std::optional<std::string> file_path(std::string_view key);

// The key of a PDF window's source, read as the window reads it against the workspace root: the
// page key of a web document, the file key of a local one; none when the source is refused or
// the file cannot be keyed.
std::optional<std::string> pdf(std::string_view source, const std::filesystem::path& root);

// One remembered digest.
struct HashEntry {
  std::optional<std::int64_t> modified_ns;
  std::uint64_t size = 0;
  std::string digest;  // the first 16 hex digits
};

// The digests of every file keyed in this process, by canonical path; never pruned.
struct Hashes {
  std::mutex mutex;
  std::unordered_map<std::string, HashEntry> entries;
};
extern Hashes HASHES;

namespace detail {
std::expected<std::string, ApiError> from_arg(std::string_view arg,
                                              const std::function<bool(const std::string&)>& stored,
                                              const std::filesystem::path& root);
}  // namespace detail

// The key a command's `resource` argument names: a key of the store as it is, any "url:",
// "app:" or file key as it is, a name ending in ".pdf" (before any "?" or "#", in any case) read
// as a PDF source, anything else as a page. `resources` is the store's map from key to resource;
// only its keys are read.
template <class Resources>
std::expected<std::string, ApiError> from_arg(std::string_view arg, const Resources& resources,
                                              const std::filesystem::path& root) {
  return detail::from_arg(arg, [&resources](const std::string& key) { return resources.find(key) != resources.end(); },
                          root);
}

// The keys of the store's resources that are other versions of the file `key` names (file keys
// with the same path) and still hold annotations, in key order; empty for any other key.
template <class Resources>
std::vector<std::string> other_versions(std::string_view key, const Resources& resources) {
  std::vector<std::string> found;
  const std::optional<std::string> path = file_path(key);
  if (!path) return found;
  for (const auto& [other, held] : resources) {
    if (other == key || held.annotations.empty()) continue;
    if (file_path(other) == path) found.push_back(other);
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace resource

}  // namespace orvex_canvas::annotations
