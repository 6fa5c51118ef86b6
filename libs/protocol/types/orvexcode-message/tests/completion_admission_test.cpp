#include "libs/protocol/types/orvexcode-message/completion_admission.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvexcode_message::completion_admission {
namespace {

using stream::stream_chunk::ToolCall;

constexpr std::string_view kInvalid = "invalid final tool identity";
constexpr std::string_view kDuplicate = "duplicate final tool identity";
constexpr std::string_view kInconsistent = "inconsistent final tool item identity";

TEST(ValidateToolIdentities, ChecksEachCallInOrder) {
  struct Case {
    std::string_view what;
    std::vector<ToolCall> calls;
    std::optional<std::string_view> error;
  };
  const std::string long_name(256, 'n');
  const Case cases[] = {
      {"no calls", {}, std::nullopt},
      {"distinct calls", {{"c1", "read", "{}"}, {"c2", "read", "not json"}}, std::nullopt},
      {"256-byte name and identity", {{std::string(256, 'c'), long_name, ""}}, std::nullopt},
      {"identity with spaces inside", {{" c 1 ", "read", ""}}, std::nullopt},
      {"empty name", {{"c1", "", "{}"}}, kInvalid},
      {"257-byte name", {{"c1", long_name + "n", "{}"}}, kInvalid},
      {"257-byte identity", {{std::string(257, 'c'), "read", "{}"}}, kInvalid},
      {"empty identity", {{"", "read", "{}"}}, kInvalid},
      {"blank identity", {{" \t\xE3\x80\x80", "read", "{}"}}, kInvalid},
      {"same identity, other names", {{"c1", "read", "{}"}, {"c1", "write", "{}"}}, kDuplicate},
      {"invalid call before a duplicate", {{"c1", "read", ""}, {"c2", "", ""}, {"c1", "read", ""}}, kInvalid},
      {"duplicate before an invalid call", {{"c1", "read", ""}, {"c1", "read", ""}, {"c2", "", ""}}, kDuplicate},
      {"identities differing in case", {{"c1", "read", ""}, {"C1", "read", ""}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto result = validate_tool_identities(c.calls);
    if (c.error) {
      ASSERT_FALSE(result.has_value()) << c.what;
      EXPECT_EQ(result.error(), *c.error) << c.what;
    } else {
      EXPECT_TRUE(result.has_value()) << c.what << ": " << result.error();
    }
  }
}

TEST(FinalToolItemsAdmit, OneIdentityPerItemAndOneItemPerIdentity) {
  struct Step {
    std::string_view key;
    std::string_view call_id;
    std::string_view name;
    std::optional<std::string_view> error;
  };
  const std::string long_name(257, 'n');
  // One turn, step by step; the map after each step is checked against what the steps admitted.
  const Step steps[] = {
      {"", "c0", "read", std::nullopt},           // no key: passes, nothing recorded
      {"", "", "read", kInvalid},                 // no key still checks the identity
      {"item-1", "c1", "read", std::nullopt},     // recorded
      {"item-1", "c1", "read", std::nullopt},     // the same again
      {"item-1", "c1", "write", kInconsistent},   // another name
      {"item-1", "c9", "read", kInconsistent},    // another identity
      {"item-2", "c1", "read", kDuplicate},       // identity of another item
      {"item-2", "c1", "", kInvalid},             // the identity check comes first
      {"item-2", std::string_view("\xC2\xA0", 2), "read", kInvalid},
      {"item-2", "c2", long_name, kInvalid},
      {"item-2", "c2", "write", std::nullopt},
      {"", "c1", "read", std::nullopt},           // no key: not compared with recorded items
  };
  FinalToolItems items;
  std::map<std::string, AdmittedCall, std::less<>> expected;
  for (const auto& s : steps) {
    auto result = items.admit(s.key, s.call_id, s.name);
    const std::string what = std::string(s.key) + "/" + std::string(s.call_id) + "/" + std::string(s.name);
    if (s.error) {
      ASSERT_FALSE(result.has_value()) << what;
      EXPECT_EQ(result.error(), *s.error) << what;
    } else {
      EXPECT_TRUE(result.has_value()) << what << ": " << result.error();
      if (!s.key.empty()) expected.emplace(std::string(s.key), AdmittedCall{std::string(s.call_id), std::string(s.name)});
    }
    EXPECT_EQ(items.items(), expected) << what;
  }
}

}  // namespace
}  // namespace orvexcode_message::completion_admission
