// The page scripts of element capture, embedded into the program from computer/page_scripts/*.js.
#pragma once

#include <optional>
#include <string_view>

namespace orvex_computer_use::computer::page_scripts {

// The embedded file of that name ("capture.js"); none for a name not embedded.
std::optional<std::string_view> embedded_file(std::string_view key);

}  // namespace orvex_computer_use::computer::page_scripts
