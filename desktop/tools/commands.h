// The `tools` command namespace: who may run each command, the three read-only queries
// ("tools.list", "tools.status", "tools.which"), and the row builders the install, update and
// removal commands share with them. Everything of the host comes through a `ToolsEnv`.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/tools/env.h"
#include "desktop/tools/install.h"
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

// The tools commands, in byte order.
std::span<const std::string_view> names();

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

// ---- installing, updating and removing: the person's ----

// "tools.install": plans the version, shows the card, and installs once the person approves.
orvex_engine::Task<Result<Value>> install_one(env::ToolsEnv& env, Caller caller, Value args);
// "tools.update": offers each installed tool's newer version on its own card; installs the approved
// ones beside the old.
orvex_engine::Task<Result<Value>> update(env::ToolsEnv& env, Caller caller, Value args);
// "tools.remove": deletes installed versions unless packages still need them (or `force`).
Result<Value> remove(env::ToolsEnv& env, Value args);

// The approval card of a planned install, requested by `requester` (a caller's address).
env::Card card(const install::Plan& plan, std::string_view requester, const std::optional<std::string>& reason);
// The installed version that already matches the plan (same version, same pinned download).
std::optional<installed::Installed> already(const std::filesystem::path& tools_dir, const install::Plan& plan);
// {"id", "version", "path", "programs", "alreadyInstalled"}.
Value result(const installed::Installed& install, bool already_installed);
// "2.3 MB", "842 KB": decimal units.
std::string size(std::uint64_t bytes);
// "index_expired" for the loaded registry.
ApiError expired(const source::Loaded& loaded);
// The registry's best version of the tool when it is newer than the installed one.
std::optional<std::string> newer_than(const registry::Index& index, std::string_view id,
                                      std::string_view installed_version);

// ---- the tools a package needs: for the package store's consent sheet ----

// "tool_unknown" for the first declared tool that is neither a system built-in nor in the registry.
Result<void> check_declared(const registry::Index& index, const installed::Declared& declared);
// One sheet row per declared tool.
std::vector<Value> needs(const registry::Index& index, const std::filesystem::path& tools_dir,
                         const installed::Declared& declared, const install::Checks& checks);
// Installs the ticked tools for the package, one row each (an install result or an error row);
// a tool that fails never fails the others.
orvex_engine::Task<std::vector<Value>> install_consented(env::ToolsEnv& env, std::string package,
                                                         installed::Declared ticked);

}  // namespace orvex_tools::commands
