#include "libs/sourcebook/sb-ingest/article.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"
#include "libs/platform/url/url.h"
#include "libs/sourcebook/sb-domain/pattern.h"

namespace sb_ingest::web {
namespace {

// The class and id words that weigh for and against an element, compiled once.
struct Words {
  std::unique_ptr<RE2> unlikely;
  std::unique_ptr<RE2> maybe;
  std::unique_ptr<RE2> negative;
  std::unique_ptr<RE2> positive;
  std::unique_ptr<RE2> byline;
};

// "ad" and "ads" count only as words of their own ("header", "shadow" and "read" are not ads).
constexpr std::string_view kAdWord = "(?:^|[^a-z0-9])(?:ad|ads|advert|advertisement)(?:[^a-z0-9]|$)";

const Words& words() {
  static const Words built = [] {
    Words w;
    w.unlikely = sb_domain::compile_pattern(
        "banner|breadcrumb|combx|comment|community|cover-wrap|disqus|extra|footer|gdpr|header|legends|menu|"
        "related|remark|replies|rss|shoutbox|sidebar|skyscraper|social|sponsor|supplemental|ad-break|agegate|"
        "pagination|pager|popup|yom-remote|nav|share|cookie|newsletter|subscribe|editsection|" +
        std::string(kAdWord), true);
    w.maybe = sb_domain::compile_pattern("article|body|content|entry|main|post|text", true);
    w.negative = sb_domain::compile_pattern(
        "hidden|banner|combx|comment|com-|contact|foot|footer|gdpr|masthead|media|meta|outbrain|promo|"
        "related|scroll|share|shoutbox|sidebar|skyscraper|sponsor|shopping|tags|tool|widget|" +
        std::string(kAdWord), true);
    w.positive = sb_domain::compile_pattern("article|body|content|entry|hentry|h-entry|main|page|post|text|blog|story", true);
    w.byline = sb_domain::compile_pattern("byline|author|dateline|writtenby|p-author", true);
    return w;
  }();
  return built;
}

bool matches(const std::unique_ptr<RE2>& re, std::string_view text) {
  return re && !text.empty() && RE2::PartialMatch(text, *re);
}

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
                      GUMBO_TAG_ASIDE, GUMBO_TAG_NOSCRIPT, GUMBO_TAG_TEMPLATE, GUMBO_TAG_SVG, GUMBO_TAG_IFRAME,
                      GUMBO_TAG_FORM, GUMBO_TAG_HEAD, GUMBO_TAG_FOOTER, GUMBO_TAG_BUTTON, GUMBO_TAG_INPUT,
                      GUMBO_TAG_SELECT, GUMBO_TAG_TEXTAREA, GUMBO_TAG_OBJECT, GUMBO_TAG_EMBED, GUMBO_TAG_CANVAS,
                      GUMBO_TAG_VIDEO, GUMBO_TAG_AUDIO, GUMBO_TAG_MENU});
}

// Whether the element is hidden from readers by its markup.
bool is_hidden(const GumboNode* node) {
  if (has_attribute(node, "hidden")) return true;
  if (orvex_text::ascii_iequal(attribute(node, "aria-hidden"), "true")) return true;
  std::string style = orvex_text::ascii_lower(attribute(node, "style"));
  std::erase(style, ' ');
  return style.find("display:none") != std::string::npos || style.find("visibility:hidden") != std::string::npos;
}

// The class and id of an element, one text.
std::string class_and_id(const GumboNode* node) {
  std::string text(attribute(node, "class"));
  text += ' ';
  text += attribute(node, "id");
  return text;
}

bool is_structural(GumboTag tag) { return one_of(tag, {GUMBO_TAG_HTML, GUMBO_TAG_BODY, GUMBO_TAG_ARTICLE, GUMBO_TAG_MAIN}); }

// Whether the element is unlikely to be content by its class or id.
bool is_unlikely(const GumboNode* node, GumboTag tag) {
  if (is_structural(tag)) return false;
  const std::string names = class_and_id(node);
  const Words& w = words();
  return matches(w.unlikely, names) && !matches(w.maybe, names);
}

// The value without its "footnote" words: footnotes are the article's text, though "foot" weighs
// against a page's foot.
std::string without_footnote(std::string_view value) {
  std::string out = orvex_text::ascii_lower(value);
  for (std::size_t at = out.find("footnote"); at != std::string::npos; at = out.find("footnote", at)) {
    out.replace(at, 8, " ");
  }
  return out;
}

int class_weight(const GumboNode* node) {
  const Words& w = words();
  int weight = 0;
  for (const char* name : {"class", "id"}) {
    const std::string_view value = attribute(node, name);
    if (matches(w.negative, without_footnote(value))) weight -= 25;
    if (matches(w.positive, value)) weight += 25;
  }
  return weight;
}

int tag_weight(GumboTag tag) {
  if (tag == GUMBO_TAG_DIV) return 5;
  if (one_of(tag, {GUMBO_TAG_PRE, GUMBO_TAG_TD, GUMBO_TAG_BLOCKQUOTE})) return 3;
  if (one_of(tag, {GUMBO_TAG_ADDRESS, GUMBO_TAG_OL, GUMBO_TAG_UL, GUMBO_TAG_DL, GUMBO_TAG_DD, GUMBO_TAG_DT,
                   GUMBO_TAG_LI, GUMBO_TAG_FORM})) {
    return -3;
  }
  if (one_of(tag, {GUMBO_TAG_H1, GUMBO_TAG_H2, GUMBO_TAG_H3, GUMBO_TAG_H4, GUMBO_TAG_H5, GUMBO_TAG_H6,
                   GUMBO_TAG_TH})) {
    return -5;
  }
  return 0;
}

// Children that make a div a container rather than a paragraph.
bool is_block_child(GumboTag tag) {
  return one_of(tag, {GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_DL, GUMBO_TAG_DIV, GUMBO_TAG_IMG, GUMBO_TAG_OL, GUMBO_TAG_P,
                      GUMBO_TAG_PRE, GUMBO_TAG_TABLE, GUMBO_TAG_UL, GUMBO_TAG_SECTION, GUMBO_TAG_ARTICLE,
                      GUMBO_TAG_H1, GUMBO_TAG_H2, GUMBO_TAG_H3, GUMBO_TAG_H4, GUMBO_TAG_H5, GUMBO_TAG_H6});
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(char c) { return is_alpha(c) || (c >= '0' && c <= '9'); }

// The length of the text with every run of white space counted as one, and its commas.
std::pair<std::size_t, std::size_t> measure(std::string_view text) {
  std::size_t length = 0;
  std::size_t commas = 0;
  bool in_space = true;
  for (const char c : text) {
    if (is_space(c)) {
      if (!in_space) ++length;
      in_space = true;
      continue;
    }
    in_space = false;
    ++length;
    if (c == ',') ++commas;
  }
  return {length, commas};
}

// What the scorer knows of one element that may hold content.
struct Element {
  const GumboNode* node;
  int parent;  // index of the nearest kept ancestor element, -1 for none
  GumboTag tag;
  bool in_link;
  std::size_t text = 0;    // the text inside, white space runs counted once
  std::size_t links = 0;   // of which inside links
  std::size_t commas = 0;  // commas inside
  bool block_child = false;
  bool candidate = false;
  double score = 0;

  double link_density() const { return text == 0 ? 0.0 : static_cast<double>(links) / static_cast<double>(text); }
};

// The elements of the page that may hold content, in document order, without those left out and
// their content.
class Scan {
 public:
  explicit Scan(const GumboNode* root) {
    struct Step {
      const GumboNode* node;
      int parent;
      bool in_link;
    };
    std::vector<Step> stack{{root, -1, false}};
    while (!stack.empty()) {
      const Step step = stack.back();
      stack.pop_back();
      const GumboNode* node = step.node;
      if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_CDATA) {
        if (step.parent < 0) continue;
        const auto [length, commas] = measure(node->v.text.text);
        Element& holder = elements_[static_cast<std::size_t>(step.parent)];
        holder.text += length;
        holder.commas += commas;
        if (step.in_link) holder.links += length;
        continue;
      }
      if (node->type == GUMBO_NODE_WHITESPACE) {
        if (step.parent >= 0) elements_[static_cast<std::size_t>(step.parent)].text += 1;
        continue;
      }
      if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_DOCUMENT) continue;
      int index = step.parent;
      bool in_link = step.in_link;
      if (node->type == GUMBO_NODE_ELEMENT) {
        const GumboTag tag = node->v.element.tag;
        if (step.parent >= 0 && is_block_child(tag)) elements_[static_cast<std::size_t>(step.parent)].block_child = true;
        if (is_dropped_tag(tag) || is_hidden(node) || is_unlikely(node, tag)) continue;
        in_link = in_link || tag == GUMBO_TAG_A;
        index = static_cast<int>(elements_.size());
        elements_.push_back(Element{.node = node, .parent = step.parent, .tag = tag, .in_link = in_link});
        index_.emplace(node, index);
      }
      const GumboVector* children = orvex_html::children_of(node);
      if (children == nullptr) continue;
      for (unsigned i = children->length; i > 0; --i) {
        stack.push_back({static_cast<const GumboNode*>(children->data[i - 1]), index, in_link});
      }
    }
    // Every element's counts into its parent's: children come after their parents.
    for (std::size_t i = elements_.size(); i > 0; --i) {
      const Element& e = elements_[i - 1];
      if (e.parent < 0) continue;
      Element& parent = elements_[static_cast<std::size_t>(e.parent)];
      parent.text += e.text;
      parent.links += e.links;
      parent.commas += e.commas;
    }
  }

  std::vector<Element>& elements() { return elements_; }
  // The element of a node, when it was kept.
  const Element* find(const GumboNode* node) const {
    const auto found = index_.find(node);
    return found == index_.end() ? nullptr : &elements_[static_cast<std::size_t>(found->second)];
  }

 private:
  std::vector<Element> elements_;
  std::unordered_map<const GumboNode*, int> index_;
};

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

bool is_paragraph_like(const Element& e) {
  if (one_of(e.tag, {GUMBO_TAG_P, GUMBO_TAG_PRE, GUMBO_TAG_TD})) return true;
  return e.tag == GUMBO_TAG_DIV && !e.block_child;
}

void touch(Element& e) {
  if (e.candidate) return;
  e.candidate = true;
  e.score = tag_weight(e.tag) + class_weight(e.node);
}

// The article's top-level nodes, in document order: the best candidate and the siblings that go
// with it; the body when nothing scored.
std::vector<const GumboNode*> article_nodes(Scan& scan, const GumboNode* body) {
  std::vector<Element>& elements = scan.elements();
  for (Element& e : elements) {
    if (!is_paragraph_like(e) || e.text < 25 || e.parent < 0) continue;
    const double score = 1.0 + static_cast<double>(e.commas) + static_cast<double>(std::min<std::size_t>(e.text / 100, 3));
    Element& parent = elements[static_cast<std::size_t>(e.parent)];
    touch(parent);
    parent.score += score;
    if (parent.parent >= 0) {
      Element& grandparent = elements[static_cast<std::size_t>(parent.parent)];
      touch(grandparent);
      grandparent.score += score / 2;
    }
  }
  const Element* top = nullptr;
  double top_score = 0;
  for (Element& e : elements) {
    if (!e.candidate) continue;
    e.score *= 1.0 - e.link_density();
    if (top == nullptr || e.score > top_score) {
      top = &e;
      top_score = e.score;
    }
  }
  if (top == nullptr) return body != nullptr ? std::vector<const GumboNode*>{body} : std::vector<const GumboNode*>{};
  // A part of a table (its body, a row) is read with the whole table, which alone writes its rows.
  for (const GumboNode* at = top->node;
       at != nullptr && at->type == GUMBO_NODE_ELEMENT &&
       one_of(at->v.element.tag, {GUMBO_TAG_TBODY, GUMBO_TAG_THEAD, GUMBO_TAG_TFOOT, GUMBO_TAG_TR, GUMBO_TAG_TABLE});
       at = at->parent) {
    if (at->v.element.tag != GUMBO_TAG_TABLE) continue;
    if (const Element* table = scan.find(at)) top = table;
    break;
  }

  const GumboNode* parent = top->node->parent;
  const GumboVector* siblings = parent != nullptr ? orvex_html::children_of(parent) : nullptr;
  if (siblings == nullptr || top->tag == GUMBO_TAG_BODY) return {top->node};
  const double threshold = std::max(10.0, top_score * 0.2);
  const std::string_view top_class = attribute(top->node, "class");
  // The siblings that are elements, each with whether it is taken and its heading level (0 for none).
  struct Sibling {
    const GumboNode* node;
    bool take;
    int level;
  };
  std::vector<Sibling> family;
  for (unsigned i = 0; i < siblings->length; ++i) {
    const auto* node = static_cast<const GumboNode*>(siblings->data[i]);
    if (node == top->node) {
      family.push_back({node, true, 0});
      continue;
    }
    const Element* sibling = scan.find(node);
    if (sibling == nullptr) {
      if (node->type == GUMBO_NODE_ELEMENT) family.push_back({node, false, 0});
      continue;
    }
    double bonus = 0;
    if (!top_class.empty() && attribute(node, "class") == top_class) bonus = top_score * 0.2;
    bool take = sibling->candidate && sibling->score + bonus >= threshold;
    const double density = sibling->link_density();
    if (!take && sibling->tag == GUMBO_TAG_P) {
      if (sibling->text > 80) {
        take = density < 0.25;
      } else {
        take = density == 0 && sibling->text > 0;
      }
    }
    // A block that holds paragraphs of prose of its own (the answers of a thread beside its
    // question) goes with the article unless its class or id weighs against it.
    if (!take && sibling->candidate && sibling->text > 80 && density < 0.25 && class_weight(node) >= 0) take = true;
    family.push_back({node, take, heading_rank(sibling->tag)});
  }
  // A heading goes with what it stands over: the next element taken, or a deeper heading that goes.
  for (std::size_t i = family.size(); i-- > 0;) {
    Sibling& s = family[i];
    if (s.take || s.level == 0 || i + 1 == family.size()) continue;
    const Sibling& next = family[i + 1];
    s.take = next.take && (next.level == 0 || next.level > s.level);
  }
  std::vector<const GumboNode*> nodes;
  for (const Sibling& s : family) {
    if (s.take) nodes.push_back(s.node);
  }
  return nodes;
}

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

// The page's title, byline, site name and published time, from its head and its markup.
void read_facts(const GumboNode* root, Article& article) {
  std::string og_title;
  std::string title;
  std::string meta_author;
  std::string rel_author;
  std::string byline;
  std::string time;
  std::vector<const GumboNode*> stack{root};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_DOCUMENT) continue;
    if (node->type == GUMBO_NODE_ELEMENT) {
      const GumboTag tag = node->v.element.tag;
      if (tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_TEMPLATE) continue;
      if (tag == GUMBO_TAG_TITLE && title.empty()) {
        title = text_of(node);
        continue;
      }
      if (tag == GUMBO_TAG_META) {
        const std::string key = orvex_text::ascii_lower(
            !attribute(node, "property").empty() ? attribute(node, "property") : attribute(node, "name"));
        const std::string_view content = orvex_text::trim(attribute(node, "content"));
        if (key == "og:title" && og_title.empty()) og_title = content;
        if (key == "og:site_name" && article.site.empty()) article.site = content;
        if (key == "article:published_time" && article.published.empty()) article.published = content;
        if (key == "author" && meta_author.empty()) meta_author = content;
        continue;
      }
      if (tag == GUMBO_TAG_TIME && time.empty()) time = orvex_text::trim(attribute(node, "datetime"));
      if ((tag == GUMBO_TAG_A || tag == GUMBO_TAG_LINK) && rel_author.empty() &&
          orvex_text::ascii_iequal(orvex_text::trim(attribute(node, "rel")), "author")) {
        rel_author = text_of(node);
      }
      if (byline.empty() && tag != GUMBO_TAG_BODY && tag != GUMBO_TAG_HTML &&
          (matches(words().byline, class_and_id(node)) ||
           orvex_text::ascii_iequal(attribute(node, "itemprop"), "author"))) {
        std::string text = text_of(node);
        if (!text.empty() && text.size() < 100) byline = std::move(text);
      }
    }
    const GumboVector* children = orvex_html::children_of(node);
    if (children == nullptr) continue;
    for (unsigned i = children->length; i > 0; --i) stack.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
  }
  if (og_title.empty()) {
    // "Article | Site" and "Article - Site" lose the site.
    const std::size_t bar = title.rfind(" | ");
    const std::size_t dash = title.rfind(" - ");
    std::size_t cut = std::string::npos;
    if (bar != std::string::npos) cut = bar;
    if (dash != std::string::npos && (cut == std::string::npos || dash > cut)) cut = dash;
    if (cut != std::string::npos && cut > 0) title.resize(cut);
    article.title = orvex_text::trim(title);
  } else {
    article.title = og_title;
  }
  if (!meta_author.empty()) {
    article.byline = meta_author;
  } else if (!rel_author.empty()) {
    article.byline = rel_author;
  } else {
    article.byline = byline;
  }
  if (article.published.empty()) article.published = time;
}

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

bool is_anchor_link(const GumboNode* node) {
  return node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == GUMBO_TAG_A &&
         orvex_text::trim(attribute(node, "href")).starts_with('#');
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

// The text of a formula: its written form, else its characters.
std::string formula_text(const GumboNode* math) {
  std::string source = formula_source(math);
  return source.empty() ? text_of(math) : source;
}

// Whether a word of the element's class begins with `prefix`.
bool has_class_prefix(const GumboNode* node, std::string_view prefix) {
  return std::ranges::any_of(orvex_text::words(attribute(node, "class")),
                             [&](std::string_view word) { return word.starts_with(prefix); });
}

bool is_formula_image(const GumboNode* node) {
  return node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == GUMBO_TAG_IMG &&
         has_class_prefix(node, "mwe-math-fallback-image");
}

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
  return text_of(math);
}

// The language a code block names in its class ("language-python", "lang-sh"), as a fence's
// info string takes it; empty for none.
std::string code_language(const GumboNode* pre) {
  std::vector<const GumboNode*> nodes{pre};
  if (const GumboVector* children = orvex_html::children_of(pre)) {
    for (unsigned i = 0; i < children->length; ++i) {
      const auto* child = static_cast<const GumboNode*>(children->data[i]);
      if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_CODE) nodes.push_back(child);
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

// Writes the article's nodes as Markdown. Text of the page is escaped wherever Markdown would read
// it as its own syntax: "\", "[", "]", "`", "<" and "|" everywhere, and the marks that would begin
// a block (a heading, quote, list, rule, fence or setext line) where a line's text begins; the
// reader takes every such escape back. Code is written as it is.
class Markdown {
 private:
  struct List {
    bool ordered = false;
    long count = 0;
    char style = '1';
    std::size_t indent = 0;  // spaces before the marks of its items
    std::size_t width = 2;   // of the last item's mark
  };
  struct Carried {
    std::size_t rows = 0;  // rows below still spanned
    std::string text;
  };
  struct Table {
    std::vector<Carried> carried;  // by column
    std::size_t column = 0;
    std::size_t rows = 0;
    bool header_row = false;
    bool layout = false;      // its cells hold blocks, written as they stand, without rows
    std::size_t cells = 0;    // written from the page
    std::size_t covered = 0;  // written again where a merged cell covers them

    // Whether one more covered place may be written: a few for each cell of the page, so that
    // spans far beyond the table's own cells write no more than the page holds.
    bool may_cover() {
      if (covered >= 8 * cells + 64) return false;
      ++covered;
      return true;
    }
  };
  static constexpr std::size_t kMaxColumns = 1000;

 public:
  Markdown(const Scan& scan, std::optional<orvex_url::Url> base) : scan_(scan), base_(std::move(base)) {}

  void write(const GumboNode* top) {
    struct Step {
      const GumboNode* node;
      bool closing;
    };
    std::vector<Step> stack{{top, false}};
    while (!stack.empty()) {
      const Step step = stack.back();
      stack.pop_back();
      const GumboNode* node = step.node;
      if (step.closing) {
        close(node);
        continue;
      }
      switch (node->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_CDATA:
          text(node->v.text.text);
          continue;
        case GUMBO_NODE_WHITESPACE:
          text(node->v.text.text);
          continue;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE:
          break;
        default:
          continue;
      }
      if (std::optional<std::string> formula = boxed_formula(node)) {
        text(*formula);
        continue;
      }
      if (node != top && left_out(node)) continue;
      if (is_note_reference(node)) continue;
      const GumboTag tag = node->v.element.tag;
      if (tag == GUMBO_TAG_MATH) {
        text(formula_text(node));
        continue;
      }
      open(node);
      stack.push_back({node, true});
      const GumboVector* children = orvex_html::children_of(node);
      if (children == nullptr) continue;
      for (unsigned i = children->length; i > 0; --i) {
        const auto* child = static_cast<const GumboNode*>(children->data[i - 1]);
        // Of a figure, its caption.
        if (tag == GUMBO_TAG_FIGURE && (child->type != GUMBO_NODE_ELEMENT || child->v.element.tag != GUMBO_TAG_FIGCAPTION)) {
          continue;
        }
        stack.push_back({child, false});
      }
    }
  }

  std::string take() {
    end_block();
    return std::move(out_);
  }

 private:
  // Left out inside the article: what the scan left out, and containers that read as navigation or
  // boilerplate (a weight against them, or mostly links).
  bool left_out(const GumboNode* node) const {
    const GumboTag tag = node->v.element.tag;
    if (node->type == GUMBO_NODE_TEMPLATE) return true;
    const Element* e = scan_.find(node);
    if (e == nullptr) return true;
    if (one_of(tag, {GUMBO_TAG_DIV, GUMBO_TAG_SECTION, GUMBO_TAG_UL, GUMBO_TAG_OL, GUMBO_TAG_TABLE})) {
      if (class_weight(node) < 0) return true;
      if (e->text < 500 && e->link_density() > 0.5) return true;
    }
    return false;
  }

  static int heading_level(GumboTag tag) { return heading_rank(tag); }

  static bool is_block(GumboTag tag) {
    return one_of(tag, {GUMBO_TAG_P, GUMBO_TAG_DIV, GUMBO_TAG_SECTION, GUMBO_TAG_ARTICLE, GUMBO_TAG_MAIN,
                        GUMBO_TAG_HEADER, GUMBO_TAG_ADDRESS, GUMBO_TAG_DETAILS, GUMBO_TAG_SUMMARY,
                        GUMBO_TAG_CENTER, GUMBO_TAG_HR, GUMBO_TAG_FIGURE, GUMBO_TAG_FIGCAPTION, GUMBO_TAG_BODY,
                        GUMBO_TAG_HTML, GUMBO_TAG_CAPTION});
  }

  // A block element's start or end ends the open block.
  bool at_block_edge(GumboTag tag) {
    if (!is_block(tag)) return false;
    end_block();
    return true;
  }

  void open(const GumboNode* node) {
    const GumboTag tag = node->v.element.tag;
    if (const int level = heading_level(tag); level > 0) {
      end_block();
      out_.append(static_cast<std::size_t>(level), '#');
      out_ += ' ';
      heading_at_ = out_.size();
      in_heading_ = true;
      space_ = false;
      return;
    }
    if (at_block_edge(tag)) return;
    switch (tag) {
      case GUMBO_TAG_UL:
      case GUMBO_TAG_OL: {
        end_block();
        List list{.ordered = tag == GUMBO_TAG_OL};
        if (list.ordered) {
          list.count = parse_long(attribute(node, "start"), 1) - 1;
          const std::string_view type = attribute(node, "type");
          if (type.size() == 1 && std::string_view("aAiI").find(type[0]) != std::string_view::npos) list.style = type[0];
        }
        if (!lists_.empty()) list.indent = lists_.back().indent + lists_.back().width;
        lists_.push_back(list);
        ++tight_;
        return;
      }
      case GUMBO_TAG_LI: {
        end_block();
        std::string mark = "- ";
        std::size_t indent = 0;
        if (!lists_.empty()) {
          List& list = lists_.back();
          indent = list.indent;
          if (list.ordered) {
            list.count = has_attribute(node, "value") ? parse_long(attribute(node, "value"), list.count + 1) : list.count + 1;
            mark = item_number(list.count, list.style) + ". ";
          }
          list.width = mark.size();
        }
        out_.append(indent, ' ');
        out_ += mark;
        content_at_ = out_.size();
        space_ = false;
        ++items_;
        return;
      }
      case GUMBO_TAG_DL:
        end_block();
        return;
      case GUMBO_TAG_DT:
        end_block();
        return;
      case GUMBO_TAG_DD:
        // A definition goes on the lines under its term, in the same block.
        ++tight_;
        end_block();
        out_ += ": ";
        content_at_ = out_.size();
        return;
      case GUMBO_TAG_BLOCKQUOTE:
        end_block();
        quotes_.push_back(out_.size());
        return;
      case GUMBO_TAG_PRE: {
        if (pre_++ > 0) return;  // a block inside a block is part of its code
        end_block();
        fence_at_ = out_.size();
        out_ += "```";
        out_ += code_language(node);
        out_ += '\n';
        code_from_ = out_.size();
        return;
      }
      case GUMBO_TAG_CODE:
        if (pre_ == 0 && code_++ == 0) {
          inline_mark("`");
          code_span_at_ = out_.size();
        }
        return;
      case GUMBO_TAG_STRONG:
      case GUMBO_TAG_B:
        inline_mark("**");
        return;
      case GUMBO_TAG_EM:
      case GUMBO_TAG_I:
        inline_mark("*");
        return;
      case GUMBO_TAG_SUP:
      case GUMBO_TAG_SUB:
        inline_mark("");
        scripts_.push_back(out_.size());
        return;
      case GUMBO_TAG_BR:
        if (pre_ > 0) {
          out_ += '\n';
        } else if (in_heading_ || cells_ > 0) {
          space_ = true;
        } else {
          newline();
          space_ = false;
        }
        return;
      case GUMBO_TAG_TABLE:
        end_block();
        tables_.emplace_back().layout = holds_blocks(node);
        return;
      case GUMBO_TAG_TR: {
        if (tables_.empty()) return;
        Table& table = tables_.back();
        if (table.layout) {
          end_block();
          return;
        }
        if (!out_.empty() && out_.back() != '\n') newline();
        out_ += "|";
        table.column = 0;
        table.header_row = node->parent != nullptr && node->parent->type == GUMBO_NODE_ELEMENT &&
                           node->parent->v.element.tag == GUMBO_TAG_THEAD;
        carry(table);
        return;
      }
      case GUMBO_TAG_TH:
      case GUMBO_TAG_TD:
        if (!in_rows()) {
          end_block();
          return;
        }
        if (tag == GUMBO_TAG_TH) tables_.back().header_row = true;
        out_ += ' ';
        space_ = false;
        ++cells_;
        cell_at_.push_back(out_.size());
        content_at_ = out_.size();
        return;
      case GUMBO_TAG_A:
        indent_item_line();
        if (space_ && !at_line_start()) out_ += ' ';
        space_ = false;
        if (is_anchor_link(node)) {
          // A link into the page itself: its text alone.
          links_.push_back(std::string::npos);
          return;
        }
        links_.push_back(out_.size());
        out_ += '[';
        return;
      default:
        return;
    }
  }

  void close(const GumboNode* node) {
    const GumboTag tag = node->v.element.tag;
    if (heading_level(tag) > 0) {
      if (out_.size() == heading_at_) {
        // An empty heading: nothing of it stays.
        const std::size_t marks = out_.find_last_not_of("# ");
        out_.resize(marks == std::string::npos ? 0 : marks + 1);
      } else if (out_.back() == '#') {
        // A run of "#" that ends the text after a space would read as closing marks.
        const std::size_t before = out_.find_last_not_of('#');
        if (before + 1 == heading_at_ || out_[before] == ' ') out_.insert(before + 1, 1, '\\');
      }
      in_heading_ = false;
      end_block();
      return;
    }
    if (at_block_edge(tag)) return;
    switch (tag) {
      case GUMBO_TAG_UL:
      case GUMBO_TAG_OL:
        if (!lists_.empty()) lists_.pop_back();
        if (tight_ > 0) --tight_;
        end_block();
        return;
      case GUMBO_TAG_LI:
        end_block();
        if (items_ > 0) --items_;
        return;
      case GUMBO_TAG_DL:
        end_block();
        return;
      case GUMBO_TAG_DT:
        space_ = false;  // its definitions follow on the lines under it
        return;
      case GUMBO_TAG_DD:
        end_block();
        if (tight_ > 0) --tight_;
        return;
      case GUMBO_TAG_BLOCKQUOTE:
        end_block();
        if (!quotes_.empty()) {
          quote_lines(quotes_.back());
          quotes_.pop_back();
        }
        return;
      case GUMBO_TAG_PRE:
        if (pre_ == 0 || --pre_ > 0) return;
        if (out_.back() != '\n') out_ += '\n';
        close_fence();
        end_block();
        return;
      case GUMBO_TAG_CODE:
        if (pre_ == 0 && code_ > 0 && --code_ == 0) close_code_span();
        return;
      case GUMBO_TAG_STRONG:
      case GUMBO_TAG_B:
        out_ += "**";
        return;
      case GUMBO_TAG_EM:
      case GUMBO_TAG_I:
        out_ += '*';
        return;
      case GUMBO_TAG_SUP:
      case GUMBO_TAG_SUB:
        close_script(tag == GUMBO_TAG_SUP ? '^' : '_');
        return;
      case GUMBO_TAG_TH:
      case GUMBO_TAG_TD:
        if (!in_rows()) {
          end_block();
          return;
        }
        close_cell(node);
        return;
      case GUMBO_TAG_TR: {
        if (tables_.empty()) return;
        Table& table = tables_.back();
        if (table.layout) {
          end_block();
          return;
        }
        // Cells that rows above still span, to the row's end.
        std::size_t last = table.column;
        for (std::size_t c = table.column; c < table.carried.size(); ++c) {
          if (table.carried[c].rows > 0) last = c + 1;
        }
        for (; table.column < last; ++table.column) {
          Carried& carried = table.carried[table.column];
          const bool spanned = carried.rows > 0;
          if (spanned) --carried.rows;
          if (table.may_cover()) out_ += spanned ? ' ' + carried.text + " |" : std::string("  |");
        }
        if (++table.rows == 1 && table.header_row) {
          newline();
          out_ += "|";
          for (std::size_t i = 0; i < table.column; ++i) out_ += " --- |";
        }
        newline();
        return;
      }
      case GUMBO_TAG_TABLE:
        if (!tables_.empty()) tables_.pop_back();
        end_block();
        return;
      case GUMBO_TAG_A:
        close_link(node);
        return;
      default:
        return;
    }
  }

  // Whether the cells met now are written as a table's rows: inside a table that lays out no
  // blocks in its cells.
  bool in_rows() const { return !tables_.empty() && !tables_.back().layout; }

  // Writes the cells that rows above span into the row at its column.
  void carry(Table& table) {
    while (table.column < table.carried.size() && table.carried[table.column].rows > 0) {
      Carried& carried = table.carried[table.column++];
      --carried.rows;
      if (table.may_cover()) out_ += ' ' + carried.text + " |";
    }
  }

  // Ends a cell; a cell that spans columns is written again in each, one that spans rows is kept
  // for the rows below.
  void close_cell(const GumboNode* node) {
    if (cells_ > 0) --cells_;
    if (cell_at_.empty()) return;
    const std::size_t at = cell_at_.back();
    cell_at_.pop_back();
    while (out_.size() > at && (out_.back() == ' ' || out_.back() == '\n')) out_.pop_back();
    const std::string text = out_.substr(std::min(at, out_.size()));
    out_ += " |";
    if (tables_.empty()) return;
    Table& table = tables_.back();
    ++table.cells;
    const std::size_t room = table.column < kMaxColumns ? kMaxColumns - table.column : 1;
    const std::size_t columns = std::min(span_of(node, "colspan", kMaxColumns), room);
    const std::size_t rows = span_of(node, "rowspan", 65534);
    for (std::size_t i = 1; i < columns; ++i) {
      if (table.may_cover()) out_ += ' ' + text + " |";
    }
    if (rows > 1 && table.column < kMaxColumns) {
      if (table.carried.size() < table.column + columns) table.carried.resize(table.column + columns);
      for (std::size_t c = table.column; c < table.column + columns; ++c) table.carried[c] = {rows - 1, text};
    }
    table.column += columns;
    carry(table);
  }

  void close_link(const GumboNode* node) {
    if (links_.empty()) return;
    const std::size_t at = links_.back();
    links_.pop_back();
    if (at == std::string::npos) return;
    const std::string_view inner = orvex_text::trim(std::string_view(out_).substr(at + 1));
    const std::string href(orvex_text::trim(attribute(node, "href")));
    if (inner.empty()) {
      out_.resize(at);  // a link without text (an icon) leaves nothing
      return;
    }
    const std::string target = resolve(href);
    if (target.empty() || inner.find('\n') != std::string_view::npos) {
      // No target, or a link around whole paragraphs (no inline link can hold them): the text alone.
      out_.erase(at, 1);
      return;
    }
    out_ += "](";
    out_ += target;
    out_ += ')';
  }

  // The link's target against the page's address, with the characters that would end it escaped;
  // empty for none or a script.
  std::string resolve(const std::string& href) const {
    if (href.empty() || orvex_text::ascii_iequal(std::string_view(href).substr(0, 11), "javascript:")) return {};
    std::string target = href;
    if (base_) {
      if (std::expected<orvex_url::Url, std::string> url = orvex_url::parse(href, *base_)) target = url->href();
    }
    std::string escaped;
    for (const char c : target) {
      if (c == '(') {
        escaped += "%28";
      } else if (c == ')') {
        escaped += "%29";
      } else if (c == ' ') {
        escaped += "%20";
      } else if (c == '\n' || c == '\r' || c == '\t') {
        continue;
      } else {
        escaped += c;
      }
    }
    return escaped;
  }

  // The longest run of backticks from `from` on.
  std::size_t longest_backticks(std::size_t from) const {
    std::size_t longest = 0;
    std::size_t run = 0;
    for (std::size_t i = from; i < out_.size(); ++i) {
      run = out_[i] == '`' ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    return longest;
  }

  // Ends the code block opened at `fence_at_`. Its fences are longer than any run of backticks in
  // the code, so that no line of the code closes the block early.
  void close_fence() {
    const std::string fence(std::max<std::size_t>(3, longest_backticks(std::min(code_from_, out_.size())) + 1), '`');
    out_.replace(fence_at_, 3, fence);
    out_ += fence;
  }

  // Ends the code span opened at `code_span_at_`: its backticks outnumber every run in its code,
  // with a space inside each when the code begins or ends with one. An empty span leaves nothing.
  void close_code_span() {
    if (out_.size() < code_span_at_) return;
    if (out_.size() == code_span_at_) {
      out_.pop_back();
      return;
    }
    const std::size_t longest = longest_backticks(code_span_at_);
    if (longest == 0) {
      out_ += '`';
      return;
    }
    const std::string ticks(longest + 1, '`');
    const bool pad = out_[code_span_at_] == '`' || out_.back() == '`';
    out_.replace(code_span_at_ - 1, 1, pad ? ticks + ' ' : ticks);
    if (pad) out_ += ' ';
    out_ += ticks;
  }

  // Ends a superscript or subscript: "^" or "_" before it ("10^19", "H_2O"), in parentheses when
  // it is more than letters and digits ("x^(n+1)").
  void close_script(char mark) {
    if (scripts_.empty()) return;
    const std::size_t at = scripts_.back();
    scripts_.pop_back();
    if (out_.size() <= at) return;
    const bool word = std::all_of(out_.begin() + static_cast<std::ptrdiff_t>(at), out_.end(), [](char c) {
      return is_alnum(c) || static_cast<unsigned char>(c) >= 0x80;
    });
    if (word) {
      out_.insert(at, 1, mark);
    } else {
      out_.insert(at, std::string{mark, '('});
      out_ += ')';
    }
  }

  // Marks every line written since `from` as quoted: "> " before a line, ">" for a blank one
  // inside a code block; blank lines between paragraphs stay blank.
  void quote_lines(std::size_t from) {
    if (from > out_.size()) return;
    std::string quoted;
    quoted.reserve(out_.size() - from + 64);
    std::size_t fence = 0;
    std::size_t at = from;
    while (at < out_.size()) {
      std::size_t end = out_.find('\n', at);
      if (end == std::string::npos) end = out_.size();
      const std::string_view line = std::string_view(out_).substr(at, end - at);
      const std::size_t ticks = line.find_first_not_of('`');
      const std::size_t run = ticks == std::string_view::npos ? line.size() : ticks;
      if (fence == 0 && run >= 3) {
        fence = run;
      } else if (fence > 0 && run >= fence && ticks == std::string_view::npos) {
        fence = 0;
      }
      if (!line.empty()) {
        quoted += "> ";
        quoted += line;
      } else if (fence > 0) {
        quoted += '>';
      }
      if (end < out_.size()) quoted += '\n';
      at = end + 1;
    }
    out_.resize(from);
    out_ += quoted;
    content_at_ = out_.size();
  }

  // A line of an item's text after its first goes under the item's text, as Markdown continues it.
  void indent_item_line() {
    if (items_ == 0 || lists_.empty() || out_.empty() || out_.back() != '\n') return;
    out_.append(lists_.back().indent + lists_.back().width, ' ');
    content_at_ = out_.size();
  }

  void inline_mark(std::string_view mark) {
    indent_item_line();
    if (space_ && !at_line_start()) out_ += ' ';
    space_ = false;
    out_ += mark;
  }

  // Whether the page's character `c`, written now, must be escaped.
  bool needs_escape(char c) const {
    switch (c) {
      case '\\':
      case '[':
      case ']':
      case '`':
      case '<':
      case '|':
        return true;
      case '#':
      case '>':
      case '-':
      case '+':
      case '*':
      case '=':
      case '_':
      case '~':
        return !in_heading_ && begins_line(false);
      case '.':
      case ')':
        return !in_heading_ && begins_line(true);
      default:
        return false;
    }
  }

  // Whether only the "[" of links opening here (and, with `digits`, one or more digits after them)
  // stand between the line's own marks and the end of what is written.
  bool begins_line(bool digits) const {
    if (content_at_ > out_.size()) return false;
    std::size_t at = content_at_;
    while (at < out_.size() && out_[at] == '[') ++at;
    if (!digits) return at == out_.size();
    const std::size_t first = at;
    while (at < out_.size() && out_[at] >= '0' && out_[at] <= '9') ++at;
    return at == out_.size() && at > first;
  }

  void text(std::string_view text) {
    if (pre_ > 0) {
      out_ += text;
      return;
    }
    for (const char c : text) {
      if (is_space(c)) {
        space_ = true;
        continue;
      }
      indent_item_line();
      if (space_ && !out_.empty() && !at_line_start()) out_ += ' ';
      space_ = false;
      if (code_ > 0) {
        if (c == '|' && cells_ > 0) out_ += '\\';  // a table's pipe, in code too
      } else if (needs_escape(c)) {
        out_ += '\\';
      }
      out_ += c;
    }
  }

  bool at_line_start() const {
    if (out_.empty() || out_.back() == '\n' || out_.size() == content_at_) return true;
    if (in_heading_ && out_.size() == heading_at_) return true;
    if (!links_.empty() && links_.back() != std::string::npos && links_.back() + 1 == out_.size()) return true;
    // A space is already there.
    return out_.back() == ' ';
  }

  void newline() {
    out_ += '\n';
    content_at_ = out_.size();
  }

  // Ends the open block with a blank line; inside a list item or a definition, with a line feed.
  void end_block() {
    space_ = false;
    if (!out_.empty() && out_.size() == content_at_ && out_.back() != '\n') return;  // only a line's mark yet
    while (!out_.empty() && (out_.back() == ' ' || out_.back() == '\t')) out_.pop_back();
    content_at_ = std::min(content_at_, out_.size());
    if (out_.empty()) return;
    if (tight_ > 0) {
      if (out_.back() != '\n') newline();
      return;
    }
    if (!out_.ends_with("\n\n")) out_ += out_.back() == '\n' ? "\n" : "\n\n";
    content_at_ = out_.size();
  }

  const Scan& scan_;
  const std::optional<orvex_url::Url> base_;
  std::string out_;
  bool space_ = false;
  bool in_heading_ = false;
  std::size_t heading_at_ = 0;
  std::size_t content_at_ = 0;  // where the text of the line being written begins, after its marks
  int pre_ = 0;
  std::size_t fence_at_ = 0;   // where the outermost open code block's fence begins
  std::size_t code_from_ = 0;  // and its code
  int code_ = 0;
  std::size_t code_span_at_ = 0;
  int tight_ = 0;  // open lists and definitions
  int items_ = 0;  // open list items
  std::vector<List> lists_;
  std::vector<std::size_t> links_;  // npos for a link into the page
  std::vector<std::size_t> scripts_;
  std::vector<std::size_t> quotes_;
  std::vector<Table> tables_;
  std::vector<std::size_t> cell_at_;
  int cells_ = 0;
};

const GumboNode* find_body(const GumboNode* root) {
  const GumboVector* children = orvex_html::children_of(root);
  if (children == nullptr) return nullptr;
  for (unsigned i = 0; i < children->length; ++i) {
    const auto* child = static_cast<const GumboNode*>(children->data[i]);
    if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_BODY) return child;
  }
  return nullptr;
}

// The page's heading when the article's nodes leave it out (a headline above the article's text,
// in its header): the last level-1 heading before them when none is inside them, and its text is
// the title's or part of it, or the page has no title.
const GumboNode* outside_headline(Scan& scan, const std::vector<const GumboNode*>& nodes, std::string_view title) {
  if (nodes.empty()) return nullptr;
  const std::vector<Element>& elements = scan.elements();
  std::vector<bool> chosen(elements.size(), false);
  for (const GumboNode* node : nodes) {
    if (const Element* e = scan.find(node)) chosen[static_cast<std::size_t>(e - elements.data())] = true;
  }
  const Element* first = scan.find(nodes.front());
  if (first == nullptr) return nullptr;
  const auto first_at = static_cast<std::size_t>(first - elements.data());
  const GumboNode* found = nullptr;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (elements[i].tag != GUMBO_TAG_H1) continue;
    bool inside = false;
    for (int at = static_cast<int>(i); at >= 0 && !inside; at = elements[static_cast<std::size_t>(at)].parent) {
      inside = chosen[static_cast<std::size_t>(at)];
    }
    if (inside) return nullptr;
    if (i < first_at) found = elements[i].node;
  }
  if (found == nullptr) return nullptr;
  const std::string text = text_of(found);
  if (text.empty()) return nullptr;
  if (!title.empty() && !orvex_text::ascii_icontains(title, text) && !orvex_text::ascii_icontains(text, title)) {
    return nullptr;
  }
  return found;
}

}  // namespace

Article read_article(const orvex_html::Parsed& page, std::string_view url) {
  Article article;
  read_facts(page.document(), article);
  const GumboNode* body = find_body(page.root());
  Scan scan(body != nullptr ? body : page.root());
  std::vector<const GumboNode*> nodes = article_nodes(scan, body);
  std::optional<orvex_url::Url> base;
  if (std::expected<orvex_url::Url, std::string> parsed = orvex_url::parse(url)) base = std::move(*parsed);
  Markdown markdown(scan, std::move(base));
  if (const GumboNode* headline = outside_headline(scan, nodes, article.title)) markdown.write(headline);
  for (const GumboNode* node : nodes) markdown.write(node);
  article.markdown = markdown.take();
  return article;
}

}  // namespace sb_ingest::web
