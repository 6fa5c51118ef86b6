#include "libs/platform/text/white_space.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include <gtest/gtest.h>

namespace orvex_text {
namespace {

// The White_Space property's code points (PropList.txt); nothing else is white space, in ASCII or
// beyond it.
TEST(WhiteSpace, ExactlyTheWhiteSpaceProperty) {
  constexpr char32_t kListed[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                                  0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                  0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  std::size_t found = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    const bool listed = std::find(std::begin(kListed), std::end(kListed), c) != std::end(kListed);
    ASSERT_EQ(is_white_space(c), listed) << std::hex << static_cast<std::uint32_t>(c);
    found += listed;
  }
  EXPECT_EQ(found, std::size(kListed));
}

TEST(Trim, UnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string_view in, out, start, end;
  } cases[] = {
      {"", "", "", ""},
      {"  \t\n", "", "", ""},
      {" a b ", "a b", "a b ", " a b"},
      {"\xC2\xA0x\xE3\x80\x80", "x", "x\xE3\x80\x80", "\xC2\xA0x"},  // no-break space, ideographic space
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // zero-width space is not white space
      {"\xC2\x85word\xE2\x80\xA8", "word", "word\xE2\x80\xA8", "\xC2\x85word"},  // next line, line separator
      {"x\xC3\xA9", "x\xC3\xA9", "x\xC3\xA9", "x\xC3\xA9"},  // a non-space ending is kept whole
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim(c.in), c.out) << c.in;
    EXPECT_EQ(trim_start(c.in), c.start) << c.in;
    EXPECT_EQ(trim_end(c.in), c.end) << c.in;
  }
}

TEST(Words, SplitAtRunsOfWhiteSpace) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(words(""), V{});
  EXPECT_EQ(words(" \t "), V{});
  EXPECT_EQ(words(" git  -C\u00a0*\nlog "), (V{"git", "-C", "*", "log"}));
  EXPECT_EQ(words("a\xE3\x80\x80" "b"), (V{"a", "b"}));
  EXPECT_EQ(join({"a", "b", "c"}, ", "), "a, b, c");
  EXPECT_EQ(join({}, ", "), "");
}

}  // namespace
}  // namespace orvex_text
