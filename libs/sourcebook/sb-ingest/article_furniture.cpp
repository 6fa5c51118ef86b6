#include "libs/sourcebook/sb-ingest/article_furniture.h"

#include <re2/re2.h>

#include <algorithm>
#include <initializer_list>
#include <unordered_map>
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

// Whether the node shows letters or digits outside its links.
bool text_outside_links(const GumboNode* node) {
  bool found = false;
  std::vector<const GumboNode*> stack{node};
  while (!stack.empty() && !found) {
    const GumboNode* at = stack.back();
    stack.pop_back();
    if (at->type == GUMBO_NODE_TEXT || at->type == GUMBO_NODE_CDATA) {
      found = letters_and_digits(at->v.text.text, false);
      continue;
    }
    if (at->type != GUMBO_NODE_ELEMENT || is_dropped_tag(at->v.element.tag) || is_hidden(at)) continue;
    if (at->v.element.tag == GUMBO_TAG_A && has_attribute(at, "href")) continue;
    const GumboVector* children = orvex_html::children_of(at);
    for (unsigned i = 0; children != nullptr && i < children->length; ++i) {
      stack.push_back(static_cast<const GumboNode*>(children->data[i]));
    }
  }
  return found;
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

// Whether the node stands inside one of those elements, below itself.
bool inside_one_of(const GumboNode* node, std::initializer_list<GumboTag> tags) {
  for (const GumboNode* at = node->parent; at != nullptr && at->type == GUMBO_NODE_ELEMENT; at = at->parent) {
    if (one_of(at->v.element.tag, tags)) return true;
  }
  return false;
}

// Whether the node stands inside a block of text or a table, below the element itself.
bool inside_text(const GumboNode* node) {
  for (const GumboNode* at = node->parent; at != nullptr && at->type == GUMBO_NODE_ELEMENT; at = at->parent) {
    const GumboTag tag = at->v.element.tag;
    if (heading_rank(tag) > 0 ||
        one_of(tag, {GUMBO_TAG_P, GUMBO_TAG_LI, GUMBO_TAG_TD, GUMBO_TAG_TH, GUMBO_TAG_DD, GUMBO_TAG_DT,
                     GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_CAPTION, GUMBO_TAG_PRE, GUMBO_TAG_TABLE})) {
      return true;
    }
    if (is_structural(tag)) return false;
  }
  return false;
}

// A control a reader works rather than reads: a button, a field, a list to choose from, a tab's
// label or switch, a link that leads nowhere but to a script. Ticked boxes of a task list are the
// list's text.
bool is_control(const GumboNode* node) {
  const GumboTag tag = node->v.element.tag;
  if (one_of(tag, {GUMBO_TAG_BUTTON, GUMBO_TAG_SELECT, GUMBO_TAG_TEXTAREA})) return true;
  const std::string_view role = orvex_text::trim(attribute(node, "role"));
  for (const std::string_view control : {"button", "tab", "switch", "menuitem", "tablist"}) {
    if (orvex_text::ascii_iequal(role, control)) return true;
  }
  if (tag == GUMBO_TAG_A) {
    // A link with no target that runs a script when clicked; an anchor that only names a place
    // (<a name>, <a id>) is text.
    return (!has_attribute(node, "href") && has_attribute(node, "onclick")) ||
           orvex_text::ascii_iequal(attribute(node, "data-toggle"), "tab") ||
           orvex_text::ascii_iequal(attribute(node, "data-bs-toggle"), "tab");
  }
  // A tab's switch: a radio button that a label elsewhere names, outside every form and list.
  if (tag != GUMBO_TAG_INPUT) return false;
  const std::string_view type = attribute(node, "type");
  if (orvex_text::ascii_iequal(type, "hidden")) return false;
  if (orvex_text::ascii_iequal(type, "radio")) {
    return has_attribute(node, "id") && !inside_one_of(node, {GUMBO_TAG_FORM, GUMBO_TAG_LI, GUMBO_TAG_FIELDSET});
  }
  return !orvex_text::ascii_iequal(type, "checkbox");
}

// Whether a control opens content of the page: a summary's, or one that says what it expands or
// controls (an accordion's heading, a question of a list of answers). It is that content's heading.
bool opens_content(const GumboNode* node) {
  if (orvex_text::ascii_iequal(orvex_text::trim(attribute(node, "role")), "tab")) return false;
  if (has_attribute(node, "aria-expanded") || has_attribute(node, "aria-controls")) return true;
  // A toggle of a part of the page that the page names (Bootstrap's collapse).
  for (const char* toggle : {"data-toggle", "data-bs-toggle"}) {
    if (orvex_text::ascii_iequal(attribute(node, toggle), "collapse")) return true;
  }
  return inside_one_of(node, {GUMBO_TAG_SUMMARY});
}

// Whether the element is the label of a tab's switch: a label for a radio button outside every
// form and list.
bool labels_a_switch(const GumboNode* node) {
  if (node->v.element.tag != GUMBO_TAG_LABEL || !has_attribute(node, "for")) return false;
  return !inside_one_of(node, {GUMBO_TAG_FORM, GUMBO_TAG_LI, GUMBO_TAG_FIELDSET});
}

// A row of controls: fields and buttons below the node (a sign-up form, "Is this page useful?" and
// its buttons).
bool holds_controls_below(const GumboNode* node) {
  bool found = false;
  walk_shown(node, [&](const GumboNode* at) {
    if (at != node && (is_control(at) || labels_a_switch(at))) found = true;
    return !found;
  }, true);
  return found;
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

// Whether the box leads its block (nothing of its parent's text stands before it) and holds links
// into the page of a letter or two each and nothing else but marks: a footnote's ways back ("^ a b").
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

// Whether a header is the page's banner rather than an article's own: it stands in no sectioning
// element nor in the page's main part, and holds no headline of text of its own (a level-1
// heading that is no link home).
bool is_banner(const GumboNode* node) {
  if (inside_one_of(node, {GUMBO_TAG_ARTICLE, GUMBO_TAG_ASIDE, GUMBO_TAG_MAIN, GUMBO_TAG_NAV, GUMBO_TAG_SECTION})) {
    return false;
  }
  bool headline = false;
  walk_shown(node, [&](const GumboNode* at) {
    if (at->v.element.tag != GUMBO_TAG_H1) return !headline;
    const std::size_t text = text_of(at).size();
    headline = text > 0 && link_text_inside(at) < text;
    return false;
  });
  return !headline;
}

// Whether a form is a search of the site: its role says so, or it holds a search field.
bool is_search(const GumboNode* node) {
  if (orvex_text::ascii_iequal(attribute(node, "role"), "search")) return true;
  if (node->v.element.tag != GUMBO_TAG_FORM) return false;
  bool search = false;
  walk_shown(node, [&](const GumboNode* at) {
    search = search || (at->v.element.tag == GUMBO_TAG_INPUT && orvex_text::ascii_iequal(attribute(at, "type"), "search"));
    return !search;
  });
  return search;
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

int links_away(const GumboNode* node);

// Whether the box is a heading's tool: inside a heading, after its text, a link between marks
// ("[edit]").
bool is_heading_tool(const Scan& scan, const GumboNode* node) {
  if (node->v.element.tag != GUMBO_TAG_SPAN || node->index_within_parent == 0) return false;
  if (!inside_one_of(node, {GUMBO_TAG_H1, GUMBO_TAG_H2, GUMBO_TAG_H3, GUMBO_TAG_H4, GUMBO_TAG_H5, GUMBO_TAG_H6})) {
    return false;
  }
  const Element* e = scan.find(node);
  if (e == nullptr || e->links == 0 || links_away(node) != 1) return false;
  std::string rest = text_of(node);
  const std::string link = [&] {
    std::string found;
    walk_shown(node, [&](const GumboNode* at) {
      if (at->v.element.tag != GUMBO_TAG_A) return true;
      found = text_of(at);
      return false;
    });
    return found;
  }();
  if (const std::size_t at = rest.find(link); !link.empty() && at != std::string::npos) rest.erase(at, link.size());
  return !letters_and_digits(rest, false);
}

// A box of controls: buttons, fields or a tab's labels, with no more text beside them than the few
// words that ask for them.
constexpr std::size_t kControlsLabel = 100;
constexpr std::size_t kButtonLabel = 16;

bool is_controls_box(const Scan& scan, const Element& e) {
  if (!holds_controls_below(e.node)) return false;
  // Beside a field to fill in, the words that ask for it; beside buttons alone, a label.
  bool field = false;
  walk_shown(e.node, [&](const GumboNode* at) {
    const GumboTag tag = at->v.element.tag;
    field = field || one_of(tag, {GUMBO_TAG_SELECT, GUMBO_TAG_TEXTAREA}) ||
            (tag == GUMBO_TAG_INPUT && is_control(at) && !orvex_text::ascii_iequal(attribute(at, "type"), "submit") &&
             !orvex_text::ascii_iequal(attribute(at, "type"), "button"));
    return !field;
  }, true);
  const std::size_t label = field ? kControlsLabel : kButtonLabel;
  std::size_t beside = 0;
  walk_shown(e.node, [&](const GumboNode* at) {
    if (at != e.node && (is_control(at) || labels_a_switch(at))) return false;
    if (at != e.node && heading_rank(at->v.element.tag) > 0) beside += kControlsLabel + 1;
    if (const Element* inner = scan.find(at)) beside += inner->own;
    return beside <= label;
  }, true);
  return beside <= label;
}

// Whether the box is a slot's label beside an empty frame: it holds a short line of a word or two,
// not code, and, beside it, an element that shows nothing at all (an advertisement's place, filled
// by script).
bool labels_empty_frame(const Scan& scan, const GumboNode* node) {
  const Element* e = scan.find(node);
  if (e == nullptr || e->text == 0 || e->text > 24 || e->links > 0) return false;
  // Code is no label (a notebook's short cell beside its empty prompt).
  bool code = false;
  walk_shown(node, [&](const GumboNode* at) {
    code = code || one_of(at->v.element.tag, {GUMBO_TAG_PRE, GUMBO_TAG_CODE});
    return !code;
  });
  if (code) return false;
  const GumboVector* children = orvex_html::children_of(node);
  bool frame = false;
  for (unsigned i = 0; children != nullptr && i < children->length; ++i) {
    const auto* child = static_cast<const GumboNode*>(children->data[i]);
    if (child->type == GUMBO_NODE_TEXT && letters_and_digits(child->v.text.text, false)) return false;
    if (child->type != GUMBO_NODE_ELEMENT) continue;
    const Element* inner = scan.find(child);
    if (inner == nullptr) continue;
    if (inner->text > 0) {
      if (is_block_child(child->v.element.tag) && heading_rank(child->v.element.tag) == 0 &&
          child->v.element.tag != GUMBO_TAG_P && child->v.element.tag != GUMBO_TAG_DIV) {
        return false;
      }
      continue;
    }
    if (shows_media(child)) return false;
    frame = frame || one_of(child->v.element.tag, {GUMBO_TAG_DIV, GUMBO_TAG_SECTION, GUMBO_TAG_ASIDE});
  }
  return frame;
}

// How many links to other pages the node holds, up to two.
int links_away(const GumboNode* node) {
  int away = 0;
  walk_shown(node, [&](const GumboNode* at) {
    if (at->v.element.tag != GUMBO_TAG_A || !has_attribute(at, "href")) return away < 2;
    if (!is_anchor_link(at)) ++away;
    return false;
  });
  return away;
}

// Whether the box holds a paragraph of prose, in a link or not (a card whose link wraps its text).
bool holds_paragraph(const Scan& scan, const GumboNode* node) {
  bool found = false;
  walk_shown(node, [&](const GumboNode* at) {
    const Element* e = scan.find(at);
    if (e == nullptr) return false;
    found = found || (e->tag == GUMBO_TAG_P && e->text >= kProse);
    return !found;
  }, true);
  return found;
}

// A box made of links to other pages: at least half of its text is in links, one of them leads
// away from the page (a list of related stories, tags, a share bar of links), and no paragraph of
// prose stands in it.
bool is_link_box(const Scan& scan, const Element& e) {
  return e.text > 0 && e.links * 2 >= e.text && links_away(e.node) > 0 && !holds_paragraph(scan, e.node);
}

// The node's child elements that show text, in order; none when text stands bare among them.
std::vector<const Element*> shown_children(const Scan& scan, const GumboNode* node) {
  std::vector<const Element*> out;
  const GumboVector* children = orvex_html::children_of(node);
  for (unsigned i = 0; children != nullptr && i < children->length; ++i) {
    const auto* child = static_cast<const GumboNode*>(children->data[i]);
    if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_CDATA) {
      if (letters_and_digits(child->v.text.text, false)) return {};
      continue;
    }
    const Element* e = child->type == GUMBO_NODE_ELEMENT ? scan.find(child) : nullptr;
    if (e != nullptr && e->text > 0) out.push_back(e);
  }
  return out;
}

// A box of the page's layout made wholly of links to other pages (a teaser set between the
// article's blocks, the links a post's foot offers, a share bar), as no list, table or paragraph of
// the text is. A title over such a box is text of its own: inside the article it stays.
bool is_box_of_links(const Scan& scan, const Element& e) {
  if (!one_of(e.tag, {GUMBO_TAG_DIV, GUMBO_TAG_SECTION, GUMBO_TAG_ASIDE, GUMBO_TAG_FOOTER, GUMBO_TAG_HEADER})) return false;
  if (e.text == 0) return false;
  // An article's own header or foot of links (who wrote it and where to answer it).
  const std::size_t share = one_of(e.tag, {GUMBO_TAG_HEADER, GUMBO_TAG_FOOTER}) ? 5 : 8;
  // The white space between links (a row of icons) is no text beside them.
  const std::size_t text = text_outside_links(e.node) ? e.text : e.links;
  return e.links * 10 >= text * share && links_away(e.node) >= 2 && !holds_paragraph(scan, e.node);
}

}  // namespace

std::string_view removal_name(Removal removal) {
  switch (removal) {
    case Removal::None:
      return "kept";
    case Removal::ShowsNothing:
      return "shows nothing";
    case Removal::Landmark:
      return "a landmark of the page";
    case Removal::Control:
      return "a control";
    case Removal::Controls:
      return "a box of controls";
    case Removal::Links:
      return "a box of links to other pages";
    case Removal::EdgeLine:
      return "a short line at the region's front edge";
    case Removal::EdgeAfterText:
      return "a box after the box of the text's last long paragraph";
    case Removal::EdgeNamed:
      return "a container named as the site's chrome at the region's edge";
    case Removal::EdgeHeading:
      return "a heading over nothing at the region's end";
    case Removal::EdgeLinks:
      return "links at the region's edge";
    case Removal::EdgeControls:
      return "controls at the region's edge";
  }
  return "kept";
}

Removal removal_inside(const Scan& scan, const GumboNode* node) {
  if (node->type == GUMBO_NODE_TEMPLATE) return Removal::ShowsNothing;
  const Element* e = scan.find(node);
  if (e == nullptr) return Removal::ShowsNothing;
  const GumboTag tag = e->tag;
  // The page's landmarks: its navigation, search, banner, foot and dialogs (a consent overlay).
  if (tag == GUMBO_TAG_NAV) return Removal::Landmark;
  // A dialog element (gumbo knows no tag of that name).
  if (tag == GUMBO_TAG_UNKNOWN && element_name(node) == "dialog") return Removal::Landmark;
  const std::string_view role = orvex_text::trim(attribute(node, "role"));
  for (const std::string_view landmark : {"navigation", "search", "banner", "contentinfo", "dialog", "alertdialog"}) {
    if (orvex_text::ascii_iequal(role, landmark)) return Removal::Landmark;
  }
  if (orvex_text::ascii_iequal(attribute(node, "aria-modal"), "true")) return Removal::Landmark;
  // A header or foot of the page, not of an article, a section or the main part (nor a quote's
  // attribution); an aside beside the page's text rather than inside an article or section of it.
  if (tag == GUMBO_TAG_HEADER && is_banner(node)) return Removal::Landmark;
  if (tag == GUMBO_TAG_FOOTER && !inside_one_of(node, {GUMBO_TAG_ARTICLE, GUMBO_TAG_ASIDE, GUMBO_TAG_MAIN, GUMBO_TAG_NAV,
                                                       GUMBO_TAG_SECTION, GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_FIGURE})) {
    return Removal::Landmark;
  }
  if (tag == GUMBO_TAG_ASIDE && !inside_one_of(node, {GUMBO_TAG_ARTICLE, GUMBO_TAG_SECTION})) return Removal::Landmark;
  if (is_search(node)) return Removal::Landmark;
  // A control shows no text of the page, but for one that opens content (its heading); nor does a
  // box of controls and the few words that ask for them (a sign-up form, a row of share buttons).
  if ((is_control(node) && !opens_content(node)) || labels_a_switch(node) || is_heading_tool(scan, node)) {
    return Removal::Control;
  }
  if (!one_of(tag, {GUMBO_TAG_TABLE, GUMBO_TAG_TR}) && is_tab_labels(node)) return Removal::Controls;
  if (one_of(tag, {GUMBO_TAG_DIV, GUMBO_TAG_SECTION, GUMBO_TAG_FORM, GUMBO_TAG_UL, GUMBO_TAG_P, GUMBO_TAG_ASIDE}) &&
      is_controls_box(scan, *e)) {
    return Removal::Controls;
  }
  if (is_box_of_links(scan, *e)) return Removal::Links;
  // What the page shows a reader without scripts is its text where it holds a paragraph of prose (the
  // article's rest); a notice ("Please turn on JavaScript") or a tracking image is none.
  if (tag == GUMBO_TAG_NOSCRIPT && !holds_paragraph(scan, node)) return Removal::ShowsNothing;
  // A counter the page marks as its statistics in its own data (schema.org's interaction counter:
  // likes, views, shares), a fact about the page rather than its text.
  if (orvex_text::ascii_iequal(orvex_text::trim(attribute(node, "itemprop")), "interactionStatistic")) {
    return Removal::ShowsNothing;
  }
  // A slot's label beside the empty frame it labels (an advertisement's place).
  if (labels_empty_frame(scan, node)) return Removal::ShowsNothing;
  // A way past the page's navigation to its text, the page's own.
  if (tag == GUMBO_TAG_A && is_skip_link(node)) return Removal::Landmark;
  // A footnote's way back to where it is cited: a link the page marks as one that shows no letter
  // or digit, or a box of links into the page that each show a letter or two between marks,
  // leading its note ("^ a b"). Marks, no text.
  if (orvex_text::ascii_iequal(role, "doc-backlink") && !letters_and_digits(text_of(node), false)) {
    return Removal::ShowsNothing;
  }
  if (e->text <= 32 && tag != GUMBO_TAG_A && holds_only_marks(node)) return Removal::ShowsNothing;
  return Removal::None;
}

bool left_out_inside(const Scan& scan, const GumboNode* node) { return removal_inside(scan, node) != Removal::None; }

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

// Whether the node is a block of text by itself: a paragraph, heading, list, table, quote or code,
// or a box around a paragraph's text.
bool is_text(const GumboNode* node) {
  const GumboTag tag = node->v.element.tag;
  return is_text_block(tag) || (one_of(tag, {GUMBO_TAG_DIV, GUMBO_TAG_SPAN, GUMBO_TAG_TD}) && holds_text(node));
}

// Whether the block is a short line of its own: no heading, list, table, code or quote, and shorter
// than a paragraph.
bool is_short_line(const Element& e) {
  return e.text < kShortBlock && heading_rank(e.tag) == 0 &&
         !one_of(e.tag, {GUMBO_TAG_UL, GUMBO_TAG_OL, GUMBO_TAG_DL, GUMBO_TAG_TABLE, GUMBO_TAG_PRE, GUMBO_TAG_BLOCKQUOTE,
                         GUMBO_TAG_FIGURE, GUMBO_TAG_FIGCAPTION});
}

// Whether the element is one of a series of lines: an element beside it has its tag and class (the
// lines of a poem, each in a box of its own).
bool in_line_series(const GumboNode* node) {
  const GumboVector* siblings = node->parent != nullptr ? orvex_html::children_of(node->parent) : nullptr;
  for (unsigned i = 0; siblings != nullptr && i < siblings->length; ++i) {
    const auto* sibling = static_cast<const GumboNode*>(siblings->data[i]);
    if (sibling != node && sibling->type == GUMBO_NODE_ELEMENT && sibling->v.element.tag == node->v.element.tag &&
        !attribute(node, "class").empty() && attribute(sibling, "class") == attribute(node, "class")) {
      return true;
    }
  }
  return false;
}

// Whether a line holds a number written as a code rather than a quantity: five digits or more in
// one run, with no separator between digits of the number (a file, order or book number:
// "Aktenzeichen: 2025004711"), where a template's counter, date or time writes its number grouped
// or parted ("1.482", "1 482", "2021-04-29 17:13:04.031886") or short. Such a line is a fact of the
// document, never a line of the template's header.
bool holds_code_number(std::string_view text) {
  constexpr std::size_t kCodeDigits = 5;
  const auto digit = [&](std::size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
  const auto parts = [&](std::size_t at) {
    return at < text.size() && std::string_view(".,: /-'").find(text[at]) != std::string_view::npos;
  };
  for (std::size_t at = 0; at < text.size();) {
    if (!digit(at)) {
      ++at;
      continue;
    }
    // The number: runs of digits joined by single separators.
    std::size_t longest = 0;
    bool parted = false;
    for (;;) {
      const std::size_t from = at;
      while (digit(at)) ++at;
      longest = std::max(longest, at - from);
      if (!parts(at) || !digit(at + 1)) break;
      parted = true;
      ++at;
    }
    if (!parted && longest >= kCodeDigits) return true;
  }
  return false;
}

// How many lines, or boxes of lines, the article's header holds before its text, each marked as the
// template's (a byline, a date line, a counter of views); the next are the text's.
constexpr int kHeaderLines = 2;

// Whether the site's template marks the element as a part of its own (a class or id), as it marks
// the lines it writes under a headline; the author's own lines are bare. Who wrote a post of a
// series (a thread, comments) is the post's: no line inside such a post is the page's header.
bool marked_by_template(const GumboNode* node) {
  int level = 0;
  for (const GumboNode* at = node; at != nullptr && at->type == GUMBO_NODE_ELEMENT && level < 8; at = at->parent, ++level) {
    if (in_line_series(at) && !is_structural(at->v.element.tag)) return false;
  }
  return !orvex_text::trim(attribute(node, "class")).empty() || !orvex_text::trim(attribute(node, "id")).empty();
}

// Whether the box holds a line or two and nothing else: no paragraph, heading, list or table.
bool is_header_box(const Scan& scan, const Element& e) {
  if (e.text >= 2 * kShortBlock || in_line_series(e.node)) return false;
  bool other = false;
  walk_shown(e.node, [&](const GumboNode* at) {
    const Element* inner = scan.find(at);
    if (inner == nullptr || inner->text == 0) return false;
    other = other || heading_rank(inner->tag) > 0 ||
            one_of(inner->tag, {GUMBO_TAG_UL, GUMBO_TAG_OL, GUMBO_TAG_DL, GUMBO_TAG_TABLE, GUMBO_TAG_PRE,
                                GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_FIGURE}) ||
            (at != e.node && is_text(at) && inner->text >= kShortBlock);
    return !other;
  });
  return !other;
}

// Whether the box is a teaser of another page: its first heading, with no more than a short line
// before it (a date, a kicker), is a link away from the page (a related story's card: its title,
// then its first lines).
bool is_teaser(const Scan& scan, const GumboNode* node) {
  if (node->type != GUMBO_NODE_ELEMENT || heading_rank(node->v.element.tag) > 0) return false;
  const Element* heading = nullptr;
  std::size_t before = 0;
  walk_shown(node, [&](const GumboNode* at) {
    if (heading != nullptr || before >= kShortBlock) return false;
    const Element* e = scan.find(at);
    if (e == nullptr || e->text == 0) return false;
    if (heading_rank(e->tag) > 0) {
      heading = e;
      return false;
    }
    if (e->own > 0) before += e->own;
    return true;
  });
  return heading != nullptr && before < kShortBlock && heading->links * 10 >= heading->text * 9 && links_away(node) > 0;
}

// Whether the box is a set of teasers of other pages: two or more, under a short title or not, or
// a box around such a set.
bool is_teaser_set(const Scan& scan, const GumboNode* node) {
  std::vector<const Element*> children = shown_children(scan, node);
  if (children.size() > 1 && !is_teaser(scan, children.front()->node) && children.front()->text < kShortBlock) {
    children.erase(children.begin());
  }
  if (children.size() == 1) return is_teaser_set(scan, children.front()->node);
  return children.size() > 1 &&
         std::ranges::all_of(children, [&](const Element* child) { return is_teaser(scan, child->node); });
}

// The address a link leads to, read against the page's own; none for a link without one, or one
// that no page address reads.
std::optional<orvex_url::Url> target_of(const GumboNode* link, const std::optional<orvex_url::Url>& base) {
  if (!has_attribute(link, "href")) return std::nullopt;
  const std::string_view href = orvex_text::trim(attribute(link, "href"));
  std::expected<orvex_url::Url, std::string> url = base ? orvex_url::parse(href, *base) : orvex_url::parse(href);
  if (!url) return std::nullopt;
  return std::move(*url);
}

// Whether the address is the page's own, a mark inside it aside.
bool is_own_page(const orvex_url::Url& url, const std::optional<orvex_url::Url>& base) {
  if (!base) return false;
  const auto without_fragment = [](const orvex_url::Url& of) {
    const std::string& href = of.href();
    return std::string_view(href).substr(0, href.find('#'));
  };
  return without_fragment(url) == without_fragment(*base);
}

// Whether every link in the heading leads to the page itself (a post's title linked to its own
// address): the heading is the page's headline, no link away.
bool links_to_itself(const GumboNode* heading, const std::optional<orvex_url::Url>& base) {
  bool any = false;
  bool all = true;
  walk_shown(heading, [&](const GumboNode* at) {
    if (at->v.element.tag != GUMBO_TAG_A || !has_attribute(at, "href")) return true;
    const std::optional<orvex_url::Url> to = target_of(at, base);
    any = true;
    all = all && to && is_own_page(*to, base);
    return false;
  });
  return any && all;
}

// Whether the first block the box shows is a heading: a section of the document under its title.
bool opens_with_heading(const Scan& scan, const GumboNode* node) {
  bool heading = false;
  bool seen = false;
  walk_shown(node, [&](const GumboNode* at) {
    if (seen) return false;
    const Element* e = scan.find(at);
    if (e == nullptr || e->text == 0) return false;
    if (heading_rank(e->tag) > 0 || is_text_block(e->tag)) {
      heading = heading_rank(e->tag) > 0;
      seen = true;
      return false;
    }
    return true;
  });
  return heading;
}

// Trims one edge of the region: from that end, boxes of links or of controls are the edge's, until
// the first block of text; at the front, the headings over the text stay, and the short lines or
// boxes of a line or two that the template marks as its own (the article's header lines: a byline,
// a date line, a counter), two at most, go. True when a block of text stopped it.
struct EdgeTrim {
  const Scan& scan;
  bool from_end;
  bool thread;  // the region is a thread: its comments are text
  std::unordered_map<const GumboNode*, Removal>& out;
  bool headline = false;     // at the front: a heading was passed
  int header_lines = 0;      // at the front: short lines taken under it
  bool after_links = false;  // at the end: the block before, on the side of the edge, went as links
  const GumboNode* stop = nullptr;  // the block of text that stopped the trim
  const GumboNode* front = nullptr;  // at the end: the block of text the front's trim stopped at
  std::size_t region_text = 0;       // the text of the whole region
  std::optional<orvex_url::Url> base = std::nullopt;  // the page's address

  bool trim(const std::vector<const GumboNode*>& nodes) {
    for (std::size_t k = 0; k < nodes.size(); ++k) {
      const GumboNode* node = nodes[from_end ? nodes.size() - 1 - k : k];
      if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_CDATA) {
        if (letters_and_digits(node->v.text.text, false)) return stopped(node->parent);
        continue;
      }
      if (node->type != GUMBO_NODE_ELEMENT) continue;
      const Element* e = scan.find(node);
      if (e == nullptr || e->text == 0 || out.contains(node) || removal_inside(scan, node) != Removal::None) continue;
      // An inline element is a part of its line, which is text.
      if (!is_block_child(e->tag) &&
          !one_of(e->tag, {GUMBO_TAG_SECTION, GUMBO_TAG_ASIDE, GUMBO_TAG_FOOTER, GUMBO_TAG_HEADER, GUMBO_TAG_NOSCRIPT,
                           GUMBO_TAG_FORM, GUMBO_TAG_LI, GUMBO_TAG_FIGURE, GUMBO_TAG_MAIN, GUMBO_TAG_DETAILS,
                           GUMBO_TAG_ADDRESS, GUMBO_TAG_CENTER, GUMBO_TAG_NAV, GUMBO_TAG_FIELDSET})) {
        return stopped(node);
      }
      // At the front, a heading linked to the page itself is the headline.
      if (!from_end && heading_rank(e->tag) > 0 && links_to_itself(node, base)) {
        headline = true;
        continue;
      }
      // At the end, teasers of other pages (their titles linked, their first lines after them) that
      // are less than half of the region and stand apart from the text the front begins with.
      if (from_end && e->text * 2 < region_text && (front == nullptr || !contains(node, front)) &&
          is_teaser_set(scan, node)) {
        out[node] = Removal::EdgeLinks;
        after_links = true;
        continue;
      }
      // A paragraph of links is a line of the text (its "See also"), and a part of a series of the
      // document's own parts is its text: a section under its title is read whole (its references).
      if (e->tag != GUMBO_TAG_P && is_link_box(scan, *e) && in_series(scan, node) && opens_with_heading(scan, node)) {
        return stopped(node);
      }
      if (e->tag != GUMBO_TAG_P && is_link_box(scan, *e) && !in_series(scan, node)) {
        out[node] = Removal::EdgeLinks;
        after_links = true;
        continue;
      }
      // Before the headline, a box of links into the page is the page's way past its chrome ("Skip
      // to content"); a table of contents stands under the headline.
      if (!from_end && !headline && e->links * 2 >= e->text && e->links > 0 && !holds_paragraph(scan, node)) {
        out[node] = Removal::EdgeLinks;
        continue;
      }
      // Outside the region's run, the names of a whole container that holds no paragraph of prose
      // may mark it as the site's (a newsletter's form, a sidebar's list after the text); inside the
      // run they decide nothing.
      if (prose_inside(node, 0) == 0 && is_unlikely(node, e->tag, false, thread)) {
        out[node] = Removal::EdgeNamed;
        continue;
      }
      if (is_controls_box(scan, *e)) {
        out[node] = Removal::EdgeControls;
        continue;
      }
      if (heading_rank(e->tag) > 0) {
        // At the end, a heading right over the links that went there is their title.
        if (from_end && after_links) {
          out[node] = Removal::EdgeLinks;
          after_links = false;
          continue;
        }
        // At the end, a heading over nothing of the region (the title of what follows it outside:
        // teasers, comments, a box the rules above left out) heads nothing of the article.
        if (from_end) {
          out[node] = Removal::EdgeHeading;
          continue;
        }
        headline = true;
        continue;
      }
      if (is_text(node)) {
        if (from_end || !is_short_line(*e) || header_lines == kHeaderLines || in_line_series(node) ||
            !marked_by_template(node) || holds_code_number(text_of(node))) {
          return stopped(node);
        }
        out[node] = Removal::EdgeLine;
        ++header_lines;
        continue;
      }
      // Right under the headline, a box of a line or two (the date and the authors' names).
      if (!from_end && header_lines < kHeaderLines && marked_by_template(node) && is_header_box(scan, *e) &&
          !holds_code_number(text_of(node))) {
        out[node] = Removal::EdgeLine;
        ++header_lines;
        continue;
      }
      // At the front, the first post of a run of posts (boxes of its tag and class beside it) is
      // text whole: who wrote it and when are the post's, not the page's header.
      if (!from_end && in_line_series(node) && e->link_density() < 0.5) return stopped(node);
      std::vector<const GumboNode*> children;
      const GumboVector* inside = orvex_html::children_of(node);
      for (unsigned i = 0; inside != nullptr && i < inside->length; ++i) {
        children.push_back(static_cast<const GumboNode*>(inside->data[i]));
      }
      if (trim(children)) return true;
      after_links = false;
    }
    return false;
  }

  bool stopped(const GumboNode* at) {
    stop = at;
    return true;
  }
};

}  // namespace

namespace {

// Whether two boxes are one, or boxes of one series: the same tag and class (an article whose
// paragraphs each stand in a box of their own, the entries of a live blog).
bool of_series(const GumboNode* a, const GumboNode* b) {
  if (a == b) return true;
  if (a->type != GUMBO_NODE_ELEMENT || b->type != GUMBO_NODE_ELEMENT) return false;
  return a->v.element.tag == b->v.element.tag && !attribute(a, "class").empty() &&
         attribute(a, "class") == attribute(b, "class");
}

// Whether the list is one of boxes rather than of lines: an item holds blocks of its own (the
// comments under a post, a set of teasers, each with its heading and lines).
bool is_list_of_boxes(const GumboNode* list) {
  if (!one_of(list->v.element.tag, {GUMBO_TAG_UL, GUMBO_TAG_OL})) return false;
  const GumboVector* items = orvex_html::children_of(list);
  for (unsigned i = 0; items != nullptr && i < items->length; ++i) {
    const auto* item = static_cast<const GumboNode*>(items->data[i]);
    if (item->type != GUMBO_NODE_ELEMENT || item->v.element.tag != GUMBO_TAG_LI) continue;
    const GumboVector* inside = orvex_html::children_of(item);
    for (unsigned k = 0; inside != nullptr && k < inside->length; ++k) {
      const auto* child = static_cast<const GumboNode*>(inside->data[k]);
      if (child->type == GUMBO_NODE_ELEMENT && is_block_child(child->v.element.tag) &&
          !one_of(child->v.element.tag, {GUMBO_TAG_UL, GUMBO_TAG_OL})) {
        return true;
      }
    }
  }
  return false;
}

// Whether a box after the text holds text of the article's own: a list, table, code or a term's
// definitions, or two paragraphs (sources, a closing section).
bool holds_facts(const Scan& scan, const GumboNode* node) {
  int paragraphs = 0;
  bool facts = false;
  walk_shown(node, [&](const GumboNode* at) {
    const Element* e = scan.find(at);
    if (e == nullptr || e->text == 0) return false;
    if (one_of(e->tag, {GUMBO_TAG_UL, GUMBO_TAG_OL, GUMBO_TAG_DL, GUMBO_TAG_TABLE, GUMBO_TAG_PRE}) &&
        e->link_density() <= kMaxLinks && !is_list_of_boxes(at)) {
      facts = true;
    }
    if (e->tag == GUMBO_TAG_P && e->text >= kShortBlock && e->link_density() <= kMaxLinks) ++paragraphs;
    return !facts && paragraphs < 2;
  });
  return facts || paragraphs >= 2;
}

// The long paragraphs' last: the last block of the region of this length, of few links, that is
// kept.
constexpr std::size_t kTextBlock = 200;

const GumboNode* last_long_block(const Scan& scan, const std::vector<const GumboNode*>& region,
                                 const std::unordered_map<const GumboNode*, Removal>& out) {
  const GumboNode* last = nullptr;
  for (const GumboNode* top : region) {
    walk_shown(top, [&](const GumboNode* at) {
      if (out.contains(at) || (at != top && removal_inside(scan, at) != Removal::None)) return false;
      const Element* e = scan.find(at);
      if (e == nullptr || e->text == 0) return false;
      if (is_text(at) && heading_rank(e->tag) == 0) {
        if (e->text >= kTextBlock && e->link_density() <= kMaxLinks) last = at;
        return false;
      }
      return true;
    }, true);
  }
  return last;
}

// After the text: the whole boxes that follow the box of the last long paragraph, at each level up
// to the region's own nodes, outside the series of the boxes that hold it and of no series of their
// own (the entries of a live blog, the posts of a thread), and hold no facts of
// the article's own (a subscription prompt, a copyright note, the comments). A heading over a box
// that stays stays with it.
void after_text(const Scan& scan, const std::vector<const GumboNode*>& region,
                std::unordered_map<const GumboNode*, Removal>& out) {
  const GumboNode* last = last_long_block(scan, region, out);
  if (last == nullptr) return;
  const auto judge = [&](const std::vector<const GumboNode*>& after, const GumboNode* box) {
    bool kept_next = false;
    for (std::size_t k = after.size(); k-- > 0;) {
      const GumboNode* node = after[k];
      if (node->type != GUMBO_NODE_ELEMENT) continue;
      const Element* e = scan.find(node);
      if (e == nullptr || e->text == 0 || out.contains(node) || removal_inside(scan, node) != Removal::None) continue;
      // Only whole boxes go: a paragraph, heading, list, table or code block standing by itself
      // after the text is the text's.
      const bool box_of_layout = one_of(e->tag, {GUMBO_TAG_DIV, GUMBO_TAG_SECTION, GUMBO_TAG_ASIDE, GUMBO_TAG_FORM,
                                                 GUMBO_TAG_FOOTER, GUMBO_TAG_HEADER, GUMBO_TAG_CENTER}) &&
                                 !is_text(node);
      const bool stays = !box_of_layout || of_series(node, box) || in_line_series(node) || holds_facts(scan, node) ||
                         (heading_rank(e->tag) > 0 && kept_next);
      if (!stays) out[node] = Removal::EdgeAfterText;
      kept_next = stays;
    }
  };
  const GumboNode* top = nullptr;
  for (const GumboNode* node : region) {
    if (contains(node, last)) top = node;
  }
  if (top == nullptr) return;
  for (const GumboNode* box = last->parent; box != nullptr && box != top && contains(top, box); box = box->parent) {
    const GumboNode* parent = box->parent;
    const GumboVector* siblings = parent != nullptr ? orvex_html::children_of(parent) : nullptr;
    std::vector<const GumboNode*> after;
    for (unsigned i = box->index_within_parent + 1; siblings != nullptr && i < siblings->length; ++i) {
      after.push_back(static_cast<const GumboNode*>(siblings->data[i]));
    }
    judge(after, box);
  }
  std::vector<const GumboNode*> after;
  bool past = false;
  for (const GumboNode* node : region) {
    if (past) after.push_back(node);
    past = past || node == top;
  }
  judge(after, top);
}

}  // namespace

std::unordered_map<const GumboNode*, Removal> edge_boxes(const Scan& scan, const std::vector<const GumboNode*>& region,
                                                         const std::optional<orvex_url::Url>& base, bool thread) {
  std::unordered_map<const GumboNode*, Removal> out;
  // A region without a block of text beside its links is read whole: its links are its text.
  std::size_t text = 0;
  for (const GumboNode* node : region) {
    if (const Element* e = scan.find(node)) text += e->text;
  }
  EdgeTrim front{.scan = scan, .from_end = false, .thread = thread, .out = out, .region_text = text, .base = base};
  if (!front.trim(region)) return {};
  EdgeTrim end{.scan = scan, .from_end = true, .thread = thread, .out = out, .front = front.stop, .region_text = text,
               .base = base};
  end.trim(region);
  after_text(scan, region, out);
  // What stands at the end once those went is the end's too (a heading over nothing left).
  EdgeTrim rest{.scan = scan, .from_end = true, .thread = thread, .out = out, .front = front.stop, .region_text = text,
                .base = base};
  rest.trim(region);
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

bool holds_controls(const GumboNode* node) { return holds_controls_below(node); }

bool names_byline(std::string_view names) { return matches(words().byline, names); }

}  // namespace sb_ingest::web
