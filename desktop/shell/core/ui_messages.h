// How pages reach packages. A package's own page (the content page of its window) talks only to
// the instance serving that window, through `app_ui_message`: "call" one of its declared
// commands, "send" text to one of its declared inputs, "post" a message to its message handler,
// or "reveal" what public mode hides. Who is calling is read from the calling web view's label;
// the window and package the page names are only compared with it, never believed. The
// workbench's own pages act on installed packages through `app_action` ("open", "reload",
// "update", "uninstall").
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/apps/env.h"
#include "desktop/apps/lifecycle.h"
#include "desktop/apps/running.h"
#include "desktop/shell/ipc/guard.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_desktop::api {
class Core;
}

namespace orvex_apps::running {

// One command call from the package's page in `window_id`: the context the environment gives for
// the hint {"tabId": window_id} with the caller "ui", then `RunningApp::send` of "command" and
// its answer or error. The manifest check is the caller's.
orvex_engine::Task<Answer> ui_command(std::shared_ptr<RunningApp> instance, env::AppsEnv& env, std::string command,
                                      orvex_json::Value args, std::string window_id);

}  // namespace orvex_apps::running

namespace orvex_apps {

// One message of a package's page, for the verified package and window:
//  - no instance serves the window: "not_found" "app <id> is not running", whatever the kind;
//  - "reveal": the environment's `revealed`;
//  - "call": "invalid_args" "missing command" without a name; the manifest check; `ui_command`;
//  - "post": a payload whose "type" is exactly "__ui_ready" first has the public-mode state sent
//    to the window; then the notification "message" {"payload", "windowId"}, not awaited;
//    {"ok": true};
//  - "send": "invalid_args" "missing input" without a name; the payload as text (anything but a
//    JSON string is the empty text) through `send_input`;
//  - any other kind: "invalid_args" "unknown ui message kind <kind quoted>".
orvex_engine::Task<Answer> ui_message(env::AppsEnv& env, std::string package_id, std::string window_id,
                                      std::string kind, std::optional<std::string> name, orvex_json::Value payload);

}  // namespace orvex_apps

namespace orvex_desktop {

inline constexpr std::string_view kUiMessageLogTarget = "orvex_desktop";

// What an IPC body answers: the result's JSON text, or one line of error text.
using IpcAnswer = std::expected<orvex_json::Value, std::string>;

// `app_ui_message` of the page `label` with its arguments ("appId", "kind", "windowId", "name",
// "payload"). A caller that is not a content page, that names another window, or whose window
// shows no package or another one is refused: "forbidden: <why>", logged as a warning
// "app_ui_message refused: <why>", and nothing reaches any package. Otherwise `ui_message` with
// the verified ids; an `ApiError` comes back as "<code>: <message>".
orvex_engine::Task<IpcAnswer> app_ui_message(std::shared_ptr<api::Core> core, std::string label,
                                             orvex_json::Value args);

// `app_action` {"command", "appId"}: "open" opens the package (started first when it does not
// run) and answers the open's result; "reload" reloads the package with the reason "requested";
// "update" and "uninstall" answer the package store's update and uninstall; any other command
// fails with "invalid_args: unknown app action <command quoted>" and touches nothing. The names
// are matched exactly.
orvex_engine::Task<IpcAnswer> app_action(std::shared_ptr<orvex_apps::env::AppsEnv> env, std::string command,
                                         std::string app_id);

// `app_dev` {"command", "appId", "path"}: "reload" answers the package's staged reload report
// (reason "requested"), whether it succeeded or not; "approve" asks the person about the package's
// permissions, waiting at most 600 s; "link" links the folder `path` names in place of its package;
// "openRepo" and "openSource" open a coding agent in the package's source folder (in the
// repository around it for "openRepo").
orvex_engine::Task<IpcAnswer> app_dev(std::shared_ptr<api::Core> core, std::string command, std::string app_id,
                                      std::optional<std::string> path = std::nullopt);

namespace ui_messages {

// The IPC bodies of `app_ui_message`, `app_action` and `app_dev` on the core at hand: each reads
// its arguments (`app_dev`: "link" needs a non-blank "path"; an unknown command fails
// "invalid_args: unknown developer action <command quoted>"), then runs on the engine and answers
// when the work is done.
void app_ui_message_body(api::Core& core, const std::string& label, const orvex_json::Value& args,
                         ipc_guard::Answer& answer);
void app_action_body(api::Core& core, const std::string& label, const orvex_json::Value& args,
                     ipc_guard::Answer& answer);
void app_dev_body(api::Core& core, const std::string& label, const orvex_json::Value& args, ipc_guard::Answer& answer);
// `app_inspect` {"appId", "deep"?}: what `app.inspect` answers of the package.
void app_inspect_body(api::Core& core, const std::string& label, const orvex_json::Value& args,
                      ipc_guard::Answer& answer);

}  // namespace ui_messages

}  // namespace orvex_desktop
