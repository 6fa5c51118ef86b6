// Kept-aside copies: what makes a development link reversible. Before a folder is linked in place
// of a package, an installed copy of it steps aside as ".<id>.before-link" in the apps folder with
// the permission keys the person had approved for it (`.orvex-approvals.json` inside), or an older
// link goes. When the link goes, the copy set aside comes back with its approvals, or else the
// copy that ships with the program is installed again, or nothing.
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

}  // namespace orvex_apps::dev_fork
