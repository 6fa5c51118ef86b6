// The pronunciation table: the document format line by line (entries and the exact messages with
// their line numbers), the word match and the lookup order of the two layers, and the built-in
// document as the build embedded it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/shared/text/speech/lexicon.h"
#include "desktop/shared/text/speech/lexicon_document.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/write.h"

namespace orvex_desktop_text::speech::lexicon {
namespace {

std::string json_of(const Entry& e) { return orvex_json::to_string(orvex_json::to_value(e)); }

// The document's entries as JSON lines, or its errors as "line: message".
std::string parsed(std::string_view document) {
  auto result = parse(document);
  std::string out;
  if (result) {
    for (const Entry& e : *result) out += json_of(e) + "\n";
  } else {
    for (const ParseError& e : result.error()) out += std::to_string(e.line) + ": " + e.message + "\n";
  }
  return out;
}

std::string of_length(std::size_t n, std::string_view unit) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

TEST(LexiconParse, LinesBecomeEntriesOrNumberedMessages) {
  const std::string w64 = of_length(64, "w"), w65 = of_length(65, "w");
  const std::string s120 = of_length(120, "s"), s121 = of_length(121, "s");
  const std::string p120 = of_length(120, "ə"), p121 = of_length(121, "ə");
  struct Case {
    std::string document;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"regex | regex | ɹˈɛʤɛks", R"({"written":"regex","sayAs":"regex","phonemes":"ɹˈɛʤɛks"})" "\n"},
      {"README |", R"({"written":"README","sayAs":"README"})" "\n"},
      {"live | live | lˈIv | when=broadcast", R"({"written":"live","sayAs":"live","phonemes":"lˈIv","when":"broadcast"})" "\n"},
      {"# heading\n\na|b|c|d|e", "3: expected `written | say as [| phonemes] [| when=context]`, got \"a|b|c|d|e\"\n"},
      {"solo", "1: expected `written | say as [| phonemes] [| when=context]`, got \"solo\"\n"},
      {"live | live | lˈIv | when=live", "1: unknown context \"when=live\"; use when=broadcast or when=past\n"},
      {"live | live\nLive | live", "2: Live is listed twice\n"},
      {"read | red\nread | read | ɹˈɛd | when=past",
       R"({"written":"read","sayAs":"red"})" "\n" R"({"written":"read","sayAs":"read","phonemes":"ɹˈɛd","when":"past"})" "\n"},
      {"two words | too", "1: \"two words\" is more than one word; record each word on its own\n"},
      {"f(x) | f of x", "1: \"f(x)\" has a bracket or a bar in it\n"},
      {"read | read | red", "1: \"red\" looks like a respelling, not phonemes; put it in \"say as\"\n"},
      {"read | read | /ɹˈɛd/", "1: phonemes cannot contain / [ ] ( ) or |\n"},
      {w64 + " | x", R"({"written":")" + w64 + R"(","sayAs":"x"})" "\n"},
      {w65 + " | x", "1: the word is longer than 64 characters\n"},
      {"x | " + s120, R"({"written":"x","sayAs":")" + s120 + R"("})" "\n"},
      {"x | " + s121, "1: \"say as\" is longer than 120 characters\n"},
      {"x | x | " + p120, R"({"written":"x","sayAs":"x","phonemes":")" + p120 + R"("})" "\n"},
      {"x | x | " + p121, "1: phonemes must be between 1 and 120 characters\n"},
      {"   # an indented comment\r\nx | y\r\n", R"({"written":"x","sayAs":"y"})" "\n"},
      {"x | y # not a comment", R"({"written":"x","sayAs":"y # not a comment"})" "\n"},
      // Every bad line is reported, in order; the good ones give no entries then.
      {"ok | fine\nbad\nok | again\n| empty", "2: expected `written | say as [| phonemes] [| when=context]`, got \"bad\"\n"
                                              "3: ok is listed twice\n4: the word is empty\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.document), c.expected) << c.document;
}

TEST(LexiconCheck, ProblemsInTheirOrder) {
  struct Case {
    Entry entry;
    std::optional<std::string> problem;
  };
  const std::vector<Case> cases = {
      {{"  ", "x", {}, {}}, "the word is empty"},
      {{"x", "", {}, {}}, "give a way to say it, as words or as phonemes"},
      {{"x", "", "ɹˈɛd", {}}, std::nullopt},
      {{"x", "a [b]", {}, {}}, "\"say as\" has a bracket or a bar in it"},
      {{"x", "a (b)", {}, {}}, std::nullopt},
      {{"x", "y", "  ", {}}, "phonemes must be between 1 and 120 characters"},
  };
  for (const Case& c : cases) EXPECT_EQ(check(c.entry), c.problem) << json_of(c.entry);
}

TEST(LexiconWords, AcronymsAndTheWordMatch) {
  for (std::string_view yes : {"MR", "CLI", "K8s", "PRs"}) EXPECT_TRUE(is_acronym(yes)) << yes;
  for (std::string_view no : {"Mr", "npm", "Ks"}) EXPECT_FALSE(is_acronym(no)) << no;
  EXPECT_TRUE(matches("MR", "mr"));
  EXPECT_FALSE(matches("MR", "Mr"));
  EXPECT_TRUE(matches("GitHub", "github"));
}

std::optional<std::string> found(const Lexicon& lexicon, std::string_view word, std::optional<ContextKind> context = {}) {
  const auto hit = lexicon.find(word, context);
  if (!hit) return std::nullopt;
  return std::string(hit->source == Source::own ? "own " : "built-in ") + hit->entry->written + " " + hit->entry->say_as;
}

TEST(LexiconFind, ThePersonsEntriesWinOverTheBuiltInTable) {
  const Lexicon plain = Lexicon::make_default();
  EXPECT_EQ(found(plain, "mr"), "built-in MR M R");
  EXPECT_EQ(found(plain, "Mr"), std::nullopt);
  EXPECT_EQ(found(plain, "github"), "built-in GitHub git hub");
  EXPECT_EQ(found(plain, "ORVEX"), "built-in Orvex or vex");
  EXPECT_EQ(found(plain, "live"), std::nullopt);
  EXPECT_EQ(found(plain, "live", ContextKind::broadcast), "built-in live live");
  EXPECT_EQ(found(plain, "read", ContextKind::broadcast), std::nullopt);
  EXPECT_EQ(found(plain, "GitHub", ContextKind::past), std::nullopt);

  const Lexicon mine = Lexicon::create({{"Live", "lyve", {}, {}}, {"bad word", "x", {}, {}}, {"worktree", "tree", {}, {}}});
  ASSERT_EQ(mine.own().size(), 2u) << "the invalid entry is dropped";
  EXPECT_EQ(found(mine, "live"), "own Live lyve");
  EXPECT_EQ(found(mine, "live", ContextKind::broadcast), "own Live lyve");
  EXPECT_EQ(found(mine, "worktree"), "own worktree tree");
  EXPECT_EQ(found(mine, "worktrees"), "built-in worktrees work trees");
}

TEST(LexiconBuiltIn, TheEmbeddedDocumentParsesWhole) {
  const std::optional<std::string_view> text = document::embedded_file("lexicon.txt");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(parsed(*text).find(": "), std::string::npos) << parsed(*text);
  const std::vector<Entry>& entries = built_in();
  ASSERT_EQ(entries.size(), 113u);
  EXPECT_EQ(json_of(entries.front()), R"({"written":"Orvex","sayAs":"or vex"})");
  EXPECT_EQ(json_of(entries.back()), R"({"written":"vs.","sayAs":"versus"})");
  EXPECT_EQ(&built_in(), &entries) << "parsed once";
  for (const Entry& e : entries) EXPECT_EQ(check(e), std::nullopt) << json_of(e);
}

}  // namespace
}  // namespace orvex_desktop_text::speech::lexicon
