#include "libs/sourcebook/sb-ingest/web.h"

#include <re2/re2.h>

#include <cstdint>
#include <memory>
#include <utility>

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
  for (const std::string_view raw : split_at_paragraph_breaks(markdown)) {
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
        .text = std::move(text),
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
