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

// The nodes of both lists in document order, each once, none inside another: the outermost of
// nested ones stands for them.
std::vector<const GumboNode*> merged(const GumboNode* root, const std::vector<const GumboNode*>& a,
                                     const std::vector<const GumboNode*>& b);

// The prose the nodes hold, in characters: the text outside links of the paragraphs inside them
// that are long enough and not mostly links.
std::size_t prose_length(const Scan& plain, const std::vector<const GumboNode*>& nodes);

}  // namespace sb_ingest::web
