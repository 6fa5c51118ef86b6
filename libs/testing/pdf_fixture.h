// Real PDF documents for tests, drawn by cairo's PDF surface: what a PDF window opens.
#pragma once

#include <filesystem>

namespace orvex_testing {

// Writes a PDF of `pages` pages at `path` (its folder made), page n showing n bars. False when
// cairo could not write it.
[[nodiscard]] bool write_pdf(const std::filesystem::path& path, int pages = 1);

}  // namespace orvex_testing
