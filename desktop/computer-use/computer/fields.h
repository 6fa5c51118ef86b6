// Typing into and focusing fields of a window's page without real key events, and the terminal a
// computer command would type into.
//
// The typing script finds its target (an element of the last capture by its slot, else the
// element at a point, else the focused element, through open shadow roots; a label stands for its
// control) and changes its value the way a framework-aware input does: through the native value
// setter of the element's prototype, with beforeinput, input and change events, so page
// frameworks see the change. It refuses password, read-only and non-text targets, and a field
// whose text it would wipe because it offers no caret. The focus script focuses the target and
// reports whether the focus moved there.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/computer-use/computer/act.h"
#include "desktop/host/host.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_computer_use::computer::fields {

// The typing script: its value is {"refused": ...} or {into, replaced, previous, changed, length,
// value, x, y} (lengths in UTF-16 units; "previous" the first 500 of the earlier text when it was
// replaced, "value" the first 80 of the new text; x, y the element's centre in the viewport).
std::string type_js(const Pick& pick, std::string_view text, bool replace, bool overwrite);

// The focus script: its value is {"refused": "nothing" | "password"} or {moved, tag, x, y}.
std::string focus_js(const Pick& pick, bool refuse_password);

// The refusal a script's answer carries ("no_such_element", "password_field", "not_text_field",
// "would_replace_content"); none when it carries no "refused" text.
std::optional<ApiError> refusal(const orvex_json::Value& answer);

}  // namespace orvex_computer_use::computer::fields

namespace orvex_computer_use::computer {

// The terminal window the command with these arguments would type into, for the terminal
// admission: the focused window for the full-screen key and type commands (and a batch that has
// such a step), the application's window for `computer.appKey`, `computer.appType` and an app batch
// with a key or type step; its content target's id when that is a terminal. None for every other
// command, and whenever a piece is missing. Never fails.
std::optional<std::string> typing_target(orvex_host::host::Host& host, std::string_view key, std::string_view command,
                                         const orvex_json::Value& args);

}  // namespace orvex_computer_use::computer
