// The desktop program's session restore and first-run guide: once, in the background, after the
// boot chores have settled the inbox, so that neither holds back the first frame.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_desktop::api {
class Core;
}
namespace orvex_host::host {
class Host;
}

namespace orvex_workspaces::onboarding {

inline constexpr std::string_view kLogTarget = "orvex_workspaces::onboarding";

// Opens the first-run guide when the settings say the person has not been through it: dispatches
// `system.onboarding` with {} as the console caller; an error is logged as the warning "could not
// open the first-run guide: " and its message.
orvex_engine::Task<void> greet(std::shared_ptr<orvex_host::host::Host> host);

}  // namespace orvex_workspaces::onboarding

namespace orvex_desktop::background {

// The line the restore writes to standard output when its report's "restored" is a positive
// whole number: "[orvex-desktop] session restored: " and the report as JSON; none otherwise.
std::optional<std::string> restore_report_line(const orvex_json::Value& report);

// The session restore and first-run guide. Waits on a blocking thread of the engine for
// `wait_settled` (the boot chores' inbox-settled gate, which bounds and reports its own wait; none
// waits for nothing), marks "restoreStarted", restores the saved session (none is kept yet, so
// nothing comes back and nothing is printed), marks "sessionRestored", then greets
// (`orvex_workspaces::onboarding::greet`). Ends after that.
orvex_engine::Task<void> restore_and_greet(std::shared_ptr<api::Core> core, std::function<bool()> wait_settled);

}  // namespace orvex_desktop::background
