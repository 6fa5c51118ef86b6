// Real PDF documents for tests, drawn by cairo's PDF surface: what a PDF window opens.
#pragma once

#include <filesystem>
#include <string_view>

namespace orvex_testing {

// Writes a PDF of `pages` pages, each with `text` on it, at `path` (its folder made). False when
// cairo could not write it.
[[nodiscard]] bool write_pdf(const std::filesystem::path& path, int pages = 1, std::string_view text = "Orvex");

}  // namespace orvex_testing
