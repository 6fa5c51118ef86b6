#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "desktop/browser/web/web.h"

namespace orvex_browser::web {
namespace {

struct Case {
  std::string_view name;
  std::string_view html;
  std::string_view text;
};

void expect_cases(std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(readable_text(c.html), c.text) << c.name << ": " << c.html;
}

std::string repeated(std::string_view piece, int times) {
  std::string out;
  out.reserve(piece.size() * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(BrowserReadableText, LinesAreTrimmedAndBlankRunsCollapsed) {
  expect_cases({
      {"two paragraphs", "<p>one</p><p>two</p>", "one\n\ntwo"},
      {"three empty lines between paragraphs", "<p>a</p>\n\n\n<p>b</p>", "a\n\nb"},
      {"plain text", "\n\n   one  \n\n\n\n  two \r\n\n", "one\n\ntwo"},
      {"carriage returns", "one\r\ntwo\rthree", "one\ntwo\nthree"},
      {"non-breaking spaces at line ends are white space", "&nbsp;one&nbsp;", "one"},
      {"empty page", "", ""},
      {"only markup", "<html><head></head><body><div></div></body></html>", ""},
  });
}

TEST(BrowserReadableText, CharacterReferencesAreDecodedOnce) {
  expect_cases({
      {"numeric", "it&#8217;s &#x2014; done", "it\u2019s \u2014 done"},
      {"named", "wait&hellip; &copy; &lt;b&gt; &quot;q&quot; &#39;s&#39; &apos;", "wait\u2026 \u00a9 <b> \"q\" 's' '"},
      {"escaped less-than stays an entity", "&amp;lt;", "&lt;"},
      {"escaped nbsp stays an entity", "&amp;nbsp;", "&nbsp;"},
      {"nbsp inside a line", "a&nbsp;b", "a\u00a0b"},
      {"unknown entity left alone", "&bogus; &", "&bogus; &"},
  });
}

TEST(BrowserReadableText, StrayLessThanSignsAreText) {
  expect_cases({
      {"lone less-than before a greater-than", "a < b and c > d", "a < b and c > d"},
      {"unclosed less-than near the end", "<p>x is < 3", "x is < 3"},
      {"less-than at the very end", "end <", "end <"},
      {"less-than before a digit", "1<2 and 3>2", "1<2 and 3>2"},
  });
}

TEST(BrowserReadableText, ScriptsStylesAndHiddenPartsAreDropped) {
  expect_cases({
      {"script in mixed case", "<ScRiPt>var a = '<p>x</p>';</sCrIpT>word", "word"},
      {"unclosed script drops the rest", "before<script>var a = 1; after", "before"},
      {"style", "<style>p { color: red }</style><p>shown</p>", "shown"},
      {"noscript", "a<noscript>enable scripts</noscript>b", "ab"},
      {"template", "a<template><p>later</p></template>b", "ab"},
      {"head and its title", "<html><head><title>Title</title><meta charset=utf-8></head><body>body</body></html>",
       "body"},
      {"comments", "a<!-- hidden <p>x</p> -->b<!---->c", "abc"},
      {"CDATA outside foreign content is a comment", "a<![CDATA[x]]>b", "ab"},
      {"CDATA in svg is text", "<svg><![CDATA[kept]]></svg>", "kept"},
  });
}

TEST(BrowserReadableText, BlockElementsBreakLinesInlineElementsDoNot) {
  expect_cases({
      {"div then spans", "<div>a</div><span>b</span><span>c</span>", "a\nbc"},
      {"inline markup", "<b>bold</b> and <a href='/x'>a link</a>, <em>em</em>", "bold and a link, em"},
      {"br", "a<br>b<br/>c", "a\nb\nc"},
      {"two brs leave one empty line", "a<br><br><br>b", "a\n\nb"},
      {"list items", "<ul><li>one<li>two</ul>", "one\n\ntwo"},
      {"table rows, cells inline", "<table><tr class=r><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>",
       "ab\n\nc"},
      {"headings and sections",
       "<article><header><h1>T</h1></header><section><h2>S</h2>x</section><footer>f</footer></article>",
       "T\n\nS\nx\n\nf"},
      {"pre and blockquote", "a<pre class=code>b</pre><blockquote>c</blockquote>d", "a\nb\n\nc\nd"},
      {"capital tags", "<P>a</P><DIV>b</DIV>", "a\n\nb"},
      {"names merely beginning like a block tag", "a<path>b</path><link rel=x>c<track>d<progress>e</progress><pretty>f",
       "abcdef"},
      {"a block inside a paragraph's text", "x<p>y</p>z", "x\ny\nz"},
  });
}

// gumbo scans the open elements for every div, so without the depth cap this page parses for
// minutes (and records gigabytes of parse errors); the text inside and after it stays.
TEST(BrowserReadableText, DeepNestingKeepsTheText) {
  const int depth = 100000;
  EXPECT_EQ(readable_text(repeated("<div>", depth) + "deep"), "deep");
  EXPECT_EQ(readable_text(repeated("<div>", depth) + "deep" + repeated("</div>", depth) + "<p>after</p>"),
            "deep\n\nafter");
  EXPECT_EQ(readable_text(repeated("<span><b>", depth) + "deep"), "deep");
  EXPECT_EQ(readable_text(repeated("<div/>", depth) + "x"), "x");
  // Within the cap the structure stays: a break before each level, the closing run collapsed.
  EXPECT_EQ(readable_text(repeated("<div>a", 100) + repeated("</div>", 100) + "b"), repeated("a\n", 100) + "\nb");
}

TEST(BrowserReadableText, MarkupInsideRawTextDoesNotCountTowardsTheDepth) {
  // Tags written inside a script or a comment are not elements: the divs after them keep their breaks.
  const std::string fake = repeated("<div>", 1000);
  EXPECT_EQ(readable_text("<script>var s = '" + fake + "';</script><!--" + fake + "--><div>a</div><div>b</div>"),
            "a\n\nb");
}

TEST(BrowserLooksLikeHtml, DoctypeOrHtmlTagAfterWhiteSpace) {
  struct HtmlCase {
    std::string_view body;
    bool html;
  };
  for (const auto& [body, html] : std::initializer_list<HtmlCase>{
           {"<!doctype html><p>x", true},
           {" \n\t<!DOCTYPE HTML>", true},
           {"\u00a0\u3000<html lang=en>", true},
           {"<HTML>", true},
           {"<html", true},
           {"<?xml version=\"1.0\"?><html>", false},
           {"<!doctype htm", false},
           {"<!doctype xhtml>", false},
           {"text <html>", false},
           {"<head>", false},
           {"", false},
           {"   ", false},
       }) {
    EXPECT_EQ(looks_like_html(body), html) << body;
  }
}

}  // namespace
}  // namespace orvex_browser::web
