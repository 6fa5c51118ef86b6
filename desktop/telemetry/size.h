// Byte counts written for people: "512 B", "1.5 KB", "100 KB", "2048 TB".
#pragma once

#include <cstdint>
#include <string>

namespace orvex_diagnostics::size {

// Below 1024 the count and " B"; otherwise the count in powers of 1024 ("KB", "MB", "GB", "TB"; a
// count of 1024 TB or more stays in "TB"), with one decimal below 100 and none from 100 on.
std::string human(std::uint64_t bytes);

}  // namespace orvex_diagnostics::size
