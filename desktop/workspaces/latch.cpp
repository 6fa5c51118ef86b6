#include "desktop/workspaces/latch.h"

namespace orvex_workspaces::latch {

void Latch::open() { gate_.open(); }

// A wait of no time answers the state without waiting.
bool Latch::is_open() const { return gate_.wait_for(std::chrono::nanoseconds::zero()); }

bool Latch::wait_for(std::chrono::nanoseconds timeout) const { return gate_.wait_for(timeout); }

bool Latch::wait_for(std::chrono::nanoseconds timeout, const orvex_clock::Clock& clock) const {
  return gate_.wait_for(timeout, clock);
}

}  // namespace orvex_workspaces::latch
