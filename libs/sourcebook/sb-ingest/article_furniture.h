// What of a page is the site's furniture rather than its article: the elements the scan leaves out
// before anything is scored, and the blocks inside the article's region that are left out as it is
// written. The one place that decides it.
#pragma once

#include <re2/re2.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/html/parse.h"
#include "libs/sourcebook/sb-ingest/article_region.h"

namespace sb_ingest::web {

// A pattern, ignoring case, that matches one of the words (alternatives of "|") as a whole word
// of a class or id: between the start or end and a character that is no letter or digit
// ("site-footer", "nav_main", "sidebar left"), never inside another word ("ltx_guessed_headers",
// "tabList__CuJ", "table-scroll").
std::unique_ptr<RE2> whole_words(std::string_view alternatives);

// Whether a pattern made by `whole_words` finds one of its words in a class or id text.
bool matches(const std::unique_ptr<RE2>& re, std::string_view text);

// The elements that frame a page and whose names never make them furniture: html, body, article, main.
bool is_structural(GumboTag tag);

// The value lower-cased, without the word.
std::string without_word(std::string_view value, std::string_view word);

// Whether the scan leaves the element out, with its content, before anything is scored.
bool is_unlikely(const GumboNode* node, GumboTag tag, bool in_table, bool thread);

// Whether an element inside the article is site furniture by where it stands and what it is made
// of: skip links, tab labels, a box of controls or a prompt closed by its button, a note's ways
// back; and a byline, a date line or an author's box outside every line of text, which the page's
// facts already hold (who wrote a post of a thread stays with the post).
bool is_furniture(const Element& e);

// Whether the node, inside the article's region, is left out as the article is written: what the
// scan left out, furniture, and containers that read as navigation or boilerplate.
bool left_out_inside(const Scan& scan, const GumboNode* node);

// The text the nodes show as the article is written, in characters (white space runs counted
// once): what the scan kept inside them, without what is left out inside.
std::size_t shown_length(const Scan& scan, const std::vector<const GumboNode*>& nodes);

// Whether a class or id names a byline.
bool names_byline(std::string_view names);

}  // namespace sb_ingest::web
