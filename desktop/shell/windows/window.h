// The windowed program's main window: made on the main thread once the setup hook has run, with
// the host UI as its first page.
#pragma once

#include <functional>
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
// Closing the window calls `on_close` (the shell ends its loop) and leaves the window standing until
// the process ends, so nothing that still reaches the views finds it gone. False when the window
// could not be made.
bool make_main_window(const std::shared_ptr<api::Core>& core, run_context::RunContext& context,
                      std::function<void()> on_close);

}  // namespace orvex_desktop
