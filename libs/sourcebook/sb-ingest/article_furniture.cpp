#include "libs/sourcebook/sb-ingest/article_furniture.h"

#include <re2/re2.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"
#include "libs/sourcebook/sb-domain/pattern.h"
#include "libs/sourcebook/sb-ingest/article_blocks.h"
#include "libs/sourcebook/sb-ingest/article_dom.h"

namespace sb_ingest::web {
namespace {

// The class and id words of furniture, compiled once.
struct Words {
  std::unique_ptr<RE2> unlikely;
  std::unique_ptr<RE2> furniture;
  std::unique_ptr<RE2> maybe;
  std::unique_ptr<RE2> byline;
  std::unique_ptr<RE2> credit;
  std::unique_ptr<RE2> signature;
  std::unique_ptr<RE2> button;
};

const Words& words() {
  static const Words built = [] {
    Words w;
    w.unlikely = whole_words(
        "banner|breadcrumbs?|combx|comments?|community|cover-wrap|disqus|extra|footer|gdpr|header|legends|menu|"
        "related|remark|rss|shoutbox|sidebar|skyscraper|social|sponsor|supplemental|ad-break|agegate|"
        "pagination|pager|popup|yom-remote|nav|navigation|navbar|share|sharing|cookies?|cookie-banner|newsletter|"
        "subscribe|editsection|ad|ads|advert|advertisement");
    // Furniture of posts and shops, whatever content words stand beside them ("postprofile").
    w.furniture = whole_words(
        "user-info|userinfo|user-card|usercard|postprofile|votecell|vote-count|also-bought|also-viewed|upsell|"
        "cross-sell");
    w.maybe = whole_words("article|body|content|entry|main|post|text");
    w.byline = whole_words("byline|author|dateline|writtenby|p-author");
    w.credit = whole_words("credit|copyright|timestamp|dateline|date|published|updated|posted-on");
    w.signature = whole_words("signature");
    w.button = whole_words("btn|button|cta");
    return w;
  }();
  return built;
}

}  // namespace

bool matches(const std::unique_ptr<RE2>& re, std::string_view text) {
  return re && !text.empty() && RE2::PartialMatch(text, *re);
}


std::unique_ptr<RE2> whole_words(std::string_view alternatives) {
  return sb_domain::compile_pattern("(?:^|[^a-z0-9])(?:" + std::string(alternatives) + ")(?:[^a-z0-9]|$)", true);
}

bool is_structural(GumboTag tag) { return one_of(tag, {GUMBO_TAG_HTML, GUMBO_TAG_BODY, GUMBO_TAG_ARTICLE, GUMBO_TAG_MAIN}); }

std::string without_word(std::string_view value, std::string_view word) {
  std::string out = orvex_text::ascii_lower(value);
  for (std::size_t at = out.find(word); at != std::string::npos; at = out.find(word, at)) out.replace(at, word.size(), " ");
  return out;
}

namespace {

// The length of the text of the links inside the node.
std::size_t link_text_inside(const GumboNode* node) {
  std::size_t held = 0;
  walk_shown(node, [&](const GumboNode* at) {
    if (at->v.element.tag != GUMBO_TAG_A || !has_attribute(at, "href")) return true;
    held += text_of(at).size();
    return false;
  });
  return held;
}

// Whether the element's names, as whole words, name a container of the site's chrome. In a
// thread, comments are text of the page: their names do not count.
// The text of the paragraphs of some length inside the node, counted until it passes `limit`.
std::size_t prose_inside(const GumboNode* node, std::size_t limit = std::string::npos) {
  std::size_t held = 0;
  std::vector<const GumboNode*> stack{node};
  while (!stack.empty() && held <= limit) {
    const GumboNode* at = stack.back();
    stack.pop_back();
    if (at->type != GUMBO_NODE_ELEMENT) continue;
    // A form's lines are the labels of its fields, no prose.
    if (is_dropped_tag(at->v.element.tag) || is_hidden(at) || at->v.element.tag == GUMBO_TAG_FORM) continue;
    if (at->v.element.tag == GUMBO_TAG_P) {
      // A paragraph's prose is its text outside links: a line of a link or two ("Learn how your
      // data is processed") is none.
      const std::size_t text = text_of(at).size() - link_text_inside(at);
      if (text >= 80) held += text;
      continue;
    }
    const GumboVector* children = orvex_html::children_of(at);
    for (unsigned i = 0; children != nullptr && i < children->length; ++i) {
      stack.push_back(static_cast<const GumboNode*>(children->data[i]));
    }
  }
  return held;
}

bool holds_controls(const GumboNode* node);

// The first word of an element's class: what the boxes of a series share where each adds words of
// its own ("comment even depth-1", "comment odd depth-1").
std::string_view first_class_word(const GumboNode* node) {
  std::string_view cls = orvex_text::trim(attribute(node, "class"));
  return cls.substr(0, cls.find_first_of(" \t\n"));
}

// Whether the box holds a series of posts: two boxes or more of one tag and first class word, side
// by side, each with prose of its own (the comments of a thread, the replies to a question).
bool holds_posts(const GumboNode* node) {
  bool posts = false;
  walk_shown(node, [&](const GumboNode* at) {
    const GumboVector* children = orvex_html::children_of(at);
    const GumboNode* previous = nullptr;  // the last box with prose among the children
    for (unsigned i = 0; children != nullptr && i < children->length && !posts; ++i) {
      const auto* child = static_cast<const GumboNode*>(children->data[i]);
      if (child->type != GUMBO_NODE_ELEMENT || first_class_word(child).empty() || prose_inside(child, 0) == 0) continue;
      posts = previous != nullptr && previous->v.element.tag == child->v.element.tag &&
              first_class_word(previous) == first_class_word(child);
      previous = child;
    }
    return !posts;
  });
  return posts;
}

// Whether prose of the article stands after the node, outside it: the node stands inside the
// article's text, not at its end.
bool prose_after(const GumboNode* node, const GumboNode* article) {
  for (const GumboNode* at = node; at != article && at->parent != nullptr; at = at->parent) {
    const GumboVector* siblings = orvex_html::children_of(at->parent);
    for (unsigned i = at->index_within_parent + 1; siblings != nullptr && i < siblings->length; ++i) {
      if (prose_inside(static_cast<const GumboNode*>(siblings->data[i]), 0) > 0) return true;
    }
  }
  return false;
}

// Whether the box is a heading's own wrapper, made of the heading alone, in a box that is not mostly
// links: the title of a box of links (a magazine's contents beside the text) goes with its links,
// and a heading beside an empty slot ("Advertisement" over an ad's frame) labels the slot.
bool wraps_heading(const GumboNode* node) {
  const GumboNode* heading = nullptr;
  const GumboVector* children = orvex_html::children_of(node);
  for (unsigned i = 0; children != nullptr && i < children->length; ++i) {
    const auto* child = static_cast<const GumboNode*>(children->data[i]);
    if (child->type == GUMBO_NODE_TEXT && letters_and_digits(child->v.text.text, false)) return false;
    if (child->type != GUMBO_NODE_ELEMENT) continue;
    if (heading != nullptr || heading_rank(child->v.element.tag) == 0) return false;
    heading = child;
  }
  if (heading == nullptr || text_of(heading).empty()) return false;
  const GumboNode* box = node->parent;
  if (box == nullptr || box->type != GUMBO_NODE_ELEMENT) return true;
  return 2 * link_text_inside(box) <= text_of(box).size();
}

bool names_chrome(const GumboNode* node, bool thread) {
  const std::string names = thread ? without_word(class_and_id(node), "comment") : class_and_id(node);
  const Words& w = words();
  if (!matches(w.furniture, names) && !(matches(w.unlikely, names) && !matches(w.maybe, names))) return false;
  // A heading's own wrapper goes with the heading, which is the text of whatever holds it.
  if (wraps_heading(node)) return false;
  // Inside the page's article element, a box that holds most of its paragraphs is the article's
  // body, whatever its names say ("fixed-sidebar-layout" around the text and its side column); and
  // a box of prose that stands inside its text, with the article's prose after it, is a part of
  // the text ("sidebar" beside the paragraphs), unless it holds controls or a series of posts (the
  // comments of a recipe, each with its buttons). At the text's end such a box is the site's (a
  // prompt to subscribe, a comment under the article).
  for (const GumboNode* at = node->parent; at != nullptr && at->type == GUMBO_NODE_ELEMENT; at = at->parent) {
    if (at->v.element.tag != GUMBO_TAG_ARTICLE) continue;
    const std::size_t own = prose_inside(node);
    if (own > 0 && prose_inside(at, 2 * own) <= 2 * own) return false;
    if (own > 0 && !holds_controls(node) && !holds_posts(node) && prose_after(node, at)) return false;
    break;
  }
  // A box that holds the page's main part or its headline is the page's frame, whatever it is
  // named ("template-two-col with-sidebar-right", "sidebar-wrapper" around an article), and one
  // that holds code is the document's text (a reference's "Defined in header" line in a
  // "t-dsc-header" box): the site's chrome holds neither.
  std::vector<const GumboNode*> stack{node};
  while (!stack.empty()) {
    const GumboNode* at = stack.back();
    stack.pop_back();
    if (at->type != GUMBO_NODE_ELEMENT) continue;
    if (at != node && (one_of(at->v.element.tag, {GUMBO_TAG_MAIN, GUMBO_TAG_H1, GUMBO_TAG_CODE, GUMBO_TAG_PRE}) ||
                       orvex_text::ascii_iequal(attribute(at, "role"), "main"))) {
      return false;
    }
    const GumboVector* children = orvex_html::children_of(at);
    for (unsigned i = 0; children != nullptr && i < children->length; ++i) {
      stack.push_back(static_cast<const GumboNode*>(children->data[i]));
    }
  }
  return true;
}

}  // namespace

// Whether the element is unlikely to be content by its class or id.
// Headings, links, tables and their parts are the text of whatever holds them, whatever their
// names say ("recipe-header", the "header" row of a reference's table, "table-header").
bool is_unlikely(const GumboNode* node, GumboTag tag, bool in_table, bool thread) {
  if (is_structural(tag) || in_table || tag == GUMBO_TAG_TABLE || heading_rank(tag) > 0 || tag == GUMBO_TAG_A) return false;
  return names_chrome(node, thread);
}

namespace {

// Blocks of text whose parts are their text: a part of one (a name, a date, a credit in a line of a
// list, a cell or a quote) is never a line of furniture of its own. A figure's caption is not one
// of them: the photograph's credit in it is the site's.
bool is_text_of_parts(GumboTag tag) {
  return heading_rank(tag) > 0 || one_of(tag, {GUMBO_TAG_P, GUMBO_TAG_LI, GUMBO_TAG_TD, GUMBO_TAG_TH, GUMBO_TAG_DD,
                                               GUMBO_TAG_DT, GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_CAPTION, GUMBO_TAG_PRE,
                                               GUMBO_TAG_Q, GUMBO_TAG_CITE});
}

// Whether the node stands inside a block of text or a table, below the element itself.
// Whether the node stands as a line of its own: no text stands beside it in the box that holds it
// ("Last edited: <time>…</time>" is one line, not a label and a date line).
bool a_line_of_its_own(const GumboNode* node) {
  const GumboVector* siblings = node->parent != nullptr ? orvex_html::children_of(node->parent) : nullptr;
  for (unsigned i = 0; siblings != nullptr && i < siblings->length; ++i) {
    const auto* sibling = static_cast<const GumboNode*>(siblings->data[i]);
    if (sibling != node && sibling->type == GUMBO_NODE_TEXT && !orvex_text::trim(sibling->v.text.text).empty()) {
      return false;
    }
  }
  return true;
}

bool inside_text(const GumboNode* node) {
  for (const GumboNode* at = node->parent; at != nullptr && at->type == GUMBO_NODE_ELEMENT; at = at->parent) {
    const GumboTag tag = at->v.element.tag;
    if (is_text_of_parts(tag) || tag == GUMBO_TAG_TABLE) return true;
    if (is_structural(tag)) return false;
  }
  return false;
}

// Whether the node is one of a series of boxes of one tag and class (the posts of a thread), or
// stands inside one, within a few levels.
bool in_post_series(const GumboNode* node) {
  int level = 0;
  for (const GumboNode* at = node->parent; at != nullptr && at->type == GUMBO_NODE_ELEMENT && level < 8;
       at = at->parent, ++level) {
    const std::string_view cls = attribute(at, "class");
    const GumboVector* siblings = at->parent != nullptr ? orvex_html::children_of(at->parent) : nullptr;
    if (cls.empty() || siblings == nullptr) continue;
    for (unsigned i = 0; i < siblings->length; ++i) {
      const auto* sibling = static_cast<const GumboNode*>(siblings->data[i]);
      if (sibling != at && sibling->type == GUMBO_NODE_ELEMENT && sibling->v.element.tag == at->v.element.tag &&
          attribute(sibling, "class") == cls) {
        return true;
      }
    }
  }
  return false;
}

// A row of controls: fields and buttons a reader works rather than reads (a sign-up form, "Is this
// page useful?" and its buttons), or a link drawn as a button (a call to action). Ticked boxes of
// a task list are the list's text.
bool holds_controls(const GumboNode* node) {
  std::vector<const GumboNode*> stack{node};
  while (!stack.empty()) {
    const GumboNode* at = stack.back();
    stack.pop_back();
    if (at->type != GUMBO_NODE_ELEMENT) continue;
    const GumboTag tag = at->v.element.tag;
    if (one_of(tag, {GUMBO_TAG_BUTTON, GUMBO_TAG_SELECT, GUMBO_TAG_TEXTAREA})) return true;
    if (tag == GUMBO_TAG_INPUT) {
      const std::string_view type = attribute(at, "type");
      if (!orvex_text::ascii_iequal(type, "checkbox") && !orvex_text::ascii_iequal(type, "radio") &&
          !orvex_text::ascii_iequal(type, "hidden")) {
        return true;
      }
      continue;
    }
    if (at != node && (orvex_text::ascii_iequal(attribute(at, "role"), "button") ||
                       (tag == GUMBO_TAG_A && matches(words().button, attribute(at, "class"))))) {
      return true;
    }
    const GumboVector* children = orvex_html::children_of(at);
    for (unsigned i = 0; children != nullptr && i < children->length; ++i) {
      stack.push_back(static_cast<const GumboNode*>(children->data[i]));
    }
  }
  return false;
}

// Whether the box leads its block (nothing of its parent's text stands before it) and holds links
// into the page of a letter or two each and nothing else but marks.
bool holds_only_marks(const GumboNode* node) {
  const GumboVector* siblings = orvex_html::children_of(node->parent);
  for (unsigned i = 0; siblings != nullptr && i < node->index_within_parent; ++i) {
    const auto* before = static_cast<const GumboNode*>(siblings->data[i]);
    if (before->type == GUMBO_NODE_ELEMENT || (before->type == GUMBO_NODE_TEXT &&
                                               letters_and_digits(before->v.text.text, false))) {
      return false;
    }
  }
  const GumboVector* children = orvex_html::children_of(node);
  bool links = false;
  for (unsigned i = 0; children != nullptr && i < children->length; ++i) {
    const auto* child = static_cast<const GumboNode*>(children->data[i]);
    if (child->type == GUMBO_NODE_TEXT) {
      if (letters_and_digits(child->v.text.text, false)) return false;
    } else if (child->type == GUMBO_NODE_ELEMENT) {
      if (!is_anchor_link(child) || text_of(child).size() > 2) return false;
      links = true;
    }
  }
  return links;
}

// Whether the box is a prompt: a heading over a few lines of its own, closed by the control it asks
// the reader to use (a button, a link drawn as one), and no box of its own inside.
bool is_prompt(const GumboNode* node) {
  const GumboVector* children = orvex_html::children_of(node);
  bool heading = false;
  const GumboNode* last = nullptr;
  for (unsigned i = 0; children != nullptr && i < children->length; ++i) {
    const auto* child = static_cast<const GumboNode*>(children->data[i]);
    if (child->type == GUMBO_NODE_TEXT && letters_and_digits(child->v.text.text, false)) last = child;
    if (child->type != GUMBO_NODE_ELEMENT) continue;
    const GumboTag tag = child->v.element.tag;
    if (tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE) continue;
    if (is_block_child(tag) && tag != GUMBO_TAG_P && heading_rank(tag) == 0) return false;
    if (heading_rank(tag) > 0) heading = true;
    last = child;
  }
  if (!heading || last == nullptr || last->type != GUMBO_NODE_ELEMENT) return false;
  const GumboTag tag = last->v.element.tag;
  return one_of(tag, {GUMBO_TAG_BUTTON, GUMBO_TAG_INPUT}) || orvex_text::ascii_iequal(attribute(last, "role"), "button") ||
         (tag == GUMBO_TAG_A && matches(words().button, attribute(last, "class")));
}

// The labels of tabs: a list of the tabs' names, each panel holding its own text. The tab list's
// role says so, or each of its parts is a tab or names the panel it controls.
bool is_tab_labels(const GumboNode* node) {
  if (orvex_text::ascii_iequal(attribute(node, "role"), "tablist")) return true;
  const GumboVector* children = orvex_html::children_of(node);
  std::size_t tabs = 0;
  for (unsigned i = 0; children != nullptr && i < children->length; ++i) {
    const auto* child = static_cast<const GumboNode*>(children->data[i]);
    if (child->type == GUMBO_NODE_TEXT) return false;
    if (child->type != GUMBO_NODE_ELEMENT) continue;
    if (!orvex_text::ascii_iequal(attribute(child, "role"), "tab") && !has_attribute(child, "aria-controls")) return false;
    ++tabs;
  }
  return tabs >= 2;
}

// A link that skips to a part of the page ("Skip to main content"): a link into the page, with no
// role of its own (a footnote's), that stands with nothing but other such links in a box that is
// no block of text, a table of contents' list or a footnote's label.
bool is_skip_link(const GumboNode* node) {
  if (!is_anchor_link(node) || has_attribute(node, "role") || inside_text(node)) return false;
  const GumboVector* siblings = orvex_html::children_of(node->parent);
  for (unsigned i = 0; siblings != nullptr && i < siblings->length; ++i) {
    const auto* sibling = static_cast<const GumboNode*>(siblings->data[i]);
    if (sibling->type == GUMBO_NODE_TEXT) return false;
    if (sibling->type == GUMBO_NODE_ELEMENT && !is_anchor_link(sibling)) return false;
  }
  return true;
}

// The length of a label a date line holds beside its date.
constexpr std::size_t kDateLabel = 12;

// Whether the box is a date line: what it shows is a date or time the page marks as one (a time
// element, or an element that gives its date-time as a time element does), with at most a label
// beside it ("Updated: 18 Nov 2019"). An edit's insertion or deletion is text, whatever its date.
bool is_date_line(const GumboNode* node) {
  std::size_t dated = 0;
  walk_shown(node, [&](const GumboNode* at) {
    const GumboTag tag = at->v.element.tag;
    if (tag != GUMBO_TAG_TIME && (!has_attribute(at, "datetime") || one_of(tag, {GUMBO_TAG_INS, GUMBO_TAG_DEL}))) {
      return true;
    }
    // A moment, as its machine-readable value says ("2019-01-11"); a duration ("PT15M", a
    // recipe's time) or a value left empty is a fact of the text.
    const std::string_view value = orvex_text::trim(attribute(at, "datetime"));
    if (!value.empty() && value.front() >= '0' && value.front() <= '9') dated += text_of(at).size();
    return false;
  });
  return dated > 0 && text_of(node).size() <= dated + kDateLabel;
}

// Whether the box is a line of text, a label and a number and nothing else ("Views: 1,482"); a
// block inside it (a line of code, "retries: 3") is no such line.
bool labels_a_number(const GumboNode* node) {
  static const RE2 counter(R"(^\pL+: ?\d(?:[\d.,]*\d)?$)");
  if (!RE2::FullMatch(text_of(node), counter)) return false;
  bool line = true;
  walk_shown(node, [&](const GumboNode* at) {
    if (at != node && (is_block_child(at->v.element.tag) || at->v.element.tag == GUMBO_TAG_CODE)) line = false;
    return line;
  });
  return line;
}

// Whether the box is a counter: a label and a number standing alone, no one of a series of such
// lines side by side, which are the text's facts ("Prep: 15", "Cook: 30", "Serves: 4"). The box and
// the box around it are each asked, as a fact may stand in a box of its own.
bool is_counter(const GumboNode* node) {
  if (!labels_a_number(node)) return false;
  const GumboNode* at = node;
  for (int level = 0; level < 2 && at->parent != nullptr && at->parent->type == GUMBO_NODE_ELEMENT; ++level) {
    const GumboVector* siblings = orvex_html::children_of(at->parent);
    for (unsigned i = 0; siblings != nullptr && i < siblings->length; ++i) {
      const auto* sibling = static_cast<const GumboNode*>(siblings->data[i]);
      if (sibling != at && sibling->type == GUMBO_NODE_ELEMENT && sibling->v.element.tag == at->v.element.tag &&
          labels_a_number(sibling)) {
        return false;
      }
    }
    at = at->parent;
  }
  return true;
}

}  // namespace

bool is_furniture(const Element& e) {
  if (e.text == 0 || is_structural(e.tag) || heading_rank(e.tag) > 0) return false;
  const GumboNode* node = e.node;
  if (is_tab_labels(node)) return true;
  if (is_skip_link(node)) return true;
  // A byline, a date line, an author's box, a photograph's credit, a counter of views: lines of
  // their own that the page's facts hold, never a part of a line of text or of a table. Who wrote
  // each post of a thread (a box of a series of one class) is the post's, kept with it. A date
  // line the page marks as one and a counter are known by what they are made of; a line dated
  // in words only, a credit and a copyright line still by their names.
  const std::string names = class_and_id(node);
  if (!inside_text(node) && !one_of(e.tag, {GUMBO_TAG_TABLE, GUMBO_TAG_UL, GUMBO_TAG_OL, GUMBO_TAG_DL})) {
    if (e.text < 600 && names_byline(names) && !in_post_series(node)) return true;
    if (e.text < 100 && matches(words().credit, names)) return true;
    // A date or a counter with text beside it in its box ("Last edited: <time>…</time>") is a part
    // of that line, judged with it.
    if (e.text < 100 && !is_text_of_parts(e.tag) && (is_date_line(node) || is_counter(node)) &&
        a_line_of_its_own(node)) {
      return true;
    }
  }
  // A forum's signature under each post.
  if (matches(words().signature, names) && in_post_series(node)) return true;
  // A box of controls with a few words: a sign-up prompt, a question on the page's use, a call to
  // action; or a prompt of a few lines under its heading, closed by its button.
  if ((e.text < 200 || (e.text < 500 && is_prompt(node))) && !inside_text(node) &&
      one_of(e.tag, {GUMBO_TAG_DIV, GUMBO_TAG_SECTION, GUMBO_TAG_ASIDE, GUMBO_TAG_FORM, GUMBO_TAG_P}) &&
      holds_controls(node)) {
    return true;
  }
  // A footnote's way back to where it is cited: a link the page marks as one that shows no letter
  // or digit (a number is the note's label), or a box of links into the page that each show a
  // letter or two between marks, leading its note ("^ a b"). A link into the page that shows only
  // a mark ("↩", "^") is a permalink, no text of the page, wherever it stands.
  if (orvex_text::ascii_iequal(attribute(node, "role"), "doc-backlink") &&
      !letters_and_digits(text_of(node), false)) {
    return true;
  }
  return e.text <= 32 && e.tag != GUMBO_TAG_A && holds_only_marks(node);
}

bool left_out_inside(const Scan& scan, const GumboNode* node) {
  const GumboTag tag = node->v.element.tag;
  if (node->type == GUMBO_NODE_TEMPLATE) return true;
  const Element* e = scan.find(node);
  if (e == nullptr) return true;
  if (is_furniture(*e)) return true;
  // A form of a few fields (a search, a sign-up); a page that wraps itself in one form is read.
  if (tag == GUMBO_TAG_FORM && e->text < 500) return true;
  // A short paragraph that is a link but for a word or two: a pointer to another page
  // ("Related: …"). Paragraphs that a link wraps whole (a card) are the link's text.
  if (tag == GUMBO_TAG_P && !e->in_link && e->text < 200 && e->link_density() > 0.8) return true;
  if (one_of(tag, {GUMBO_TAG_DIV, GUMBO_TAG_SECTION, GUMBO_TAG_UL, GUMBO_TAG_OL, GUMBO_TAG_TABLE, GUMBO_TAG_ASIDE})) {
    // A container named as the site's chrome (sharing, related links, comments) that holds links
    // or some text; a line of facts without links (a recipe's times) is the article's.
    if (names_chrome(node, scan.rules().thread) && (e->links > 0 || e->text >= 200)) return true;
    // A box mostly of links: one of a few lines, or one of links alone whatever its length (a list
    // of the site's most read stories). A list whose items say more than their links (references)
    // is text.
    if ((e->text < 500 ? e->link_density() > 0.5 : e->link_density() > 0.8) && !in_series(scan, node)) return true;
  }
  return false;
}

// Blocks the plain reading takes whole.
bool is_text_block(GumboTag tag) {
  return heading_rank(tag) > 0 || one_of(tag, {GUMBO_TAG_P, GUMBO_TAG_UL, GUMBO_TAG_OL, GUMBO_TAG_DL, GUMBO_TAG_TABLE,
                                               GUMBO_TAG_PRE, GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_ADDRESS});
}

// A box whose own text, between its blocks, is this long is a block of text of its own.
constexpr std::size_t kOwnBlock = 200;

// Whether the element is a box around a paragraph's text: it holds text and no block, or text of
// its own, between its blocks, long enough to be a paragraph.
bool holds_text(const GumboNode* node) {
  const GumboVector* children = orvex_html::children_of(node);
  std::size_t own = 0;
  bool blocks = false;
  for (unsigned i = 0; children != nullptr && i < children->length; ++i) {
    const auto* child = static_cast<const GumboNode*>(children->data[i]);
    if (child->type == GUMBO_NODE_TEXT) own += std::string_view(child->v.text.text).size();
    if (child->type == GUMBO_NODE_ELEMENT && is_block_child(child->v.element.tag)) blocks = true;
  }
  return blocks ? own >= kOwnBlock : own > 0;
}

// A block this long, of few links, is text whatever stands around it; one this short is judged by
// its neighbours.
constexpr std::size_t kLongBlock = 200;

BlockKind kind_of(const Element& e) {
  if (e.text == 0) return BlockKind::Bad;
  if (e.link_density() > kMaxLinks) return BlockKind::Bad;
  if (e.text >= kLongBlock) return BlockKind::Good;
  if (e.text < kShortBlock) return BlockKind::Short;
  return BlockKind::NearGood;
}

namespace {

// Whether two boxes are one, or boxes of one series: the same tag and class at every level up to
// the element that holds both (an article whose paragraphs each stand in a box of their own).
bool of_series(const GumboNode* a, const GumboNode* b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr || attribute(a, "class").empty()) return false;
  while (a != b) {
    if (a == nullptr || b == nullptr || a->type != GUMBO_NODE_ELEMENT || b->type != GUMBO_NODE_ELEMENT) return false;
    if (a->v.element.tag != b->v.element.tag || attribute(a, "class") != attribute(b, "class")) return false;
    a = a->parent;
    b = b->parent;
  }
  return true;
}

// Blocks that hold the article's facts or code rather than its prose.
bool is_list_or_table(GumboTag tag) {
  return one_of(tag, {GUMBO_TAG_UL, GUMBO_TAG_OL, GUMBO_TAG_DL, GUMBO_TAG_TABLE, GUMBO_TAG_PRE});
}

}  // namespace

std::unordered_set<const GumboNode*> furniture_beside_text(const std::vector<ReadNode>& nodes) {
  // The article's blocks in reading order, with what the writer leaves out left out.
  struct Block {
    const GumboNode* node;
    BlockKind kind;
    bool heading;
  };
  std::vector<Block> blocks;
  for (const ReadNode& read : nodes) {
    std::vector<const GumboNode*> stack{read.node};
    while (!stack.empty()) {
      const GumboNode* node = stack.back();
      stack.pop_back();
      if (node->type != GUMBO_NODE_ELEMENT) continue;
      const Element* e = read.scan->find(node);
      if (e == nullptr || (node != read.node && left_out_inside(*read.scan, node))) continue;
      const GumboTag tag = node->v.element.tag;
      if (is_text_block(tag) || (one_of(tag, {GUMBO_TAG_DIV, GUMBO_TAG_SPAN, GUMBO_TAG_TD}) && holds_text(node))) {
        blocks.push_back({node, kind_of(*e), heading_rank(tag) > 0});
        continue;
      }
      const GumboVector* children = orvex_html::children_of(node);
      for (unsigned i = children != nullptr ? children->length : 0; i > 0; --i) {
        stack.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
      }
    }
  }
  std::unordered_set<const GumboNode*> out;
  std::size_t last = blocks.size();
  for (std::size_t i = blocks.size(); i-- > 0;) {
    if (!blocks[i].heading && blocks[i].kind == BlockKind::Good) {
      last = i;
      break;
    }
  }
  if (last == blocks.size()) return out;
  // Up to the last long paragraph, a block of links that is no list or table, outside every box
  // that holds the article's paragraphs, is a pointer elsewhere set between them (a teaser of
  // another article, "Read also: …").
  std::unordered_set<const GumboNode*> text_boxes;
  // How many paragraphs, long or of middle length, each box holds.
  std::unordered_map<const GumboNode*, int> paragraphs;
  for (const Block& b : blocks) {
    if (b.heading || (b.kind != BlockKind::Good && b.kind != BlockKind::NearGood)) continue;
    text_boxes.insert(b.node->parent);
    ++paragraphs[b.node->parent];
  }
  for (std::size_t i = 0; i < last; ++i) {
    const Block& b = blocks[i];
    if (!b.heading && b.kind == BlockKind::Bad && !text_boxes.contains(b.node->parent) &&
        !one_of(b.node->v.element.tag, {GUMBO_TAG_UL, GUMBO_TAG_OL, GUMBO_TAG_DL, GUMBO_TAG_TABLE})) {
      out.insert(b.node);
    }
  }
  // Before the first long paragraph, outside the box that holds it and the boxes of its series,
  // the page's edge stands for furniture too: a short line goes only after a block of middle
  // length (a date line, a photograph's credit, the names of the authors are the site's), a block
  // of links never. Headings stand: the headline and subtitle are read there.
  std::size_t first = 0;
  while (blocks[first].heading || blocks[first].kind != BlockKind::Good) ++first;
  const GumboNode* first_box = blocks[first].node->parent;
  BlockKind before = BlockKind::Short;  // as `next` below, on the other side
  for (std::size_t i = 0; i < first; ++i) {
    const Block& b = blocks[i];
    if (!b.heading && !of_series(b.node->parent, first_box) &&
        (b.kind == BlockKind::Short ? before != BlockKind::NearGood : b.kind == BlockKind::Bad)) {
      out.insert(b.node);
    }
    if (b.kind == BlockKind::Bad || (b.kind != BlockKind::Short && !b.heading)) before = b.kind;
  }
  // After the last long paragraph, outside the box that holds it, the page's edge stands for
  // furniture. The paragraph's own box goes on with the article's text (a closing line, a
  // sign-off), but for a short line right before a block of links, which introduces them ("Read
  // also:", "Contact:"). A block of middle length goes on with it in a box of the same series, or
  // in a box of paragraphs; one alone in a box of its own is the site's (a subscription prompt, a
  // note on the author, a teaser). Lists, tables and code are the article's facts: one of middle
  // length is text, a short one when one of middle length follows it.
  const GumboNode* box = blocks[last].node->parent;
  // The nearest block after that is neither short nor a heading (a heading of links counts); Short
  // at the edge.
  BlockKind next = BlockKind::Short;
  bool next_kept = false;   // whether that block is kept
  bool kept_after = false;  // a kept block follows, before the next heading
  const auto kept_beside_end = [&](const Block& b) {
    const GumboNode* parent = b.node->parent;
    switch (b.kind) {
      case BlockKind::Short:
        return (next == BlockKind::NearGood && next_kept) || (parent == box && next != BlockKind::Bad);
      case BlockKind::NearGood:
        return is_list_or_table(b.node->v.element.tag) || of_series(parent, box) || paragraphs[parent] >= 2;
      default:
        return of_series(parent, box);
    }
  };
  for (std::size_t i = blocks.size(); i-- > last + 1;) {
    const Block& b = blocks[i];
    bool kept = false;
    if (b.heading) {
      if (!kept_after) out.insert(b.node);
      kept_after = false;
    } else if (kept_beside_end(b)) {
      kept = kept_after = true;
    } else {
      out.insert(b.node);
    }
    if (b.kind == BlockKind::Bad || (b.kind != BlockKind::Short && !b.heading)) {
      next = b.kind;
      next_kept = kept;
    }
  }
  return out;
}

std::size_t shown_length(const Scan& scan, const std::vector<const GumboNode*>& nodes) {
  const std::vector<Element>& elements = scan.elements();
  std::vector<bool> shown(elements.size(), false);
  std::vector<bool> top(elements.size(), false);
  for (const GumboNode* node : nodes) {
    if (const Element* e = scan.find(node)) top[static_cast<std::size_t>(e - elements.data())] = true;
  }
  std::size_t held = 0;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const Element& e = elements[i];
    shown[i] = top[i] || (e.parent >= 0 && shown[static_cast<std::size_t>(e.parent)] && !left_out_inside(scan, e.node));
    if (shown[i]) held += e.own;
  }
  return held;
}

bool names_byline(std::string_view names) { return matches(words().byline, names); }

}  // namespace sb_ingest::web
