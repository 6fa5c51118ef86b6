// The workspace registry's read side. Workspaces live in the settings document: `workspaces` (in
// creation order), `activeWorkspace` (may name one that is gone), `closedWorkspaces` and
// `worktreeRoot`. Everything here runs on the caller's thread; each settings access takes the
// store's lock for one read or one update only, so a workspace listed here may be gone by the
// caller's next update.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/host/host.h"
#include "desktop/shared/model/workspace.h"
#include "desktop/wm-types/error.h"

namespace orvex_workspaces::workspaces {

using orvex_desktop_model::Workspace;
using orvex_host::host::Host;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

// Every open workspace, from one settings snapshot.
std::vector<Workspace> list(Host& host);
// The first listed workspace whose id is exactly `id`.
std::optional<Workspace> get(Host& host, std::string_view id);
// The stored `activeWorkspace`.
std::optional<std::string> active_id(Host& host);
// The first workspace whose primary folder is the same folder as `path`: both sides canonical
// (links and relative parts resolved) where that works, else as given, compared component by
// component.
std::optional<Workspace> by_primary_path(Host& host, const std::filesystem::path& path);

// A typed path with a leading "~/" expanded to $HOME ("." when HOME is unset); a lone "~" and
// "~name/..." stay as they are.
std::string expand(std::string_view path);

// The canonical form of a path, or the path as given when that fails (it does not exist, say).
std::filesystem::path canonical_or_given(const std::filesystem::path& path);
// A path as the settings store it: its text, invalid UTF-8 replaced.
std::string path_text(const std::filesystem::path& path);

namespace trust {
// Marks the workspace's folder trusted (`folderTrusted`) in one settings update. An unknown id is
// not an error: the update saves all the same, and only its save error is answered.
Result<void> grant(Host& host, std::string_view id);
}  // namespace trust

}  // namespace orvex_workspaces::workspaces
