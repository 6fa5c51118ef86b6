// The module's one entry, looked up by name by the program (desktop/shell/startup/windowed.h).
#include <csignal>
#include <type_traits>

#include "desktop/shell/core/core.h"
#include "desktop/shell/run_context/run_context.h"
#include "desktop/shell/startup/windowed.h"
#include "desktop/shell/windows/gtk_shell.h"
#include "desktop/shell/windows/window.h"

// JavaScriptCore's own call naming the signal its collector suspends threads with; it must come
// before the web engine starts. Weak: an engine without it keeps its default.
extern "C" __attribute__((weak)) void JSConfigureSignalForGC(int signal);

namespace {

// The collector's default is SIGUSR1, which is how a second launch asks this program to come
// forward: taken by the engine, that knock would reach the collector's handler instead. The
// collector gets a real-time signal nothing in this program uses.
void move_the_collectors_signal() {
  if (JSConfigureSignalForGC != nullptr) JSConfigureSignalForGC(SIGRTMIN + 4);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int orvex_windowed_run(
    const std::shared_ptr<orvex_desktop::api::Core>& core, orvex_desktop::run_context::RunContext& context,
    orvex_desktop::shell::Shell::SetupHook setup, orvex_desktop::shell::Shell::RunEventCallback on_event) {
  using namespace orvex_desktop;
  if (!shell::open_display()) return -1;
  move_the_collectors_signal();
  shell::GtkShell shell(make_windowing(core, context));
  return shell.run(std::move(setup), std::move(on_event));
}

// The entry's type is the one the program calls through.
static_assert(std::is_same_v<decltype(&orvex_windowed_run), orvex_desktop::windowed::Entry>);
