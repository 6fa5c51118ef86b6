#include "desktop/shared/text/moderation.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace orvex_desktop_text::moderation {
namespace {

using words::Token;

TEST(ModerationWordsTest, TokensAreNormalisedRunsOfWordCharacters) {
  struct Case {
    std::string_view text;
    std::vector<Token> tokens;
  } cases[] = {
      {"Sh1T, $tuff!", {{"shit", 0, 4}, {"stuff", 6, 11}}},
      {"h@t3 50 789", {{"hate", 0, 4}, {"so", 5, 7}, {"tbg", 8, 11}}},
      {"  ÉCOLE'İ ", {{"école", 2, 8}, {"i\u0307", 9, 11}}},  // full lower-casing, byte offsets
      {"x²٣", {{"x²٣", 0, 5}}},                               // other numerics stay as written
      {"a\377b\303", {{"a", 0, 1}, {"b", 2, 3}}},             // bytes that are not UTF-8 separate
      {"-- !! --", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(words::tokens(c.text).words, c.tokens) << c.text;
}

TEST(ModerationWordsTest, SpelledOutTokens) {
  struct Case {
    std::string_view text;
    std::vector<Token> spelled;
  } cases[] = {
      {"s h i t", {{"shit", 0, 7}}},
      {"s.h-i_t*s", {{"shits", 0, 9}}},
      {"S - H . 1", {{"shi", 0, 9}}},        // gaps of up to three bytes
      {"s\u00A0h\u00A0i", {{"shi", 0, 7}}},  // any Unicode white space
      {"a b", {}},                           // two letters alone are not joined
      {"s    h i t", {{"hit", 5, 10}}},      // a gap of four bytes starts a new group
      {"a,b,c", {}},                         // only the listed separators join
      {"x y ab z w v", {{"zwv", 7, 12}}},    // a longer word closes a group
      {"a b c\nd e f", {{"abcdef", 0, 11}}},
      {"İ i i", {}},  // "İ" lowers to two characters
  };
  for (const Case& c : cases) EXPECT_EQ(words::tokens(c.text).spelled, c.spelled) << c.text;
}

TEST(ModerationWordsTest, CollapseAndVariants) {
  EXPECT_EQ(words::collapse("shiiiit", 2), "shiit");
  EXPECT_EQ(words::collapse("shiiiit", 1), "shit");
  EXPECT_EQ(words::collapse("ééé-ééé", 1), "é-é");
  EXPECT_EQ(words::collapse("aabbb", 3), "aabbb");

  using V = std::vector<std::string>;
  struct Case {
    std::string_view word;
    V variants;
  } cases[] = {
      {"shiiiting", {"shiiit", "shiiiting", "shiit", "shiiting", "shit", "shiting"}},
      {"bitches", {"bitche", "bitch", "bitches"}},
      {"bakers", {"baker", "bak", "bakers"}},
      {"fuckin", {"fuck", "fuckin"}},  // "in" needs four characters left
      {"cabin", {"cabin"}},
      {"bus", {"bus"}},  // "s" needs three
      {"jazz", {"jaz", "jazz"}},
      {"ééés", {"ééé", "ééés", "éés", "és"}},  // lengths are counted in characters
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(words::variants(c.word), c.variants) << c.word;
}

TEST(ModerationWordsTest, LookupAndStemInside) {
  using words::Mode;
  using words::WordCategory;
  auto shit = words::lookup("shit", 1);
  ASSERT_TRUE(shit);
  EXPECT_EQ(shit->category, WordCategory::Profanity);
  EXPECT_EQ(shit->severity, Severity::Mask);
  EXPECT_FALSE(words::lookup("shit", 2));  // several tokens match phrases only
  auto phrase = words::lookup("heilhitler", 2);
  ASSERT_TRUE(phrase);
  EXPECT_EQ(phrase->mode, Mode::Phrase);
  EXPECT_EQ(phrase->severity, Severity::Block);
  EXPECT_EQ(words::lookup("heilhitler", 1), phrase);  // the same letters as one token
  EXPECT_FALSE(words::lookup("", 1));
  EXPECT_FALSE(words::lookup("hello", 1));

  struct Case {
    std::string word;
    bool found;
  } cases[] = {
      {"motherfucker", true},
      {"xfuck", true},
      {"fuck", false},  // never the whole word: lookup covers it
      {"fuc", false},
      {std::string(30, 'a') + "fuck" + std::string(30, 'b'), true},   // 64 characters
      {std::string(30, 'a') + "fuck" + std::string(31, 'b'), false},  // 65
      {"éééééfuckééé", true},
      {"shitty", false},  // only the stem entry is sought inside words
  };
  for (const Case& c : cases) {
    auto entry = words::stem_inside(c.word);
    EXPECT_EQ(entry.has_value(), c.found) << c.word;
    if (entry) {
      EXPECT_EQ(entry->mode, Mode::Stem);
    }
  }
}

TEST(ModerationWordsTest, BuiltinListShape) {
  std::map<words::WordCategory, int> per_category;
  std::map<words::Mode, int> per_mode;
  std::map<words::WordCategory, int> blocking;
  std::set<std::uint64_t> hashes;
  for (const words::WordEntry& e : words::builtin()) {
    ++per_category[e.category];
    ++per_mode[e.mode];
    if (e.severity == Severity::Block) ++blocking[e.category];
    hashes.insert(e.hash);
    if (e.mode == words::Mode::Phrase) {
      EXPECT_EQ(e.category, words::WordCategory::Hate);
    }
    if (e.mode == words::Mode::Stem) {
      EXPECT_EQ(e.category, words::WordCategory::Profanity);
    }
  }
  using C = words::WordCategory;
  EXPECT_EQ(per_category,
            (std::map<C, int>{{C::Slurs, 11}, {C::Hate, 7}, {C::Sexual, 19}, {C::Gross, 2}, {C::Profanity, 10}}));
  using M = words::Mode;
  EXPECT_EQ(per_mode, (std::map<M, int>{{M::Word, 42}, {M::Stem, 1}, {M::Phrase, 6}}));
  EXPECT_EQ(blocking, (std::map<C, int>{{C::Slurs, 8}, {C::Hate, 7}}));
  EXPECT_EQ(hashes.size(), 49u);
  EXPECT_EQ(words::hash("a"), 0xaf63dc4c8601ec8cu);  // published FNV-1a vector
}

TEST(ModerationTest, DisguisedWordsAreMasked) {
  struct Case {
    std::string_view text, masked;
  } cases[] = {
      {"what the SHIT", "what the ***"},
      {"sh1t $hit 5hit", "*** *** ***"},
      {"shiiiiiit", "***"},
      {"B1TCH3S!", "***!"},
      {"s h i t", "***"},
      {"s.h.i.t!", "***!"},
      {"so s-h-i-t", "so ***"},
      {"s_h_i_t", "***"},
      {"s*h*i*t", "***"},
      {"S . H . I . T", "***"},
      {"the s h stuff", "the s h stuff"},  // two spelled letters are not a word
      {"fuckin", "***"},
      {"motherfucking", "***"},  // the stem inside a longer word
      {"H3IL HITL3R!", "***!"},  // a phrase over two tokens
      {"heilhitler", "***"},
      {"heil, hitler", "***"},
      {"Scunthorpe class assess", "Scunthorpe class assess"},
      {"ça shit ü", "ça *** ü"},
  };
  const Options words_on{.words = true};
  for (const Case& c : cases) EXPECT_EQ(scan(c.text, words_on).text, c.masked) << c.text;
}

TEST(ModerationTest, BlockAndAllowLists) {
  const Options two_words{.block = {"Foo  Bar"}};
  EXPECT_EQ(word_findings("a foo bar", two_words),
            (std::vector<ModerationFinding>{{"blocklist", "***", 2, 9, Source::Blocklist, Severity::Block}}));
  EXPECT_TRUE(word_findings("foobar", two_words).empty());  // two words, not one

  const Options one_word{.block = {"widget"}};
  EXPECT_EQ(scan("Widgets, widgeting, w1dg3t", one_word).text, "***, ***, ***");

  struct Case {
    Options options;
    std::string_view text, masked;
  } cases[] = {
      {{.allow = {"shit"}, .words = true}, "shit shits shitty", "shit shits shitty"},
      {{.allow = {"widgets"}, .block = {"widget"}}, "widgets widget", "widgets ***"},
      {{.allow = {"heil hitler"}, .words = true}, "heil hitler", "heil hitler"},
      {{.block = {"shit"}, .words = false}, "shit", "***"},
      {{.words = false}, "shit", "shit"},
  };
  for (const Case& c : cases) EXPECT_EQ(scan(c.text, c.options).text, c.masked) << c.text;
}

TEST(ModerationTest, OverlappingFindingsAreAllListedButMaskedOnce) {
  // A listed word inside a blocked two-word phrase.
  Scan s = scan("a shit show", {.block = {"shit show"}, .words = true});
  EXPECT_EQ(s.findings, (std::vector<ModerationFinding>{
                            {"profanity", "***", 2, 6, Source::Words, Severity::Mask},
                            {"blocklist", "***", 2, 11, Source::Blocklist, Severity::Block},
                        }));
  EXPECT_EQ(s.text, "a ***");

  // A blocked letter that is also part of a spelled-out blocked word.
  s = scan("x y z", {.block = {"x", "xyz"}});
  ASSERT_EQ(s.findings.size(), 2u);
  EXPECT_EQ(s.findings[0].end, 1u);
  EXPECT_EQ(s.findings[1].end, 5u);
  EXPECT_EQ(s.text, "***");

  // Two phrases sharing a word.
  EXPECT_EQ(scan("sieg heil hitler", {.words = true}).findings.size(), 2u);
  EXPECT_EQ(scan("sieg heil hitler", {.words = true}).text, "***");
  EXPECT_EQ(for_speech("sieg heil hitler!"), "beep!");
}

TEST(ModerationTest, ScanAddsPrivateFindings) {
  Scan empty = scan("", {.block = {"x"}, .words = true});
  EXPECT_TRUE(empty.findings.empty());
  EXPECT_EQ(empty.text, "");

  Scan s = scan("mail ann@example.com", {});
  EXPECT_EQ(s.findings,
            (std::vector<ModerationFinding>{{"emails", "[email hidden]", 5, 20, Source::Private, Severity::Mask}}));
  EXPECT_EQ(s.text, "mail [email hidden]");

  s = scan("shit, mail ann@example.com", {.words = true});
  ASSERT_EQ(s.findings.size(), 2u);
  EXPECT_EQ(s.findings[0].source, Source::Words);
  EXPECT_EQ(s.findings[1].source, Source::Private);
  EXPECT_EQ(s.text, "***, mail [email hidden]");

  // At one start the shorter finding sorts first and its label is shown.
  s = scan("fuck@example.com", {.words = true});
  EXPECT_EQ(s.findings, (std::vector<ModerationFinding>{
                            {"profanity", "***", 0, 12, Source::Words, Severity::Mask},
                            {"emails", "[email hidden]", 0, 16, Source::Private, Severity::Mask},
                        }));
  EXPECT_EQ(s.text, "***");
}

TEST(ModerationTest, SpeechBeepsListedWordsOnly) {
  struct Case {
    std::string_view text, spoken;
  } cases[] = {
      {"what the fuck, s.h.i.t!", "what the beep, beep!"},
      {"write to ann@example.com", "write to ann@example.com"},  // no privacy detection
      {"widget", "widget"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(for_speech(c.text), c.spoken) << c.text;
}

TEST(ModerationTest, OptionsJson) {
  auto o = orvex_json::from_text<Options>(R"({"words":true,"block":["x y"],"other":1})");
  ASSERT_TRUE(o);
  EXPECT_EQ(*o, (Options{.block = {"x y"}, .words = true}));
  auto none = orvex_json::from_text<Options>("{}");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, Options{});
  EXPECT_FALSE(orvex_json::from_text<Options>(R"({"strict":true,"strict":false})"));
  EXPECT_FALSE(orvex_json::from_text<Options>(R"({"allow":"x"})"));
}

}  // namespace
}  // namespace orvex_desktop_text::moderation
