// How the open arguments of a tool's programs are judged: the values a package's approved exec
// entry leaves open (each wildcard, everything after a prefix) are chosen by the package at run
// time, and for tools whose registry entry says "workspace-paths" they must be paths inside the
// folders the package may touch, never URLs.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/tools/registry.h"
#include "desktop/wm-types/error.h"

namespace orvex_tools::arg_policy {

using orvex_wm_types::error::ApiError;

// The code of a refused command.
inline constexpr std::string_view kExecArgPolicy = "exec_arg_policy";

// The tool whose policy applies to `program` among the package's declared tools (tool id →
// range text), judged by the believed registry (none: no policy).
std::optional<std::pair<std::string, registry::WildcardPolicy>> policy_for(
    const registry::Index* registry, const std::map<std::string, std::string>& declared, std::string_view program);
// `policy_for` with the registry the process believes now, without the network.
std::optional<std::pair<std::string, registry::WildcardPolicy>> policy_for(
    const std::map<std::string, std::string>& declared, std::string_view program);

// Whether the command passes: `open` holds, for each exec entry that matches it, the argument
// indices that entry leaves open; one entry passing is enough. Relative arguments are taken from
// `working_folder`; `permitted` are the workspace folder and the package's own folder.
std::optional<ApiError> check(std::string_view tool, registry::WildcardPolicy policy,
                              const std::vector<std::string>& arguments,
                              const std::vector<std::vector<std::size_t>>& open,
                              const std::filesystem::path& working_folder,
                              const std::vector<std::filesystem::path>& permitted);

}  // namespace orvex_tools::arg_policy
