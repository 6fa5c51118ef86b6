#include "desktop/settings/privacy.h"

#include <gtest/gtest.h>

#include <string>

namespace orvex_settings::privacy {
namespace {

using orvex_desktop_text::privacy::Category;
using orvex_desktop_text::privacy::Strictness;

constexpr const char* kAllCategories =
    R"(["secrets","emails","phones","urls","financial","accountIds","names","addresses","customers","notes"])";

TEST(PrivacyJson, WrittenInFixedOrder) {
  EXPECT_EQ(orvex_json::to_json(PrivacySettings{}),
            std::string(R"({"publicMode":false,"strictness":"standard","categories":)") + kAllCategories +
                R"(,"revealSeconds":10})");
  const PrivacySettings full{true, "strict", {"notes", "emails"}, 500};
  EXPECT_EQ(orvex_json::to_json(full),
            R"({"publicMode":true,"strictness":"strict","categories":["notes","emails"],"revealSeconds":500})");
  EXPECT_EQ(orvex_json::to_json(default_categories()), kAllCategories);
}

TEST(PrivacyJson, Reading) {
  struct Case {
    const char* text;
    std::optional<PrivacySettings> expected;  // none: refused
  } cases[] = {
      {"{}", PrivacySettings{}},
      // Stored as written: words this build does not know, an empty list and any reveal time load.
      {R"({"strictness":"paranoid","categories":[],"revealSeconds":0,"later":true})",
       PrivacySettings{false, "paranoid", {}, 0}},
      {R"({"revealSeconds":4294967295})", PrivacySettings{false, "standard", default_categories(), 4294967295u}},
      {R"({"revealSeconds":4294967296})", std::nullopt},
      {R"({"revealSeconds":-1})", std::nullopt},
      {R"({"publicMode":true,"publicMode":false})", std::nullopt},
      {R"({"strictness":null})", std::nullopt},
      {R"({"categories":["emails",3]})", std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = orvex_json::from_text<PrivacySettings>(c.text);
    ASSERT_EQ(r.has_value(), c.expected.has_value()) << c.text;
    if (r) {
      EXPECT_EQ(*r, *c.expected) << c.text;
    }
  }
}

TEST(PrivacySettings, EffectiveMode) {
  const auto fresh = PrivacySettings{}.mode();
  EXPECT_FALSE(fresh.on);
  EXPECT_EQ(fresh.strictness, Strictness::Standard);
  EXPECT_EQ(fresh.categories.size(), 10u);
  EXPECT_EQ(fresh.reveal_seconds, 10u);

  // Recognised words once each, in the fixed order; unknown words dropped.
  PrivacySettings stored{true, "STRICT", {"notes", "secrets", "Secrets", " EMAILS ", "pets"}, 10};
  auto mode = stored.mode();
  EXPECT_TRUE(mode.on);
  EXPECT_EQ(mode.strictness, Strictness::Strict);
  EXPECT_EQ(mode.categories, (std::vector<Category>{Category::Secrets, Category::Emails, Category::Notes}));

  struct Case {
    std::uint32_t stored;
    std::uint32_t effective;
  } reveal[] = {{0, 1}, {1, 1}, {60, 60}, {120, 120}, {121, 120}, {500, 120}, {4294967295u, 120}};
  for (const Case& c : reveal) {
    EXPECT_EQ((PrivacySettings{false, "standard", {}, c.stored}.mode().reveal_seconds), c.effective) << c.stored;
  }
  for (const char* word : {"", "standard", "strict-ish", "paranoid"}) {
    EXPECT_EQ((PrivacySettings{false, word, {}, 10}.mode().strictness), Strictness::Standard) << word;
  }
  EXPECT_EQ((PrivacySettings{false, " strict\t", {}, 10}.mode().strictness), Strictness::Strict);
}

}  // namespace
}  // namespace orvex_settings::privacy
