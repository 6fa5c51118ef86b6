// Whether a task's script acts on the shared screen (input, windows, the browser, apps, the
// workspace, the viewer, the console), so that such runs take turns on it.
#pragma once

#include <string_view>

namespace orvex_chat_lanes::lanes::desktop {

// True when the script names any of the screen's `wm` calls anywhere in its text.
bool touches_screen(std::string_view script);

}  // namespace orvex_chat_lanes::lanes::desktop
