#include "libs/sourcebook/sb-ingest/article_dom.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"

namespace sb_ingest::web {

std::string_view attribute(const GumboNode* node, const char* name) {
  if (node->type != GUMBO_NODE_ELEMENT) return {};
  const GumboAttribute* found = gumbo_get_attribute(&node->v.element.attributes, name);
  return found != nullptr && found->value != nullptr ? std::string_view(found->value) : std::string_view();
}

bool has_attribute(const GumboNode* node, const char* name) {
  return node->type == GUMBO_NODE_ELEMENT && gumbo_get_attribute(&node->v.element.attributes, name) != nullptr;
}

bool one_of(GumboTag tag, std::initializer_list<GumboTag> tags) { return std::ranges::find(tags, tag) != tags.end(); }

// Elements left out with all their content. Of a figure only its caption is written, of a formula
// its text (`Markdown::write`).
bool is_dropped_tag(GumboTag tag) {
  return one_of(tag, {GUMBO_TAG_IMG, GUMBO_TAG_SCRIPT, GUMBO_TAG_STYLE, GUMBO_TAG_NAV,
                      GUMBO_TAG_NOSCRIPT, GUMBO_TAG_TEMPLATE, GUMBO_TAG_SVG, GUMBO_TAG_IFRAME,
                      GUMBO_TAG_HEAD, GUMBO_TAG_FOOTER, GUMBO_TAG_BUTTON, GUMBO_TAG_INPUT,
                      GUMBO_TAG_SELECT, GUMBO_TAG_TEXTAREA, GUMBO_TAG_OBJECT, GUMBO_TAG_EMBED, GUMBO_TAG_CANVAS,
                      GUMBO_TAG_VIDEO, GUMBO_TAG_AUDIO, GUMBO_TAG_MENU});
}

namespace {

// Whether a control below the node closes a modal box: the attribute by which the common
// front-end framework's script closes the nearest modal box around the control.
bool holds_modal_dismiss(const GumboNode* node) {
  return holds_below(node, [](const GumboNode* at) {
    return orvex_text::ascii_iequal(attribute(at, "data-dismiss"), "modal") ||
           orvex_text::ascii_iequal(attribute(at, "data-bs-dismiss"), "modal");
  });
}

}  // namespace

// Whether the element is hidden from readers by its markup.
bool is_hidden(const GumboNode* node) {
  if (has_attribute(node, "hidden")) return true;
  if (orvex_text::ascii_iequal(attribute(node, "aria-hidden"), "true")) return true;
  std::string style = orvex_text::ascii_lower(attribute(node, "style"));
  std::erase(style, ' ');
  if (style.find("display:none") != std::string::npos || style.find("visibility:hidden") != std::string::npos) return true;
  // A modal box, which the framework's style sheet hides until a trigger opens it: the box of
  // class "modal" around the control that closes it.
  if (std::ranges::any_of(orvex_text::words(attribute(node, "class")), [](std::string_view word) { return word == "modal"; }) &&
      holds_modal_dismiss(node)) {
    return true;
  }
  // Text placed off the screen for screen readers ("Image caption", "Skip to main content").
  static constexpr std::string_view kOffScreen[] = {"sr-only", "visually-hidden", "visuallyhidden", "screen-reader-text",
                                                    "screen-reader-only", "off-screen", "offscreen", "a11y-hidden",
                                                    "u-hidden-visually"};
  return std::ranges::any_of(orvex_text::words(attribute(node, "class")), [](std::string_view word) {
    return std::ranges::any_of(kOffScreen, [&](std::string_view hidden) { return orvex_text::ascii_iequal(word, hidden); });
  });
}

// The class and id of an element, one text.
std::string class_and_id(const GumboNode* node) {
  std::string text(attribute(node, "class"));
  text += ' ';
  text += attribute(node, "id");
  return text;
}

// Whether a word of the element's class begins with `prefix`.
std::string_view first_class_word(const GumboNode* node) {
  std::string_view cls = orvex_text::trim(attribute(node, "class"));
  return cls.substr(0, cls.find_first_of(" \t\n"));
}

bool has_class_prefix(const GumboNode* node, std::string_view prefix) {
  return std::ranges::any_of(orvex_text::words(attribute(node, "class")),
                             [&](std::string_view word) { return word.starts_with(prefix); });
}

// Children that make a div a container rather than a paragraph.
bool is_block_child(GumboTag tag) {
  return one_of(tag, {GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_DL, GUMBO_TAG_DIV, GUMBO_TAG_IMG, GUMBO_TAG_OL, GUMBO_TAG_P,
                      GUMBO_TAG_PRE, GUMBO_TAG_TABLE, GUMBO_TAG_UL, GUMBO_TAG_SECTION, GUMBO_TAG_ARTICLE,
                      GUMBO_TAG_H1, GUMBO_TAG_H2, GUMBO_TAG_H3, GUMBO_TAG_H4, GUMBO_TAG_H5, GUMBO_TAG_H6});
}

int heading_rank(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_H1: return 1;
    case GUMBO_TAG_H2: return 2;
    case GUMBO_TAG_H3: return 3;
    case GUMBO_TAG_H4: return 4;
    case GUMBO_TAG_H5: return 5;
    case GUMBO_TAG_H6: return 6;
    default: return 0;
  }
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(char c) { return is_alpha(c) || (c >= '0' && c <= '9'); }

// The element's text, white space collapsed and trimmed; dropped content left out.
std::string text_of(const GumboNode* root) {
  std::string out;
  std::vector<const GumboNode*> stack{root};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_CDATA || node->type == GUMBO_NODE_WHITESPACE) {
      out += node->v.text.text;
      continue;
    }
    if (node->type == GUMBO_NODE_ELEMENT && node != root && is_dropped_tag(node->v.element.tag)) continue;
    const GumboVector* children = orvex_html::children_of(node);
    if (children == nullptr) continue;
    for (unsigned i = children->length; i > 0; --i) stack.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
  }
  std::string collapsed;
  for (const std::string_view word : orvex_text::words(out)) {
    if (!collapsed.empty()) collapsed += ' ';
    collapsed += word;
  }
  return collapsed;
}

const GumboNode* find_body(const GumboNode* root) {
  const GumboVector* children = orvex_html::children_of(root);
  if (children == nullptr) return nullptr;
  for (unsigned i = 0; i < children->length; ++i) {
    const auto* child = static_cast<const GumboNode*>(children->data[i]);
    if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_BODY) return child;
  }
  return nullptr;
}

bool contains(const GumboNode* outer, const GumboNode* inner) {
  for (const GumboNode* at = inner; at != nullptr; at = at->parent) {
    if (at == outer) return true;
  }
  return false;
}

bool is_judged_inside(GumboTag tag) {
  return one_of(tag, {GUMBO_TAG_FOOTER, GUMBO_TAG_BUTTON, GUMBO_TAG_INPUT, GUMBO_TAG_SELECT, GUMBO_TAG_TEXTAREA,
                      GUMBO_TAG_NOSCRIPT});
}

void walk_shown(const GumboNode* root, const std::function<bool(const GumboNode*)>& visit, bool all_shown) {
  std::vector<const GumboNode*> stack{root};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (node->type != GUMBO_NODE_ELEMENT) continue;
    const GumboTag tag = node->v.element.tag;
    if ((is_dropped_tag(tag) && !(all_shown && is_judged_inside(tag))) || is_hidden(node) || !visit(node)) continue;
    const GumboVector* children = orvex_html::children_of(node);
    for (unsigned i = children != nullptr ? children->length : 0; i > 0; --i) {
      stack.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
    }
  }
}

// An element's name as written, lower-cased: MathML's layout elements are no tags of HTML's.
std::string element_name(const GumboNode* node) {
  if (node->type != GUMBO_NODE_ELEMENT) return {};
  if (node->v.element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(node->v.element.tag);
  const GumboStringPiece& tag = node->v.element.original_tag;
  std::string name;
  for (std::size_t i = 1; tag.data != nullptr && i < tag.length; ++i) {
    const char c = tag.data[i];
    if (!is_alnum(c) && c != '-') break;
    name += orvex_text::ascii_lower(c);
  }
  return name;
}

const GumboNode* main_element(const GumboNode* root) {
  const GumboNode* found = nullptr;
  int count = 0;
  walk_shown(root, [&](const GumboNode* node) {
    if (node == root ||
        (node->v.element.tag != GUMBO_TAG_MAIN && !orvex_text::ascii_iequal(attribute(node, "role"), "main"))) {
      return true;
    }
    found = node;
    ++count;
    return false;
  });
  return count == 1 ? found : nullptr;
}

}  // namespace sb_ingest::web
