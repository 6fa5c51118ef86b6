// Shaping whole texts: code blocks, Markdown, links and markup per engine, punctuation and
// symbols, abbreviations, context entries, white space; the output's form for every case, and
// shaping the on-device output again changes nothing.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/shared/text/speech/context.h"
#include "desktop/shared/text/speech/markup.h"
#include "desktop/shared/text/speech/speak.h"
#include "desktop/shared/text/speech/text.h"
#include "libs/platform/json/utf8.h"

namespace orvex_desktop_text::speech {
namespace {

constexpr Engine cloud = Engine::cloud;
constexpr Engine device = Engine::on_device;

std::string rules_of(const Spoken& s) {
  std::string out;
  for (const Applied& a : s.applied) {
    if (!out.empty()) out += ' ';
    out += orvex_json::word_of(a.rule);
  }
  return out;
}

// The form every output has: valid UTF-8, no white space at the ends, single spaces between words.
void expect_tidy(const std::string& text, std::string_view from) {
  EXPECT_TRUE(orvex_json::valid_utf8(text)) << from;
  EXPECT_EQ(text.find("  "), std::string::npos) << from << " -> " << text;
  EXPECT_EQ(text.find_first_of("\n\t\r"), std::string::npos) << from << " -> " << text;
  if (!text.empty()) {
    EXPECT_NE(text.front(), ' ') << from;
    EXPECT_NE(text.back(), ' ') << from;
  }
}

struct Case {
  std::string_view text;
  Engine engine;
  std::string_view spoken;
  std::string_view rules;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"", cloud, "", ""},
      {"before\n```\ncode\n```\nbetween\n  ```js\nmore\n```\nafter", cloud, "before between after", "codeBlock codeBlock"},
      {"intro\n```\nnever closed\nstill code", cloud, "intro", "codeBlock"},
      {"**Note:** see [the guide](docs/guide)", cloud, "Note: see the guide", ""},
      {"- first\n- second", cloud, "first second", ""},
      {"1. first", cloud, "1. first", ""},
      {"> quoted\n## Heading\n* item\n+ other", cloud, "quoted Heading item other", ""},
      {"say [Kokoro](/kˈOkəɹO/) now", device, "say [Kokoro](/kˈOkəɹO/) now", ""},
      {"say [Kokoro](/kˈOkəɹO/) now", cloud, "say Kokoro now", ""},
      {"[docs](/api/)", device, "docs", ""},
      {"[docs](/api/)", cloud, "docs", ""},
      {"It’s 5 × 3 — about 15…", cloud, "It's 5 times 3 - about 15...", ""},
      {"“quoted” ≥ 3 → done ✅ €5", cloud, "\"quoted\" or more 3 to done euro 5", ""},
      {"e.g. this, etc., and that", cloud, "for example this, et cetera, and that", "lexicon lexicon"},
      {"(README)", cloud, "(read me)", "lexicon"},
      {"we're live now", device, "we're [live](/lˈIv/) now", "context"},
      {"we're live now", cloud, "we're live now", ""},
      {"I have read it", device, "I have [read](/ɹˈɛd/) it", "context"},
      {"I have read it", cloud, "I have read it", ""},
      {"read it later", device, "read it later", ""},
      {"  lots \t of\n\n spaces  ", cloud, "lots of spaces", ""},
      {"run `kubectl` on **main.rs**", cloud, "run cube control on main dot R S", "lexicon lexicon fileName"},
      {"Open PR-42 on https://github.com/org/repo or mail dev.team@orvex.dev", cloud,
       "Open P R 4 2 on git hub dot com or mail dev dot team at or vex dot dev", "lexicon ticketId lexicon url lexicon email"},
      {"Bump to v2.3.1 (see 9f3c2ab) in ~/src/app/Cargo.toml", cloud,
       "Bump to version 2 point 3 point 1 (see hash 9 F 3 C) in Cargo dot TOML", "version hash lexicon path"},
      {"The café’s menu", device, "The cafe's menu", "accents"},
  };
  return all;
}

TEST(SpeechShaping, TextsBecomeWordsWithTheirRules) {
  const lexicon::Lexicon lexicon = lexicon::Lexicon::make_default();
  for (const Case& c : cases()) {
    const Spoken s = speak(c.text, lexicon, c.engine);
    EXPECT_EQ(s.text, c.spoken) << c.text;
    EXPECT_EQ(rules_of(s), c.rules) << c.text;
    expect_tidy(s.text, c.text);
  }
}

TEST(SpeechShaping, ADroppedBlockIsNotedAsTheFence) {
  const Spoken s = speak("```\nx\n```", lexicon::Lexicon::make_default(), cloud);
  ASSERT_EQ(s.applied.size(), 1u);
  EXPECT_EQ(s.applied[0], (Applied{"```", "", Rule::code_block}));
}

TEST(SpeechShaping, MarkupIsCutOnlyWhereThePhonemesAreNotAscii) {
  using markup::MarkupPiece;
  const std::vector<MarkupPiece> cut = markup::pieces("a [x](/ɹ/) b [y](/ab/) [z](/c/d/) [w\n](/ɹ/)");
  ASSERT_EQ(cut.size(), 3u);
  EXPECT_EQ(cut[0].text, "a ");
  EXPECT_EQ(cut[1].kind, MarkupPiece::Kind::markup);
  EXPECT_EQ(cut[1].word, "x");
  EXPECT_EQ(cut[1].phonemes, "ɹ");
  EXPECT_EQ(cut[2].text, " b [y](/ab/) [z](/c/d/) [w\n](/ɹ/)");
  EXPECT_EQ(text::drop_code_blocks("a\r\nb").first, "a\nb\n");
  EXPECT_EQ(markup::pieces("[x](/ɹ").size(), 1u);
  // Brackets that make no link stay as they are, with all that follows them.
  EXPECT_EQ(text::strip_markdown("see [a](b [c] d"), "see [a](b [c] d\n");
  EXPECT_EQ(text::strip_markdown("x [y] z [w"), "x [y] z [w\n");
  EXPECT_EQ(text::strip_markdown("[a] [b](c) [d"), "[a] b [d\n");
}

TEST(SpeechShaping, TheContextListsDecideTheContext) {
  using context::context_of;
  for (std::string_view w : context::live_before()) EXPECT_EQ(context_of("live", w, "", ""), ContextKind::broadcast) << w;
  for (std::string_view w : context::live_after()) EXPECT_EQ(context_of("live", "", w, ""), ContextKind::broadcast) << w;
  for (std::string_view w : context::read_before()) EXPECT_EQ(context_of("read", w, "", ""), ContextKind::past) << w;
  for (std::string_view w : context::read_after()) {
    EXPECT_EQ(context_of("read", "", w, ""), ContextKind::past) << w;
    EXPECT_EQ(context_of("read", "", "it", w), ContextKind::past) << w;
    EXPECT_EQ(context_of("live", "", "", w), std::nullopt) << w;
  }
  EXPECT_EQ(context::live_before().size() + context::live_after().size(), 45u);
  EXPECT_EQ(context::read_before().size() + context::read_after().size(), 19u);
  EXPECT_EQ(context_of("live", "will", "here", "now"), std::nullopt);
  EXPECT_EQ(context_of("lives", "is", "now", ""), std::nullopt);
}

TEST(SpeechShaping, EveryRuleHasItsLogNameAndJsonWord) {
  std::string names, words;
  for (std::size_t i = 0; i < kRules.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(kRules[i].rule), i);
    EXPECT_EQ(orvex_json::from_word<Rule>(kRules[i].json), kRules[i].rule);
    names += std::string(rule_name(kRules[i].rule)) + " ";
    words += std::string(orvex_json::word_of(kRules[i].rule)) + " ";
  }
  EXPECT_EQ(names, "Own Lexicon Context CodeBlock Url Email Path Branch FileName TicketId Version Hash LongCode Domain "
                   "Identifier Letters Accents ");
  EXPECT_EQ(words, "own lexicon context codeBlock url email path branch fileName ticketId version hash longCode domain "
                   "identifier letters accents ");
  EXPECT_EQ(orvex_json::word_of(Engine::on_device), "onDevice");
}

// The sidecar shapes again what the desktop already shaped: the on-device output of every case,
// shaped again for the on-device voice, stays as it is.
TEST(SpeechShaping, ShapingTheOnDeviceOutputAgainChangesNothing) {
  const lexicon::Lexicon lexicon = lexicon::Lexicon::make_default();
  for (const Case& c : cases()) {
    const std::string once = speak(c.text, lexicon, device).text;
    EXPECT_EQ(speak(once, lexicon, device).text, once) << c.text;
  }
}

}  // namespace
}  // namespace orvex_desktop_text::speech
