// Writing an article's nodes as Markdown, from what the block reader (article_blocks.h) reads of
// them. The Markdown leaves out images, scripts, styles, navigation, noscript, templates, SVG,
// frames, form fields but checkboxes and radio buttons, and the site's furniture inside the
// article (article_furniture.h) with all their content; of a figure it writes the caption, its
// paragraphs and the blocks the figure shows; an aside the article holds is a block of its own, a
// formula is its text. Headings are "#"×level and a space; paragraphs are separated by blank
// lines; a list is one block, its items "- ", "1. " (numbered and lettered as the page numbers
// them, counting down when reversed, task items with "[x] " or "[ ] ") with nested lists indented
// under them; a form's boxes and buttons read "[x]", "[ ]", "(x)", "( )"; terms and their
// definitions follow on lines of ": "; quotes are "> "; tables are rows of "|" with merged cells
// repeated into every place they cover; code blocks are fenced with their language and hold their
// characters alone; superscripts and subscripts read "10^19", "H_2O"; ruby readings stand in
// parentheses after their whole word. Links are inline `[text](target)`, the target read against
// the page's address; a link into the page itself, or inside code, is its text, a footnote's
// reference or a permalink's mark none. Soft hyphens and zero-width spaces are no text. Text of the
// page that Markdown would read as its own syntax is escaped with a backslash, and an emphasis's
// spaces stand outside its marks.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "libs/platform/html/parse.h"
#include "libs/platform/url/url.h"
#include "libs/sourcebook/sb-ingest/article_region.h"

namespace sb_ingest::web {

// The nodes, in order, as one Markdown text, under the headline when it is not empty and its
// subtitles, each a line of the lead; what the scan left out stays out, and so do the nodes of
// `skip`.
std::string write_markdown(const Scan& scan, std::optional<orvex_url::Url> base, const std::vector<const GumboNode*>& nodes,
                           std::string_view headline = {}, const std::unordered_set<const GumboNode*>* skip = nullptr,
                           const std::vector<std::string>& subtitles = {});

// Plain text (the page's own copy of its article's text), each line a paragraph, escaped as the
// page's text is.
std::string plain_markdown(std::string_view text);

}  // namespace sb_ingest::web
