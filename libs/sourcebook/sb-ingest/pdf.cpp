#include "libs/sourcebook/sb-ingest/pdf.h"

#include <re2/re2.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <limits>
#include <memory>
#include <span>
#include <unordered_map>

#include "libs/platform/fs/profile.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/process/executable.h"
#include "libs/platform/process/spawn.h"
#include "libs/platform/text/lower_case.h"
#include "libs/platform/text/replace.h"
#include "libs/platform/text/white_space.h"
#include "libs/sourcebook/sb-domain/pattern.h"
#include "libs/sourcebook/sb-ingest/paragraph_break.h"

namespace sb_ingest::pdf {
namespace {

using sb_domain::model::Block;

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

IngestError unreadable_pdf(std::string_view reason) {
  return IngestError::unreadable("this PDF could not be read (" + std::string(reason) + ")");
}

IngestError reader_stopped(std::string_view how) { return unreadable_pdf("the reader stopped: " + std::string(how)); }

std::size_t code_points(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// The text's words joined with single spaces.
std::string collapsed(std::string_view text) { return orvex_text::join([&] {
  std::vector<std::string> words;
  for (const std::string_view word : orvex_text::words(text)) words.emplace_back(word);
  return words;
}(), " "); }

// The bytes in a sealed-off memory file, read from its start: the child's standard input.
int memory_file_of(std::string_view bytes) {
  const int fd = ::memfd_create("pdf", MFD_CLOEXEC);
  if (fd < 0) return -1;
  std::string_view left = bytes;
  while (!left.empty()) {
    const ssize_t n = ::write(fd, left.data(), left.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return -1;
    }
    left.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The reader child's answer for the bytes, or why it gave none.
Result<orvex_json::Object> ask_reader(std::string_view bytes, const Limits& limits) {
  const int input = memory_file_of(bytes);
  if (input < 0) return std::unexpected(reader_stopped(std::error_code(errno, std::system_category()).message()));
  orvex_process::Spawn spawn{.program = reader_program()};
  if (limits.address_space) spawn.args = {"--address-space", std::to_string(*limits.address_space)};
  // The reader parses untrusted PDFs, so it starts from an empty environment, as the program's
  // other children do: nothing of this process's (the command port's token, a provider's key)
  // reaches it. It needs a path to nothing and a home of none; it keeps the locale and the
  // temporary folder, and a sanitizer build's options.
  static constexpr const char* kPassed[] = {"LANG",   "LANGUAGE",     "LC_ALL",       "LC_CTYPE",
                                            "TMPDIR", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"};
  spawn.env_only = true;
  for (const char* name : kPassed) {
    if (const std::optional<std::string_view> value = orvex_fs::env_text(name)) spawn.env.emplace_back(name, *value);
  }
  spawn.stdin_fd = input;
  auto collected = orvex_process::run_collecting(std::move(spawn), limits.time, limits.output);
  ::close(input);
  if (!collected) return std::unexpected(reader_stopped(collected.error().message()));
  if (!collected->status) return std::unexpected(reader_stopped("time limit"));
  if (collected->out_cut) return std::unexpected(reader_stopped("size limit"));
  const int status = *collected->status;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::unexpected(reader_stopped(orvex_process::status_text(status)));
  }
  auto answer = orvex_json::read(collected->out);
  if (!answer || !answer->is_object()) return std::unexpected(reader_stopped("unreadable output"));
  return std::move(answer->as_object());
}

std::optional<std::string> trimmed_text(const orvex_json::Object& answer, std::string_view key) {
  const orvex_json::Value* value = answer.find(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string_view text = orvex_text::trim(value->as_string());
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// A line as the reader lays it out, in points from the page's top left.
struct Line {
  double left = 0, top = 0, right = 0, bottom = 0;
  double size = 0;
  double first = 0;  // the width of its first word
  std::string_view text;
  bool bullet = false;  // a bullet drawn as a shape stands before it
  bool turned = false;  // it runs in another direction than the page's text
  bool rtl = false;     // it reads from right to left (its text is in logical order)
  double height() const { return bottom - top; }
};

struct Sheet {
  double width = 0, height = 0;
  std::vector<Line> lines;
};

double points(const orvex_json::Value& value) { return value.to_f64().value_or(0) / 100; }

std::vector<Sheet> sheets_of(const orvex_json::Object& answer) {
  std::vector<Sheet> sheets;
  const orvex_json::Value* all = answer.find("sheets");
  if (all == nullptr || !all->is_array()) return sheets;
  sheets.reserve(all->as_array().size());
  for (const orvex_json::Value& value : all->as_array()) {
    Sheet& sheet = sheets.emplace_back();
    const orvex_json::Object* object = value.if_object();
    if (object == nullptr) continue;
    if (const orvex_json::Value* width = object->find("width")) sheet.width = points(*width);
    if (const orvex_json::Value* height = object->find("height")) sheet.height = points(*height);
    const orvex_json::Value* lines = object->find("lines");
    if (lines == nullptr || !lines->is_array()) continue;
    sheet.lines.reserve(lines->as_array().size());
    for (const orvex_json::Value& line : lines->as_array()) {
      const orvex_json::Array* parts = line.if_array();
      if (parts == nullptr || parts->size() != 10 || !(*parts)[6].is_string()) continue;
      sheet.lines.push_back(Line{points((*parts)[0]), points((*parts)[1]), points((*parts)[2]), points((*parts)[3]),
                                 points((*parts)[4]), points((*parts)[5]), (*parts)[6].as_string(),
                                 (*parts)[7].is_bool() && (*parts)[7].as_bool(),
                                 (*parts)[8].is_bool() && (*parts)[8].as_bool(),
                                 (*parts)[9].is_bool() && (*parts)[9].as_bool()});
    }
  }
  return sheets;
}

// The furthest the baseline of a paragraph's next line stands below a line's, in type sizes: a
// word processor's double spacing (2.3 to 2.45 times the type, by the font) and a little more.
constexpr double kNextLine = 2.5;

// Running heads and feet stand in the page's top or bottom eighth.
constexpr double kMarginBand = 0.125;

// A hyphen, a soft hyphen or the typographic hyphen U+2010 that a browser sets where it breaks a
// word.
bool ends_with_hyphen(std::string_view text) {
  return text.ends_with('-') || text.ends_with("\u2010") || text.ends_with("\u00AD");
}

std::size_t word_count(std::string_view text) { return orvex_text::words(text).size(); }

// Whether a character belongs to a script written without spaces between words (Chinese and
// Japanese: Han, kana and their punctuation and full-width forms), so that a line break between
// two such characters is no space. Korean, whose words are spaced, is not one.
bool unspaced(char32_t c) {
  return (c >= 0x3000 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFF60) || (c >= 0x20000 && c <= 0x3FFFF);
}

// The text's last character; the text is not empty.
char32_t last_character(std::string_view text) {
  std::size_t at = text.size() - 1;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return orvex_json::decode_utf8_at(text, at).first;
}

// Whether a line ends with a word broken by a hyphen that the next line goes on with: the next
// line starts with a lower-case letter.
bool broken_word(std::string_view line, std::string_view next) {
  if (!ends_with_hyphen(line) || next.empty()) return false;
  static const std::unique_ptr<RE2> lower_start = sb_domain::compile_pattern("^\\p{Ll}");
  return lower_start && RE2::PartialMatch(next, *lower_start);
}

// The value counted most often, the least of those on a tie; the counts are not empty.
template <typename Value>
Value most_common(const std::unordered_map<Value, std::size_t>& counts) {
  return std::ranges::max_element(counts, [](const auto& a, const auto& b) {
           return a.second != b.second ? a.second < b.second : a.first > b.first;
         })->first;
}

// Whether two lines stand on one baseline: their middles closer than half the smaller height.
bool same_row(const Line& a, const Line& b) {
  return std::fabs((a.top + a.bottom) / 2 - (b.top + b.bottom) / 2) < 0.5 * std::min(a.height(), b.height());
}

// Whether two pieces of table rows stand in one column: they start, end or are centred at one
// place.
bool in_one_column(const Line& a, const Line& b) {
  return std::fabs(a.left - b.left) <= 1.5 || std::fabs(a.right - b.right) <= 1.5 ||
         std::fabs((a.left + a.right) - (b.left + b.right)) <= 3;
}

// The value of a word written as a Roman numeral in its usual form, in lower or upper case ("iv",
// "XII"; not "iiii" nor "vx"), from 1 to 3999; none for any other word.
std::optional<int> roman_value(std::string_view word) {
  if (word.empty() || word.size() > 15) return std::nullopt;
  const bool upper = word[0] >= 'A' && word[0] <= 'Z';
  static constexpr std::pair<int, std::string_view> parts[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"},
                                                               {100, "c"},  {90, "xc"},  {50, "l"},  {40, "xl"},
                                                               {10, "x"},   {9, "ix"},   {5, "v"},   {4, "iv"},
                                                               {1, "i"}};
  std::string lowered;
  for (const char c : word) {
    if ((c >= 'A' && c <= 'Z') != upper) return std::nullopt;
    lowered.push_back(static_cast<char>(upper ? c - 'A' + 'a' : c));
  }
  // Read greedily in the usual form, each numeral at most three times in a row: whatever is left
  // over is not a numeral.
  int value = 0;
  std::string_view rest = lowered;
  for (const auto& [amount, numeral] : parts) {
    for (int times = 0; times < (numeral.size() == 1 ? 3 : 1) && rest.starts_with(numeral); ++times) {
      value += amount;
      rest.remove_prefix(numeral.size());
    }
  }
  if (!rest.empty() || value == 0) return std::nullopt;
  return value;
}

// A line that may be a running head or foot: its band and height on the page, its text with each
// run of digits and each Roman numeral as "#", and their values, so that a page number (one that
// grows with the page) and a date or a total (one that stays) both match from page to page; and
// whether the text opens with one of them (a note's mark, a folio before a title).
struct Margin {
  std::string key;
  std::vector<long long> numbers;
  bool opens_with_number = false;
};

std::optional<Margin> margin_of(const Line& line, double page_height) {
  Margin margin;
  if (line.bottom < kMarginBand * page_height) {
    margin.key = "t" + std::to_string(std::lround(line.top));
  } else if (line.top > (1 - kMarginBand) * page_height) {
    margin.key = "b" + std::to_string(std::lround(line.bottom));
  } else {
    return std::nullopt;
  }
  margin.key.push_back(' ');
  const auto letter = [&](std::size_t at) {
    const char c = line.text[at];
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (static_cast<unsigned char>(c) & 0x80) != 0;
  };
  for (std::size_t i = 0; i < line.text.size();) {
    if (i == 0 || !letter(i - 1)) {
      std::size_t end = i;
      while (end < line.text.size() && letter(end)) ++end;
      if (const std::optional<int> value = roman_value(line.text.substr(i, end - i))) {
        margin.opens_with_number = margin.opens_with_number || i == 0;
        margin.key.push_back('#');
        margin.numbers.push_back(*value);
        i = end;
        continue;
      }
    }
    if (line.text[i] < '0' || line.text[i] > '9') {
      margin.key.push_back(line.text[i++]);
      continue;
    }
    margin.opens_with_number = margin.opens_with_number || i == 0;
    long long value = 0;
    for (; i < line.text.size() && line.text[i] >= '0' && line.text[i] <= '9'; ++i) {
      value = std::min(value * 10 + (line.text[i] - '0'), 1'000'000'000LL);
    }
    margin.key.push_back('#');
    margin.numbers.push_back(value);
  }
  return margin;
}

// How many further lines a table's cell may be wrapped onto.
constexpr std::size_t kWrappedLines = 3;

// How much further than the table's step from one row to the next a line may stand from its
// nearest row and still be one of its rows.
constexpr double kRowStep = 1.15;

// Which of the lines are cells of a table's rows: another line stands beside the line on its
// baseline, and right above or below, at the table's own step from row to row (`kRowStep`),
// stands a row of two or more lines of which one starts, ends or is centred where one of its own
// row does. Only the lines in `asked` are looked at, against the lines in `near`. A table printed over pages keeps such rows, whatever repeats; a
// printed page's foot set further below its last row goes.
std::vector<bool> table_cells(const std::vector<Line>& lines, const std::vector<std::size_t>& near,
                              const std::vector<std::size_t>& asked) {
  std::vector<std::size_t> beside(near.size(), 0);
  for (std::size_t a = 0; a < near.size(); ++a) {
    for (const std::size_t b : near) beside[a] += same_row(lines[near[a]], lines[b]) ? 1 : 0;
  }
  std::vector<bool> cell(lines.size(), false);
  std::vector<double> step_up(near.size(), -1), step_down(near.size(), -1);
  for (const std::size_t index : asked) {
    const Line& line = lines[index];
    std::vector<const Line*> row;
    for (const std::size_t other : near) {
      if (same_row(lines[other], line)) row.push_back(&lines[other]);
    }
    if (row.size() < 2) continue;
    const auto middle = [](const Line& l) { return (l.top + l.bottom) / 2; };
    for (std::size_t k = 0; k < near.size() && !cell[index]; ++k) {
      const Line& other = lines[near[k]];
      const double apart = std::fabs(middle(other) - middle(line));
      if (beside[k] < 2 || same_row(other, line) || apart > 2.5 * std::max(line.height(), other.height())) continue;
      if (std::ranges::none_of(row, [&](const Line* mine) { return in_one_column(*mine, other); })) continue;
      // The table's own step: from the other row to the next row of its table beyond it (above
      // or below), each found once.
      const bool below = middle(other) > middle(line);
      double& step = (below ? step_down : step_up)[k];
      if (step < 0) {
        step = std::numeric_limits<double>::max();
        for (std::size_t j = 0; j < near.size(); ++j) {
          const Line& beyond = lines[near[j]];
          const double further = (middle(beyond) - middle(other)) * (below ? 1 : -1);
          if (beside[j] >= 2 && !same_row(beyond, other) && further > 0) step = std::min(step, further);
        }
      }
      cell[index] = apart <= kRowStep * step;
    }
  }
  return cell;
}

// Takes out the lines that stand at the same height with the same text on most pages, or on most
// of the even or of the odd pages (a book's heads alternate): running heads and feet, page
// numbers, a printed page's date, title and address. Each number of such a line either stays the
// same from page to page (a date, a total, a chapter) or grows with the page (a page number, a
// stamp counted on through the file), and does so on every page it stands on; a table's rows are
// kept. So are a page's notes, numbered on through the book: a note opens with its mark, so a
// line that opens with a number growing with the page and holds another that grows as well (the
// file or page it cites counts on from note to note) is a note, where a running line opens with
// its page number only beside numbers that stay.
void drop_running_lines(std::vector<Sheet>& sheets) {
  if (sheets.size() < 2) return;
  struct Seen {
    std::size_t page;
    std::size_t line;
    const Margin* margin;
  };
  std::unordered_map<std::string, std::vector<Seen>> groups;
  std::vector<std::vector<std::optional<Margin>>> margins(sheets.size());
  for (std::size_t page = 0; page < sheets.size(); ++page) {
    margins[page].reserve(sheets[page].lines.size());
    for (std::size_t i = 0; i < sheets[page].lines.size(); ++i) {
      margins[page].push_back(margin_of(sheets[page].lines[i], sheets[page].height));
    }
    for (std::size_t i = 0; i < margins[page].size(); ++i) {
      if (margins[page][i]) groups[margins[page][i]->key].push_back({page, i, &*margins[page][i]});
    }
  }
  const std::size_t pages = sheets.size();
  const std::size_t odd = (pages + 1) / 2;
  const std::size_t even = pages / 2;
  std::vector<std::vector<bool>> drop(pages);
  for (std::size_t page = 0; page < pages; ++page) drop[page].assign(sheets[page].lines.size(), false);
  for (const auto& [key, seen] : groups) {
    if (seen.size() < 2) continue;
    // Each number's most common value and most common distance from the page number, and which
    // of the two it keeps: the one more of the lines show (the value when as many show either).
    const std::size_t runs = seen.front().margin->numbers.size();
    std::vector<long long> value(runs), offset(runs);
    std::vector<bool> grows(runs, false);
    for (std::size_t r = 0; r < runs; ++r) {
      std::unordered_map<long long, std::size_t> values, offsets;
      for (const Seen& s : seen) {
        ++values[s.margin->numbers[r]];
        ++offsets[s.margin->numbers[r] - static_cast<long long>(s.page)];
      }
      value[r] = most_common(values);
      offset[r] = most_common(offsets);
      grows[r] = offsets.at(offset[r]) > values.at(value[r]);
    }
    // A line that opens with a number growing with the page, and has another such number, is a
    // note numbered on through the pages.
    const bool marked = seen.front().margin->opens_with_number && grows[0];
    if (marked && std::ranges::count(grows, true) >= 2) continue;
    std::vector<const Seen*> matching;
    std::vector<bool> on(pages, false);
    for (const Seen& s : seen) {
      bool same = true;
      for (std::size_t r = 0; r < runs && same; ++r) {
        const long long number = s.margin->numbers[r];
        same = grows[r] ? number - static_cast<long long>(s.page) == offset[r] : number == value[r];
      }
      if (!same) continue;
      matching.push_back(&s);
      on[s.page] = true;
    }
    std::size_t on_odd = 0, on_even = 0;  // counting pages from 1
    for (std::size_t page = 0; page < pages; ++page) (page % 2 == 0 ? on_odd : on_even) += on[page] ? 1 : 0;
    const bool running = 2 * (on_odd + on_even) > pages || (on_odd >= 2 && 2 * on_odd > odd) ||
                         (on_even >= 2 && 2 * on_even > even);
    if (!running) continue;
    for (const Seen* s : matching) drop[s->page][s->line] = true;
  }
  for (std::size_t page = 0; page < pages; ++page) {
    std::vector<Line>& lines = sheets[page].lines;
    std::vector<std::size_t> asked;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (drop[page][i]) asked.push_back(i);
    }
    if (asked.empty()) continue;
    // The lines that may stand beside, above or below a dropped one: those within the bands
    // and a little beyond.
    std::vector<std::size_t> near;
    const double height = sheets[page].height;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const double reach = 3 * lines[i].height();
      if (lines[i].top < kMarginBand * height + reach || lines[i].bottom > (1 - kMarginBand) * height - reach) {
        near.push_back(i);
      }
    }
    const std::vector<bool> cell = table_cells(lines, near, asked);
    std::vector<Line> kept;
    kept.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (drop[page][i] && !cell[i]) continue;
      kept.push_back(lines[i]);
    }
    lines = std::move(kept);
  }
}

// Whether a line's text opens an item of a list: a bullet, or a number of up to three digits with a full
// stop or a parenthesis, then a space.
bool opens_item(std::string_view text) {
  for (const std::string_view bullet : {"•", "◦", "▪", "▫", "‣", "⁃", "∙", "●", "○", "■", "□"}) {
    if (text.starts_with(bullet)) return true;
  }
  std::size_t digits = 0;
  while (digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9') ++digits;
  return digits >= 1 && digits <= 3 && text.size() > digits + 1 && (text[digits] == '.' || text[digits] == ')') &&
         text[digits + 1] == ' ';
}

// The page's line spacing, as a multiple of the type size: the most common step from one line's
// baseline to the next one's under it in the same type, up to a word processor's double spacing
// and a little more; a wider step is a paragraph's gap. 1.2 when no two lines stand so.
double line_spacing(const std::vector<Line>& lines) {
  std::unordered_map<long, std::size_t> steps;  // in twentieths of the type size
  for (std::size_t k = 1; k < lines.size(); ++k) {
    const Line& above = lines[k - 1];
    const Line& line = lines[k];
    if (std::fabs(line.size - above.size) > 0.1 * std::max(line.size, above.size) || !(line.size > 0)) continue;
    if (line.left > above.right || line.right < above.left) continue;
    const double step = (line.bottom - above.bottom) / line.size;
    if (step < 0.9 || step > kNextLine) continue;
    ++steps[std::lround(step * 20)];
  }
  if (steps.empty()) return 1.2;
  return static_cast<double>(most_common(steps)) / 20;
}

// Type that differs from another by more than this share of the larger is another size.
constexpr double kOtherSize = 0.1;

// A paragraph's gap: a step from baseline to baseline a quarter of the type or more beyond the
// page's line spacing.
constexpr double kParagraphGap = 0.25;

// Whether `line` starts a new block after `previous`, as laid out: it stands beside or above it
// (a cell of the same row, the next column), apart from it sideways, in another type size, a
// paragraph's gap under it, or it opens a list item (by its text or a bullet drawn before it).
bool starts_block(const Line& previous, const Line& line, double spacing) {
  if ((line.top + line.bottom) / 2 < previous.bottom) return true;
  if (line.left > previous.right || line.right < previous.left) return true;
  if (std::fabs(line.size - previous.size) > 0.1 * std::max(line.size, previous.size)) return true;
  if (line.bottom - previous.bottom >= (spacing + kParagraphGap) * std::max(line.size, previous.size)) return true;
  return line.bullet || opens_item(line.text);
}

// A block's left and right edges: where its lines start and end at the furthest.
struct Edges {
  double left = 0, right = 0;
};

// How far a line ends short of its block's edge: the right one, or the left one for a line read
// from right to left.
double short_of(const Line& line, const Edges& edges) {
  return line.rtl ? line.left - edges.left : edges.right - line.right;
}

// Whether `next` continues the paragraph of `line` in a block with these edges: the line ends with
// a hyphen, or it ends too close to the edge for the next line's first word and a space.
bool runs_on(const Line& line, const Line& next, const Edges& edges) {
  return ends_with_hyphen(line.text) || short_of(line, edges) <= next.first + 0.5 * next.size;
}

// A page's lines in the order they are read: each line of running text whole (the pieces the
// reader parted at wide gaps joined again), a table's cells one by one; `cell` says which lines
// are cells.
struct Reading {
  const Sheet& sheet;
  mutable std::deque<std::string> joined;  // the texts of joined lines
  // The cells of rows whose lines stand at different heights (a cell wrapped onto several lines
  // beside cells set at its middle, a form's value raised in its field beside its label): each
  // wrapped cell's lines made one line, which `at` finds after the sheet's, with the lines it
  // was made of.
  mutable std::deque<Line> made;
  mutable std::deque<std::vector<std::size_t>> made_of;
  std::vector<Line> lines;
  std::vector<bool> cell;

  // Lines set aside from the page's text, to be read after it: notes in the margin beside it, and
  // lines that run in another direction than the page's text (a label printed up the margin).
  std::vector<Line> asides;
  std::vector<std::string_view> turned;

  // Most of the page's letters stand in lines read from right to left: its columns, and the cells
  // of its rows, are read from the right.
  bool from_right = false;

  explicit Reading(const Sheet& page) : sheet(page) {
    std::size_t right_to_left = 0, left_to_right = 0;
    for (const Line& line : page.lines) {
      for (const char c : line.text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || byte >= 0xC0;
        (line.rtl ? right_to_left : left_to_right) += line.rtl ? (byte & 0xC0) != 0x80 : letter;
      }
    }
    from_right = right_to_left > left_to_right;
    std::vector<std::size_t> upright;
    for (std::size_t i = 0; i < page.lines.size(); ++i) {
      if (page.lines[i].turned && !heads_column(page.lines[i])) {
        turned.push_back(page.lines[i].text);
      } else {
        upright.push_back(i);
      }
    }
    lines.reserve(page.lines.size());
    region(std::move(upright));
  }

  // Whether a line turned on the page heads a column under it (a table's narrow columns headed
  // by names printed up the page): an upright line stands right under it, no further below it than
  // twice its own height, and as far across as the turned line. Such a line is read in its place.
  bool heads_column(const Line& head) const {
    return std::ranges::any_of(sheet.lines, [&](const Line& line) {
      return !line.turned && line.top >= head.bottom - 0.5 * line.height() && line.top - head.bottom <= 2 * line.height() &&
             line.left < head.right && head.left < line.right;
    });
  }

  // The type size most of the lines are set in (the middle one).
  double type_of(const std::vector<std::size_t>& ids) const {
    std::vector<double> sizes;
    sizes.reserve(ids.size());
    for (const std::size_t i : ids) sizes.push_back(at(i).size);
    if (sizes.empty()) return 0;
    std::nth_element(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(sizes.size() / 2), sizes.end());
    return sizes[sizes.size() / 2];
  }

  // Whether one side of a gutter holds notes in the margin beside the other's running text: in
  // type a tenth smaller or more, in half as many rows or fewer.
  bool notes_beside(const std::vector<std::size_t>& side, const std::vector<std::size_t>& text) const {
    return type_of(side) < (1 - kOtherSize) * type_of(text) && 2 * row_count(side) <= row_count(text) && prose(text);
  }

  const Line& at(std::size_t i) const { return i < sheet.lines.size() ? sheet.lines[i] : made[i - sheet.lines.size()]; }
  // How many lines `at` finds.
  std::size_t total() const { return sheet.lines.size() + made.size(); }

  // Most of the rows hold four words or more (counting the pieces of a row together): running
  // text, not a table's cells.
  bool prose(std::vector<std::size_t> ids) const {
    const auto middle = [&](std::size_t i) { return (at(i).top + at(i).bottom) / 2; };
    std::ranges::sort(ids, [&](std::size_t a, std::size_t b) { return middle(a) < middle(b); });
    std::size_t rows = 0, long_rows = 0, words = 0;
    for (std::size_t k = 0; k < ids.size(); ++k) {
      words += word_count(at(ids[k]).text);
      if (k + 1 < ids.size() && same_row(at(ids[k]), at(ids[k + 1]))) continue;
      ++rows;
      long_rows += words >= 4 ? 1 : 0;
      words = 0;
    }
    return 2 * long_rows >= rows;
  }

  // A region's rows, and in them its tables: the rows without the pieces of running text beside
  // them (`cells`), and the runs of those rows that are a table's, as [first, end).
  struct Tables {
    std::vector<std::vector<std::size_t>> rows, cells;
    std::vector<std::pair<std::size_t, std::size_t>> runs;
  };

  // How many rows the lines stand in: lines on one baseline count once.
  std::size_t row_count(std::vector<std::size_t> ids) const {
    const auto middle = [&](std::size_t i) { return (at(i).top + at(i).bottom) / 2; };
    std::ranges::sort(ids, [&](std::size_t a, std::size_t b) { return middle(a) < middle(b); });
    std::size_t rows = 0;
    for (std::size_t k = 0; k < ids.size(); ++k) rows += k == 0 || !same_row(at(ids[k - 1]), at(ids[k])) ? 1 : 0;
    return rows;
  }

  // A gutter of the region: a strip at least as wide as the type is high that no line crosses
  // but a few (a title or a figure over the columns: at most a quarter as many as cover the
  // columns) and that parts no table, with two rows of lines or more on either side, one side at
  // least running text. The strip that parts the lines most evenly; the lines left of it, right of
  // it, and across it (a table's, when it has cells on both sides).
  struct Gutter {
    std::vector<std::size_t> left, right, across;
  };
  // With `beside_only`, the strip is sought among the lines narrower than half the region (those
  // that may stand in a column), so that many lines over both columns above or below them (a
  // paper's title, authors and abstract) hide no gutter; the lines across it are then to be few
  // only where the columns stand side by side.
  std::optional<Gutter> gutter(const std::vector<std::size_t>& ids, const Tables& found, bool beside_only = false) const {
    if (ids.size() < 4) return std::nullopt;
    double from = std::numeric_limits<double>::max(), to = std::numeric_limits<double>::lowest();
    std::vector<double> sizes;
    sizes.reserve(ids.size());
    for (const std::size_t i : ids) {
      from = std::min(from, at(i).left);
      to = std::max(to, at(i).right);
      sizes.push_back(at(i).size);
    }
    if (!(to - from > 2) || to - from > 20000) return std::nullopt;
    std::nth_element(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(sizes.size() / 2), sizes.end());
    const double type = std::max(sizes[sizes.size() / 2], 1.0);
    // The tables of the region (`found`): a table is not parted by a gutter, but stands across it.
    std::vector<std::size_t> run_of(total(), 0);  // a table's cells (and the lines made one): its number from 1
    for (std::size_t t = 0; t < found.runs.size(); ++t) {
      for (std::size_t r = found.runs[t].first; r < found.runs[t].second; ++r) {
        for (const std::size_t i : found.cells[r]) {
          run_of[i] = t + 1;
          if (i >= sheet.lines.size()) {
            for (const std::size_t part : made_of[i - sheet.lines.size()]) run_of[part] = t + 1;
          }
        }
      }
    }
    // How many lines cover each point-wide strip.
    const auto strips = static_cast<std::size_t>(std::ceil(to - from)) + 1;
    std::vector<int> cover(strips + 1, 0);
    for (const std::size_t i : ids) {
      if (beside_only && at(i).right - at(i).left > (to - from) / 2) continue;
      const auto a = static_cast<std::size_t>(std::floor(at(i).left - from));
      const auto b = std::min(static_cast<std::size_t>(std::ceil(at(i).right - from)), strips);
      ++cover[a];
      --cover[b];
    }
    for (std::size_t x = 1; x < strips; ++x) cover[x] += cover[x - 1];
    cover.resize(strips);
    std::vector<int> covered;
    for (const int c : cover) {
      if (c > 0) covered.push_back(c);
    }
    if (covered.empty()) return std::nullopt;
    std::nth_element(covered.begin(), covered.begin() + static_cast<std::ptrdiff_t>(covered.size() / 2), covered.end());
    const int few = covered[covered.size() / 2] / 4;
    std::optional<Gutter> best;
    std::size_t best_even = 0;
    for (std::size_t x = 1; x + 1 < strips;) {
      if (cover[x] > few) {
        ++x;
        continue;
      }
      std::size_t end = x;
      int least = cover[x];
      while (end + 1 < strips && cover[end] <= few) least = std::min(least, cover[end++]);
      const std::size_t after = end;
      // The widest stretch of the strip that the fewest lines cross, as wide as the type is high:
      // where the fewest cross only a narrower stretch (a line across ends inside the gutter),
      // the widest that one line more crosses, and so on.
      std::size_t start = x, stop = x;
      for (int level = least; level <= few && static_cast<double>(stop - start) < type; ++level) {
        for (std::size_t k = x; k < after;) {
          if (cover[k] > level) {
            ++k;
            continue;
          }
          std::size_t j = k;
          while (j < after && cover[j] <= level) ++j;
          if (j - k > stop - start) start = k, stop = j;
          k = j;
        }
      }
      const double a = from + static_cast<double>(start);
      const double b = from + static_cast<double>(stop - 1);
      if (stop + 1 < strips && b - a + 1 >= type) {
        // The tables that have cells on both sides of the strip.
        std::vector<std::uint8_t> left_of(found.runs.size() + 1, 0), right_of(found.runs.size() + 1, 0);
        for (const std::size_t i : ids) {
          left_of[run_of[i]] |= at(i).right <= a + 0.5 ? 1 : 0;
          right_of[run_of[i]] |= at(i).left >= b - 0.5 ? 1 : 0;
        }
        Gutter split;
        for (const std::size_t i : ids) {
          if (run_of[i] != 0 && left_of[run_of[i]] != 0 && right_of[run_of[i]] != 0) split.across.push_back(i);
          else if (at(i).right <= a + 0.5) split.left.push_back(i);
          else if (at(i).left >= b - 0.5) split.right.push_back(i);
          else split.across.push_back(i);
        }
        const std::size_t even = std::min(split.left.size(), split.right.size());
        if (even >= 2 && even > best_even && std::min(row_count(split.left), row_count(split.right)) >= 2 &&
            (prose(split.left) || prose(split.right)) && (!beside_only || few_across(split, few))) {
          best_even = even;
          best = std::move(split);
        }
      }
      x = after + 1;
    }
    return best;
  }

  // Whether most of the lines are narrower than half the region (as a page of columns sets them).
  bool mostly_narrow(const std::vector<std::size_t>& ids) const {
    double from = std::numeric_limits<double>::max(), to = std::numeric_limits<double>::lowest();
    for (const std::size_t i : ids) from = std::min(from, at(i).left), to = std::max(to, at(i).right);
    const auto narrow = std::ranges::count_if(ids, [&](std::size_t i) { return at(i).right - at(i).left <= (to - from) / 2; });
    return 2 * static_cast<std::size_t>(narrow) > ids.size();
  }

  // Whether at most `few` of the lines across a gutter stand where the columns stand side by side
  // (below the top of the lower-starting side and above the foot of the higher-ending one).
  bool few_across(const Gutter& split, int few) const {
    const auto extent = [&](const std::vector<std::size_t>& side) {
      double top = std::numeric_limits<double>::max(), bottom = std::numeric_limits<double>::lowest();
      for (const std::size_t i : side) top = std::min(top, at(i).top), bottom = std::max(bottom, at(i).bottom);
      return std::pair{top, bottom};
    };
    const auto [left_top, left_bottom] = extent(split.left);
    const auto [right_top, right_bottom] = extent(split.right);
    const double top = std::max(left_top, right_top), bottom = std::min(left_bottom, right_bottom);
    const auto inside = std::ranges::count_if(split.across, [&](std::size_t i) {
      const double middle = (at(i).top + at(i).bottom) / 2;
      return middle > top && middle < bottom;
    });
    return inside <= few;
  }

  // Reads the lines of a region: column by column where a gutter parts it, each stretch between
  // the lines across the gutter on its own; else line under line.
  void region(std::vector<std::size_t> ids) {
    Tables found = tables(ids);
    std::optional<Gutter> split = gutter(ids, found);
    if (!split && mostly_narrow(ids)) split = gutter(ids, found, true);
    if (!split) {
      rows(std::move(found));
      return;
    }
    // Notes in the margin: the text read without them, and they after it.
    for (const bool left_notes : {true, false}) {
      std::vector<std::size_t>& notes = left_notes ? split->left : split->right;
      std::vector<std::size_t>& text = left_notes ? split->right : split->left;
      if (!notes_beside(notes, text)) continue;
      for (const std::size_t i : notes) asides.push_back(at(i));
      text.insert(text.end(), split->across.begin(), split->across.end());
      region(std::move(text));
      return;
    }
    const auto top = [&](std::size_t a, std::size_t b) { return at(a).top != at(b).top ? at(a).top < at(b).top : a < b; };
    std::ranges::sort(split->across, top);
    std::vector<bool> is_left(total(), false);
    for (const std::size_t i : split->left) is_left[i] = true;
    std::vector<std::size_t> side_lines = split->left;
    side_lines.insert(side_lines.end(), split->right.begin(), split->right.end());
    std::ranges::sort(side_lines, top);
    std::size_t next = 0;
    std::vector<std::size_t> left, right, across;
    const auto stretch = [&] {
      for (std::vector<std::size_t>* side : from_right ? std::array{&right, &left} : std::array{&left, &right}) {
        if (!side->empty()) region(std::exchange(*side, {}));
      }
    };
    for (std::size_t k = 0; k <= split->across.size(); ++k) {
      // The lines above the k-th line across (all that are left at the end).
      const bool last = k == split->across.size();
      while (next < side_lines.size() &&
             (last || (at(side_lines[next]).top + at(side_lines[next]).bottom) / 2 < at(split->across[k]).top)) {
        (is_left[side_lines[next]] ? left : right).push_back(side_lines[next]);
        ++next;
      }
      if (!left.empty() || !right.empty()) {
        if (!across.empty()) region(std::exchange(across, {}));
        stretch();
      }
      if (!last) across.push_back(split->across[k]);
    }
    if (!across.empty()) region(std::move(across));
  }

  // Whether a piece starts, ends or is centred where one of the row's does.
  bool aligned(std::size_t piece, const std::vector<std::size_t>& row) const {
    return std::ranges::any_of(row, [&](std::size_t other) { return in_one_column(at(piece), at(other)); });
  }

  // Whether two rows of pieces, as many in each, line up as a table's: at least half the pieces of
  // the lower one after its first start, end or are centred where one of the upper one does.
  bool line_up(const std::vector<std::size_t>& upper, const std::vector<std::size_t>& lower) const {
    std::size_t count = 0;
    for (std::size_t k = 1; k < lower.size(); ++k) count += aligned(lower[k], upper) ? 1 : 0;
    return 2 * count >= lower.size() - 1;
  }

  // Whether a row of another number of pieces heads a table whose first row is `first`: every
  // piece of the row with fewer stands in a column of the other (a header over columns of which
  // one is left empty on every row, or over a first column of labels).
  bool heads(const std::vector<std::size_t>& row, const std::vector<std::size_t>& first) const {
    const bool fewer = row.size() < first.size();
    return std::ranges::all_of(fewer ? row : first, [&](std::size_t i) { return aligned(i, fewer ? first : row); });
  }

  // The lines in rows, top down: the lines on one baseline, left to right.
  std::vector<std::vector<std::size_t>> rows_of(std::vector<std::size_t> ids) const {
    const auto middle = [&](std::size_t i) { return (at(i).top + at(i).bottom) / 2; };
    std::ranges::sort(ids, [&](std::size_t a, std::size_t b) { return middle(a) != middle(b) ? middle(a) < middle(b) : a < b; });
    std::vector<std::vector<std::size_t>> out;
    for (const std::size_t i : ids) {
      if (!out.empty() && same_row(at(i), at(out.back().front()))) {
        out.back().push_back(i);
      } else {
        out.push_back({i});
      }
    }
    for (std::vector<std::size_t>& row : out) {
      std::ranges::sort(row, [&](std::size_t a, std::size_t b) { return at(a).left < at(b).left; });
    }
    // Rows one under the other whose pieces in different columns overlap in height stand in one
    // band; a band is one row when it is a row's cells (see `band`).
    std::vector<std::vector<std::size_t>> banded;
    banded.reserve(out.size());
    for (std::size_t k = 0; k < out.size();) {
      std::size_t end = k + 1;
      while (end < out.size() && overlap_across(out[end - 1], out[end])) ++end;
      if (end - k >= 2) {
        if (std::optional<std::vector<std::size_t>> row = band(out, k, end)) {
          banded.push_back(std::move(*row));
          k = end;
          continue;
        }
      }
      banded.insert(banded.end(), out.begin() + static_cast<std::ptrdiff_t>(k), out.begin() + static_cast<std::ptrdiff_t>(end));
      k = end;
    }
    return banded;
  }

  // Whether a piece of one row and a piece of the other stand side by side, overlapping in height.
  bool overlap_across(const std::vector<std::size_t>& upper, const std::vector<std::size_t>& lower) const {
    for (const std::size_t a : upper) {
      for (const std::size_t b : lower) {
        const Line& x = at(a);
        const Line& y = at(b);
        if (std::min(x.bottom, y.bottom) > std::max(x.top, y.top) && (x.right <= y.left || y.right <= x.left)) return true;
      }
    }
    return false;
  }

  // Whether `lower` goes on from `upper` as the next line of one paragraph or cell: it starts where
  // `upper` does, in its type, and its box stands less than a paragraph's gap below `upper`'s.
  bool continues(std::size_t upper, std::size_t lower) const {
    const Line& a = at(upper);
    const Line& b = at(lower);
    const double size = std::max(a.size, b.size);
    return std::fabs(a.left - b.left) <= 1.5 && std::fabs(a.size - b.size) <= kOtherSize * size && b.top > a.top &&
           b.top - a.bottom < kParagraphGap * size && !same_row(a, b);
  }

  // The rows [from, end) of a band as one row of cells, when they are one: their pieces stand in
  // two columns or more (pieces that overlap sideways are in one column), in one column at most
  // are there several, each going on from the one above it (a cell wrapped onto them: those are
  // made one line), and no piece goes on from a line above the band or into one below it. Any
  // other band (columns of running text set at other heights, a note in the margin whose lines
  // go on beside the text's) is left as it is.
  std::optional<std::vector<std::size_t>> band(const std::vector<std::vector<std::size_t>>& rows, std::size_t from,
                                               std::size_t end) const {
    std::vector<std::size_t> pieces;
    for (std::size_t k = from; k < end; ++k) pieces.insert(pieces.end(), rows[k].begin(), rows[k].end());
    for (const std::size_t i : pieces) {
      if (from > 0 && std::ranges::any_of(rows[from - 1], [&](std::size_t above) { return continues(above, i); })) {
        return std::nullopt;
      }
      if (end < rows.size() && std::ranges::any_of(rows[end], [&](std::size_t below) { return continues(i, below); })) {
        return std::nullopt;
      }
    }
    std::ranges::sort(pieces, [&](std::size_t a, std::size_t b) { return at(a).left < at(b).left; });
    std::vector<std::vector<std::size_t>> columns;
    double reach = std::numeric_limits<double>::lowest();
    for (const std::size_t i : pieces) {
      if (columns.empty() || at(i).left >= reach) columns.emplace_back();
      columns.back().push_back(i);
      reach = std::max(columns.back().size() == 1 ? at(i).right : reach, at(i).right);
    }
    if (columns.size() < 2) return std::nullopt;
    std::size_t wrapped = 0;
    for (std::vector<std::size_t>& column : columns) {
      if (column.size() == 1) continue;
      if (++wrapped > 1) return std::nullopt;
      std::ranges::sort(column, [&](std::size_t a, std::size_t b) { return at(a).top < at(b).top; });
      for (std::size_t k = 1; k < column.size(); ++k) {
        if (!continues(column[k - 1], column[k])) return std::nullopt;
      }
    }
    std::vector<std::size_t> row;
    for (const std::vector<std::size_t>& column : columns) {
      if (column.size() == 1) {
        row.push_back(column.front());
        continue;
      }
      made.push_back(merged(column, '\n'));
      made_of.push_back(column);
      row.push_back(total() - 1);
    }
    return row;
  }

  // The pieces of rows of two or more that stand in columns of running text: pieces that start
  // at one place, each the next line of the one above it (its baseline at most two and a half
  // times the type below), of which one ends with a word broken by a hyphen that the piece under it
  // goes on with, or of which most hold four words or more and fill the column, so that the first
  // word of the piece under them would not have fitted after them (a column of prose set beside
  // others on the same baselines, not a table's column, whose labels stand rows apart).
  std::vector<bool> running_pieces(const std::vector<std::vector<std::size_t>>& rows) const {
    std::vector<bool> out(total(), false);
    std::vector<std::size_t> pieces;
    // (A cell wrapped onto several lines beside the row's other cells is a table's.)
    for (const std::vector<std::size_t>& row : rows) {
      if (row.size() < 2) continue;
      for (const std::size_t i : row) {
        if (i < sheet.lines.size()) pieces.push_back(i);
      }
    }
    std::ranges::sort(pieces, [&](std::size_t a, std::size_t b) { return at(a).left < at(b).left; });
    std::vector<std::size_t> column;
    for (std::size_t from = 0; from < pieces.size();) {
      std::size_t to = from + 1;
      while (to < pieces.size() && at(pieces[to]).left - at(pieces[from]).left <= 1.5) ++to;
      column.assign(pieces.begin() + static_cast<std::ptrdiff_t>(from), pieces.begin() + static_cast<std::ptrdiff_t>(to));
      from = to;
      if (column.size() < 2) continue;
      std::ranges::sort(column, [&](std::size_t a, std::size_t b) { return at(a).top < at(b).top; });
      double edge = std::numeric_limits<double>::lowest();
      for (const std::size_t i : column) edge = std::max(edge, at(i).right);
      std::size_t pairs = 0, filled = 0;
      bool broken = false;
      for (std::size_t k = 0; k + 1 < column.size(); ++k) {
        const Line& piece = at(column[k]);
        const Line& next = at(column[k + 1]);
        if (next.bottom - piece.bottom > kNextLine * std::max(piece.size, next.size)) continue;
        ++pairs;
        broken = broken || broken_word(piece.text, next.text);
        filled += word_count(piece.text) >= 4 && edge - piece.right <= next.first + 0.5 * next.size ? 1 : 0;
      }
      if (broken || (filled >= 2 && 3 * filled >= 2 * pairs)) {
        for (const std::size_t i : column) out[i] = true;
      }
    }
    return out;
  }

  // Whether a line is the next line of one of the row's pieces: it stands under it (or over it)
  // in the same type at most a double spacing apart.
  bool next_line(std::size_t line, const std::vector<std::size_t>& row) const {
    return std::ranges::any_of(row, [&](std::size_t piece) {
      const Line& a = at(line);
      const Line& b = at(piece);
      return std::fabs(a.size - b.size) <= kOtherSize * std::max(a.size, b.size) &&
             std::fabs(a.bottom - b.bottom) <= kNextLine * std::max(a.size, b.size) && !same_row(a, b);
    });
  }

  // Whether a row of one piece is a further line of a cell of the table row `cells` (wrapped onto
  // it): the piece stands in one of the row's columns, from where that cell starts (or further in)
  // to before the next cell, and it is the next line of the row above it, `above`.
  bool wraps(const std::vector<std::size_t>& row, const std::vector<std::size_t>& above,
             const std::vector<std::size_t>& cells) const {
    if (row.size() != 1 || cells.size() < 2) return false;
    const Line& piece = at(row.front());
    for (std::size_t c = 0; c < cells.size(); ++c) {
      const Line& cell = at(cells[c]);
      const bool after_previous = c == 0 || piece.left > at(cells[c - 1]).right;
      const bool before_next = c + 1 == cells.size() || piece.right < at(cells[c + 1]).left;
      if (piece.left >= cell.left - 1.5 && piece.left < cell.right && after_previous && before_next) {
        return next_line(row.front(), above);
      }
    }
    return false;
  }

  // The runs of rows that are a table's: two or more rows one under the other, each of as many
  // pieces side by side, that line up (with the further lines of wrapped cells between them), with two thirds of their pieces short (three words at most)
  // or a column of which two thirds are (labels beside figures); with the row over them that heads
  // them.
  Tables tables(std::vector<std::size_t> ids) const {
    Tables out;
    out.rows = rows_of(std::move(ids));
    const std::vector<bool> running = running_pieces(out.rows);
    out.cells.reserve(out.rows.size());
    for (const std::vector<std::size_t>& row : out.rows) {
      std::vector<std::size_t>& cells = out.cells.emplace_back();
      for (const std::size_t i : row) {
        if (!running[i]) cells.push_back(i);
      }
    }
    const std::vector<std::vector<std::size_t>>& rows = out.cells;
    const auto side_by_side = [&](const std::vector<std::size_t>& row) {
      for (std::size_t k = 1; k < row.size(); ++k) {
        if (at(row[k]).left <= at(row[k - 1]).right) return false;
      }
      return row.size() >= 2;
    };
    for (std::size_t r = 0; r < rows.size();) {
      if (!side_by_side(rows[r])) {
        ++r;
        continue;
      }
      // The rows that follow, and between them the further lines of cells wrapped onto two lines
      // or more (a label over its figures), which are the table's too.
      std::size_t end = r + 1;
      for (std::size_t last = r;;) {
        std::size_t next = end;
        while (next < rows.size() && next - end < kWrappedLines && wraps(rows[next], rows[next - 1], rows[last])) ++next;
        if (next == rows.size() || !side_by_side(rows[next]) || rows[next].size() != rows[r].size() ||
            !line_up(rows[last], rows[next]) || (next > end && !next_line(rows[next - 1].front(), rows[next]))) {
          break;
        }
        last = next;
        end = next + 1;
      }
      // How many pieces are short, in all and in each column (of the rows of whole cells).
      std::size_t pieces = 0, short_pieces = 0;
      std::vector<std::size_t> short_in(rows[r].size(), 0);
      for (std::size_t k = r; k < end; ++k) {
        if (rows[k].size() != rows[r].size()) continue;
        for (std::size_t c = 0; c < rows[k].size(); ++c) {
          const bool short_piece = word_count(at(rows[k][c]).text) <= 3;
          ++pieces;
          short_pieces += short_piece ? 1 : 0;
          short_in[c] += short_piece ? 1 : 0;
        }
      }
      const bool short_column = std::ranges::any_of(short_in, [&](std::size_t n) { return 3 * n >= 2 * (end - r); });
      const bool table = end - r >= 2 && (3 * short_pieces >= 2 * pieces || short_column);
      if (table) {
        const bool header = r > 0 && (out.runs.empty() || out.runs.back().second < r) && side_by_side(rows[r - 1]) &&
                            rows[r - 1].size() != rows[r].size() && heads(rows[r - 1], rows[r]);
        out.runs.emplace_back(header ? r - 1 : r, end);
      }
      r = table ? end : r + 1;
    }
    return out;
  }

  // Reads lines set one under the other, top down. Lines side by side on one baseline are a
  // row; a table's rows are read row by row, cell by cell, and the running text beside them after
  // them; any other row's pieces are one line.
  void rows(const Tables& found) {
    std::size_t next_run = 0;
    for (std::size_t r = 0; r < found.rows.size();) {
      if (next_run < found.runs.size() && found.runs[next_run].first == r) {
        std::vector<std::size_t> beside;
        for (; r < found.runs[next_run].second; ++r) {
          for (std::size_t k = 0; k < found.cells[r].size(); ++k) {
            lines.push_back(at(found.cells[r][from_right ? found.cells[r].size() - 1 - k : k]));
            cell.push_back(true);
          }
          for (const std::size_t i : found.rows[r]) {
            if (std::ranges::find(found.cells[r], i) == found.cells[r].end()) beside.push_back(i);
          }
        }
        if (!beside.empty()) region(std::move(beside));
        ++next_run;
        continue;
      }
      one_line(found.rows[r]);
      ++r;
    }
  }

  // The lines as one, in this order: their texts joined by `between`, around all their boxes.
  Line merged(const std::vector<std::size_t>& parts, char between) const {
    Line line = at(parts.front());
    std::string& text = joined.emplace_back(line.text);
    for (std::size_t k = 1; k < parts.size(); ++k) {
      const Line& piece = at(parts[k]);
      text.push_back(between);
      text.append(piece.text);
      line.left = std::min(line.left, piece.left);
      line.top = std::min(line.top, piece.top);
      line.bottom = std::max(line.bottom, piece.bottom);
      line.right = std::max(line.right, piece.right);
      line.size = std::max(line.size, piece.size);
      line.bullet = line.bullet || piece.bullet;
    }
    line.text = text;
    return line;
  }

  // Whether a piece stands in the page's margin: no line of the page in type of `size` (the text's)
  // stands above or below it (a form's label in smaller type beside its value stands under the
  // form's heading, in the column of its labels).
  bool in_margin(const Line& piece, double size) const {
    return std::ranges::none_of(sheet.lines, [&](const Line& line) {
      return line.size >= (1 - kOtherSize) * size && line.left < piece.right && piece.left < line.right &&
             !same_row(line, piece);
    });
  }

  // The pieces of a row as one line; a piece set well apart in smaller type in the margin (a note
  // beside the line) is set aside.
  void one_line(const std::vector<std::size_t>& row) {
    if (row.size() == 1) {
      lines.push_back(at(row.front()));
      cell.push_back(false);
      return;
    }
    std::vector<std::size_t> kept;
    double largest = 0;
    for (const std::size_t i : row) largest = std::max(largest, at(i).size);
    for (std::size_t k = 0; k < row.size(); ++k) {
      const Line& piece = at(row[k]);
      const bool apart = k > 0 && piece.left - at(row[k - 1]).right > largest;
      const bool before = k + 1 < row.size() && at(row[k + 1]).left - piece.right > largest;
      if (piece.size < (1 - kOtherSize) * largest && (apart || before) && in_margin(piece, largest)) {
        asides.push_back(piece);
      } else {
        kept.push_back(row[k]);
      }
    }
    if (from_right) std::ranges::reverse(kept);
    lines.push_back(kept.size() > 1 ? merged(kept, ' ') : at(kept.front()));
    cell.push_back(false);
  }
};

// Whether a line's text opens with a note's mark: a number (superscript or not) or an asterisk or
// dagger.
bool opens_with_mark(std::string_view text) {
  if (!text.empty() && text[0] >= '0' && text[0] <= '9') return true;
  for (const std::string_view mark : {"*", "†", "‡", "¹", "²", "³", "⁴", "⁵", "⁶", "⁷", "⁸", "⁹", "⁰"}) {
    if (text.starts_with(mark)) return true;
  }
  return false;
}

// How many of a page's lines, in reading order, come before the notes at its foot: the lines
// after its last line of text, in one type smaller than the type most of the page's lines are set
// in, under that line, none of them a table's cell, the first opening with its mark (all of the
// lines when there are none).
std::size_t before_notes(const std::vector<Line>& lines, const std::vector<bool>& cell) {
  if (lines.empty()) return 0;
  std::unordered_map<long, std::size_t> sizes;  // in tenths of a point
  for (const Line& line : lines) ++sizes[std::lround(line.size * 10)];
  const double text_size = static_cast<double>(most_common(sizes)) / 10;
  const double size = lines.back().size;
  std::size_t first = lines.size();
  while (first > 0 && !cell[first - 1] && std::fabs(lines[first - 1].size - size) <= kOtherSize * size) --first;
  if (first == 0 || cell[first - 1]) return lines.size();
  const bool notes = size < (1 - kOtherSize) * text_size && lines[first].top >= lines[first - 1].bottom &&
                     opens_with_mark(lines[first].text);
  return notes ? first : lines.size();
}

// A page's text as read: its lines in reading order, a line feed after each line of a paragraph
// and a blank line between paragraphs; what was set aside from it (notes at its foot and in the
// margin, lines turned on the page), read the same way; and whether its last paragraph goes on
// over the page.
struct PageText {
  std::string text;
  std::string asides;
  // The last line fills its paragraph's measure (to within two type sizes, or it ends with a
  // hyphen), after another line of it: the paragraph goes on at the head of the next page.
  bool runs_over = false;
  double last_size = 0;
  // The size of the first line when it may go on with the previous page's paragraph: none when it
  // is a table's cell or opens a list item.
  std::optional<double> first_size;
};

// The page's text. A paragraph is a block of lines set one below the other; inside a block, a
// line that ends short of the block's right edge by more than the next line's first word and a
// space ends its paragraph (a heading, a list item, a slide's bullet, a paragraph's last line),
// unless it ends with a hyphen. A table's every cell is a paragraph of its own. A word broken at
// the foot of a column goes on at the head of the next. The notes at the page's foot are read after
// its text, so that the paragraph over them goes on over the page.
PageText page_text(const Sheet& sheet) {
  PageText page;
  Reading reading(sheet);
  const std::vector<bool>& cell = reading.cell;
  const std::size_t text_lines = before_notes(reading.lines, cell);
  std::vector<Line> notes(reading.lines.begin() + static_cast<std::ptrdiff_t>(text_lines), reading.lines.end());
  reading.lines.resize(text_lines);
  const std::vector<Line>& lines = reading.lines;
  const double spacing = line_spacing(lines);
  std::vector<std::size_t> block_of(lines.size(), 0);
  std::vector<Edges> edges;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (k == 0 || cell[k] || cell[k - 1] || starts_block(lines[k - 1], lines[k], spacing)) {
      edges.push_back({lines[k].left, lines[k].right});
    }
    block_of[k] = edges.size() - 1;
    edges.back().left = std::min(edges.back().left, lines[k].left);
    edges.back().right = std::max(edges.back().right, lines[k].right);
  }
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (k > 0) {
      const Line& previous = lines[k - 1];
      const bool wrapped = block_of[k] == block_of[k - 1] ? runs_on(previous, lines[k], edges[block_of[k]])
                                                          : !cell[k] && !cell[k - 1] && ends_with_hyphen(previous.text) &&
                                                                lines[k].bottom < previous.top &&
                                                                std::fabs(lines[k].size - previous.size) <= 0.1 * previous.size;
      page.text += wrapped ? "\n" : "\n\n";
    }
    page.text += lines[k].text;
  }
  if (!lines.empty()) {
    const std::size_t last = lines.size() - 1;
    page.runs_over = !cell[last] && last > 0 && block_of[last - 1] == block_of[last] &&
                     (ends_with_hyphen(lines[last].text) || short_of(lines[last], edges[block_of[last]]) <= 2 * lines[last].size);
    page.last_size = lines[last].size;
    if (!cell[0] && !lines[0].bullet && !opens_item(lines[0].text)) page.first_size = lines[0].size;
  }
  for (std::vector<Line>* aside : {&notes, &reading.asides}) {
    if (aside->empty()) continue;
    if (!page.asides.empty()) page.asides += "\n\n";
    page.asides += page_text(Sheet{sheet.width, sheet.height, std::move(*aside)}).text;
  }
  for (const std::string_view line : reading.turned) {
    if (!page.asides.empty()) page.asides += "\n\n";
    page.asides += line;
  }
  return page;
}
}  // namespace

Limits default_limits() {
  Limits limits;
  if (!kSanitized) limits.address_space = std::size_t{2} << 30;
  return limits;
}

std::string reader_program() {
  if (const char* set = std::getenv("ORVEX_PDF_READER"); set != nullptr && *set != '\0') return set;
  const std::optional<std::string> own = orvex_process::own_executable();
  if (!own) return "orvex-pdf-reader";
  return (std::filesystem::path(*own).parent_path() / "orvex-pdf-reader").string();
}

Result<Pdf> extract(std::string_view bytes, std::string_view name) { return extract(bytes, name, default_limits()); }

Result<Pdf> extract(std::string_view bytes, std::string_view name, const Limits& limits) {
  auto answer = ask_reader(bytes, limits);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (const orvex_json::Value* error = answer->find("error")) {
    return std::unexpected(unreadable_pdf(error->is_string() ? error->as_string() : "unknown error"));
  }
  Pdf pdf;
  std::vector<Sheet> sheets = sheets_of(*answer);
  drop_running_lines(sheets);
  // Each page's paragraphs, then what it set aside; a paragraph that goes on over the page break
  // (the page's last line fills its measure, and the next page's text starts in the same type)
  // is one paragraph, of the page it starts on, read before what that page set aside.
  std::vector<std::vector<std::string>> texts(sheets.size()), asides(sheets.size());
  std::vector<PageText> read;
  read.reserve(sheets.size());
  for (std::size_t page = 0; page < sheets.size(); ++page) {
    read.push_back(page_text(sheets[page]));
    texts[page] = paragraphs(read.back().text);
    asides[page] = paragraphs(read.back().asides);
  }
  // The page whose last paragraph the current page's text went on with whole, if so.
  std::optional<std::size_t> carried;
  for (std::size_t page = 0; page + 1 < sheets.size(); ++page) {
    const std::size_t owner = texts[page].empty() && carried ? *carried : page;
    carried.reset();
    const std::optional<double> next = read[page + 1].first_size;
    if (!read[page].runs_over || !next || texts[owner].empty() || texts[page + 1].empty() ||
        std::fabs(*next - read[page].last_size) > kOtherSize * std::max(*next, read[page].last_size)) {
      continue;
    }
    // Joined at the break as lines are (a broken word made whole), the paragraph's last word with
    // the next page's paragraph, so that a paragraph over many pages is not read again for each.
    std::string& last = texts[owner].back();
    std::size_t word = last.rfind(' ') == std::string::npos ? 0 : last.rfind(' ') + 1;
    // (A word of at most 64 bytes: a script without spaces is cut between characters.)
    if (last.size() - word > 64) {
      word = last.size() - 64;
      while (word < last.size() && (static_cast<unsigned char>(last[word]) & 0xC0) == 0x80) ++word;
    }
    std::vector<std::string> joined = paragraphs(last.substr(word) + "\n" + texts[page + 1].front());
    if (joined.size() != 1) continue;
    last.resize(word);
    last += joined.front();
    texts[page + 1].erase(texts[page + 1].begin());
    if (texts[page + 1].empty()) carried = owner;
  }
  for (std::size_t page = 0; page < sheets.size(); ++page) {
    for (std::vector<std::string>* part : {&texts[page], &asides[page]}) {
      for (std::string& paragraph : *part) {
        pdf.blocks.push_back(Block{std::move(paragraph), {}, orvex_json::Object{{"page", page + 1}}});
      }
    }
  }
  if (pdf.blocks.empty()) return std::unexpected(IngestError::unreadable(std::string(kNoText)));

  std::optional<std::string> title = trimmed_text(*answer, "title");
  if (title && placeholder(*title)) title.reset();
  if (!title) {
    Sizes sizes;
    if (const orvex_json::Value* words = answer->find("words"); words != nullptr && words->is_array()) {
      for (const orvex_json::Value& word : words->as_array()) {
        const orvex_json::Array* parts = word.if_array();
        if (parts == nullptr || parts->size() != 4 || !(*parts)[1].is_string()) continue;
        sizes.word((*parts)[0].to_f64().value_or(0), (*parts)[1].as_string(),
                   (*parts)[2].is_bool() && (*parts)[2].as_bool());
        if ((*parts)[3].is_bool() && (*parts)[3].as_bool()) sizes.line_end();
      }
    }
    title = largest_type_title(sizes.runs());
  }
  pdf.title = std::string(orvex_text::trim(title.value_or(std::string(name))));
  if (pdf.title.empty()) pdf.title = std::string(name);

  const orvex_json::Value* pages = answer->find("pages");
  pdf.meta.push_back("pages", pages != nullptr ? pages->to_u64().value_or(0) : std::uint64_t{0});
  if (std::optional<std::string> author = trimmed_text(*answer, "author")) pdf.meta.push_back("author", std::move(*author));
  return pdf;
}

std::string decode_pdf_string(std::string_view bytes) {
  std::string out;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE && static_cast<unsigned char>(bytes[1]) == 0xFF) {
    const std::size_t units = (bytes.size() - 2) / 2;
    const auto unit = [&](std::size_t i) {
      return static_cast<char32_t>((static_cast<unsigned char>(bytes[2 + 2 * i]) << 8) |
                                   static_cast<unsigned char>(bytes[3 + 2 * i]));
    };
    for (std::size_t i = 0; i < units; ++i) {
      const char32_t u = unit(i);
      if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
        orvex_json::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
        ++i;
      } else if (u >= 0xD800 && u <= 0xDFFF) {
        orvex_json::append_utf8(out, 0xFFFD);
      } else {
        orvex_json::append_utf8(out, u);
      }
    }
    return out;
  }
  for (const char c : bytes) orvex_json::append_utf8(out, static_cast<unsigned char>(c));
  return out;
}

bool placeholder(std::string_view title) {
  const std::string lowered = orvex_text::lower(orvex_text::trim(title));
  if (lowered.empty() || lowered == "title" || lowered == "untitled" || lowered.starts_with("microsoft word")) return true;
  for (const std::string_view end : {".pdf", ".doc", ".docx", ".tex", ".dvi"}) {
    if (lowered.ends_with(end)) return true;
  }
  return false;
}

std::vector<std::string> paragraphs(std::string_view page_text) {
  // A soft hyphen marks where a word may break: at a line's end the word goes on in the next line
  // (the hyphen shown there, if any, is the break's), elsewhere it is not seen. A hyphen or the
  // typographic hyphen U+2010 at a line's end joins the word when the next line goes on with a
  // lower-case letter of any script.
  static const std::unique_ptr<RE2> soft_break = sb_domain::compile_pattern("\u00AD[-\u2010]?\n");
  static const std::unique_ptr<RE2> line_end_hyphen = sb_domain::compile_pattern("[-\u2010]\n(\\p{Ll})");
  std::string text(page_text);
  if (text.find("\u00AD") != std::string::npos) {
    if (soft_break) RE2::GlobalReplace(&text, *soft_break, "");
    orvex_text::replace_all(text, "\u00AD", "");
  }
  if (line_end_hyphen) RE2::GlobalReplace(&text, *line_end_hyphen, "\\1");
  std::vector<std::string> out;
  for (const std::string_view piece : split_at_paragraph_breaks(text)) {
    std::string joined;
    std::size_t from = 0;
    while (from <= piece.size()) {
      std::size_t end = piece.find('\n', from);
      if (end == std::string_view::npos) end = piece.size();
      std::string_view line = piece.substr(from, end - from);
      if (line.ends_with('\r')) line.remove_suffix(1);
      line = orvex_text::trim(line);
      if (!line.empty()) {
        if (!joined.empty() && !(unspaced(last_character(joined)) && unspaced(orvex_json::decode_utf8_at(line, 0).first))) {
          joined.push_back(' ');
        }
        joined.append(line);
      }
      from = end + 1;
    }
    if (!joined.empty()) out.push_back(std::move(joined));
  }
  return out;
}

void Sizes::word(double size, std::string_view text, bool gap) {
  const double key = std::round(size * 10) / 10;  // std::round takes halves away from zero
  if (!runs_.empty() && std::fabs(runs_.back().first - key) < 0.05) {
    if (gap) runs_.back().second.push_back(' ');
    runs_.back().second.append(text);
  } else {
    runs_.emplace_back(key, std::string(text));
  }
}

void Sizes::line_end() {
  if (!runs_.empty()) runs_.back().second.push_back(' ');
}

std::optional<std::string> largest_type_title(const std::vector<std::pair<double, std::string>>& runs) {
  double largest = 0;
  for (const auto& [size, text] : runs) {
    if (!orvex_text::trim(text).empty() && size > largest) largest = size;
  }
  if (!(largest > 0)) return std::nullopt;
  std::string joined;
  for (const auto& [size, text] : runs) {
    const std::string_view trimmed = orvex_text::trim(text);
    if (size < 0.92 * largest || trimmed.empty()) continue;
    if (!joined.empty()) joined.push_back(' ');
    joined.append(trimmed);
  }
  std::string title = collapsed(joined);
  const std::size_t length = code_points(title);
  if (length < 3 || length > 200) return std::nullopt;
  return title;
}

}  // namespace sb_ingest::pdf


