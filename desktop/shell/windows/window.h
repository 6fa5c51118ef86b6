// The windowed program's main window and its furniture, made step by step by the setup hook on the
// main thread: the window with the native view layer handed to the core, the start card, the
// menu bar, the host UI, the key watches.
#pragma once

#include <memory>

#include "desktop/shell/startup/shell.h"

namespace orvex_desktop::api {
class Core;
}
namespace orvex_desktop::run_context {
struct RunContext;
}

namespace orvex_desktop {

// The windowing of the GTK shell. The window manager's close button hides the main window
// (destroying it would take every web view with it); it comes back when another launch asks
// this one to come forward, and the program ends by its quit item or a signal.
std::unique_ptr<shell::Windowing> make_windowing(const std::shared_ptr<api::Core>& core,
                                                 run_context::RunContext& context);

}  // namespace orvex_desktop
