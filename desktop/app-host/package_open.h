// `app.open`: a package opens a window of another installed package, one it lists in its approved
// `permissions.appOpen`, in its own workspace. The companion is started there when it does not run
// and told in an "open" notification (reason "script") which window it has; the workspace the
// person is in is not switched.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "desktop/app-host/app_ext.h"
#include "desktop/app-host/ctx.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/v8/ops.h"

namespace orvex_app_host::package_open {

// {"windowId", "appId", "workspaceId"} as JSON text, or the op error: "denied" for a package not
// approved, else coded ("not_found", "not_installed", "invalid_args", "internal", or what the
// start, the manifest load or the window opening failed with). The context is the calling
// instance's.
orvex_engine::Task<std::expected<std::string, orvex_v8::OpError>> op_app_open(std::shared_ptr<AppCtx> ctx,
                                                                             std::string package_id);

// Gives `op_app_open` its body.
void add_to(app_ext::Bodies& bodies);

}  // namespace orvex_app_host::package_open
