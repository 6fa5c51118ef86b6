// Web pages into blocks: the heading stack and paragraph cuts, the Markdown clean-up, and the
// article found in hand-written pages, with Debian's python3-readability as a second opinion on
// what the article's text is.
#include "libs/sourcebook/sb-ingest/web.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "libs/platform/html/parse.h"
#include "libs/platform/json/write.h"
#include "libs/sourcebook/sb-domain/chunking.h"
#include "libs/sourcebook/sb-domain/cite.h"
#include "libs/sourcebook/sb-ingest/article.h"
#include "libs/testing/files.h"
#include "libs/testing/programs.h"

namespace sb_ingest::web {
namespace {

using sb_domain::model::Block;

struct Expected {
  std::string text;
  std::string heading;
  std::string section;
};

void expect_blocks(const std::vector<Block>& blocks, const std::vector<Expected>& expected, std::string_view what) {
  std::string shown;
  for (const Block& b : blocks) shown += "[" + b.heading + "] " + b.text + "\n";
  ASSERT_EQ(blocks.size(), expected.size()) << what << "\n" << shown;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i].text, expected[i].text) << what << " block " << i;
    EXPECT_EQ(blocks[i].heading, expected[i].heading) << what << " block " << i;
    const orvex_json::Object locator{{"section", orvex_json::Value(expected[i].section)},
                                     {"para", orvex_json::Value(static_cast<std::int64_t>(i + 1))}};
    EXPECT_EQ(orvex_json::to_string(orvex_json::Value(blocks[i].locator)), orvex_json::to_string(orvex_json::Value(locator)))
        << what << " block " << i;
  }
}

TEST(WebBlocks, HeadingStackAndParagraphs) {
  const struct {
    std::string markdown;
    std::vector<Expected> blocks;
  } cases[] = {
      // A level-1 heading replaces both the level-1 and the level-2 heading above it.
      {"# A\n\nx\n\n## B\n\ny\n\n# C\n\nz", {{"x", "A", "A"}, {"y", "A > B", "A > B"}, {"z", "C", "C"}}},
      // A heading line with text right under it.
      {"## Setup\nRun it.", {{"Run it.", "Setup", "Setup"}}},
      // Under no heading: the title as heading, an empty section.
      {"Before any heading.\n\n## Later\n\nafter", {{"Before any heading.", "Title", ""}, {"after", "Later", "Later"}}},
      // No space after the marks, or seven marks: ordinary paragraphs.
      {"#hashtag words\n\n####### seven", {{"#hashtag words", "Title", ""}, {"####### seven", "Title", ""}}},
      // A tab after the marks is not a heading either.
      {"##\tTabbed", {{"##\tTabbed", "Title", ""}}},
      // Closing marks are not part of the heading's text.
      {"## Notes ##\n\ntext", {{"text", "Notes", "Notes"}}},
      // Breaks of several lines with blanks between, carriage returns and Unicode spaces in them.
      {"one\r\n\u00a0\r\n\n\ntwo\n\u2003\nthree", {{"one", "Title", ""}, {"two", "Title", ""}, {"three", "Title", ""}}},
      // A heading whose piece has lines under it keeps them together, without their carriage returns.
      {"### Deep\r\nline one\r\nline two", {{"line one\nline two", "Deep", "Deep"}}},
      // A heading alone makes no block, and an empty heading still counts in the path.
      // A heading line without text is trimmed to its marks alone: an ordinary paragraph.
      {"# A\n\n## \n\nx", {{"##", "A", "A"}, {"x", "A", "A"}}},
      {"", {}},
      // A lone heading over nothing before another of its rank or a higher one is a block of its
      // own; the last heading over nothing at the end makes none unless it stands under another.
      {"#### Weekly report\n\n## Main part\n\nx\n\n# End", {{"Weekly report", "Weekly report", "Weekly report"}, {"x", "Main part", "Main part"}}},
      {"# A\n\nx\n\n## Last", {{"x", "A", "A"}, {"Last", "A > Last", "A > Last"}}},
      // An escaped character reads as the character itself, outside code; a table row keeps its
      // escaped "|".
      {"\\# not a heading\n\n## Real\n\nx\n\\# y\n\n- \\# item \\# `\\#`\n\n| a \\| b | \\# |\n> | c \\| d |\n\n\\\\ \\a",
       {{"# not a heading", "Title", ""},
        {"x\n# y", "Real", "Real"},
        {"- # item # `\\#`", "Real", "Real"},
        {"| a \\| b | # |\n> | c \\| d |", "Real", "Real"},
        {"\\ \\a", "Real", "Real"}}},
      // A heading keeps the "#" of its text; only a run after a space closes it.
      {"## Learn C#\n\nx\n\n## #hashtag trends ##\n\ny\n\n## Issue \\#\n\nz",
       {{"x", "Learn C#", "Learn C#"}, {"y", "#hashtag trends", "#hashtag trends"}, {"z", "Issue #", "Issue #"}}},
      // A fence that does not close the block (shorter, another mark, text after it) leaves it open.
      {"```\na\n``\n~~~\n``` x\n\n# in code\n```\n\nafter",
       {{"```\na\n``\n~~~\n``` x\n\n# in code\n```", "Title", ""}, {"after", "Title", ""}}},
      // A fenced code block is one block whatever its blank and "#" lines; its code stays as written.
      {"```sh\na\n\n# b\n\\# c\n```\n\nafter\n\n~~~~\n~~~\n\n# d\n~~~~",
       {{"```sh\na\n\n# b\n\\# c\n```", "Title", ""}, {"after", "Title", ""}, {"~~~~\n~~~\n\n# d\n~~~~", "Title", ""}}},
      // A block left open runs to the end.
      {"```\nopen\n\n# end", {{"```\nopen\n\n# end", "Title", ""}}},
  };
  for (const auto& c : cases) expect_blocks(blocks_from_markdown(c.markdown, "Title"), c.blocks, c.markdown);
}

TEST(WebBlocks, CleanMarkdownRemovesFootnotesAndInlineTags) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"A claim[1](#fn1) and another<sup>[2]</sup>.", "A claim and another."},
      {"<span class=x>word</span>", "word"},
      {"<SUP> [note 3] </SUP> and [ b ](#cite-b) and [12](#ref)", " and  and "},
      // Not footnotes: a link elsewhere, and a word in brackets.
      {"[1](https://example.com/a) [word](#x)", "[1](https://example.com/a) [word](#x)"},
      {"<small>fine print</small> <abbr title=\"x\">HTML</abbr> <sub>2</sub> <pad>", "fine print HTML 2 "},
      // Tags whose names only begin like these stay.
      {"<spanner>x</spanner> <subtle>", "<spanner>x</spanner> <subtle>"},
      // Unicode digits count as digits.
      {"x<sup>[\u0663]</sup>", "x"},
      // The page's own text: escaped, or in code.
      {"\\<span> and \\[1](#fn1) and `<abbr>` and `[2](#fn2)`", "\\<span> and \\[1](#fn1) and `<abbr>` and `[2](#fn2)`"},
      {"```\n<span>[3](#fn3)\n```\n<span>x", "```\n<span>[3](#fn3)\n```\nx"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_markdown(c.in), c.out) << c.in;
}

TEST(WebBlocks, StripLinks) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"see [the report](target) now", "see the report now"},
      {"![alt](src)", "!alt"},
      {"a [ alone", "a [ alone"},
      {"[across\nlines](target)", "[across\nlines](target)"},
      {"[text](a(b)c) after", "textc) after"},
      {"[no close](target", "[no close](target"},
      {"[a](1)[b](2)", "ab"},
      {"[[nested](x)](y)", "[nested](y)"},
      // An escaped bracket, or one in code, opens no link; a link's text may hold code.
      {"\\[a](b) `[c](d)` [`e`](f) [g\\](h)](i)", "\\[a](b) `[c](d)` `e` g\\](h)"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_links(c.in), c.out) << c.in;
}

std::string page(std::string_view head, std::string_view body) {
  return "<!doctype html><html><head>" + std::string(head) + "</head><body>" + std::string(body) + "</body></html>";
}

constexpr std::string_view kUrl = "https://example.com/articles/one";

TEST(WebExtract, PagesWithoutReadableTextFail) {
  const std::string pages[] = {
      // Navigation, scripts and images only.
      page("<title>Menu</title>", "<nav><a href=/a>Home</a> <a href=/b>About us and more</a></nav>"
                                  "<script>document.write('a long text that only a script would show')</script>"
                                  "<img src=a.png alt='a picture of something'>"),
      // A page whose text needs JavaScript.
      page("<title>App</title><script src=app.js></script>",
           "<div id=root></div><noscript>You need to enable JavaScript to run this app.</noscript>"),
      // Only images and figures without captions.
      page("", "<figure><img src=a.png></figure><figure><img src=c.png><figcaption> </figcaption></figure>"
               "<p><img src=b.png></p>"),
      "",
  };
  for (const std::string& html : pages) {
    const Result<Extracted> extracted = extract(html, kUrl);
    ASSERT_FALSE(extracted.has_value()) << html;
    EXPECT_EQ(extracted.error().kind, IngestError::Kind::Unreadable);
    EXPECT_EQ(extracted.error().to_string(), "no readable text on the page (it may need JavaScript or a login)");
  }
}

TEST(WebExtract, TitleAndMeta) {
  const std::string body = "<article><p>Some text of the article, long enough to be read as a paragraph.</p></article>";
  const struct {
    std::string head;
    std::string body_extra;
    std::string title;
    std::string meta;
  } cases[] = {
      {"", "", std::string(kUrl), "{}"},
      {"<title>  </title>", "", std::string(kUrl), "{}"},
      {"<title>The Post | My Blog</title>", "", "The Post", "{}"},
      {"<title>The Post - My Blog</title>", "", "The Post", "{}"},
      {"<title>Plain</title><meta property=og:title content=' From OG '>", "", "From OG", "{}"},
      {"<meta name=author content='Ada Lovelace'><meta property=og:site_name content='The Paper'>"
       "<meta property=article:published_time content='2024-05-06T07:08:09Z'>",
       "", std::string(kUrl), R"({"author":"Ada Lovelace","site":"The Paper","published":"2024-05-06T07:08:09Z"})"},
      {"", "<a rel=author href=/ada>Ada L.</a><time datetime='2024-01-02'>2 January</time>", std::string(kUrl),
       R"({"author":"Ada L.","published":"2024-01-02"})"},
      {"<meta name=author content='   '>", "<div class=byline>By Grace Hopper</div>", std::string(kUrl),
       R"({"author":"By Grace Hopper"})"},
  };
  for (const auto& c : cases) {
    const Result<Extracted> extracted = extract(page(c.head, c.body_extra + body), kUrl);
    ASSERT_TRUE(extracted.has_value()) << c.head;
    EXPECT_EQ(extracted->title, c.title) << c.head;
    EXPECT_EQ(orvex_json::to_string(orvex_json::Value(extracted->meta)), c.meta) << c.head;
  }
}

TEST(WebExtract, MarkdownForms) {
  const std::string html = page(
      "<title>Forms</title>",
      "<article>"
      "<h1>Main <em>title</em></h1>"
      "<p>First paragraph, with a <a href='/docs/x'>relative link</a>, an <a href='#fn1'>1</a> anchor, "
      "and a note<sup>[2]</sup> and <span class=x>word</span>.</p>"
      "<p>A cited claim.<sup class=reference><a href='#cite_note-3'>[3]</a></sup> And a <a href='#x'>[bracketed]</a> "
      "link.</p>"
      "<h2>Lists</h2>"
      "<ul><li>apple, the first fruit</li><li>banana</li></ul>"
      "<ol><li>one</li><li>two</li></ol>"
      "<h3></h3>"
      "<p>Text that stays under Lists, since the empty heading leaves nothing.</p>"
      "<a href='/card'><p>A card whose paragraphs</p><p>are a link.</p></a>"
      "<h2>Left out</h2>"
      "<p>Kept<script>var hidden = 1;</script><style>p{}</style><img src=x.png alt=picture>"
      "<noscript>no script</noscript><svg><text>drawn</text></svg><iframe src=f></iframe> here.</p>"
      "<form><p>Form text that would otherwise be long enough to read.</p><input value=typed></form>"
      "<aside class=sidebar>aside text</aside><figure>figure text</figure><template>template text</template>"
      "<nav>navigation text</nav>"
      "</article>");
  const Result<Extracted> extracted = extract(html, "https://example.com/guide/page");
  ASSERT_TRUE(extracted.has_value()) << extracted.error().to_string();
  expect_blocks(extracted->blocks,
                {
                    {"First paragraph, with a relative link, an 1 anchor, and a note and word.", "Main *title*",
                     "Main *title*"},
                    {"A cited claim. And a [bracketed] link.", "Main *title*", "Main *title*"},
                    {"- apple, the first fruit\n- banana", "Main *title* > Lists", "Main *title* > Lists"},
                    {"1. one\n2. two", "Main *title* > Lists", "Main *title* > Lists"},
                    {"Text that stays under Lists, since the empty heading leaves nothing.", "Main *title* > Lists",
                     "Main *title* > Lists"},
                    {"A card whose paragraphs", "Main *title* > Lists", "Main *title* > Lists"},
                    {"are a link.", "Main *title* > Lists", "Main *title* > Lists"},
                    {"Kept here.", "Main *title* > Left out", "Main *title* > Left out"},
                    // An aside inside the article is the article's own.
                    {"aside text", "Main *title* > Left out", "Main *title* > Left out"},
                },
                "forms");
  // Before the links are stripped: targets read against the page's address, a link into the page
  // its text alone.
  const std::string markdown = read_article(orvex_html::parse(html), "https://example.com/guide/page").markdown;
  EXPECT_NE(markdown.find("[relative link](https://example.com/docs/x)"), std::string::npos) << markdown;
  EXPECT_NE(markdown.find("an 1 anchor"), std::string::npos) << markdown;
  EXPECT_NE(markdown.find("# Main *title*\n\nFirst"), std::string::npos) << markdown;
}

// Text that begins with "#" and code that holds "#" lines or blank lines: neither becomes a heading,
// nor does it lose its text or move the sections of what follows.
TEST(WebExtract, HashLinesAndCodeStayWhatTheyAre) {
  const struct {
    std::string name;
    std::string body;
    std::vector<Expected> blocks;
  } cases[] = {
      {"shell comments after blank lines in a code block",
       "<pre><code>make\n\n# configure the counter\n./configure --prefix=/usr\n\n# start counting\ncounter start\n"
       "</code></pre>",
       {{"```\nmake\n\n# configure the counter\n./configure --prefix=/usr\n\n# start counting\ncounter start\n```",
         "Install guide", "Install guide"}}},
      {"a paragraph that begins with a hash and a space",
       "<p># 1 in the charts for a week</p>",
       {{"# 1 in the charts for a week", "Install guide", "Install guide"}}},
      {"a line after a break", "<p>first line<br>#2 and # 3<br># after a break</p>",
       {{"first line\n#2 and # 3\n# after a break", "Install guide", "Install guide"}}},
      {"a link's text that begins with a hash", "<p><a href='/tags/install'># install</a> tags this page.</p>",
       {{"# install tags this page.", "Install guide", "Install guide"}}},
      {"a list item", "<ul><li># first step</li><li>second step</li></ul>",
       {{"- # first step\n- second step", "Install guide", "Install guide"}}},
      {"code that holds a fence of its own", "<pre>```\n\n# still code\n```</pre>",
       {{"````\n```\n\n# still code\n```\n````", "Install guide", "Install guide"}}},
  };
  for (const auto& c : cases) {
    const std::string html =
        page("<title>Install guide</title>", "<article><h1>Install guide</h1>" + c.body +
                                                 "<h2>Usage</h2><p>Run the counter once it is built.</p></article>");
    const Result<Extracted> extracted = extract(html, kUrl);
    ASSERT_TRUE(extracted.has_value()) << c.name << ": " << extracted.error().to_string();
    std::vector<Expected> expected = c.blocks;
    expected.push_back({"Run the counter once it is built.", "Install guide > Usage", "Install guide > Usage"});
    expect_blocks(extracted->blocks, expected, c.name);
  }
}

// The Markdown a page is cut from, read by a CommonMark parser: its headings are the page's, its
// code blocks hold the code whole and a text's "#" is text.
TEST(WebExtract, MarkdownReadsAsCommonMark) {
  const std::string html = page(
      "<title>Install guide</title>",
      "<article><h1>Install guide</h1><pre><code>make\n\n# configure the counter\n</code></pre>"
      "<p># 1 in the charts</p><p>one<br># two</p><ul><li># item</li></ul><pre>```\n# fenced\n```</pre>"
      "<h2>Usage</h2><p><a href='/x'># tagged</a> text.</p></article>");
  const std::string markdown = strip_links(clean_markdown(read_article(orvex_html::parse(html), kUrl).markdown));
  const orvex_testing::TempDir dir("orvex-md");
  orvex_testing::write_file(dir.path() / "page.md", markdown);
  const std::optional<std::string> rendered =
      orvex_testing::run_capture("cmark " + orvex_testing::shell_quoted((dir.path() / "page.md").string()));
  ASSERT_TRUE(rendered.has_value()) << "cmark did not run";
  EXPECT_EQ(*rendered,
            "<h1>Install guide</h1>\n"
            "<pre><code>make\n\n# configure the counter\n</code></pre>\n"
            "<p># 1 in the charts</p>\n"
            "<p>one\n# two</p>\n"
            "<ul>\n<li># item</li>\n</ul>\n"
            "<pre><code>```\n# fenced\n```\n</code></pre>\n"
            "<h2>Usage</h2>\n"
            "<p># tagged text.</p>\n")
      << markdown;
}

// Page text that Markdown would read as its own syntax: at the start of a paragraph, of a list
// item, of a line after a break, of a quote or in a heading, each reads back exactly as the page
// shows it, and the section after it keeps its own heading.
const std::vector<std::string>& syntax_texts() {
  static const std::vector<std::string> texts = {
      "# not a heading",
      "###### six marks",
      "#hashtag trends",
      "```bash is the info string people type",
      "~~~ tildes open a fence too",
      "````four backticks",
      "> not a quote",
      "- not an item",
      "+ not an item",
      "* not an item",
      "1. not a number",
      "1) not either",
      "2024. A good year",
      "---",
      "***",
      "___",
      "===",
      "* * *",
      "<div>not a block</div>",
      "| a | b |",
      "\\# is how Markdown escapes a hash",
      "\\\\ two backslashes",
      "C:\\path\\to\\file",
      "ends with a backslash \\",
      "[1](#fn1) written out",
      "The <span> element",
      "`not code`",
      "a [bracket] and a ]",
      "_underscores_ of the page",
  };
  return texts;
}

std::string html_escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '"') {
      out += "&quot;";
    } else {
      out += c;
    }
  }
  return out;
}

TEST(WebExtract, PageTextReadsBackAsThePageShowsIt) {
  const struct {
    std::string context;
    std::string html;  // "T" stands for the text
    std::string text;  // the block, "T" for the text
    std::string heading;
  } contexts[] = {
      {"a paragraph", "<p>T</p>", "T", "Guide"},
      {"a list item", "<ul><li>T</li><li>second</li></ul>", "- T\n- second", "Guide"},
      {"a numbered item", "<ol><li>T</li></ol>", "1. T", "Guide"},
      {"a line after a break", "<p>first<br>T</p>", "first\nT", "Guide"},
      {"a quote", "<blockquote><p>T</p></blockquote>", "> T", "Guide"},
      {"a heading", "<h2>T</h2><p>under it</p>", "under it", "Guide > T"},
  };
  for (const auto& c : contexts) {
    for (const std::string& text : syntax_texts()) {
      const auto put = [&](std::string_view form, std::string_view with) {
        std::string out(form);
        for (std::size_t at = out.find('T'); at != std::string::npos; at = out.find('T', at + with.size())) {
          out.replace(at, 1, with);
        }
        return out;
      };
      const std::string html = page("<title>Guide</title>", "<article><h1>Guide</h1>" + put(c.html, html_escaped(text)) +
                                                              "<h2>Next</h2><p>after it</p></article>");
      const std::string what = c.context + ": " + text;
      const Result<Extracted> extracted = extract(html, kUrl);
      ASSERT_TRUE(extracted.has_value()) << what;
      expect_blocks(extracted->blocks,
                    {{put(c.text, text), put(c.heading, text), put(c.heading, text)},
                     {"after it", "Guide > Next", "Guide > Next"}},
                    what);
    }
  }
  // Headings whose own "#" would read as closing marks, or whose text is marks alone.
  for (const std::string heading : {"Learn C#", "Issue #", "Notes ##", "##", "C# and F#", "a \\ b", "Array [index]"}) {
    const std::string html =
        page("<title>Guide</title>", "<article><h1>Guide</h1><h2>" + html_escaped(heading) + "</h2><p>under it</p></article>");
    const Result<Extracted> extracted = extract(html, kUrl);
    ASSERT_TRUE(extracted.has_value()) << heading;
    expect_blocks(extracted->blocks, {{"under it", "Guide > " + heading, "Guide > " + heading}}, heading);
  }
}

// The same texts as a CommonMark parser reads the Markdown they are written in: each one paragraph
// or list item of its own text.
TEST(WebExtract, PageTextIsTextToCommonMark) {
  std::string body = "<article><h1>Guide</h1>";
  std::string expected = "<h1>Guide</h1>\n";
  for (const std::string& text : syntax_texts()) {
    if (text.find('_') != std::string::npos) continue;  // emphasis inside a line is not escaped
    body += "<p>" + html_escaped(text) + "</p><ul><li>" + html_escaped(text) + "</li></ul>";
    expected += "<p>" + html_escaped(text) + "</p>\n<ul>\n<li>" + html_escaped(text) + "</li>\n</ul>\n";
  }
  body += "</article>";
  const std::string markdown =
      strip_links(clean_markdown(read_article(orvex_html::parse(page("<title>Guide</title>", body)), kUrl).markdown));
  const orvex_testing::TempDir dir("orvex-md");
  orvex_testing::write_file(dir.path() / "page.md", markdown);
  const std::optional<std::string> rendered =
      orvex_testing::run_capture("cmark " + orvex_testing::shell_quoted((dir.path() / "page.md").string()));
  ASSERT_TRUE(rendered.has_value()) << "cmark did not run";
  EXPECT_EQ(*rendered, expected) << markdown;
}

// A page of the guide: a paragraph that leads it, then the row's text.
constexpr std::string_view kGuideLead =
    "This guide, written for people who print their own photographs at home, explains each step in turn, "
    "with the tools, the timings and the mistakes to avoid.";

std::string guide_page(std::string_view body) {
  return page("<title>Guide</title>", "<article><h1>Guide</h1><p>" + std::string(kGuideLead) + "</p>" +
                                          std::string(body) + "</article>");
}

// What the page shows as its text, kept: each row a page and the blocks expected of it.
TEST(WebExtract, TextThePageShowsIsKept) {
  const std::string question =
      "My loop counts up from zero but never stops, even though I compare the counter with ten on every pass. "
      "What am I missing?";
  const std::string answer =
      "You never change the counter inside the loop, so the comparison with ten stays true forever. Add one to it "
      "at the end of each pass.";
  const std::string second = "Also check the type of the counter: a text compared with a number may never equal ten.";
  const std::string short_answer = "Use reversed(readings) if you only loop.";
  const auto thread = [&](std::string_view q, std::string_view a, bool with_short = false) {
    return "<!doctype html><html><body><h1>Why does my loop never end?</h1><div" + std::string(q) + "><p>" + question +
           "</p><pre><code>while (i &lt; 10) { print(i) }</code></pre></div><div" + std::string(a) + "><p>" + answer +
           "</p></div>" + (with_short ? "<div" + std::string(a) + "><p>" + short_answer + "</p></div>" : std::string()) +
           "<div" + std::string(a) + "><p>" + second + "</p></div></body></html>";
  };
  const std::vector<Expected> thread_blocks = {
      {question, "Why does my loop never end?", "Why does my loop never end?"},
      {"```\nwhile (i < 10) { print(i) }\n```", "Why does my loop never end?", "Why does my loop never end?"},
      {answer, "Why does my loop never end?", "Why does my loop never end?"},
      {second, "Why does my loop never end?", "Why does my loop never end?"},
  };
  // A thread in the markup Q&A sites write: the question's post, its comments, then the answers
  // (the accepted one first), each in its own post with code and comments; the short answer sits
  // between two long ones. Votes and the askers' cards are the site's.
  const std::string qa_question =
      "I read a large file line by line, but I want to handle it in batches of a hundred lines. How can I do that "
      "without reading it all?";
  const std::string qa_first = "Take slices of the iterator until one comes back empty; the walrus operator keeps the loop short.";
  const std::string qa_short = "Use reversed(readings) if you only loop.";
  const std::string qa_last =
      "Read the lines into a buffer and hand the buffer on each time it holds a hundred of them, then clear it; hand "
      "on what is left at the end.";
  const auto qa_thread = [&](bool wrapper, bool comments, int depth) {
    const std::string open_deep = [&] {
      std::string out;
      for (int i = 0; i < depth; ++i) out += "<div class=\"layer\">";
      return out;
    }();
    const std::string close_deep = [&] {
      std::string out;
      for (int i = 0; i < depth; ++i) out += "</div>";
      return out;
    }();
    const auto post = [&](std::string_view cls, std::string_view cell, std::string_view prose, std::string_view comment) {
      return "<div class=\"" + std::string(cls) + "\">" + open_deep + "<div class=\"post-layout\"><div class=\"votecell\">"
             "12</div><div class=\"" + std::string(cell) + "\"><div class=\"s-prose js-post-body\">" + std::string(prose) +
             "</div><div class=\"post-signature\"><div class=\"user-info\"><a href=\"/u/1\">rivet_jo</a><span "
             "class=\"reputation-score\">111</span></div></div></div>" +
             (comments && !comment.empty()
                  ? "<div class=\"comments\"><ul class=\"comments-list\"><li class=\"comment\"><span class=\"comment-copy\">" +
                        std::string(comment) + "</span></li></ul></div>"
                  : std::string()) +
             "</div>" + close_deep + "</div>";
    };
    return page("<title>How do I read a file in batches? - Ask Coders</title>",
                "<div id=\"question-header\"><h1><a href=\"/q/1\">How do I read a file in batches?</a></h1></div>"
                "<div id=\"mainbar\">" +
                    post("question", "postcell",
                         "<p>" + qa_question + "</p><pre><code>for line in f:\n    handle(line)</code></pre>",
                         "Which version of the language do you use?") +
                    (wrapper ? "<div id=\"answers\">" : "") +
                    post("answer accepted-answer", "answercell",
                         "<p>" + qa_first + "</p><pre><code>while (batch := list(islice(it, n))):\n    handle(batch)</code></pre>",
                         "This is the cleanest way, thank you.") +
                    post("answer", "answercell", "<p>" + qa_short + "</p>", "") +
                    post("answer", "answercell", "<p>" + qa_last + "</p>", "") + (wrapper ? "</div>" : "") +
                    "</div><div id=\"sidebar\"><h3>Related</h3><ul><li><a href=\"/q/2\">How do I read a file?</a></li>"
                    "</ul></div>");
  };
  const auto qa_blocks = [&](bool comments) {
    const std::string h = "How do I read a file in batches?";
    // Inside the thread, who wrote each post and its votes are lines the page shows between the
    // posts; the first post's votes before the text and the last one's author after it are the
    // thread's edges.
    const Expected author{"rivet_jo111", h, h};
    const Expected votes{"12", h, h};
    std::vector<Expected> out = {{qa_question, h, h}, {"```\nfor line in f:\n    handle(line)\n```", h, h}, author};
    if (comments) out.push_back({"- Which version of the language do you use?", h, h});
    out.push_back(votes);
    out.push_back({qa_first, h, h});
    out.push_back({"```\nwhile (batch := list(islice(it, n))):\n    handle(batch)\n```", h, h});
    out.push_back(author);
    if (comments) out.push_back({"- This is the cleanest way, thank you.", h, h});
    out.push_back(votes);
    out.push_back({qa_short, h, h});
    out.push_back(author);
    out.push_back(votes);
    out.push_back({qa_last, h, h});
    return out;
  };
  const std::string lead(kGuideLead);
  const auto in_article = guide_page;
  const struct {
    std::string name;
    std::string html;
    std::vector<Expected> blocks;
  } cases[] = {
      {"a question and its answers in blocks of their own", thread("", ""), thread_blocks},
      {"the same, classed as question and answers", thread(" class=\"question\"", " class=\"answer\""), thread_blocks},
      {"a short answer between long ones", thread("", "", true),
       {thread_blocks[0], thread_blocks[1], thread_blocks[2],
        {short_answer, "Why does my loop never end?", "Why does my loop never end?"}, thread_blocks[3]}},
      {"a thread as Q&A sites write it: every answer, its code and every comment, a short answer between long ones",
       qa_thread(true, true, 0), qa_blocks(true)},
      {"the same without the answers' wrapper", qa_thread(false, true, 0), qa_blocks(true)},
      {"the same without comments", qa_thread(true, false, 0), qa_blocks(false)},
      {"the same with its posts four levels deeper", qa_thread(true, true, 4), qa_blocks(true)},
      {"the same inside the linked data's Question that holds its answers",
       [&] {
         std::string html = qa_thread(true, true, 0);
         html.replace(html.find("<div id=\"mainbar\">"), 18,
                      "<div id=\"mainbar\"><div itemscope itemtype=\"https://schema.org/Question\">");
         html.insert(html.find("<div id=\"sidebar\">"), "</div>");
         return html;
       }(),
       qa_blocks(true)},
      {"tag names written as text, in code and out of it",
       in_article("<pre><code>&lt;span class=\"note\"&gt;Hi&lt;/span&gt;</code></pre>"
                  "<p>Write <code>&lt;abbr title=\"x\"&gt;</code> around it. The &lt;span&gt; element is inline.</p>"
                  "<p>Turn step <a href='#step3'>3</a>, the valve, then see table <a href='#t1'>1</a> and note "
                  "<a href='#na'>a</a>.</p><p>A footnote link is written [1](#fn1) in Markdown.</p>"
                  "<p>Code with ticks: <code>a`b</code> and <code>`</code>.</p>"),
       {{"```\n<span class=\"note\">Hi</span>\n```", "Guide", "Guide"},
        {"Write `<abbr title=\"x\">` around it. The <span> element is inline.", "Guide", "Guide"},
        {"Turn step 3, the valve, then see table 1 and note a.", "Guide", "Guide"},
        {"A footnote link is written [1](#fn1) in Markdown.", "Guide", "Guide"},
        {"Code with ticks: ``a`b`` and `` ` ``.", "Guide", "Guide"}}},
      {"a caption, formulas and footnotes",
       in_article("<p>The lens was cleaned before printing.</p><figure><img src=e.jpg alt=enlarger>"
                  "<figcaption>Figure 1. The enlarger after cleaning.</figcaption></figure>"
                  "<p>The formula <math alttext=\"E=mc^2\"><mi>E</mi><mo>=</mo><mi>m</mi><msup><mi>c</mi><mn>2</mn>"
                  "</msup></math> is famous.</p><p>Its sum <math><semantics><mrow><mi>a</mi><mo>+</mo><mi>b</mi></mrow>"
                  "<annotation encoding=\"application/x-tex\">a+b</annotation></semantics></math> and product "
                  "<math><mi>a</mi><mi>b</mi></math>.</p>"
                  "<p>A claim<sup id=r1><a href=\"#fn1\">1</a></sup> and another<sup>[2]</sup>.</p>"
                  "<section class=\"footnotes\"><ol><li id=\"fn1\">The first source, page 4.</li>"
                  "<li id=\"fn2\">The second source.</li></ol></section>"
                  "<div class=\"footnote\"><p>A note kept in a box of its own.</p></div>"),
       {{"The lens was cleaned before printing.", "Guide", "Guide"},
        {"Figure 1. The enlarger after cleaning.", "Guide", "Guide"},
        {"The formula E=mc^2 is famous.", "Guide", "Guide"},
        {"Its sum a+b and product ab.", "Guide", "Guide"},
        {"A claim and another.", "Guide", "Guide"},
        {"1. The first source, page 4.\n2. The second source.", "Guide", "Guide"},
        {"A note kept in a box of its own.", "Guide", "Guide"}}},
      {"formulas as encyclopedia pages write them: hidden MathML beside an image of the formula",
       in_article("<p>Energy is <span class=\"mwe-math-element\"><span class=\"mwe-math-mathml-inline "
                  "mwe-math-mathml-a11y\" style=\"display: none;\"><math xmlns=\"http://www.w3.org/1998/Math/MathML\" "
                  "alttext=\"{\\displaystyle E=mc^{2}}\"><semantics><mrow><mi>E</mi><mo>=</mo><mi>m</mi><msup><mi>c</mi>"
                  "<mn>2</mn></msup></mrow><annotation encoding=\"application/x-tex\">{\\displaystyle E=mc^{2}}"
                  "</annotation></semantics></math></span><img src=\"e.svg\" class=\"mwe-math-fallback-image-inline\" "
                  "aria-hidden=\"true\" style=\"vertical-align: -0.3ex;\" alt=\"{\\displaystyle E=mc^{2}}\"></span> "
                  "at rest.</p>"
                  "<p>A sum <span class=\"mwe-math-element\"><span style=\"display: none;\"><math><semantics><mrow>"
                  "<mi>a</mi><mo>+</mo><mi>b</mi></mrow><annotation encoding=\"application/x-tex\">a+b</annotation>"
                  "</semantics></math></span><img class=\"mwe-math-fallback-image-inline\" alt=\"a+b\"></span> and a "
                  "product <span class=\"mwe-math-element\"><span style=\"display:none\"><math><mi>a</mi><mi>b</mi>"
                  "</math></span><img class=\"mwe-math-fallback-image-inline\" alt=\"a b\"></span>.</p>"
                  "<p>Its image alone: <img class=\"mwe-math-fallback-image-display tex\" alt=\"x^2\">, and bare "
                  "MathML <span class=\"mwe-math-element\"><math><mi>y</mi></math></span>.</p>"),
       {{"Energy is {\\displaystyle E=mc^{2}} at rest.", "Guide", "Guide"},
        {"A sum a+b and a product a b.", "Guide", "Guide"},
        {"Its image alone: x^2, and bare MathML y.", "Guide", "Guide"}}},
      {"superscripts and subscripts",
       in_article("<p>The mass is 1.54 × 10<sup>19</sup> kg, and x<sup>2</sup>+y<sup>2</sup>=r<sup>2</sup> holds.</p>"
                  "<p>Water is H<sub>2</sub>O; the sum runs to x<sup>n+1</sup>.</p>"
                  "<p>The angle θ<sub>α</sub> shrinks by 2<sup>−3</sup> per step.</p>"),
       {{"The mass is 1.54 × 10^19 kg, and x^2+y^2=r^2 holds.", "Guide", "Guide"},
        {"Water is H_2O; the sum runs to x^(n+1).", "Guide", "Guide"},
        {"The angle θ_α shrinks by 2^(−3) per step.", "Guide", "Guide"}}},
      {"a pipe in a cell, and merged cells",
       in_article("<table><tr><th>Parameter</th><th>Type</th></tr><tr><td>params</td><td>dict | None</td></tr></table>"
                  "<table><thead><tr><th rowspan=2>Station</th><th colspan=2>Morning</th><th>Evening</th></tr>"
                  "<tr><th>First</th><th>Second</th><th>Last</th></tr></thead><tbody>"
                  "<tr><td>North</td><td>06:10</td><td>07:40</td><td>17:05</td></tr>"
                  "<tr><td rowspan=2>South</td><td colspan=2>06:50</td><td rowspan=3>18:00</td></tr>"
                  "<tr><td>07:10</td><td>08:10<br>or later</td></tr></tbody></table>"),
       {{"| Parameter | Type |\n| --- | --- |\n| params | dict \\| None |", "Guide", "Guide"},
        {"| Station | Morning | Morning | Evening |\n| --- | --- | --- | --- |\n| Station | First | Second | Last |\n"
         "| North | 06:10 | 07:40 | 17:05 |\n| South | 06:50 | 06:50 | 18:00 |\n| South | 07:10 | 08:10 or later | 18:00 |",
         "Guide", "Guide"}}},
      {"tables that lay out blocks in their cells, beside tables of a paragraph a cell",
       in_article("<table><tr><td><p>Left column, first paragraph.</p><p>Left column, second.</p></td>"
                  "<td><ul><li>One</li><li>Two</li></ul></td></tr><tr><td colspan=2><div>Below both.</div>"
                  "<blockquote>Quoted | piped.</blockquote></td></tr></table>"
                  "<table><tr><td><p>Name</p></td><td><div><p>Value</p></div></td></tr></table>"
                  "<table><tr><td><h3>Prices</h3><table><tr><th>Item</th><th>Cost</th></tr>"
                  "<tr><td>Tea</td><td>2</td></tr></table></td><td>Served all day.</td></tr></table>"),
       {{"Left column, first paragraph.", "Guide", "Guide"},
        {"Left column, second.", "Guide", "Guide"},
        {"- One\n- Two", "Guide", "Guide"},
        {"Below both.", "Guide", "Guide"},
        {"> Quoted | piped.", "Guide", "Guide"},
        {"| Name | Value |", "Guide", "Guide"},
        {"| Item | Cost |\n| --- | --- |\n| Tea | 2 |", "Guide > Prices", "Guide > Prices"},
        {"Served all day.", "Guide > Prices", "Guide > Prices"}}},
      {"numbered, lettered and nested lists",
       in_article("<ol start='5'><li>Fifth step</li><li>Sixth step</li></ol>"
                  "<ol><li>One<ol type=\"a\"><li>One-a</li><li>One-b</li></ol></li><li>Two</li></ol>"
                  "<ul><li>Fruit<ul><li>Apple</li></ul></li><li>Bread</li></ul>"
                  "<ol type=\"I\"><li>First</li><li value=\"4\">Fourth</li></ol>"
                  "<ol start=9><li><p>Ninth, in two paragraphs:</p><p>the second <b>under</b> it.</p></li>"
                  "<li>Tenth<br><a href='/x'>a link</a> after a break</li></ol>"),
       {{"5. Fifth step\n6. Sixth step", "Guide", "Guide"},
        {"1. One\n   a. One-a\n   b. One-b\n2. Two", "Guide", "Guide"},
        {"- Fruit\n  - Apple\n- Bread", "Guide", "Guide"},
        {"I. First\nIV. Fourth", "Guide", "Guide"},
        {"9. Ninth, in two paragraphs:\n   the second **under** it.\n10. Tenth\n    a link after a break", "Guide", "Guide"}}},
      {"a code block's language, a heading's edit link, terms and quotes",
       in_article("<pre><code class=\"language-python\">print(\"hi\")</code></pre>"
                  "<h2><span class=\"mw-headline\">History</span><span class=\"mw-editsection\">"
                  "<span class=\"mw-editsection-bracket\">[</span><a href=\"/w/index.php?action=edit\">edit</a>"
                  "<span class=\"mw-editsection-bracket\">]</span></span></h2><p>Founded long ago.</p>"
                  "<dl><dt>Flour</dt><dd>Wheat, finely ground.</dd><dt>Yeast</dt><dd>Makes the dough rise.</dd>"
                  "<dd>Keep it cool.</dd></dl>"
                  "<blockquote><p>To be or not to be.</p><p>That is the question.</p></blockquote>"),
       {{"```python\nprint(\"hi\")\n```", "Guide", "Guide"},
        {"Founded long ago.", "Guide > History", "Guide > History"},
        {"Flour\n: Wheat, finely ground.", "Guide > History", "Guide > History"},
        {"Yeast\n: Makes the dough rise.\n: Keep it cool.", "Guide > History", "Guide > History"},
        {"> To be or not to be.", "Guide > History", "Guide > History"},
        {"> That is the question.", "Guide > History", "Guide > History"}}},
      {"an aside that explains the article's code, beside asides that are the site's",
       in_article("<pre><code>retry(3, fetch)</code></pre><aside class=\"callout\"><p>Retrying three times covers "
                  "a dropped connection; more only hides a server that is down.</p></aside>"
                  "<aside class=\"related-posts\"><h3>Related</h3><ul><li><a href=/a>Timeouts done right</a></li>"
                  "<li><a href=/b>Backoff in practice</a></li></ul></aside>"
                  "<aside><ul><li><a href=/c>Share on a network</a></li><li><a href=/d>Print this page</a></li></ul>"
                  "</aside><p>The rest of the guide.</p>"),
       {{"```\nretry(3, fetch)\n```", "Guide", "Guide"},
        {"Retrying three times covers a dropped connection; more only hides a server that is down.", "Guide", "Guide"},
        {"The rest of the guide.", "Guide", "Guide"}}},
      {"figures that show a table, a quote and code, beside a photograph and its credit",
       in_article("<figure><table><tr><th>Size</th><th>Time</th></tr><tr><td>10x15</td><td>2 min</td></tr></table>"
                  "<figcaption>Table 1. Exposure times.</figcaption></figure>"
                  "<figure><blockquote><p>Develop in the dark.</p></blockquote><figcaption>— the old manual"
                  "</figcaption></figure><figure><pre>stop; fix; wash</pre></figure>"
                  "<figure><img src=p.jpg alt=print><p class=credit>Photo: A. Lee</p><figcaption>A finished print."
                  "</figcaption></figure>"),
       {{"| Size | Time |\n| --- | --- |\n| 10x15 | 2 min |", "Guide", "Guide"},
        {"Table 1. Exposure times.", "Guide", "Guide"},
        {"> Develop in the dark.", "Guide", "Guide"},
        {"— the old manual", "Guide", "Guide"},
        {"```\nstop; fix; wash\n```", "Guide", "Guide"},
        {"Photo: A. Lee", "Guide", "Guide"},
        {"A finished print.", "Guide", "Guide"}}},
      {"footnotes as three site builders write them, their ways back left out",
       in_article("<p>Claim one<a class=\"footnote-reference brackets\" href=\"#id3\" id=\"id1\" role=\"doc-noteref\">"
                  "<span class=\"fn-bracket\">[</span>1<span class=\"fn-bracket\">]</span></a>.</p>"
                  "<aside class=\"footnote-list brackets\"><aside class=\"footnote brackets\" id=\"id3\" "
                  "role=\"doc-footnote\"><span class=\"label\"><span class=\"fn-bracket\">[</span><a role=\"doc-backlink\" "
                  "href=\"#id1\">1</a><span class=\"fn-bracket\">]</span></span><p>The first source.</p></aside></aside>"
                  "<section class=\"footnotes\" role=\"doc-endnotes\"><ol><li id=\"fn1\"><p>The second source.<a "
                  "href=\"#fnref1\" class=\"footnote-back\" role=\"doc-backlink\">↩︎</a></p></li></ol></section>"
                  "<div class=\"footnotes\" role=\"doc-endnotes\"><ol><li id=\"fn:1\"><p>The third source. <a "
                  "href=\"#fnref:1\" class=\"reversefootnote\" role=\"doc-backlink\">&#8617;</a></p></li></ol></div>"
                  "<ol class=\"references\"><li id=\"cite_note-1\"><span class=\"mw-cite-backlink\">^ <a "
                  "href=\"#cite_ref-1a\"><sup><i><b>a</b></i></sup></a> <a href=\"#cite_ref-1b\"><sup><i><b>b</b></i>"
                  "</sup></a></span> <span class=\"reference-text\">The fourth source.</span></li></ol>"),
       {{"Claim one.", "Guide", "Guide"},
        {"[1]", "Guide", "Guide"},
        {"The first source.", "Guide", "Guide"},
        {"1. The second source.", "Guide", "Guide"},
        {"1. The third source.", "Guide", "Guide"},
        {"1. The fourth source.", "Guide", "Guide"}}},
      {"a note's ways back known by what they are made of, beside links into the page that are text",
       in_article("<ol><li id=\"n1\"><span>^ <a href=\"#r1a\">a</a> <a href=\"#r1b\">b</a></span> The first "
                  "source.</li><li id=\"n2\"><span><a href=\"#r2\">^</a></span> The second source.</li><li id=\"n3\">"
                  "<span><a href=\"#intro\">Intro</a></span> is where the third source is read.</li></ol><p>See plate "
                  "<span><a href=\"#p1\">1</a></span> and the first note.<a href=\"#n1\" role=\"doc-backlink\">\u21a9</a></p>"),
       {{"1. The first source.\n2. The second source.\n3. Intro is where the third source is read.", "Guide", "Guide"},
        {"See plate 1 and the first note.", "Guide", "Guide"}}},
      {"a recipe's line of times and the headings of its card, and a reference's header row",
       in_article("<div class=\"wprm-recipe\"><div class=\"wprm-recipe-meta-container\"><span>Prep 20 min</span> · "
                  "<span>Bake 11 min</span> · <span>Makes 18 cookies</span></div><div class=\"wprm-recipe-ingredients\">"
                  "<h3 class=\"wprm-recipe-header\">Ingredients</h3><ul><li>225 g butter</li><li>1 egg</li></ul></div>"
                  "<div class=\"wprm-recipe-instructions\"><h3 class=\"wprm-recipe-header\">Instructions</h3><ol><li>"
                  "Brown the butter.</li></ol></div></div><div class=\"post-meta\"><a href=/tag/cookies>cookies</a> "
                  "<a href=/tag/baking>baking</a></div><table class=\"t-dcl-begin\"><tr class=\"t-dsc-header\"><td>"
                  "<div>Defined in header <code><a href=\"../header/algorithm.html\">&lt;algorithm&gt;</a></code></div>"
                  "</td></tr><tr class=\"t-dcl\"><td>void sort( RandomIt first, RandomIt last );</td></tr></table>"),
       {{"Prep 20 min · Bake 11 min · Makes 18 cookies", "Guide", "Guide"},
        {"- 225 g butter\n- 1 egg", "Guide > Ingredients", "Guide > Ingredients"},
        {"1. Brown the butter.", "Guide > Instructions", "Guide > Instructions"},
        {"| Defined in header `<algorithm>` |\n| void sort( RandomIt first, RandomIt last ); |", "Guide > Instructions",
         "Guide > Instructions"}}},
      {"a manual page's SEE ALSO among its sections, beside a box of related links",
       page("<title>ls(1)</title>",
            "<div class=\"manual-text\"><section class=\"Sh\"><h1 class=\"Sh\" id=\"NAME\">NAME</h1><code>ls</code> — "
            "list directory contents</section><section class=\"Sh\"><h1 class=\"Sh\">DESCRIPTION</h1><p>For each operand "
            "that names a file of a type other than directory, ls displays its name as well as any requested, "
            "associated information.</p><p>For each operand that names a directory, ls displays the names of the "
            "files it holds, as well as any requested, associated information.</p></section><section class=\"Sh\">"
            "<h1 class=\"Sh\">SEE ALSO</h1><a href=\"chmod.1.html\">chmod(1)</a>, <a href=\"sort.1.html\">sort(1)</a>"
            "</section><section class=\"more-pages\"><a href=\"/cp\">cp(1)</a> <a href=\"/mv\">mv(1)</a></section></div>"),
       {{"`ls` — list directory contents", "NAME", "NAME"},
        {"For each operand that names a file of a type other than directory, ls displays its name as well as any "
         "requested, associated information.",
         "DESCRIPTION", "DESCRIPTION"},
        {"For each operand that names a directory, ls displays the names of the files it holds, as well as any "
         "requested, associated information.",
         "DESCRIPTION", "DESCRIPTION"},
        {"chmod(1), sort(1)", "SEE ALSO", "SEE ALSO"}}},
      {"formulas in MathML without a written form, their structure kept",
       in_article("<p>The series <math><munderover><mo>∑</mo><mrow><mi>k</mi><mo>=</mo><mn>0</mn></mrow><mi>∞</mi>"
                  "</munderover><msup><mi>r</mi><mi>k</mi></msup><mo>=</mo><mfrac><mn>1</mn><mrow><mn>1</mn><mo>−</mo>"
                  "<mi>r</mi></mrow></mfrac></math> converges.</p><p>Solve <math><msup><mi>x</mi><mn>2</mn></msup>"
                  "<mo>−</mo><mn>5</mn><mi>x</mi><mo>+</mo><mn>6</mn><mo>=</mo><mn>0</mn></math> and take "
                  "<math><msup><mi>r</mi><mrow><mi>n</mi><mo>−</mo><mn>1</mn></mrow></msup></math>, "
                  "<math><msub><mi>a</mi><mi>i</mi></msub></math>, <math><msqrt><mi>x</mi><mo>+</mo><mn>1</mn></msqrt>"
                  "</math> and r<sup>n−1</sup>.</p>"),
       {{"The series ∑_{k=0}^∞r^k=(1)/(1−r) converges.", "Guide", "Guide"},
        {"Solve x^2−5x+6=0 and take r^{n−1}, a_i, √(x+1) and r^(n−1).", "Guide", "Guide"}}},
      {"task lists, a reversed list and ruby readings",
       in_article("<ul class=\"contains-task-list\"><li class=\"task-list-item\"><input type=\"checkbox\" checked "
                  "disabled> Write the tests</li><li class=\"task-list-item\"><input type=\"checkbox\" disabled> Ship "
                  "it</li></ul><ol reversed><li>Bronze</li><li>Silver</li><li>Gold</li></ol>"
                  "<ol reversed start=10><li>Ten</li><li>Nine</li></ol>"
                  "<p>Add <ruby>塩<rp>(</rp><rt>しお</rt><rp>)</rp></ruby>分 and <ruby>砂糖<rt>さとう</rt></ruby>.</p>"),
       {{"- [x] Write the tests\n- [ ] Ship it", "Guide", "Guide"},
        {"3. Bronze\n2. Silver\n1. Gold", "Guide", "Guide"},
        {"10. Ten\n9. Nine", "Guide", "Guide"},
        {"Add 塩(しお)分 and 砂糖(さとう).", "Guide", "Guide"}}},
      {"one unclosed code element, then more of the article",
       in_article("<p>Install it with <code>cargo install ripgrep</p><h2>Rust</h2>"
                  "<pre><code class=\"language-rust\">fn main() {}</code></pre><blockquote><p>Fast.</p></blockquote>"
                  "<p>First after it.</p><p>Second after it.</p>"),
       {{"Install it with `cargo install ripgrep`", "Guide", "Guide"},
        {"```rust\nfn main() {}\n```", "Guide > `Rust`", "Guide > `Rust`"},
        {"> `Fast.`", "Guide > `Rust`", "Guide > `Rust`"},
        {"`First after it.`", "Guide > `Rust`", "Guide > `Rust`"},
        {"`Second after it.`", "Guide > `Rust`", "Guide > `Rust`"}}},
      {"two terms for one definition",
       in_article("<dl><dt>colour</dt><dt>color</dt><dd>The hue of a thing.</dd><dt>grey</dt><dd>Between black and "
                  "white.</dd></dl>"),
       {{"colour\ncolor\n: The hue of a thing.", "Guide", "Guide"}, {"grey\n: Between black and white.", "Guide", "Guide"}}},
      {"a site's name in a level-1 heading of its brand, before the article's own headline",
       page("<title>Growing tomatoes on a balcony – Green Corner</title>",
            "<div class=\"brand\"><h1><a href=\"/\">Green Corner</a></h1></div><main><h2>Growing tomatoes on a "
            "balcony</h2><p>Tomatoes grow well in pots on a sunny balcony, given a deep pot, a sheltered corner and "
            "water every evening in summer.</p><h3>Soil</h3><p>Use a peat-free compost with some grit mixed in, and "
            "feed the plants weekly once the first fruits have set.</p></main>"),
       {{"Tomatoes grow well in pots on a sunny balcony, given a deep pot, a sheltered corner and water every evening "
         "in summer.",
         "Growing tomatoes on a balcony", "Growing tomatoes on a balcony"},
        {"Use a peat-free compost with some grit mixed in, and feed the plants weekly once the first fruits have set.",
         "Growing tomatoes on a balcony > Soil", "Growing tomatoes on a balcony > Soil"}}},
      {"a site's name as the title's suffix, in a level-1 heading outside any brand",
       page("<title>Growing tomatoes on a balcony – Green Corner</title>",
            "<div class=\"top\"><h1>Green Corner</h1></div><div class=\"story\"><p>Tomatoes grow well in pots on a "
            "sunny balcony, given a deep pot, a sheltered corner and water every evening in summer.</p></div>"),
       {{"Tomatoes grow well in pots on a sunny balcony, given a deep pot, a sheltered corner and water every evening "
         "in summer.",
         "Growing tomatoes on a balcony – Green Corner", ""}}},
      {"a headline in the page's header, outside the article",
       page("<title>Harbour bridge reopens | The Tide</title>",
            "<header class=\"page-header\"><h1 class=\"entry-title\"><span>Harbour bridge reopens</span></h1></header>"
            "<div class=\"story-body\"><p>The bridge opened to traffic again on Thursday, two years after engineers "
            "closed it, and the first cars crossed shortly after six.</p><h2>Repairs</h2><p>The repairs replaced both "
            "supports, the road surface and the lighting, at a cost far above the plan.</p></div>"),
       {{"The bridge opened to traffic again on Thursday, two years after engineers closed it, and the first cars "
         "crossed shortly after six.",
         "Harbour bridge reopens", "Harbour bridge reopens"},
        {"The repairs replaced both supports, the road surface and the lighting, at a cost far above the plan.",
         "Harbour bridge reopens > Repairs", "Harbour bridge reopens > Repairs"}}},
      {"a headline in the post's header with its subtitle, a heading under it, outside the text; a heading after "
       "a line of the header is no subtitle",
       page("<title>Harbour bridge reopens | The Tide</title>",
            "<div class=\"post-header\"><h1>Harbour bridge reopens</h1><h3 class=\"subtitle\">Why the town kept its "
            "old bridge</h3><div class=\"meta\"><a href=\"/ann\">Ann Lee</a></div><h4>Share</h4></div><div "
            "class=\"story-body\"><p>The bridge opened to traffic again on Thursday, two years after engineers "
            "closed it, and the first cars crossed shortly after six.</p><h2>Repairs</h2><p>The repairs replaced both "
            "supports, the road surface and the lighting, at a cost far above the plan.</p></div>"),
       {{"Why the town kept its old bridge", "Harbour bridge reopens", "Harbour bridge reopens"},
        {"The bridge opened to traffic again on Thursday, two years after engineers closed it, and the first cars "
         "crossed shortly after six.",
         "Harbour bridge reopens", "Harbour bridge reopens"},
        {"The repairs replaced both supports, the road surface and the lighting, at a cost far above the plan.",
         "Harbour bridge reopens > Repairs", "Harbour bridge reopens > Repairs"}}},
      {"a headline in the article's header, outside its text",
       page("<title>Harbour bridge reopens | The Tide</title>",
            "<article><header><h1>Harbour bridge reopens</h1></header><div class=\"story-body\">"
            "<p>The bridge opened to traffic again on Thursday, two years after engineers closed it, and the first "
            "cars crossed shortly after six.</p><h2>Repairs</h2><p>The repairs replaced both supports, the road "
            "surface and the lighting, at a cost far above the plan.</p></div></article>"),
       {{"The bridge opened to traffic again on Thursday, two years after engineers closed it, and the first cars "
         "crossed shortly after six.",
         "Harbour bridge reopens", "Harbour bridge reopens"},
        {"The repairs replaced both supports, the road surface and the lighting, at a cost far above the plan.",
         "Harbour bridge reopens > Repairs", "Harbour bridge reopens > Repairs"}}},
  };
  for (const auto& c : cases) {
    const Result<Extracted> extracted = extract(c.html, kUrl);
    ASSERT_TRUE(extracted.has_value()) << c.name << ": " << extracted.error().to_string();
    std::vector<Expected> expected = c.blocks;
    if (c.html.find(lead) != std::string::npos) expected.insert(expected.begin(), {lead, "Guide", "Guide"});
    expect_blocks(extracted->blocks, expected, c.name);
  }
}

// Blocks whose reading needs more than their text: each row a page of the guide and the blocks the
// page shows, with the neighbour the reading could break.
TEST(WebExtract, BlocksAreReadAsThePageLaysThemOut) {
  const auto in_article = guide_page;
  const std::string step =
      "Pour the developer into the first tray and keep it at twenty degrees while the paper soaks for a minute.";
  const std::string rest =
      "Lift the print out with the tongs, let it drip for a few seconds and move it into the stop bath at once.";
  const struct {
    std::string name;
    std::string html;
    std::vector<Expected> blocks;
  } cases[] = {
      {"MathML tables keep their rows and cells apart",
       in_article("<p>Solve <math><mrow><mo>{</mo><mtable><mtr><mtd><mi>x</mi><mo>+</mo><mi>y</mi><mo>=</mo><mn>3</mn>"
                  "</mtd></mtr><mtr><mtd><mi>x</mi><mo>\u2212</mo><mi>y</mi><mo>=</mo><mn>1</mn></mtd></mtr></mtable>"
                  "</mrow></math> for both.</p><p>The matrix <math><mrow><mo>[</mo><mtable><mtr><mtd><mn>2</mn></mtd>"
                  "<mtd><mn>0</mn></mtd></mtr><mtr><mtd><mn>1</mn></mtd><mtd><mn>3</mn></mtd></mtr></mtable><mo>]</mo>"
                  "</mrow></math> is invertible; <math><msup><mi>x</mi><mn>2</mn></msup></math> stays a power.</p>"),
       {{"Solve {x+y=3; x\u2212y=1 for both.", "Guide", "Guide"},
        {"The matrix [2 0; 1 3] is invertible; x^2 stays a power.", "Guide", "Guide"}}},
      {"ruby readings follow their whole word",
       in_article("<p><ruby>\u6f22<rt>\u304b\u3093</rt>\u5b57<rt>\u3058</rt></ruby>\u3092\u66f8\u304f\u3002"
                  "<ruby>\u6771\u4eac<rp>(</rp><rt>\u3068\u3046\u304d\u3087\u3046</rt><rp>)</rp></ruby>\u3078\u884c\u304f\u3002</p>"),
       {{"\u6f22\u5b57(\u304b\u3093\u3058)\u3092\u66f8\u304f\u3002\u6771\u4eac(\u3068\u3046\u304d\u3087\u3046)"
         "\u3078\u884c\u304f\u3002",
         "Guide", "Guide"}}},
      {"a poem keeps its stanzas, by its breaks or by the line feeds its style keeps",
       in_article("<div class=\"poem\"><p>The tray is cold, the paper white,<br>the lamp burns red all through the night;"
                  "<br><br>and when the image wakes at last,<br>the hour of waiting has gone past.</p></div>"
                  "<div style=\"font-style: italic; white-space: pre-line\">\n  The tray is cold, the paper white,\n"
                  "  the lamp burns red all through the night;\n\n  and when the image wakes at last,\n"
                  "  the hour of waiting has gone past.\n</div>"
                  "<p style=\"white-space: normal\">A line\nthat wraps\nas any other.</p>"),
       {{"The tray is cold, the paper white,\nthe lamp burns red all through the night;", "Guide", "Guide"},
        {"and when the image wakes at last,\nthe hour of waiting has gone past.", "Guide", "Guide"},
        {"The tray is cold, the paper white,\nthe lamp burns red all through the night;", "Guide", "Guide"},
        {"and when the image wakes at last,\nthe hour of waiting has gone past.", "Guide", "Guide"},
        {"A line that wraps as any other.", "Guide", "Guide"}}},
      {"a stanza whose lines stand in boxes of one class is one block, a line each; boxes of one class of "
       "which one is a paragraph, or of two classes, are blocks of their own",
       in_article("<p>" + step + "</p><div class=\"poem\"><div class=\"stanza\"><div class=\"line\">The tray is cold, the paper white,</div>"
                  "<div class=\"line\">the lamp burns red all through the night;</div></div><div class=\"stanza\">"
                  "<div class=\"line\">and when the image wakes at last,</div><div class=\"line\">the hour of waiting has "
                  "gone past.</div></div></div>"
                  "<div class=\"box\"><div class=\"part\">Two trays.</div><div class=\"part\">" + step + "</div></div>"
                  "<div class=\"box\"><div class=\"a\">One lamp.</div><div class=\"b\">One clock.</div></div>"
                  "<p>" + rest + "</p>"),
       {{step, "Guide", "Guide"},
        {"The tray is cold, the paper white,\nthe lamp burns red all through the night;", "Guide", "Guide"},
        {"and when the image wakes at last,\nthe hour of waiting has gone past.", "Guide", "Guide"},
        {"Two trays.", "Guide", "Guide"},
        {step, "Guide", "Guide"},
        {"One lamp.", "Guide", "Guide"},
        {"One clock.", "Guide", "Guide"},
        {rest, "Guide", "Guide"}}},
      {"a heading under a heading, in a box of headings alone, is a line under it; beside text it is a heading",
       in_article("<hgroup><h2>Developing</h2><h3>What the first tray does</h3></hgroup><p>" + step + "</p>"
                  "<div><h2>Stopping</h2><h3>The second tray</h3><p>" + rest + "</p></div>"),
       {{"What the first tray does", "Guide > Developing", "Guide > Developing"},
        {step, "Guide > Developing", "Guide > Developing"},
        {rest, "Guide > Stopping > The second tray", "Guide > Stopping > The second tray"}}},
      {"a figure's paragraphs beside its caption, and its image's credit, which the figure shows",
       in_article("<figure><img src=tray.jpg alt=tray><p>" + step + "</p><p>Photo by Ann Lee for the Guide, 2019</p>"
                  "<figcaption>The first tray.</figcaption></figure>"
                  "<figure><img src=lamp.jpg alt=lamp><div><div>The safelight over the trays, seen from the door of "
                  "the darkroom</div><div>(A. Lee)</div></div></figure>"
                  "<figure><div>Keep a towel by the trays, and dry your hands before you touch the next sheet.</div>"
                  "</figure><p>" + rest + "</p>"),
       {{step, "Guide", "Guide"},
        {"Photo by Ann Lee for the Guide, 2019", "Guide", "Guide"},
        {"The first tray.", "Guide", "Guide"},
        {"The safelight over the trays, seen from the door of the darkroom", "Guide", "Guide"},
        {"(A. Lee)", "Guide", "Guide"},
        {"Keep a towel by the trays, and dry your hands before you touch the next sheet.", "Guide", "Guide"},
        {rest, "Guide", "Guide"}}},
      {"a declarative shadow root is read",
       in_article("<div><template shadowrootmode=\"open\"><p>" + step + "</p></template></div><p>" + rest + "</p>"
                  "<template><p>A template that is never shown.</p></template>"),
       {{step, "Guide", "Guide"}, {rest, "Guide", "Guide"}}},
      {"the rest of an article that stands only in noscript",
       in_article("<p>" + step + "</p><div id=\"more\"></div><noscript><p>" + rest + "</p><h2>Drying</h2>"
                  "<p>Hang the prints on a line overnight, face out, away from dust and the sun.</p></noscript>"
                  "<noscript><p>Please enable JavaScript.</p></noscript>"
                  "<noscript><img src=\"pixel.gif\"></noscript>"),
       {{step, "Guide", "Guide"},
        {rest, "Guide", "Guide"},
        {"Hang the prints on a line overnight, face out, away from dust and the sun.", "Guide > Drying",
         "Guide > Drying"}}},
      {"emphasis whose text begins or ends with a space",
       in_article("<p>Set the<strong> timer </strong>first, then<em> wait</em>.</p>"),
       {{"Set the **timer** first, then *wait*.", "Guide", "Guide"}}},
      {"a link whose text begins or ends with a space",
       in_article("<p>Order the<a href=\"/paper\"> fibre paper </a>today, or the<a href=\"/rc\"> resin paper</a>.</p>"
                  "<p>Read <a href=\"/a\">the guide</a> first,<a href=\"/b\"> then</a> the notes.</p>"),
       {{"Order the fibre paper today, or the resin paper.", "Guide", "Guide"},
        {"Read the guide first, then the notes.", "Guide", "Guide"}}},
      {"soft hyphens and zero-width spaces are not text",
       in_article("<h2 id=\"fix\">Fix\u00adier\u00adbad\u200b<a class=\"headerlink\" href=\"#fix\">\u00b6</a></h2>"
                  "<p>Das Fi\u00adxier\u00adbad h\u00e4lt das Bild\u200bfest.</p>"),
       {{"Das Fixierbad h\u00e4lt das Bildfest.", "Guide > Fixierbad", "Guide > Fixierbad"}}},
      {"a heading's permalink mark, beside a heading that links into the page",
       in_article("<h2 id=\"a\">Trays <a href=\"#a\">#</a></h2><p>" + step + "</p>"
                  "<h2><a href=\"#b\">Stop bath</a></h2><p>" + rest + "</p>"),
       {{step, "Guide > Trays", "Guide > Trays"}, {rest, "Guide > Stop bath", "Guide > Stop bath"}}},
      {"side notes inside a sentence",
       in_article("<p>The bath<aside>Any weak acid will do.</aside> stops the developer.</p>"
                  "<p>Rinse the print<label for=\"sn-1\" class=\"margin-toggle sidenote-number\"></label><input "
                  "type=\"checkbox\" id=\"sn-1\" class=\"margin-toggle\"><span class=\"sidenote\">Running water is "
                  "best.</span>for ten minutes.</p>"),
       {{"The bath", "Guide", "Guide"},
        {"Any weak acid will do.", "Guide", "Guide"},
        {"stops the developer.", "Guide", "Guide"},
        {"Rinse the print Running water is best. for ten minutes.", "Guide", "Guide"}}},
      {"a mail archive's quoted lines in code",
       in_article("<pre>On Monday Ann wrote:\n<i>&gt; Is the stop bath needed?\n</i><b>Yes</b>, for a cleaner print.</pre>"),
       {{"```\nOn Monday Ann wrote:\n> Is the stop bath needed?\nYes, for a cleaner print.\n```", "Guide", "Guide"}}},
      {"a filled form's boxes and buttons",
       in_article("<p>" + step + "</p><p><input type=checkbox name=fibre checked> Fibre paper "
                  "<input type=checkbox name=resin> Resin-coated paper</p><p><input type=radio name=t checked> Warm tone "
                  "<input type=radio name=t> Cold tone</p>"
                  "<ul><li><input type=checkbox checked> Trays cleaned</li><li><input type=checkbox> Tongs</li></ul>"),
       {{step, "Guide", "Guide"},
        {"[x] Fibre paper [ ] Resin-coated paper", "Guide", "Guide"},
        {"(x) Warm tone ( ) Cold tone", "Guide", "Guide"},
        {"- [x] Trays cleaned\n- [ ] Tongs", "Guide", "Guide"}}},
      {"a header line with code, and a line of links under its heading",
       in_article("<p>" + step + "</p><div class=\"t-dsc-line\"><div>Defined in header <code><a href=\"/vector\">"
                  "&lt;vector&gt;</a></code></div></div><h2>See also</h2><p><a href=\"/ls\">ls(1)</a>, "
                  "<a href=\"/cp\">cp(1)</a>, <a href=\"/mv\">mv(1)</a></p>"),
       {{step, "Guide", "Guide"},
        {"Defined in header `<vector>`", "Guide", "Guide"},
        {"ls(1), cp(1), mv(1)", "Guide > See also", "Guide > See also"}}},
      {"a box inside the article",
       in_article("<p>" + step + "</p><div class=\"box\"><h3>Safety</h3><p>Wear gloves: the developer stains skin and "
                  "can irritate it after long contact.</p></div><p>" + rest + "</p>"),
       {{step, "Guide", "Guide"},
        {"Wear gloves: the developer stains skin and can irritate it after long contact.", "Guide > Safety",
         "Guide > Safety"},
        {rest, "Guide > Safety", "Guide > Safety"}}},
      {"a review thread keeps who wrote each comment",
       in_article("<div class=\"review-thread\"><div class=\"review-note\"><div class=\"note-meta\"><strong>"
                  "ann</strong> wrote</div><div class=\"note-body\"><p>The stop bath step needs a timing.</p>"
                  "</div></div><div class=\"review-note\"><div class=\"note-meta\"><strong>ben</strong> wrote"
                  "</div><div class=\"note-body\"><p>Added thirty seconds in the next revision.</p></div></div></div>"),
       {{"**ann** wrote", "Guide", "Guide"},
        {"The stop bath step needs a timing.", "Guide", "Guide"},
        {"**ben** wrote", "Guide", "Guide"},
        {"Added thirty seconds in the next revision.", "Guide", "Guide"}}},
  };
  for (const auto& c : cases) {
    const Result<Extracted> extracted = extract(c.html, kUrl);
    ASSERT_TRUE(extracted.has_value()) << c.name << ": " << extracted.error().to_string();
    std::vector<Expected> expected = c.blocks;
    expected.insert(expected.begin(), {std::string(kGuideLead), "Guide", "Guide"});
    expect_blocks(extracted->blocks, expected, c.name);
  }
}

// Where the markup misleads the scoring, the article is still read whole and furniture still left
// out: each row a page and the blocks expected of it, with the neighbour its rule could break.
TEST(WebExtract, TheRegionIsFoundWhereTheMarkupMisleads) {
  const std::string one =
      "The harbour bridge opened to traffic again on Thursday morning, two years after engineers closed it when "
      "cracks were found in two of its steel supports.";
  const std::string two =
      "The repairs replaced both supports, the road surface and the lighting, at a cost far above the plan, and "
      "the council says the bridge should now last another fifty years.";
  const std::string three =
      "Checks will follow every spring, and the first of them, in April, will look again at the welds that failed, "
      "said the engineer who led the work.";
  const std::string four =
      "Traders on both banks said the queue this morning was the longest in years, and the ferry, which carried the "
      "bridge's traffic in the meantime, will keep running at weekends.";
  const auto paragraphs = [](std::initializer_list<std::string_view> texts) {
    std::string html;
    for (const std::string_view t : texts) html += "<p>" + std::string(t) + "</p>";
    return html;
  };
  const auto blocks = [](std::initializer_list<std::string_view> texts) {
    std::vector<Expected> out;
    for (const std::string_view t : texts) out.push_back({std::string(t), "Bridge", ""});
    return out;
  };
  const std::string head = "<title>Bridge</title>";
  const struct {
    std::string name;
    std::string html;
    std::vector<Expected> blocks;
  } cases[] = {
      {"a page wrapped in one form, beside a search form of its own",
       page(head, "<form id=page method=post><form action=/search><label>Search the site</label><input name=q></form>"
                  "<div class=main-article>" +
                      paragraphs({one, two, three}) + "</div></form>"),
       blocks({one, two, three})},
      {"an article inside boxes named like furniture, beside a cookie notice",
       page(head, "<div class=cookie-notice><p>This website uses cookies to improve your experience, and you can opt "
                  "out if you wish.</p></div><div class=\"wrapper header-style-2\"><div class=sticky-sidebar>"
                  "<div class=post>" +
                      paragraphs({one, two, three}) + "</div></div></div>"),
       blocks({one, two, three})},
      {"an article cut into boxes between advertisements",
       page(head, "<div class=chunks><div class=grid><div class=body>" + paragraphs({one, two, three}) +
                      "</div><div class=rail></div></div><div class=ad-row>Advertisement</div><div class=grid>"
                      "<div class=body>" +
                      paragraphs({four}) + "</div></div></div><div class=site-foot><p>" + four.substr(0, 60) +
                      "</p></div>"),
       blocks({one, two, three, "Advertisement", four})},
      {"the article's text only in the page's linked data",
       page(head + "<script type=\"application/ld+json\">{\"@context\":\"https://schema.org\",\"@graph\":[{\"@type\":"
                   "\"WebPage\"},{\"@type\":\"NewsArticle\",\"articleBody\":\"" +
                one + "\\n" + two + " [a] <b> |\"}]}</script>",
            "<div class=story><p>Advertisement</p></div>"),
       blocks({one, two + " [a] <b> |"})},
      {"the markup's article beside a shorter summary in the linked data",
       page(head + "<script type=\"application/ld+json\">{\"@type\":\"NewsArticle\",\"articleBody\":\"The bridge "
                   "reopened.\"}</script>",
            "<article>" + paragraphs({one, two}) + "</article>"),
       blocks({one, two})},
      {"the labels of a page's tabs, beside a paragraph that names them",
       page(head, "<main><p>" + one + "</p><p>Pick YAML, Python or the command line; each tab below sets the same "
                  "three retries.</p><div class=\"tabs\"><div role=\"tablist\"><a role=\"tab\" href=\"#yaml\">YAML</a>"
                  "<a role=\"tab\" href=\"#py\">Python</a><a role=\"tab\" href=\"#cli\">CLI</a></div>"
                  "<div role=\"tabpanel\" id=\"yaml\"><pre><code>retries: 3</code></pre></div><div role=\"tabpanel\" "
                  "id=\"py\"><pre><code>client(retries=3)</code></pre></div></div><p>" + two + "</p></main>"),
       blocks({one, "Pick YAML, Python or the command line; each tab below sets the same three retries.",
               "```\nretries: 3\n```", "```\nclient(retries=3)\n```", two})},
      {"a shop's recommendations and counters beside the product's text",
       page(head, "<main><h1>Bridge</h1><div class=\"product-description\">" + paragraphs({one, two}) +
                      "</div><div class=\"also-bought\"><h2>Customers also bought</h2><ul><li>Kettle, 24.99</li>"
                      "<li>Teapot, 19.99</li></ul></div><div class=\"page-views\">Page views this month: 1,204</div>"
                      "<div class=\"product-care\"><p>" + three + "</p></div></main>"),
       {{one, "Bridge", "Bridge"},
        {two, "Bridge", "Bridge"},
        {"- Kettle, 24.99\n- Teapot, 19.99", "Bridge > Customers also bought", "Bridge > Customers also bought"},
        {"Page views this month: 1,204", "Bridge > Customers also bought", "Bridge > Customers also bought"},
        {three, "Bridge > Customers also bought", "Bridge > Customers also bought"}}},
      {"a forum's posts with the signature and profile between them; the last profile, after the text, goes",
       page(head, "<div class=\"topic\"><div class=\"post\"><div class=\"postbody\"><div class=\"content\">" + one +
                      "</div><div class=\"signature\">Sent from my workshop, 73 de rivet_jo</div></div><dl "
                      "class=\"postprofile\"><dt><a href=\"/u/1\">rivet_jo</a></dt><dd>Member</dd><dd><strong>Posts:"
                      "</strong> 111</dd></dl></div><div class=\"post\"><div class=\"postbody\"><div class=\"content\">" +
                      two + "</div></div><dl class=\"postprofile\"><dt><a href=\"/u/2\">ada</a></dt><dd>Member</dd>"
                      "<dd><strong>Posts:</strong> 2,301</dd></dl></div></div>"),
       blocks({one, "Sent from my workshop, 73 de rivet_jo", "rivet_jo\n: Member\n: **Posts:** 111", two})},
      {"the site's furniture around and between the article's blocks (a skip link, a byline and a date line before "
       "the text, a copy button, a sign-up box and text put off the screen), beside an advertisement's label and "
       "photographs' credits, which the page shows between its blocks, and paragraphs that begin like a label, are "
       "named like a date or speak of subscribing",
       page(head, "<a href=#main class=skip>Skip to main content</a><article id=main><p class=byline>By Ann Lee"
                  "</p><div class=\"entry-date\">Updated 1:39 am, 20 November</div><p>" + one +
                      "</p><div class=\"ad slot\">Advertisement</div><figure><img src=b.jpg><figcaption><span class=sr-only>"
                      "Image caption</span> The bridge at dawn. <span class=credit>Photo: AP</span></figcaption></figure>"
                      "<div class=credit>Photo: Reuters</div><p>" + two + "</p><button>Copy</button><p>Share the costs, "
                      "said the council.</p><p class=candidate>Jo Park, 45, a teacher.</p><p><strong><br></strong>" +
                      three + "</p><div class=signup><p><i>Get the news in your inbox.</i></p><form><input type=email "
                      "name=address><button>Subscribe</button></form></div><p>Readers who subscribe to the paper read it "
                      "first.</p></article>"),
       blocks({one, "Advertisement", "The bridge at dawn. Photo: AP", "Photo: Reuters", two,
               "Share the costs, said the council.", "Jo Park, 45, a teacher.", three,
               "Readers who subscribe to the paper read it first."})},
  };
  for (const auto& c : cases) {
    const Result<Extracted> extracted = extract(c.html, kUrl);
    ASSERT_TRUE(extracted.has_value()) << c.name << ": " << extracted.error().to_string();
    expect_blocks(extracted->blocks, c.blocks, c.name);
  }
}

// Each page: its HTML, the words of text that must not come out, and the facts expected.
struct CorpusPage {
  std::string name;
  std::string html;
  std::vector<std::string> absent;
  std::string title;
  std::string meta;
};

const std::vector<CorpusPage>& corpus() {
  static const std::vector<CorpusPage> pages = {
      {"blog post",
       R"(<!doctype html><html><head><title>Growing tomatoes on a balcony | Green Corner</title></head><body>
<header class="site-header"><div class="logo">Green Corner</div>
<nav class="main-menu"><ul><li><a href="/">Home</a></li><li><a href="/about">About the gardener</a></li>
<li><a href="/archive">Archive of every season</a></li></ul></nav></header>
<div class="wrapper">
<div id="content" class="post">
<h1>Growing tomatoes on a balcony</h1>
<p>Tomatoes need sun, water and patience, and a balcony facing south gives them plenty of the first.
I started with three plants in large pots, each filled with a rich compost, and watered them every evening.</p>
<p>The first flowers came in June, small and yellow, and by the middle of July the first green fruit had set.
A little support, a bamboo cane or a string from the railing, keeps the stems from bending under the weight.</p>
<h2>Feeding and watering</h2>
<p>Once the fruit sets, a weekly feed of a potash-rich fertiliser helps, and the soil should never dry out completely,
because uneven watering splits the skins. In the hottest weeks I watered twice a day, early and late.</p>
<p>By September the harvest was generous: bowls of cherry tomatoes, sweet and warm from the sun, more than we could eat.</p>
<div class="share-buttons"><a href="https://social.example/share">Share on Chirper</a> <a href="mailto:?">Email this post</a></div>
</div>
<div class="sidebar"><h3>Popular posts</h3><ul><li><a href="/p/1">Winter herbs indoors</a></li>
<li><a href="/p/2">Composting in a flat</a></li></ul><p>Subscribe to the newsletter for monthly tips and seasonal reminders.</p></div>
</div>
<div id="comments"><h3>Comments</h3><div class="comment"><p>Lovely post, my own plants never did this well, thank you for the tips!</p></div></div>
<footer><p>Copyright Green Corner, all rights reserved. Powered by a static site generator.</p></footer>
</body></html>)",
       {"Popular posts", "Winter herbs", "Subscribe", "Lovely post", "Copyright", "About the gardener", "Share on"},
       "Growing tomatoes on a balcony", "{}"},
      {"news article",
       R"(<!doctype html><html><head><title>Harbour bridge reopens after repairs - The Daily Tide</title>
<meta property="og:title" content="Harbour bridge reopens after two years of repairs">
<meta property="og:site_name" content="The Daily Tide">
<meta name="author" content="Maria Jensen">
<meta property="article:published_time" content="2024-03-14T08:30:00Z">
</head><body>
<div id="top-nav" class="navigation"><a href="/">Front page</a> | <a href="/local">Local news</a> | <a href="/sport">Sport results</a></div>
<main>
<article class="story">
<h1>Harbour bridge reopens after two years of repairs</h1>
<p class="byline">By Maria Jensen, transport reporter</p>
<p><time datetime="2024-03-14T08:30:00Z">14 March 2024</time></p>
<p>The harbour bridge opened to traffic again on Thursday morning, two years after engineers closed it when cracks were found
in two of its steel supports. The first cars crossed shortly after six, greeted by a small crowd of early risers.</p>
<p>The repairs, which cost the city far more than planned, replaced both supports, the road surface and the lighting.
The council said the bridge should now last another fifty years, with checks every spring.</p>
<p>Local shop owners on the north side, who lost many customers while the bridge was closed, welcomed the news.
"It has been a long wait," said one baker, "but the queue this morning was the longest we have had in years."</p>
<div class="related-stories"><h4>Related stories</h4><ul><li><a href="/a">Ferry timetable changes announced</a></li>
<li><a href="/b">New cycle lanes for the old town</a></li></ul></div>
</article>
</main>
<div class="ad-slot ad"><p>Advertisement: buy the best umbrellas in town, cheap and sturdy, at our store.</p></div>
<footer class="site-footer"><p>The Daily Tide, printed and published in the harbour district since long ago.</p></footer>
</body></html>)",
       {"Front page", "Sport results", "Ferry timetable", "cycle lanes", "umbrellas", "printed and published"},
       "Harbour bridge reopens after two years of repairs",
       R"({"author":"Maria Jensen","site":"The Daily Tide","published":"2024-03-14T08:30:00Z"})"},
      {"documentation page",
       R"(<!doctype html><html><head><title>Configuring the cache - Widget Docs</title></head><body>
<nav class="toc"><ul><li><a href="#install">Installing the tool</a></li><li><a href="#cache">Configuring the cache</a></li></ul></nav>
<div class="document"><div class="body" role="main">
<h1>Configuring the cache</h1>
<p>The cache keeps the results of earlier builds, so that a build only redoes the work whose inputs changed.
It lives in a folder of its own, and its size is bounded by a setting, which this page explains in detail.</p>
<h2>Settings</h2>
<p>Every setting has a default, and each can be given in the configuration file or on the command line, where it wins.</p>
<table><tr><th>Setting</th><th>Default</th><th>Meaning</th></tr>
<tr><td>cache_dir</td><td>~/.cache/widget</td><td>where the cache lives</td></tr>
<tr><td>max_size</td><td>5G</td><td>the largest the cache may grow</td></tr></table>
<h2>Example</h2>
<p>A configuration file that moves the cache and makes it smaller, for a laptop with a small disk, looks like this:</p>
<pre><code>[cache]
cache_dir = "/var/tmp/widget"
max_size = "1G"
</code></pre>
<p>After changing the file, run the command <code>widget cache stats</code> to see the new limits take effect.</p>
</div></div>
<div class="footer">Built with a documentation generator. Found a mistake? Edit this page on the forge.</div>
</body></html>)",
       {"Installing the tool", "documentation generator", "Edit this page"},
       "Configuring the cache", "{}"},
  };
  return pages;
}

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) != 0 || u >= 0x80) {
      word += static_cast<char>(std::tolower(u));
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

TEST(WebExtract, CorpusAgainstReadability) {
  // The article's text as python3-readability finds it, one word a line.
  const std::string script = R"(
import sys, re
import lxml.html
from readability import Document
html = open(sys.argv[1], encoding="utf-8").read()
text = lxml.html.fromstring(Document(html).summary(html_partial=True)).text_content()
for word in re.findall(r"[^\W_]+", text):
    print(word.lower())
)";
  for (const CorpusPage& c : corpus()) {
    const Result<Extracted> extracted = extract(c.html, kUrl);
    ASSERT_TRUE(extracted.has_value()) << c.name << ": " << extracted.error().to_string();
    EXPECT_EQ(extracted->title, c.title) << c.name;
    EXPECT_EQ(orvex_json::to_string(orvex_json::Value(extracted->meta)), c.meta) << c.name;
    std::string ours;
    for (const Block& block : extracted->blocks) {
      ours += block.heading + "\n" + block.text + "\n";
      for (const std::string& absent : c.absent) {
        EXPECT_EQ(block.text.find(absent), std::string::npos) << c.name << ": " << absent << " in " << block.text;
      }
    }
    const std::vector<std::string> mine = words_of(ours);
    const std::set<std::string> ours_set(mine.begin(), mine.end());
    const std::optional<std::vector<std::string>> theirs =
        orvex_testing::script_lines(std::string(orvex_testing::kSystemPython) + " -c", script, c.html);
    ASSERT_TRUE(theirs.has_value()) << c.name << ": python3-readability did not run";
    ASSERT_FALSE(theirs->empty()) << c.name;
    std::size_t found = 0;
    std::string missing;
    for (const std::string& word : *theirs) {
      if (ours_set.contains(word)) {
        ++found;
      } else {
        missing += word + " ";
      }
    }
    EXPECT_GE(found * 10, theirs->size() * 9) << c.name << ": missing " << missing;
  }
}

// A page of each kind people add to a book, with the texts of its article in the order the page
// shows them.
struct KindPage {
  std::string name;
  std::string html;
  std::vector<std::string> in_order;
};

const std::vector<KindPage>& kind_pages() {
  static const std::vector<KindPage> pages = {
      {"forum thread",
       R"(<!doctype html><html><head><title>Why does my loop never end? - Ask Coders</title></head><body>
<nav class="top-bar"><a href="/">Ask Coders</a> <a href="/questions">Questions</a> <a href="/tags">Tags</a></nav>
<h1>Why does my loop never end?</h1>
<div class="question"><p>My loop counts up from zero but never stops, even though I compare the counter with ten on every pass. What am I missing?</p>
<pre><code class="language-python">i = 0
while i &lt; 10:
    print(i)</code></pre></div>
<div class="answer"><p>You never change the counter inside the loop, so the comparison with ten stays true forever. Add one to it at the end of each pass.</p>
<pre><code class="language-python">    i += 1</code></pre></div>
<div class="answer"><p>Also check the type of the counter: a text compared with a number may never equal ten, in some languages.</p></div>
<div class="sidebar"><h3>Related questions</h3><ul><li><a href="/q/1">How do loops work?</a></li></ul></div>
</body></html>)",
       {"Why does my loop never end?", "My loop counts up from zero", "```python\ni = 0\nwhile i < 10:\n    print(i)\n```",
        "You never change the counter", "```python\n    i += 1\n```", "Also check the type of the counter"}},
      {"encyclopedia article",
       R"(<!doctype html><html><head><title>Mass–energy equivalence - Open Encyclopedia</title></head><body>
<div id="mw-navigation"><a href="/">Main page</a> <a href="/random">Random article</a></div>
<div id="content" class="mw-body"><h1 id="firstHeading">Mass–energy equivalence</h1>
<div id="bodyContent" class="mw-body-content">
<table class="infobox"><tr><th colspan="2">Mass–energy equivalence</th></tr>
<tr><th>Field</th><td>Physics</td></tr><tr><th>Stated</th><td>1905</td></tr></table>
<p>In physics, <b>mass–energy equivalence</b> is the relationship between mass and energy in a system's rest frame, where the two quantities differ only by a multiplicative constant and the units of measurement.<sup class="reference"><a href="#cite_note-1">[1]</a></sup></p>
<p>The principle is described by the formula <math alttext="E = mc^2"><mi>E</mi><mo>=</mo><mi>m</mi><msup><mi>c</mi><mn>2</mn></msup></math>, where the speed of light is about 3.0 × 10<sup>8</sup> metres per second.</p>
<h2><span class="mw-headline" id="History">History</span><span class="mw-editsection"><span class="mw-editsection-bracket">[</span><a href="/w/index.php?title=Mass&amp;action=edit&amp;section=1">edit</a><span class="mw-editsection-bracket">]</span></span></h2>
<p>While writing on the electrodynamics of moving bodies, the physicist derived the relation in a short paper of three pages, published in the autumn of that year.<sup class="reference"><a href="#cite_note-2">[2]</a></sup></p>
<figure><img src="paper.jpg" alt="The paper"><figcaption>The first page of the paper of 1905.</figcaption></figure>
<h2><span class="mw-headline" id="References">References</span></h2>
<div class="reflist"><ol class="references">
<li id="cite_note-1"><span class="mw-cite-backlink"><a href="#cite_ref-1">^</a></span> <span class="reference-text">The rest frame is the frame in which the system is at rest.</span></li>
<li id="cite_note-2"><span class="mw-cite-backlink"><a href="#cite_ref-2">^</a></span> <span class="reference-text">Annals of Physics, volume 18, pages 639 to 641.</span></li>
</ol></div>
</div></div>
<div id="footer"><p>Text is available under an open licence; additional terms may apply.</p></div>
</body></html>)",
       {"Mass–energy equivalence", "| Mass–energy equivalence | Mass–energy equivalence |", "| Field | Physics |",
        "In physics, **mass–energy equivalence** is the relationship", "the units of measurement.\n",
        "the formula E = mc^2, where the speed of light is about 3.0 × 10^8 metres per second.", "History\n",
        "While writing on the electrodynamics", "The first page of the paper of 1905.", "References\n",
        "The rest frame is the frame", "Annals of Physics, volume 18"}},
      {"API reference",
       R"(<!doctype html><html><head><title>requests.get - HTTP for Coders</title></head><body>
<div class="document"><div class="body" role="main">
<h1>requests.get</h1>
<p>Sends a GET request to the address and returns the answer, following redirects unless told not to; every argument but the address is optional.</p>
<pre><code class="language-python">get(url, params=None, **kwargs)</code></pre>
<h2>Parameters</h2>
<table><thead><tr><th>Name</th><th>Type</th><th>Meaning</th></tr></thead>
<tbody><tr><td><code>url</code></td><td>str</td><td>the address to send the request to</td></tr>
<tr><td><code>params</code></td><td>dict | None</td><td>pairs added to the query, each key=value</td></tr></tbody></table>
<h2>Returns</h2>
<dl><dt><code>Response</code></dt><dd>The answer, with its status, headers and body.</dd></dl>
<p>Raises <code>Timeout</code> when the server does not answer within the time given by <code>timeout=</code>.</p>
</div></div>
<div class="footer">Built with a documentation generator.</div>
</body></html>)",
       {"requests.get", "Sends a GET request", "```python\nget(url, params=None, **kwargs)\n```", "Parameters\n",
        "| Name | Type | Meaning |", "| `params` | dict \\| None | pairs added to the query, each key=value |",
        "Returns\n", "`Response`\n: The answer, with its status", "Raises `Timeout` when"}},
      {"recipe",
       R"(<!doctype html><html><head><title>Rye bread | Baking at home</title></head><body>
<header class="site-header"><a href="/">Baking at home</a></header>
<article class="recipe"><h1>Rye bread</h1>
<p>A dense, sour loaf that keeps for a week, made over two days with a starter, rye flour and a little salt.</p>
<h2>Ingredients</h2>
<ul><li>500 g rye flour</li><li>10 g salt</li><li>400 ml water, warm</li></ul>
<h2>Method</h2>
<ol><li>Mix the starter with half the flour and water; leave it overnight.</li>
<li>Add the rest, knead briefly and shape:<ol type="a"><li>wet your hands,</li><li>round the dough.</li></ol></li>
<li>Bake at 230 °C for 50 minutes.</li></ol>
<p>Let it cool for a whole day before cutting, or the crumb stays sticky.</p>
</article>
<div class="comments"><p>I tried this and it was wonderful, thank you so much for sharing it!</p></div>
</body></html>)",
       {"Rye bread", "A dense, sour loaf", "Ingredients\n", "- 500 g rye flour\n- 10 g salt\n- 400 ml water, warm",
        "Method\n", "1. Mix the starter", "2. Add the rest, knead briefly and shape:\n   a. wet your hands,\n   b. round the dough.",
        "3. Bake at 230 °C for 50 minutes.", "Let it cool for a whole day"}},
      {"Q&A thread",
       R"(<!doctype html><html><head><title>How do I read a file in batches? - Ask Coders</title></head><body>
<header class="top-bar"><a href="/">Ask Coders</a> <a href="/questions">Questions</a></header>
<div id="content"><div id="question-header"><h1><a href="/q/7">How do I read a file in batches?</a></h1></div>
<div id="mainbar"><div class="question" id="question"><div class="post-layout"><div class="votecell"><div class="js-vote-count">12</div></div>
<div class="postcell"><div class="s-prose js-post-body"><p>I read a large file line by line, but I want to handle it in batches of a hundred lines. How can I do that without reading it all into memory?</p>
<pre><code>for line in f:
    handle(line)</code></pre></div>
<div class="post-signature"><div class="user-info"><a href="/u/1">rivet_jo</a><div class="-flair"><span class="reputation-score">111</span></div></div></div></div>
<div class="comments"><ul class="comments-list"><li class="comment"><div class="comment-body"><span class="comment-copy">Which version of the language do you use?</span> – <a class="comment-user" href="/u/2">ada</a></div></li></ul></div></div></div>
<div id="answers"><h2>3 Answers</h2>
<div class="answer accepted-answer"><div class="post-layout"><div class="votecell">30</div><div class="answercell"><div class="s-prose js-post-body"><p>Take slices of the iterator until one comes back empty; the walrus operator keeps the loop short.</p>
<pre><code>while (batch := list(islice(it, n))):
    handle(batch)</code></pre></div></div>
<div class="comments"><ul class="comments-list"><li class="comment"><span class="comment-copy">This is the cleanest way, thank you.</span></li></ul></div></div></div>
<div class="answer"><div class="post-layout"><div class="answercell"><div class="s-prose js-post-body"><p>Use reversed(readings) if you only loop.</p></div></div></div></div>
<div class="answer"><div class="post-layout"><div class="answercell"><div class="s-prose js-post-body"><p>Read the lines into a buffer and hand it on each time it holds a hundred of them; hand on what is left at the end.</p></div></div>
<div class="comments"><ul class="comments-list"><li class="comment"><span class="comment-copy">Simple, and it works on any version.</span></li></ul></div></div></div>
</div></div>
<div id="sidebar"><h3>Linked</h3><ul><li><a href="/q/2">How do I read a file?</a></li></ul></div></div>
</body></html>)",
       {"How do I read a file in batches?", "I read a large file line by line", "```\nfor line in f:\n    handle(line)\n```",
        "Which version of the language do you use?", "Take slices of the iterator",
        "```\nwhile (batch := list(islice(it, n))):\n    handle(batch)\n```", "This is the cleanest way, thank you.",
        "Use reversed(readings) if you only loop.", "Read the lines into a buffer", "Simple, and it works on any version."}},
      {"recipe card",
       R"(<!doctype html><html><head><title>Brown butter cookies | Sweet Kitchen</title></head><body>
<header class="site-header"><a href="/">Sweet Kitchen</a></header>
<article class="post"><h1 class="entry-title">Brown butter cookies</h1>
<div class="entry-content"><p>These cookies take their nutty taste from butter browned in a pan, and they keep for a week in a tin, if they last that long.</p>
<div class="wprm-recipe-container"><div class="wprm-recipe"><h2 class="wprm-recipe-name">Brown butter cookies</h2>
<div class="wprm-recipe-meta-container"><span class="wprm-recipe-time">Prep 20 min</span> · <span>Bake 11 min</span> · <span>Makes 18 cookies</span></div>
<div class="wprm-recipe-ingredients-container"><h3 class="wprm-recipe-header">Ingredients</h3><ul class="wprm-recipe-ingredients"><li>225 g butter</li><li>200 g brown sugar</li><li>1 egg</li></ul></div>
<div class="wprm-recipe-instructions-container"><h3 class="wprm-recipe-header">Instructions</h3><ol class="wprm-recipe-instructions"><li>Brown the butter in a pan and let it cool.</li><li>Mix in the sugar and the egg, then bake at 180 °C.</li></ol></div>
</div></div></div></article>
<div class="comments"><p>Made these twice already, they are wonderful and my children love them!</p></div>
</body></html>)",
       {"Brown butter cookies", "These cookies take their nutty taste", "Prep 20 min · Bake 11 min · Makes 18 cookies",
        "Ingredients\n", "- 225 g butter\n- 200 g brown sugar\n- 1 egg", "Instructions\n", "1. Brown the butter in a pan",
        "2. Mix in the sugar and the egg"}},
      {"language reference page",
       R"(<!doctype html><html><head><title>std::sort - reference</title></head><body>
<div id="mw-head"><a href="/">Reference</a> <a href="/w/cpp">C++</a></div>
<div id="content"><h1 id="firstHeading" class="firstHeading">std::sort</h1>
<div id="bodyContent"><div class="mw-content-ltr">
<table class="t-dcl-begin"><tbody><tr class="t-dsc-header"><td><div>Defined in header <code><a href="../header/algorithm.html">&lt;algorithm&gt;</a></code></div></td><td></td></tr>
<tr class="t-dcl"><td><span class="mw-geshi cpp source-cpp">template&lt; class RandomIt &gt;<br>void sort( RandomIt first, RandomIt last );</span></td><td>(1)</td></tr></tbody></table>
<p>Sorts the elements in the range [first, last) in non-descending order. The order of equal elements is not guaranteed to be preserved.</p>
<h3>Parameters</h3><p>first, last - the range of elements to sort, given as random-access iterators.</p>
<h3>Complexity</h3><p>O(N·log(N)) comparisons, where N is the distance between first and last.</p>
</div></div></div>
<div id="footer"><p>This page was last modified on 2 January.</p></div></body></html>)",
       {"std::sort", "Defined in header `<algorithm>`", "void sort( RandomIt first, RandomIt last );",
        "Sorts the elements in the range [first, last)", "Parameters\n", "first, last - the range", "Complexity\n",
        "O(N·log(N)) comparisons"}},
      {"article with a figure holding a table",
       R"(<!doctype html><html><head><title>Rents rise again in the harbour district | The Daily Tide</title></head><body>
<nav class="main-nav"><a href="/">Front page</a> <a href="/local">Local</a></nav>
<article><h1>Rents rise again in the harbour district</h1>
<p>Rents in the harbour district rose for the third year running, the council's figures show, faster than anywhere else in the city.</p>
<figure class="data-table"><table><thead><tr><th>Year</th><th>Average rent</th></tr></thead><tbody><tr><td>2024</td><td>910</td></tr><tr><td>2025</td><td>985</td></tr></tbody></table>
<figcaption>Average monthly rent, in euros.</figcaption></figure>
<p>Tenants' groups asked the council to cap increases, which it said it would consider in the spring.</p>
</article>
<footer><p>The Daily Tide, printed in the harbour district.</p></footer></body></html>)",
       {"Rents rise again in the harbour district", "Rents in the harbour district rose",
        "| Year | Average rent |\n| --- | --- |\n| 2024 | 910 |\n| 2025 | 985 |", "Average monthly rent, in euros.",
        "Tenants' groups asked the council"}},
      {"changelog",
       R"(<!doctype html><html><head><title>Changelog - packer</title></head><body>
<main><h1>Changelog</h1>
<h2>2.1.0 - 2024-05-01</h2>
<ul><li>New --threads option, to pack with several threads at once.</li><li>Fixed: <code>--dry-run</code> no longer writes the index &amp; the cache.</li></ul>
<h2>2.0.0 - 2024-01-15</h2>
<p>Breaking: the config file moved to <code>~/.config/packer/config.toml</code>, and old files are read once, then renamed.</p>
<ul><li>Dropped support for the old archive format, which nothing has written since 2019.</li></ul>
</main></body></html>)",
       {"Changelog", "2.1.0 - 2024-05-01\n", "- New --threads option", "- Fixed: `--dry-run` no longer writes the index & the cache.",
        "2.0.0 - 2024-01-15\n", "Breaking: the config file moved", "- Dropped support for the old archive format"}},
      {"news article with its headline in a header",
       R"(<!doctype html><html><head><title>Harbour bridge reopens after repairs | The Daily Tide</title></head><body>
<div class="navigation"><a href="/">Front page</a> | <a href="/local">Local</a></div>
<article><header><h1>Harbour bridge reopens after repairs</h1><p class="byline">By Maria Jensen</p></header>
<div class="story-body">
<p>The harbour bridge opened to traffic again on Thursday morning, two years after engineers closed it when cracks were found in two of its steel supports.</p>
<blockquote><p>"It has been a long wait, but the queue this morning was the longest we have had in years," said one baker.</p></blockquote>
<p>The council said the bridge should now last another fifty years, with checks every spring.</p>
</div></article>
<footer><p>The Daily Tide, printed in the harbour district.</p></footer>
</body></html>)",
       {"Harbour bridge reopens after repairs", "The harbour bridge opened to traffic again", "> \"It has been a long wait",
        "The council said the bridge"}},
  };
  return pages;
}

TEST(WebExtract, EachKindOfPageKeepsItsTextInOrder) {
  for (const KindPage& p : kind_pages()) {
    const Result<Extracted> extracted = extract(p.html, kUrl);
    ASSERT_TRUE(extracted.has_value()) << p.name << ": " << extracted.error().to_string();
    std::string read;
    std::string last_heading;
    for (const Block& block : extracted->blocks) {
      if (block.heading != last_heading) {
        read += block.heading + "\n";
        last_heading = block.heading;
      }
      read += block.text + "\n\n";
    }
    std::size_t at = 0;
    for (const std::string& text : p.in_order) {
      const std::size_t found = read.find(text, at);
      EXPECT_NE(found, std::string::npos) << p.name << ": \"" << text << "\" not found in order in\n" << read;
      if (found != std::string::npos) at = found + text.size();
    }
  }
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The link of each passage's citation lands: its text fragment holds words the page shows, one
// after another as the page shows them (the page's text as a browser's DOM gives it, its white
// space runs as one space), and none of the fragment's own marks is left bare.
TEST(WebExtract, CitationFragmentsAreTextThePageShows) {
  const std::string script = R"(
import sys, re
import lxml.html
body = lxml.html.fromstring(open(sys.argv[1], encoding="utf-8").read()).find("body")
print(re.sub(r"\s+", " ", body.text_content()))
)";
  std::vector<std::pair<std::string, std::string>> pages;
  for (const KindPage& p : kind_pages()) pages.emplace_back(p.name, p.html);
  pages.emplace_back("marks of every kind", page("<title>Marks</title>",
                                                 "<article><h1>Marks</h1><p>#include &lt;vector&gt; pulls a_b->c [i] in.</p>"
                                                 "<p>* not a list, &amp; more, and, commas</p>"
                                                 "<ul><li>- a dash item</li></ul><p>snake_case and a_1 are text.</p>"
                                                 "<table><tr><th>a | b</th><th>c</th></tr><tr><td>d</td><td>e</td></tr></table>"
                                                 "<p>x<sup>2</sup> grows, and so on.</p></article>"));
  pages.emplace_back("stars of the page", page("<title>Stars</title>",
                                                "<article><h1>Stars</h1><p>2*3 is six, a*b is ab and 5 * 3 is 15.</p>"
                                                "<p><b>Note</b>: <em>see</em> the 2*3 rule, and <b>bold <i>in</i></b> it.</p>"
                                                "<ul><li>x*y first</li></ul><h2>Blanks</h2><p>Fill in the _ blank.</p></article>"));
  // A table too long for one passage: each part begins with the table's header again.
  std::string rows;
  for (int i = 0; i < 120; ++i) {
    rows += "<tr><td>Stop " + std::to_string(i) + " by the old mill road</td><td>" + std::to_string(6 + i % 12) +
            ":" + std::to_string(10 + i % 50) + " daily, and on holidays</td></tr>";
  }
  pages.emplace_back("a long table", page("<title>Timetable</title>", "<article><h1>Timetable</h1><table><thead><tr>"
                                                                     "<th>Stop</th><th>Leaves</th></tr></thead>" +
                                                                         rows + "</table></article>"));
  for (const auto& [name, html] : pages) {
    const std::optional<std::vector<std::string>> visible =
        orvex_testing::script_lines(std::string(orvex_testing::kSystemPython) + " -c", script, html);
    ASSERT_TRUE(visible.has_value() && visible->size() == 1) << name << ": python3-lxml did not run";
    const Result<Extracted> extracted = extract(html, kUrl);
    ASSERT_TRUE(extracted.has_value()) << name;
    sb_domain::model::Source source;
    source.kind = sb_domain::model::Kind::Web;
    source.origin = std::string(kUrl);
    for (const sb_domain::model::Chunk& chunk :
         sb_domain::chunking::chunk_blocks("src", sb_domain::model::Kind::Web, extracted->blocks)) {
      const std::string link = sb_domain::cite::deep_link(source, chunk);
      const std::size_t at = link.find("#:~:text=");
      ASSERT_NE(at, std::string::npos) << name << ": " << chunk.text;
      if (name == "a long table") {
        EXPECT_TRUE(chunk.text.starts_with("| Stop | Leaves |\n| --- | --- |\n| Stop ")) << chunk.text.substr(0, 80);
      }
      const std::string_view encoded = std::string_view(link).substr(at + 9);
      EXPECT_EQ(encoded.find_first_of("-&,"), std::string_view::npos) << name << ": " << link;
      const std::string words = percent_decoded(encoded);
      EXPECT_NE(visible->front().find(words), std::string::npos)
          << name << ": \"" << words << "\" of the passage \"" << chunk.text << "\" is not on the page";
    }
  }
}

TEST(WebExtract, DeepAndLargePagesFinish) {
  // 100,000 nested elements: the parse caps the depth and every walk keeps its own stack.
  std::string deep = "<html><body>";
  for (int i = 0; i < 100'000; ++i) deep += "<div>";
  deep += "<p>The text at the bottom of a very deep page, long enough, with a comma, to score.</p>";
  for (int i = 0; i < 100'000; ++i) deep += "</div>";
  deep += "</body></html>";
  const Result<Extracted> nested = extract(deep, kUrl);
  ASSERT_TRUE(nested.has_value()) << nested.error().to_string();
  EXPECT_EQ(nested->blocks.back().text, "The text at the bottom of a very deep page, long enough, with a comma, to score.");

  // 20 MiB of paragraphs.
  std::string large = "<html><head><title>Large</title></head><body><article>";
  const std::string paragraph =
      "<p>A paragraph of a very large page, with commas, clauses and enough words to be scored as text.</p>\n";
  while (large.size() < (std::size_t{20} << 20)) large += paragraph;
  large += "</article></body></html>";
  const Result<Extracted> big = extract(large, kUrl);
  ASSERT_TRUE(big.has_value()) << big.error().to_string();
  EXPECT_GT(big->blocks.size(), std::size_t{100'000});
  EXPECT_EQ(big->title, "Large");

  // Cells that claim to span as far as markup lets them: the table writes a few places for each
  // cell the page has, not the grid they claim.
  std::string spans = "<html><body><article><p>" + paragraph + "</p><table>";
  for (int i = 0; i < 2'000; ++i) spans += "<tr><td colspan=5000 rowspan=70000>wide and tall</td><td>x</td></tr>";
  spans += "</table></article></body></html>";
  const Result<Extracted> spanned = extract(spans, kUrl);
  ASSERT_TRUE(spanned.has_value()) << spanned.error().to_string();
  std::size_t written = 0;
  for (const Block& block : spanned->blocks) written += block.text.size();
  EXPECT_LT(written, spans.size() * 16);
}

}  // namespace
}  // namespace sb_ingest::web
