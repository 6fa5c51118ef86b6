// Recording in the Claude Code program's own configuration that the person trusts a folder, so
// that the program, started there by the "claude" agent package, does not stop to ask. Only the
// folder's `hasTrustDialogAccepted` in ".claude.json" is touched; nothing is created, and anything
// unexpected is refused. The outcome is only logged.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "desktop/apps/trust_file.h"

namespace orvex_apps::claude_trust {

// For the package id "claude" opening in `folder` with `trusted` set: records the trust in the
// configuration file (`CLAUDE_CONFIG_DIR` when set and not empty, else HOME) and logs the outcome.
// Anything else reads no file.
void before_launch(std::string_view package_id, std::optional<std::string_view> folder, bool trusted);

// The step itself on the configuration file `config`; `before_check` as `trust_file::replace`
// takes it.
trust_file::Outcome record(const std::filesystem::path& config, std::string_view folder,
                           const std::function<void()>& before_check = {});

}  // namespace orvex_apps::claude_trust
