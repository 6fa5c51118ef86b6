// The system information commands that run inline in the dispatcher: "system.ping",
// "system.version", "system.about", "system.setup", "system.setupStatus",
// "system.finishOnboarding", "system.onboardingStatus" and "system.onboardingMark".
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "desktop/host/host.h"
#include "desktop/wm-types/caller.h"
#include "libs/platform/json/value.h"

namespace orvex_desktop::api {
class Core;
}

namespace orvex_desktop::task_store {

// The task database's path: DOZAVUZ_IZ_ERIZE_RE when set and valid UTF-8 (used unchanged), else
// HOME (or "." when it is unset or not valid UTF-8) followed by "/.orvex-desktop/tasks.sqlite".
// Creates nothing.
std::string tasks_db_path();

}  // namespace orvex_desktop::task_store

namespace orvex_desktop::api::system {

// The program's name and version as the commands report them.
inline constexpr std::string_view kProgram = "orvex-desktop";
std::string_view version();

using Handler = orvex_host::host::DispatchResult (*)(Core& core, const orvex_wm_types::caller::Caller& caller,
                                                     orvex_json::Value args);

struct Command {
  std::string_view name;
  Handler handler;
};

// The inline commands, sorted by name.
std::span<const Command> commands();
// The row of a name (exact), or null.
const Command* command(std::string_view name);

// {"pong": true}, whatever the arguments.
orvex_host::host::DispatchResult ping(Core& core, const orvex_wm_types::caller::Caller& caller, orvex_json::Value args);
// {"name", "version", "build"}: the build identity of the running program, then "shell" (the native
// views' toolkit and engine, such as "WebKitGTK 2.50.6") when the program runs windowed.
orvex_host::host::DispatchResult version_command(Core& core, const orvex_wm_types::caller::Caller& caller,
                                                 orvex_json::Value args);
// The version members (with "shell" when windowed), then "browser" (null: no embedded browser engine yet), "wsPort" (null until
// the command port is bound) and "paths" {"settings", "credentials", "tasks"}.
orvex_host::host::DispatchResult about(Core& core, const orvex_wm_types::caller::Caller& caller,
                                       orvex_json::Value args);
// The setup report (`orvex_workspaces::setup::report`) as it stands; never fails.
// How far the first-run setup has come: the model provider, the speech engine and each on-device
// speech model. The dispatcher has read the ChatGPT sign-in state before it is asked.
orvex_host::host::DispatchResult setup_status(Core& core, const orvex_wm_types::caller::Caller& caller,
                                              orvex_json::Value args);
orvex_host::host::DispatchResult setup_report(Core& core, const orvex_wm_types::caller::Caller& caller,
                                              orvex_json::Value args);
// Records onboarding as done (with `skipped`, false when absent) in the settings and answers
// {"onboarded": true, "skipped", "closed": null} (no first-run guide window exists to close).
orvex_host::host::DispatchResult finish_onboarding(Core& core, const orvex_wm_types::caller::Caller& caller,
                                                   orvex_json::Value args);

// The first-run path's stages (`orvex_workspaces::onboarding::status`) with the configured
// assistant name in place of the built-in one.
orvex_host::host::DispatchResult onboarding_status(Core& core, const orvex_wm_types::caller::Caller& caller,
                                                   orvex_json::Value args);
// {"id"}: marks that milestone of the first-run path and answers its stages as they stand then;
// arguments that do not decode are "invalid_args".
orvex_host::host::DispatchResult onboarding_mark(Core& core, const orvex_wm_types::caller::Caller& caller,
                                                 orvex_json::Value args);

}  // namespace orvex_desktop::api::system
