// The shell as the updater sees it: the package version and updater settings of the run context,
// the self-updater of an installed build, and the exit request of the shell's loop. The setup hook
// hands one to the core, windowed or headless.
#pragma once

#include <memory>

#include "desktop/provider/updates.h"
#include "desktop/shell/run_context/run_context.h"
#include "desktop/shell/startup/shell.h"

namespace orvex_desktop::shell_app {

std::shared_ptr<orvex_provider::updates::AppHandle> make(shell::Shell& shell, const run_context::RunContext& context);

}  // namespace orvex_desktop::shell_app
