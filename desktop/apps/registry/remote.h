// Registry indexes: `index.json` read tolerantly (an item that is no readable entry is skipped
// with a line saying why, never fatal), where a folder names its index, and how the relative
// sources and icons of an index read from this machine are made usable here.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/packages-api/registry_entry.h"
#include "desktop/settings/registry.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"

namespace orvex_apps::registry {

// The largest icon file inlined into an index, in bytes.
inline constexpr std::uintmax_t kIconLimit = 1024 * 1024;

// The icon file `relative` inside `folder` as "data:image/png;base64,…" or
// "data:image/svg+xml;base64,…" (by its extension, ASCII case ignored); none for another kind, a
// file that cannot be read, one that lies outside the folder or through a link out of it, or one
// larger than `kIconLimit`.
std::optional<std::string> icon_data_uri(const std::filesystem::path& folder, const std::filesystem::path& relative);

}  // namespace orvex_apps::registry

namespace orvex_apps::registry::remote {

using desktop_packages_api::RegistryEntry;

// The entries read from one index, in index order, and one line per item not taken.
struct FetchedIndex {
  std::vector<RegistryEntry> entries;
  std::vector<std::string> skipped;
};

// Reads index text: an object whose "apps" lists the items (absent: none), or an array whose first
// element is that list. "registry" "<label> did not return a registry index: <the reader's text>"
// when the top level is unreadable; an item that is no entry, or whose "path" leaves the
// repository, is skipped as "entry <n>[ (<id>)]: <why>".
orvex_wm_types::error::Result<FetchedIndex> parse_index(std::string_view text, std::string_view label);

// The index file a path names: the path itself when its extension is exactly "json", else the
// path's "index.json".
std::filesystem::path index_path(const std::filesystem::path& path);

// Whether a source or icon needs no resolution: empty, holding "://", or beginning with "git@",
// "data:" or "/".
bool is_absolute(std::string_view text);

// At most the first 60 characters, each but an ASCII letter or digit made "-".
std::string sanitise(std::string_view text);

// Relative icons made data URIs of the files in `folder` (the empty text when there is none).
FetchedIndex inline_icons(FetchedIndex index, const std::filesystem::path& folder);

// Relative sources joined to `base`, then the icons inlined from it.
FetchedIndex resolve_local(FetchedIndex index, const std::filesystem::path& base);

// Relative sources and icons resolved as URL references against `base` (an icon beside the index
// stays a URL); the index unchanged when the base is no URL, a value left as it is when it does
// not resolve.
FetchedIndex resolve_http(FetchedIndex index, std::string_view base);

// How long an HTTP registry may take to answer its index, and how large an index may be (served,
// cloned or in a folder): a larger one is refused, naming the bound.
inline constexpr std::chrono::seconds kHttpLimit{10};
inline constexpr std::size_t kIndexLimit = 16 * 1024 * 1024;
// How long the clone of a git registry may take.
inline constexpr std::chrono::seconds kGitLimit{30};

// Reads one registry's index by its `url` (trimmed): "file://<path>" a folder's index or an index
// file, "http://" and "https://" a served index (one GET, `kHttpLimit` in all), anything else a
// git repository cloned shallow into a private folder of the temporary folder (removed in every
// case) with `index.json` at its root. The failures are "registry" errors saying which step failed.
orvex_engine::Task<orvex_wm_types::error::Result<FetchedIndex>> fetch_index(orvex_settings::registry::Registry registry);
// The entries of `fetch_index`, the skipped lines dropped.
orvex_engine::Task<orvex_wm_types::error::Result<std::vector<RegistryEntry>>> fetch(
    orvex_settings::registry::Registry registry);

}  // namespace orvex_apps::registry::remote
