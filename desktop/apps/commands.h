// Package command calls: the one road by which the workbench calls a command a package declares
// (`apps.<id>.<command>` over the command API, delivery, the task agents, keyboard shortcuts).
// It picks the instance that serves the call, starting it when that is allowed, checks the call
// against the manifest the instance runs with, marks the package busy while the call runs, hands
// the package the command context {"windowId", "hostId", "caller"}, waits at most 30 s for the
// answer and records failures after the send for the developer tools.
//
// Beside it: the package's help lines, its declared inputs and outputs, how a script names the
// package, and the check that keeps an asset path inside the package's folder.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/apps/env.h"
#include "desktop/apps/lifecycle.h"
#include "desktop/apps/lookup.h"
#include "desktop/wm-types/error.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_apps {

// The tab check: when `args` holds "tabId", it must be a text that, trimmed, names an existing
// window or tab; else "invalid_args" "tabId must name an existing tab or window".
std::expected<void, orvex_wm_types::error::ApiError> check_tab(env::AppsEnv& env, const orvex_json::Value& args);
// "workspace <id>", "window <id>" or "the active workspace".
std::string describe(const Target& target);

// The tab check, the target from the arguments, then `call_command_at` with starting allowed.
orvex_engine::Task<Answer> call_command(env::AppsEnv& env, std::string package_id, std::string command,
                                        orvex_json::Value args);
// The command road: the serving instance (started when `no_start` is false and none serves the
// target), the manifest check, the busy mark, the context, the send and its 30 s wait.
orvex_engine::Task<Answer> call_command_at(env::AppsEnv& env, std::string package_id, std::string command,
                                           orvex_json::Value args, Target target, bool no_start);

// Whether the manifest declares the command and the arguments fit its declaration.
std::expected<void, orvex_wm_types::error::ApiError> declared(const AppManifest& manifest, std::string_view command,
                                                              const orvex_json::Value& args);
// {"inputs": [{"name", "help"}...], "outputs": [...]} of the installed manifest.
Answer describe_io(std::string_view package_id);
// The command lines of the installed manifest.
std::expected<std::vector<std::string>, orvex_wm_types::error::ApiError> help_lines(std::string_view package_id);
// One line per declared command, in name order, then the tab line and the strict-arguments line
// where they apply.
std::vector<std::string> command_lines(const AppManifest& manifest);
// "wm.apps.<id>" for an identifier-like id, else "wm.apps[\"<id>\"]".
std::string call_target(std::string_view package_id);
// The canonical path of the file inside the package's folder, or none (no such file, or outside).
std::optional<std::filesystem::path> resolve_asset(std::string_view package_id, std::string_view relative);

}  // namespace orvex_apps
