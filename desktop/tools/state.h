// The install state, "state.json" in the tools folder: the highest registry serial ever accepted
// and, for each installed version, whom it was installed for.
//
// Every read-modify-write of the file holds one process-wide mutex from the read to the rename,
// and the new content replaces the file by one rename, so a reader sees the old file or the new
// one and two writers in this process never lose each other's change.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "libs/platform/json/record.h"

namespace orvex_tools::state {

struct State {
  std::uint64_t last_serial = 0;
  // Tool id → version → the names it was installed for, each once, sorted. Written only when not
  // empty.
  std::map<std::string, std::map<std::string, std::vector<std::string>>> dependants;
};

// The state as the file holds it; a missing, unreadable or malformed file reads as the default
// (serial 0, no dependants), and is replaced whole at the next write.
State read(const std::filesystem::path& tools_dir);

// Reads the state, lets `change` edit it, and writes it back, all under the state mutex; makes the
// tools folder when missing. The first error of making the folder or writing the file.
std::expected<void, std::error_code> update(const std::filesystem::path& tools_dir,
                                            const std::function<void(State&)>& change);

// Adds `name` to the names of (id, version).
std::expected<void, std::error_code> add_dependant(const std::filesystem::path& tools_dir, std::string_view id,
                                                   std::string_view version, std::string_view name);
// Removes the entries of these versions of the tool, and the tool when none is left. Writes the
// file even when nothing changed.
std::expected<void, std::error_code> forget(const std::filesystem::path& tools_dir, std::string_view id,
                                            const std::vector<std::string>& versions);
// The names recorded for (id, version), in order; empty when none.
std::vector<std::string> recorded(const std::filesystem::path& tools_dir, std::string_view id,
                                  std::string_view version);

}  // namespace orvex_tools::state
