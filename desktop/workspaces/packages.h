// A workspace's linked packages: the package folders linked (developed in place) while a workspace
// was active are recorded in it, and entering the workspace again links them again. What cannot be
// linked again is reported and left as a message for the assistant in the inbox, asking it to
// consult the person before linking anything by hand; nothing here links by another route.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/workspaces/records.h"
#include "libs/platform/json/value.h"

namespace orvex_workspaces::packages {

using orvex_desktop_model::Workspace;
using orvex_desktop_model::WorkspacePackage;
using orvex_host::host::Host;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

inline constexpr std::string_view kLogTarget = "orvex_workspaces::packages";

// The canonical absolute path (links resolved); the path unchanged when it cannot be resolved.
std::filesystem::path canonical(const std::filesystem::path& path);

// Whether the canonical path lies under the canonical path of one of the workspace's sources,
// compared component by component.
bool inside(const Workspace& workspace, const std::filesystem::path& path);

// Records the package in the active workspace as linked from `path` (its canonical form). Without
// `flow` a folder outside every source of the workspace is not recorded. An entry with this id and
// the same path already there: nothing is written. Otherwise every entry of the id is replaced by
// one at the end of the list, and "workspace" "packageRecorded" is traced. The workspace id, or
// nothing (no active workspace, it is gone, the folder is outside, or the save failed).
std::optional<std::string> record(Host& host, std::string_view package_id, const std::filesystem::path& path,
                                  bool flow);

// Removes the package from every workspace in one save (a failed save is logged as a warning):
// the ids of the workspaces that held it, in list order.
std::vector<std::string> forget(Host& host, std::string_view package_id);

// What entering a workspace should do with one recorded package.
struct Plan {
  enum class Outcome { link, already_linked, offer, missing };
  Outcome outcome = Outcome::link;
  std::string reason;  // for offer and missing
  friend bool operator==(const Plan&, const Plan&) = default;
};

// `current`: the folder the package is linked from right now, when it is.
Plan plan(const Workspace& workspace, const WorkspacePackage& entry, const std::optional<std::string>& current);

// {"id", "path", "reason"}.
orvex_json::Value row(const WorkspacePackage& entry, std::string_view reason);

// The outcome of one relink.
struct Report {
  std::vector<std::string> relinked;
  std::vector<std::string> already_linked;
  std::vector<orvex_json::Value> offered;
  std::vector<orvex_json::Value> missing;
  std::vector<orvex_json::Value> failed;

  // {"workspaceId", "relinked", "alreadyLinked", "offered", "missing", "failed"}.
  orvex_json::Value to_json(std::string_view workspace_id) const;
};

// Links the workspace's recorded packages again (see above); a running package that was linked
// again is reloaded in the background. The report, or nothing when the workspace is gone or has
// no recorded packages.
std::optional<orvex_json::Value> relink(Host& host, std::string_view workspace_id);

// Switches to the workspace, then relinks: the switch's answer with the report under "packages"
// when there is one. A failed switch relinks nothing.
Result<orvex_json::Value> enter(Host& host, std::string_view workspace_id);

// "workspace.switch" {"id": an id or any reference that names one workspace}: resolved first (its
// "ambiguous" or "not_found" is the answer, nothing switches), then `enter`.
Result<orvex_json::Value> switch_command(Host& host, orvex_json::Value args);

}  // namespace orvex_workspaces::packages

namespace orvex_workspaces::workspaces {

// Enters the workspace `delta` places on from the active one in list order, wrapping around (the
// first one when the active id names none). "not_found" "no workspaces" when there are none.
Result<orvex_json::Value> step(Host& host, std::int32_t delta);

// "workspace.next" (+1) and "workspace.prev" (-1).
Result<orvex_json::Value> next_command(Host& host);
Result<orvex_json::Value> prev_command(Host& host);

}  // namespace orvex_workspaces::workspaces
