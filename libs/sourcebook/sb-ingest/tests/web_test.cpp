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
    EXPECT_EQ(orvex_json::to_string(orvex_json::Value(blocks[i].locator)),
              R"({"section":")" + expected[i].section + R"(","para":)" + std::to_string(i + 1) + "}")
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
      // An escaped "#" that begins a text line (or a list item) reads as the "#" itself.
      {"\\# not a heading\n\n## Real\n\nx\n\\# y\n\n- \\# item \\#",
       {{"# not a heading", "Title", ""}, {"x\n# y", "Real", "Real"}, {"- # item \\#", "Real", "Real"}}},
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
      // Only images and figures.
      page("", "<figure><img src=a.png><figcaption>A caption of a picture, long enough to count</figcaption></figure>"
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
      "<aside>aside text</aside><figure>figure text</figure><template>template text</template>"
      "<nav>navigation text</nav>"
      "</article>");
  const Result<Extracted> extracted = extract(html, "https://example.com/guide/page");
  ASSERT_TRUE(extracted.has_value()) << extracted.error().to_string();
  expect_blocks(extracted->blocks,
                {
                    {"First paragraph, with a relative link, an  anchor, and a note and word.", "Main *title*",
                     "Main *title*"},
                    {"A cited claim. And a bracketed link.", "Main *title*", "Main *title*"},
                    {"- apple, the first fruit", "Main *title* > Lists", "Main *title* > Lists"},
                    {"- banana", "Main *title* > Lists", "Main *title* > Lists"},
                    {"1. one", "Main *title* > Lists", "Main *title* > Lists"},
                    {"2. two", "Main *title* > Lists", "Main *title* > Lists"},
                    {"Text that stays under Lists, since the empty heading leaves nothing.", "Main *title* > Lists",
                     "Main *title* > Lists"},
                    {"A card whose paragraphs", "Main *title* > Lists", "Main *title* > Lists"},
                    {"are a link.", "Main *title* > Lists", "Main *title* > Lists"},
                    {"Kept here.", "Main *title* > Left out", "Main *title* > Left out"},
                },
                "forms");
  // Before the links are stripped: targets read against the page's address, an anchor as written.
  const std::string markdown = read_article(orvex_html::parse(html), "https://example.com/guide/page").markdown;
  EXPECT_NE(markdown.find("[relative link](https://example.com/docs/x)"), std::string::npos) << markdown;
  EXPECT_NE(markdown.find("[1](#fn1)"), std::string::npos) << markdown;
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
       {{"- # first step", "Install guide", "Install guide"}, {"- second step", "Install guide", "Install guide"}}},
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
}

}  // namespace
}  // namespace sb_ingest::web
