// What the article's reading asks of the page's nodes: attributes, tags left out with their
// content, hidden elements, and an element's text as a reader sees it.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/html/parse.h"

namespace sb_ingest::web {

std::string_view attribute(const GumboNode* node, const char* name);
bool has_attribute(const GumboNode* node, const char* name);
bool one_of(GumboTag tag, std::initializer_list<GumboTag> tags);

// Elements left out with all their content. Of a figure only its caption, its paragraphs and the
// blocks it shows are written, of a formula its text (the block reader's); an aside is the
// article's when the article holds it, and never scored as its text. A noscript that holds the
// page's text, and a declarative shadow root, are boxes of the parse read without scripts.
bool is_dropped_tag(GumboTag tag);

// Whether the element is hidden from readers by its markup, or put off the screen for screen
// readers alone by the classes sites use for that.
bool is_hidden(const GumboNode* node);

// The class and id of an element, one text.
std::string class_and_id(const GumboNode* node);

// The first word of an element's class: what the boxes of a series share where each adds words of
// its own ("comment even depth-1", "comment odd depth-1").
std::string_view first_class_word(const GumboNode* node);

// Whether a word of the element's class begins with `prefix`.
bool has_class_prefix(const GumboNode* node, std::string_view prefix);

// Children that make a div a container rather than a paragraph.
bool is_block_child(GumboTag tag);

// 1 to 6 for the headings h1 to h6, 0 for other tags.
int heading_rank(GumboTag tag);

bool is_space(char c);
bool is_alpha(char c);
bool is_alnum(char c);

// The element's text, white space collapsed and trimmed; dropped content left out.
std::string text_of(const GumboNode* root);

// An element's name as written, lower-cased, also of elements gumbo knows no tag for (MathML's
// layout elements, a dialog); empty for a node that is no element.
std::string element_name(const GumboNode* node);

// The document's body element, or none.
const GumboNode* find_body(const GumboNode* root);

// Whether `inner` is `outer` or stands inside it.
bool contains(const GumboNode* outer, const GumboNode* inner);

// The tags left out with their content by the scans that choose the region, which the scan an
// article is written with keeps and judges one by one: footers, buttons, fields, noscript boxes.
bool is_judged_inside(GumboTag tag);

// Visits the shown elements inside `root`, itself first, in document order, without the tags left
// out with their content and the hidden ones (with `all_shown`, those judged inside are visited
// too); `visit` says whether to go on into the element.
void walk_shown(const GumboNode* root, const std::function<bool(const GumboNode*)>& visit, bool all_shown = false);

// Whether an element below `root` (not `root` itself), shown or not, meets `pred`.
template <class Pred>
bool holds_below(const GumboNode* root, Pred&& pred) {
  std::vector<const GumboNode*> stack{root};
  while (!stack.empty()) {
    const GumboNode* at = stack.back();
    stack.pop_back();
    if (at != root && at->type == GUMBO_NODE_ELEMENT && pred(at)) return true;
    const GumboVector* children = orvex_html::children_of(at);
    for (unsigned i = 0; children != nullptr && i < children->length; ++i) {
      stack.push_back(static_cast<const GumboNode*>(children->data[i]));
    }
  }
  return false;
}

// The page's one main element (or element of the main role) inside `root`, shown; none when it
// has none or several.
const GumboNode* main_element(const GumboNode* root);

}  // namespace sb_ingest::web
