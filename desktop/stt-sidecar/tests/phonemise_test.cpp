// Phonemisation: espeak-ng's IPA mapped to the Kokoro symbols (the table walked entry by entry),
// the chunking of a text with a scripted engine (one phrase for dictionary words, an unknown word
// between two phrases, punctuation glued to inline phonemes only when it follows them directly),
// the lexicon of the person's overrides, and the real espeak-ng with Debian's word lists.
#include <signal.h>

#include <filesystem>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/shared/text/speech/chars.h"
#include "desktop/stt-sidecar/g2p.h"
#include "desktop/stt-sidecar/guess.h"
#include "desktop/stt-sidecar/normalise.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/processes.h"

namespace orvex_stt_sidecar::normalise {
namespace {

namespace speech = orvex_desktop_text::speech;

// Answers a phrase as "<phrase>" and lists the words it was given.
class ScriptedG2p final : public g2p::G2p {
 public:
  explicit ScriptedG2p(std::set<std::string, std::less<>> words) : words_(std::move(words)) {}
  std::vector<std::string> phrases;
  bool fails = false;
  g2p::Variety variety() const override { return g2p::Variety::american; }
  std::expected<std::string, std::string> phrase(std::string_view text) override {
    phrases.emplace_back(text);
    if (fails) return std::unexpected(std::string("engine down"));
    return " <" + std::string(text) + "> ";
  }
  bool lists(std::string_view word) override { return words_.contains(word); }
  std::optional<std::string> lookup(std::string_view word) override {
    if (!words_.contains(word)) return std::nullopt;
    return "<" + std::string(word) + ">";
  }

 private:
  std::set<std::string, std::less<>> words_;
};

TEST(Mapping, EveryEntryRewritesItsIpa) {
  for (const g2p::Mapping& m : g2p::mapping()) {
    EXPECT_EQ(g2p::map_ipa(std::string("k") + std::string(m.from) + "t"), "k" + std::string(m.to) + "t") << m.from;
  }
  // Stress marks, plain letters and untied pairs pass; a tie only joins the letters of one phoneme.
  EXPECT_EQ(g2p::map_ipa("həlˈo͡ʊ wˈɜːld ˌæpə͡lz"), "həlˈO wˈɜld ˌæpəlz");
  EXPECT_EQ(g2p::map_ipa("nˈaɪvi"), "nˈaɪvi");
  EXPECT_EQ(g2p::map_ipa("dˈɑːktɚ ɡɝl"), "dˈɑktəɹ ɡɜɹl");
  EXPECT_EQ(g2p::map_ipa("həlˈə͡ʊ rɛd"), "həlˈO ɹɛd");
}

TEST(Phonemise, GivesDictionaryWordsToTheEngineAsOnePhrase) {
  ScriptedG2p engine({"the", "cat", "sat", "on", "mat"});
  EXPECT_EQ(phonemise("the cat sat on the mat.", engine), "<the cat sat on the mat.>");
  EXPECT_EQ(engine.phrases.size(), 1U);
}

TEST(Phonemise, GuessesAnUnknownWordBetweenTwoPhrases) {
  ScriptedG2p engine({"the", "cat", "sat", "on", "mat"});
  EXPECT_EQ(phonemise("the cat (zorblat), sat on the mat", engine), "<the cat> (zˈɔɹblət), <sat on the mat>");
  EXPECT_EQ(engine.phrases, (std::vector<std::string>{"the cat", "sat on the mat"}));
  // A word the fallback leaves alone waits with the others.
  engine.phrases.clear();
  EXPECT_EQ(phonemise("the NASA cat", engine), "<the NASA cat>");
}

TEST(Phonemise, GluesPunctuationOnlyDirectlyAfterInlinePhonemes) {
  ScriptedG2p engine({"said", "she"});
  EXPECT_EQ(phonemise("[Kokoro](/kˈOkəɹO/), she said", engine), "kˈOkəɹO, <she said>");
  EXPECT_EQ(phonemise("[Kokoro](/kˈOkəɹO/) , she said", engine), "kˈOkəɹO <, she said>");
  EXPECT_EQ(phonemise("said [Kokoro](/kˈOkəɹO/)!", engine), "<said> kˈOkəɹO!");
}

TEST(Phonemise, AnEngineFailureEndsThePiece) {
  ScriptedG2p engine({"the", "cat"});
  engine.fails = true;
  EXPECT_EQ(phonemise("the cat", engine), std::unexpected(std::string("grapheme-to-phoneme failed: engine down")));
  EXPECT_EQ(phonemise("", engine), "");
}

TEST(Lexicon, OverridesAreReadOrIgnored) {
  std::vector<std::string> log;
  const Log into = [&](std::string_view line) { log.emplace_back(line); };
  const speech::lexicon::Lexicon none = lexicon(std::nullopt, into);
  EXPECT_TRUE(none.own().empty());
  EXPECT_TRUE(log.empty());

  const speech::lexicon::Lexicon own = lexicon(Overrides{"/m/pronunciations.json", R"({"Zubo": "zoo bo", "Kubo": "koo bo"})"}, into);
  ASSERT_EQ(own.own().size(), 2U);
  EXPECT_EQ(normalise("Zubo is here", own), "zoo bo is here");
  EXPECT_EQ(log, (std::vector<std::string>{"[speech-sidecar] 2 pronunciation override(s) from /m/pronunciations.json"}));

  for (const std::string_view bad : {R"({"Zubo": 3})", "[]", "{"}) {
    log.clear();
    EXPECT_TRUE(lexicon(Overrides{"/m/p.json", std::string(bad)}, into).own().empty()) << bad;
    ASSERT_EQ(log.size(), 1U) << bad;
    EXPECT_TRUE(log[0].starts_with("[speech-sidecar] ignoring /m/p.json: ")) << log[0];
  }
}

// The symbols a Kokoro voice knows: the letters it reads, the diphthong capitals, stress marks,
// punctuation and spaces.
bool kokoro_symbol(char32_t c) {
  static const std::u32string known = U"AIOWYabdefhijklmnopstuvwxzæçðŋɐɑɒɔəɛɜɡɪɬɹɾʃʊʌʒʔβθᵻʧʤˈˌ ,.!?;:'—…";
  return known.find(c) != std::u32string::npos;
}

TEST(Espeak, PhonemisesDictionaryWordsIntoKokoroSymbols) {
  std::vector<std::string> log;
  for (const g2p::Variety variety : {g2p::Variety::american, g2p::Variety::british}) {
    auto engine = g2p::espeak(variety, {.log = [&](std::string_view line) { log.emplace_back(line); }});
    const std::string text = "the quick brown fox, which judges a noisy crowd, rode home [[safely]] through church";
    auto said = phonemise(text, *engine);
    ASSERT_TRUE(said.has_value()) << said.error();
    EXPECT_FALSE(said->empty());
    for (const auto& ch : speech::chars::decode(*said)) {
      EXPECT_TRUE(kokoro_symbol(ch.c)) << *said << " holds U+" << std::hex << static_cast<std::uint32_t>(ch.c);
    }
    // The same engine keeps answering in step: the next phrase is its own, also after a phrase
    // that writes the end mark itself or that espeak-ng answers in several lines.
    const auto cat = engine->phrase("cat");
    EXPECT_NE(cat, engine->phrase("dog"));
    const auto marked = engine->phrase("say [[xxxx]] now, then stop. Dr. Smith agrees");
    ASSERT_TRUE(marked.has_value());
    EXPECT_TRUE(marked->ends_with("ɹiz") || marked->ends_with("ɹˈiz")) << *marked;
    EXPECT_EQ(engine->phrase("cat"), cat);
    // Clause marks come back after their clause's phonemes.
    const auto clauses = engine->phrase("cat, dog... cat!");
    ASSERT_TRUE(clauses.has_value());
    EXPECT_EQ(*clauses, *cat + ", " + *engine->phrase("dog") + "... " + *cat + "!");
    EXPECT_EQ(engine->phrase(""), "");
    EXPECT_EQ(engine->phrase(", cat"), ", " + *cat);
  }
  EXPECT_TRUE(log.empty());
}

// The espeak-ng children of this process.
std::vector<pid_t> espeak_children() {
  std::vector<pid_t> out;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::istringstream children(orvex_testing::read_file(task.path() / "children"));
    for (pid_t pid = 0; children >> pid;) {
      const std::string comm = orvex_testing::read_file("/proc/" + std::to_string(pid) + "/comm");
      if (comm.starts_with("espeak-ng")) out.push_back(pid);
    }
  }
  return out;
}

TEST(Espeak, AnEngineThatDiedIsStartedAgain) {
  ASSERT_TRUE(espeak_children().empty());
  auto engine = g2p::espeak(g2p::Variety::american, {.log = [](std::string_view) {}});
  const auto first = engine->phrase("the cat sat");
  ASSERT_TRUE(first.has_value()) << first.error();
  const std::vector<pid_t> children = espeak_children();
  ASSERT_EQ(children.size(), 1U);
  ASSERT_EQ(::kill(children[0], SIGKILL), 0);
  ASSERT_TRUE(orvex_testing::eventually([&] { return orvex_testing::process_ended(children[0]); }));
  EXPECT_EQ(engine->phrase("the cat sat"), first);
  const std::vector<pid_t> again = espeak_children();
  ASSERT_EQ(again.size(), 1U);
  EXPECT_NE(again[0], children[0]);
  engine.reset();
  EXPECT_TRUE(espeak_children().empty());
}

TEST(Espeak, APhraseWithoutAnAnswerEndsAtItsLimit) {
  orvex_testing::TempDir dir;
  const std::filesystem::path mute = dir.path() / "mute-espeak";
  orvex_testing::write_file(mute, "#!/bin/sh\nexec cat > /dev/null\n");
  std::filesystem::permissions(mute, std::filesystem::perms::owner_all);
  auto engine = g2p::espeak(g2p::Variety::american, {.program = mute.string(), .phrase_limit = std::chrono::milliseconds(1),
                                                     .log = [](std::string_view) {}});
  for (int i = 0; i < 2; ++i) {
    const auto said = engine->phrase("the cat");
    EXPECT_EQ(said, std::unexpected(std::string("espeak-ng gave no answer within 1 ms")));
  }
}

TEST(Espeak, NamesTheWordListLacksComeFromTheFallback) {
  auto engine = g2p::espeak(g2p::Variety::american, {.log = [](std::string_view) {}});
  ASSERT_FALSE(engine->lists("Ruza"));
  EXPECT_TRUE(engine->lists("cat"));
  EXPECT_FALSE(engine->lists("Cat"));
  EXPECT_EQ(phonemise("Ruza Deze Duda", *engine), "ɹˈuzə dˈiz dˈudə");
  EXPECT_EQ(engine->lookup("Ruza"), std::nullopt);
  EXPECT_EQ(engine->lookup("cat"), "kˈæt");
}

TEST(Espeak, AMissingProgramOrWordListIsOneLine) {
  orvex_testing::TempDir dir;
  std::vector<std::string> log;
  const Log into = [&](std::string_view line) { log.emplace_back(line); };
  auto missing = g2p::espeak(g2p::Variety::american, {.program = (dir.path() / "espeak-ng").string(), .log = into});
  ASSERT_EQ(log.size(), 1U);
  EXPECT_TRUE(log[0].starts_with("[speech-sidecar] could not start ")) << log[0];
  EXPECT_FALSE(missing->lists("cat"));
  auto said = phonemise("cat NASA", *missing);
  ASSERT_FALSE(said.has_value());
  EXPECT_TRUE(said.error().starts_with("grapheme-to-phoneme failed: could not start ")) << said.error();
  EXPECT_EQ(phonemise("zorblat", *missing), "zˈɔɹblət");
  EXPECT_EQ(log.size(), 1U);

  log.clear();
  const std::string list = (dir.path() / "no-such-list").string();
  auto unlisted = g2p::espeak(g2p::Variety::american, {.word_list = list, .log = into});
  EXPECT_EQ(log, (std::vector<std::string>{"[speech-sidecar] no word list at " + list + "; every word goes to espeak-ng"}));
  EXPECT_TRUE(unlisted->lists("zorblat"));
  EXPECT_EQ(phonemise("zorblat", *unlisted), unlisted->phrase("zorblat"));
  EXPECT_NE(phonemise("zorblat", *unlisted), "zˈɔɹblət");
}

}  // namespace
}  // namespace orvex_stt_sidecar::normalise
