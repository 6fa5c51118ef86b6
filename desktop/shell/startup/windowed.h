// The windowed shell lives in a module of its own, loaded from beside the executable only when a
// display is named, so the headless program never maps the GUI toolkit and its web engine.
#pragma once

#include <memory>

#include "desktop/shell/startup/shell.h"

namespace orvex_desktop::api {
class Core;
}
namespace orvex_desktop::run_context {
struct RunContext;
}

namespace orvex_desktop::windowed {

// The module's file, beside the executable, and its one entry.
inline constexpr const char* kModuleFile = "orvex-windows.so";
inline constexpr const char* kEntryName = "orvex_windowed_run";

// Opens the display; without one answers -1 and runs nothing (the caller runs headless). Otherwise
// runs the windowed shell with the setup hook and the run events, the main window made after the
// setup hook, and answers its exit status.
using Entry = int (*)(const std::shared_ptr<api::Core>& core, run_context::RunContext& context,
                      shell::Shell::SetupHook setup, shell::Shell::RunEventCallback on_event);

// The entry of the module beside the executable, or null (with the reason on standard error and in
// the log) when it cannot be loaded. Loaded once, never unloaded.
Entry load();

}  // namespace orvex_desktop::windowed
