#include "desktop/windows/parity_page.h"

#include "desktop/windows/page_scripts/embedded.h"

namespace orvex_windows::parity_page {

std::string_view page_script() { return orvex_windows::page_scripts::embedded::kParity; }

}  // namespace orvex_windows::parity_page
