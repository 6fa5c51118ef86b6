#include "desktop/workspaces/clock.h"

namespace orvex_workspaces::workspaces {

namespace {

const std::shared_ptr<const orvex_clock::Clock>& system_clock() {
  static const std::shared_ptr<const orvex_clock::Clock> system = std::make_shared<orvex_clock::SystemClock>();
  return system;
}

}  // namespace

const orvex_clock::Clock& clock_of(orvex_host::host::Host& host) {
  auto held = orvex_host::host::state<std::shared_ptr<const orvex_clock::Clock>>(host);
  if (held && *held) return **held;
  return *system_clock();
}

std::shared_ptr<const orvex_clock::Clock> clock_handle(orvex_host::host::Host& host) {
  auto held = orvex_host::host::state<std::shared_ptr<const orvex_clock::Clock>>(host);
  if (held && *held) return *held;
  return system_clock();
}

}  // namespace orvex_workspaces::workspaces
