// Recording in the Codex program's own configuration that the person trusts a folder, so that
// the program, started there by the "codex" agent package, does not stop to ask. The folder's
// table is appended to "config.toml" as text, so that the person's comments and layout stay byte
// for byte; the result is read back and must be the old document plus exactly that one entry.
// Nothing is created, and anything unexpected is refused. The outcome is only logged.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/apps/trust_file.h"

namespace orvex_apps::codex_trust {

// For the package id "codex" opening in `folder` with `trusted` set: records the trust in the
// configuration file (`CODEX_HOME` when set and not empty, else ~/.codex) and logs the outcome.
// Anything else reads no file.
void before_launch(std::string_view package_id, std::optional<std::string_view> folder, bool trusted);

// The step itself on the configuration file `config` for `folder`, which is resolved first (a
// folder that cannot be resolved, or whose path is not UTF-8, is left alone: `unchanged`);
// `before_check` as `trust_file::replace` takes it. `resolved` is set to the folder as written.
trust_file::Outcome record(const std::filesystem::path& config, std::string_view folder, std::string* resolved = nullptr,
                           const std::function<void()>& before_check = {});

// `text` as a TOML basic string: in double quotes, with `"`, `\` and control characters escaped.
std::string toml_string(std::string_view text);

}  // namespace orvex_apps::codex_trust
