// The developer commands of the `app` namespace: one entry that decodes a command's arguments,
// checks what the family has in common (a package id where the verb needs one) and hands the
// command to the operation that serves it, answering that operation's answer or error unchanged.
// It keeps no state. `app.errors` is answered here from the developer error log.
//
// Dispatch runs in this order: a verb with an argument record of its own decodes that record;
// every other name decodes `Args` (a decoding failure is "invalid_args" with the decoder's
// message, before the name is looked at); then the verb runs; a name that is none of the verbs is
// "not_found" "<name> is not a developer-mode command".
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/apps/env.h"
#include "desktop/apps/publish.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_apps::dev_commands {

// The eighteen verbs, in the order the command API lists them.
inline constexpr std::array<std::string_view, 18> kVerbs = {
    "app.link",    "app.reload", "app.inspect",  "app.errors",   "app.unlink", "app.create",
    "app.openSource", "app.publish", "app.publishKey", "app.devKit", "app.devDocs", "app.devTest",
    "app.devStart",   "app.devPlan", "app.devOpen",    "app.devDiscover", "app.devFork", "app.devCommit",
};

// The arguments shared by the verbs without a record of their own.
using Args = orvex_wm_types::args::app::DevArgs;

// Whether the name is one of the eighteen verbs.
bool is_verb(std::string_view name);

// Runs the developer command `name` with its JSON arguments. Which callers may issue which verb
// is settled before this; `asker` says only whether the caller stands for the person, which
// `app.publish` needs to know before it honours a "registry" address.
orvex_engine::Task<std::expected<orvex_json::Value, orvex_wm_types::error::ApiError>> command(
    env::AppsEnv& env, std::string name, orvex_json::Value args, publish::Asker asker = publish::Asker::other);

}  // namespace orvex_apps::dev_commands
