// Byte counts written for people: "512 B", "1.5 KB", "100 KB", "2048 TB".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace orvex_diagnostics::size {

// Below 1024 the count and " B"; otherwise the count in powers of 1024 ("KB", "MB", "GB", "TB"; a
// count of 1024 TB or more stays in "TB"), with one decimal below 100 and none from 100 on.
std::string human(std::uint64_t bytes);

// The bytes at `path`, never failing: a file's (or a link's own, or anything else's) length; for a
// folder the lengths of everything below it, walked without following a link (a link counts with
// its own length), unreadable parts left out, the sum saturating at the largest count. 0 when the
// path's own metadata cannot be read.
std::uint64_t of(const std::filesystem::path& path);

}  // namespace orvex_diagnostics::size
