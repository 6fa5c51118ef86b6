// Finding a page's article and writing it as Markdown: the readable part of sb_ingest::web.
//
// The article is found as readers of the web commonly find it. Elements that are unlikely to be
// content by their class or id (comments, footers, sidebars, menus, navigation, sharing, ads) are
// dropped unless a word of content is also there; paragraphs score by their length and commas; a
// paragraph's score goes to its parent and half of it to its grandparent, which start from the
// weight of their tag, class and id; link-heavy candidates lose in proportion. The best candidate
// is taken with those of its siblings that score close to it or read as prose (a paragraph, or a
// block of paragraphs of its own whose class weighs not against it), and the headings over them.
// A level-1 heading before them that the page's title names is written first when they hold none.
//
// The Markdown leaves out images, scripts, styles, navigation, asides, noscript, templates, SVG,
// frames and forms with all their content, and of a figure everything but its caption; a formula
// is its text. Headings are "#"×level and a space; paragraphs are separated by blank lines; a list
// is one block, its items "- ", "1. " (numbered and lettered as the page numbers them) with nested
// lists indented under them; a term's definitions follow it on lines of ": "; quotes are "> ";
// tables are rows of "|" with merged cells repeated into every place they cover; code blocks are
// fenced with their language; superscripts and subscripts read "10^19", "H_2O". Links are inline
// `[text](target)`, the target read against the page's address; a link into the page itself is
// its text, a footnote's reference none. Text of the page that Markdown would read as its own
// syntax is escaped with a backslash. Every walk keeps its own stack: a deep tree must not exhaust
// the thread's.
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
};

Article read_article(const orvex_html::Parsed& page, std::string_view url);

}  // namespace sb_ingest::web
