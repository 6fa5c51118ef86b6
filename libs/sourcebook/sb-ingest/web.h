// Web pages as SourceBooks reads them: the article of an HTML page found, written as Markdown,
// cleaned of footnote markers, inline tags and links, and cut into blocks, each under the path of
// the headings it stands under. Pure and synchronous: the reader runs it on the blocking pool.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/json/value.h"
#include "libs/sourcebook/sb-domain/model.h"
#include "libs/sourcebook/sb-ingest/error.h"

namespace sb_ingest::web {

inline constexpr std::string_view kNoReadableText = "no readable text on the page (it may need JavaScript or a login)";

struct Extracted {
  // The article's title, else the page's address.
  std::string title;
  // "author", "site" and "published", in that order, each only when found and not blank; then
  // "warning" when the reading holds less than half of the page's prose, which says so.
  orvex_json::Object meta;
  // Text, heading path (the title when none) and locator {"section", "para"}.
  std::vector<sb_domain::model::Block> blocks;
};

// The page's article as blocks; Unreadable "no readable text on the page (it may need JavaScript or
// a login)" when it shows none.
Result<Extracted> extract(std::string_view html, std::string_view url);

// The same, with what the reading left out of the article's region, and by which rule, written to
// `trace` (article.h) when it is not none: for tests and diagnostics.
struct Trace;
Result<Extracted> extract(std::string_view html, std::string_view url, Trace* trace);

// The Markdown without footnote markers ("[1](#fn1)", "<sup>[2]</sup>") and then without the
// tags sup, sub, pad, span, small and abbr. Code (fenced blocks and code spans) and escaped
// characters ("\<span>") are the page's own text and stay as they are.
std::string clean_markdown(std::string_view markdown);

// Every inline link `[text](target)` replaced by its text, scanning from the left: a "[" without a
// "](" after it, or whose text crosses a line break, or with no ")" after its "](", stays as it is;
// a target holding ")" is cut at its first ")". An escaped "[" or "]" and code are no link's.
std::string strip_links(std::string_view markdown);

// The Markdown cut at paragraph breaks (a line feed, any white space, a line feed) into blocks
// under a stack of headings (lines of 1 to 6 "#" and a space, without the closing run of "#" that
// a space stands before); a paragraph under no heading has the title as its heading and an empty
// section. A fenced code block is one block, fences included, whatever blank lines or "#" lines
// its code holds; it ends only at a fence that closes it. Outside code, an escaped character
// ("\#", "\\") reads as the character itself, except a "|" escaped in a table's row.
std::vector<sb_domain::model::Block> blocks_from_markdown(std::string_view markdown, std::string_view title);

}  // namespace sb_ingest::web
