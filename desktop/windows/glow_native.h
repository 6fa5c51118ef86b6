// The native halo around the focused window. Drawn once windows have web views; until then
// nothing is drawn and `sync` does nothing.
#pragma once

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::windows::glow_native {

// Brings the halo to the focused window's place; `restacked` after a stacking pass.
void sync(orvex_host::host::Host& host, bool restacked);

}  // namespace orvex_windows::windows::glow_native
