// The package-development tools: read the package documentation, create, link, reload, inspect
// and test a package, read its errors and console output, ask the person to approve its declared
// permissions, commit its folder and write its kit. Every folder a tool names is held against the
// calling agent's scope; the steps that change something outside its sandbox put a card before the
// person first; then exactly one `app.*` command runs, as the agent.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/mcp-server/env.h"
#include "desktop/mcp-server/package_scope.h"
#include "desktop/wm-types/caller.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_mcp_server::package_tools {

// The eleven definitions, in their fixed order.
orvex_json::Array tools();
// Whether `name` is exactly one of their names.
bool handles(std::string_view name);
orvex_json::Value id_schema();
orvex_json::Value reason_schema();
// A tool whose only, required argument is the package id.
orvex_json::Value by_id(std::string_view name, std::string_view description);

using Answer = std::expected<orvex_json::Value, std::string>;

// A package the agent may work on.
struct Package {
  std::filesystem::path folder;
  orvex_json::Value inspect;  // what "app.inspect" answered for it
  package_scope::Place place = package_scope::Place::InWorkspace;
};

// One call of a package tool by the agent behind `caller`.
orvex_engine::Task<Answer> call(std::shared_ptr<env::McpHost> host, orvex_wm_types::caller::Caller caller,
                                std::string name, orvex_json::Value arguments);
// The command as the caller: its answer, or the message of its error.
orvex_engine::Task<Answer> run(std::shared_ptr<env::McpHost> host, orvex_wm_types::caller::Caller caller,
                               std::string command, orvex_json::Value arguments);
// The linked package `id` inside the scope; `command` is the one about to run, for the refusal record.
orvex_engine::Task<std::expected<Package, std::string>> package(std::shared_ptr<env::McpHost> host,
                                                                orvex_wm_types::caller::Caller caller,
                                                                package_scope::Scope scope, std::string command,
                                                                std::string id);
// package_commit.
orvex_engine::Task<Answer> commit(std::shared_ptr<env::McpHost> host, orvex_wm_types::caller::Caller caller,
                                  package_scope::Scope scope, orvex_json::Value arguments);

// The argument's text, trimmed; empty unless it is a string.
std::string text(const orvex_json::Value& arguments, std::string_view key);
std::expected<std::string, std::string> id_of(const orvex_json::Value& arguments);
// Nothing when the folder is in the workspace or approved; else the refusal, recorded.
std::expected<void, std::string> folder_in_scope(env::McpHost& host, const package_scope::Scope& scope,
                                                 std::string_view command, const std::filesystem::path& folder);
// {"appId", "instances": [{"instance", "logs"}], "note"} of an "app.inspect" answer.
orvex_json::Value logs_of(std::string_view id, const orvex_json::Value& inspect);

}  // namespace orvex_mcp_server::package_tools
