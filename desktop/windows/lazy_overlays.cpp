#include "desktop/windows/lazy_overlays.h"

namespace orvex_windows::windows {

namespace lazy_overlays {

std::optional<Spec> spec(std::string_view) { return std::nullopt; }
bool ensure(orvex_host::host::Host&, std::string_view) { return false; }
Created create(orvex_host::host::Host&, const Spec&) { return {}; }
void reapply(orvex_host::host::Host&, std::string_view) {}
void release_hand_off(std::string_view) {}
void page_ready(orvex_host::host::Host&, std::string_view) {}

}  // namespace lazy_overlays

namespace furniture {

void after_first_frame(orvex_host::host::Host&) {}
void fallback(orvex_host::host::Host&) {}
void make(orvex_host::host::Host&) {}
void add_pill(orvex_host::host::Host&) {}
void add_overlays(orvex_host::host::Host&) {}

}  // namespace furniture

}  // namespace orvex_windows::windows
