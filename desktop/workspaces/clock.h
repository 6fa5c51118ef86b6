// The clock the workspace code reads "now" from: the one the host keeps as typed state, so that
// the program's injected clock (and a test's manual one) stamps backlogs and drives schedules.
#pragma once

#include <memory>

#include "desktop/host/host.h"
#include "libs/platform/clock/clock.h"

namespace orvex_workspaces::workspaces {

// The host's `std::shared_ptr<const orvex_clock::Clock>` state when it holds one, else the
// operating system's clocks. The reference lives as long as the host.
const orvex_clock::Clock& clock_of(orvex_host::host::Host& host);

// The same clock, kept alive by the answer: for a wait that may outlast the host.
std::shared_ptr<const orvex_clock::Clock> clock_handle(orvex_host::host::Host& host);

}  // namespace orvex_workspaces::workspaces
