#include "libs/sourcebook/sb-ingest/article.h"

#include <optional>
#include <utility>
#include <vector>

#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"
#include "libs/platform/url/url.h"
#include "libs/sourcebook/sb-ingest/article_dom.h"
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

}  // namespace

Article read_article(const orvex_html::Parsed& page, std::string_view url) {
  Article article;
  read_facts(page.document(), article);
  const GumboNode* body = find_body(page.root());
  Scan scan(body != nullptr ? body : page.root());
  std::vector<const GumboNode*> nodes = article_nodes(scan, body);
  std::optional<orvex_url::Url> base;
  if (std::expected<orvex_url::Url, std::string> parsed = orvex_url::parse(url)) base = std::move(*parsed);
  if (const GumboNode* headline = outside_headline(scan, nodes, article.title)) nodes.insert(nodes.begin(), headline);
  article.markdown = write_markdown(scan, std::move(base), nodes);
  return article;
}

}  // namespace sb_ingest::web
