// orvex-pdf-reader: reads a PDF's bytes on standard input and writes one JSON object on standard
// output, then exits 0:
//   {"pages": n, "title": text or null, "author": text or null, "texts": [one text per page],
//    "words": [[size, text, gap, line_end], ...]}
// where each page's text keeps its lines and their line-end hyphens as drawn, paragraphs apart by a
// blank line, and "words" are page 1's upright words in drawing order with their transformed font size,
// whether a space stands before them (`gap`) and whether a line ends after them; or, when the
// document cannot be read,
//   {"error": the parser's text}
// Run with `--address-space BYTES` it caps its own address space first, so that a PDF built to
// exhaust memory ends this child with an allocation failure. Everything done with the answer is
// the caller's; this program only asks poppler.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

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

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\v'; }

// The page's text in drawing order, its lines and line-end hyphens as they are drawn, with a blank
// line wherever the reading-order text (`laid_out`) breaks a paragraph: poppler leaves paragraphs
// out of the one and takes every line-end hyphen out of the other, joining the word. The two hold
// the same characters in the same order but for those hyphens; when they do not, the drawn text
// stands alone.
std::string with_paragraph_breaks(std::string_view drawn, std::string_view laid_out) {
  std::vector<std::size_t> breaks;  // offsets in `drawn` of the characters a paragraph starts at
  std::size_t i = 0;
  std::size_t j = 0;
  std::size_t feeds = 0;  // line feeds in the reading order since its last character matched
  bool matched = false;
  for (;;) {
    for (; i < laid_out.size() && is_space(laid_out[i]); ++i) feeds += laid_out[i] == '\n' ? 1 : 0;
    while (j < drawn.size() && is_space(drawn[j])) ++j;
    if (i == laid_out.size() || j == drawn.size()) break;
    if (laid_out[i] != drawn[j]) {
      if (drawn[j] != '-') return std::string(drawn);
      ++j;  // a line-end hyphen the reading order took out
      continue;
    }
    if (feeds >= 2 && matched) breaks.push_back(j);
    feeds = 0;
    matched = true;
    ++i;
    ++j;
  }
  if (i != laid_out.size()) return std::string(drawn);
  for (; j < drawn.size(); ++j) {
    if (!is_space(drawn[j]) && drawn[j] != '-') return std::string(drawn);
  }
  std::string out;
  out.reserve(drawn.size() + 2 * breaks.size());
  std::size_t from = 0;
  for (const std::size_t at : breaks) {
    std::size_t space = at;
    while (space > from && is_space(drawn[space - 1])) --space;
    out.append(drawn.substr(from, space - from));
    out += "\n\n";
    from = at;
  }
  out.append(drawn.substr(from));
  return out;
}

// Page 1's upright words. A word starts a new line when its baseline moves by more than half its
// height from the previous word's; the previous word then ends a line.
orvex_json::Array first_page_words(const poppler::page& page) {
  orvex_json::Array words;
  bool space_after_previous = false;
  double previous_bottom = 0;
  for (const poppler::text_box& box : page.text_list(poppler::page::text_list_include_font)) {
    if (box.rotation() != 0) continue;
    const poppler::rectf bounds = box.bbox();
    const double bottom = bounds.bottom();
    const bool new_line = !words.empty() && std::fabs(bottom - previous_bottom) > 0.5 * bounds.height();
    if (new_line) words.back().as_array()[3] = true;
    orvex_json::Array word;
    word.push_back(box.get_font_size());
    word.push_back(utf8(box.text()));
    word.push_back(!words.empty() && (space_after_previous || new_line));
    word.push_back(false);
    words.push_back(std::move(word));
    space_after_previous = box.has_space_after();
    previous_bottom = bottom;
  }
  if (!words.empty()) words.back().as_array()[3] = true;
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
  orvex_json::Array texts;
  orvex_json::Array words;
  for (int index = 0; index < pages; ++index) {
    const std::unique_ptr<poppler::page> page(document->create_page(index));
    if (!page) {
      texts.push_back("");
      continue;
    }
    texts.push_back(with_paragraph_breaks(utf8(page->text(poppler::rectf(), poppler::page::raw_order_layout)),
                                          utf8(page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout))));
    if (index == 0) words = first_page_words(*page);
  }
  result.push_back("texts", std::move(texts));
  result.push_back("words", std::move(words));
  return answer(result);
}
