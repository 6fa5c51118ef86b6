// The files the PDF viewer page is made of, built into the program: the page template and its own
// scripts (pdf_viewer/), and the PDF.js renderer with its worker, character maps and standard fonts
// (npm pdfjs-dist, pinned in tools/pdfjs). The viewer never loads any of them from a network.
#pragma once

#include <optional>
#include <string_view>

namespace orvex_canvas::pdf {

// The bytes of an embedded file, by key: "viewer.html", "viewer.js", "pdf_comments.js", and
// "pdfjs/" + the file's path inside pdfjs-dist ("pdfjs/build/pdf.min.js",
// "pdfjs/cmaps/UniJIS-UTF16-H.bcmap", "pdfjs/LICENSE", …); none for any other key. The bytes live
// as long as the program.
std::optional<std::string_view> embedded_file(std::string_view key);

}  // namespace orvex_canvas::pdf
