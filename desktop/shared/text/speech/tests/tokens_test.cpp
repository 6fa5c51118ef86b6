// How single words are said: every shape rule with its tie-breaks and thresholds, spelling and
// plurals, accents per engine, and the constant tables the rules read.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/shared/text/speech/tokens.h"
#include "libs/platform/json/record.h"
#include "libs/platform/text/sorted_table.h"

namespace orvex_desktop_text::speech::tokens {
namespace {

constexpr Engine cloud = Engine::cloud;
constexpr Engine device = Engine::on_device;

struct Said {
  std::string text;
  std::string rules;  // the JSON names of the changes, in order, apart
};

Said said(std::string_view word, Engine engine) {
  const lexicon::Lexicon lexicon = lexicon::Lexicon::make_default();
  Speaker speaker(lexicon, engine);
  Said out{speaker.token(word), {}};
  for (const Applied& a : std::move(speaker).take()) {
    if (!out.rules.empty()) out.rules += ' ';
    out.rules += orvex_json::word_of(a.rule);
  }
  return out;
}

TEST(SpokenTokens, EveryShapeAndItsEdges) {
  struct Case {
    std::string_view word;
    Engine engine;
    std::string_view text;
    std::string_view rules;
  };
  const std::vector<Case> cases = {
      // Possessives and capitals.
      {"Claude's", cloud, "Claude's", ""},
      {"GitHub's", cloud, "git hub's", "lexicon"},
      {"MR", cloud, "M R", "lexicon"},
      {"Mr", cloud, "Mr", ""},
      {"ORVEX", cloud, "or vex", "lexicon"},
      // E-mail: a dotted local part, and a host of one label (no e-mail).
      {"first.last@example.com", cloud, "first dot last at example dot com", "email"},
      {"ops@github.io", cloud, "ops at git hub dot I O", "lexicon email"},
      {"admin@localhost", cloud, "admin@localhost", ""},
      // URLs: only the host is said.
      {"https://www.example.com:8080/docs/page?q=1#top", cloud, "example dot com", "url"},
      {"www.github.com", cloud, "git hub dot com", "lexicon url"},
      {"http://", cloud, "a link", "url"},
      // Paths: the last part only.
      {"~/projects/app/src/main.rs", cloud, "main dot R S", "lexicon path"},
      {"/usr/local/bin/", cloud, "bin", "path"},
      {"./", cloud, "a folder", "path"},
      {"~/", cloud, "a folder", "path"},
      // Issue keys.
      {"ABC-123", cloud, "Abc 1 2 3", "ticketId"},
      {"PR-42", cloud, "P R 4 2", "lexicon ticketId"},
      {"XYZ-12345678", cloud, "X Y Z 1 2 3 4 5 6 7 8", "letters identifier"},
      // Versions.
      {"V1.2", cloud, "version 1 point 2", "version"},
      {"1.2", cloud, "1.2", ""},
      {"2.10.0", cloud, "2 point 10 point 0", "version"},
      {"V2.1.0-beta.3", cloud, "version 2 point 1 point 0 beta 3", "version"},
      {"V1.2.3.4.5", cloud, "V 1 dot 2 dot 3 dot 4 dot 5", "identifier"},
      // Hashes and long codes.
      {"9f3c2ab", cloud, "hash 9 F 3 C", "hash"},
      {"deadbeef", cloud, "deadbeef", ""},
      {"1234567", cloud, "1234567", ""},
      {"9F3c2ab", cloud, "9 F 3 c 2 ab", "identifier"},
      {"9f3c2a", cloud, "9 f 3 c 2 a", "identifier"},
      {"Ab3dEf7hIj0lMn5pQr9tUv2xYz4bCd8fGh1jKl6n", cloud, "a long code", "longCode"},
      {"0123456789abcdef0123456789abcdef01234567", cloud, "hash 0 1 2 3", "hash"},
      {"build-a1b2c3d4e5f6g7h8i9", cloud, "a long code", "longCode"},
      // Slashes.
      {"feature/voice-lexicon", cloud, "feature slash voice lexicon", "branch"},
      {"docs/README.md", cloud, "read me dot M D", "lexicon lexicon fileName"},
      {"And/Or", cloud, "and or", "branch"},
      // File names, domains, identifiers.
      {"main.rs", cloud, "main dot R S", "lexicon fileName"},
      {".env", cloud, "dot env", "fileName"},
      {"example.io", cloud, "example dot I O", "domain"},
      {"XMLParser", cloud, "X M L Parser", "letters identifier"},
      {"gpt4o", cloud, "G P T 4 o", "lexicon identifier"},
      {"snake_case_name", cloud, "snake case name", "identifier"},
      {"speakLineNow", cloud, "speak Line Now", "identifier"},
      // Spelling and plural acronyms.
      {"PRs", cloud, "P ars", "letters"},
      {"APIs", cloud, "A P eyes", "letters"},
      {"OKs", cloud, "OKs", ""},
      {"NASA", cloud, "N A S A", "letters"},
      {"HELLO", cloud, "HELLO", ""},
      {"TODO", cloud, "TODO", ""},
      {"WIP", cloud, "W I P", "letters"},
      {"B2B", cloud, "B 2 B", "letters"},
      {"npm", cloud, "N P M", "lexicon"},
      {"ls", cloud, "L S", "letters"},
      {"hmm", cloud, "hmm", ""},
      // Accents and phonemes by engine.
      {"café", device, "cafe", "accents"},
      {"café", cloud, "café", ""},
      {"Kokoro", device, "[Kokoro](/kˈOkəɹO/)", "lexicon"},
      {"Kokoro", cloud, "Kokoro", ""},
      // Digits: a bare number stays, inside a shape it is spelled.
      {"2024", cloud, "2024", ""},
      {"1.2.3-2024", cloud, "1 point 2 point 3 2 0 2 4", "version"},
  };
  for (const Case& c : cases) {
    const Said got = said(c.word, c.engine);
    EXPECT_EQ(got.text, c.text) << c.word;
    EXPECT_EQ(got.rules, c.rules) << c.word;
  }
}

TEST(SpokenTokens, SpellingUpperCasesFully) {
  EXPECT_EQ(spell("a-1"), "A 1");
  EXPECT_EQ(spell("straße"), "S T R A SS E");
  EXPECT_EQ(spell(""), "");
}

TEST(SpokenTokens, TheTablesAreWhatTheRulesSay) {
  EXPECT_EQ(shouted_words().size(), 109u);
  EXPECT_EQ(file_extensions().size(), 58u);
  EXPECT_EQ(interjections().size(), 11u);
  for (std::string_view w : shouted_words()) EXPECT_EQ(said(w, cloud).text, w) << "a shouted word is never spelled";
  for (std::string_view ext : file_extensions()) EXPECT_TRUE(is_file_name("a." + std::string(ext))) << ext;
  for (std::string_view w : interjections()) EXPECT_EQ(said(w, cloud).text, w);
  std::string plurals;
  for (char c = 'A'; c <= 'Z'; ++c) plurals += std::string(plural_letter(c)) + ",";
  EXPECT_EQ(plurals,
            "ays,bees,seas,dees,ease,effs,gees,aitches,eyes,jays,kays,els,ems,ens,owes,peas,cues,ars,esses,teas,ewes,"
            "vees,double ewes,exes,wise,zees,");
  std::u32string folded;
  for (char32_t c = 0xC0; c <= 0xFF; ++c) folded += fold_accent(c);
  EXPECT_EQ(folded, U"AAAAAAECEEEEIIIIÐNOOOOO×OUUUUÝÞsaaaaaaeceeeeiiiiðnooooo÷ouuuuyþy");
  EXPECT_EQ(fold_accent(U'Ā'), U'Ā');
}

}  // namespace
}  // namespace orvex_desktop_text::speech::tokens
