#include "libs/platform/hash/uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "libs/platform/hash/fnv.h"

namespace orvex_hash {
namespace {

TEST(Uuid, NewOnesAreVersionFourLowerCaseAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string text = Uuid::new_v4().to_string();
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], '4') << text;
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef-"), std::string::npos) << text;
    EXPECT_EQ(Uuid::parse(text)->to_string(), text);
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(Uuid, ParsesTheUsualFormsAndRefusesTheRest) {
  const std::string canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  for (const std::string& text : {canonical, std::string("67E55044-10B1-426F-9247-BB680E5FE0C8"),
                                 std::string("67e5504410b1426f9247bb680e5fe0c8"), "{" + canonical + "}",
                                 "urn:uuid:" + canonical}) {
    SCOPED_TRACE(text);
    const auto parsed = Uuid::parse(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->to_string(), canonical);
  }
  for (const std::string& text :
       {std::string(""), std::string("not-a-uuid"), canonical.substr(1), canonical + "0",
        std::string("67e55044-10b1-426f-9247bb680e5fe0c8-"), std::string("67e5504410b1-426f-9247-bb680e5fe0c80"),
        std::string("g7e55044-10b1-426f-9247-bb680e5fe0c8"), " " + canonical, "{" + canonical}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Uuid::parse(text).has_value());
  }
  EXPECT_EQ(Uuid::parse("x\n").error(), "invalid UUID \"x\\n\"");
}

// The published FNV-1a 64 test vectors.
TEST(Fnv1a64, MatchesThePublishedVectors) {
  static_assert(fnv1a64("") == 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ULL);
  EXPECT_EQ(fnv1a64(std::string_view("\0", 1)), 0xaf63bd4c8601b7dfULL);
  EXPECT_EQ(fnv1a64("\xff"), 0xaf64724c8602eb6eULL);
}

}  // namespace
}  // namespace orvex_hash
