// The `tools` command namespace: who may run each command, the three read-only queries
// ("tools.list", "tools.status", "tools.which"), and the row builders the install, update and
// removal commands share with them. Everything of the host comes through a `ToolsEnv`.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/tools/env.h"
#include "desktop/tools/installed.h"
#include "desktop/tools/registry.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_tools::commands {

using orvex_json::Value;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

// The refusal of an install, update or removal by anyone but the person.
inline constexpr std::string_view kPersonsOnly =
    "Installing and removing command-line tools is the person's: they run wm.tools.install from the console, or "
    "approve the tools a package needs on its consent sheet. An agent, task or package may say which tool it "
    "needs and why.";

// Routes the command: the queries for anyone, the rest for the person only (asked before any
// argument is read); "not_found" for a name that is not a tools command.
orvex_engine::Task<Result<Value>> command(env::ToolsEnv& env, Caller caller, std::string name, Value args);

orvex_engine::Task<Result<Value>> list(env::ToolsEnv& env, Value args);
orvex_engine::Task<Result<Value>> status(env::ToolsEnv& env, Value args);
// Never fetches the registry: it judges revocations by the one believed now.
Result<Value> which(env::ToolsEnv& env, Value args);

// One installed version for the person: where it is, its programs, licence, source, time,
// revocation and notice.
Value describe_install(const installed::Installed& install, const registry::Index& index);
// The packages that declare the tool ({"package", "range"}), in the environment's order: with a
// version list, only those whose range accepts one of them; a range that does not parse counts.
std::vector<Value> dependents_of(const std::vector<env::Dependent>& dependents, std::string_view id,
                                 const std::optional<std::vector<std::string>>& versions = std::nullopt);
// The installed versions of the tool that no package's range accepts ({"id", "version", "arch",
// "installedFor"}).
std::vector<Value> orphans(const std::filesystem::path& tools_dir, const std::vector<env::Dependent>& dependents,
                           std::string_view id);
// "tool_unknown" for an id that is neither built in nor in the registry.
ApiError unknown(std::string_view id);

}  // namespace orvex_tools::commands
