#include "libs/sourcebook/sb-ingest/article_blocks.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "libs/platform/json/utf8.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"
#include "libs/sourcebook/sb-ingest/article_dom.h"

namespace sb_ingest::web {
namespace {

// Whether the text is a footnote's mark: digits, one letter or "note" and digits, bracketed or not.
bool is_note_mark(std::string_view text, bool& bracketed) {
  text = orvex_text::trim(text);
  bracketed = text.size() >= 2 && text.front() == '[' && text.back() == ']';
  if (bracketed) text = orvex_text::trim(text.substr(1, text.size() - 2));
  if (text.size() > 5 && orvex_text::ascii_iequal(text.substr(0, 5), "note ")) text.remove_prefix(5);
  if (text.empty()) return false;
  if (text.size() == 1 && is_alpha(text[0])) return true;
  return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool is_anchor_link(const GumboNode* node) {
  return node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == GUMBO_TAG_A &&
         orvex_text::trim(attribute(node, "href")).starts_with('#');
}

namespace {

// Signs rather than letters beyond ASCII: the signs and punctuation of U+00A0 to U+00BF, × and ÷,
// U+2000 to U+2BFF (punctuation, the minus sign, arrows, operators, dingbats), variation
// selectors and the pictographs.
bool is_sign(char32_t point) {
  return (point >= 0xA0 && point <= 0xBF) || point == 0xD7 || point == 0xF7 || (point >= 0x2000 && point <= 0x2BFF) ||
         (point >= 0xFE00 && point <= 0xFE0F) || (point >= 0x1F000 && point <= 0x1FAFF);
}

}  // namespace

bool letters_and_digits(std::string_view text, bool only) {
  for (std::size_t i = 0; i < text.size();) {
    bool letter = false;
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      letter = is_alnum(text[i]);
      ++i;
    } else {
      const auto [point, length] = orvex_json::decode_utf8_at(text, i);
      letter = !is_sign(point);
      i += length;
    }
    if (only && !letter) return false;
    if (!only && letter) return true;
  }
  return only;
}


bool is_permalink(const GumboNode* node) {
  if (!is_anchor_link(node)) return false;
  const std::string text = text_of(node);
  return !text.empty() && !letters_and_digits(text, false);
}

// A reference to a footnote, which the text reads without: a superscript mark that is bracketed
// or links into the page ("<sup>[2]</sup>", "<sup><a href='#fn1'>1</a></sup>"), or a bracketed mark
// that links into the page.
bool is_note_reference(const GumboNode* node) {
  if (node->type != GUMBO_NODE_ELEMENT) return false;
  const GumboTag tag = node->v.element.tag;
  if (tag != GUMBO_TAG_SUP && (tag != GUMBO_TAG_A || !is_anchor_link(node))) return false;
  bool bracketed = false;
  if (!is_note_mark(text_of(node), bracketed)) return false;
  if (tag == GUMBO_TAG_A) return bracketed;
  if (bracketed) return true;
  std::vector<const GumboNode*> stack{node};
  while (!stack.empty()) {
    const GumboNode* at = stack.back();
    stack.pop_back();
    if (is_anchor_link(at)) return true;
    const GumboVector* children = orvex_html::children_of(at);
    if (children == nullptr) continue;
    for (unsigned i = 0; i < children->length; ++i) stack.push_back(static_cast<const GumboNode*>(children->data[i]));
  }
  return false;
}

namespace {

// The written form of a formula: its alternative text, else its text annotation; empty for none.
std::string formula_source(const GumboNode* math) {
  const std::string_view alt = orvex_text::trim(attribute(math, "alttext"));
  if (!alt.empty()) return std::string(alt);
  std::vector<const GumboNode*> stack{math};
  while (!stack.empty()) {
    const GumboNode* at = stack.back();
    stack.pop_back();
    if (at->type != GUMBO_NODE_ELEMENT) continue;
    const GumboStringPiece& tag = at->v.element.original_tag;
    const std::string_view name(tag.data == nullptr ? "" : tag.data, tag.data == nullptr ? 0 : tag.length);
    if (at != math && name.size() > 11 && orvex_text::ascii_iequal(name.substr(0, 11), "<annotation") &&
        (name[11] == '>' || is_space(name[11]))) {
      std::string text = text_of(at);
      if (!text.empty()) return text;
    }
    const GumboVector* children = orvex_html::children_of(at);
    if (children == nullptr) continue;
    for (unsigned i = children->length; i > 0; --i) stack.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
  }
  return {};
}

}  // namespace

namespace {

std::vector<const GumboNode*> element_children(const GumboNode* node) {
  std::vector<const GumboNode*> out;
  if (const GumboVector* children = orvex_html::children_of(node)) {
    for (unsigned i = 0; i < children->length; ++i) {
      const auto* child = static_cast<const GumboNode*>(children->data[i]);
      if (child->type == GUMBO_NODE_ELEMENT) out.push_back(child);
    }
  }
  return out;
}

bool is_math_token(std::string_view name) {
  return name == "mi" || name == "mn" || name == "mo" || name == "mtext" || name == "ms";
}

// Whether the MathML reads as one token: a token element, or a row around exactly one.
bool one_token(const GumboNode* node) {
  for (;;) {
    const std::string name = element_name(node);
    if (is_math_token(name)) return true;
    if (name != "mrow" && name != "mstyle") return false;
    const std::vector<const GumboNode*> children = element_children(node);
    if (children.size() != 1) return false;
    node = children.front();
  }
}

// MathML written as text that keeps its structure: "x^2", "r^{n−1}", "a_i", "∑_{k=0}^∞",
// "(1)/(1−r)", "√(x+1)". Formulas are shallow (the parse caps any nesting), so the walk recurses.
void write_math(const GumboNode* node, std::string& out);

void write_group(const GumboNode* node, std::string& out) {
  if (one_token(node)) {
    write_math(node, out);
    return;
  }
  out += '{';
  write_math(node, out);
  out += '}';
}

void write_math(const GumboNode* node, std::string& out) {
  if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_CDATA) {
    for (const std::string_view word : orvex_text::words(node->v.text.text)) out += word;
    return;
  }
  if (node->type != GUMBO_NODE_ELEMENT) return;
  const std::string name = element_name(node);
  const std::vector<const GumboNode*> parts = element_children(node);
  const auto part = [&](std::size_t i) { return i < parts.size() ? parts[i] : nullptr; };
  const auto write = [&](const GumboNode* at) {
    if (at != nullptr) write_math(at, out);
  };
  const auto group = [&](const GumboNode* at) {
    if (at != nullptr) write_group(at, out);
  };
  if (is_math_token(name)) {
    out += text_of(node);
  } else if (name == "annotation" || name == "annotation-xml" || name == "none" || name == "mprescripts") {
    return;
  } else if (name == "semantics") {
    write(part(0));
  } else if (name == "msup" || name == "mover") {
    write(part(0));
    out += '^';
    group(part(1));
  } else if (name == "msub" || name == "munder") {
    write(part(0));
    out += '_';
    group(part(1));
  } else if (name == "msubsup" || name == "munderover") {
    write(part(0));
    out += '_';
    group(part(1));
    out += '^';
    group(part(2));
  } else if (name == "mfrac") {
    out += '(';
    write(part(0));
    out += ")/(";
    write(part(1));
    out += ')';
  } else if (name == "msqrt") {
    out += "√(";
    for (const GumboNode* at : parts) write_math(at, out);
    out += ')';
  } else if (name == "mroot") {
    out += '(';
    write(part(0));
    out += ")^(1/";
    write(part(1));
    out += ')';
  } else if (name == "mspace") {
    out += ' ';
  } else if (name == "mtable" || name == "mtr" || name == "mlabeledtr") {
    // A table's rows apart with "; ", a row's cells with a space: "[2 0; 1 3]", "{x+y=3; x−y=1".
    const std::string_view separator = name == "mtable" ? "; " : " ";
    bool first = true;
    for (const GumboNode* at : parts) {
      const std::size_t before = out.size();
      if (!first) out += separator;
      const std::size_t written = out.size();
      write_math(at, out);
      if (out.size() == written) {
        out.resize(before);  // an empty cell or row adds no separator
      } else {
        first = false;
      }
    }
  } else {
    const GumboVector* children = orvex_html::children_of(node);
    for (unsigned i = 0; children != nullptr && i < children->length; ++i) {
      write_math(static_cast<const GumboNode*>(children->data[i]), out);
    }
  }
}

// A formula's characters in its structure.
std::string math_text(const GumboNode* math) {
  std::string out;
  write_math(math, out);
  return std::string(orvex_text::trim(out));
}

}  // namespace

// The text of a formula: its written form, else its characters in its structure.
std::string formula_text(const GumboNode* math) {
  std::string source = formula_source(math);
  return source.empty() ? math_text(math) : source;
}

namespace {

bool is_formula_image(const GumboNode* node) {
  return node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == GUMBO_TAG_IMG &&
         has_class_prefix(node, "mwe-math-fallback-image");
}

}  // namespace

// The text of a formula as encyclopedia pages write it: a box holding the formula's MathML, kept
// hidden for readers that read it, beside an image of the formula whose alternative text is its
// source. The text is written once: the MathML's written form, else the image's, else the
// MathML's characters. A formula's image alone (shown to readers) gives its alternative text.
// None for other elements and hidden ones.
std::optional<std::string> boxed_formula(const GumboNode* node) {
  if (node->type != GUMBO_NODE_ELEMENT || is_hidden(node)) return std::nullopt;
  if (is_formula_image(node)) return std::string(orvex_text::trim(attribute(node, "alt")));
  if (!has_class_prefix(node, "mwe-math-element")) return std::nullopt;
  const GumboNode* math = nullptr;
  std::string image;
  std::vector<const GumboNode*> stack{node};
  while (!stack.empty()) {
    const GumboNode* at = stack.back();
    stack.pop_back();
    if (at->type != GUMBO_NODE_ELEMENT) continue;
    if (at->v.element.tag == GUMBO_TAG_MATH) {
      if (math == nullptr) math = at;
      continue;
    }
    if (is_formula_image(at) && image.empty()) image = orvex_text::trim(attribute(at, "alt"));
    const GumboVector* children = orvex_html::children_of(at);
    if (children == nullptr) continue;
    for (unsigned i = children->length; i > 0; --i) stack.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
  }
  std::string source = math != nullptr ? formula_source(math) : std::string();
  if (!source.empty()) return source;
  if (!image.empty() || math == nullptr) return image;
  return math_text(math);
}

// The language a code block names in its class ("language-python", "lang-sh"), as a fence's
// info string takes it; empty for none.
std::string code_language(const GumboNode* pre) {
  // The block and its code elements, nested ones too: a code element left open before the block
  // is opened again inside it, around the block's own.
  std::vector<const GumboNode*> nodes{pre};
  for (std::size_t at = 0; at < nodes.size(); ++at) {
    if (const GumboVector* children = orvex_html::children_of(nodes[at])) {
      for (unsigned i = 0; i < children->length; ++i) {
        const auto* child = static_cast<const GumboNode*>(children->data[i]);
        if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_CODE) nodes.push_back(child);
      }
    }
  }
  for (const GumboNode* node : nodes) {
    for (const std::string_view word : orvex_text::words(attribute(node, "class"))) {
      std::string_view name;
      if (word.starts_with("language-")) {
        name = word.substr(9);
      } else if (word.starts_with("lang-")) {
        name = word.substr(5);
      }
      std::string language;
      for (const char c : name) {
        if (is_alnum(c) || c == '_' || c == '+' || c == '#' || c == '.' || c == '-') language += c;
      }
      if (!language.empty()) return language;
    }
  }
  return {};
}

// A cell's span attribute as a count from 1 to `max`.
std::size_t span_of(const GumboNode* cell, const char* name, std::size_t max) {
  const std::string_view value = orvex_text::trim(attribute(cell, name));
  std::size_t n = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') break;
    n = std::min(max, n * 10 + static_cast<std::size_t>(c - '0'));
  }
  return std::clamp<std::size_t>(n, 1, max);
}

// Whether a table lays out blocks in its cells, which no row of a Markdown table holds: a cell
// with a list, a quote, code, a heading, a rule or a table of its own, or with two paragraphs or
// more. A single paragraph or box around a cell's text is the cell's text.
bool holds_blocks(const GumboNode* table) {
  const auto elements = [](const GumboNode* node, auto&& each) {
    if (const GumboVector* children = orvex_html::children_of(node)) {
      for (unsigned i = 0; i < children->length; ++i) {
        const auto* child = static_cast<const GumboNode*>(children->data[i]);
        if (child->type == GUMBO_NODE_ELEMENT) each(child);
      }
    }
  };
  // The table's cells: under its rows and row groups, not inside the cells.
  std::vector<const GumboNode*> cells;
  std::vector<const GumboNode*> parts{table};
  while (!parts.empty()) {
    const GumboNode* part = parts.back();
    parts.pop_back();
    elements(part, [&](const GumboNode* child) {
      const GumboTag tag = child->v.element.tag;
      if (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH) {
        cells.push_back(child);
      } else if (one_of(tag, {GUMBO_TAG_TBODY, GUMBO_TAG_THEAD, GUMBO_TAG_TFOOT, GUMBO_TAG_TR})) {
        parts.push_back(child);
      }
    });
  }
  for (const GumboNode* cell : cells) {
    std::size_t paragraphs = 0;
    bool blocks = false;
    std::vector<const GumboNode*> stack{cell};
    while (!stack.empty() && !blocks) {
      const GumboNode* at = stack.back();
      stack.pop_back();
      elements(at, [&](const GumboNode* child) {
        const GumboTag tag = child->v.element.tag;
        if (blocks || is_dropped_tag(tag)) return;
        if (one_of(tag, {GUMBO_TAG_UL, GUMBO_TAG_OL, GUMBO_TAG_DL, GUMBO_TAG_PRE, GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_TABLE,
                         GUMBO_TAG_HR, GUMBO_TAG_H1, GUMBO_TAG_H2, GUMBO_TAG_H3, GUMBO_TAG_H4, GUMBO_TAG_H5,
                         GUMBO_TAG_H6})) {
          blocks = true;
          return;
        }
        if (one_of(tag, {GUMBO_TAG_P, GUMBO_TAG_DIV, GUMBO_TAG_SECTION, GUMBO_TAG_ARTICLE, GUMBO_TAG_HEADER,
                         GUMBO_TAG_ADDRESS, GUMBO_TAG_CENTER, GUMBO_TAG_DETAILS, GUMBO_TAG_FIGURE})) {
          bool wraps = false;
          elements(child, [&](const GumboNode* inner) { wraps = wraps || is_block_child(inner->v.element.tag); });
          // A box around blocks is no paragraph of its own: what it holds is counted.
          if (!wraps && ++paragraphs >= 2) blocks = true;
        }
        stack.push_back(child);
      });
    }
    if (blocks) return true;
  }
  return false;
}

namespace {

bool is_media(GumboTag tag) {
  return one_of(tag, {GUMBO_TAG_IMG, GUMBO_TAG_VIDEO, GUMBO_TAG_AUDIO, GUMBO_TAG_SVG,
                      GUMBO_TAG_CANVAS, GUMBO_TAG_IFRAME, GUMBO_TAG_OBJECT, GUMBO_TAG_EMBED});
}

// Whether the subtree holds an element with one of the tags, below its root.
template <class Pred>
bool holds(const GumboNode* root, Pred&& pred) {
  return holds_below(root, [&](const GumboNode* at) { return pred(at->v.element.tag); });
}


}  // namespace

bool shows_media(const GumboNode* node) {
  return node->type == GUMBO_NODE_ELEMENT && (is_media(node->v.element.tag) || holds(node, is_media));
}

bool is_figure_content(const GumboNode* child) {
  if (child->type != GUMBO_NODE_ELEMENT) return false;
  const auto shown = [](GumboTag tag) {
    return one_of(tag, {GUMBO_TAG_FIGCAPTION, GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_TABLE, GUMBO_TAG_PRE, GUMBO_TAG_UL,
                        GUMBO_TAG_OL, GUMBO_TAG_DL, GUMBO_TAG_MATH});
  };
  const GumboTag tag = child->v.element.tag;
  if (shown(tag)) return true;
  if (one_of(tag, {GUMBO_TAG_DIV, GUMBO_TAG_SECTION}) && holds(child, shown)) return true;
  // Every other box of a figure that shows text is its text too, beside an image or not, whatever
  // its length (a caption the page does not mark as one, a photograph's credit); the picture itself
  // shows none.
  return !is_media(tag) && !text_of(child).empty();
}

namespace {

std::size_t item_count(const GumboNode* list) {
  std::size_t count = 0;
  if (const GumboVector* children = orvex_html::children_of(list)) {
    for (unsigned i = 0; i < children->length; ++i) {
      const auto* child = static_cast<const GumboNode*>(children->data[i]);
      if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_LI) ++count;
    }
  }
  return count;
}

// The leading integer of an attribute's value, or `fallback`.
long parse_long(std::string_view text, long fallback) {
  text = orvex_text::trim(text);
  bool negative = false;
  if (text.starts_with('-')) {
    negative = true;
    text.remove_prefix(1);
  }
  if (text.empty() || text[0] < '0' || text[0] > '9') return fallback;
  long n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    n = std::min<long>(n * 10 + (c - '0'), 1'000'000'000);
  }
  return negative ? -n : n;
}

}  // namespace

ListNumbering list_numbering(const GumboNode* list) {
  ListNumbering numbering{.ordered = list->v.element.tag == GUMBO_TAG_OL};
  if (!numbering.ordered) return numbering;
  if (has_attribute(list, "reversed")) {
    // Counts down to 1 from the number of its items, unless it says where it starts.
    numbering.step = -1;
    numbering.count = parse_long(attribute(list, "start"), static_cast<long>(item_count(list))) + 1;
  } else {
    numbering.count = parse_long(attribute(list, "start"), 1) - 1;
  }
  const std::string_view type = attribute(list, "type");
  if (type.size() == 1 && std::string_view("aAiI").find(type[0]) != std::string_view::npos) numbering.style = type[0];
  return numbering;
}

std::string item_mark(const GumboNode* item, ListNumbering& numbering) {
  const long next = numbering.count + numbering.step;
  numbering.count = has_attribute(item, "value") ? parse_long(attribute(item, "value"), next) : next;
  return item_number(numbering.count, numbering.style) + ". ";
}

bool previous_element_is(const GumboNode* node, GumboTag tag) {
  const GumboNode* parent = node->parent;
  const GumboVector* siblings = parent != nullptr ? orvex_html::children_of(parent) : nullptr;
  if (siblings == nullptr) return false;
  for (unsigned i = node->index_within_parent; i > 0; --i) {
    const auto* before = static_cast<const GumboNode*>(siblings->data[i - 1]);
    if (before->type == GUMBO_NODE_ELEMENT) return before->v.element.tag == tag;
    if (before->type == GUMBO_NODE_TEXT) return false;
  }
  return false;
}

namespace {

// A line of a stanza is shorter than a paragraph's sentence.
constexpr std::size_t kVerseLine = 100;

bool is_line_box(const GumboNode* node) {
  bool block = false;
  walk_shown(node, [&](const GumboNode* at) {
    block = block || (at != node && is_block_child(at->v.element.tag));
    return !block;
  });
  return !block && orvex_json::utf8_length(text_of(node)) < kVerseLine;
}

}  // namespace

bool is_stanza(const GumboNode* box) {
  const GumboVector* children = box->type == GUMBO_NODE_ELEMENT ? orvex_html::children_of(box) : nullptr;
  std::string_view cls;
  std::size_t lines = 0;
  // The cheap tests first (every child a div of one class), then each child's make-up.
  for (unsigned i = 0; children != nullptr && i < children->length; ++i) {
    const auto* child = static_cast<const GumboNode*>(children->data[i]);
    if (child->type == GUMBO_NODE_TEXT && letters_and_digits(child->v.text.text, false)) return false;
    if (child->type != GUMBO_NODE_ELEMENT) continue;
    if (child->v.element.tag != GUMBO_TAG_DIV) return false;
    const std::string_view own = orvex_text::trim(attribute(child, "class"));
    if (own.empty() || (lines > 0 && own != cls)) return false;
    cls = own;
    ++lines;
  }
  if (lines < 2) return false;
  for (unsigned i = 0; i < children->length; ++i) {
    const auto* child = static_cast<const GumboNode*>(children->data[i]);
    if (child->type == GUMBO_NODE_ELEMENT && !is_line_box(child)) return false;
  }
  return true;
}

bool is_heading_line(const GumboNode* node) {
  if (node->type != GUMBO_NODE_ELEMENT || heading_rank(node->v.element.tag) < 2 || node->parent == nullptr) return false;
  const GumboVector* siblings = orvex_html::children_of(node->parent);
  int above = 0;  // the rank of the nearest heading before it
  for (unsigned i = 0; siblings != nullptr && i < siblings->length; ++i) {
    const auto* sibling = static_cast<const GumboNode*>(siblings->data[i]);
    if (sibling->type == GUMBO_NODE_TEXT && letters_and_digits(sibling->v.text.text, false)) return false;
    if (sibling->type != GUMBO_NODE_ELEMENT || is_hidden(sibling)) continue;
    const int rank = heading_rank(sibling->v.element.tag);
    if (rank == 0) return false;
    if (i < node->index_within_parent) above = rank;
  }
  return above > 0 && above < heading_rank(node->v.element.tag);
}

std::string ruby_text(const GumboNode* ruby) {
  std::string base;
  std::string reading;
  struct Step {
    const GumboNode* node;
    bool in_reading;
  };
  std::vector<Step> stack{{ruby, false}};
  while (!stack.empty()) {
    const auto [node, in_reading] = stack.back();
    stack.pop_back();
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_CDATA) {
      for (const std::string_view word : orvex_text::words(node->v.text.text)) (in_reading ? reading : base) += word;
      continue;
    }
    if (node->type != GUMBO_NODE_ELEMENT) continue;
    const GumboTag tag = node->v.element.tag;
    if (tag == GUMBO_TAG_RP || (node != ruby && is_dropped_tag(tag))) continue;
    const bool reads = in_reading || tag == GUMBO_TAG_RT || tag == GUMBO_TAG_RTC;
    const GumboVector* children = orvex_html::children_of(node);
    for (unsigned i = children->length; i > 0; --i) stack.push_back({static_cast<const GumboNode*>(children->data[i - 1]), reads});
  }
  return reading.empty() ? base : base + "(" + reading + ")";
}

bool keeps_line_breaks(const GumboNode* node) {
  if (node->type != GUMBO_NODE_ELEMENT || node->v.element.tag == GUMBO_TAG_PRE) return false;
  const std::string_view style = attribute(node, "style");
  if (style.empty()) return false;
  std::string declarations = orvex_text::ascii_lower(style);
  std::erase_if(declarations, [](char c) { return is_space(c); });
  // The last declaration of white-space decides.
  const std::size_t at = declarations.rfind("white-space:");
  if (at == std::string::npos || (at > 0 && declarations[at - 1] != ';')) return false;
  const std::string_view value = std::string_view(declarations).substr(at + 12);
  return value.starts_with("pre") || value.starts_with("break-spaces");
}

bool is_bare_script(std::string_view text) { return letters_and_digits(text, true); }

bool is_toggle(const GumboNode* input) {
  if (!orvex_text::ascii_iequal(attribute(input, "type"), "checkbox")) return false;
  if (has_attribute(input, "name") || has_attribute(input, "disabled")) return false;
  for (const GumboNode* at = input->parent; at != nullptr; at = at->parent) {
    if (at->type == GUMBO_NODE_ELEMENT && one_of(at->v.element.tag, {GUMBO_TAG_FORM, GUMBO_TAG_LI})) return false;
  }
  return true;
}

std::optional<std::string_view> field_mark(const GumboNode* input) {
  if (is_toggle(input)) return std::nullopt;
  const std::string_view type = attribute(input, "type");
  const bool checked = has_attribute(input, "checked");
  if (orvex_text::ascii_iequal(type, "checkbox")) return checked ? "[x] " : "[ ] ";
  if (orvex_text::ascii_iequal(type, "radio")) return checked ? "(x) " : "( ) ";
  return std::nullopt;
}

// A list item's number in the list's style: "1", "a", "A", "i" or "I".
std::string item_number(long number, char style) {
  if (number <= 0 || style == '1') return std::to_string(number);
  std::string out;
  if (style == 'a' || style == 'A') {
    for (long n = number; n > 0; n = (n - 1) / 26) out.insert(out.begin(), static_cast<char>(style + (n - 1) % 26));
    return out;
  }
  static constexpr std::pair<long, std::string_view> kRoman[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"},
                                                                 {100, "c"},  {90, "xc"},  {50, "l"},  {40, "xl"},
                                                                 {10, "x"},   {9, "ix"},   {5, "v"},   {4, "iv"},
                                                                 {1, "i"}};
  long n = number;
  for (const auto& [value, letters] : kRoman) {
    for (; n >= value; n -= value) out += letters;
  }
  if (style == 'I') out = orvex_text::ascii_upper(out);
  return out;
}

}  // namespace sb_ingest::web
