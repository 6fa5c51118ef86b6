#include "desktop/shell/run_context/version.h"

#include <gtest/gtest.h>

namespace orvex_desktop::run_context {
namespace {

TEST(SemanticVersion, ReadsWhatTheFormatAllows) {
  const struct {
    const char* text;
    SemanticVersion version;
  } cases[] = {
      {"0.0.0", {}},
      {"0.2.69", {0, 2, 69, "", ""}},
      {"10.20.30", {10, 20, 30, "", ""}},
      {"1.2.3-beta.1", {1, 2, 3, "beta.1", ""}},
      {"1.2.3+build.5", {1, 2, 3, "", "build.5"}},
      {"1.2.3-rc-1.0.x-y+exp.sha-5114f85.001", {1, 2, 3, "rc-1.0.x-y", "exp.sha-5114f85.001"}},
      {"1.0.0-0A.is.legal", {1, 0, 0, "0A.is.legal", ""}},
      {"18446744073709551615.0.0", {UINT64_MAX, 0, 0, "", ""}},
  };
  for (const auto& c : cases) {
    auto v = SemanticVersion::parse(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error();
    EXPECT_EQ(*v, c.version) << c.text;
    EXPECT_EQ(v->to_string(), c.text);
  }
}

TEST(SemanticVersion, RefusesOtherTextWithAReason) {
  const struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {"", "expected MAJOR.MINOR.PATCH"},
      {"1.2", "expected MAJOR.MINOR.PATCH"},
      {"1.2.3.4", "expected MAJOR.MINOR.PATCH"},
      {"-1.2.3", "expected MAJOR.MINOR.PATCH"},
      {"1..3", R"(the minor number "" is not a number)"},
      {"v1.2.3", R"(the major number "v1" is not a number)"},
      {" 1.2.3", R"(the major number " 1" is not a number)"},
      {"1.2.3 ", R"(the patch number "3 " is not a number)"},
      {"1.02.3", R"(the minor number "02" has a leading zero)"},
      {"18446744073709551616.0.0", R"(the major number "18446744073709551616" is too large)"},
      {"1.2.3-", "empty pre-release identifier"},
      {"1.2.3-a..b", "empty pre-release identifier"},
      {"1.2.3+", "empty build identifier"},
      {"1.2.3-01", R"(numeric pre-release identifier "01" has a leading zero)"},
      {"1.2.3-a_b", R"(pre-release identifier "a_b" may hold only ASCII letters, digits and "-")"},
      {"1.2.3+b.ü", R"(build identifier "ü" may hold only ASCII letters, digits and "-")"},
  };
  for (const auto& c : cases) {
    auto v = SemanticVersion::parse(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error(), c.reason) << c.text;
  }
}

}  // namespace
}  // namespace orvex_desktop::run_context

namespace orvex_desktop::run_context {
namespace {

// The ordering example of semantic versioning, each lower than the next; build metadata never counts.
TEST(SemanticVersionPrecedence, FollowsTheStandardOrder) {
  const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                           "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "1.10.0", "2.0.0"};
  for (std::size_t i = 0; i < std::size(ordered); ++i) {
    for (std::size_t j = 0; j < std::size(ordered); ++j) {
      const int c = precedence(*SemanticVersion::parse(ordered[i]), *SemanticVersion::parse(ordered[j]));
      EXPECT_EQ(c < 0, i < j) << ordered[i] << " vs " << ordered[j];
      EXPECT_EQ(c == 0, i == j) << ordered[i] << " vs " << ordered[j];
    }
  }
  EXPECT_EQ(precedence(*SemanticVersion::parse("1.2.3+build.7"), *SemanticVersion::parse("1.2.3+other")), 0);
}

}  // namespace
}  // namespace orvex_desktop::run_context
