#include "desktop/shared/text/slug.h"

#include <gtest/gtest.h>

#include "desktop/shared/text/utf8_cut.h"

namespace orvex_desktop_text {
namespace {

TEST(SlugTest, Of) {
  struct Case {
    std::string_view text, slug;
  } cases[] = {
      {"Hello, World!", "hello-world"},
      {"  --a -- - b--  ", "a-b"},
      {"", ""},
      {"?!-- ...", ""},
      {"Release 2.0", "release-2-0"},
      {"ÀÉÎ Ωmega", "àéî-ωmega"},
      {"İstanbul", "i\u0307stanbul"},  // one letter whose lower case is two characters
      {"Σ", "σ"},
      {"日本語テキスト", "日本語テキスト"},
      {"x²½", "x²½"},         // numeric characters other than digits
      {"a😀b", "a-b"},         // a symbol separates
      {"a\377\303b", "a-b"},  // bytes that are not UTF-8 separate, and never reach the slug
  };
  for (const Case& c : cases) EXPECT_EQ(slug::of(c.text), c.slug) << c.text;
}

TEST(SlugTest, BoundedCountsCharactersAndDropsEdgeHyphens) {
  struct Case {
    std::string_view text;
    std::size_t max;
    std::string_view slug;
  } cases[] = {
      {"Hello, World!", 6, "hello"},  // the cut falls right after the hyphen
      {"Hello, World!", 7, "hello-w"},
      {"Hello, World!", 0, ""},
      {"Hello, World!", 100, "hello-world"},
      {"ééé-ü", 2, "éé"},  // characters, not bytes
      {"ab ü", 4, "ab-ü"},
      {"İx", 1, "i"},  // a cut may fall inside a letter's lower-case form
  };
  for (const Case& c : cases) EXPECT_EQ(slug::bounded(c.text, c.max), c.slug) << c.text << " " << c.max;
}

TEST(Utf8CutTest, FloorCharBoundary) {
  const std::string_view two = "éb";
  const std::string_view mixed = "a\xE2\x82\xAC\xF0\x9F\x98\x80";  // a € 😀
  struct Case {
    std::string_view text;
    std::size_t at, floor;
  } cases[] = {
      {two, 0, 0},   {two, 1, 0},   {two, 2, 2},   {two, 3, 3},        {two, 99, 3}, {mixed, 2, 1}, {mixed, 3, 1},
      {mixed, 4, 4}, {mixed, 7, 4}, {mixed, 8, 8}, {"\x80\x80", 1, 0}, {"", 0, 0},   {"", 5, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(floor_char_boundary(c.text, c.at), c.floor) << c.at;
}

TEST(Utf8CutTest, PrefixAndTruncateNeverSplitACharacter) {
  const std::string text = "a\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a € 😀 z, 9 bytes
  const std::size_t boundaries[] = {0, 1, 1, 1, 4, 4, 4, 4, 8, 9, 9};
  for (std::size_t n = 0; n < std::size(boundaries); ++n) {
    EXPECT_EQ(prefix_on_char_boundary(text, n), std::string_view(text).substr(0, boundaries[n])) << n;
    std::string cut = text;
    EXPECT_EQ(truncate_bytes_on_char_boundary(cut, n), n < text.size()) << n;
    EXPECT_EQ(cut, text.substr(0, boundaries[n])) << n;
  }
  EXPECT_EQ(prefix_on_char_boundary("éb", 1), "");
}

}  // namespace
}  // namespace orvex_desktop_text
