// `app.call`: a package calls a command of another installed package, one its approved
// `permissions.apps` lists, and gets the callee's answer. The callee is found or started for the
// target the arguments name (`tabId`, `windowId`, `workspaceId`, else the current context) and
// gets an ordinary command request, with 30 s to answer, by the workbench's one road for package
// commands (orvex_apps::call_command). The body runs on the calling isolate's thread, whose event
// loop goes on while the call waits.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "desktop/app-host/app_ext.h"
#include "desktop/app-host/ctx.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/v8/ops.h"

namespace orvex_app_host::package_call {

// The callee's answer as JSON text (at most the answer cap, labelled "<id>.<command>"), or the
// op error: "invalid_args" for a call of the package itself, "denied" for a target not approved,
// "not_installed", then whatever the command road answered (the tab check, the start, the
// manifest check, "not_ready", "timeout", "app_error", the callee's own passing code). `args_json`
// that does not parse counts as an empty object.
orvex_engine::Task<std::expected<std::string, orvex_v8::OpError>> op_app_call(std::shared_ptr<AppCtx> ctx,
                                                                             std::string target, std::string command,
                                                                             std::string args_json);

// Gives `op_app_call` its body.
void add_to(app_ext::Bodies& bodies);

}  // namespace orvex_app_host::package_call
