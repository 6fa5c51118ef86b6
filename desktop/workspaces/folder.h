// Making the folder of a new workspace, and taking back exactly what was made when the creation
// fails later on.
#pragma once

#include <filesystem>

#include "desktop/wm-types/error.h"

namespace orvex_workspaces::workspaces::folder {

// Makes an absolute folder with every missing parent (0777 before the umask) and answers the
// topmost folder it made: the highest ancestor that did not exist before, or the folder itself.
// Errors: "invalid_args" "<folder> is not an absolute path, so there is no telling where it would
// be created"; "internal" "cannot create the folder <folder>: <system error>".
orvex_wm_types::error::Result<std::filesystem::path> make(const std::filesystem::path& folder);

// Removes the folder and then its parents, each only while it is empty, up to and including
// `top` (compared by components). Stops silently at the first folder that cannot be removed
// (not empty, gone, not permitted) and at the root.
void unmake(const std::filesystem::path& folder, const std::filesystem::path& top);

}  // namespace orvex_workspaces::workspaces::folder
