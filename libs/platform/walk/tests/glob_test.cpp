#include "libs/platform/walk/glob.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using orvex_walk::Glob;
using orvex_walk::GlobSet;

struct MatchCase {
  const char* pattern;
  std::string path;
  bool matches;
};
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.pattern << " on " << c.path; }

class GlobMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(GlobMatch, MatchesAsAShellGlobOverPaths) {
  const MatchCase& c = GetParam();
  auto glob = Glob::compile(c.pattern);
  ASSERT_TRUE(glob) << glob.error();
  EXPECT_EQ(glob->matches(c.path), c.matches) << "glob " << c.pattern << " on " << c.path;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GlobMatch,
    ::testing::Values(
        // "*" and "?" stay within a component, and match dot names like any other.
        MatchCase{"*.md", "a.md", true}, MatchCase{"*.md", ".md", true}, MatchCase{"*.md", "docs/b.md", false},
        MatchCase{"*", ".hidden", true}, MatchCase{"a?c", "abc", true}, MatchCase{"a?c", "a/c", false},
        MatchCase{"a*c", "a/c", false}, MatchCase{"docs/*.md", "docs/b.md", true},
        MatchCase{"docs/*.md", "docs/x/c.md", false}, MatchCase{"docs/*.md", "a.md", false},
        MatchCase{"*.MD", "a.md", false},
        // Backtracking of "*" within a name.
        MatchCase{"*a*b", "xaybzb", true}, MatchCase{"*a*b", "xaybzc", false}, MatchCase{"a*b*c", "abbbcbc", true},
        // "**" as a whole component: zero or more components; at the end, what lies inside.
        MatchCase{"**/*.md", "a.md", true}, MatchCase{"**/*.md", "x/y/a.md", true},
        MatchCase{"**/x", "x", true}, MatchCase{"**/x", "a/b/x", true}, MatchCase{"**/x", "a/bx", false},
        MatchCase{"a/**", "a", false}, MatchCase{"a/**", "a/b", true}, MatchCase{"a/**", "a/b/c", true},
        MatchCase{"a/**", "ab/c", false}, MatchCase{"a/**/b", "a/b", true}, MatchCase{"a/**/b", "a/x/y/b", true},
        MatchCase{"a/**/b", "a/x/c", false}, MatchCase{"**", "a/b/c", true},
        MatchCase{"**/a/**/b/**", "x/a/y/b/z", true}, MatchCase{"**/a/**/b/**", "x/a/y/b", false},
        // "**" inside a component is a plain "*".
        MatchCase{"a**b", "axxb", true}, MatchCase{"a**b", "a/b", false},
        // Classes: ranges, negation, "]" first, "-" last, POSIX classes, characters beyond ASCII.
        MatchCase{"[abc].txt", "b.txt", true}, MatchCase{"[abc].txt", "d.txt", false},
        MatchCase{"[a-c]x", "bx", true}, MatchCase{"[a-c]x", "dx", false}, MatchCase{"[!a-c]x", "dx", true},
        MatchCase{"[!a-c]x", "ax", false}, MatchCase{"[^a]", "b", true}, MatchCase{"[]]", "]", true},
        MatchCase{"[!]]", "a", true}, MatchCase{"[a-]", "-", true}, MatchCase{"[[:digit:]]*", "1a", true},
        MatchCase{"[[:digit:]]*", "a1", false}, MatchCase{"[[:upper:][:digit:]]", "Q", true},
        MatchCase{"[é]", "é", true}, MatchCase{"[à-ü]", "é", true}, MatchCase{"[!/]", "/", false},
        // "?" takes one character; a byte that starts none is one of its own.
        MatchCase{"?.txt", "é.txt", true}, MatchCase{"??.txt", "é.txt", false},
        MatchCase{"?", std::string("\xff"), true}, MatchCase{"*\xff", std::string("ab\xff"), true},
        // A backslash escapes the next character.
        MatchCase{"\\*", "*", true}, MatchCase{"\\*", "a", false}, MatchCase{"\\[x\\]", "[x]", true},
        MatchCase{"a\\?", "ab", false}, MatchCase{"\\**", "*x", true}));

struct ErrorCase {
  const char* pattern;
  const char* error;
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.pattern; }

class GlobError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(GlobError, SaysWhatIsWrong) {
  auto glob = Glob::compile(GetParam().pattern);
  ASSERT_FALSE(glob);
  EXPECT_EQ(glob.error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Cases, GlobError,
                         ::testing::Values(ErrorCase{"[abc", "unclosed character class; missing ']'"},
                                           ErrorCase{"src/[a-", "unclosed character class; missing ']'"},
                                           ErrorCase{"[]", "unclosed character class; missing ']'"},
                                           ErrorCase{"[a\\", "unclosed character class; missing ']'"},
                                           ErrorCase{"a\\", "dangling '\\'"},
                                           ErrorCase{"[[:word:]]", "unknown character class [:word:]"}));

TEST(GlobSetTest, IsTheUnionOfItsGlobsAndEmptyMatchesNothing) {
  GlobSet set;
  EXPECT_TRUE(set.empty());
  EXPECT_FALSE(set.matches("a.md"));
  set.add(*Glob::compile("**/*.md"));
  set.add(*Glob::compile("src/*.rs"));
  EXPECT_FALSE(set.empty());
  EXPECT_TRUE(set.matches("docs/a.md"));
  EXPECT_TRUE(set.matches("src/lib.rs"));
  EXPECT_FALSE(set.matches("src/x/lib.rs"));
  EXPECT_EQ(Glob::compile("src/*.rs")->pattern(), "src/*.rs");
}

}  // namespace
