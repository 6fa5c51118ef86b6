// Reading the blocks of an article that need more than their text: footnote references, formulas,
// code blocks' languages, tables that lay out blocks and their merged cells, lists and their
// numbers, terms, figures, ruby, superscripts and form fields. The Markdown writer
// (article_markdown.h) asks these and writes what they read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/html/parse.h"

namespace sb_ingest::web {

// Whether the text is letters and digits alone (`only`), or holds one at least; signs and
// punctuation beyond ASCII are no letters.
bool letters_and_digits(std::string_view text, bool only);

// A link into the page itself ("#section"), which the Markdown writes as its text.
bool is_anchor_link(const GumboNode* node);

// A link into the page that shows no letter or digit: a heading's or paragraph's permalink ("¶",
// "#", "🔗"), a way back ("↩"). It is no text of the page.
bool is_permalink(const GumboNode* node);

// A reference to a footnote, which the text reads without: a superscript mark that is bracketed
// or links into the page ("<sup>[2]</sup>", "<sup><a href='#fn1'>1</a></sup>"), or a bracketed mark
// that links into the page.
bool is_note_reference(const GumboNode* node);

// The text of a formula: its written form, else its characters.
std::string formula_text(const GumboNode* math);

// The text of a formula as encyclopedia pages write it: a box holding the formula's MathML, kept
// hidden for readers that read it, beside an image of the formula whose alternative text is its
// source. The text is written once: the MathML's written form, else the image's, else the
// MathML's characters. A formula's image alone (shown to readers) gives its alternative text.
// None for other elements and hidden ones.
std::optional<std::string> boxed_formula(const GumboNode* node);

// The language a code block names in its class ("language-python", "lang-sh"), as a fence's
// info string takes it; empty for none.
std::string code_language(const GumboNode* pre);

// A cell's span attribute as a count from 1 to `max`.
std::size_t span_of(const GumboNode* cell, const char* name, std::size_t max);

// Whether a table lays out blocks in its cells, which no row of a Markdown table holds: a cell
// with a list, a quote, code, a heading, a rule or a table of its own, or with two paragraphs or
// more. A single paragraph or box around a cell's text is the cell's text.
bool holds_blocks(const GumboNode* table);

// Whether the node is, or holds, a picture, a video, a drawing or a frame.
bool shows_media(const GumboNode* node);

// Whether a figure's child is written: its caption, a block the figure shows (a quote, a table,
// code, a list, a formula) or a box holding one, and its paragraphs of text. Its images are not,
// nor (beside an image) loose words, a short line or a box of lines, which caption or credit it.
bool is_figure_content(const GumboNode* child);

// How a list numbers its items: an ordered one from its start (or, reversed, down to 1 from the
// number of its items), in the style its type names ("1", "a", "A", "i", "I").
struct ListNumbering {
  bool ordered = false;
  long count = 0;  // the number before the next item's
  long step = 1;   // -1 for a list that counts down
  char style = '1';
};
ListNumbering list_numbering(const GumboNode* list);

// The mark of an ordered list's next item ("3. ", "c. "): its own value, else the next number.
std::string item_mark(const GumboNode* item, ListNumbering& numbering);

// Whether the element nearest before the node, among its siblings, has the tag (terms that share
// their definitions).
bool previous_element_is(const GumboNode* node, GumboTag tag);

// Whether the box is a stanza whose lines are set in boxes of their own: two or more divs of one
// class make it up alone, each a line (no block inside, shorter than a paragraph). Its lines are
// one block, each on a line of its own, and the stanza's end is the block's.
bool is_stanza(const GumboNode* box);

// Whether the heading is a line under the heading before it: in a box that holds headings alone
// (an hgroup, a post's name over its author's title), a heading after one of a higher rank is
// that heading's subtitle or label, no section's heading.
bool is_heading_line(const GumboNode* node);

// A ruby annotation's text: its base text whole, then its readings in parentheses ("漢字(かんじ)"),
// the page's own parentheses (rp elements) left out, so that no reading stands inside a word.
std::string ruby_text(const GumboNode* ruby);

// Whether the element's text keeps its line feeds as its style says ("white-space: pre-line",
// "pre-wrap", "pre", "break-spaces"), as a poem's lines often do; a code block is code.
bool keeps_line_breaks(const GumboNode* node);

// Whether a superscript's or subscript's text stands bare after its mark ("10^19", "H_2O"): letters
// and digits alone. Other text ("n+1", "−3") reads as a formula and goes in parentheses.
bool is_bare_script(std::string_view text);

// Whether a checkbox is a page's switch rather than a field: one that no form holds, submits
// (no name) or fixes (not disabled), outside a list's items; its box shows or hides what follows
// (a side note, a menu) and holds no answer.
bool is_toggle(const GumboNode* input);

// The state a checkbox or radio button of a form or a task list shows: "[x] ", "[ ] ", "(x) " or
// "( ) "; none for a switch and other fields.
std::optional<std::string_view> field_mark(const GumboNode* input);

// A list item's number in the list's style: "1", "a", "A", "i" or "I".
std::string item_number(long number, char style);

}  // namespace sb_ingest::web
