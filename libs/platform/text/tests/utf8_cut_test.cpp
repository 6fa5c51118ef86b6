#include "libs/platform/text/utf8_cut.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <string_view>

namespace orvex_text {
namespace {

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
}  // namespace orvex_text
