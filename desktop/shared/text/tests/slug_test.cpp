#include "desktop/shared/text/slug.h"

#include <gtest/gtest.h>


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

}  // namespace
}  // namespace orvex_desktop_text
