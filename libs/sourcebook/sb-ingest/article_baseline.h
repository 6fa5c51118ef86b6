// The plain reading of a page, beside the region scoring. Its blocks are every paragraph, heading,
// list, table, quote and code block of the body, in document order, outside the page's
// navigation, its header and footer (those of the page, not of an article or section inside it),
// its asides, its hidden parts and the whole containers of the site's chrome that the strict scan
// leaves out (comments, a sidebar, related links). Each block is judged by its length and its
// share of links and then by its neighbours, as a reader's eye judges paragraphs: long ones of few
// links are text, those of middle length too unless furniture stands on both sides, short ones
// only between text; link lists are not. No class or id weighs for or against a block: the main
// reading is measured against this one, and widened by it when it holds clearly less of the
// page's prose.
#pragma once

#include <cstddef>
#include <unordered_set>
#include <vector>

#include "libs/platform/html/parse.h"
#include "libs/sourcebook/sb-ingest/article_region.h"

namespace sb_ingest::web {

// The blocks of the plain reading that are text, in document order, none inside another. The scan
// is one that leaves nothing out by its names.
std::vector<const GumboNode*> baseline_nodes(const Scan& plain, const GumboNode* body);

// The blocks of an article's reading that stand before its first long paragraph or after its
// last, outside the box that holds it and the boxes of its series (the same tag and class up to
// where they meet), and read as the site's rather than the article's, as a reader's eye parts a
// page's text from what stands around it: before the text, short lines and link-heavy blocks with
// no block of middle length beside them on the side of the text (a date line, a photograph's
// credit, the authors' names); after it, short lines and link-heavy blocks (a "more on this" line
// over its links, a contact line), a paragraph of middle length alone in a box of its own (a
// subscription prompt, a note on the author) while one in a box of paragraphs, and lists, tables
// and code, are text; the headings after the text over nothing kept, and, in the last paragraph's
// own box, a short line right before a block of links; and, up to the last long paragraph, a
// block of links that is no list or table outside every box of the article's paragraphs (a teaser
// set between them). Each node is judged by the scan it was read with.
struct ReadNode {
  const GumboNode* node;
  const Scan* scan;
};
std::unordered_set<const GumboNode*> furniture_beside_text(const std::vector<ReadNode>& nodes);

// The nodes of both lists in document order, each once, none inside another: the outermost of
// nested ones stands for them.
std::vector<const GumboNode*> merged(const GumboNode* root, const std::vector<const GumboNode*>& a,
                                     const std::vector<const GumboNode*>& b);

// The prose the nodes hold, in characters: the text outside links of the paragraphs inside them
// that are long enough and not mostly links.
std::size_t prose_length(const Scan& plain, const std::vector<const GumboNode*>& nodes);

}  // namespace sb_ingest::web
