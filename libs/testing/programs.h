// Running the real programs tests compare with (node and the like): finding them on PATH, quoting
// arguments for the shell, and reading what a command prints.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvex_testing {

// The executable of that name on PATH, or none.
std::optional<std::filesystem::path> find_program(std::string_view name);

// The text in single quotes, safe as one shell word.
std::string shell_quoted(std::string_view text);

// The whole standard output of a shell command, or none when it could not run or did not exit 0.
std::optional<std::string> run_capture(const std::string& command);

}  // namespace orvex_testing
