// The workspace store of a package: one JSON document per package and workspace,
// "workspace-state.json" in the owner folder of the package within the workspace its calling
// instance is bound to. A package never names the workspace itself, and switching the active
// workspace does not redirect it.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "desktop/app-host/ctx.h"
#include "desktop/wm-types/error.h"

namespace orvex_app_host::workspace_state {

inline constexpr std::string_view kFileName = "workspace-state.json";

// The workspace state file of the calling instance. Errors: "no_workspace" for an instance bound
// to no workspace, "not_found" once its workspace was deleted.
std::expected<std::filesystem::path, orvex_wm_types::error::ApiError> path(const AppCtx& ctx);

}  // namespace orvex_app_host::workspace_state
