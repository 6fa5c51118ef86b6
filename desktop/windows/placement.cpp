#include "desktop/windows/placement.h"

namespace orvex_windows::windows {

void apply_geometry(orvex_host::host::Host&, std::string_view) {}
void place_webviews(orvex_host::host::Host&, std::string_view, const WindowRect&, std::uint8_t) {}

}  // namespace orvex_windows::windows
