// Plain answers about the person's workspaces and their folders for the terminal component: the
// workspace list, one workspace by id, what a leading "~/" means, and what git says about a
// folder. No state: every answer comes from a fresh settings snapshot or the file system.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shared/model/workspace.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_terminal::workspaces {

// How long one git call may take before it is killed and counts as no answer.
inline constexpr std::chrono::seconds kGitLimit{10};

// Every workspace of the settings' list, in stored order, as copies.
std::vector<orvex_desktop_model::Workspace> list(orvex_host::host::Host& host);
// The first workspace of `list` whose id is `id`, byte for byte.
std::optional<orvex_desktop_model::Workspace> get(orvex_host::host::Host& host, std::string_view id);
// The text with a leading "~/" replaced by the home folder ("HOME", or "." when it is unset or not
// valid text); any other text unchanged.
std::string expand(std::string_view path);
// Git's standard output, trimmed, when `git -C <folder> <args...>` ran and exited with status 0
// within `kGitLimit`; none otherwise.
std::optional<std::string> run_git(const std::string& folder, const std::vector<std::string>& args);
// The same within `limit`: a git still running then is killed with its process group.
std::optional<std::string> run_git(const std::string& folder, const std::vector<std::string>& args,
                                   std::chrono::milliseconds limit);

}  // namespace orvex_terminal::workspaces
