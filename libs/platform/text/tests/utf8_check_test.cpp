#include "libs/platform/text/utf8_check.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "libs/platform/json/utf8.h"

namespace orvex_text {
namespace {

// Texts valid and not, with their faults at the ends, in the middle and across every byte.
constexpr std::string_view kTexts[] = {
    "",
    "plain ascii",
    "a\xC3\xA9z",                          // é
    "\xE2\x82\xAC\xF0\x9F\x98\x80",        // € 😀
    "\xEF\xBB\xBF\xED\x9F\xBF\xF4\x8F\xBF\xBF",  // BOM, U+D7FF, U+10FFFF
    "abc\xF0\x9F\x98",                     // cut short at the end
    "\xE2\x82",                            // only a cut character
    "a\x80z",                              // a lone continuation byte
    "\xC0\xAF",                            // overlong
    "\xE0\x80\xAF",                        // overlong, three bytes
    "\xED\xA0\x80",                        // a surrogate
    "\xF4\x90\x80\x80",                    // past U+10FFFF
    "\xF5\x80\x80\x80",                    // no such lead byte
    "\xE2\x28\xA1",                        // a lead byte without its continuation
    "ok\xF0\x9F\x98\x80\xFF",              // valid, then a byte that is never UTF-8
};

// The verdict on the text fed in pieces cut at the offsets.
bool fed(std::string_view text, std::initializer_list<std::size_t> cuts) {
  Utf8Check check;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    check.feed(text.substr(from, cut - from));
    from = cut;
  }
  check.feed(text.substr(from));
  return check.valid();
}

TEST(Utf8CheckTest, PiecesOfAnySizeGiveTheVerdictOfTheWholeText) {
  for (std::string_view text : kTexts) {
    const bool whole = orvex_json::valid_utf8(text);
    EXPECT_EQ(fed(text, {}), whole) << testing::PrintToString(std::string(text));
    for (std::size_t a = 0; a <= text.size(); ++a) {
      EXPECT_EQ(fed(text, {a}), whole) << testing::PrintToString(std::string(text)) << " cut at " << a;
      for (std::size_t b = a; b <= text.size(); ++b) {
        EXPECT_EQ(fed(text, {a, b}), whole) << testing::PrintToString(std::string(text)) << " cut at " << a << ", " << b;
      }
    }
    Utf8Check bytewise;
    for (char c : text) bytewise.feed(std::string_view(&c, 1));
    EXPECT_EQ(bytewise.valid(), whole) << testing::PrintToString(std::string(text));
  }
}

TEST(Utf8CheckTest, AFaultStaysWhateverFollows) {
  Utf8Check check;
  EXPECT_TRUE(check.feed("fine \xE2\x82"));
  EXPECT_FALSE(check.failed());
  EXPECT_FALSE(check.valid());  // a character is still open
  EXPECT_FALSE(check.feed("x"));  // it was not finished
  EXPECT_TRUE(check.failed());
  EXPECT_FALSE(check.feed("all ascii from here"));
  EXPECT_FALSE(check.valid());
}

}  // namespace
}  // namespace orvex_text
