// What of a page is the site's furniture rather than its article: the elements the scan leaves out
// before anything is scored, and the blocks inside the article's region that are left out as it is
// written. The one place that decides it.
#pragma once

#include <re2/re2.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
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

// How a block reads by itself, by its length and its share of links: of no text or mostly links,
// short (judged by its neighbours), of middle length, or long (text whatever stands around it).
enum class BlockKind { Bad, Short, NearGood, Good };
BlockKind kind_of(const Element& e);

// A block shorter than this is judged by its neighbours; one of a greater share of links than
// this is no text.
inline constexpr std::size_t kShortBlock = 70;
inline constexpr double kMaxLinks = 0.2;

// Blocks read whole: paragraphs, headings, lists, tables, code, quotes, addresses.
bool is_text_block(GumboTag tag);

// Whether the element is a box around a paragraph's text: it holds text and no block, or text of
// its own, between its blocks, long enough to be a paragraph.
bool holds_text(const GumboNode* node);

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

// The text the nodes show as the article is written, in characters (white space runs counted
// once): what the scan kept inside them, without what is left out inside.
std::size_t shown_length(const Scan& scan, const std::vector<const GumboNode*>& nodes);

// Whether a class or id names a byline.
bool names_byline(std::string_view names);

}  // namespace sb_ingest::web
