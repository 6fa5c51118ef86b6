// The page call `wm_call`: how the web UI and the pages the workbench shows run one `wm` command.
//
// A call ("cmd": the command's name, "args": its arguments, any JSON value, handed on unchanged)
// passes three checks in this order, then runs at the dispatcher as the person at the console:
//   1. whose gestures stand behind it, read once, as the page's invocation arrives;
//   2. whether the calling page may make this call at all (a window's content page only its own
//      window's chrome buttons and plain link opening): refused, "forbidden: <why>";
//   3. whether a command that only the person may send came right after input the program posted
//      itself, with none of the person's: refused, "not_the_persons_answer: <message>".
// The answer is the command's value as JSON text, or its error as "<code>: <message>".
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "desktop/native-views/input_provenance.h"
#include "desktop/shell/ipc/guard.h"
#include "libs/platform/engine/task.h"

namespace orvex_desktop::api {
class Core;
}

namespace orvex_desktop::page_call {

inline constexpr std::string_view kLogTarget = "orvex_desktop::page_call";

// The body of `wm_call` for the IPC guard. The checks run on the calling (main) thread and never
// block; the command runs as a task on the calling thread's engine, else the process's, and answers
// from there. `gestures` is the input provenance's gesture ledger (share the provenance's ownership:
// `std::shared_ptr<Ledger>(provenance, &provenance->gestures())`); null where no input is watched,
// so nothing counts as posted.
ipc_guard::Body wm_call(std::shared_ptr<api::Core> core,
                        std::shared_ptr<orvex_native_views::gestures::Ledger> gestures);

// The shortcut runner: `keys` as typed, from `source` (a label that outlives the trace log: a
// literal or an interned text), with the gesture origin read when the keys arrived. Input that only
// the program posted runs as the system caller, anything else as the person at the console.
//  - The first effective key binding whose sequence equals the keys' (each in canonical form)
//    runs: a "binding" trace entry ({"keys", "title", "posted"}), then its command (a person-only
//    command from posted input is refused: a warning and a "refused_posted" trace entry) or its
//    script, as a code-mode job "binding-<UUID v4>"; a switched-off binding does nothing.
//  - Keys no binding has go to the packages' shortcuts.
// Failures go to standard error as "[orvex-desktop] ..." lines; nothing is answered.
orvex_engine::Task<void> run_shortcut(std::string keys, std::shared_ptr<api::Core> core, std::string_view source,
                                      orvex_native_views::gestures::GestureOrigin origin);

}  // namespace orvex_desktop::page_call
