// Getting rid of a workspace together with its folders, in two steps. `plan` shows, for each of
// its folders, exactly what would be lost and which folders may not go at all, with a token that
// stands for that plan; `trash_with` acts only on the token of a plan that is still the same when
// it runs: it closes the workspace (windows and packages stop), moves each folder to the
// freedesktop.org Trash (`gio trash`, from where the person can get it back; nothing is deleted
// outright) and forgets the closed record once every folder is there.
//
// The person-only guard of `workspace.trash` is the closing group's, applied before `trash_with`.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/workspaces/records.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_workspaces::workspaces::trashing {

// How long `gio trash` may take over one folder.
inline constexpr std::chrono::seconds kTrashLimit{120};

// The canonical form of the path (links and relative parts resolved); when that fails, the
// canonical parent joined with the last part (the parent must resolve); else the path unchanged.
std::filesystem::path canonical(const std::filesystem::path& path);

// Why the folder may not go to the Trash, or none: not a folder, a top-level folder of the disk,
// the home folder or one that holds it, one that holds the settings file, or one that holds (or
// is) a folder of another workspace (the first of `others`, in order, that lies inside it).
std::optional<std::string> refusal(const std::filesystem::path& folder, const std::optional<std::filesystem::path>& home,
                                   const std::filesystem::path& settings_file,
                                   const std::vector<std::filesystem::path>& others);

// The token of a plan: SipHash-1-3 under a fixed key of the compact JSON of `folders` then 0xFF,
// the number of refusals as an unsigned 64-bit number, then each refusal then 0xFF; 16 lowercase
// hexadecimal digits.
std::string token(const orvex_json::Value& folders, const std::vector<std::string>& refused);

// The trash plan of the open workspace `id`: {"id", "name", "folders" (a loss account per folder
// that may go, in source order, each canonical folder once), "windows" and "unsaved" (the close
// plan's), "refused", "token"}. Changes nothing; blocking (git runs and a walk per folder).
// "not_found" "no workspace <id>" for an id that is no open workspace.
Result<orvex_json::Value> plan(Host& host, std::string_view id);

// Moves one folder to the Trash; the error text when it could not.
using Mover = std::function<std::optional<std::string>(const std::filesystem::path& folder)>;

// `gio trash <folder>` (within `kTrashLimit`); done when gio exits 0 and the folder is gone.
// "this computer has no gio (Debian's libglib2.0-bin); nothing was deleted" when gio is not on
// PATH, "gio trash could not run: <error>", "gio trash could not move <path>: <its standard error>".
std::optional<std::string> system_trash(const std::filesystem::path& folder);

// `workspace.trash` after the person-only guard: the plan again; "confirm_required" without a
// token (before anything else is looked at); "trash_refused" while a folder may not go;
// "plan_changed" when the token differs; then the close with the stop flag (its error, such as
// "unsaved", is the answer and nothing moves); each folder moved in order ("trash_failed" at the
// first failure, the workspace left closed); the closed record forgotten, the window state pushed.
// {"trashed": id, "movedToTrash": [folders]}.
orvex_engine::Task<Result<orvex_json::Value>> trash_with(std::shared_ptr<Host> host, std::string id,
                                                        std::optional<std::string> confirm, Mover mover);

}  // namespace orvex_workspaces::workspaces::trashing
