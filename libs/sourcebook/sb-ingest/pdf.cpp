#include "libs/sourcebook/sb-ingest/pdf.h"

#include <re2/re2.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <unordered_map>

#include "libs/platform/json/read.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/process/executable.h"
#include "libs/platform/process/spawn.h"
#include "libs/platform/text/lower_case.h"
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
      if (parts == nullptr || parts->size() != 8 || !(*parts)[6].is_string()) continue;
      sheet.lines.push_back(Line{points((*parts)[0]), points((*parts)[1]), points((*parts)[2]), points((*parts)[3]),
                                 points((*parts)[4]), points((*parts)[5]), (*parts)[6].as_string(),
                                 (*parts)[7].is_bool() && (*parts)[7].as_bool()});
    }
  }
  return sheets;
}

// Running heads and feet stand in the page's top or bottom eighth.
constexpr double kMarginBand = 0.125;

// Where a line stands if it is a running head or foot (which band, how far down, its text with
// every run of digits as one "#", so that page numbers and dates match), or empty.
std::string running_key(const Line& line, double page_height) {
  std::string key;
  if (line.bottom < kMarginBand * page_height) {
    key = "t" + std::to_string(std::lround(line.top));
  } else if (line.top > (1 - kMarginBand) * page_height) {
    key = "b" + std::to_string(std::lround(line.bottom));
  } else {
    return key;
  }
  key.push_back(' ');
  bool in_digits = false;
  for (const char c : line.text) {
    const bool digit = c >= '0' && c <= '9';
    if (!digit) key.push_back(c);
    else if (!in_digits) key.push_back('#');
    in_digits = digit;
  }
  return key;
}

// Takes out the lines that stand at the same place with the same words on most pages: running
// heads and feet, page numbers, a printed page's date, title and address.
void drop_running_lines(std::vector<Sheet>& sheets) {
  if (sheets.size() < 2) return;
  std::unordered_map<std::string, std::pair<std::size_t, std::size_t>> seen;  // key: pages, last page + 1
  std::vector<std::vector<std::string>> keys(sheets.size());
  for (std::size_t page = 0; page < sheets.size(); ++page) {
    for (const Line& line : sheets[page].lines) {
      std::string key = running_key(line, sheets[page].height);
      if (!key.empty()) {
        auto& [pages, last] = seen[key];
        if (last != page + 1) ++pages;
        last = page + 1;
      }
      keys[page].push_back(std::move(key));
    }
  }
  for (std::size_t page = 0; page < sheets.size(); ++page) {
    std::vector<Line> kept;
    kept.reserve(sheets[page].lines.size());
    for (std::size_t i = 0; i < sheets[page].lines.size(); ++i) {
      const std::string& key = keys[page][i];
      if (!key.empty() && 2 * seen[key].first > sheets.size()) continue;
      kept.push_back(sheets[page].lines[i]);
    }
    sheets[page].lines = std::move(kept);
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

// Whether `line` starts a new block after `previous`, as laid out: it stands beside or above it
// (a cell of the same row, the next column), apart from it sideways, in another type size, after
// a gap of more than a little of a line, or it opens a list item (by its text or a bullet drawn
// before it).
bool starts_block(const Line& previous, const Line& line) {
  const double height = std::min(previous.height(), line.height());
  if ((line.top + line.bottom) / 2 < previous.bottom) return true;
  if (line.left > previous.right || line.right < previous.left) return true;
  if (std::fabs(line.size - previous.size) > 0.1 * std::max(line.size, previous.size)) return true;
  if (line.top - previous.bottom > 0.4 * height) return true;
  return line.bullet || opens_item(line.text);
}

// Whether `next` continues the paragraph of `line` in a block whose right edge is `edge`: the line
// ends with a hyphen, or it ends too close to the edge for the next line's first word and a space.
bool runs_on(const Line& line, const Line& next, double edge) {
  return line.text.ends_with('-') || edge - line.right <= next.first + 0.5 * next.size;
}

// The order the page's lines are read in: poppler's reading order, but for tables. Two or more
// lines side by side on one baseline are a row; two or more such rows one under the other are a
// table (unless they are columns of running text), whose cells poppler reads column by column. A
// table is read row by row, each row from left to right, where poppler meets its first cell;
// `cell` tells which lines are a table's cells.
std::vector<std::size_t> reading_order(const std::vector<Line>& lines, std::vector<bool>& cell) {
  std::vector<std::size_t> by_height(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) by_height[i] = i;
  const auto middle = [&](std::size_t i) { return (lines[i].top + lines[i].bottom) / 2; };
  std::sort(by_height.begin(), by_height.end(), [&](std::size_t a, std::size_t b) {
    return middle(a) != middle(b) ? middle(a) < middle(b) : a < b;
  });
  std::vector<std::vector<std::size_t>> rows;
  for (const std::size_t i : by_height) {
    if (!rows.empty()) {
      const std::size_t first = rows.back().front();
      if (std::fabs(middle(i) - middle(first)) < 0.5 * std::min(lines[i].height(), lines[first].height())) {
        rows.back().push_back(i);
        continue;
      }
    }
    rows.push_back({i});
  }
  const auto side_by_side = [&](std::vector<std::size_t>& row) {
    std::sort(row.begin(), row.end(), [&](std::size_t a, std::size_t b) { return lines[a].left < lines[b].left; });
    for (std::size_t k = 1; k < row.size(); ++k) {
      if (lines[row[k]].left <= lines[row[k - 1]].right) return false;
    }
    return row.size() >= 2;
  };
  // Rows r to end are columns of running text rather than a table when, down any one column, most
  // lines run on into the next as a paragraph's lines do (see `page_text`), each of three words or
  // more: a table's cells hold a word or two, or figures of one width.
  const auto sentence_like = [](std::string_view text) { return std::ranges::count(text, ' ') >= 2; };
  const auto prose_columns = [&](std::size_t r, std::size_t end) {
    std::size_t columns = rows[r].size();
    for (std::size_t k = r; k < end; ++k) columns = std::min(columns, rows[k].size());
    for (std::size_t c = 0; c < columns; ++c) {
      double edge = 0;
      for (std::size_t k = r; k < end; ++k) edge = std::max(edge, lines[rows[k][c]].right);
      std::size_t running_on = 0;
      for (std::size_t k = r; k + 1 < end; ++k) {
        const Line& line = lines[rows[k][c]];
        const Line& next = lines[rows[k + 1][c]];
        if (sentence_like(line.text) && sentence_like(next.text) && runs_on(line, next, edge)) ++running_on;
      }
      if (2 * running_on > end - r - 1) return true;
    }
    return false;
  };
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> table_of(lines.size(), kNone);
  std::vector<std::vector<std::size_t>> tables;  // each table's cells, row by row
  for (std::size_t r = 0; r < rows.size();) {
    std::size_t end = r;
    while (end < rows.size() && side_by_side(rows[end])) ++end;
    if (end - r >= 2 && !prose_columns(r, end)) {
      std::vector<std::size_t>& table = tables.emplace_back();
      for (std::size_t k = r; k < end; ++k) {
        for (const std::size_t i : rows[k]) {
          table_of[i] = tables.size() - 1;
          table.push_back(i);
        }
      }
    }
    r = std::max(end, r + 1);
  }
  cell.assign(lines.size(), false);
  std::vector<std::size_t> order;
  order.reserve(lines.size());
  std::vector<bool> read(tables.size(), false);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (table_of[i] == kNone) {
      order.push_back(i);
    } else if (!read[table_of[i]]) {
      read[table_of[i]] = true;
      for (const std::size_t c : tables[table_of[i]]) {
        cell[c] = true;
        order.push_back(c);
      }
    }
  }
  return order;
}

// The page's text: its lines in reading order, a line feed after each line of a paragraph and a
// blank line between paragraphs. A paragraph is a block of lines set one below the other; inside a
// block, a line that ends short of the block's right edge by more than the next line's first word
// and a space ends its paragraph (a heading, a list item, a slide's bullet, a paragraph's last
// line), unless it ends with a hyphen. A table's every cell is a paragraph of its own.
std::string page_text(const Sheet& sheet) {
  std::vector<bool> cell;
  const std::vector<std::size_t> order = reading_order(sheet.lines, cell);
  const auto line = [&](std::size_t k) -> const Line& { return sheet.lines[order[k]]; };
  std::vector<std::size_t> block_of(order.size(), 0);
  std::vector<double> right_edge;
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (k == 0 || cell[order[k]] || cell[order[k - 1]] || starts_block(line(k - 1), line(k))) {
      right_edge.push_back(line(k).right);
    }
    block_of[k] = right_edge.size() - 1;
    right_edge.back() = std::max(right_edge.back(), line(k).right);
  }
  std::string text;
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (k > 0) {
      const Line& previous = line(k - 1);
      const bool wrapped = block_of[k] == block_of[k - 1] && runs_on(previous, line(k), right_edge[block_of[k]]);
      text += wrapped ? "\n" : "\n\n";
    }
    text += line(k).text;
  }
  return text;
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
  for (std::size_t page = 0; page < sheets.size(); ++page) {
    for (std::string& paragraph : paragraphs(page_text(sheets[page]))) {
      pdf.blocks.push_back(Block{std::move(paragraph), {}, orvex_json::Object{{"page", page + 1}}});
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
  static const std::unique_ptr<RE2> line_end_hyphen = sb_domain::compile_pattern("-\n([a-zæøå])");
  std::string text(page_text);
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
        if (!joined.empty()) joined.push_back(' ');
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
