// The module's one entry, looked up by name by the program (desktop/shell/startup/windowed.h).
#include <type_traits>

#include "desktop/shell/core/core.h"
#include "desktop/shell/run_context/run_context.h"
#include "desktop/shell/startup/windowed.h"
#include "desktop/shell/windows/gtk_shell.h"
#include "desktop/shell/windows/window.h"

extern "C" __attribute__((visibility("default"))) int orvex_windowed_run(
    const std::shared_ptr<orvex_desktop::api::Core>& core, orvex_desktop::run_context::RunContext& context,
    orvex_desktop::shell::Shell::SetupHook setup, orvex_desktop::shell::Shell::RunEventCallback on_event) {
  using namespace orvex_desktop;
  if (!shell::open_display()) return -1;
  shell::GtkShell shell([&] { return make_main_window(core, context, [&shell] { shell.exit(0); }); });
  return shell.run(std::move(setup), std::move(on_event));
}

// The entry's type is the one the program calls through.
static_assert(std::is_same_v<decltype(&orvex_windowed_run), orvex_desktop::windowed::Entry>);
