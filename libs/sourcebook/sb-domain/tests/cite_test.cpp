#include "libs/sourcebook/sb-domain/cite.h"

#include <gtest/gtest.h>

#include <string>

#include "libs/platform/json/json.h"

namespace sb_domain::cite {
namespace {

using model::Kind;

model::Source source(Kind kind) {
  model::Source s;
  s.id = "src_a";
  s.kind = kind;
  s.title = "Title";
  s.origin = "https://example.org/page";
  s.meta.push_back("video_id", orvex_json::Value("dQw4w9WgXcQ"));
  return s;
}

model::Chunk chunk(std::string_view locator, std::string text = "text", std::string heading = "") {
  model::Chunk c;
  c.id = "src_a:4";
  c.source_id = "src_a";
  c.seq = 4;
  c.text = std::move(text);
  c.heading = std::move(heading);
  c.locator = orvex_json::from_text<orvex_json::Object>(locator).value();
  return c;
}

TEST(LocatorLabelTest, ByKind) {
  const struct {
    Kind kind;
    const char* locator;
    const char* heading;
    const char* label;
  } cases[] = {
      {Kind::Pdf, R"({"page_start":3,"page_end":3})", "", "p. 3"},
      {Kind::Pdf, R"({"page_start":3,"page_end":5})", "", "pp. 3\u20135"},
      {Kind::Pdf, R"({"page_start":3})", "", "p. 3"},
      {Kind::Pdf, R"({"page_start":3,"page_end":null})", "", "p. 3"},
      {Kind::Pdf, R"({"page_start":2.5,"page_end":4})", "", "pp. 2.5\u20134"},
      {Kind::Pdf, R"({"page_start":2.0,"page_end":"iv"})", "", "pp. 2\u2013iv"},
      {Kind::Pdf, "{}", "", "p. ?"},
      {Kind::Youtube, R"({"start":75.9,"end":3725})", "", "1:15\u20131:02:05"},
      {Kind::Youtube, R"({"start":"x"})", "", "0:00\u20130:00"},
      {Kind::Web, R"({"section":"A > B"})", "H", "A > B"},
      {Kind::Web, R"({"section":""})", "H", "H"},
      {Kind::Web, R"({"section":""})", "", "page"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(locator_label(source(c.kind), chunk(c.locator, "t", c.heading)), c.label) << c.locator;
  }
}

TEST(DeepLinkTest, ByKind) {
  const struct {
    Kind kind;
    const char* locator;
    const char* text;
    const char* link;
  } cases[] = {
      {Kind::Web, "{}", "## The *quick* brown fox, jumps over the lazy dog",
       "https://example.org/page#:~:text=The%20quick%20brown%20fox%2C%20jumps%20over"},
      {Kind::Web, "{}", "## **[_`>`_]** #", "https://example.org/page"},
      {Kind::Web, "{}", "café [1]", "https://example.org/page#:~:text=caf%C3%A9%20%5B1%5D"},
      {Kind::Web, "{}", "  one\u00a0two\u3000three  four five six", "https://example.org/page#:~:text=one%20two%20three%20four%20five%20six"},
      {Kind::Web, "{}", "one two three four five six seven eight", "https://example.org/page#:~:text=one%20two%20three%20four%20five%20six"},
      {Kind::Web, "{}", "one\ntwo ", "https://example.org/page#:~:text=one%20two"},
      // Emphasis and code marks inside a word join its halves; marks alone between white space make
      // no word; an identifier's "_" is its own.
      {Kind::Web, "{}", "fo*o* b_a_r # > ` one\vtwo\fthree\rfour", "https://example.org/page#:~:text=foo%20b_a_r%20one%20two%20three%20four"},
      // A "*" the writer did not pair around text is the page's own.
      {Kind::Web, "{}", "2*3 is six and a*b is ab", "https://example.org/page#:~:text=2%2A3%20is%20six%20and%20a%2Ab%20is"},
      {Kind::Web, "{}", "5 * 3 = 15", "https://example.org/page#:~:text=5%20%2A%203%20%3D%2015"},
      {Kind::Web, "{}", "**Note**: *see* the 2*3 rule", "https://example.org/page#:~:text=Note%3A%20see%20the%202%2A3%20rule"},
      {Kind::Web, "{}", "***both*** and **a *b***", "https://example.org/page#:~:text=both%20and%20a%20b"},
      {Kind::Web, "{}", "fill in the _ blank or ___", "https://example.org/page#:~:text=fill%20in%20the%20_%20blank%20or"},
      {Kind::Web, "{}", "___\nruled off", "https://example.org/page#:~:text=___%20ruled%20off"},
      // The marks a line begins with are no words of the page, nor is a table's syntax; the fragment
      // stays in the page's first block, and its own marks "-", "&" and "," are encoded.
      {Kind::Web, "{}", "- New --threads option\n- Fixed & done", "https://example.org/page#:~:text=New%20%2D%2Dthreads%20option"},
      {Kind::Web, "{}", "> 1. #include a->b, [i] `x_y` c&d", "https://example.org/page#:~:text=%23include%20a%2D%3Eb%2C%20%5Bi%5D%20x_y%20c%26d"},
      // Of a table with a header, its body's first cell: a part of a long table begins with the
      // header again.
      {Kind::Web, "{}", "| Name | Type |\n| --- | --- |\n| a \\| b | c |", "https://example.org/page#:~:text=a%20%7C%20b"},
      {Kind::Web, "{}", "| Name | Type |\n| --- | --- |", "https://example.org/page#:~:text=Name"},
      {Kind::Web, "{}", "> | Name | Type |\n> | :-- | --: |\n> | | left empty |", "https://example.org/page#:~:text=left%20empty"},
      {Kind::Web, "{}", "| a \\| b | c |", "https://example.org/page#:~:text=a%20%7C%20b"},
      // A header of empty cells is still the header; a row of empty cells is no line under one.
      {Kind::Web, "{}", "|  |  |\n|---|---|\n| Cell | other |", "https://example.org/page#:~:text=Cell"},
      {Kind::Web, "{}", "| Name | Type |\n|  |  |\n| a | b |", "https://example.org/page#:~:text=Name"},
      {Kind::Web, "{}", "Flour\n: Wheat", "https://example.org/page#:~:text=Flour"},
      {Kind::Web, "{}", "```python\nprint(x)  # * here\n```", "https://example.org/page#:~:text=print%28x%29%20%23%20%2A%20here"},
      // A line of backticks whose words hold a backtick opens no code block; code indented four
      // spaces is no fence's.
      {Kind::Web, "{}", "```a`b` and more", "https://example.org/page#:~:text=ab%20and%20more"},
      {Kind::Web, "{}", "    ```\nplain words", "https://example.org/page#:~:text=plain%20words"},
      // A superscript's mark ends the words, or is passed over first.
      {Kind::Web, "{}", "10^19 kg is H_2O and x^2 more", "https://example.org/page#:~:text=kg%20is"},
      {Kind::Web, "{}", "first line\nsecond line", "https://example.org/page#:~:text=first%20line%20second%20line"},
      {Kind::Web, "{}", "one\n\ntwo", "https://example.org/page#:~:text=one"},
      {Kind::Web, "{}", "a\xff b \xe2\x82", "https://example.org/page#:~:text=a%EF%BF%BD%20b%20%EF%BF%BD"},
      {Kind::Web, "{}", "\xc3 ## \x80x", "https://example.org/page#:~:text=%EF%BF%BD%20%EF%BF%BDx"},
      {Kind::Pdf, R"({"page_start":0})", "t", "/api/sources/src_a/file#page=1"},
      {Kind::Pdf, "{}", "t", "/api/sources/src_a/file#page=1"},
      {Kind::Pdf, R"({"page_start":7.9})", "t", "/api/sources/src_a/file#page=7"},
      {Kind::Youtube, R"({"start":0})", "t", "https://www.youtube.com/watch?v=dQw4w9WgXcQ"},
      {Kind::Youtube, R"({"start":12.7})", "t", "https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=12s"},
      {Kind::Youtube, R"({"start":"12"})", "t", "https://www.youtube.com/watch?v=dQw4w9WgXcQ"},
  };
  for (const auto& c : cases) EXPECT_EQ(deep_link(source(c.kind), chunk(c.locator, c.text)), c.link) << c.text;
}

TEST(ExcerptTest, CutsAtTheLimitThenAWord) {
  std::string words;
  while (words.size() < 700) words += "abcdefghi ";  // 10-character words
  const std::string cut = excerpt(words, 600);
  EXPECT_EQ(cut, words.substr(0, 599) + "\u2026");
  EXPECT_EQ(excerpt(words.substr(0, 600), 600), words.substr(0, 600));
  EXPECT_EQ(excerpt("abcdef", 3), "abc\u2026");
  EXPECT_EQ(excerpt("ab cd ef", 5), "ab\u2026");
}

TEST(NumAndSecondsTest, Forms) {
  const auto locator =
      orvex_json::from_text<orvex_json::Object>(R"({"i":12,"n":-3,"f":12.5,"w":3.0,"t":"iv","b":true,"z":null})").value();
  const struct {
    const char* key;
    const char* text;
  } cases[] = {{"i", "12"}, {"n", "-3"}, {"f", "12.5"}, {"w", "3"}, {"t", "iv"}, {"b", "?"}, {"z", "?"}, {"x", "?"}};
  for (const auto& c : cases) EXPECT_EQ(num(locator, c.key), c.text) << c.key;
  EXPECT_EQ(format_seconds(std::nullopt), "0:00");
  EXPECT_EQ(format_seconds(7.9), "0:07");
  EXPECT_EQ(format_seconds(725), "12:05");
  EXPECT_EQ(format_seconds(3723), "1:02:03");
}

TEST(CitationTest, FillsEveryShownField) {
  const auto c = citation(3, chunk(R"({"page_start":2,"page_end":2})", "Some text"), source(Kind::Pdf));
  EXPECT_EQ(orvex_json::to_json(c),
            R"({"n":3,"chunk_id":"src_a:4","source_id":"src_a","source_title":"Title","kind":"pdf",)"
            R"("locator":{"page_start":2,"page_end":2},"label":"p. 2","excerpt":"Some text",)"
            R"("url":"/api/sources/src_a/file#page=2","origin":"https://example.org/page","seq":4})");
}

}  // namespace
}  // namespace sb_domain::cite
