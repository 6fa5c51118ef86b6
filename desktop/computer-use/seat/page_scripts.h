// The seat's page script (seat/page_scripts/seat.js, `window.__orvexSeat`), embedded into the
// program at build time and found by file name.
#pragma once

#include <optional>
#include <string_view>

namespace orvex_computer_use::seat::page_scripts {

// The embedded file of that name ("seat.js"); none for a name not embedded.
std::optional<std::string_view> embedded_file(std::string_view key);

}  // namespace orvex_computer_use::seat::page_scripts
