// orvex-pdf-reader: reads a PDF's bytes on standard input and writes one JSON object on standard
// output, then exits 0:
//   {"pages": n, "title": text or null, "author": text or null,
//    "sheets": [{"width": w, "height": h,
//                "lines": [[left, top, right, bottom, size, first, text, bullet, turned, rtl], ...]}, ...],
//    "words": [[size, text, gap, line_end], ...]}
// with one sheet per page: its size and its lines in reading order (poppler's, as `pdftotext`
// reads a page), each line's words as drawn, line-end hyphens kept, a line of a right-to-left
// script in logical order (`rtl`: it reads from right to left; `first` is then its rightmost
// word). A line is a run of words on one baseline with no gap wider than the type between them (a
// wider gap parts table cells and columns); its box, its type size, the width of its first word and whether a bullet drawn as a
// shape stands before it, and whether it runs in another direction than most of the page's text
// (a line printed at 90 degrees on an upright page). A sheet is seen as its text reads: a page
// whose text runs down or up it (a page turned in the file, a table printed sideways) is turned
// so that its text reads from left to right, and each line is laid out as its own words run.
// Lengths are in hundredths of a point, from the sheet's top left. "words"
// are page 1's upright words in reading order with their transformed font size, whether a space
// stands before them (`gap`) and whether a line ends after them; or, when the document cannot be
// read,
//   {"error": the parser's text}
// Every page is laid out once. Run with `--address-space BYTES` it caps its own address space
// first, so that a PDF built to exhaust memory ends this child with an allocation failure.
// Everything done with the answer is the caller's; this program only asks poppler.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <goo/GooString.h>
#include <poppler/GlobalParams.h>
#include <poppler/PDFDoc.h>
#include <poppler/Stream.h>
#include <poppler/TextOutputDev.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>

#include <fmt/format.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "libs/platform/json/utf8.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"

namespace {

std::string utf8(const poppler::ustring& text) {
  const poppler::byte_array bytes = text.to_utf8();
  return std::string(bytes.begin(), bytes.end());
}

// poppler's diagnostics while loading: the last one is the parser's reason.
void keep_diagnostic(const std::string& message, void* closure) {
  *static_cast<std::string*>(closure) = message;
}

bool read_all(int fd, std::string& out) {
  char chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      out.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return true;
    } else if (errno != EINTR) {
      return false;
    }
  }
}

bool write_all(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int answer(const orvex_json::Value& value) {
  std::string out;
  orvex_json::write_value(out, value);
  out.push_back('\n');
  return write_all(out) ? 0 : 1;
}

orvex_json::Value optional_text(const poppler::ustring& text) {
  if (text.empty()) return nullptr;
  return orvex_json::Value(utf8(text));
}

// A length in hundredths of a point.
std::int64_t hundredths(double points) { return std::llround(points * 100); }

// A box on a page, in points from its top left.
struct Box {
  double left = 0, top = 0, right = 0, bottom = 0;
};

// A word of a page as poppler's text layout gives it.
struct Word : Box {
  double size = 0;
  int rotation = 0;
  bool space_after = false;
  bool right_to_left = false;  // it holds a letter of a script written from right to left
  std::string text;
};

// Whether a character is a letter of a script written from right to left (Hebrew, Arabic, Syriac,
// Thaana, N'Ko…), as the Unicode bidirectional classes have it.
bool right_to_left_letter(UChar32 c) {
  if (c < 0x0590) return false;
  const UCharDirection direction = u_charDirection(c);
  return direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC;
}

// A line's text in logical order, from its characters as they stand on the line from left to
// right (the order poppler's text layer keeps them in): the inverse of the Unicode bidirectional
// algorithm (ICU's), in the line's direction. The line reads from right to left (`rtl`) when its
// strong characters at both ends are right-to-left letters, or, when its ends differ, when most of
// them are. A line without right-to-left letters is left as it stands.
std::string logical_order(const std::string& visual, bool& rtl) {
  rtl = false;
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t length = 0;
  u_strFromUTF8(nullptr, 0, &length, visual.data(), static_cast<std::int32_t>(visual.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return visual;
  status = U_ZERO_ERROR;
  std::u16string units(static_cast<std::size_t>(length), u'\0');
  u_strFromUTF8(units.data(), length, nullptr, visual.data(), static_cast<std::int32_t>(visual.size()), &status);
  if (U_FAILURE(status)) return visual;
  int first = 0, last = 0;  // the strong direction at each end: 1 left to right, -1 right to left
  long balance = 0;
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U16_NEXT(units.data(), i, length, c);
    const int strong = right_to_left_letter(c) ? -1 : u_charDirection(c) == U_LEFT_TO_RIGHT ? 1 : 0;
    if (strong == 0) continue;
    if (first == 0) first = strong;
    last = strong;
    balance += strong;
  }
  rtl = first == last ? first < 0 : balance < 0;
  UBiDi* bidi = ubidi_open();
  if (bidi == nullptr) return visual;
  ubidi_setReorderingMode(bidi, UBIDI_REORDER_INVERSE_LIKE_DIRECT);
  ubidi_setPara(bidi, reinterpret_cast<const UChar*>(units.data()), length, rtl ? UBIDI_RTL : UBIDI_LTR, nullptr, &status);
  // No mirroring: a bracket's character is already the logical one, whichever way its glyph faces.
  std::u16string reordered(units.size(), u'\0');
  const std::int32_t written =
      ubidi_writeReordered(bidi, reinterpret_cast<UChar*>(reordered.data()), length, 0, &status);
  ubidi_close(bidi);
  if (U_FAILURE(status)) return visual;
  std::string out(visual.size() + 4, '\0');
  std::int32_t bytes = 0;
  u_strToUTF8(out.data(), static_cast<std::int32_t>(out.size()), &bytes, reinterpret_cast<const UChar*>(reordered.data()),
              written, &status);
  if (U_FAILURE(status)) return visual;
  out.resize(static_cast<std::size_t>(bytes));
  return out;
}

// The box of a word turned by quarter turns: as it stands when a page of `width` by `height`
// points is turned `rotation` quarters back (poppler's rotations: 1 runs down the page, 2 upside
// down, 3 up the page), so that text of that rotation reads from left to right.
Box turned(const Box& word, int rotation, double width, double height) {
  Box out = word;
  switch (rotation) {
    case 1:
      out.left = word.top, out.right = word.bottom, out.top = width - word.right, out.bottom = width - word.left;
      break;
    case 2:
      out.left = width - word.right, out.right = width - word.left, out.top = height - word.bottom,
      out.bottom = height - word.top;
      break;
    case 3:
      out.left = height - word.bottom, out.right = height - word.top, out.top = word.left, out.bottom = word.right;
      break;
    default:
      break;
  }
  return out;
}

// The rotation most of the page's characters have; 0 on a tie with it or on an empty page.
int main_rotation(const std::vector<Word>& words) {
  std::size_t count[4] = {0, 0, 0, 0};
  for (const Word& word : words) count[word.rotation & 3] += word.text.size();
  int best = 0;
  for (int r = 1; r < 4; ++r) best = count[r] > count[best] ? r : best;
  return best;
}

// A small filled shape on the page, in points from its top left: a list item's bullet when it
// stands just left of a line (browsers draw them so, not as characters).
using Mark = Box;

// poppler's text layout, which also notes the small shapes each page fills.
class Layout final : public TextOutputDev {
 public:
  Layout() : TextOutputDev(nullptr, false, 0, false, false) {}
  void startPage(int number, GfxState* state, XRef* xref) override {
    marks_.clear();
    TextOutputDev::startPage(number, state, xref);
  }
  void fill(GfxState* state) override {
    note(*state);
    TextOutputDev::fill(state);
  }
  void eoFill(GfxState* state) override {
    note(*state);
    TextOutputDev::eoFill(state);
  }
  // A glyph of several right-to-left letters (Arabic's lam-alef) gives them in logical order, but
  // its place on the line is read from left to right with the others: its letters are handed on
  // reversed, as they stand, so that the line's logical order puts them back.
  void drawChar(GfxState* state, double x, double y, double dx, double dy, double origin_x, double origin_y, CharCode c,
                int bytes, const Unicode* u, int length) override {
    if (length > 1 && length <= 8 && std::all_of(u, u + length, [](Unicode k) { return right_to_left_letter(static_cast<UChar32>(k)); })) {
      Unicode reversed[8];
      std::reverse_copy(u, u + length, reversed);
      TextOutputDev::drawChar(state, x, y, dx, dy, origin_x, origin_y, c, bytes, reversed, length);
      return;
    }
    TextOutputDev::drawChar(state, x, y, dx, dy, origin_x, origin_y, c, bytes, u, length);
  }
  // The same for a span whose actual text is given (a browser writes a ligature so): UTF-16BE
  // after a byte order mark, every character of it a right-to-left letter, is handed on reversed.
  void beginActualText(GfxState* state, const GooString* text) override {
    const std::string_view bytes = text != nullptr ? std::string_view(text->c_str(), static_cast<std::size_t>(text->getLength())) : "";
    if (bytes.size() >= 6 && bytes.size() % 2 == 0 && bytes.starts_with("\xFE\xFF")) {
      std::vector<std::string_view> units;
      bool all_right_to_left = true;
      for (std::size_t at = 2; at < bytes.size() && all_right_to_left; at += 2) {
        const auto unit = static_cast<UChar32>((static_cast<unsigned char>(bytes[at]) << 8) | static_cast<unsigned char>(bytes[at + 1]));
        all_right_to_left = right_to_left_letter(unit);  // (a surrogate is not one)
        units.push_back(bytes.substr(at, 2));
      }
      if (all_right_to_left) {
        std::string reversed = "\xFE\xFF";
        for (auto unit = units.rbegin(); unit != units.rend(); ++unit) reversed += *unit;
        const GooString turned(reversed.data(), reversed.size());
        TextOutputDev::beginActualText(state, &turned);
        return;
      }
    }
    TextOutputDev::beginActualText(state, text);
  }
  const std::vector<Mark>& marks() const { return marks_; }

 private:
  // Keeps the filled path when it is at most 12 points wide and high and about as wide as high.
  void note(const GfxState& state) {
    const GfxPath* path = state.getPath();
    if (path == nullptr || path->getNumSubpaths() == 0) return;
    Mark mark{std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
              std::numeric_limits<double>::lowest(), std::numeric_limits<double>::lowest()};
    for (int i = 0; i < path->getNumSubpaths(); ++i) {
      const GfxSubpath* subpath = path->getSubpath(i);
      for (int j = 0; j < subpath->getNumPoints(); ++j) {
        double x = 0;
        double y = 0;
        state.transform(subpath->getX(j), subpath->getY(j), &x, &y);
        mark = Mark{std::min(mark.left, x), std::min(mark.top, y), std::max(mark.right, x), std::max(mark.bottom, y)};
      }
    }
    const double width = mark.right - mark.left;
    const double height = mark.bottom - mark.top;
    if (!(width > 0.5 && height > 0.5 && width <= 12 && height <= 12 && width <= 2 * height && height <= 2 * width)) return;
    marks_.push_back(mark);
  }

  std::vector<Mark> marks_;
};

// The letters of a Latin ligature a font maps its glyph to (ﬀ, ﬁ, ﬂ, ﬃ, ﬄ, ﬅ, ﬆ), as a search
// or a reader spells the word; empty for any other character.
std::string_view unligated(Unicode c) {
  static constexpr std::string_view letters[] = {"ff", "fi", "fl", "ffi", "ffl", "st", "st"};
  return c >= 0xFB00 && c <= 0xFB06 ? letters[c - 0xFB00] : std::string_view();
}

// The words of the page just laid out, in poppler's reading order: its flows, their blocks,
// their lines, their words (as `pdftotext` reads them, but that the words of a line that ends
// with a hyphen keep it, and ligatures are spelt out).
std::vector<Word> words_of(const TextOutputDev& layout) {
  std::vector<Word> words;
  for (const TextFlow* flow = layout.getFlows(); flow != nullptr; flow = flow->getNext()) {
    for (const TextBlock* block = flow->getBlocks(); block != nullptr; block = block->getNext()) {
      for (const TextLine* line = block->getLines(); line != nullptr; line = line->getNext()) {
        for (const TextWord* word = line->getWords(); word != nullptr; word = word->getNext()) {
          Word& out = words.emplace_back();
          word->getBBox(&out.left, &out.top, &out.right, &out.bottom);
          out.size = word->getFontSize();
          out.rotation = word->getRotation();
          out.space_after = word->hasSpaceAfter();
          out.text.reserve(static_cast<std::size_t>(word->getLength()));
          for (int i = 0; i < word->getLength(); ++i) {
            const Unicode c = *word->getChar(i);
            if (const std::string_view letters = unligated(c); !letters.empty()) {
              out.text += letters;
            } else {
              const Unicode k = c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) ? 0xFFFD : c;
              orvex_json::append_utf8(out.text, k);
              out.right_to_left = out.right_to_left || right_to_left_letter(static_cast<UChar32>(k));
            }
          }
        }
      }
    }
  }
  return words;
}

// The page's lines in reading order, written to `out` as a JSON array, on the sheet of the page
// turned to its main rotation (`width` by `height` points as the page is shown). A line ends where
// the next word goes back to the left, leaves the word's height, turns, or stands further off than
// the larger type is high (each word seen as its own text reads); and before a word that starts
// where, a row or two above or below, a cell of a table starts (a line with another line to its
// left on its baseline), so that a table's closely set header row parts into the cells its columns
// hold.
void write_lines(std::string& out, const std::vector<Word>& page, const std::vector<Mark>& marks, double width,
                 double height) {
  struct Span {
    std::size_t begin = 0, end = 0;  // its words
    double left = 0, top = 0, right = 0, bottom = 0;
    double size = 0;
    int rotation = 0;
    double middle() const { return (top + bottom) / 2; }
    double height() const { return bottom - top; }
  };
  const int main = main_rotation(page);
  std::vector<Box> words;  // each word's box as its own text reads
  words.reserve(page.size());
  for (const Word& word : page) words.push_back(turned(word, word.rotation & 3, width, height));
  const auto lines_of = [&](const std::vector<bool>& starts) {
    std::vector<Span> spans;
    for (std::size_t i = 0; i < words.size(); ++i) {
      const Box& word = words[i];
      if (starts[i]) {
        spans.push_back(Span{i, i + 1, word.left, word.top, word.right, word.bottom, page[i].size, page[i].rotation});
        continue;
      }
      Span& line = spans.back();
      line.end = i + 1;
      line.top = std::min(line.top, word.top);
      line.right = std::max(line.right, word.right);
      line.bottom = std::max(line.bottom, word.bottom);
      line.size = std::max(line.size, page[i].size);
    }
    return spans;
  };
  std::vector<bool> starts(words.size(), false);
  double size = 0;  // the line's largest type so far
  for (std::size_t i = 0; i < words.size(); ++i) {
    const Box& word = words[i];
    const Box* previous = i > 0 ? &words[i - 1] : nullptr;
    starts[i] = previous == nullptr || page[i].rotation != page[i - 1].rotation || word.left < previous->left ||
                word.top >= previous->bottom || word.bottom <= previous->top ||
                word.left - previous->right > std::max(page[i].size, size);
    size = starts[i] ? page[i].size : std::max(size, page[i].size);
  }
  std::vector<Span> lines = lines_of(starts);
  std::vector<const Span*> cells;
  for (const Span& line : lines) {
    for (const Span& other : lines) {
      if (other.rotation == line.rotation && other.right < line.left &&
          std::fabs(other.middle() - line.middle()) < 0.5 * std::min(line.height(), other.height())) {
        cells.push_back(&line);
        break;
      }
    }
  }
  bool parted = false;
  for (std::size_t i = 0; i < words.size() && !cells.empty(); ++i) {
    if (starts[i]) continue;
    const Box& word = words[i];
    const double middle = (word.top + word.bottom) / 2;
    for (const Span* cell : cells) {
      const double apart = std::fabs(cell->middle() - middle);
      if (cell->rotation == page[i].rotation && std::fabs(cell->left - word.left) <= 0.75 &&
          apart >= 0.5 * cell->height() && apart <= 3 * cell->height()) {
        starts[i] = true;
        parted = true;
        break;
      }
    }
  }
  if (parted) lines = lines_of(starts);
  // The lines' boxes on the sheet, and the marks.
  std::vector<Mark> sheet_marks;
  sheet_marks.reserve(marks.size());
  for (const Mark& mark : marks) {
    sheet_marks.push_back(turned(mark, main, width, height));
  }
  for (Span& line : lines) {
    const Box first = turned(page[line.begin], main, width, height);
    line.left = first.left, line.top = first.top, line.right = first.right, line.bottom = first.bottom;
    for (std::size_t i = line.begin + 1; i < line.end; ++i) {
      const Box word = turned(page[i], main, width, height);
      line.left = std::min(line.left, word.left);
      line.top = std::min(line.top, word.top);
      line.right = std::max(line.right, word.right);
      line.bottom = std::max(line.bottom, word.bottom);
    }
  }
  // A line is a list item's when a mark no larger than its type stands at most one and a half
  // times its type before it (to its right when it reads from right to left), at its height.
  const auto bulleted = [&](const Span& line, bool rtl) {
    if (line.rotation != main) return false;
    for (const Mark& mark : sheet_marks) {
      const double middle = (mark.top + mark.bottom) / 2;
      const bool before = rtl ? mark.left >= line.right && mark.left - line.right <= 1.5 * line.size
                              : mark.right <= line.left && line.left - mark.right <= 1.5 * line.size;
      if (before && middle > line.top &&
          middle < line.bottom && mark.right - mark.left <= line.size && mark.bottom - mark.top <= line.size &&
          mark.right - mark.left >= 0.15 * line.size) {
        return true;
      }
    }
    return false;
  };

  out.push_back('[');
  std::string text;
  for (const Span& line : lines) {
    if (&line != &lines.front()) out.push_back(',');
    out.push_back('[');
    text.clear();
    bool right_to_left = false;
    for (std::size_t i = line.begin; i < line.end; ++i) {
      if (i > line.begin && page[i - 1].space_after) text.push_back(' ');
      text += page[i].text;
      right_to_left = right_to_left || page[i].right_to_left;
    }
    bool rtl = false;
    if (right_to_left) text = logical_order(text, rtl);
    // The first word as read: the rightmost of a line read from right to left.
    const Box& first = words[rtl ? line.end - 1 : line.begin];
    for (const double length : {line.left, line.top, line.right, line.bottom, line.size, first.right - first.left}) {
      fmt::format_to(std::back_inserter(out), "{},", hundredths(length));
    }
    orvex_json::write_string(out, text);
    out += bulleted(line, rtl) ? ",true" : ",false";
    out += line.rotation != main ? ",true" : ",false";
    out += rtl ? ",true]" : ",false]";
  }
  out.push_back(']');
}

// Page 1's upright words. A word starts a new line when its baseline moves by more than half its
// height from the previous word's; the previous word then ends a line. The words of a line read
// from right to left come in the order they are read, each in logical order.
orvex_json::Array first_page_words(const std::vector<Word>& page) {
  orvex_json::Array words;
  bool space_after_previous = false;
  std::vector<const Word*> line;
  const auto flush = [&] {
    bool right_to_left = false;
    std::string visual;
    for (const Word* word : line) {
      if (!visual.empty()) visual.push_back(' ');
      visual += word->text;
      right_to_left = right_to_left || word->right_to_left;
    }
    bool rtl = false;
    if (right_to_left) logical_order(visual, rtl);
    if (rtl) std::reverse(line.begin(), line.end());
    for (std::size_t k = 0; k < line.size(); ++k) {
      const Word& word = *line[k];
      bool word_rtl = false;
      orvex_json::Array out;
      out.push_back(word.size);
      out.push_back(rtl ? logical_order(word.text, word_rtl) : word.text);
      out.push_back(!words.empty() && (k == 0 || rtl || space_after_previous));
      out.push_back(k + 1 == line.size());
      words.push_back(std::move(out));
      space_after_previous = word.space_after;
    }
    line.clear();
  };
  for (const Word& word : page) {
    if (word.rotation != 0) continue;
    if (!line.empty() && std::fabs(word.bottom - line.back()->bottom) > 0.5 * (word.bottom - word.top)) flush();
    line.push_back(&word);
  }
  flush();
  return words;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--address-space") {
    const std::string_view text = argv[2];
    rlim_t bytes = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), bytes);
    if (error != std::errc() || end != text.data() + text.size()) return 2;
    const rlimit limit{bytes, bytes};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return 2;
  } else if (argc != 1) {
    std::fputs("usage: orvex-pdf-reader [--address-space BYTES] < file.pdf\n", stderr);
    return 2;
  }
  std::string bytes;
  if (!read_all(STDIN_FILENO, bytes)) return 1;

  // poppler takes the length as an int.
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return answer(orvex_json::Object{{"error", "the PDF is larger than 2 GiB"}});
  }
  std::string diagnostic;
  poppler::set_debug_error_function(keep_diagnostic, &diagnostic);
  const std::unique_ptr<poppler::document> document(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!document || document->is_locked()) {
    std::string reason = diagnostic;
    if (reason.empty()) reason = document ? "the PDF is encrypted" : "not a PDF document";
    return answer(orvex_json::Object{{"error", reason}});
  }

  orvex_json::Object result;
  const int pages = document->pages();
  result.push_back("pages", pages);
  result.push_back("title", optional_text(document->get_title()));
  result.push_back("author", optional_text(document->get_author()));
  // The pages are laid out from a second reading of the bytes, through poppler's own text layout
  // (the one `pdftotext` uses), once each. Loading the document through poppler-cpp has set up
  // poppler's global parameters; they stay while `document` does.
  if (!globalParams) globalParams = std::make_unique<GlobalParams>();
  const std::unique_ptr<PDFDoc> pages_of(new PDFDoc(new MemStream(bytes.data(), 0, static_cast<Goffset>(bytes.size()), Object(objNull))));
  Layout layout;
  // The sheets are written as they are laid out; the rest of the answer goes around them.
  std::string sheets = "[";
  orvex_json::Array words;
  for (int index = 0; index < pages; ++index) {
    if (index > 0) sheets.push_back(',');
    if (!pages_of->isOk() || index >= pages_of->getNumPages() || !layout.isOk()) {
      sheets += R"({"width":0,"height":0,"lines":[]})";
      continue;
    }
    const int number = index + 1;
    const bool turned = pages_of->getPageRotate(number) % 180 != 0;
    const double width = turned ? pages_of->getPageCropHeight(number) : pages_of->getPageCropWidth(number);
    const double height = turned ? pages_of->getPageCropWidth(number) : pages_of->getPageCropHeight(number);
    pages_of->displayPage(&layout, number, 72, 72, 0, false, false, false);
    const std::vector<Word> page = words_of(layout);
    const bool sideways = main_rotation(page) % 2 != 0;
    fmt::format_to(std::back_inserter(sheets), R"({{"width":{},"height":{},"lines":)",
                   hundredths(sideways ? height : width), hundredths(sideways ? width : height));
    write_lines(sheets, page, layout.marks(), width, height);
    sheets.push_back('}');
    if (index == 0) words = first_page_words(page);
  }
  sheets.push_back(']');
  std::string out;
  orvex_json::write_value(out, result);
  out.pop_back();  // the object's closing brace
  out += R"(,"sheets":)";
  out += sheets;
  out += R"(,"words":)";
  orvex_json::write_value(out, words);
  out += "}\n";
  return write_all(out) ? 0 : 1;
}
