#include "desktop/chat-lanes/spoken.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace {

namespace spoken = orvex_chat_lanes::spoken;

struct LanguageCase {
  std::string_view code;
  std::optional<std::string_view> name{};
};

std::ostream& operator<<(std::ostream& os, const LanguageCase& c) { return os << '"' << c.code << '"'; }

class LanguageNameTest : public testing::TestWithParam<LanguageCase> {};

TEST_P(LanguageNameTest, TwoLowerCaseLettersOfTheTable) {
  EXPECT_EQ(spoken::language_name(GetParam().code), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Codes, LanguageNameTest,
                         testing::Values(LanguageCase{"nb", "Norwegian"}, LanguageCase{"en", "English"},
                                         LanguageCase{"zh", "Chinese"}, LanguageCase{"EN", std::nullopt},
                                         LanguageCase{"en-US", std::nullopt}, LanguageCase{"no", std::nullopt},
                                         LanguageCase{"e", std::nullopt}, LanguageCase{"", std::nullopt}));

TEST(SpokenNote, CallSectionAfterThePromptThenTheLanguage) {
  const std::string note = spoken::spoken_note("You are Ruza.", "de");
  ASSERT_TRUE(note.starts_with("You are Ruza.\n\n## You are on a call\n\n")) << note;
  EXPECT_TRUE(note.ends_with(
      "\n\n**Answer in German**, whatever language the question arrives in. Names of things — people, packages, "
      "windows — keep their own spelling."))
      << note;

  // The section's points, in order.
  std::size_t at = 0;
  for (std::string_view part :
       {"<say>", "<run>", "`wm.window.capture(id)`", "`wm.chat.lookAt(path)`", "A silent gap is not read as patience",
        "The person is transcribed as they pause, so a turn can reach you mid-sentence.", "<wait/>",
        "<wait reason=\"incompleteSentence\"/> and nothing else", "<userDone/>", "<userDone final=\"true\"/>"}) {
    const std::size_t found = note.find(part, at);
    ASSERT_NE(found, std::string::npos) << part << " after byte " << at;
    at = found + part.size();
  }
}

TEST(SpokenNote, UnknownLanguageDropsOnlyTheLanguageNote) {
  const std::string known = spoken::spoken_note("P", "de");
  const std::string unknown = spoken::spoken_note("P", "xx");
  EXPECT_EQ(unknown, known.substr(0, known.find("\n\n**Answer in ")));
  EXPECT_EQ(unknown.find("**Answer in"), std::string::npos);
  EXPECT_EQ(spoken::spoken_note("P", "en-US"), unknown);
}

}  // namespace
