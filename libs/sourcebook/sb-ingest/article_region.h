// Finding the article's region in a page: the elements that may hold content (site furniture
// left out by its tags, markup and names), scored by the paragraphs they hold, and the best of them
// taken with the siblings that go with it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "libs/platform/html/parse.h"

namespace sb_ingest::web {

// A paragraph this long is prose.
inline constexpr std::size_t kProse = 80;

// What the scorer knows of one element that may hold content.
struct Element {
  const GumboNode* node;
  int parent;  // index of the nearest kept ancestor element, -1 for none
  GumboTag tag;
  bool in_link;
  bool in_aside = false;   // inside an aside: the article's when the region holds it, never scored
  std::size_t text = 0;    // the text inside, white space runs counted once
  std::size_t own = 0;     // of which in its own text nodes, outside its child elements
  std::size_t links = 0;   // of which inside links
  std::size_t commas = 0;  // commas inside
  bool block_child = false;
  bool candidate = false;
  double score = 0;

  double link_density() const { return text == 0 ? 0.0 : static_cast<double>(links) / static_cast<double>(text); }
};

// How strictly a scan judges elements by their markup. The strict scan is the first reading; a
// page whose article wraps its text in boxes named like furniture ("header-style", "sticky
// sidebar") is read again with the names' rules relaxed.
struct ScanRules {
  bool strip_unlikely = true;  // leave out elements whose class or id reads as furniture
  bool weigh_classes = true;   // weigh a candidate by its class and id
  bool thread = false;         // a question and its answers: their comments are the page's text
  // Every shown element: also footers, buttons, fields and noscript boxes, which the scans that
  // choose the region leave out with their content. The scan an article is written with, whose
  // rules (article_furniture.h's `Removal`) judge each of them.
  bool all_shown = false;
};

// The elements of the page that may hold content, in document order, without those left out and
// their content.
class Scan {
 public:
  explicit Scan(const GumboNode* root, ScanRules rules = {});

  const ScanRules& rules() const { return rules_; }
  // The weight of the element's class and id under the scan's rules.
  int weight(const GumboNode* node) const;

  std::vector<Element>& elements() { return elements_; }
  const std::vector<Element>& elements() const { return elements_; }
  // The element of a node, when it was kept.
  const Element* find(const GumboNode* node) const {
    const auto found = index_.find(node);
    return found == index_.end() ? nullptr : &elements_[static_cast<std::size_t>(found->second)];
  }

 private:
  ScanRules rules_;
  std::vector<Element> elements_;
  std::unordered_map<const GumboNode*, int> index_;
};

// The weight of an element's class and id: for content, against furniture.
int class_weight(const GumboNode* node, bool thread = false);

// Whether the element is one of a series of the document's own parts: the nearest element before
// it with its tag and class reads as text, not as a list of links (the sections of a manual page,
// its SEE ALSO among them).
bool in_series(const Scan& scan, const GumboNode* node);

// The article's top-level nodes, in document order: the best candidate and the siblings that go
// with it (after the page's article element, only the articles of its series and what stands
// between them); the body when nothing scored. Where they stand in an article element after the
// one of its make-up that holds the headline, those article elements from the headline's on.
std::vector<const GumboNode*> article_nodes(Scan& scan, const GumboNode* body);

// The thread of a page of questions and answers: the nearest element that holds the question and
// every answer (elements classed or typed as such), or none when the page is no thread.
const GumboNode* thread_container(const GumboNode* root);

// The second, independent reading of the region: the deepest element that holds most of the
// page's prose (paragraphs of some length that are not mostly links), so that an article cut into
// boxes between advertisements is read whole. None when the page holds no prose.
const GumboNode* prose_container(const Scan& scan);

// The share of the page's prose that lies inside the nodes, from 0 to 1; 1 when it holds none.
double prose_share(const Scan& scan, const std::vector<const GumboNode*>& nodes);

// The page's headline when the article's nodes leave it out (a headline above the article's
// text, in its header): the last level-1 heading before them when none is inside them, outside
// navigation and the site's brand, whose text is the title's or part of it (or the page has no
// title) and is not the site's name; and the headings that follow it in its box before anything
// else, its subtitles ("Why the town finally rebuilt it"). Empty for none.
struct OutsideHeadline {
  std::string text;
  std::vector<std::string> subtitles;
};
OutsideHeadline outside_headline(const GumboNode* root, const std::vector<const GumboNode*>& nodes, std::string_view title,
                                 std::string_view site);

}  // namespace sb_ingest::web
