#include "desktop/app-host/workspace_state.h"

#include "desktop/app-host/app_data_repository.h"
#include "desktop/settings/store.h"

namespace orvex_app_host::workspace_state {

using orvex_wm_types::error::ApiError;

std::expected<std::filesystem::path, ApiError> path(const AppCtx& ctx) {
  if (!ctx.workspace) {
    return std::unexpected(ApiError("no_workspace", "Open this package in a workspace before saving workspace state."));
  }
  if (!ctx.env->workspace(ctx.workspace->id)) {
    return std::unexpected(
        ApiError(orvex_wm_types::error::code::not_found, "This package's workspace no longer exists."));
  }
  return app_data_repository::owner_dir(ctx.env->host().settings().path(), ctx.manifest.id, ctx.workspace->id) /
         kFileName;
}

}  // namespace orvex_app_host::workspace_state
