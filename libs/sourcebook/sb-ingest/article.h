// Finding a page's article and writing it as Markdown: the readable part of sb_ingest::web.
//
// The article is found as readers of the web commonly find it (article_region.h): elements whose
// class or id names, as whole words, a container of the site's chrome are dropped unless a word of
// content is also there or they hold the page's main part or headline; paragraphs score by their
// length and commas, a paragraph's score going to its parent, half of it to its grandparent and a
// share to the three ancestors above; link-heavy candidates lose in proportion; the best is taken
// with the siblings that score close to it or read as prose, the headings over them, the lists and
// tables of its own facts beside it and its article's header. That strict reading is not trusted
// alone: when it finds little, the page is read again with the names trusted less; when it leaves
// out a fifth of the page's prose, the element holding most of that prose is read whole instead
// where that reads more; a thread of a question and its answers is read whole with its comments;
// when it holds less than a third of the prose of the plain reading (article_baseline.h), it is
// widened by that reading's blocks; and when the markup shows far less than the page's own
// linked-data copy of its article body, that copy is the text. What stands before the reading's first
// long paragraph or after its last, outside the box that holds it, is judged as the page's edge
// (article_baseline.h): short lines and blocks of links there are the site's. The headline above the article, outside
// it, is written first when none is inside.
//
// What is furniture, in the scan and inside the article, is article_furniture.h's: decided by
// where a block stands and what it is made of, never by the words of its text. The Markdown
// (article_markdown.h) leaves out what the scan left out and that furniture; the reading of
// figures, formulas, footnotes, tables and lists is article_blocks.h's. A page flows once: parsed,
// its region chosen and widened, its headline found, its blocks written.
// Every walk keeps its own stack: a deep tree must not exhaust the thread's.
#pragma once

#include <string>
#include <string_view>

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

Article read_article(const orvex_html::Parsed& page, std::string_view url);

}  // namespace sb_ingest::web
