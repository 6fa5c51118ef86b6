#include "libs/platform/text/redact.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvex_crash_reports::redact {
namespace {

std::string tokens_only(std::string_view text) { return redact_with(text, std::span<const std::string>{}); }

TEST(RedactKeyShapes, EachShapeIsMaskedAfterItsPrefix) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {"key sk-ant-api03-AbC_d*9 end", "key sk-ant-[redacted] end"},
      {"key sk-proj-Zz09_-xy end", "key sk-proj-[redacted] end"},
      {"key sk-live-51Habc end", "key sk-live-[redacted] end"},
      {"key sk-test-51Habc end", "key sk-test-[redacted] end"},
      {"key sk-abcdef123 end", "key sk-[redacted] end"},
      {"key xoxb-1234-5678-abcd end", "key xoxb-[redacted] end"},
      {"key xoxp-1234-5678-abcd end", "key xoxp-[redacted] end"},
      {"key ghp_16C7e42F292c6912E7710c838347Ae178B4a end", "key ghp_[redacted] end"},
      {"key github_pat_11ABCDEFG0_xyz end", "key github_pat_[redacted] end"},
  };
  for (const Case& c : cases) EXPECT_EQ(tokens_only(c.text), c.want) << c.text;
}

TEST(RedactKeyShapes, TableOrderAndTokenBounds) {
  struct Case {
    std::string_view text;
    std::string_view want;
    std::string_view why;
  };
  const Case cases[] = {
      {"sk-ant-x", "sk-ant-[redacted]", "the specific row before the generic sk- row"},
      {"SK-ANT-API03-XYZ", "sk-ant-[redacted]", "upper case is found and written in lower case"},
      {"Ghp_ABC", "ghp_[redacted]", "mixed case"},
      {"sk-ant-", "sk-ant-", "a token that is only a prefix stays"},
      {"github_pat_", "github_pat_", "the longest prefix alone stays"},
      {"SK-TEST-", "SK-TEST-", "a prefix alone stays in any case"},
      {"use sk- then", "use sk- then", "a prefix followed by a space stays"},
      {"sk-ant- x", "sk-ant- x", "the specific prefix followed by a space stays"},
      {"sk-****abcd", "sk-[redacted]", "a key already partly starred is masked whole"},
      {"Authorization: Bearer sk-abc123\n", "Authorization: Bearer sk-[redacted]\n", "ends at a line feed"},
      {"{\"key\":\"sk-abc123\"}", "{\"key\":\"sk-[redacted]\"}", "ends at a quotation mark"},
      {"(sk-a)(xoxb-b)", "(sk-[redacted])(xoxb-[redacted])", "two tokens"},
      {"task-123 mask-off", "task-123 mask-off", "a prefix inside a token does not count"},
      {"x.sk-abc", "x.sk-[redacted]", "a dot starts a new token"},
      {"\xC3\xA9sk-abc \xE2\x80\x94", "\xC3\xA9sk-[redacted] \xE2\x80\x94", "non-ASCII bytes end tokens"},
      {"sk-abc\xFF", "sk-[redacted]\xFF", "a byte that is not UTF-8 is kept"},
      {"", "", "empty"},
  };
  for (const Case& c : cases) EXPECT_EQ(tokens_only(c.text), c.want) << c.why;
}

TEST(RedactSecrets, OnlySecretsOfTwelveBytesCount) {
  const std::vector<std::string> secrets = {
      "abcdefghijk",            // 11 bytes: ignored
      "  mnopqrstuvw \n",       // 11 after trimming: ignored
      "\t0123456789AB\n",       // 12 after trimming
  };
  EXPECT_EQ(redact_with("abcdefghijk mnopqrstuvw", secrets), "abcdefghijk mnopqrstuvw");
  EXPECT_EQ(redact_with("id=0123456789AB;x0123456789ABy", secrets), "id=[redacted key];x[redacted key]y");
  // Unicode white space is trimmed too (here U+00A0 and U+3000).
  const std::vector<std::string> spaced = {"\xC2\xA0long-enough-secret\xE3\x80\x80"};
  EXPECT_EQ(redact_with("a long-enough-secret b", spaced), "a [redacted key] b");
}

TEST(RedactSecrets, MatchesThatOverlapNeverLeaveAPartBehind) {
  struct Case {
    std::vector<std::string> secrets;
    std::string_view text;
    std::string_view want;
    std::string_view why;
  };
  const Case cases[] = {
      {{"aaaaaaaaaaaa"}, "aaaaaaaaaaaaaa", "[redacted key]aa", "one secret: left to right, without overlaps"},
      {{"aaaaaaaaaaaa"}, "aaaaaaaaaaaaaaaaaaaaaaaa", "[redacted key][redacted key]", "back to back"},
      {{"0123456789ab", "0123456789abcdef"}, "<0123456789abcdef>", "<[redacted key]>",
       "a secret inside a longer one listed after it"},
      {{"0123456789ab", "6789abcdefgh"}, "<0123456789abcdefgh>", "<[redacted key]>", "two secrets sharing a part"},
      {{"0123456789ab", "cdefghijklmn"}, "0123456789abcdefghijklmn", "[redacted key][redacted key]",
       "two secrets side by side stay two"},
      {{"0123456789ab", "0123456789ab"}, "x0123456789abx", "x[redacted key]x", "a secret listed twice"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact_with(c.text, c.secrets), c.want) << c.why;
}

TEST(RedactSecrets, SecretsGoFirstThenKeyShapes) {
  const std::vector<std::string> secrets = {"sk-ant-api03-saved-key"};
  EXPECT_EQ(redact_with("saved sk-ant-api03-saved-key, other sk-ant-api03-other", secrets),
            "saved [redacted key], other sk-ant-[redacted]");
}

TEST(RedactSecrets, MapValuesAreTheSecrets) {
  const std::map<std::string, std::string> keys = {{"anthropic", "first-secret-value"},
                                                   {"openai-long-provider-name", "second-secret-value"}};
  EXPECT_EQ(redact_with("first-secret-value openai-long-provider-name second-secret-value", keys),
            "[redacted key] openai-long-provider-name [redacted key]");
  const std::unordered_map<std::string, std::string> one = {{"p", "third-secret-value"}};
  EXPECT_EQ(redact_with("[third-secret-value]", one), "[[redacted key]]");
}

}  // namespace
}  // namespace orvex_crash_reports::redact
