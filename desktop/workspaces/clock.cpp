#include "desktop/workspaces/clock.h"

namespace orvex_workspaces::workspaces {

const orvex_clock::Clock& clock_of(orvex_host::host::Host& host) {
  static const orvex_clock::SystemClock system;
  auto held = orvex_host::host::state<std::shared_ptr<const orvex_clock::Clock>>(host);
  if (held && *held) return **held;
  return system;
}

}  // namespace orvex_workspaces::workspaces
