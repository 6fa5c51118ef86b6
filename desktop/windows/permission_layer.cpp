#include "desktop/windows/permission_layer.h"

namespace orvex_windows::permission_layer {

std::atomic<bool> VISIBLE{false};

std::optional<orvex_desktop_chrome::WindowRect> card_rect(
    orvex_host::host::Host&, const std::vector<orvex_desktop_permissions::waiting::Waiting>&) {
  return std::nullopt;
}
void place(orvex_host::host::Host&) {}
bool focus(orvex_host::host::Host&) { return false; }

}  // namespace orvex_windows::permission_layer
