// The windowed program's main window: made on the main thread once the setup hook has run, with
// the host UI as its first page.
#pragma once

#include <memory>

namespace orvex_desktop::api {
class Core;
}
namespace orvex_desktop::run_context {
struct RunContext;
}

namespace orvex_desktop {

// Main thread, inside the windowed shell: builds the native views and the main window ("Orvex",
// 1440×900, at least 1024×700), hands the views to the core, opens "host-ui" and shows the window.
// False when the window could not be made.
bool make_main_window(const std::shared_ptr<api::Core>& core, run_context::RunContext& context);

}  // namespace orvex_desktop
