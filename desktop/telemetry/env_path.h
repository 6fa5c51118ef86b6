// Repairing the program's own PATH once at start-up.
//
// A program started from the desktop session, not from a terminal, often inherits a PATH without
// the folders where the person's command-line programs live, while the program starts such
// programs (git, shells, coding-agent command lines, package tools) by name. `repair` asks the
// person's login shell (`$SHELL -l -c ...`, with ORVEX_PATH_PROBE=1 in its environment) for the
// PATH it would have, waiting at most 2 seconds, and appends the folders of that PATH and of a
// fixed list of the usual bin folders that exist and are missing from the current PATH.
// ORVEX_NO_PATH_REPAIR, set to anything (even the empty text), switches the repair off.
//
// It changes the process environment: start-up calls it on the main thread before any other
// thread exists.
#pragma once

#include <string>
#include <vector>

namespace orvex_telemetry::env_path {

// Repairs PATH; answers the folders appended, in order (none when nothing was appended or the
// repair is switched off). Never fails: every failure of the probe falls back to the fixed list.
std::vector<std::string> repair();

}  // namespace orvex_telemetry::env_path
