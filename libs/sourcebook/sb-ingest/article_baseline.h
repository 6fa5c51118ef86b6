// The plain reading of a page, beside the region scoring. Its blocks are every paragraph, heading,
// list, table, quote and code block of the body, in document order, outside the page's
// navigation, its header and footer (those of the page, not of an article or section inside it),
// its asides, hidden parts and the whole containers of the site's chrome the
// strict scan leaves out (comments, a sidebar, related links); each block is judged by its length and its share of links and then
// by its neighbours, as a reader's eye judges paragraphs: long ones of few links are text, short
// ones go with the text around them, link lists and short lines among them do not. It weighs no
// class or id: the main reading is measured against it, and it is the reading when the main one
// holds clearly less of the page's prose.
#pragma once

#include <cstddef>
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
