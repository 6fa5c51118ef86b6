// The package commands at the dispatcher: "app.list", "app.open", "app.start", "app.stop",
// "app.send", "app.help", "app.inputs", "app.config", "app.configure", "app.shortcut",
// "app.shortcuts", and every "apps.<package>.<command>" or "app.<package>.<command>" (a package's
// own command, the name split at the first point after the package id). Beside them, the system's own package commands that
// the workspaces send before the dispatcher: "app.openNamed" {"appId", "agent"?, "role"?} and
// "app.stopForWorkspace" {"workspaceId"}.
//
// The handlers decode their arguments and forward them to the package system with the core as its
// environment; its answers and errors pass unchanged.
#pragma once

#include <vector>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/host/host.h"
#include "desktop/wm-types/caller.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_desktop::api {
class Core;
}

namespace orvex_desktop::app_commands {

// The package commands' own names, for the dispatcher's table; the calls of a package's own
// commands ("app.<id>.<command>", "apps.<id>.<command>") are its "app." and "apps." rows.
std::vector<std::string_view> names();

// Runs the command; none when the name is not one of these.
orvex_engine::Task<std::optional<orvex_host::host::DispatchResult>> command(std::shared_ptr<api::Core> core,
                                                                           orvex_wm_types::caller::Caller caller,
                                                                           std::string name, orvex_json::Value args);

// Whether the system caller's command is one of its own package commands with its required text
// argument; anything else goes to the dispatcher.
bool is_internal(std::string_view name, const orvex_json::Value& args);
orvex_engine::Task<orvex_host::host::DispatchResult> internal(std::shared_ptr<api::Core> core, std::string name,
                                                              orvex_json::Value args);

}  // namespace orvex_desktop::app_commands
