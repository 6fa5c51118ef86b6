// Making a workspace the active one.
#pragma once

#include <string_view>

#include "desktop/workspaces/records.h"
#include "libs/platform/json/value.h"

namespace orvex_workspaces::workspaces {

// Makes the workspace with exactly this id active: {"active": id}. The id is saved as
// `activeWorkspace` first; only then are the windows told, in this order,
// "applyWorkspaceVisibility", "insetsChanged", "pushState" and "indicatorsArrived"
// {"workspaceId"}. Switching to the active workspace does all of it again. Errors: "not_found"
// "no workspace <id>" (nothing is saved or sent), or the store's save error (nothing is sent).
Result<orvex_json::Value> switch_to(Host& host, std::string_view id);

}  // namespace orvex_workspaces::workspaces
