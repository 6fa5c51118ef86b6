// Finding a page's article and writing it as Markdown: the readable part of sb_ingest::web.
//
// The article is found as readers of the web commonly find it. Elements that are unlikely to be
// content by their class or id (comments, footers, sidebars, menus, navigation, sharing, ads) are
// dropped unless a word of content is also there; paragraphs score by their length and commas; a
// paragraph's score goes to its parent and half of it to its grandparent, which start from the
// weight of their tag, class and id; link-heavy candidates lose in proportion. The best candidate
// is taken with those of its siblings that score close to it (or read as prose).
//
// The Markdown leaves out images, scripts, styles, figures, navigation, asides, noscript,
// templates, SVG, frames and forms with all their content. Headings are "#"×level and a space;
// paragraphs and list items are separated by blank lines; lists use "- " and "1. "; links are
// inline `[text](target)`, the target read against the page's address (an anchor in the page kept
// as written). Every walk keeps its own stack: a deep tree must not exhaust the thread's.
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
