#include "libs/sourcebook/sb-ingest/article_furniture.h"

#include <re2/re2.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "libs/platform/text/ascii.h"
#include "libs/sourcebook/sb-domain/pattern.h"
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
};

const Words& words() {
  static const Words built = [] {
    Words w;
    w.unlikely = whole_words(
        "banner|breadcrumbs?|combx|comments?|community|cover-wrap|disqus|extra|footer|gdpr|header|legends|menu|"
        "related|remark|replies|rss|shoutbox|sidebar|skyscraper|social|sponsor|supplemental|ad-break|agegate|"
        "pagination|pager|popup|yom-remote|nav|navigation|navbar|share|sharing|cookies?|cookie-banner|newsletter|"
        "subscribe|editsection|ad|ads|advert|advertisement");
    // Furniture of posts and shops, whatever content words stand beside them ("postprofile").
    w.furniture = whole_words(
        "user-info|userinfo|user-card|usercard|postprofile|signature|votecell|vote-count|also-bought|"
        "also-viewed|recommend|recommendations|upsell|cross-sell|pageviews|page-views|view-count|viewcount");
    w.maybe = whole_words("article|body|content|entry|main|post|text");
    w.byline = whole_words("byline|author|dateline|writtenby|p-author");
    w.credit = whole_words("credit|copyright|timestamp|dateline|date|published|updated|posted-on");
    return w;
  }();
  return built;
}

bool matches(const std::unique_ptr<RE2>& re, std::string_view text) {
  return re && !text.empty() && RE2::PartialMatch(text, *re);
}

}  // namespace

std::unique_ptr<RE2> whole_words(std::string_view alternatives) {
  return sb_domain::compile_pattern("(?:^|[^a-z0-9])(?:" + std::string(alternatives) + ")(?:[^a-z0-9]|$)", true);
}

bool is_structural(GumboTag tag) { return one_of(tag, {GUMBO_TAG_HTML, GUMBO_TAG_BODY, GUMBO_TAG_ARTICLE, GUMBO_TAG_MAIN}); }

std::string without_word(std::string_view value, std::string_view word) {
  std::string out = orvex_text::ascii_lower(value);
  for (std::size_t at = out.find(word); at != std::string::npos; at = out.find(word, at)) out.replace(at, word.size(), " ");
  return out;
}

// Whether the element is unlikely to be content by its class or id.
// Headings, links, tables and their parts are the text of whatever holds them, whatever their
// names say ("recipe-header", the "header" row of a reference's table, "table-header").
// In a thread, comments are text of the page: their names do not count.
bool is_unlikely(const GumboNode* node, GumboTag tag, bool in_table, bool thread) {
  if (is_structural(tag) || in_table || tag == GUMBO_TAG_TABLE || heading_rank(tag) > 0 || tag == GUMBO_TAG_A) return false;
  const std::string names = thread ? without_word(class_and_id(node), "comment") : class_and_id(node);
  const Words& w = words();
  return matches(w.furniture, names) || (matches(w.unlikely, names) && !matches(w.maybe, names));
}


namespace {

// Whether a link inside the element asks the reader to subscribe or sign up.
bool asks_to_subscribe(const GumboNode* node) {
  std::vector<const GumboNode*> stack{node};
  while (!stack.empty()) {
    const GumboNode* at = stack.back();
    stack.pop_back();
    if (at->type != GUMBO_NODE_ELEMENT) continue;
    if (at->v.element.tag == GUMBO_TAG_A) {
      const std::string text = orvex_text::ascii_lower(text_of(at));
      for (const std::string_view ask : {"subscribe", "newsletter", "sign up"}) {
        if (text.find(ask) != std::string::npos) return true;
      }
      continue;
    }
    const GumboVector* children = orvex_html::children_of(at);
    for (unsigned i = 0; children != nullptr && i < children->length; ++i) {
      stack.push_back(static_cast<const GumboNode*>(children->data[i]));
    }
  }
  return false;
}

}  // namespace

bool is_furniture(const Element& e) {
  if (e.text == 0) return false;
  // The labels of tabs: each panel holds its own text.
  if (orvex_text::ascii_iequal(attribute(e.node, "role"), "tablist")) return true;
  if (e.text < 600 && !is_structural(e.tag) &&
      names_byline(class_and_id(e.node))) {
    return true;
  }
  // A photograph's credit, a line of the date and time the page's facts hold.
  if (e.text < 100 && !is_structural(e.tag) &&
      matches(words().credit, class_and_id(e.node))) {
    return true;
  }
  // A short paragraph that asks the reader to subscribe, by a link that says so.
  if (e.tag == GUMBO_TAG_P && e.text < 250 && e.links > 0 && asks_to_subscribe(e.node)) return true;
  if (e.text > 32) return false;
  // A footnote's way back to where it is cited: "↩︎", "^", or the box of marks that holds them.
  const std::string_view role = attribute(e.node, "role");
  const std::string lower_names = orvex_text::ascii_lower(class_and_id(e.node));
  if (lower_names.find("footnote-back") != std::string::npos || lower_names.find("reversefootnote") != std::string::npos ||
      lower_names.find("mw-cite-backlink") != std::string::npos) {
    return true;
  }
  std::string text = orvex_text::ascii_lower(text_of(e.node));
  if (e.tag == GUMBO_TAG_A && (role == "doc-backlink" || attribute(e.node, "href").starts_with('#')) &&
      (text == "↩" || text == "↩︎" || text == "^" || text == "↑" || text == "⤴" || (role == "doc-backlink" && text.empty()))) {
    return true;
  }
  static constexpr std::string_view kLabels[] = {
      "advertisement", "advertisements", "advert", "ad", "sponsored", "skip to main content", "skip to content",
      "skip to navigation", "skip to main", "jump to content", "copy", "copy code", "copy to clipboard", "copied!",
      "subscribe", "share", "share this", "caption", "close", "hide caption", "toggle caption", "sign in", "log in",
      "sign up", "print", "email", "read more"};
  return std::ranges::find(kLabels, std::string_view(text)) != std::end(kLabels);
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
    // A line of facts without links (a recipe's times) is the article's, whatever its name.
    if (scan.weight(node) < 0 && (e->links > 0 || e->text >= 200)) return true;
    if (e->text < 500 && e->link_density() > 0.5 && !in_series(scan, node)) return true;
  }
  return false;
}


bool names_byline(std::string_view names) { return matches(words().byline, names); }

}  // namespace sb_ingest::web
