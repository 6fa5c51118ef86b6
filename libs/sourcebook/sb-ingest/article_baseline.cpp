#include "libs/sourcebook/sb-ingest/article_baseline.h"

#include <unordered_map>
#include <unordered_set>

#include "libs/platform/text/ascii.h"
#include "libs/sourcebook/sb-ingest/article_dom.h"
#include "libs/sourcebook/sb-ingest/article_furniture.h"

namespace sb_ingest::web {
namespace {

// The landmarks of a page that are not its text, by their role.
bool is_chrome_role(const GumboNode* node) {
  const std::string_view role = attribute(node, "role");
  for (const std::string_view chrome : {"navigation", "banner", "contentinfo", "complementary", "search", "menu",
                                        "menubar", "dialog", "alertdialog"}) {
    if (orvex_text::ascii_iequal(role, chrome)) return true;
  }
  return false;
}

bool is_sectioning(GumboTag tag) {
  return one_of(tag, {GUMBO_TAG_ARTICLE, GUMBO_TAG_MAIN, GUMBO_TAG_SECTION, GUMBO_TAG_ASIDE, GUMBO_TAG_NAV});
}

// Blocks the plain reading takes whole.
bool is_text_block(GumboTag tag) {
  return heading_rank(tag) > 0 || one_of(tag, {GUMBO_TAG_P, GUMBO_TAG_UL, GUMBO_TAG_OL, GUMBO_TAG_DL, GUMBO_TAG_TABLE,
                                               GUMBO_TAG_PRE, GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_ADDRESS});
}

// A box whose own text, between its blocks, is this long is a block of text of its own.
constexpr std::size_t kOwnBlock = 200;

// Whether the element is a box around a paragraph's text: it holds text and no block, or text of
// its own, between its blocks, long enough to be a paragraph.
bool holds_text(const GumboNode* node) {
  const GumboVector* children = orvex_html::children_of(node);
  std::size_t own = 0;
  bool blocks = false;
  for (unsigned i = 0; children != nullptr && i < children->length; ++i) {
    const auto* child = static_cast<const GumboNode*>(children->data[i]);
    if (child->type == GUMBO_NODE_TEXT) own += std::string_view(child->v.text.text).size();
    if (child->type == GUMBO_NODE_ELEMENT && is_block_child(child->v.element.tag)) blocks = true;
  }
  return blocks ? own >= kOwnBlock : own > 0;
}

}  // namespace

namespace {

// Every block of the plain reading, in document order.
std::vector<const GumboNode*> plain_blocks(const GumboNode* body) {
  std::vector<const GumboNode*> out;
  if (body == nullptr) return out;
  struct Step {
    const GumboNode* node;
    bool in_section;  // inside an article, main or section: its header and footer are its own
  };
  std::vector<Step> stack{{body, false}};
  while (!stack.empty()) {
    const Step step = stack.back();
    stack.pop_back();
    const GumboNode* node = step.node;
    if (node->type != GUMBO_NODE_ELEMENT) continue;
    const GumboTag tag = node->v.element.tag;
    if (node != body) {
      if (is_dropped_tag(tag) || is_hidden(node) || is_chrome_role(node)) continue;
      // Whole containers of the site's chrome, by the whole words of their names (comments, a
      // sidebar, related links), as the strict scan leaves them out.
      if (is_unlikely(node, tag, false, false)) continue;
      if (one_of(tag, {GUMBO_TAG_ASIDE, GUMBO_TAG_HEADER, GUMBO_TAG_FOOTER}) && !step.in_section) continue;
      if (is_text_block(tag) || (one_of(tag, {GUMBO_TAG_DIV, GUMBO_TAG_SPAN, GUMBO_TAG_TD}) && holds_text(node))) {
        out.push_back(node);
        continue;
      }
    }
    const bool in_section = step.in_section || (is_sectioning(tag) && tag != GUMBO_TAG_ASIDE && tag != GUMBO_TAG_NAV);
    const GumboVector* children = orvex_html::children_of(node);
    for (unsigned i = children != nullptr ? children->length : 0; i > 0; --i) {
      stack.push_back({static_cast<const GumboNode*>(children->data[i - 1]), in_section});
    }
  }
  return out;
}

// How a block reads by itself.
enum class Kind { Bad, Short, NearGood, Good };

// A block this long, of few links, is text whatever stands around it; one this short is judged by
// its neighbours.
constexpr std::size_t kLongBlock = 200;
constexpr std::size_t kShortBlock = 70;
constexpr double kMaxLinks = 0.2;

Kind kind_of(const Element& e) {
  if (e.text == 0) return Kind::Bad;
  if (e.link_density() > kMaxLinks) return Kind::Bad;
  if (e.text >= kLongBlock) return Kind::Good;
  if (e.text < kShortBlock) return Kind::Short;
  return Kind::NearGood;
}

}  // namespace

std::vector<const GumboNode*> baseline_nodes(const Scan& plain, const GumboNode* body) {
  const std::vector<const GumboNode*> blocks = plain_blocks(body);
  std::vector<Kind> kinds;
  std::vector<bool> heading;
  kinds.reserve(blocks.size());
  for (const GumboNode* node : blocks) {
    const Element* e = plain.find(node);
    kinds.push_back(e != nullptr ? kind_of(*e) : Kind::Bad);
    heading.push_back(heading_rank(node->v.element.tag) > 0);
  }
  // The nearest block on a side that reads by itself (neither short nor a heading), or Bad at the
  // page's edge.
  const auto neighbour = [&](std::size_t i, int step) {
    const auto count = static_cast<std::ptrdiff_t>(blocks.size());
    for (std::ptrdiff_t at = static_cast<std::ptrdiff_t>(i) + step; at >= 0 && at < count; at += step) {
      const Kind k = kinds[static_cast<std::size_t>(at)];
      if (k != Kind::Short && !heading[static_cast<std::size_t>(at)]) return k;
    }
    return Kind::Bad;
  };
  std::vector<bool> keep(blocks.size(), false);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const Kind before = neighbour(i, -1);
    const Kind after = neighbour(i, 1);
    switch (kinds[i]) {
      case Kind::Good:
        keep[i] = true;
        break;
      case Kind::NearGood:
        keep[i] = before != Kind::Bad || after != Kind::Bad;
        break;
      case Kind::Short:
        keep[i] = before != Kind::Bad && after != Kind::Bad;
        break;
      case Kind::Bad:
        break;
    }
  }
  // A heading goes with the text it stands over.
  for (std::size_t i = blocks.size(); i-- > 0;) {
    if (!heading[i] || kinds[i] == Kind::Bad) continue;
    for (std::size_t next = i + 1; next < blocks.size(); ++next) {
      if (heading[next] && !keep[next]) continue;
      keep[i] = keep[next];
      break;
    }
  }
  std::vector<const GumboNode*> out;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (keep[i]) out.push_back(blocks[i]);
  }
  return out;
}

namespace {

// Whether two boxes are one, or boxes of one series: the same tag and class at every level up to
// the element that holds both (an article whose paragraphs each stand in a box of their own).
bool of_series(const GumboNode* a, const GumboNode* b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr || attribute(a, "class").empty()) return false;
  while (a != b) {
    if (a == nullptr || b == nullptr || a->type != GUMBO_NODE_ELEMENT || b->type != GUMBO_NODE_ELEMENT) return false;
    if (a->v.element.tag != b->v.element.tag || attribute(a, "class") != attribute(b, "class")) return false;
    a = a->parent;
    b = b->parent;
  }
  return true;
}

// Blocks that hold the article's facts or code rather than its prose.
bool is_list_or_table(GumboTag tag) {
  return one_of(tag, {GUMBO_TAG_UL, GUMBO_TAG_OL, GUMBO_TAG_DL, GUMBO_TAG_TABLE, GUMBO_TAG_PRE});
}

}  // namespace

std::unordered_set<const GumboNode*> furniture_beside_text(const std::vector<ReadNode>& nodes) {
  // The article's blocks in reading order, with what the writer leaves out left out.
  struct Block {
    const GumboNode* node;
    Kind kind;
    bool heading;
  };
  std::vector<Block> blocks;
  for (const ReadNode& read : nodes) {
    std::vector<const GumboNode*> stack{read.node};
    while (!stack.empty()) {
      const GumboNode* node = stack.back();
      stack.pop_back();
      if (node->type != GUMBO_NODE_ELEMENT) continue;
      const Element* e = read.scan->find(node);
      if (e == nullptr || (node != read.node && left_out_inside(*read.scan, node))) continue;
      const GumboTag tag = node->v.element.tag;
      if (is_text_block(tag) || (one_of(tag, {GUMBO_TAG_DIV, GUMBO_TAG_SPAN, GUMBO_TAG_TD}) && holds_text(node))) {
        blocks.push_back({node, kind_of(*e), heading_rank(tag) > 0});
        continue;
      }
      const GumboVector* children = orvex_html::children_of(node);
      for (unsigned i = children != nullptr ? children->length : 0; i > 0; --i) {
        stack.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
      }
    }
  }
  std::unordered_set<const GumboNode*> out;
  std::size_t last = blocks.size();
  for (std::size_t i = blocks.size(); i-- > 0;) {
    if (!blocks[i].heading && blocks[i].kind == Kind::Good) {
      last = i;
      break;
    }
  }
  if (last == blocks.size()) return out;
  // Up to the last long paragraph, a block of links that is no list or table, outside every box
  // that holds the article's paragraphs, is a pointer elsewhere set between them (a teaser of
  // another article, "Read also: …").
  std::unordered_set<const GumboNode*> text_boxes;
  // How many paragraphs, long or of middle length, each box holds.
  std::unordered_map<const GumboNode*, int> paragraphs;
  for (const Block& b : blocks) {
    if (b.heading || (b.kind != Kind::Good && b.kind != Kind::NearGood)) continue;
    text_boxes.insert(b.node->parent);
    ++paragraphs[b.node->parent];
  }
  for (std::size_t i = 0; i < last; ++i) {
    const Block& b = blocks[i];
    if (!b.heading && b.kind == Kind::Bad && !text_boxes.contains(b.node->parent) &&
        !one_of(b.node->v.element.tag, {GUMBO_TAG_UL, GUMBO_TAG_OL, GUMBO_TAG_DL, GUMBO_TAG_TABLE})) {
      out.insert(b.node);
    }
  }
  // Before the first long paragraph, outside the box that holds it and the boxes of its series,
  // the page's edge stands for furniture too: a short line goes only after a block of middle
  // length (a date line, a photograph's credit, the names of the authors are the site's), a block
  // of links never. Headings stand: the headline and subtitle are read there.
  std::size_t first = 0;
  while (blocks[first].heading || blocks[first].kind != Kind::Good) ++first;
  const GumboNode* first_box = blocks[first].node->parent;
  Kind before = Kind::Short;  // as `next` below, on the other side
  for (std::size_t i = 0; i < first; ++i) {
    const Block& b = blocks[i];
    if (!b.heading && !of_series(b.node->parent, first_box) &&
        (b.kind == Kind::Short ? before != Kind::NearGood : b.kind == Kind::Bad)) {
      out.insert(b.node);
    }
    if (b.kind == Kind::Bad || (b.kind != Kind::Short && !b.heading)) before = b.kind;
  }
  // After the last long paragraph, outside the box that holds it, the page's edge stands for
  // furniture. The paragraph's own box goes on with the article's text (a closing line, a
  // sign-off), but for a short line right before a block of links, which introduces them ("Read
  // also:", "Contact:"). A block of middle length goes on with it in a box of the same series, or
  // in a box of paragraphs; one alone in a box of its own is the site's (a subscription prompt, a
  // note on the author, a teaser). Lists, tables and code are the article's facts: one of middle
  // length is text, a short one when one of middle length follows it.
  const GumboNode* box = blocks[last].node->parent;
  // The nearest block after that is neither short nor a heading (a heading of links counts); Short
  // at the edge.
  Kind next = Kind::Short;
  bool next_kept = false;   // whether that block is kept
  bool kept_after = false;  // a kept block follows, before the next heading
  const auto kept_beside_end = [&](const Block& b) {
    const GumboNode* parent = b.node->parent;
    switch (b.kind) {
      case Kind::Short:
        return (next == Kind::NearGood && next_kept) || (parent == box && next != Kind::Bad);
      case Kind::NearGood:
        return is_list_or_table(b.node->v.element.tag) || of_series(parent, box) || paragraphs[parent] >= 2;
      default:
        return of_series(parent, box);
    }
  };
  for (std::size_t i = blocks.size(); i-- > last + 1;) {
    const Block& b = blocks[i];
    bool kept = false;
    if (b.heading) {
      if (!kept_after) out.insert(b.node);
      kept_after = false;
    } else if (kept_beside_end(b)) {
      kept = kept_after = true;
    } else {
      out.insert(b.node);
    }
    if (b.kind == Kind::Bad || (b.kind != Kind::Short && !b.heading)) {
      next = b.kind;
      next_kept = kept;
    }
  }
  return out;
}

std::vector<const GumboNode*> merged(const GumboNode* root, const std::vector<const GumboNode*>& a,
                                     const std::vector<const GumboNode*>& b) {
  std::unordered_set<const GumboNode*> wanted(a.begin(), a.end());
  wanted.insert(b.begin(), b.end());
  std::vector<const GumboNode*> out;
  std::vector<const GumboNode*> stack{root};
  while (!stack.empty() && out.size() < wanted.size()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (wanted.contains(node)) {
      out.push_back(node);
      continue;
    }
    const GumboVector* children = orvex_html::children_of(node);
    for (unsigned i = children != nullptr ? children->length : 0; i > 0; --i) {
      stack.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
    }
  }
  return out;
}

std::size_t prose_length(const Scan& plain, const std::vector<const GumboNode*>& nodes) {
  const std::vector<Element>& elements = plain.elements();
  std::vector<bool> inside(elements.size(), false);
  for (const GumboNode* node : nodes) {
    if (const Element* e = plain.find(node)) inside[static_cast<std::size_t>(e - elements.data())] = true;
  }
  std::size_t held = 0;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const Element& e = elements[i];
    if (!inside[i] && e.parent >= 0 && inside[static_cast<std::size_t>(e.parent)]) inside[i] = true;
    if (!inside[i] || heading_rank(e.tag) > 0 || e.link_density() > kMaxLinks) continue;
    // A block's text, or the text a box holds between its blocks.
    if (!e.block_child && e.text >= kShortBlock) {
      held += e.text - e.links;
    } else if (e.block_child && e.own >= kShortBlock) {
      held += e.own;
    }
  }
  return held;
}

}  // namespace sb_ingest::web
