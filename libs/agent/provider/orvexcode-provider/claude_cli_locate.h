// Finding the Claude command-line program, once per process, and the PATH value every run of it
// gets. The search itself is a function of what it is given (an environment lookup, the home
// folder, the PATH), so that every branch can be run without touching the process environment.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "libs/agent/provider/orvexcode-provider/error.h"

namespace orvexcode_provider::claude_cli {

inline constexpr std::string_view kPathVariable = "ORVEXCODE_CLAUDE_CLI_PATH";
inline constexpr std::string_view kNotFound =
    "Claude Code CLI not found. Install with: npm install -g @anthropic-ai/claude-code";
// How long one "--version" run (or the npm root lookup) may take before it is killed.
inline constexpr std::chrono::milliseconds kProbeLimit = std::chrono::seconds(10);

// What the search reads of its surroundings.
struct LocateInputs {
  // A variable of the environment; none when unset or not valid UTF-8.
  std::function<std::optional<std::string>(std::string_view)> env;
  std::optional<std::filesystem::path> home;  // none when unknown
  std::chrono::milliseconds probe_limit = kProbeLimit;

  // This process's environment and home folder (HOME, else the password database).
  static LocateInputs from_environment();
};

// "/opt/homebrew/bin", "/usr/local/bin", then with a home folder its ".local/bin",
// ".npm-global/bin" and (when it exists) ".nvm/current/bin", then the inherited PATH when set;
// joined with ":".
std::string build_enhanced_path(const LocateInputs& inputs);

// The npm candidate for the global module folder `npm_root`: two folders up, then "bin/claude";
// none when it has no such ancestor.
std::optional<std::filesystem::path> npm_candidate(std::string_view npm_root);

// The search: the explicit path, "claude" on the enhanced PATH, the four common locations, npm's
// global bin folder. The first candidate whose "--version" exits 0 wins: a full path, or the bare
// name "claude". Blocks while it runs its probes.
std::optional<std::string> find_claude_cli(const LocateInputs& inputs);

// The outcome of `find_claude_cli` for this process, searched on first use (later callers wait)
// and kept until the process ends, a failed search included.
const std::optional<std::string>& claude_cli_path();

// Succeeds when `claude_cli_path` holds a path; else `Internal` with `kNotFound`.
std::expected<void, error::ProviderError> check_cli_available();

}  // namespace orvexcode_provider::claude_cli
