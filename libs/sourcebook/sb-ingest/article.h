// Finding a page's article and writing it as Markdown: the readable part of sb_ingest::web.
//
// A page flows once: parsed, its article's region chosen, its headline found, its blocks written.
//
// The region (article_region.h) is the element holding the page's prose, found as readers of the
// web commonly find it: paragraphs score by their length and commas, a paragraph's score going to
// its parent, half of it to its grandparent and a share to the three ancestors above; link-heavy
// candidates lose in proportion; class and id words weigh for and against, and the strict scan
// leaves out whole containers they name as the site's chrome; the best is taken with the siblings
// that score close to it or read as prose, the headings over them, the lists and tables of its own
// facts beside it and its article's header. That strict reading is not trusted alone: when it
// finds little, the page is read again with the names trusted less; when it leaves out a fifth of
// the page's prose, the element holding most of that prose is read whole instead where that reads
// more; a thread of a question and its answers is read whole with its comments; when it holds less
// than a third of the prose of the plain reading (article_baseline.h), it is widened by that
// reading's blocks; and when the markup shows far less than the page's own linked-data copy of its
// article body, that copy is the text. The page's one main element bounds the reading unless the
// page's prose goes on outside it. Region nodes that are siblings take what stands between them.
//
// Inside the region every block that shows text is kept, in order (article_furniture.h's
// `Removal`): what shows nothing, the page's landmarks, and at the region's two edges whole boxes
// of links or of controls go; nothing else, whatever its words, class, length, shape or place. The
// headline above the article, outside it, is written first when none is inside. The reading of
// figures, formulas, footnotes, tables and lists is article_blocks.h's, the writing
// article_markdown.h's. Every walk keeps its own stack: a deep tree must not exhaust the thread's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/html/parse.h"

namespace sb_ingest::web {

struct Article {
  std::string title;
  std::string byline;
  std::string site;
  std::string published;
  // Empty when the page shows no readable text.
  std::string markdown;
  // The share of the page's prose, as the plain reading finds it, that the reading holds: from 0
  // to 1, and 1 for a page without prose or read from its linked data.
  double prose_kept = 1.0;
};

// What a reading left out of its region, for tests and diagnostics: each node left out inside the
// region with the rule that left it out and the text it holds (hidden text too), and the text of
// the whole region, so that text missing from the article can be told apart as left out by a rule,
// outside the region, or lost.
struct LeftOut {
  std::string rule;
  std::string text;
};
struct Trace {
  std::vector<LeftOut> left_out;
  std::string region;
  // The article is the page's linked-data copy of its body, not its markup.
  bool linked_data = false;
};

Article read_article(const orvex_html::Parsed& page, std::string_view url, Trace* trace = nullptr);

}  // namespace sb_ingest::web
