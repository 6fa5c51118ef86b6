#include "libs/sourcebook/sb-ingest/article.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"
#include "libs/platform/url/url.h"
#include "libs/sourcebook/sb-ingest/article_baseline.h"
#include "libs/sourcebook/sb-ingest/article_blocks.h"
#include "libs/sourcebook/sb-ingest/article_dom.h"
#include "libs/sourcebook/sb-ingest/article_furniture.h"
#include "libs/sourcebook/sb-ingest/article_markdown.h"
#include "libs/sourcebook/sb-ingest/article_region.h"

namespace sb_ingest::web {
namespace {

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
          (names_byline(class_and_id(node)) ||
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

// The main reading holds clearly less of the page's prose than the plain reading when the plain
// one holds more than this many times as much.
constexpr std::size_t kClearlyLess = 3;

// A reading that holds this much text is the article's; below it, other readings are tried.
constexpr std::size_t kEnoughText = 500;

// The characters of the text that are not white space.
std::size_t visible_length(std::string_view text) {
  return static_cast<std::size_t>(std::ranges::count_if(text, [](char c) { return !is_space(c); }));
}

// The longest "articleBody" of the page's linked data (JSON-LD scripts, their graphs and lists).
std::string linked_data_body(const GumboNode* document) {
  std::string longest;
  std::vector<const GumboNode*> stack{document};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == GUMBO_TAG_SCRIPT) {
      if (!orvex_text::ascii_icontains(attribute(node, "type"), "ld+json")) continue;
      const GumboVector& children = node->v.element.children;
      if (children.length == 0) continue;
      const auto* text = static_cast<const GumboNode*>(children.data[0]);
      if (text->type != GUMBO_NODE_TEXT && text->type != GUMBO_NODE_CDATA && text->type != GUMBO_NODE_WHITESPACE) continue;
      const auto data = orvex_json::read(text->v.text.text);
      if (!data) continue;
      std::vector<const orvex_json::Value*> values{&*data};
      while (!values.empty()) {
        const orvex_json::Value* value = values.back();
        values.pop_back();
        if (const orvex_json::Array* array = value->if_array()) {
          for (const orvex_json::Value& item : *array) values.push_back(&item);
        } else if (const orvex_json::Object* object = value->if_object()) {
          for (const auto& [key, member] : *object) {
            if (key == "articleBody" && member.is_string()) {
              if (member.as_string().size() > longest.size()) longest = member.as_string();
            } else {
              values.push_back(&member);
            }
          }
        }
      }
      continue;
    }
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_DOCUMENT) continue;
    const GumboVector* children = orvex_html::children_of(node);
    if (children == nullptr) continue;
    for (unsigned i = children->length; i > 0; --i) stack.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
  }
  return longest;
}

// The region's nodes with what stands between two of them that share a parent: nothing between
// the region's blocks is left out for standing outside the scored candidates.
std::vector<const GumboNode*> with_between(const std::vector<const GumboNode*>& nodes) {
  std::vector<const GumboNode*> out;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    out.push_back(nodes[i]);
    if (i + 1 == nodes.size() || nodes[i]->parent == nullptr || nodes[i]->parent != nodes[i + 1]->parent) continue;
    const GumboVector* siblings = orvex_html::children_of(nodes[i]->parent);
    for (unsigned k = nodes[i]->index_within_parent + 1; k < nodes[i + 1]->index_within_parent; ++k) {
      const auto* between = static_cast<const GumboNode*>(siblings->data[k]);
      if (between->type == GUMBO_NODE_ELEMENT ||
          (between->type == GUMBO_NODE_TEXT && !orvex_text::trim(between->v.text.text).empty())) {
        out.push_back(between);
      }
    }
  }
  return out;
}

// Every text of the node, hidden or not, white space collapsed.
std::string all_text(const GumboNode* root) {
  std::string out;
  std::vector<const GumboNode*> stack{root};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_CDATA) {
      out += node->v.text.text;
      continue;
    }
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    if (one_of(node->v.element.tag, {GUMBO_TAG_SCRIPT, GUMBO_TAG_STYLE})) continue;
    out += ' ';
    const GumboVector* children = orvex_html::children_of(node);
    for (unsigned i = children != nullptr ? children->length : 0; i > 0; --i) {
      stack.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
    }
  }
  std::string collapsed;
  for (const std::string_view word : orvex_text::words(out)) {
    if (!collapsed.empty()) collapsed += ' ';
    collapsed += word;
  }
  return collapsed;
}

// The trace of the region's reading: each node left out inside it, outermost first, and the text
// of the whole region.
void trace_region(const Scan& scan, const std::vector<const GumboNode*>& region,
                  const std::unordered_map<const GumboNode*, Removal>& edges, Trace& trace) {
  for (const GumboNode* top : region) {
    trace.region += all_text(top) + "\n";
    std::vector<const GumboNode*> stack{top};
    while (!stack.empty()) {
      const GumboNode* node = stack.back();
      stack.pop_back();
      if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
      Removal removal = node == top ? Removal::None : removal_inside(scan, node);
      if (const auto edge = edges.find(node); removal == Removal::None && edge != edges.end()) removal = edge->second;
      // A footnote's reference and a permalink's or way back's mark, which the text reads without.
      if (removal == Removal::None && node != top && (is_note_reference(node) || is_permalink(node))) {
        removal = Removal::ShowsNothing;
      }
      if (removal != Removal::None) {
        if (std::string text = all_text(node); !text.empty()) {
          trace.left_out.push_back({std::string(removal_name(removal)), std::move(text)});
        }
        continue;
      }
      const GumboVector* children = orvex_html::children_of(node);
      for (unsigned i = children != nullptr ? children->length : 0; i > 0; --i) {
        stack.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
      }
    }
  }
}

}  // namespace

Article read_article(const orvex_html::Parsed& page, std::string_view url, Trace* trace) {
  Article article;
  read_facts(page.document(), article);
  const GumboNode* body = find_body(page.root());
  const GumboNode* root = body != nullptr ? body : page.root();
  std::optional<orvex_url::Url> base;
  if (std::expected<orvex_url::Url, std::string> parsed = orvex_url::parse(url)) base = std::move(*parsed);
  // A reading of the page: the scan that judged it, the nodes it takes, and the text they show.
  struct Reading {
    std::unique_ptr<Scan> scan;
    std::vector<const GumboNode*> nodes;
    std::size_t length = 0;
  };
  const auto read = [](std::unique_ptr<Scan> scan, std::vector<const GumboNode*> nodes) {
    Reading reading;
    reading.length = shown_length(*scan, nodes);
    reading.scan = std::move(scan);
    reading.nodes = std::move(nodes);
    return reading;
  };
  // The strict reading of the part of the page from `within` first; when it finds little, the
  // readings with the markup's names trusted less, one of them kept when it finds at least twice
  // as much (a strict reading of a short page is not traded for the furniture a relaxed one lets
  // in).
  const auto read_within = [&](const GumboNode* within) {
    Reading best;
    for (const ScanRules rules : {ScanRules{}, ScanRules{.strip_unlikely = false},
                                  ScanRules{.strip_unlikely = false, .weigh_classes = false}}) {
      auto scan = std::make_unique<Scan>(within, rules);
      std::vector<const GumboNode*> nodes = article_nodes(*scan, within);
      // When the region leaves out a fifth of the page's prose, the element that holds most of
      // it, read whole, where that reads more, but not twice as much (a box around the whole page).
      const GumboNode* container = prose_share(*scan, nodes) < 0.8 ? prose_container(*scan) : nullptr;
      Reading reading = read(std::move(scan), std::move(nodes));
      if (container != nullptr) {
        Reading whole = read(std::make_unique<Scan>(within, rules), {container});
        if (whole.length * 10 > reading.length * 11 && whole.length < 2 * reading.length) reading = std::move(whole);
      }
      if (reading.length > 2 * best.length) best = std::move(reading);
      if (best.length >= kEnoughText) break;
    }
    return best;
  };
  // The plain scan, which leaves nothing out by its names: the measure of the page's prose, and the
  // scan the region is written with (inside the region, names decide nothing).
  const Scan plain(root, ScanRules{.strip_unlikely = false, .weigh_classes = false, .all_shown = true});
  // A page that marks where its content stands, in its one main element, has its article there:
  // the readings, and the plain reading they are measured against, are of that element when it
  // shows text (what stands outside it is the site's: its banner, the dialogs it opens by script),
  // unless more paragraphs of the page's prose stand outside it than inside, two at least (a short
  // main element before the article's paragraphs).
  const GumboNode* bound = body;
  Reading best;
  if (const GumboNode* main = main_element(root); main != nullptr) {
    best = read_within(main);
    if (best.length > 0) {
      // The paragraphs of prose inside the main element and in the whole page, outside forms and
      // boxes of fields (a dialog's notice and sign-up).
      const auto paragraphs = [&](const GumboNode* within) {
        std::size_t count = 0;
        for (const GumboNode* node : baseline_nodes(plain, within)) {
          bool in_form = false;
          for (const GumboNode* at = node->parent; at != nullptr && at != within && at->type == GUMBO_NODE_ELEMENT;
               at = at->parent) {
            in_form = in_form || at->v.element.tag == GUMBO_TAG_FORM || (at->parent != within && holds_controls(at));
          }
          count += !in_form && prose_length(plain, {node}) > 0 ? 1 : 0;
        }
        return count;
      };
      const std::size_t inside = paragraphs(main);
      const std::size_t outside = paragraphs(root) - std::min(inside, paragraphs(root));
      if (outside < 2 || outside <= inside) bound = main;
    }
  }
  if (bound == body) best = read_within(root);
  // A thread of a question and its answers is read whole, its comments with it.
  const GumboNode* thread = thread_container(root);
  if (thread != nullptr) {
    Reading reading = read(std::make_unique<Scan>(root, ScanRules{.thread = true}), {thread});
    if (reading.length > best.length) best = std::move(reading);
  }
  // The region widened by the plain reading's blocks when it holds less than a third of the
  // prose the plain reading holds: an article whose lead, boxes or posts the scoring split off.
  std::vector<const GumboNode*> region = best.nodes;
  {
    const std::vector<const GumboNode*> nodes = baseline_nodes(plain, bound);
    const std::size_t page_prose = prose_length(plain, nodes);
    // The main reading's prose as its own scan found it: what its names left out is not its.
    const std::size_t main_prose = best.scan != nullptr ? prose_length(*best.scan, best.nodes) : 0;
    bool widened = false;
    if (main_prose * kClearlyLess < page_prose) {
      region = merged(root, best.nodes, nodes);
      widened = true;
    }
    if (page_prose > 0) {
      const std::size_t kept = widened ? prose_length(plain, region) : main_prose;
      article.prose_kept = std::min(1.0, static_cast<double>(kept) / static_cast<double>(page_prose));
    }
  }
  // The page's own copy of its article, when what the markup shows of it is far shorter: a page
  // that builds its text by script, or hides it from the scan.
  const std::string copy = linked_data_body(page.document());
  if (!copy.empty() && shown_length(plain, region) * 2 < visible_length(copy)) {
    article.markdown = plain_markdown(copy);
    article.prose_kept = 1.0;
    if (trace != nullptr) trace->linked_data = true;
    return article;
  }
  if (region.empty()) return article;
  // Inside the region everything that shows text is written but the page's landmarks and the boxes
  // of links or controls at its two edges; the headline above the article, outside it, goes first
  // when none is inside.
  region = with_between(region);
  const std::unordered_map<const GumboNode*, Removal> edges = edge_boxes(plain, region, base, thread != nullptr);
  std::unordered_set<const GumboNode*> skip;
  for (const auto& [node, removal] : edges) skip.insert(node);
  const OutsideHeadline headline = outside_headline(root, region, article.title, article.site);
  article.markdown = write_markdown(plain, base, region, headline.text, &skip, headline.subtitles);
  if (trace != nullptr) trace_region(plain, region, edges, *trace);
  return article;
}

}  // namespace sb_ingest::web
