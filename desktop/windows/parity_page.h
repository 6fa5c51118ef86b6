// The page half of the browser tools: the script (desktop/browser/page_scripts/parity.js) that
// installs `window.__wmParity` in every browser tab's page, after the agent page script whose
// role, name and interactivity rules it reuses.
#pragma once

#include <string_view>

namespace orvex_windows::parity_page {

// The page half's script, run at document start in every browser content page.
std::string_view page_script();

}  // namespace orvex_windows::parity_page
