// The package store's installs: where an installed package came from (`.origin.json` in its
// folder), which sources are git URLs and which are folders, the temporary clone of a repository,
// the package folder inside a source, the command-line tools a package declares, and the installs
// from a folder or a repository, which all end in the staged replace of store/install.h.
//
// Installs, updates and uninstalls of one package id run one at a time (`package_lock`); the
// folder walks, copies and git runs block the task that runs them.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/apps/env.h"
#include "desktop/apps/git_urls.h"
#include "desktop/wm-types/error.h"
#include "desktop/wm-types/manifest.h"
#include "desktop/workspaces/git.h"
#include "libs/platform/engine/async_mutex.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace orvex_apps {

// The most a package folder may come to, in entries (files, folders and links), regular files and
// the bytes of those files (their sizes as they say): what an install takes at the most, also
// from a repository before its files are written out (`copy_dir` in store/install.h).
struct CopyBounds {
  std::size_t entries = 50'000;
  std::size_t files = 20'000;
  std::uintmax_t bytes = std::uintmax_t{1} << 30;  // 1 GiB
};
// The bound of bytes in the refusals: "<n> MiB of files", or "<n> bytes of files" when it is no
// whole number of MiB.
std::string bytes_bound_text(std::uintmax_t bytes);

}  // namespace orvex_apps

namespace orvex_apps::store {

using orvex_wm_types::error::Result;
using orvex_wm_types::manifest::AppManifest;

// Where an installed package came from.
struct Origin {
  std::string kind;  // "path", "git", or "link" (reported for a development link, never written)
  std::string source;  // the canonical folder, the URL as given, or the link's target
  std::optional<std::string> git_ref;
  std::optional<std::string> path;  // the package's folder inside the repository

  static auto json_record() {
    using orvex_json::field;
    using S = Origin;
    return orvex_json::record<S>("Origin", field("kind", &S::kind), field("source", &S::source),
                                 field("gitRef", &S::git_ref), field("path", &S::path));
  }
  friend bool operator==(const Origin&, const Origin&) = default;
};

// The origin as `.origin.json` holds it: two-space indent, keys in order, no final newline.
std::string origin_text(const Origin& origin);
// Writes `.origin.json` into the package folder (a temporary beside it, renamed over it):
// "internal" "write origin: <error>".
Result<void> write_origin(const std::filesystem::path& folder, const Origin& origin);
// The package's origin: "link" with the link's target for a linked package, else what its
// `.origin.json` says; none when neither can be read.
std::optional<Origin> origin_of(std::string_view package_id);

// `looks_like_git_url` is in git_urls.h.

// How long one git run of an install may take before it is killed with its process group.
inline constexpr std::chrono::milliseconds kGitLimit{std::chrono::seconds(300)};

// A fresh clone of the URL at the ref (a branch or tag: shallow; a full commit id: a full clone,
// then that commit checked out) in "orvex-desktop-clone-<pid>-<uuid>" of the temporary folder.
// The caller removes it. Git runs with a clean configuration, no hooks, no `ext::` transport and no
// submodules, and nothing in the URL or ref can reach it as an option.
Result<std::filesystem::path> clone(std::string_view url, std::optional<std::string_view> git_ref,
                                    std::chrono::milliseconds limit = kGitLimit);
// Before the clone's files are written out, its tree is judged against an install's bounds
// (`tree_within_bounds`), so that a repository that expands past them is refused having written
// nothing.
//
// Whether the listing of a tree ("<mode> <size>" records ending in NUL, as `git ls-tree -r -t -z
// --format='%(objectmode) %(objectsize)'` gives them) keeps to the bounds of a copy: "refused" "the
// repository holds more than <bound>, the most an install takes" otherwise.
Result<void> tree_within_bounds(std::string_view listing, const CopyBounds& bounds = {});
// Removes a clone folder made by `clone`, errors ignored.
void remove_clone(const std::filesystem::path& folder);

// A fresh private (0700) folder "<prefix><pid>-<name>" in the system's temporary folder, for one
// clone of this process (its id).
Result<std::filesystem::path> clone_folder(std::string_view prefix, std::string_view name);
// The prefixes of the store's clone folders: an install's and a registry's.
inline constexpr std::string_view kClonePrefixes[] = {"orvex-desktop-clone-", "orvex-registry-"};
// Removes the clone folders that processes no longer running left in the temporary folder (one
// stopped by a signal mid-clone, say): this user's folders only, nothing followed. The names
// removed.
std::vector<std::string> sweep_clones();
// One `git clone` into `folder` with the installs' clean configuration: "--quiet",
// "--no-recurse-submodules", `options`, then "--", the URL and the folder, so that nothing in the
// URL reaches git as an option. Blocks for at most `limit`, then kills git's process group.
orvex_workspaces::workspaces::GitOutcome run_clone(std::string_view url, const std::filesystem::path& folder,
                                                   std::vector<std::string> options, std::chrono::milliseconds limit);

namespace subpath {
// The package folder `subfolder` names inside `root` (the root itself for none or "."), which
// must hold a manifest and, links followed, stay inside the root.
Result<std::filesystem::path> resolve(const std::filesystem::path& root, std::optional<std::string_view> subfolder);
}  // namespace subpath

// One row per command-line tool the manifest declares, checked against the believed tools
// registry; none when it declares none. "unavailable" "the tool registry could not be read".
Result<std::vector<orvex_json::Value>> tools_needed(const AppManifest& manifest);

// The lock that runs the replaces, updates and uninstalls of one package id one at a time (made on
// first use, kept for the process).
std::shared_ptr<orvex_engine::AsyncMutex> package_lock(std::string_view package_id);

// Installs the package in `folder` with the origin given: {"installed", "name", "origin",
// "wasRunning", "permissions", "reloadNeeded"}. When the origin differs from the installed
// copy's, the person's permission decisions for the id are dropped in the same step that puts
// the new copy in place, before it is swapped in. `own_clone`: the folder is inside a clone the
// store made and removes once the install ends, so its files may become the copy's own.
orvex_engine::Task<Result<orvex_json::Value>> install_from_dir(std::shared_ptr<env::AppsEnv> env,
                                                               std::filesystem::path folder, Origin origin,
                                                               bool own_clone = false);
// Installs from a folder path text ("~/" expanded, made canonical).
orvex_engine::Task<Result<orvex_json::Value>> install_from_path(std::shared_ptr<env::AppsEnv> env, std::string path);
// Installs from a repository: cloned, the subfolder resolved, installed, the clone removed.
orvex_engine::Task<Result<orvex_json::Value>> install_from_git(std::shared_ptr<env::AppsEnv> env, std::string url,
                                                               std::optional<std::string> git_ref,
                                                               std::optional<std::string> subfolder,
                                                               std::chrono::milliseconds limit = kGitLimit);
// A git URL through `install_from_git`, anything else as a folder (its subfolder resolved).
orvex_engine::Task<Result<orvex_json::Value>> install_source(std::shared_ptr<env::AppsEnv> env, std::string source,
                                                             std::optional<std::string> git_ref,
                                                             std::optional<std::string> subfolder);

}  // namespace orvex_apps::store

namespace orvex_apps {
// `store::install_from_path`.
orvex_engine::Task<orvex_wm_types::error::Result<orvex_json::Value>> install(std::shared_ptr<env::AppsEnv> env,
                                                                             std::string path);
}  // namespace orvex_apps
