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

}  // namespace

std::vector<const GumboNode*> baseline_nodes(const Scan& plain, const GumboNode* body) {
  const std::vector<const GumboNode*> blocks = plain_blocks(body);
  std::vector<BlockKind> kinds;
  std::vector<bool> heading;
  kinds.reserve(blocks.size());
  for (const GumboNode* node : blocks) {
    const Element* e = plain.find(node);
    kinds.push_back(e != nullptr ? kind_of(*e) : BlockKind::Bad);
    heading.push_back(heading_rank(node->v.element.tag) > 0);
  }
  // The nearest block on a side that reads by itself (neither short nor a heading), or Bad at the
  // page's edge.
  const auto neighbour = [&](std::size_t i, int step) {
    const auto count = static_cast<std::ptrdiff_t>(blocks.size());
    for (std::ptrdiff_t at = static_cast<std::ptrdiff_t>(i) + step; at >= 0 && at < count; at += step) {
      const BlockKind k = kinds[static_cast<std::size_t>(at)];
      if (k != BlockKind::Short && !heading[static_cast<std::size_t>(at)]) return k;
    }
    return BlockKind::Bad;
  };
  std::vector<bool> keep(blocks.size(), false);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const BlockKind before = neighbour(i, -1);
    const BlockKind after = neighbour(i, 1);
    switch (kinds[i]) {
      case BlockKind::Good:
        keep[i] = true;
        break;
      case BlockKind::NearGood:
        keep[i] = before != BlockKind::Bad || after != BlockKind::Bad;
        break;
      case BlockKind::Short:
        keep[i] = before != BlockKind::Bad && after != BlockKind::Bad;
        break;
      case BlockKind::Bad:
        break;
    }
  }
  // A heading goes with the text it stands over.
  for (std::size_t i = blocks.size(); i-- > 0;) {
    if (!heading[i] || kinds[i] == BlockKind::Bad) continue;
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
