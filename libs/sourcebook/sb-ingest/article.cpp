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
        "pagination|pager|popup|yom-remote|nav|share|cookie|newsletter|subscribe|" +
        std::string(kAdWord), true);
    w.maybe = sb_domain::compile_pattern("article|body|content|entry|main|post|text", true);
    w.negative = sb_domain::compile_pattern(
        "hidden|banner|combx|comment|com-|contact|foot|footer|footnote|gdpr|masthead|media|meta|outbrain|promo|"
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

// Elements left out with all their content.
bool is_dropped_tag(GumboTag tag) {
  return one_of(tag, {GUMBO_TAG_IMG, GUMBO_TAG_SCRIPT, GUMBO_TAG_STYLE, GUMBO_TAG_FIGURE, GUMBO_TAG_NAV,
                      GUMBO_TAG_ASIDE, GUMBO_TAG_NOSCRIPT, GUMBO_TAG_TEMPLATE, GUMBO_TAG_SVG, GUMBO_TAG_IFRAME,
                      GUMBO_TAG_FORM, GUMBO_TAG_HEAD, GUMBO_TAG_FOOTER, GUMBO_TAG_BUTTON, GUMBO_TAG_INPUT,
                      GUMBO_TAG_SELECT, GUMBO_TAG_TEXTAREA, GUMBO_TAG_OBJECT, GUMBO_TAG_EMBED, GUMBO_TAG_CANVAS,
                      GUMBO_TAG_VIDEO, GUMBO_TAG_AUDIO, GUMBO_TAG_MATH, GUMBO_TAG_MENU});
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

int class_weight(const GumboNode* node) {
  const Words& w = words();
  int weight = 0;
  for (const char* name : {"class", "id"}) {
    const std::string_view value = attribute(node, name);
    if (matches(w.negative, value)) weight -= 25;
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

  const GumboNode* parent = top->node->parent;
  const GumboVector* siblings = parent != nullptr ? orvex_html::children_of(parent) : nullptr;
  if (siblings == nullptr || top->tag == GUMBO_TAG_BODY) return {top->node};
  const double threshold = std::max(10.0, top_score * 0.2);
  const std::string_view top_class = attribute(top->node, "class");
  std::vector<const GumboNode*> nodes;
  for (unsigned i = 0; i < siblings->length; ++i) {
    const auto* node = static_cast<const GumboNode*>(siblings->data[i]);
    if (node == top->node) {
      nodes.push_back(node);
      continue;
    }
    const Element* sibling = scan.find(node);
    if (sibling == nullptr) continue;
    double bonus = 0;
    if (!top_class.empty() && attribute(node, "class") == top_class) bonus = top_score * 0.2;
    bool take = sibling->candidate && sibling->score + bonus >= threshold;
    if (!take && sibling->tag == GUMBO_TAG_P) {
      const double density = sibling->link_density();
      if (sibling->text > 80) {
        take = density < 0.25;
      } else {
        take = density == 0 && sibling->text > 0;
      }
    }
    if (take) nodes.push_back(node);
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

// Writes the article's nodes as Markdown.
class Markdown {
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
      if (node != top && left_out(node)) continue;
      open(node);
      stack.push_back({node, true});
      const GumboVector* children = orvex_html::children_of(node);
      if (children == nullptr) continue;
      for (unsigned i = children->length; i > 0; --i) {
        stack.push_back({static_cast<const GumboNode*>(children->data[i - 1]), false});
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

  static int heading_level(GumboTag tag) {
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

  static bool is_block(GumboTag tag) {
    return one_of(tag, {GUMBO_TAG_P, GUMBO_TAG_DIV, GUMBO_TAG_SECTION, GUMBO_TAG_ARTICLE, GUMBO_TAG_MAIN,
                        GUMBO_TAG_HEADER, GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_DL, GUMBO_TAG_DT, GUMBO_TAG_DD,
                        GUMBO_TAG_ADDRESS, GUMBO_TAG_DETAILS, GUMBO_TAG_SUMMARY, GUMBO_TAG_CENTER, GUMBO_TAG_HR,
                        GUMBO_TAG_FIGCAPTION, GUMBO_TAG_BODY, GUMBO_TAG_HTML, GUMBO_TAG_CAPTION});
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
      case GUMBO_TAG_OL:
        end_block();
        lists_.push_back({tag == GUMBO_TAG_OL, 0});
        return;
      case GUMBO_TAG_LI: {
        end_block();
        if (!lists_.empty() && lists_.back().ordered) {
          out_ += std::to_string(++lists_.back().count);
          out_ += ". ";
        } else {
          out_ += "- ";
        }
        space_ = false;
        return;
      }
      case GUMBO_TAG_PRE:
        if (pre_++ > 0) return;  // a block inside a block is part of its code
        end_block();
        fence_at_ = out_.size();
        out_ += "```\n";
        return;
      case GUMBO_TAG_CODE:
        if (pre_ == 0) inline_mark("`");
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
        inline_mark("<sup>");
        return;
      case GUMBO_TAG_SUB:
        inline_mark("<sub>");
        return;
      case GUMBO_TAG_BR:
        if (pre_ > 0) {
          out_ += '\n';
        } else if (in_heading_) {
          space_ = true;
        } else {
          out_ += '\n';
          space_ = false;
        }
        return;
      case GUMBO_TAG_TABLE:
        end_block();
        rows_ = 0;
        return;
      case GUMBO_TAG_TR:
        if (!out_.empty() && out_.back() != '\n') out_ += '\n';
        out_ += "|";
        cells_ = 0;
        header_row_ = false;
        return;
      case GUMBO_TAG_TH:
      case GUMBO_TAG_TD:
        if (tag == GUMBO_TAG_TH) header_row_ = true;
        out_ += ' ';
        space_ = false;
        ++cells_;
        return;
      case GUMBO_TAG_A:
        if (space_ && !at_line_start()) out_ += ' ';
        space_ = false;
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
        end_block();
        return;
      case GUMBO_TAG_LI:
        end_block();
        return;
      case GUMBO_TAG_PRE:
        if (pre_ == 0 || --pre_ > 0) return;
        if (out_.back() != '\n') out_ += '\n';
        close_fence();
        end_block();
        return;
      case GUMBO_TAG_CODE:
        if (pre_ == 0) out_ += '`';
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
        out_ += "</sup>";
        return;
      case GUMBO_TAG_SUB:
        out_ += "</sub>";
        return;
      case GUMBO_TAG_TH:
      case GUMBO_TAG_TD:
        out_ += " |";
        return;
      case GUMBO_TAG_TR:
        ++rows_;
        if (rows_ == 1 && header_row_) {
          out_ += "\n|";
          for (std::size_t i = 0; i < cells_; ++i) out_ += " --- |";
        }
        out_ += '\n';
        return;
      case GUMBO_TAG_TABLE:
        end_block();
        return;
      case GUMBO_TAG_A:
        close_link(node);
        return;
      default:
        return;
    }
  }

  void close_link(const GumboNode* node) {
    if (links_.empty()) return;
    const std::size_t at = links_.back();
    links_.pop_back();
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
    // A link whose text is bracketed already ("[1]", a reference mark) keeps one pair of brackets,
    // so that it reads as the footnote marker it is.
    if (inner.size() >= 3 && inner.front() == '[' && inner.back() == ']' &&
        inner.substr(1, inner.size() - 2).find_first_of("[]") == std::string_view::npos) {
      const std::string mark(inner.substr(1, inner.size() - 2));
      out_.resize(at + 1);
      out_ += mark;
    }
    out_ += "](";
    out_ += target;
    out_ += ')';
  }

  // The link's target against the page's address, with the characters that would end it escaped;
  // an anchor in the page as written; empty for none or a script.
  std::string resolve(const std::string& href) const {
    if (href.empty() || orvex_text::ascii_iequal(std::string_view(href).substr(0, 11), "javascript:")) return {};
    std::string target = href;
    if (href.front() != '#' && base_) {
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

  // Ends the code block opened at `fence_at_`. Its fences are longer than any run of backticks in
  // the code, so that no line of the code closes the block early.
  void close_fence() {
    const std::size_t code_at = std::min(fence_at_ + 4, out_.size());
    std::size_t longest = 0;
    std::size_t run = 0;
    for (std::size_t i = code_at; i < out_.size(); ++i) {
      run = out_[i] == '`' ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    const std::string fence(std::max<std::size_t>(3, longest + 1), '`');
    out_.replace(fence_at_, 3, fence);
    out_ += fence;
  }

  // Whether a "#" written now would begin a line of Markdown text: only a list item's mark and the
  // "[" of links opening here stand before it on its line. Such a "#" is escaped, or the text would
  // read back as a heading (also once the links are stripped).
  bool hash_begins_line() const {
    if (in_heading_) return false;
    const std::size_t newline = out_.rfind('\n');
    std::string_view line = std::string_view(out_).substr(newline == std::string::npos ? 0 : newline + 1);
    if (line.starts_with("- ")) {
      line.remove_prefix(2);
    } else if (const std::size_t digits = line.find_first_not_of("0123456789");
               digits != 0 && digits != std::string_view::npos && line.substr(digits).starts_with(". ")) {
      line.remove_prefix(digits + 2);
    }
    return line.find_first_not_of('[') == std::string_view::npos;
  }

  void inline_mark(std::string_view mark) {
    if (space_ && !at_line_start()) out_ += ' ';
    space_ = false;
    out_ += mark;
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
      if (space_ && !out_.empty() && !at_line_start()) out_ += ' ';
      space_ = false;
      if (c == '#' && hash_begins_line()) out_ += '\\';
      out_ += c;
    }
  }

  bool at_line_start() const {
    if (out_.empty() || out_.back() == '\n') return true;
    if (in_heading_ && out_.size() == heading_at_) return true;
    const char last = out_.back();
    // Just after a list mark, a link's "[" or a cell's space, a space is already there or not wanted.
    return last == ' ' || last == '[' || last == '|';
  }

  // Ends the open block with a blank line.
  void end_block() {
    space_ = false;
    while (!out_.empty() && (out_.back() == ' ' || out_.back() == '\t')) out_.pop_back();
    if (out_.empty()) return;
    if (out_.ends_with("\n\n")) return;
    out_ += out_.back() == '\n' ? "\n" : "\n\n";
  }

  struct List {
    bool ordered;
    int count;
  };

  const Scan& scan_;
  const std::optional<orvex_url::Url> base_;
  std::string out_;
  bool space_ = false;
  bool in_heading_ = false;
  std::size_t heading_at_ = 0;
  int pre_ = 0;
  std::size_t fence_at_ = 0;  // where the outermost open code block's fence begins
  std::vector<List> lists_;
  std::vector<std::size_t> links_;
  std::size_t rows_ = 0;
  std::size_t cells_ = 0;
  bool header_row_ = false;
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
  for (const GumboNode* node : nodes) markdown.write(node);
  article.markdown = markdown.take();
  return article;
}

}  // namespace sb_ingest::web
