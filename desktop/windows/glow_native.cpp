#include "desktop/windows/glow_native.h"

namespace orvex_windows::windows::glow_native {

void sync(orvex_host::host::Host&, bool) {}

}  // namespace orvex_windows::windows::glow_native
