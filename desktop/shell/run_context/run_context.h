// The run-time context the desktop program builds once at start-up, before the web-view shell
// exists: the shell configuration, the provider of the UI's files, the package information and
// the access rules of the shell's own event and link-opener commands.
//
// The configuration file and the frontend folder are looked for in the same three kinds of place,
// in the same order, the first hit winning: the application bundle's Resources folder, the
// development run-files tree (the build links bin/orvex-desktop.runfiles/orvex to the source
// tree), and the current working directory.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shell/run_context/assets.h"
#include "desktop/shell/run_context/shell_config.h"
#include "desktop/shell/run_context/version.h"

namespace orvex_desktop::run_context {

// The shell configuration file's name, as the program entry passes it.
inline constexpr std::string_view kConfigFileName = "orvex.conf.json";
// The program's name in the package information and at the start of its standard-error lines.
inline constexpr std::string_view kProgramName = "orvex-desktop";
// The product's name when the configuration gives none.
inline constexpr std::string_view kDefaultProductName = "Orvex";

// The variable the development launcher names a run-files root with.
inline constexpr const char* kRunFilesVariable = "ORVEX_RUNFILES";
// The run-files root beside the executable is its file name followed by this.
inline constexpr std::string_view kRunFilesSuffix = ".runfiles";
// Inside a run-files root: the main repository's folder, and in it the folder holding the
// configuration file and the frontend folder.
inline constexpr std::string_view kMainRepository = "orvex";
inline constexpr std::string_view kShellSourceDir = "desktop/shell";
inline constexpr std::string_view kFrontendDir = "apps/desktop/orvex/frontend";
// The frontend folder's name in the bundle's Resources folder and in the working directory.
inline constexpr std::string_view kDistDir = "dist";

struct PackageInfo {
  std::string product_name;  // the configuration's, else "Orvex"
  SemanticVersion version;   // the configuration's, else 0.0.0
  std::string author;
  std::string description;
  std::string program = std::string(kProgramName);
};

// Allows exactly one command on the web views whose labels match one of the patterns ("?" one
// character, "*" any run).
struct Capability {
  std::string command;
  std::vector<std::string> webview_globs;
  friend bool operator==(const Capability&, const Capability&) = default;
};

struct RunContext {
  ShellConfig config;
  std::unique_ptr<Assets> assets;  // a DirectoryAssets, or EmptyAssets when no frontend folder exists
  PackageInfo package;
  // One per command of the shell's event and link-opener plugins, each allowed on the same pages
  // as the program's own IPC commands of its class and on no other.
  std::vector<Capability> capabilities;
};

// What the search reads from the process, given as values so that it can be pointed anywhere.
struct SearchInputs {
  std::optional<std::filesystem::path> executable;  // the running executable's path, if readable
  std::optional<std::string> run_files_variable;    // ORVEX_RUNFILES's bytes, when set
  std::filesystem::path working_dir;               // empty: the process's current directory

  // The running process's: /proc/self/exe, the environment, the current directory.
  static SearchInputs current();
};

// The Resources folder of the application bundle the executable lies in: the executable's folder
// must be named exactly "MacOS" and "Resources" must exist beside it. Nothing otherwise.
std::optional<std::filesystem::path> bundle_resources_dir(const std::optional<std::filesystem::path>& executable);
std::optional<std::filesystem::path> bundle_resources_dir();

// The run-files roots to search, in order: the folder the variable names, when it is UTF-8 text;
// then, when the executable's file name is UTF-8 text, the folder beside it named after it with
// ".runfiles" appended. Neither needs to exist.
std::vector<std::filesystem::path> run_files_roots(const std::optional<std::filesystem::path>& executable,
                                                   const std::optional<std::string>& run_files_variable);
std::vector<std::filesystem::path> run_files_roots();

// Receives each warning line ("[orvex-desktop] ...", without its newline).
using WarningSink = std::function<void(std::string_view line)>;

// Finds, reads and parses the configuration file `file_name`, picks the frontend folder and
// builds the context. The error says why the configuration could not be had (not found, not
// readable, not parseable); a missing frontend folder or a version that is not a semantic
// version is a warning line only, and the context gets EmptyAssets or 0.0.0. Runs once, on the
// main thread, before the shell is built. The form without inputs searches the running process's
// places and writes its warnings to standard error.
std::expected<RunContext, std::string> build_context(std::string_view file_name, const SearchInputs& inputs,
                                                     const WarningSink& warn);
std::expected<RunContext, std::string> build_context(std::string_view file_name);

}  // namespace orvex_desktop::run_context
