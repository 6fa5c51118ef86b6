#include "libs/sourcebook/sb-ingest/web.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "libs/platform/html/parse.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/white_space.h"
#include "libs/sourcebook/sb-domain/pattern.h"
#include "libs/sourcebook/sb-domain/text.h"
#include "libs/sourcebook/sb-ingest/article.h"
#include "libs/sourcebook/sb-ingest/paragraph_break.h"

namespace sb_ingest::web {
namespace {

using sb_domain::model::Block;

constexpr std::string_view kTarget = "sb_ingest";

// A reading that holds less than this share of the page's prose is reported with the source.
constexpr double kSmallShare = 0.5;

// The two patterns, compiled once on first use and only read afterwards. RE2's "\s" and "\d"
// are ASCII only, so the Unicode classes are written out.
struct Patterns {
  std::unique_ptr<RE2> footnote_markers;
  std::unique_ptr<RE2> inline_tags;
};

const Patterns& patterns() {
  static const Patterns built = [] {
    const std::string ws(sb_domain::text::kWhiteSpaceClass);
    const std::string digit(sb_domain::text::kDigitClass);
    const std::string marker = "(?:" + digit + "+|[a-z]|note " + digit + "+)";
    Patterns p;
    // Each begins with an escape as an alternative of its own, which a match keeps: an escaped
    // character never begins a marker or a tag.
    const std::string escape = R"((\\.)|)";
    p.footnote_markers = sb_domain::compile_pattern("(?i)" + escape + "<sup>" + ws + R"(*\[)" + marker + R"(\])" + ws +
                                                    "*</sup>|" + R"(\[)" + ws + "*" + marker + ws + R"(*\]\(#[^)]*\))");
    p.inline_tags = sb_domain::compile_pattern("(?i)" + escape + R"(</?(?:sup|sub|pad|span|small|abbr)\b[^>]*>)");
    return p;
  }();
  return built;
}

struct Heading {
  std::size_t level;
  std::string text;
};

std::string joined(const std::vector<Heading>& stack) {
  std::string path;
  for (const Heading& h : stack) {
    if (!path.empty()) path += " > ";
    path += h.text;
  }
  return path;
}

using sb_domain::text::closes_fence;
using sb_domain::text::Fence;
using sb_domain::text::fence_of;

// Follows the code blocks through the lines of `text`, from the state `open` (a block already open
// when its mark is set); calls `line` with each line and whether it is code (fences included).
template <class Line>
void follow_fences(std::string_view text, Fence& open, Line&& line) {
  for (;;) {
    const std::size_t next = text.find('\n');
    std::string_view one = text.substr(0, next);
    if (one.ends_with('\r')) one.remove_suffix(1);
    const std::optional<Fence> fence = fence_of(one);
    if (open.mark == 0) {
      if (fence) open = *fence;
      line(one, fence.has_value());
    } else {
      line(one, true);
      if (closes_fence(open, one)) open = Fence{};
    }
    if (next == std::string_view::npos) return;
    text.remove_prefix(next + 1);
  }
}

// The text between paragraph breaks, a code block whole: the blank lines of its code break no
// paragraph.
std::vector<std::string_view> paragraphs(std::string_view markdown) {
  const std::vector<std::string_view> pieces = split_at_paragraph_breaks(markdown);
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    Fence open;
    const char* begin = pieces[i].data();
    follow_fences(pieces[i], open, [](std::string_view, bool) {});
    while (open.mark != 0 && i + 1 < pieces.size()) follow_fences(pieces[++i], open, [](std::string_view, bool) {});
    out.emplace_back(begin, static_cast<std::size_t>(pieces[i].data() + pieces[i].size() - begin));
  }
  return out;
}

// Where the code of a Markdown text lies, as [begin, end) offsets in order: fenced code blocks
// (their fences included) and code spans. A code span opens at a run of backticks that no
// backslash escapes and closes at the next run of the same length within its paragraph; a run
// left unclosed is text.
struct Range {
  std::size_t begin;
  std::size_t end;
};

bool blank_line_at(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r')) ++at;
  return at >= text.size() || text[at] == '\n';
}

void add_code_spans(std::string_view text, std::size_t at, std::size_t end, std::vector<Range>& out) {
  while (at < end) {
    const char c = text[at];
    if (c == '\\') {
      at += 2;
      continue;
    }
    if (c != '`') {
      ++at;
      continue;
    }
    const std::size_t open = at;
    while (at < end && text[at] == '`') ++at;
    const std::size_t length = at - open;
    std::size_t close = std::string_view::npos;
    for (std::size_t i = at; i < end;) {
      if (text[i] == '`') {
        const std::size_t run = i;
        while (i < end && text[i] == '`') ++i;
        if (i - run == length) {
          close = i;
          break;
        }
        continue;
      }
      if (text[i] == '\n' && blank_line_at(text, i + 1)) break;
      ++i;
    }
    if (close != std::string_view::npos) {
      out.push_back({open, close});
      at = close;
    }
  }
}

std::vector<Range> code_ranges(std::string_view text) {
  std::vector<Range> out;
  Fence open;
  std::size_t prose = 0;        // where the text lines since the last code block begin
  std::size_t block = 0;        // where the open code block begins
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t next = text.find('\n', at);
    if (next == std::string_view::npos) next = text.size();
    std::string_view line = text.substr(at, next - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (open.mark == 0) {
      if (const std::optional<Fence> fence = fence_of(line)) {
        add_code_spans(text, prose, at, out);
        open = *fence;
        block = at;
      }
    } else if (closes_fence(open, line)) {
      out.push_back({block, next});
      open = Fence{};
      prose = next;
    }
    if (next == text.size()) break;
    at = next + 1;
  }
  if (open.mark != 0) {
    out.push_back({block, text.size()});
  } else {
    add_code_spans(text, prose, text.size(), out);
  }
  return out;
}

bool is_ascii_punctuation(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

// Whether the line from `at` is a table's row: "|" first, after the marks of quotes if any.
bool is_row(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == '>' || text[at] == ' ')) ++at;
  return at < text.size() && text[at] == '|';
}

// The text as it reads: outside code, a backslash before ASCII punctuation is the escape the
// writer put there, and goes. In a table row ("|" first on its line) an escaped "|" stays
// escaped, or the row would gain a cell.
std::string literal(std::string_view text) {
  if (text.find('\\') == std::string_view::npos) return std::string(text);
  const std::vector<Range> code = code_ranges(text);
  std::string out;
  out.reserve(text.size());
  std::size_t next_code = 0;
  bool row = is_row(text, 0);
  for (std::size_t i = 0; i < text.size();) {
    if (next_code < code.size() && code[next_code].begin == i) {
      const Range r = code[next_code++];
      out.append(text.substr(r.begin, r.end - r.begin));
      const std::size_t newline = text.substr(r.begin, r.end - r.begin).rfind('\n');
      if (newline != std::string_view::npos) row = is_row(text, r.begin + newline + 1);
      i = r.end;
      continue;
    }
    const char c = text[i];
    if (c == '\n') row = is_row(text, i + 1);
    if (c == '\\' && i + 1 < text.size() && is_ascii_punctuation(text[i + 1]) && !(row && text[i + 1] == '|')) {
      out += text[i + 1];
      i += 2;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

// A heading line's text: the marks after the opening ones, the closing run of "#" (one that a
// space or tab stands before, or the whole text) left out as Markdown leaves it out.
std::string heading_text(std::string_view line) {
  std::string_view heading = orvex_text::trim(line);
  if (heading.find_first_not_of('#') == std::string_view::npos) return {};
  if (heading.back() == '#') {
    const std::size_t before = heading.find_last_not_of('#');
    if (heading[before] == ' ' || heading[before] == '\t') heading = orvex_text::trim(heading.substr(0, before));
  }
  return literal(heading);
}

// The patterns of `clean_markdown` applied to text outside code, escapes passed over whole.
void clean_text(std::string_view text, std::string& out) {
  const Patterns& p = patterns();
  std::string piece(text);
  if (p.footnote_markers) RE2::GlobalReplace(&piece, *p.footnote_markers, R"(\1)");
  if (p.inline_tags) RE2::GlobalReplace(&piece, *p.inline_tags, R"(\1)");
  out += piece;
}

}  // namespace

std::string clean_markdown(std::string_view markdown) {
  if (markdown.find('<') == std::string_view::npos && markdown.find("](#") == std::string_view::npos) {
    return std::string(markdown);
  }
  std::string out;
  out.reserve(markdown.size());
  std::size_t at = 0;
  for (const Range& r : code_ranges(markdown)) {
    clean_text(markdown.substr(at, r.begin - at), out);
    out.append(markdown.substr(r.begin, r.end - r.begin));
    at = r.end;
  }
  clean_text(markdown.substr(at), out);
  return out;
}

std::string strip_links(std::string_view markdown) {
  if (markdown.find('[') == std::string_view::npos) return std::string(markdown);
  const std::vector<Range> code = code_ranges(markdown);
  std::string out;
  out.reserve(markdown.size());
  std::size_t next_code = 0;
  for (std::size_t i = 0; i < markdown.size();) {
    while (next_code < code.size() && code[next_code].begin < i) ++next_code;
    if (next_code < code.size() && code[next_code].begin == i) {
      out.append(markdown.substr(i, code[next_code].end - i));
      i = code[next_code++].end;
      continue;
    }
    const char c = markdown[i];
    if (c == '\\' && i + 1 < markdown.size()) {
      out.append(markdown.substr(i, 2));
      i += 2;
      continue;
    }
    if (c != '[') {
      out += c;
      ++i;
      continue;
    }
    // The "](" that ends the link's text: outside code, not escaped, on the same line.
    std::size_t middle = std::string_view::npos;
    std::size_t inner_code = next_code;
    for (std::size_t j = i + 1; j < markdown.size();) {
      if (inner_code < code.size() && code[inner_code].begin == j) {
        const Range r = code[inner_code++];
        if (markdown.substr(r.begin, r.end - r.begin).find('\n') != std::string_view::npos) break;
        j = r.end;
        continue;
      }
      const char d = markdown[j];
      if (d == '\n') break;
      if (d == '\\') {
        j += 2;
        continue;
      }
      if (d == ']' && j + 1 < markdown.size() && markdown[j + 1] == '(') {
        middle = j;
        break;
      }
      ++j;
    }
    const std::size_t close = middle == std::string_view::npos ? middle : markdown.find(')', middle + 2);
    if (close == std::string_view::npos) {
      out += '[';
      ++i;
      continue;
    }
    out.append(markdown.substr(i + 1, middle - i - 1));
    i = close + 1;
  }
  return out;
}

std::vector<Block> blocks_from_markdown(std::string_view markdown, std::string_view title) {
  std::vector<Block> blocks;
  std::vector<Heading> stack;
  std::int64_t counter = 0;
  // The last heading, while no block stands under it: a heading over nothing (over an embedded
  // player, before the next heading of its rank) is a block of its own, so that its text is kept.
  bool bare_heading = false;
  const auto push = [&](std::string text) {
    const std::string path = joined(stack);
    ++counter;
    blocks.push_back(Block{
        .text = std::move(text),
        .heading = path.empty() ? std::string(title) : path,
        .locator = orvex_json::Object{{"section", orvex_json::Value(path)}, {"para", orvex_json::Value(counter)}},
    });
  };
  const auto close_bare = [&](std::size_t level, bool at_end = false) {
    if (bare_heading && !stack.empty() && stack.back().level >= level && (stack.size() > 1 || !at_end)) {
      push(stack.back().text);
    }
    bare_heading = false;
  };
  for (const std::string_view raw : paragraphs(markdown)) {
    const std::string_view piece = orvex_text::trim(raw);
    if (piece.empty()) continue;
    const std::size_t line_end = piece.find('\n');
    const std::string_view first = piece.substr(0, line_end);
    std::size_t marks = 0;
    while (marks < first.size() && first[marks] == '#') ++marks;
    std::string text;
    if (marks >= 1 && marks <= 6 && marks < first.size() && first[marks] == ' ') {
      close_bare(marks);
      while (!stack.empty() && stack.back().level >= marks) stack.pop_back();
      stack.push_back({marks, heading_text(first.substr(marks))});
      bare_heading = !stack.back().text.empty();
      if (line_end == std::string_view::npos) continue;
      std::string lines;
      std::string_view rest = piece.substr(line_end + 1);
      for (bool first_line = true;; first_line = false) {
        const std::size_t next = rest.find('\n');
        std::string_view line = rest.substr(0, next);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!first_line) lines += '\n';
        lines += line;
        if (next == std::string_view::npos) break;
        rest.remove_prefix(next + 1);
      }
      text = orvex_text::trim(lines);
      if (text.empty()) continue;
    } else {
      text = piece;
    }
    bare_heading = false;
    push(literal(text));
  }
  close_bare(1, true);
  return blocks;
}

Result<Extracted> extract(std::string_view html, std::string_view url) { return extract(html, url, nullptr); }

Result<Extracted> extract(std::string_view html, std::string_view url, Trace* trace) {
  const orvex_html::Parsed page = orvex_html::parse(html, orvex_html::Mode::document, orvex_html::Reading::without_scripts);
  Article article = read_article(page, url, trace);
  if (article.markdown.empty()) return std::unexpected(IngestError::unreadable(std::string(kNoReadableText)));
  const std::string markdown = strip_links(clean_markdown(article.markdown));
  Extracted extracted;
  extracted.title = orvex_text::trim(article.title);
  if (extracted.title.empty()) extracted.title = url;
  extracted.blocks = blocks_from_markdown(markdown, extracted.title);
  if (extracted.blocks.empty()) return std::unexpected(IngestError::unreadable(std::string(kNoReadableText)));
  for (const auto& [key, value] : {std::pair<std::string_view, const std::string*>{"author", &article.byline},
                                   {"site", &article.site},
                                   {"published", &article.published}}) {
    const std::string_view trimmed = orvex_text::trim(*value);
    if (!trimmed.empty()) extracted.meta.push_back(std::string(key), orvex_json::Value(trimmed));
  }
  // A reading that holds a small share of the page's prose is still the page's text, but says so.
  if (article.prose_kept < kSmallShare) {
    const auto percent = static_cast<int>(article.prose_kept * 100.0 + 0.5);
    std::string note = fmt::format("only {}% of the page's text was read", percent);
    ORVEX_LOG_WARN(kTarget, "read a small share of the page's prose url={} share={}%", url, percent);
    extracted.meta.push_back("warning", orvex_json::Value(std::move(note)));
  }
  return extracted;
}

}  // namespace sb_ingest::web
