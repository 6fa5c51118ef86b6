// Committing the developer's changes of one package folder (`app.devCommit`): the person is the
// author (the fallback identity when git knows no name for them), the committer is always the
// fallback identity, and only what lies inside the folder is staged and committed: every
// pathspec is relative to the folder and literal (no wildcards), nothing inside a ".git" folder
// is ever named, and nothing is pushed. Git runs through `dev_git::git_as`, so the person's hooks,
// signing and background maintenance never run. Blocks while git runs.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_apps::dev_commit {

// The longest commit message, in bytes, after trimming.
inline constexpr std::size_t kMaxMessageBytes = 10000;

// The git pathspec of one entry of "paths" for the package folder (canonical): ":(literal)" and
// the entry's path relative to the folder, or "." for the folder itself. An absolute entry must
// lie in the folder, as written or once made canonical; ".." may not climb out of it; no
// component may be ".git".
orvex_wm_types::error::Result<std::string> pathspec(const std::filesystem::path& folder, std::string_view entry);

// Stages the changes of the package folder ("paths" of it when given) and commits them.
// {"committed": true, "state": "committed", "commit", "branch", "root", "folder", "files",
// "author", "pushed": false}, or {"committed": false, "state": "nothing_to_commit", "folder",
// "note"} when nothing in it changed.
orvex_wm_types::error::Result<orvex_json::Value> command(const orvex_wm_types::args::app::CommitArgs& args);

}  // namespace orvex_apps::dev_commit
