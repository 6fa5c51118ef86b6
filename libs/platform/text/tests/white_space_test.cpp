#include "libs/platform/text/white_space.h"

#include <gtest/gtest.h>

namespace orvex_text {
namespace {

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
