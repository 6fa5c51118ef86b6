#include "desktop/windows/restore_batch.h"

#include "desktop/windows/api.h"

namespace orvex_windows::windows::restore_batch {

bool holding(orvex_host::host::Host& host) {
  auto* registry = orvex_host::host::state<std::shared_ptr<WindowRegistry>>(host);
  if (registry == nullptr || !*registry) return false;
  return (*registry)->lock()->restore_hold.has_value();
}

}  // namespace orvex_windows::windows::restore_batch
