// Readable text of an HTML page: the page parsed by gumbo (an HTML5 parser, so character references
// are decoded once and a stray "<" stays text), its text nodes walked in document order without
// recursion, block elements turned into line breaks, and the lines trimmed with blank runs collapsed.

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/browser/web/web.h"
#include "libs/platform/html/parse.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"

namespace orvex_browser::web {
namespace {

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
  const orvex_html::Parsed parsed = orvex_html::parse(html);
  return collapse_lines(tree_text(parsed.document(), html.size() / 2));
}

}  // namespace orvex_browser::web
