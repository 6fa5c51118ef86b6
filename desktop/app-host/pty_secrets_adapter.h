// The private files of package terminals on disk: each terminal that is handed files gets a folder
// of its own, root + "/" + a fresh UUID (0700), with one file per entry (0600, created new, never
// through a link), and the folder goes with the terminal. The root (hooks/pty in
// ~/.orvex-desktop) is emptied once per run, before the run's first folder is made, so that files
// a crash left behind do not outlive it.
//
// Process-wide state, as the terminals are the process's: the table of open folders (`OPEN`, by
// terminal id) and the once-per-run sweep (`SWEPT`). Any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/app-host/pty_secrets.h"

namespace orvex_app_host::pty_secrets_adapter {

// The root of the private folders: hooks/pty in ~/.orvex-desktop, HOME's; none without HOME.
std::optional<std::filesystem::path> root();

// Writes the terminal's private files under `root` (sweeping the root first, once a run) and
// answers the variables its shell gets: each file's variable and path in file-name order, then the
// `env` entries in name order. Without files no folder is made. An I/O error answers the system's
// text; the caller then discards.
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> prepare(
    const std::filesystem::path& root, std::string_view pty_id, const pty_secrets::PtySecrets& secrets);

// Removes the terminal's folder with everything in it, ignoring failures; a terminal without one
// (or discarded already) is nothing to do.
void discard(std::string_view pty_id);

// The terminal's folder while it has one (for tests and diagnostics).
std::optional<std::filesystem::path> folder_of(std::string_view pty_id);

}  // namespace orvex_app_host::pty_secrets_adapter
