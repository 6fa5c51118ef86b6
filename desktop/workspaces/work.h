// Each workspace's backlog of work items and its active item, edited through the `work` commands.
//
// The backlog lives in the settings document (`workspaces[].backlog`, `activeItem`). A changing
// command decodes its arguments, resolves its workspace before taking the store's lock, makes its
// change inside one settings update (which saves also when the workspace or item was not found),
// and after a successful save tells the windows "insetsChanged" and "pushState" and projects the
// workspace's active item into `<primary folder>/.orvexcode/work-item.json` for coding agents.
// Arguments that do not decode are answered "bad_request" with the decoder's message.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shared/model/work.h"
#include "desktop/workspaces/records.h"
#include "libs/platform/json/value.h"

namespace orvex_workspaces::work {

using orvex_desktop_model::WorkItem;
using orvex_desktop_model::Workspace;
using orvex_host::host::Host;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

// The code of work arguments that do not decode.
inline constexpr std::string_view kBadRequest = "bad_request";

// The workspace a command's arguments name.
struct Scope {
  // `workspaceId` trimmed of white space at either end; none when the arguments are no object, the
  // key is absent or not text, or nothing is left after trimming.
  static std::optional<std::string> named(const orvex_json::Value& args);
};

// Decodes a work command's argument record; a failure is "bad_request" with the decoder's
// message. A null argument value reads as {}.
template <class T>
Result<T> parse(orvex_json::Value args) {
  auto decoded = orvex_wm_types::error::parse<T>(orvex_wm_types::error::optional(std::move(args)));
  if (!decoded) return std::unexpected(ApiError(kBadRequest, std::move(decoded.error().message)));
  return std::move(*decoded);
}

// The workspace of a read-only command: with a named scope that workspace ("not_found" "no
// workspace <id>" when it is not there); without one the workspace `activeWorkspace` names, or
// none when it is unset or names no workspace.
Result<std::optional<Workspace>> scoped_workspace(Host& host, const orvex_json::Value& args);

// The id for a new item: "wt-<n>" with n from the backlog's length plus one, grown past every id
// the backlog already holds.
std::string next_id(const std::vector<WorkItem>& backlog);

// Makes the item `id` the workspace's active item at `now`: every other "active" item becomes
// "todo", and the item itself "active" when it was "backlog" or "todo" (other statuses stay);
// each item changed is stamped `now`. "not_found" "no work item <id>" when it is not in the
// backlog (nothing changes then).
Result<void> set_active_in(Workspace& workspace, std::string_view id, std::string_view now);

// The object written to `work-item.json` for an item: {"ticketId", "workItem", "source",
// "trackerId", "title", "status", "description", "checklist", "url", "updatedAt"}.
orvex_json::Value projection_of(const WorkItem& item);

// Keeps `<primary folder>/.orvexcode/work-item.json` equal to the workspace's active item: written
// when there is one, deleted when there is none. A workspace that is gone or has no source, a
// primary folder that no longer exists, and a `.orvexcode` that is a link or no folder are left
// alone. Never fails towards the caller; file errors are swallowed.
void project(Host& host, std::string_view workspace_id);

// Deletes each workspace's `work-item.json` the way `project` does when no item is active (a
// factory reset takes back what the program wrote into the person's folders); a `.orvexcode` that
// is a link or no folder is left alone. Answers how many files went.
std::size_t remove_projections(const std::vector<Workspace>& workspaces);

// ---- the commands ----

// "work.providers": {"providers": [...]}, the installed packages that declare a work-item provider.
Result<orvex_json::Value> providers(Host& host);
// "work.list" {workspaceId}: {"workspaceId": id or null, "active": id or null, "items": [...]}.
Result<orvex_json::Value> list(Host& host, orvex_json::Value args);
// "work.active" {workspaceId}: the active item, or null.
Result<orvex_json::Value> active(Host& host, orvex_json::Value args);
// "work.add": the new item, or the stored item with the same source (nothing else changes then).
Result<orvex_json::Value> add(Host& host, orvex_json::Value args);
// "work.activate" {id, workspaceId}: {"active": id}.
Result<orvex_json::Value> activate(Host& host, orvex_json::Value args);
// "work.setStatus" {id, status, workspaceId}: the item; an item with a source has the change
// relayed to its provider in the background.
Result<orvex_json::Value> set_status(Host& host, orvex_json::Value args);
// "work.edit" {id, title, description, priority, labels, assignee, url, workspaceId}: the item.
Result<orvex_json::Value> edit(Host& host, orvex_json::Value args);
// "work.checklist" {id, index, done, workspaceId}: the item.
Result<orvex_json::Value> checklist(Host& host, orvex_json::Value args);
// "work.reorder" {id, toIndex, workspaceId}: null.
Result<orvex_json::Value> reorder(Host& host, orvex_json::Value args);
// "work.remove" {id, workspaceId}: null.
Result<orvex_json::Value> remove(Host& host, orvex_json::Value args);

}  // namespace orvex_workspaces::work
