// The remote control of the desktop program: off unless "--remote-control" or ORVEX_SHELL_REMOTE
// asks for it; then a WebSocket server on this machine only, whose URL and per-run token are
// published under "remote" in command-api.json, answering an outside automation client over the
// program's main window (real input through XTEST, pictures of its content area).
#pragma once

#include <memory>

#include "desktop/shell/core/core.h"
#include "desktop/shell/run_context/run_context.h"
#include "libs/platform/engine/engine.h"

namespace orvex_desktop::remote_control {

// Reads the configuration (a malformed variable disables it with a line on standard error), binds
// the configured port or one of the 99 after it, and only then notes the port as the program's
// own, publishes the endpoint, writes the ready line and holds the machine awake; the server then
// runs on the engine for the rest of the process. From the setup hook.
void start(const std::shared_ptr<api::Core>& core, const run_context::RunContext& context,
           orvex_engine::Engine& engine);

}  // namespace orvex_desktop::remote_control
