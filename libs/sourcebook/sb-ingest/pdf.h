// PDFs as SourceBooks reads them: every page's text cut into paragraphs, each a block that points
// to its page, and a title from the document's information, from the largest type on page 1, or
// from the file's name. A page reads column by column where a gutter of white space runs down it
// between blocks of running text (lines that fill their column and run on), each column top down,
// and a table (rows of cells that line up, short ones in a column or in most, a cell wrapped onto
// further lines with its row, a row whose cells stand at different heights as one) row by row, a
// gutter never parting it; its paragraphs are the blocks of lines the page sets apart (by a gap
// wider than the page's line spacing, a change of type size, a list item's mark, a line that ends
// short). Lines of right-to-left scripts come in logical order, and a page that mostly reads from
// right to left reads its columns and cells from the right. Notes in smaller type at the page's
// foot (under its last line of text, the first opening with its mark) and in the margin, and lines
// turned on the page (but names printed up the page over a table's columns), are read after the
// page's text; a paragraph that goes on over a page break, over the notes at its foot too, is one
// paragraph, of the page it starts on. What stands at the same place with the same text on most pages, or on most even or odd
// pages, but for numbers that stay or count the pages (running heads and feet, page numbers, Roman
// ones too), is left out; a table's rows never, nor a page's notes numbered on through the book,
// which open with their mark.
// The parsing itself happens in the child program orvex-pdf-reader, so that
// a malformed or hostile PDF can end only that child; everything done with its answer is here.
// Synchronous: the reader runs `extract` on the blocking pool.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/platform/json/value.h"
#include "libs/sourcebook/sb-domain/model.h"
#include "libs/sourcebook/sb-ingest/error.h"

namespace sb_ingest::pdf {

inline constexpr std::string_view kNoText = "no text in this PDF (it may be scanned images; OCR isn't supported yet)";

struct Pdf {
  // Never empty.
  std::string title;
  // "pages", then "author" when the document information has one.
  orvex_json::Object meta;
  // One per paragraph: its lines joined with single spaces, an empty heading and the locator
  // {"page": n} of the page it starts on, counting pages from 1.
  std::vector<sb_domain::model::Block> blocks;
};

// How the reader child is held in: its address space, its running time and its output.
struct Limits {
  std::optional<std::size_t> address_space;  // none in sanitizer builds, whose shadow memory needs it
  std::chrono::milliseconds time{std::chrono::seconds(300)};
  std::size_t output = std::size_t{256} << 20;
};
Limits default_limits();

// The reader program: `ORVEX_PDF_READER` when set, else orvex-pdf-reader beside this executable.
std::string reader_program();

// The PDF's blocks, title and meta; `name` is the fallback title (a file name or an address).
// Unreadable "this PDF could not be read (…)" with the parser's text, or with "the reader
// stopped: …" when the child crashed, passed a limit or answered nonsense; Unreadable `kNoText`
// when no page has text.
Result<Pdf> extract(std::string_view bytes, std::string_view name);
Result<Pdf> extract(std::string_view bytes, std::string_view name, const Limits& limits);

// A PDF string object's bytes as text: UTF-16BE after a leading FE FF (an odd last byte dropped,
// unpaired surrogates as U+FFFD), else each byte as the character of that number.
std::string decode_pdf_string(std::string_view bytes);

// Whether a document-information title must not be used: blank, a file name of a word processor
// or TeX (.pdf, .doc, .docx, .tex, .dvi), "title", "untitled", or "Microsoft Word …".
bool placeholder(std::string_view title);

// The page's paragraphs: line-end hyphens before a lower-case letter of any script joined (and a
// soft hyphen's break whatever follows; soft hyphens elsewhere left out), the text cut at
// paragraph breaks, and each piece's trimmed non-empty lines joined with single spaces, or with
// none between two characters of Chinese or Japanese, which set no spaces between words.
std::vector<std::string> paragraphs(std::string_view page_text);

// Page 1's text gathered in runs of one type size, for the title. The reader hands over page 1's
// upright words with their transformed font size.
class Sizes {
 public:
  // A word of `size`; `gap` when a space stands before it.
  void word(double size, std::string_view text, bool gap);
  // A line ends: a space after the last run.
  void line_end();
  const std::vector<std::pair<double, std::string>>& runs() const { return runs_; }

 private:
  std::vector<std::pair<double, std::string>> runs_;
};

// The title given by the largest type of the runs: the runs of at least 0.92 times the largest
// size joined, when that gives 3 to 200 characters.
std::optional<std::string> largest_type_title(const std::vector<std::pair<double, std::string>>& runs);

}  // namespace sb_ingest::pdf
