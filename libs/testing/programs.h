// Running the real programs tests compare with (node and the like): finding them on PATH, quoting
// arguments for the shell, and reading what a command prints.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex_testing {

// The executable of that name on PATH, or none.
std::optional<std::filesystem::path> find_program(std::string_view name);

// The text in single quotes, safe as one shell word.
std::string shell_quoted(std::string_view text);

// The whole standard output of a shell command, or none when it could not run or did not exit 0.
std::optional<std::string> run_capture(const std::string& command);

// Runs `<interpreter> <script> <file>` (an interpreter such as "python3 -c" or "node -e"), the file
// holding `input`: the lines the script printed, without their line feeds, or none when it did
// not run or exit 0. One run serves a whole table of cases.
std::optional<std::vector<std::string>> script_lines(std::string_view interpreter, std::string_view script,
                                                     std::string_view input);

// Debian's python3, with the modules its packages install (python3-jsonschema); a shim earlier on
// PATH, such as pyenv's, may lack them.
inline constexpr std::string_view kSystemPython = "/usr/bin/python3";

}  // namespace orvex_testing
