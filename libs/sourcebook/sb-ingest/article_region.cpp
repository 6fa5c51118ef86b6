#include "libs/sourcebook/sb-ingest/article_region.h"

#include <re2/re2.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"
#include "libs/sourcebook/sb-domain/pattern.h"
#include "libs/sourcebook/sb-ingest/article_dom.h"
#include "libs/sourcebook/sb-ingest/article_furniture.h"

namespace sb_ingest::web {
namespace {

// The class and id words that weigh for and against an element, compiled once.
struct Words {
  std::unique_ptr<RE2> negative;
  std::unique_ptr<RE2> positive;
  std::unique_ptr<RE2> brand;
};

const Words& words() {
  static const Words built = [] {
    Words w;
    w.negative = whole_words(
        "hidden|banner|combx|comments?|com-|contact|foot|footer|gdpr|masthead|media|meta|outbrain|promo|"
        "related|scroll|share|shoutbox|sidebar|skyscraper|sponsor|shopping|tags|tool|tools|toolbar|widget|"
        "ad|ads|advert|advertisement");
    w.positive = whole_words("article|body|content|entry|hentry|h-entry|main|page|post|text|blog|story");
    w.brand = whole_words("brand|logo|site-name|site-title|sitename|masthead");
    return w;
  }();
  return built;
}

}  // namespace

int class_weight(const GumboNode* node, bool thread) {
  const Words& w = words();
  int weight = 0;
  for (const char* name : {"class", "id"}) {
    const std::string_view value = attribute(node, name);
    // Footnotes are the article's text, though "foot" weighs against a page's foot.
    std::string against = without_word(value, "footnote");
    if (thread) against = without_word(against, "comment");
    if (matches(w.negative, against)) weight -= 25;
    if (matches(w.positive, value)) weight += 25;
  }
  return weight;
}

namespace {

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

}  // namespace

Scan::Scan(const GumboNode* root, ScanRules rules) : rules_(rules) {
  struct Step {
    const GumboNode* node;
    int parent;
    bool in_link;
    bool in_table;
    bool in_aside;
  };
  std::vector<Step> stack{{root, -1, false, false, false}};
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
    const bool in_table = step.in_table || (node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == GUMBO_TAG_TABLE);
    const bool in_aside = step.in_aside || (node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == GUMBO_TAG_ASIDE);
    if (node->type == GUMBO_NODE_ELEMENT) {
      const GumboTag tag = node->v.element.tag;
      if (step.parent >= 0 && is_block_child(tag)) elements_[static_cast<std::size_t>(step.parent)].block_child = true;
      const bool judged_later = rules_.all_shown && is_judged_inside(tag);
      if ((is_dropped_tag(tag) && !judged_later) || is_hidden(node) ||
          (rules_.strip_unlikely && is_unlikely(node, tag, step.in_table, rules_.thread))) {
        continue;
      }
      // An anchor without a target (<a name>, <a id>) is no link: what it wraps is text.
      in_link = in_link || (tag == GUMBO_TAG_A && has_attribute(node, "href"));
      index = static_cast<int>(elements_.size());
      elements_.push_back(Element{.node = node, .parent = step.parent, .tag = tag, .in_link = in_link, .in_aside = in_aside});
      index_.emplace(node, index);
    }
    const GumboVector* children = orvex_html::children_of(node);
    if (children == nullptr) continue;
    for (unsigned i = children->length; i > 0; --i) {
      stack.push_back({static_cast<const GumboNode*>(children->data[i - 1]), index, in_link, in_table, in_aside});
    }
  }
  // Every element's counts into its parent's: children come after their parents.
  for (Element& e : elements_) e.own = e.text;
  for (std::size_t i = elements_.size(); i > 0; --i) {
    const Element& e = elements_[i - 1];
    if (e.parent < 0) continue;
    Element& parent = elements_[static_cast<std::size_t>(e.parent)];
    parent.text += e.text;
    parent.links += e.links;
    parent.commas += e.commas;
  }
}

bool in_series(const Scan& scan, const GumboNode* node) {
  const std::string_view cls = attribute(node, "class");
  const GumboNode* parent = node->parent;
  const GumboVector* siblings = parent != nullptr ? orvex_html::children_of(parent) : nullptr;
  if (cls.empty() || siblings == nullptr) return false;
  for (unsigned i = node->index_within_parent; i > 0; --i) {
    const auto* before = static_cast<const GumboNode*>(siblings->data[i - 1]);
    if (before->type != GUMBO_NODE_ELEMENT || before->v.element.tag != node->v.element.tag ||
        attribute(before, "class") != cls) {
      continue;
    }
    // The nearest part before it decides, so that a long run of link boxes is judged in one pass.
    const Element* e = scan.find(before);
    return e != nullptr && e->text > 0 && e->link_density() < 0.5;
  }
  return false;
}

int Scan::weight(const GumboNode* node) const { return rules_.weigh_classes ? class_weight(node, rules_.thread) : 0; }

namespace {

// A box whose own text, between its blocks, is this long reads as a paragraph (text written
// straight into a box with <br> between its lines, beside an image's box).
constexpr std::size_t kOwnParagraph = 200;

bool is_paragraph_like(const Element& e) {
  if (one_of(e.tag, {GUMBO_TAG_P, GUMBO_TAG_PRE, GUMBO_TAG_TD})) return true;
  return e.tag == GUMBO_TAG_DIV && (!e.block_child || e.own >= kOwnParagraph);
}

// A paragraph of prose: long enough, and not mostly links.
bool is_prose_paragraph(const Element& e) { return e.tag == GUMBO_TAG_P && e.text >= kProse && e.link_density() < 0.3; }

// How many ancestors of a paragraph its score reaches.
constexpr int kScoredAncestors = 5;

// How far above the best candidate a box of a run of boxes of one make-up is looked for (a forum
// post's text stands six boxes deep in it).
constexpr int kRunLevels = 8;

void touch(const Scan& scan, Element& e) {
  if (e.candidate) return;
  e.candidate = true;
  e.score = tag_weight(e.tag) + scan.weight(e.node);
}

}  // namespace

namespace {

// Whether the text ends as a sentence does: a full stop, question or exclamation mark, or an
// ellipsis, with closing quotes or brackets after it.
bool ends_a_sentence(std::string_view text) {
  while (!text.empty() && (text.back() == '"' || text.back() == '\'' || text.back() == ')')) text.remove_suffix(1);
  for (const std::string_view close : {"\u201d", "\u2019", "\u00bb"}) {
    if (text.ends_with(close)) text.remove_suffix(close.size());
  }
  return text.ends_with('.') || text.ends_with('?') || text.ends_with('!') || text.ends_with("\u2026") ||
         text.ends_with("\u3002");
}

// The element reached from `from` down the path of tags and classes that leads from `box` down to
// `inner`, or none: where a box of the same make-up holds what `inner` is to its box.
const GumboNode* along_path(const GumboNode* box, const GumboNode* inner, const GumboNode* from) {
  std::vector<const GumboNode*> path;
  for (const GumboNode* at = inner; at != box; at = at->parent) {
    if (at == nullptr || at->type != GUMBO_NODE_ELEMENT) return nullptr;
    path.push_back(at);
  }
  const GumboNode* at = from;
  for (auto step = path.rbegin(); step != path.rend(); ++step) {
    const GumboNode* next = nullptr;
    const GumboVector* children = orvex_html::children_of(at);
    for (unsigned i = 0; children != nullptr && i < children->length && next == nullptr; ++i) {
      const auto* child = static_cast<const GumboNode*>(children->data[i]);
      if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == (*step)->v.element.tag &&
          attribute(child, "class") == attribute(*step, "class")) {
        next = child;
      }
    }
    if (next == nullptr) return nullptr;
    at = next;
  }
  return at;
}

// Whether the element is a list or a table without links: facts of the text (a recipe's
// ingredients, a product's features and details), which no paragraph scores.
bool is_fact_list(const Element& e) {
  return one_of(e.tag, {GUMBO_TAG_UL, GUMBO_TAG_OL, GUMBO_TAG_DL, GUMBO_TAG_TABLE}) && e.links == 0 && e.text > 0;
}

// Whether the box shows such a list or table.
bool holds_fact_list(const Scan& scan, const GumboNode* node) {
  bool found = false;
  walk_shown(node, [&](const GumboNode* at) {
    const Element* e = scan.find(at);
    if (e == nullptr || e->text == 0) return false;
    found = is_fact_list(*e);
    return !found;
  });
  return found;
}

// Whether an element beside the box has its class and holds text that scored, or a list or table
// of facts; with `inner`, where `inner` stands in the box (a post's text in a post of the same
// make-up, a tab's part beside the steps of a recipe).
bool has_scored_twin(const Scan& scan, const Element& box, const GumboNode* inner = nullptr) {
  const std::string_view cls = attribute(box.node, "class");
  const GumboNode* parent = box.node->parent;
  const GumboVector* siblings = parent != nullptr ? orvex_html::children_of(parent) : nullptr;
  if (cls.empty() || siblings == nullptr) return false;
  for (unsigned i = 0; i < siblings->length; ++i) {
    const auto* node = static_cast<const GumboNode*>(siblings->data[i]);
    if (node == box.node || attribute(node, "class") != cls) continue;
    const GumboNode* same = inner == nullptr ? node : along_path(box.node, inner, node);
    if (const Element* twin = same != nullptr ? scan.find(same) : nullptr; twin != nullptr && twin->candidate && twin->text > 0) {
      return true;
    }
    if (same != nullptr && holds_fact_list(scan, same)) return true;
  }
  return false;
}

}  // namespace

namespace {

// Whether the element is or holds a heading of level 1.
bool holds_headline(const GumboNode* node) {
  const auto headline = [](const GumboNode* at) { return at->type == GUMBO_NODE_ELEMENT && heading_rank(at->v.element.tag) == 1; };
  return headline(node) || holds_below(node, headline);
}

// Whether the block is a paragraph of prose without links, in a paragraph, a heading or a box
// that holds no block: an article's lead or abstract.
bool is_lead(const Element& e) {
  return e.text >= kProse && e.links == 0 && one_of(e.tag, {GUMBO_TAG_P, GUMBO_TAG_DIV, GUMBO_TAG_H2, GUMBO_TAG_H3}) &&
         !e.block_child;
}

// How many levels above the best candidate its article's header is looked for.
constexpr int kHeaderLevels = 5;

// The header of the article that holds the best candidate, above it: its headline, subtitle and
// lead, which no paragraph's score reaches. Before the candidate or one of its ancestors a few
// levels up: the element right before it when that is a paragraph of prose without links (the
// lead), and, inside an article or main element, the headers, heading groups and boxes that hold
// the headline, read through their headings and paragraphs; outermost first.
std::vector<const GumboNode*> article_header(const Scan& scan, const GumboNode* top) {
  std::vector<const GumboNode*> chain;
  const GumboNode* article = nullptr;
  for (const GumboNode* at = top; at != nullptr && at->type == GUMBO_NODE_ELEMENT && chain.size() < kHeaderLevels;
       at = at->parent) {
    if (one_of(at->v.element.tag, {GUMBO_TAG_ARTICLE, GUMBO_TAG_MAIN})) {
      article = at;
      break;
    }
    if (at->v.element.tag == GUMBO_TAG_BODY) break;
    chain.push_back(at);
  }
  std::vector<const GumboNode*> out;
  if (chain.empty() || chain.front() == article) return out;
  for (std::size_t level = chain.size(); level-- > 0;) {
    const GumboNode* at = chain[level];
    const GumboVector* siblings = orvex_html::children_of(at->parent);
    // The element right before it.
    unsigned before = at->index_within_parent;
    while (siblings != nullptr && before > 0 &&
           static_cast<const GumboNode*>(siblings->data[before - 1])->type != GUMBO_NODE_ELEMENT) {
      --before;
    }
    for (unsigned i = 0; siblings != nullptr && i < at->index_within_parent; ++i) {
      const auto* sibling = static_cast<const GumboNode*>(siblings->data[i]);
      const Element* e = sibling->type == GUMBO_NODE_ELEMENT ? scan.find(sibling) : nullptr;
      if (e == nullptr || e->text == 0 || e->link_density() > 0.5) continue;
      // The lead right before the text: a paragraph of prose without links.
      const bool lead = i + 1 == before && is_lead(*e);
      if (lead) {
        out.push_back(sibling);
        continue;
      }
      // A header only in an article: outside one, the page's header is the site's.
      if (article == nullptr || (!one_of(e->tag, {GUMBO_TAG_HEADER, GUMBO_TAG_HGROUP}) && !holds_headline(sibling))) {
        continue;
      }
      // Its headings and paragraphs, and its lead written straight into a box (an abstract); its
      // figure, its lines of facts and its other boxes are the site's.
      std::vector<const GumboNode*> stack{sibling};
      while (!stack.empty()) {
        const GumboNode* node = stack.back();
        stack.pop_back();
        const Element* part = node->type == GUMBO_NODE_ELEMENT ? scan.find(node) : nullptr;
        if (part == nullptr || part->tag == GUMBO_TAG_FIGURE) continue;
        if (heading_rank(part->tag) > 0 || part->tag == GUMBO_TAG_P || (part->tag == GUMBO_TAG_DIV && is_lead(*part))) {
          if (part->text > 0) out.push_back(node);
          continue;
        }
        const GumboVector* children = orvex_html::children_of(node);
        for (unsigned c = children != nullptr ? children->length : 0; c > 0; --c) {
          stack.push_back(static_cast<const GumboNode*>(children->data[c - 1]));
        }
      }
    }
  }
  return out;
}

}  // namespace

// The article's top-level nodes, in document order: the best candidate and the siblings that go
// with it; the body when nothing scored.
// Whether the box stands in a run of boxes alone: every element beside it has its tag and the
// first word of its class (a thread's posts, a site builder's blocks of text, images and links).
bool is_pure_run(const GumboNode* box) {
  const std::string_view word = first_class_word(box);
  const GumboVector* siblings = box->parent != nullptr ? orvex_html::children_of(box->parent) : nullptr;
  if (word.empty() || siblings == nullptr) return false;
  for (unsigned i = 0; i < siblings->length; ++i) {
    const auto* sibling = static_cast<const GumboNode*>(siblings->data[i]);
    if (sibling->type == GUMBO_NODE_TEXT && !text_of(sibling).empty()) return false;
    if (sibling->type != GUMBO_NODE_ELEMENT || is_hidden(sibling)) continue;
    if (sibling->v.element.tag != box->v.element.tag || first_class_word(sibling) != word) return false;
  }
  return true;
}

// The best candidate taken with the siblings that go with it; with `run`, the candidate is a box of
// a run of boxes (is_pure_run) and every box of the run goes with it.
std::vector<const GumboNode*> with_family(Scan& scan, const Element* top, double top_score, bool run = false) {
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
    bool prose = false;  // a block of prose too short to go by itself
  };
  // The page's article element ends its article: what stands after it is not its (an author's
  // box, teasers, comments), but for the articles of its series after it (the posts of a thread,
  // the parts of a story) and what stands between them.
  unsigned article_end = siblings->length;
  if (top->tag == GUMBO_TAG_ARTICLE) {
    for (unsigned i = 0; i < siblings->length; ++i) {
      const auto* node = static_cast<const GumboNode*>(siblings->data[i]);
      if (node == top->node || (node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == GUMBO_TAG_ARTICLE &&
                                attribute(node, "class") == top_class)) {
        article_end = i;
      }
    }
  }
  std::vector<Sibling> family;
  for (unsigned i = 0; i < siblings->length; ++i) {
    const auto* node = static_cast<const GumboNode*>(siblings->data[i]);
    if (node == top->node) {
      family.push_back({node, true, 0});
      continue;
    }
    // Every box of the run of boxes the candidate stands in (a thread's posts, a notebook's cells
    // of text and of code).
    if (run && node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == top->tag &&
        first_class_word(node) == first_class_word(top->node)) {
      family.push_back({node, true, 0});
      continue;
    }
    const Element* sibling = i > article_end ? nullptr : scan.find(node);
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
    if (!take && sibling->candidate && sibling->text > 80 && density < 0.25 && scan.weight(node) >= 0) take = true;
    // A list or a table without links beside the article: its own facts (a product's features and
    // details), which no paragraph scores.
    if (!take && is_fact_list(*sibling)) take = true;
    // One of a series of the document's parts that the best candidate begins.
    if (!take && !top_class.empty() && attribute(node, "class") == top_class && in_series(scan, node)) take = true;
    const bool prose = sibling->candidate && density < 0.25 && scan.weight(node) >= 0 && ends_a_sentence(text_of(node));
    family.push_back({node, take, heading_rank(sibling->tag), prose});
  }
  // A short block of prose between two that go goes with them (a short answer between long ones),
  // as a reader's eye takes it.
  for (std::size_t i = 1; i + 1 < family.size(); ++i) {
    if (!family[i].take && family[i].prose && family[i - 1].take && family[i + 1].take) family[i].take = true;
  }
  // A heading goes with what it stands over: the next element taken, or a deeper heading that goes.
  for (std::size_t i = family.size(); i-- > 0;) {
    Sibling& s = family[i];
    if (s.take || s.level == 0 || i + 1 == family.size()) continue;
    const Sibling& next = family[i + 1];
    s.take = next.take && (next.level == 0 || next.level > s.level);
  }
  std::vector<const GumboNode*> nodes = article_header(scan, top->node);
  // A sibling that holds a part of the header is read through those parts.
  const auto holds_header_part = [&](const GumboNode* sibling) {
    return std::ranges::any_of(nodes, [&](const GumboNode* part) {
      for (const GumboNode* at = part; at != nullptr && at != parent; at = at->parent) {
        if (at == sibling) return true;
      }
      return false;
    });
  };
  for (const Sibling& s : family) {
    if (s.take && !holds_header_part(s.node)) nodes.push_back(s.node);
  }
  return nodes;
}

// A run of boxes (the entries of a live blog, the posts of a thread) read with the siblings before
// the box holding it that go with that box, as a candidate's go with it, where they hold a body of
// text before the run (a live blog's lead over its entries, the article over its comments). The
// run stays as it was taken.
std::vector<const GumboNode*> with_holders_family(Scan& scan, std::vector<const GumboNode*> run, double score) {
  const GumboNode* holder = run.empty() ? nullptr : run.front()->parent;
  if (holder == nullptr || std::ranges::any_of(run, [&](const GumboNode* node) { return node->parent != holder; })) {
    return run;
  }
  const Element* box = scan.find(holder);
  if (box == nullptr || box->tag == GUMBO_TAG_BODY) return run;
  std::vector<const GumboNode*> family = with_family(scan, box, score);
  if (std::ranges::find(family, holder) == family.end()) return run;
  // Only what stands before the run (after it stand the page's other columns), and only a body of
  // text: two paragraphs of prose at least, not a line over the run.
  std::vector<const GumboNode*> out;
  bool text_before = false;
  for (const GumboNode* node : family) {
    if (node == holder) {
      out.insert(out.end(), run.begin(), run.end());
      break;
    }
    if (std::ranges::any_of(run, [&](const GumboNode* part) { return contains(node, part) || contains(part, node); })) {
      continue;
    }
    out.push_back(node);
    std::size_t paragraphs = 0;
    walk_shown(node, [&](const GumboNode* at) {
      const Element* e = scan.find(at);
      if (e == nullptr) return false;
      if (is_prose_paragraph(*e)) ++paragraphs;
      return paragraphs < 2;
    });
    text_before = text_before || paragraphs >= 2;
  }
  return text_before ? out : run;
}

// The text the scan keeps inside the nodes.
std::size_t text_in(const Scan& scan, const std::vector<const GumboNode*>& nodes) {
  std::size_t text = 0;
  for (const GumboNode* node : nodes) {
    if (const Element* e = scan.find(node)) text += e->text;
  }
  return text;
}

namespace {

// The best candidate taken with the siblings that go with it, or the run of boxes it stands in.
std::vector<const GumboNode*> best_nodes(Scan& scan, const GumboNode* body);

// The page's article elements of one make-up (a recipe's header, ingredients, steps and comments,
// each an article box of its own) from the one that holds the headline to the one that holds the
// nodes, when the nodes stand in a later one: the article begins at its headline. Empty for none.
std::vector<const GumboNode*> articles_from_headline(const std::vector<const GumboNode*>& nodes) {
  if (nodes.empty()) return {};
  const GumboNode* own = nullptr;
  for (const GumboNode* at = nodes.front(); at != nullptr && at->type == GUMBO_NODE_ELEMENT; at = at->parent) {
    if (at->v.element.tag == GUMBO_TAG_ARTICLE) own = at;
  }
  if (own == nullptr || own->parent == nullptr || holds_headline(own)) return {};
  for (const GumboNode* node : nodes) {
    if (!contains(own, node)) return {};
  }
  const std::string_view word = first_class_word(own);
  const GumboVector* siblings = orvex_html::children_of(own->parent);
  std::vector<const GumboNode*> series;
  for (unsigned i = 0; !word.empty() && siblings != nullptr && i < siblings->length; ++i) {
    const auto* sibling = static_cast<const GumboNode*>(siblings->data[i]);
    if (sibling->type != GUMBO_NODE_ELEMENT || sibling->v.element.tag != GUMBO_TAG_ARTICLE ||
        first_class_word(sibling) != word || is_hidden(sibling)) {
      continue;
    }
    if (series.empty() && !holds_headline(sibling)) continue;
    series.push_back(sibling);
    if (sibling == own) return series;
  }
  return {};
}

}  // namespace

std::vector<const GumboNode*> article_nodes(Scan& scan, const GumboNode* body) {
  std::vector<const GumboNode*> nodes = best_nodes(scan, body);
  if (std::vector<const GumboNode*> series = articles_from_headline(nodes); !series.empty()) return series;
  return nodes;
}

namespace {

std::vector<const GumboNode*> best_nodes(Scan& scan, const GumboNode* body) {
  std::vector<Element>& elements = scan.elements();
  for (Element& e : elements) {
    if (!is_paragraph_like(e) || e.text < 25 || e.parent < 0 || e.in_aside) continue;
    const double score = 1.0 + static_cast<double>(e.commas) + static_cast<double>(std::min<std::size_t>(e.text / 100, 3));
    // The score goes to the paragraph's parent whole, half of it to the grandparent, and a
    // share to the three ancestors above them: an article of many boxes of paragraphs gathers
    // its score where the boxes meet.
    // A box of its own text between blocks holds that text as a paragraph of its own: its score
    // starts at the box.
    int at = e.tag == GUMBO_TAG_DIV && e.block_child ? static_cast<int>(&e - elements.data()) : e.parent;
    for (int level = 0; level < kScoredAncestors && at >= 0; ++level) {
      Element& ancestor = elements[static_cast<std::size_t>(at)];
      touch(scan, ancestor);
      ancestor.score += score / (level == 0 ? 1.0 : level == 1 ? 2.0 : 3.0 * level);
      at = ancestor.parent;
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
  // The best candidate inside one of a run of boxes of one class (the posts of a forum's topic, the
  // text blocks of a site builder's page): the box is taken, so that the boxes beside it go with
  // it. Above the candidate's own box, a box is one of a run where the boxes beside it are all of
  // its tag and first class word and one of its class holds scored text at the place the
  // candidate stands in it (boxes of one make-up); that run is the article where it holds more
  // text than the candidate read with the boxes beside it.
  // The candidate that is itself a box of a run of boxes goes with every box of it.
  if (top->tag != GUMBO_TAG_BODY && is_pure_run(top->node) && has_scored_twin(scan, *top)) {
    return with_holders_family(scan, with_family(scan, top, top_score, true), top_score);
  }
  const Element* box = top->parent >= 0 ? &elements[static_cast<std::size_t>(top->parent)] : nullptr;
  for (int level = 0; box != nullptr && (box->candidate || level > 0) && box->tag != GUMBO_TAG_BODY && level < kRunLevels;
       ++level) {
    if (level == 0 && box->candidate && has_scored_twin(scan, *box)) {
      const bool run = is_pure_run(box->node);
      std::vector<const GumboNode*> nodes = with_family(scan, box, box->score, run);
      return run ? with_holders_family(scan, std::move(nodes), box->score) : nodes;
    }
    if (level > 0 && is_pure_run(box->node) && has_scored_twin(scan, *box, top->node)) {
      std::vector<const GumboNode*> own = with_family(scan, top, top_score);
      std::vector<const GumboNode*> run = with_holders_family(
          scan, with_family(scan, box, std::max(top_score, box->score), true), std::max(top_score, box->score));
      return text_in(scan, run) > text_in(scan, own) ? run : own;
    }
    box = box->parent >= 0 ? &elements[static_cast<std::size_t>(box->parent)] : nullptr;
  }
  return with_family(scan, top, top_score);
}

}  // namespace

const GumboNode* prose_container(const Scan& scan) {
  const std::vector<Element>& elements = scan.elements();
  std::vector<std::size_t> mass(elements.size(), 0);
  std::size_t total = 0;
  for (const Element& e : elements) {
    if (!is_prose_paragraph(e)) continue;
    total += e.text;
    for (int at = e.parent; at >= 0; at = elements[static_cast<std::size_t>(at)].parent) {
      mass[static_cast<std::size_t>(at)] += e.text;
    }
  }
  if (total == 0) return nullptr;
  // Elements come after their ancestors; those that hold most of the prose form one chain.
  const GumboNode* found = nullptr;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (mass[i] * 5 >= total * 4) found = elements[i].node;
  }
  return found;
}

double prose_share(const Scan& scan, const std::vector<const GumboNode*>& nodes) {
  const std::vector<Element>& elements = scan.elements();
  std::vector<bool> chosen(elements.size(), false);
  for (const GumboNode* node : nodes) {
    if (const Element* e = scan.find(node)) chosen[static_cast<std::size_t>(e - elements.data())] = true;
  }
  std::vector<bool> inside(elements.size(), false);
  std::size_t total = 0;
  std::size_t held = 0;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const Element& e = elements[i];
    inside[i] = chosen[i] || (e.parent >= 0 && inside[static_cast<std::size_t>(e.parent)]);
    if (!is_prose_paragraph(e)) continue;
    total += e.text;
    if (inside[i]) held += e.text;
  }
  return total == 0 ? 1.0 : static_cast<double>(held) / static_cast<double>(total);
}

// Whether a word of the element's class is `word`.
bool has_class_word(const GumboNode* node, std::string_view word) {
  return std::ranges::any_of(orvex_text::words(attribute(node, "class")),
                             [&](std::string_view w) { return orvex_text::ascii_iequal(w, word); });
}

namespace {

bool is_post(const GumboNode* node, std::string_view kind, std::string_view item_type) {
  if (node->type != GUMBO_NODE_ELEMENT) return false;
  if (has_class_word(node, kind) || orvex_text::ascii_iequal(attribute(node, "id"), kind)) return true;
  const std::string_view type = attribute(node, "itemtype");
  return type.ends_with(item_type) && type.size() > item_type.size() && type[type.size() - item_type.size() - 1] == '/';
}

}  // namespace

const GumboNode* thread_container(const GumboNode* root) {
  const GumboNode* question = nullptr;
  std::vector<const GumboNode*> answers;
  walk_shown(root, [&](const GumboNode* node) {
    // The question's element may hold its answers too (linked data's Question around its
    // suggested answers).
    if (question == nullptr && is_post(node, "question", "Question")) {
      question = node;
      return true;
    }
    if (question != nullptr && is_post(node, "answer", "Answer")) {
      answers.push_back(node);
      return false;
    }
    return true;
  });
  if (question == nullptr || answers.empty()) return nullptr;
  // The nearest element that holds the question and every answer.
  std::vector<const GumboNode*> chain;
  for (const GumboNode* at = question; at != nullptr; at = at->parent) chain.push_back(at);
  std::size_t common = 0;
  for (const GumboNode* answer : answers) {
    for (std::size_t i = common; i < chain.size(); ++i) {
      bool holds = false;
      for (const GumboNode* at = answer; at != nullptr && !holds; at = at->parent) holds = at == chain[i];
      if (holds) {
        common = i;
        break;
      }
    }
  }
  const GumboNode* found = chain[common];
  return found != root && found->type == GUMBO_NODE_ELEMENT ? found : root;
}

// The page's heading when the article's nodes leave it out (a headline above the article's text,
// in its header): the last level-1 heading before them when none is inside them, and its text is
// the title's or part of it, or the page has no title.
OutsideHeadline outside_headline(const GumboNode* root, const std::vector<const GumboNode*>& nodes, std::string_view title,
                                 std::string_view site) {
  if (nodes.empty()) return {};
  // A level-1 heading inside the article's nodes is its own.
  for (const GumboNode* node : nodes) {
    std::vector<const GumboNode*> stack{node};
    while (!stack.empty()) {
      const GumboNode* at = stack.back();
      stack.pop_back();
      if (at->type != GUMBO_NODE_ELEMENT) continue;
      if (at->v.element.tag == GUMBO_TAG_H1) return {};
      const GumboVector* children = orvex_html::children_of(at);
      for (unsigned i = 0; children != nullptr && i < children->length; ++i) {
        stack.push_back(static_cast<const GumboNode*>(children->data[i]));
      }
    }
  }
  // The last one before them in the page, outside navigation, hidden parts and the site's brand.
  struct Step {
    const GumboNode* node;
    bool brand;
  };
  const GumboNode* found = nullptr;
  std::vector<Step> stack{{root, false}};
  while (!stack.empty()) {
    const Step step = stack.back();
    stack.pop_back();
    const GumboNode* node = step.node;
    if (node == nodes.front()) break;
    if (node->type != GUMBO_NODE_ELEMENT) continue;
    const GumboTag tag = node->v.element.tag;
    if (node != root && (is_dropped_tag(tag) || is_hidden(node))) continue;
    const bool brand = step.brand || matches(words().brand, class_and_id(node));
    if (tag == GUMBO_TAG_H1) {
      if (!brand) found = node;
      continue;
    }
    const GumboVector* children = orvex_html::children_of(node);
    for (unsigned i = children != nullptr ? children->length : 0; i > 0; --i) {
      stack.push_back({static_cast<const GumboNode*>(children->data[i - 1]), brand});
    }
  }
  if (found == nullptr) return {};
  std::string text = text_of(found);
  if (text.empty() || orvex_text::ascii_iequal(text, site)) return {};
  if (!title.empty() && !orvex_text::ascii_icontains(title, text) && !orvex_text::ascii_icontains(text, title)) return {};
  // The site's name that the title carries beside the article's ("Growing tomatoes – Green Corner").
  if (title.size() > text.size() + 2 && (orvex_text::ascii_iequal(title.substr(title.size() - text.size()), text) ||
                                         orvex_text::ascii_iequal(title.substr(0, text.size()), text))) {
    return {};
  }
  OutsideHeadline out{.text = std::move(text), .subtitles = {}};
  // The headings right after it, up to the first other element or the article's nodes.
  const GumboVector* siblings = found->parent != nullptr ? orvex_html::children_of(found->parent) : nullptr;
  for (unsigned i = found->index_within_parent + 1; siblings != nullptr && i < siblings->length; ++i) {
    const auto* after = static_cast<const GumboNode*>(siblings->data[i]);
    if (after->type == GUMBO_NODE_TEXT && !text_of(after).empty()) break;
    if (after->type != GUMBO_NODE_ELEMENT || is_hidden(after)) continue;
    if (heading_rank(after->v.element.tag) < 2 ||
        std::ranges::any_of(nodes, [&](const GumboNode* node) { return contains(after, node) || contains(node, after); })) {
      break;
    }
    if (std::string subtitle = text_of(after); !subtitle.empty()) out.subtitles.push_back(std::move(subtitle));
  }
  return out;
}

}  // namespace sb_ingest::web
