// Keyboard shortcuts typed in a page (the IPC command `app_shortcut`) or caught by the key
// monitor become a run of the person's key binding, or of a package's declared shortcut.
//
// The entry records the shortcut in the trace log, reads whose gestures stand behind the input and
// hands the rest to the shortcut runner (`page_call::run_shortcut`) as a task on the engine; the
// caller never waits for it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "desktop/host/host.h"
#include "libs/platform/engine/task.h"

namespace orvex_desktop::api {
class Core;
}

namespace orvex_desktop {

// Records the trace entry (`source`, "shortcut", {"keys": keys}), reads the gesture origin of the
// core's input provenance (none where no input is watched) and spawns the shortcut runner on the
// calling thread's engine, else the process's. Returns at once. Any thread.
void dispatch_shortcut(std::shared_ptr<api::Core> core, std::string keys, std::string_view source);

}  // namespace orvex_desktop
