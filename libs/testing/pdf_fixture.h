// Real PDF documents for tests, drawn by cairo's PDF surface: what a PDF window opens.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvex_testing {

// Writes a PDF of `pages` pages at `path` (its folder made), page n showing n bars. False when
// cairo could not write it.
[[nodiscard]] bool write_pdf(const std::filesystem::path& path, int pages = 1);

// One line of text drawn in DejaVu Sans at `size` points, turned by `degrees` (counter-clockwise)
// about its start, which is `x` points from the page's left edge and, with `y`, that many points
// from its top (the baseline); without `y` the line stands below the one drawn before it. An
// empty text leaves a blank line of that size: a paragraph break. Lines are drawn in the order
// given, wherever they stand. With `bullet` a filled disc stands before the line, as browsers
// draw a list item's bullet: a shape, not a character. With `justify` the words are spread so
// that the line is that many points wide, as a justified column sets them (the gaps between words
// then grow as wide as the line asks); for an upright line. With `align_right` the line ends at
// `x` instead of starting there, as a table sets its figures.
struct PdfLine {
  double size = 12;
  std::string text;
  double degrees = 0;
  double x = 72.0;
  std::optional<double> y = std::nullopt;
  bool bullet = false;
  std::optional<double> justify = std::nullopt;
  bool align_right = false;
};
// A page's lines from the top down; with `image` a filled picture is drawn as well.
struct PdfPage {
  std::vector<PdfLine> lines;
  bool image = false;
};
// The pages, and the Title and Author of the document information when not empty; every page
// `width` by `height` points (A4 upright unless told).
struct PdfDocument {
  std::vector<PdfPage> pages;
  std::string title;
  std::string author;
  double width = 595.0;
  double height = 842.0;
};
// Writes the document at `path` (its folder made). False when cairo could not write it.
[[nodiscard]] bool write_text_pdf(const std::filesystem::path& path, const PdfDocument& document);

// Prints the HTML page to a PDF at `path` with headless Chromium, as a person prints a page from
// the browser: with `head_and_foot` every page carries the browser's printed date and title at its
// head and the page's address and "n/N" at its foot. The page is written beside the PDF first.
// False when Chromium did not write it.
[[nodiscard]] bool print_html_pdf(const std::filesystem::path& path, const std::string& html, bool head_and_foot);

}  // namespace orvex_testing
