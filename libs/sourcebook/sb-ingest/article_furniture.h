// What of a page is the site's furniture rather than its article: the elements the scan leaves out
// before anything is scored (class and id words choose the region, never what goes inside it), and
// the few rules by which a node inside the article's region is left out as it is written. The one
// place that decides it.
#pragma once

#include <re2/re2.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "libs/platform/html/parse.h"
#include "libs/platform/url/url.h"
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

// Why a node inside the article's region is left out as the article is written. Inside the
// region every block that shows text is kept, in order; only these go, each a whole element known
// by its tag, role and make-up:
// - ShowsNothing: hidden by its markup or style, scripts, styles, templates, the marks of a
//   footnote's ways back, a slot's label beside the empty frame it labels, a counter the page marks
//   in its own data as its statistics, a noscript box that holds no paragraph of prose;
// - Landmark: the page's navigation, search, banner and foot (a header or footer of the page, not
//   of an article, section or quote), an aside beside the page's text, dialogs and what the page
//   shows as modal (a consent overlay), a link that skips to the page's text;
// - Control: a button, field or tab's label, which shows no text of the page (a button that opens
//   content, in a summary or saying what it expands or controls, is that content's heading and
//   stays); Controls: a box of controls and the few words that ask for them;
// - Links: a box of the layout made wholly of links to other pages (a teaser set, a post's
//   actions), never a list, table or paragraph;
// - at the region's two edges only, before its first block of text or after its last: boxes of
//   links to other pages (EdgeLinks; at the end with the heading over them), of controls
//   (EdgeControls), whole containers whose class or id names them as the site's chrome
//   (EdgeNamed, only a box with no paragraph of prose: a newsletter form, a sidebar's list after
//   the text), after the region's
//   last long paragraph the whole boxes that follow the boxes holding it, outside their series,
//   with no list, table, code or two paragraphs of their own (EdgeAfterText: a subscription
//   prompt, a copyright note), and at the front the short lines, or boxes of a line or two, that
//   the template marks with a class or id, two at most (EdgeLine: a byline, a date line, a counter
//   of views), and at the end the headings over nothing of the region (EdgeHeading: the title of
//   the teasers or comments that follow it outside).
// Nothing else between the region's first and last block of text goes, whatever its words, class
// or id, length, shape or place.
enum class Removal {
  None,
  ShowsNothing,
  Landmark,
  Control,
  Controls,
  Links,
  EdgeLine,
  EdgeNamed,
  EdgeAfterText,
  EdgeLinks,
  EdgeControls,
  EdgeHeading
};

// The rule's name, as a reading's trace gives it.
std::string_view removal_name(Removal removal);

// Which of the first two rules leaves the node out inside the region, judged by the scan it was
// read with (what the scan left out shows nothing); None for a node that is kept.
Removal removal_inside(const Scan& scan, const GumboNode* node);

// Whether the node, inside the article's region, is left out as the article is written.
bool left_out_inside(const Scan& scan, const GumboNode* node);

// The boxes of links or of controls that stand at the region's two edges, outside its run of text,
// each with its rule; `base` is the page's address. None when the region holds no block of text
// beside such boxes (a page that is a list of links is read whole). In a thread, comments are
// text, whatever they are named.
std::unordered_map<const GumboNode*, Removal> edge_boxes(const Scan& scan, const std::vector<const GumboNode*>& region,
                                                         const std::optional<orvex_url::Url>& base,
                                                         bool thread = false);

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

// The text the nodes show as the article is written, in characters (white space runs counted
// once): what the scan kept inside them, without what is left out inside.
std::size_t shown_length(const Scan& scan, const std::vector<const GumboNode*>& nodes);

// Whether fields or buttons stand below the node (a form, a dialog's box to tick).
bool holds_controls(const GumboNode* node);

// Whether a class or id names a byline.
bool names_byline(std::string_view names);

}  // namespace sb_ingest::web
