#include "desktop/codemode/handover.h"

namespace orvex_codemode_host::codemode::handover {

bool Handover::detach() noexcept {
  std::uint8_t expected = kAttached;
  return state_.compare_exchange_strong(expected, kDetached);
}

bool Handover::finished() noexcept {
  std::uint8_t expected = kAttached;
  if (state_.compare_exchange_strong(expected, kFinished)) return false;
  return expected == kDetached;
}

}  // namespace orvex_codemode_host::codemode::handover
