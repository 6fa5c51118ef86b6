// Readable text of an HTML page: the page parsed by gumbo (an HTML5 parser, so character references
// are decoded once and a stray "<" stays text), its text nodes walked in document order without
// recursion, block elements turned into line breaks, and the lines trimmed with blank runs collapsed.
#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/browser/web/web.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"

namespace orvex_browser::web {
namespace {

// gumbo 0.10.1 has no depth limit and scans the whole stack of open elements for many start tags
// (a "p" in button scope before each div), so a page of 100,000 nested divs parses for minutes.
// Elements nested deeper than this lose their tags (their text stays) before the parse.
constexpr std::size_t kMaxDepth = 256;

bool is_name_char(char c) {
  return c != '>' && c != '/' && c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f';
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::ranges::find(names, name) != names.end();
}

// Elements that never hold others, or whose end tag the parser implies when the next one starts:
// neither nests without bound, so neither counts towards the depth.
bool does_not_nest(std::string_view name) {
  return one_of(name, {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source",
                       "track", "wbr", "keygen", "p", "li", "dt", "dd", "option", "optgroup", "tr", "td", "th",
                       "thead", "tbody", "tfoot", "rb", "rt", "rtc", "rp", "caption", "colgroup", "html", "head",
                       "body"});
}

// Elements whose content is text up to their end tag.
bool holds_raw_text(std::string_view name) {
  return one_of(name, {"script", "style", "xmp", "iframe", "noembed", "noframes", "textarea", "title"});
}

// Where the end tag "</name" starts (any letter case) at or after `from`, or npos.
std::size_t find_end_tag(std::string_view html, std::size_t from, std::string_view name) {
  for (std::size_t at = html.find("</", from); at != std::string_view::npos; at = html.find("</", at + 2)) {
    if (orvex_text::ascii_iequal(html.substr(at + 2, name.size()), name)) return at;
  }
  return std::string_view::npos;
}

// The end of the tag whose name ends at `from`: just after its ">", or the text's end. Quotes count
// only around an attribute value, as the tokenizer reads them.
std::size_t tag_end(std::string_view html, std::size_t from) {
  std::size_t at = from;
  while (at < html.size()) {
    const char c = html[at];
    if (c == '>') return at + 1;
    ++at;
    if (c != '=') continue;
    while (at < html.size() && (html[at] == ' ' || html[at] == '\t' || html[at] == '\n' || html[at] == '\r')) ++at;
    if (at < html.size() && (html[at] == '"' || html[at] == '\'')) {
      const std::size_t close = html.find(html[at], at + 1);
      if (close == std::string_view::npos) return html.size();
      at = close + 1;
    }
  }
  return html.size();
}

// The page with the tags of elements nested deeper than kMaxDepth cut out, found by a light scan of
// its tags (comments and raw text skipped, end tags closing the nearest open element of their name);
// none when nothing is that deep, so the common page is parsed as it is.
std::optional<std::string> cap_depth(std::string_view html) {
  std::vector<std::string> open;  // kept elements, outermost first
  std::vector<std::string> cut;   // elements whose start tag was cut, outermost first
  std::size_t foreign = 0;        // open svg and math elements: there "/>" closes the element
  std::vector<std::pair<std::size_t, std::size_t>> cuts;
  std::size_t at = 0;
  while ((at = html.find('<', at)) != std::string_view::npos) {
    const std::size_t start = at;
    if (html.substr(at, 4) == "<!--") {
      const std::size_t close = html.find("-->", at + 4);
      if (close == std::string_view::npos) break;
      at = close + 3;
      continue;
    }
    if (at + 1 < html.size() && (html[at + 1] == '!' || html[at + 1] == '?')) {
      at = tag_end(html, at + 2);
      continue;
    }
    const bool closing = at + 1 < html.size() && html[at + 1] == '/';
    std::size_t name_at = at + (closing ? 2 : 1);
    if (name_at >= html.size() || !is_ascii_letter(html[name_at])) {
      at = name_at;
      continue;
    }
    std::size_t name_end = name_at;
    while (name_end < html.size() && is_name_char(html[name_end])) ++name_end;
    const std::string name = orvex_text::ascii_lower(html.substr(name_at, name_end - name_at));
    at = tag_end(html, name_end);
    if (closing) {
      if (!cut.empty() && cut.back() == name) {
        cut.pop_back();
        cuts.emplace_back(start, at);
        continue;
      }
      const auto match = std::ranges::find(open.rbegin(), open.rend(), name);
      if (match == open.rend()) continue;
      const auto keep = static_cast<std::size_t>(open.rend() - match) - 1;
      for (std::size_t i = keep; i < open.size(); ++i) {
        if (open[i] == "svg" || open[i] == "math") --foreign;
      }
      open.resize(keep);
      continue;
    }
    if (name == "plaintext") break;
    if (holds_raw_text(name)) {
      const std::size_t close = find_end_tag(html, at, name);
      if (close == std::string_view::npos) break;
      at = close;
      continue;
    }
    const bool self_closed = foreign > 0 && at >= 2 && html[at - 1] == '>' && html[at - 2] == '/';
    if (self_closed || does_not_nest(name)) continue;
    if (open.size() < kMaxDepth) {
      if (name == "svg" || name == "math") ++foreign;
      open.push_back(name);
    } else {
      cut.push_back(name);
      cuts.emplace_back(start, at);
    }
  }
  if (cuts.empty()) return std::nullopt;
  std::string out;
  out.reserve(html.size());
  std::size_t from = 0;
  for (const auto& [begin, end] : cuts) {
    out.append(html.substr(from, begin - from));
    from = end;
  }
  out.append(html.substr(from));
  return out;
}

// The parse's memory: gumbo allocates through these, and all of it is released at once. gumbo's own
// destroy walks the tree recursively, so a deep tree would exhaust the thread's stack there.
class Arena {
 public:
  static void* allocate(void* arena, std::size_t size) { return static_cast<Arena*>(arena)->take(size); }
  static void release(void*, void*) {}

 private:
  static constexpr std::size_t kBlock = 256 * 1024;
  static constexpr std::size_t kAlign = alignof(std::max_align_t);

  void* take(std::size_t size) {
    size = (size + kAlign - 1) / kAlign * kAlign;
    if (size > kBlock / 4) return blocks_.emplace_back(std::make_unique_for_overwrite<std::byte[]>(size)).get();
    if (left_ < size) {
      next_ = blocks_.emplace_back(std::make_unique_for_overwrite<std::byte[]>(kBlock)).get();
      left_ = kBlock;
    }
    void* at = next_;
    next_ += size;
    left_ -= size;
    return at;
  }

  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::byte* next_ = nullptr;
  std::size_t left_ = 0;
};

// Elements whose content never reaches the text.
bool is_dropped(GumboTag tag) {
  return tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_TEMPLATE || tag == GUMBO_TAG_NOSCRIPT ||
         tag == GUMBO_TAG_HEAD;
}

// Elements set off from their neighbours by a line break before and after.
bool is_block(GumboTag tag) {
  static constexpr std::array kBlocks{GUMBO_TAG_P,       GUMBO_TAG_DIV,     GUMBO_TAG_BR,     GUMBO_TAG_LI,
                                      GUMBO_TAG_TR,      GUMBO_TAG_H1,      GUMBO_TAG_H2,     GUMBO_TAG_H3,
                                      GUMBO_TAG_H4,      GUMBO_TAG_H5,      GUMBO_TAG_H6,     GUMBO_TAG_SECTION,
                                      GUMBO_TAG_ARTICLE, GUMBO_TAG_HEADER,  GUMBO_TAG_FOOTER, GUMBO_TAG_BLOCKQUOTE,
                                      GUMBO_TAG_PRE};
  return std::ranges::find(kBlocks, tag) != kBlocks.end();
}

// The text of the tree in document order, a line break around each block element (one for a br,
// which has no end). The walk keeps its own stack: a deep tree must not exhaust the thread's.
std::string tree_text(const GumboNode* root, std::size_t reserve) {
  struct Step {
    const GumboNode* node;
    bool closing;  // the line break after a block element's content
  };
  std::string out;
  out.reserve(reserve);
  std::vector<Step> steps{{root, false}};
  while (!steps.empty()) {
    const Step step = steps.back();
    steps.pop_back();
    if (step.closing) {
      out += '\n';
      continue;
    }
    const GumboNode* node = step.node;
    const GumboVector* children = nullptr;
    switch (node->type) {
      case GUMBO_NODE_DOCUMENT:
        children = &node->v.document.children;
        break;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        const GumboTag tag = node->v.element.tag;
        if (is_dropped(tag)) continue;
        if (is_block(tag)) {
          out += '\n';
          if (tag != GUMBO_TAG_BR) steps.push_back({node, true});
        }
        children = &node->v.element.children;
        break;
      }
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_CDATA:
      case GUMBO_NODE_WHITESPACE:
        out += node->v.text.text;
        continue;
      case GUMBO_NODE_COMMENT:
        continue;
    }
    for (unsigned i = children->length; i > 0; --i) {
      steps.push_back({static_cast<const GumboNode*>(children->data[i - 1]), false});
    }
  }
  return out;
}

// Each line trimmed, at most one empty line in a row, the whole trimmed.
std::string collapse_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool last_empty = false;
  bool any = false;
  while (true) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = orvex_text::trim(line);
    if (!line.empty() || !any || !last_empty) {
      if (any) out += '\n';
      out += line;
      any = true;
      last_empty = line.empty();
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::string(orvex_text::trim(out));
}

}  // namespace

bool looks_like_html(std::string_view text) {
  const std::string head = orvex_text::ascii_lower(orvex_text::trim_start(text).substr(0, 14));
  return head.starts_with("<!doctype html") || head.starts_with("<html");
}

std::string readable_text(std::string_view html) {
  const std::optional<std::string> capped = cap_depth(html);
  const std::string_view page = capped ? std::string_view(*capped) : html;
  // Parse errors are of no use here, and gumbo copies the stack of open elements into each one it
  // records: unlimited, a deep page costs memory by the square of its depth.
  Arena arena;
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &Arena::allocate;
  options.deallocator = &Arena::release;
  options.userdata = &arena;
  options.max_errors = 0;
  const GumboOutput* output = gumbo_parse_with_options(&options, page.data(), page.size());
  return collapse_lines(tree_text(output->document, page.size() / 2));
}

}  // namespace orvex_browser::web
