#include "libs/sourcebook/sb-ingest/web.h"

#include <re2/re2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "libs/platform/html/parse.h"
#include "libs/platform/text/white_space.h"
#include "libs/sourcebook/sb-domain/pattern.h"
#include "libs/sourcebook/sb-domain/text.h"
#include "libs/sourcebook/sb-ingest/article.h"
#include "libs/sourcebook/sb-ingest/paragraph_break.h"

namespace sb_ingest::web {
namespace {

using sb_domain::model::Block;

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
    p.footnote_markers = sb_domain::compile_pattern("(?i)<sup>" + ws + R"(*\[)" + marker + R"(\])" + ws + "*</sup>|" + R"(\[)" + ws +
                                 "*" + marker + ws + R"(*\]\(#[^)]*\))");
    p.inline_tags = sb_domain::compile_pattern(R"((?i)</?(?:sup|sub|pad|span|small|abbr)\b[^>]*>)");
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

// The code block a line opens or closes: a fence of three or more backticks or tildes, indented by
// at most three spaces.
struct Fence {
  char mark = 0;  // none open
  std::size_t length = 0;
};

std::optional<Fence> fence_of(std::string_view line) {
  std::size_t at = 0;
  while (at < 3 && at < line.size() && line[at] == ' ') ++at;
  if (at == line.size() || (line[at] != '`' && line[at] != '~')) return std::nullopt;
  const char mark = line[at];
  const std::size_t end = line.find_first_not_of(mark, at);
  const std::size_t length = (end == std::string_view::npos ? line.size() : end) - at;
  if (length < 3) return std::nullopt;
  // A backtick fence's info string holds no backtick.
  if (mark == '`' && end != std::string_view::npos && line.find('`', end) != std::string_view::npos) {
    return std::nullopt;
  }
  return Fence{mark, length};
}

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
      // A closing fence: the opening's mark, at least as long, nothing after it.
      if (fence && fence->mark == open.mark && fence->length >= open.length &&
          orvex_text::trim(one).find_first_not_of(open.mark) == std::string_view::npos) {
        open = Fence{};
      }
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

// The text as it reads: a "\#" that begins a line of text (after a list item's mark, if any) is the
// escaped "#" it stands for. Code is left as it is.
std::string literal(std::string_view text) {
  if (text.find("\\#") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  Fence open;
  bool first = true;
  follow_fences(text, open, [&](std::string_view line, bool code) {
    if (!std::exchange(first, false)) out += '\n';
    if (!code) {
      std::size_t mark = 0;
      if (line.starts_with("- ")) {
        mark = 2;
      } else if (const std::size_t digits = line.find_first_not_of("0123456789");
                 digits != 0 && digits != std::string_view::npos && line.substr(digits).starts_with(". ")) {
        mark = digits + 2;
      }
      if (line.substr(mark).starts_with("\\#")) {
        out += line.substr(0, mark);
        line.remove_prefix(mark + 1);
      }
    }
    out += line;
  });
  return out;
}

}  // namespace

std::string clean_markdown(std::string_view markdown) {
  std::string text(markdown);
  const Patterns& p = patterns();
  if (p.footnote_markers) RE2::GlobalReplace(&text, *p.footnote_markers, "");
  if (p.inline_tags) RE2::GlobalReplace(&text, *p.inline_tags, "");
  return text;
}

std::string strip_links(std::string_view markdown) {
  std::string out;
  out.reserve(markdown.size());
  std::string_view rest = markdown;
  for (;;) {
    const std::size_t open = rest.find('[');
    if (open == std::string_view::npos) {
      out += rest;
      return out;
    }
    out += rest.substr(0, open);
    const std::string_view after = rest.substr(open + 1);
    const std::size_t middle = after.find("](");
    if (middle != std::string_view::npos) {
      const std::string_view link_text = after.substr(0, middle);
      const std::size_t close = after.find(')', middle + 2);
      if (link_text.find('\n') == std::string_view::npos && close != std::string_view::npos) {
        out += link_text;
        rest = after.substr(close + 1);
        continue;
      }
    }
    out += '[';
    rest = after;
  }
}

std::vector<Block> blocks_from_markdown(std::string_view markdown, std::string_view title) {
  std::vector<Block> blocks;
  std::vector<Heading> stack;
  std::int64_t counter = 0;
  for (const std::string_view raw : paragraphs(markdown)) {
    const std::string_view piece = orvex_text::trim(raw);
    if (piece.empty()) continue;
    const std::size_t line_end = piece.find('\n');
    const std::string_view first = piece.substr(0, line_end);
    std::size_t marks = 0;
    while (marks < first.size() && first[marks] == '#') ++marks;
    std::string text;
    if (marks >= 1 && marks <= 6 && marks < first.size() && first[marks] == ' ') {
      std::string_view heading = orvex_text::trim(first.substr(marks));
      while (!heading.empty() && heading.front() == '#') heading.remove_prefix(1);
      while (!heading.empty() && heading.back() == '#') heading.remove_suffix(1);
      heading = orvex_text::trim(heading);
      while (!stack.empty() && stack.back().level >= marks) stack.pop_back();
      stack.push_back({marks, std::string(heading)});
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
    const std::string path = joined(stack);
    ++counter;
    blocks.push_back(Block{
        .text = literal(text),
        .heading = path.empty() ? std::string(title) : path,
        .locator = orvex_json::Object{{"section", orvex_json::Value(path)}, {"para", orvex_json::Value(counter)}},
    });
  }
  return blocks;
}

Result<Extracted> extract(std::string_view html, std::string_view url) {
  const orvex_html::Parsed page = orvex_html::parse(html);
  Article article = read_article(page, url);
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
  return extracted;
}

}  // namespace sb_ingest::web
