// The letter-to-sound fallback over a table of words no dictionary lists, the compound split of a
// word made of two dictionary words, and the stress mark placed before the first vowel sound.
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "desktop/stt-sidecar/guess.h"

namespace orvex_stt_sidecar::guess {
namespace {

std::optional<std::string> unlisted(std::string_view) { return std::nullopt; }

TEST(Guess, SaysWordsTheDictionaryLacksFromTheirSpelling) {
  struct Case {
    std::string_view word;
    std::optional<std::string_view> phonemes;
  };
  const Case cases[] = {
      {"zorblat", "zˈɔɹblət"}, {"town", "tˈWn"},         {"snow", "snˈO"},     {"nation", "nˈAʃən"},
      {"cake", "kˈAk"},        {"knob", "nˈɑb"},         {"xylo", "zˈIlO"},    {"happy", "hˈæpi"},
      {"tomorrow", "tˈOmɔɹO"}, {"church", "ʧˈɜɹʧ"},      {"bridge", "bɹˈɪdɡ"}, {"ally", "ˈæli"},
      {"Cat", "kˈæt"},         {"sauce", "sˈɔk"},        {"NASA", std::nullopt}, {"hmm", std::nullopt},
      {"ab", std::nullopt},    {"naïve", std::nullopt},  {"abc1", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = guess(c.word, unlisted);
    ASSERT_EQ(got.has_value(), c.phonemes.has_value()) << c.word;
    if (got) EXPECT_EQ(*got, *c.phonemes) << c.word;
  }
}

TEST(Guess, SaysACompoundAsItsTwoDictionaryWords) {
  // The first 3 and last 5 letters are listed; so is a 4-letter head whose tail is not, which
  // the longest-first search must pass over.
  const std::map<std::string, std::string, std::less<>> listed = {
      {"sun", " sˈʌn "}, {"light", "lˈIt"}, {"sunl", "sʌnl"}, {"flower", "flˈWəɹ"}};
  std::vector<std::string> asked;
  const Lookup lookup = [&](std::string_view word) -> std::optional<std::string> {
    asked.emplace_back(word);
    auto it = listed.find(word);
    if (it == listed.end()) return std::nullopt;
    return it->second;
  };
  EXPECT_EQ(guess("Sunlight", lookup), "sˈʌn lˈIt");
  EXPECT_EQ(asked.front(), "sunli");  // the longest first part first
  // Shorter than 6 letters: no split is tried.
  asked.clear();
  EXPECT_EQ(guess("sunny", lookup), "sˈʌni");
  EXPECT_TRUE(asked.empty());
}

TEST(Guess, PushStressedMarksTheFirstVowelSound) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"kæt", "kˈæt"}, {"Ab", "ˈAb"}, {"pst", "pst"}, {"", ""}, {"ʃənə", "ʃˈənə"}};
  for (const auto& [phonemes, stressed] : cases) {
    std::string out = "x ";
    push_stressed(out, phonemes);
    EXPECT_EQ(out, "x " + std::string(stressed)) << phonemes;
  }
  EXPECT_TRUE(is_vowel_sound(U'ʊ'));
  EXPECT_FALSE(is_vowel_sound(U'ɹ'));
  EXPECT_FALSE(is_vowel_sound(U'e'));
}

}  // namespace
}  // namespace orvex_stt_sidecar::guess
