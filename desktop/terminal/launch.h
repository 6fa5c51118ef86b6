// Which shell a terminal session runs, with which arguments, environment and starting folder.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/terminal/device.h"
#include "desktop/terminal/spawn.h"

namespace orvex_terminal::pty {

// Removed from every shell's environment: the agent markers, which would make an agent started in
// the terminal think it runs inside another, and the command port's token, which is the program's
// own and no business of what runs in its terminals.
inline constexpr const char* kRemovedVariables[] = {"CLAUDECODE", "CLAUDE_CODE_SESSION_ID", "CLAUDE_CODE_CHILD_SESSION",
                                                    "VAVOVEZ_ER_TOKEN"};

// The locale given to shells when the program's environment names none.
inline constexpr const char* kFallbackLocale = "C.UTF-8";

struct ShellLaunch {
  // The shell and its arguments; argv[0] is the shell's path.
  std::vector<std::string> argv{};
  // Variables left out of the inherited environment.
  std::vector<std::string> remove{};
  // Variables added to the environment, in order (replacing inherited ones of the same name).
  std::vector<std::pair<std::string, std::string>> set{};
  // The starting folder; the program's current one when absent.
  std::optional<std::string> folder{};
  // The shell runs at the utility priority class.
  bool background = false;

  // The launch of a session from the program's environment now: a login shell, running `command`
  // with -c when one is given, in `folder` when it is an existing directory (else HOME when that
  // is one), with `extra` added to its environment last.
  static ShellLaunch build(const std::optional<std::string>& folder, const std::optional<std::string>& command,
                           bool background, std::vector<std::pair<std::string, std::string>> extra);

  // The child's whole environment: the program's environment now, in its order, without the
  // names in `remove` or `set`, then `set`.
  std::vector<std::pair<std::string, std::string>> environment() const;

  // Starts the shell on the pair's slave; "spawn shell failed: " and the reason on failure.
  std::expected<spawn::SpawnedChild, std::string> spawn(const PtyPair& pair) const;
};

// The shell sessions run: SHELL when it is set and is valid UTF-8 (even empty), else the
// account's login shell, else "/bin/bash".
std::string default_shell();

}  // namespace orvex_terminal::pty
