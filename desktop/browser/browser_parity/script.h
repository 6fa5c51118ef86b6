// An agent's own JavaScript for the "javascript" verb: the refusal of code that would open a
// blocking dialog, and the script that hands the code to the page bridge to run.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvex_browser::browser_parity::script {

// The script that starts the code in the page: the code in its REPL form (its last top-level
// expression is returned) as the body of a function given to the bridge's `start`:
// "const p = window.__wmParity; if (!p) return null; return p.start(" + "async function" or
// "function" + " () {\n" + body + "\n});". The function is async when the code contains the word
// await standing alone (neither character beside it continues an identifier). A null answer means
// the page has no bridge.
std::string wrap(std::string_view code);

// The JavaScript dialog the code calls, tried in the order "alert", "confirm", "prompt": a name
// counts where it is a quoted bracket key (`window["alert"]`), or where it is called and is not
// the end of a longer name nor a member of anything but window, self, globalThis, top or parent.
// None when the code calls none of them. The code must be UTF-8.
std::optional<std::string_view> dialog_call(std::string_view code);

}  // namespace orvex_browser::browser_parity::script
