// Two more ways into a package besides its commands: named text inputs (a "say" box), delivered
// as a notification without waiting for an answer, and declared keyboard shortcuts, a chord bound
// to one of the package's commands with fixed arguments, run through the command road.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/apps/commands.h"
#include "desktop/apps/env.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_apps {

// {"sent": true} once the input notification {"name", "text", "windowId", "hostId"} is queued to
// the instance serving the window (or the package's usual instance, started when none runs).
orvex_engine::Task<Answer> send_input(env::AppsEnv& env, std::string package_id, std::string input, std::string text,
                                      std::optional<std::string> window_id);
// Every declared shortcut of every installed package, in package id order and then declaration
// order: {"keys", "appId", "command", "args", "help"}.
std::vector<orvex_json::Value> shortcut_table();
// The pieces between "+" trimmed, lower-cased, aliased ("⌘", "meta", "command" → "cmd";
// "option" → "alt"; "control" → "ctrl"), empty ones dropped, sorted and joined by "+".
std::string normalise_chord(std::string_view keys);
// The first installed shortcut with that chord run through `call_command_at` with starting
// allowed: {"fired": {"appId", "command"}, "result"}; {"fired": null, "keys"} when none binds it.
orvex_engine::Task<Answer> fire_shortcut(env::AppsEnv& env, std::string keys);

}  // namespace orvex_apps
