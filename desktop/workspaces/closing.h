// Closing and reopening workspaces, and the one entry point of the commands that close, reopen,
// delete or trash one.
//
// A close stops a workspace's windows and packages, keeps its sticky windows on screen, remembers
// the session records of its windows and moves the record from "workspaces" to the end of
// "closedWorkspaces" (one closed record per id). A reopen moves it back to the end of
// "workspaces", makes it active and asks the window session to recreate the remembered windows.
// Nothing is cached between commands: each reads the settings and the live windows afresh, and
// every change is one settings update. The windows port is reached through the bridge as the
// System caller; a window, package or restore that fails never fails a close or a reopen.
//
// The asynchronous operations run their synchronous parts (bridge calls, settings saves) on the
// engine's blocking pool and wait only for the package stop and the window restore, holding no
// lock across either.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/host/host.h"
#include "desktop/shared/model/window.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/caller.h"
#include "desktop/workspaces/records.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_workspaces::workspaces::closing {

namespace code {
inline constexpr std::string_view unsaved = "unsaved";
inline constexpr std::string_view workspace_busy = "workspace_busy";
inline constexpr std::string_view folder_missing = "folder_missing";
inline constexpr std::string_view consent_is_the_persons = "consent_is_the_persons";
}  // namespace code

// The arguments of every command of the group: `id` (default ""), `force`, `stop`, `confirm`;
// other keys are ignored. A value of the wrong shape fails naming "struct Args".
using Args = orvex_wm_types::args::workspace::CloseArgs;

// The windows of a workspace that are its own: listed by the windows port with exactly this
// `workspaceId` and not hosted as a tab of another window, in list order.
struct OwnWindows {
  std::vector<orvex_desktop_model::WindowInfo> rest;
  std::vector<orvex_desktop_model::WindowInfo> sticky;
};

OwnWindows own_windows(Host& host, std::string_view id);

// {"id", "title": the title, else the package id, else the id; "appId", "agent" (null when
// absent), "dirty": the port's answer (false when it does not answer)}.
orvex_json::Value window_line(Host& host, const orvex_desktop_model::WindowInfo& window);

// The "title" texts of the lines joined with ", "; a line whose title is not text is skipped.
std::string titles(const orvex_json::Array& lines);

// The path texts of the workspace's sources, in source order.
std::vector<std::string> folders(const Workspace& workspace);

// The window session's records of this workspace ("workspaceId" equal to the id), sorted by "z"
// ascending, records of equal z in snapshot order; none when the port does not answer.
std::vector<orvex_json::Value> saved_windows(Host& host, std::string_view id);

// What a close would do, changing nothing: {"id", "name", "windows": the lines of the own windows
// that are not sticky, "agents": how many of them have an agent, "unsaved": the dirty lines,
// "pinned": the sticky windows' ids, "keeps": the source paths, "deleteRemoves": {"path", "repo",
// "branch", "exists"} per source with stored git facts, "branchesKept": their branches}.
// "not_found" "no workspace <id>" when no open workspace has the id.
Result<orvex_json::Value> plan(Host& host, std::string_view id);

// Closes the open workspace: {"closed", "kept", "stoppedWindows", "stickyKept", "windowsSaved"}.
// Refused, changing nothing, with "not_found"; "unsaved" "<titles> unsaved changes; save or close
// them first, then close the workspace" whatever `stop` says; "workspace_busy" "closing stops <n>
// open window(s): <titles>. Confirm with stop: true" when windows are open and `stop` is false.
// A failed save of the settings is answered after windows and packages were stopped; the windows
// port is then not told.
orvex_engine::Task<Result<orvex_json::Value>> close(std::shared_ptr<Host> host, std::string id, bool stop);

// The closed workspaces, newest close first: [{"id", "name", "path" (null without a folder),
// "closedAt", "exists": whether the primary folder is a directory now}].
orvex_json::Value closed(Host& host);

// Sends the saved records that read as window records of this workspace to "session.restoreWindows"
// {"windows"} (also when none is left) and answers {"restored", "skipped"}: the reasons why records
// were left out ("an unreadable saved window: <message>", "<Kind> saved for another workspace"),
// then the restore's own skipped texts, or "the windows could not be restored: <message>" when the
// command fails.
orvex_engine::Task<orvex_json::Value> restore_windows(std::shared_ptr<Host> host, std::string id,
                                                      std::vector<orvex_json::Value> saved);

// Reopens a closed workspace at the end of "workspaces", makes it active and restores its saved
// windows: {"reopened", "path", "windowsRestored", "skipped"}. Refused, changing nothing, with
// "not_found" "no closed workspace <id>"; "folder_missing" "<id> has no folder to reopen" or
// "<path> is no longer there; nothing was recreated"; "already_open" "<path> is already open as
// <name> (<other id>)" when an open workspace has the same primary folder (canonical paths), or
// "<id> is already open". A failed save is answered and nothing is switched or restored.
orvex_engine::Task<Result<orvex_json::Value>> reopen(std::shared_ptr<Host> host, std::string id);

// Nothing when the caller is the person's own console (or a command-port client while the isolated
// test route lets it stand for the person); otherwise "consent_is_the_persons"
// "<action> discards work, so only the person does it, from the workspaces sidebar after seeing
// exactly what is lost; <caller address> cannot".
Result<void> the_persons(const orvex_wm_types::caller::Caller& caller, std::string_view action);

// The group's entry point: "workspace.delete", "workspace.close", "workspace.closePlan",
// "workspace.closed" (its arguments are not read), "workspace.reopen", "workspace.trashPlan" and
// "workspace.trash"; any other name is "not_found" "<name> is not a workspace close command".
// Arguments are decoded as `Args` (null counts as {}), failing with "invalid_args". "workspace.trash"
// always, and "workspace.delete" with `force`, pass `the_persons` first; a delete's `id` may be a
// name and is resolved to one open workspace; a delete by a caller who is not the person is
// refused while the workspace has unsaved changes.
orvex_engine::Task<orvex_host::host::DispatchResult> dispatch(std::shared_ptr<Host> host,
                                                             orvex_wm_types::caller::Caller caller, std::string name,
                                                             orvex_json::Value args);

}  // namespace orvex_workspaces::workspaces::closing
