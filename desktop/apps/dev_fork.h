// Kept-aside copies: what makes a development link reversible. Before a folder is linked in place
// of a package, an installed copy of it steps aside as ".<id>.before-link" in the apps folder with
// the permission keys the person had approved for it (`.orvex-approvals.json` inside), or an older
// link goes. When the link goes, the copy set aside comes back with its approvals, or else the
// copy that ships with the program is installed again, or nothing.
//
// A fork gives a package folder (a clone or copy of a package's source) a new id and name in its
// manifest and links it under that id, so that it runs beside the package it came from. Nothing is
// copied: the folder's own manifest is rewritten.
//
// Each change of the stored decisions is one settings update. The file moves and the settings
// changes are separate steps: nothing spans them, and nothing is rolled back.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "desktop/apps/env.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_apps::dev_fork {

using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

// The approvals file of a kept-aside copy.
inline constexpr std::string_view kApprovalsFile = ".orvex-approvals.json";

// ".<id>.before-link" in the apps folder.
std::filesystem::path kept_aside(std::string_view package_id);

// "internal" "<what>: <the error's text>".
ApiError internal(std::string_view what, std::error_code error);

// Makes room at `link_at` (the apps folder's entry for `package_id`) for a link to `folder`
// (canonical): an older link is removed, an installed copy moved aside with its approvals. The
// id's decisions are dropped unless it was linked to this very folder already, or they went aside
// with the copy.
Result<void> make_room(env::AppsEnv& env, const std::filesystem::path& link_at, std::string_view package_id,
                       const std::filesystem::path& folder);

// "<id> is also a package Orvex ships: …" for an id the program ships; none otherwise.
std::optional<std::string> bundled_warning(std::string_view package_id);

// Removes the id's declined and approved keys in one settings update; the approved ones removed.
Result<std::optional<std::vector<std::string>>> take_approvals(env::AppsEnv& env, std::string_view package_id);
// Stores the list as the id's approved keys (none removes the entry); the declined ones stay.
Result<void> set_approvals(env::AppsEnv& env, std::string_view package_id,
                           const std::optional<std::vector<std::string>>& approvals);

// What `restore` put back: "previous", "bundled" or "nothing", and what went wrong, if anything.
struct Restored {
  std::string what;
  std::optional<std::string> note;
  friend bool operator==(const Restored&, const Restored&) = default;
};

// The top-level folder of the git repository around `folder` when that is not the folder itself;
// none when there is none or either cannot be made canonical.
std::optional<std::filesystem::path> repo_root(const std::filesystem::path& folder);

// Puts the kept-aside copy back with its approvals, or installs the shipped copy again with every
// permission of its manifest approved, or nothing. Never fails as a whole: the note says why.
orvex_engine::Task<Restored> restore(std::shared_ptr<env::AppsEnv> env, std::string package_id);

// Rewrites the manifest of `folder` (canonical) with the new id and name where the old ones stood
// (none or blank: derived from the old id and " fork", the old name and " (fork)"), then links and
// reloads the folder under the new id: the link record of `dev_open::link_and_reload` followed by
// "forked", "id", "name", "path" and "note". A failed link after the rewrite answers "linked"
// false; the manifest keeps its new id and name.
orvex_engine::Task<Result<orvex_json::Value>> fork(std::shared_ptr<env::AppsEnv> env, std::filesystem::path folder,
                                                   std::optional<std::string> id, std::optional<std::string> name);

// Removes the id's link and puts back what was there before (`restore`), reloading the package
// when it ran and something came back; a package with nothing to come back is stopped first.
// {"unlinked", "source", "restored", "error", "reload", "say"}.
orvex_engine::Task<Result<orvex_json::Value>> unlink(std::shared_ptr<env::AppsEnv> env, std::string package_id);

// Opens the "claude" terminal package in the package's source folder, or in the repository
// around it when `root` is set and there is one: {"appId", "source", "cwd", "repoRoot",
// "windowId", "with"}.
orvex_engine::Task<Result<orvex_json::Value>> open_source(std::shared_ptr<env::AppsEnv> env, std::string package_id,
                                                          bool root);

}  // namespace orvex_apps::dev_fork
