// The desktop program's session restore and first-run guide: once, in the background, after the
// boot chores have settled the inbox, so that neither holds back the first frame.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_desktop::api {
class Core;
}

namespace orvex_desktop::background {

// The line the restore writes to standard output when its report's "restored" is a positive
// whole number: "[orvex-desktop] session restored: " and the report as JSON; none otherwise.
std::optional<std::string> restore_report_line(const orvex_json::Value& report);

// Whether this run keeps the person's window session: the windowed program does; the headless
// one neither restores nor saves it, so it never replaces the file.
enum class Session { Kept, Left };

// The session restore and first-run guide. Waits on a blocking thread of the engine for
// `wait_settled` (the boot chores' inbox-settled gate, which bounds and reports its own wait; none
// waits for nothing) and marks "restoreStarted". When the session is kept: loads `session.json`,
// awaits its restore with the start-up marks and tells the core that its shutdown saves the
// session. Then marks "sessionRestored", prints `restore_report_line` when there is one, greets
// (`orvex_workspaces::onboarding::greet`) and, when the session is kept, starts the autosave.
// Ends after that.
orvex_engine::Task<void> restore_and_greet(std::shared_ptr<api::Core> core, std::function<bool()> wait_settled,
                                           Session session);

}  // namespace orvex_desktop::background
