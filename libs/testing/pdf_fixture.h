// Real PDF documents for tests, drawn by cairo's PDF surface: what a PDF window opens.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orvex_testing {

// Writes a PDF of `pages` pages at `path` (its folder made), page n showing n bars. False when
// cairo could not write it.
[[nodiscard]] bool write_pdf(const std::filesystem::path& path, int pages = 1);

// One line of text drawn in DejaVu Sans at `size` points, turned by `degrees` (counter-clockwise)
// about its start. An empty text leaves a blank line of that size: a paragraph break.
struct PdfLine {
  double size = 12;
  std::string text;
  double degrees = 0;
};
// A page's lines from the top down; with `image` a filled picture is drawn as well.
struct PdfPage {
  std::vector<PdfLine> lines;
  bool image = false;
};
// The pages, and the Title and Author of the document information when not empty.
struct PdfDocument {
  std::vector<PdfPage> pages;
  std::string title;
  std::string author;
};
// Writes the document at `path` (its folder made). False when cairo could not write it.
[[nodiscard]] bool write_text_pdf(const std::filesystem::path& path, const PdfDocument& document);

}  // namespace orvex_testing
