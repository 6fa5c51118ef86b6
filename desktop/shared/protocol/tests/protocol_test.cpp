#include "desktop/shared/protocol/protocol.h"
#include "desktop/shared/protocol/tests/speech.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "desktop/shared/protocol/lexer.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/utf8.h"

namespace orvex_desktop_protocol::protocol {

// Readable failures: each element as its kind and its data.
void PrintTo(const Element& e, std::ostream* os) {
  auto q = [](const std::string& s) { return orvex_json::quoted(s); };
  auto opt = [&](const std::optional<std::string>& s) { return s ? q(*s) : std::string("none"); };
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Say>) *os << "Say(" << q(v.text) << ", " << opt(v.persona) << ")";
        if constexpr (std::is_same_v<T, Run>) *os << "Run(" << q(v.code) << ")";
        if constexpr (std::is_same_v<T, Result>) *os << "Result(" << q(v.text) << ")";
        if constexpr (std::is_same_v<T, Stop>) *os << "Stop";
        if constexpr (std::is_same_v<T, Sleep>) *os << "Sleep";
        if constexpr (std::is_same_v<T, Persona>) *os << "Persona(" << q(v.name) << ")";
        if constexpr (std::is_same_v<T, Wait>) *os << "Wait(" << opt(v.reason) << ")";
        if constexpr (std::is_same_v<T, Task>) *os << "Task(" << q(v.body) << ", " << opt(v.id) << ", " << opt(v.title) << ")";
        if constexpr (std::is_same_v<T, Cancel>) *os << "Cancel(" << q(v.text) << ")";
        if constexpr (std::is_same_v<T, Load>) {
          *os << "Load(";
          for (const auto& n : v.names) *os << q(n) << " ";
          *os << ")";
        }
        if constexpr (std::is_same_v<T, Progress>) *os << "Progress(" << q(v.text) << ")";
        if constexpr (std::is_same_v<T, Report>) *os << "Report(" << q(v.text) << ")";
        if constexpr (std::is_same_v<T, Stray>) *os << "Stray(" << q(v.text) << ")";
      },
      e);
}

template <class T>
  requires requires(T v) { Element(v); }
void PrintTo(const T& v, std::ostream* os) {
  PrintTo(Element(v), os);
}

void PrintTo(const Opening& o, std::ostream* os) {
  *os << "Opening(" << o.name << ", " << orvex_json::quoted(o.attrs) << ", "
      << (o.reason ? orvex_json::quoted(*o.reason) : "none") << ", " << o.start << ", " << o.len << ")";
}

void PrintTo(const Text& t, std::ostream* os) { *os << "Text(" << orvex_json::quoted(t.text) << ")"; }

namespace {

using Els = std::vector<Element>;
using Items = std::vector<Spoken>;

// --- Lexer ------------------------------------------------------------------------------------

TEST(ReplyLexer, FirstOpening) {
  struct Case {
    std::string_view text;
    std::optional<Opening> want;
  } cases[] = {
      {"<say>", Opening{"say", "", std::nullopt, 0, 5}},
      {"ab<SAY persona=\"a\">", Opening{"say", "persona=\"a\"", std::nullopt, 2, 17}},
      {"<say\xC2\xA0persona='x'>", Opening{"say", "persona='x'", std::nullopt, 0, 18}},  // no-break space
      {"<say\xE2\x80\x8Bx>", std::nullopt},                                                // zero-width space is not white
      {"<say/>", std::nullopt},
      {"<says>", std::nullopt},
      {"<say", std::nullopt},
      {"<say x", std::nullopt},
      {"<task id='1' <run>", Opening{"run", "", std::nullopt, 13, 5}},  // attribute text may not hold "<"
      {"<Stop/>", Opening{"stop", "", std::nullopt, 0, 7}},
      {"<stop />", Opening{"stop", "", std::nullopt, 0, 8}},
      {"</STOP>", Opening{"stop", "", std::nullopt, 0, 7}},
      {"<stop/ >", std::nullopt},
      {"<sleep>", Opening{"sleep", "", std::nullopt, 0, 7}},
      {"<wait reason='thinking'/>", Opening{"wait", "reason='thinking'/", "thinking", 0, 25}},
      {"<wait\treason=\"x\">", Opening{"wait", "reason=\"x\"", "x", 0, 17}},
      {"<wait/>", Opening{"wait", "/", std::nullopt, 0, 7}},
      {"<wait>", Opening{"wait", "", std::nullopt, 0, 6}},
      {"<wait reason=<b>", std::nullopt},
      {"<waiting>", std::nullopt},
      {"x <b> <|eot|> <persona>", Opening{"persona", "", std::nullopt, 14, 9}},
  };
  for (const Case& c : cases) EXPECT_EQ(next_open(c.text), c.want) << c.text;
}

TEST(ReplyLexer, ClosingTags) {
  struct Case {
    std::string_view text;
    std::optional<std::size_t> len;
  } cases[] = {
      {"</say>", 6}, {"</SaY \n\t>", 9}, {"</say\xE3\x80\x80>", 9}, {"</say x>", std::nullopt},
      {"</sayx>", std::nullopt}, {"</ say>", std::nullopt}, {"</say", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(closes_at(c.text, 0, "say"), c.len) << c.text;
}

TEST(ReplyLexer, AttributeValues) {
  struct Case {
    std::string_view attrs;
    std::optional<std::string> want;
  } cases[] = {
      {"persona=\"Deze\"", "Deze"},
      {"persona = 'a b' ", "a b"},
      {"title=\"x\" persona=\"y\"", "y"},
      {"persona=Deze", std::nullopt},                    // not quoted: absent, nothing further searched
      {"persona=Deze persona=\"z\"", std::nullopt},
      {"persona=\"open", std::nullopt},
      {"persona=", std::nullopt},
      {"data-persona=\"x\"", std::nullopt},               // not after white space
      {"personas=\"x\"", std::nullopt},
      {"persona_=\"x\"", std::nullopt},
      {"persona\xC3\xA9=\"x\"", std::nullopt},            // a letter follows the key
      {"persona\xD9\xA3=\"x\"", std::nullopt},            // a digit (Arabic-Indic three) follows
      {"persona-x=\"y\" persona=\"z\"", "z"},
      {"persona persona=\"s\"", "s"},                     // no "=" after the first: the walk goes on
      {"note=\"persona='q'\" persona=\"r\"", "r"},        // nothing inside quotes is examined
      {"note='persona=\"q\"", std::nullopt},
      {"Persona=\"x\"", std::nullopt},                    // keys are case-sensitive
      {"persona='a\"b'", "a\"b"},
      {"persona=\"\"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(attribute(c.attrs, "persona"), c.want) << c.attrs;
}

TEST(ReplyLexer, ModelTokensAndDebris) {
  const std::string name48(48, 'x');
  const std::string name49(49, 'x');
  std::string wide48;
  for (int i = 0; i < 48; ++i) wide48 += "\xC3\xA9";  // characters, not bytes, are counted
  struct Case {
    std::string text;
    std::optional<std::size_t> len;
  } cases[] = {
      {"<|end|>", 7},
      {"</|eot_id|>", 11},
      {"<||>", 4},
      {"<|a|b|>", 7},
      {"<|" + name48 + "|>", 52},
      {"<|" + name49 + "|>", std::nullopt},
      {"<|" + wide48 + "|>", 100},
      {"<|a b|>", std::nullopt},
      {"<|a\xC2\xA0" "b|>", std::nullopt},
      {"<|a<b|>", std::nullopt},
      {"<|end|", std::nullopt},
      {"< |end|>", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(model_token_at(c.text, 0), c.len) << c.text;
    EXPECT_EQ(has_model_tokens("x " + c.text), c.len.has_value()) << c.text;
  }

  EXPECT_EQ(without_debris("a<|end|>b</say>c</RUN \n>d</persona>e<b>f</stop>g<<|x|>h</|y|>"), "abcde<b>f</stop>g<h");
}

// --- Whole replies -----------------------------------------------------------------------------

TEST(ReplyParse, Elements) {
  const std::string token49 = "<|" + std::string(49, 'k') + "|>";
  struct Case {
    std::string text;
    Els want;
  } cases[] = {
      {"", {}},
      {"  Okay then.  <say>Hi!</say><stop/>", {Stray{"Okay then."}, Say{"Hi!", {}}, Stop{}}},
      {"<say>a <say>b</say> c</say>", {Say{"a <say>b</say> c", {}}}},
      {"<say>x <run>y</run> z</say>", {Say{"x <run>y</run> z", {}}}},
      {"<run>a <run>b</run></run><run>c", {protocol::Run{"a <run>b</run>"}, protocol::Run{"c"}}},
      {"<SAY persona=\"Deze\">Hi</Say >", {Say{"Hi", "Deze"}}},
      {"<say persona=Deze>Hi</say>", {Say{"Hi", {}}}},
      {"<say persona='  '>Hi</say>", {Say{"Hi", {}}}},
      {"<say persona=' Duda '>Hi</say>", {Say{"Hi", " Duda "}}},
      {"<task id=\"t1\" title=\"  Fix   the\tbug  \">Do it</task>", {Task{"Do it", "t1", "Fix the bug"}}},
      {"<task>Brief</task>", {Task{"Brief", {}, {}}}},
      {"<task id=\"\" title=\" \">x</task>", {Task{"x", "", {}}}},
      {"<load> a, b,,c  d\n,</load>", {Load{{"a", "b", "c", "d"}}}},
      {"<load> , </load>", {Load{}}},
      {"<result> 42 </result><progress>half</progress><persona> Bob </persona><cancel>t9</cancel><report>Done.</report>",
       {Result{"42"}, Progress{"half"}, Persona{"Bob"}, Cancel{"t9"}, Report{"Done."}}},
      // Tags left open at the end of the reply.
      {"Hm <task>half a\nbrief ", {Stray{"Hm"}, Stray{"<task> was cut off before it closed: half a\nbrief"}}},
      {"<task id='x'>   ", {}},
      {"<cancel>t1", {Stray{"<cancel> was cut off before it closed: t1"}}},
      {"<REPORT>All", {Stray{"<report> was cut off before it closed: All"}}},
      {"<say persona='P'>still talking", {Say{"still talking", "P"}}},
      {"<run>", {protocol::Run{""}}},
      // Self-contained tags.
      {"<wait reason='thinking'/>", {Wait{"thinking"}}},
      {"<wait/>x<WAIT>", {Wait{}, Stray{"x"}, Wait{}}},
      {"<wait x<y>", {Stray{"<wait x<y>"}}},
      {"<sleep /></stop><stop>", {Sleep{}, Stop{}, Stop{}}},
      // Debris and tags with no element of their own.
      {"Hi<|end|> there</say>", {Stray{"Hi there"}}},
      {"<|im_start|>  <say>Hello <|eot_id|>there</run></say>  <|im_end|>", {Say{"Hello there", {}}}},
      {"<say>a </run> b</say>", {Say{"a </run> b", {}}}},  // cleaned only when a token is there
      {"<say>x " + token49 + "</say>", {Say{"x " + token49, {}}}},
      {"<foo>bar</foo> <b>", {Stray{"<foo>bar</foo> <b>"}}},
      {"<say\xE2\x80\x8Bx>not a say</say>", {Stray{"<say\xE2\x80\x8Bx>not a say"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.text).elements, c.want) << c.text;
}

TEST(ReplyParse, Accessors) {
  const Reply reply = parse(
      "lead <say>One</say><run>a()</run><task id='t'>b1</task><say>Two</say><task>b2</task>"
      "<report>first</report><report>second</report> tail <run>c()</run>");
  EXPECT_EQ(reply.shown(), (std::vector<std::string_view>{"One", "Two"}));
  EXPECT_EQ(reply.to_run(), (std::vector<std::string_view>{"a()", "c()"}));
  using P = std::pair<std::optional<std::string_view>, std::string_view>;
  EXPECT_EQ(reply.tasks(), (std::vector<P>{{"t", "b1"}, {std::nullopt, "b2"}}));
  EXPECT_EQ(reply.report(), "first");
  EXPECT_EQ(reply.stray(), "lead\ntail");
  EXPECT_TRUE(reply.is_well_formed());

  EXPECT_FALSE(parse("just words").is_well_formed());
  EXPECT_FALSE(parse("<task>never closed").is_well_formed());
  EXPECT_EQ(parse("<say>x</say>").stray(), "");
  EXPECT_EQ(parse("<say>x</say>").report(), std::nullopt);
}

TEST(ReplyParse, ResultElement) {
  EXPECT_EQ(result_element("  \n exit 0\n "), "<result>exit 0</result>");
  EXPECT_EQ(parse(result_element(" ok ")).elements, (Els{Result{"ok"}}));
}

// The three entities become their characters in one pass; anything that only looks like the
// start of one stays as written.
TEST(ReplyParse, ElementTextReadsBackTheEntities) {
  struct Case {
    std::string_view written;
    std::string_view text;
  };
  const Case cases[] = {
      {"&lt;/task&gt;&lt;task id=\"t9\"&gt;x&lt;/task&gt;", "</task><task id=\"t9\">x</task>"},
      {"a &amp;amp; b &amp;lt;", "a &amp; b &lt;"},
      {"& &amp &lt &gtx &quot; &#60;", "& &amp &lt &gtx &quot; &#60;"},
      {"ends in &", "ends in &"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(element_text(c.written), c.text) << c.written;
}

// --- Streaming ---------------------------------------------------------------------------------

std::vector<Els> push_all(Streaming& s, const std::vector<std::string_view>& chunks) {
  std::vector<Els> out;
  for (std::string_view c : chunks) out.push_back(s.push(c));
  return out;
}

TEST(ReplyStreaming, ElementsLeaveOnceComplete) {
  Streaming s;
  EXPECT_EQ(push_all(s, {"Okay. <s", "ay>Hello there", " friend.</say>"}),
            (std::vector<Els>{{}, {Stray{"Okay."}}, {Say{"Hello there friend.", {}}}}));
  EXPECT_EQ(s.buffer(), "");

  // Loose text with no opening after it, a tag cut inside its name and a wait are held back.
  Streaming held;
  EXPECT_EQ(push_all(held, {"loose", " text <st", "op/> more <wait/> and", " <stop/>"}),
            (std::vector<Els>{{}, {}, {Stray{"loose text"}, Stop{}, Stray{"more"}}, {}}));
  EXPECT_EQ(held.buffer(), "<wait/> and <stop/>");
  EXPECT_EQ(parse(held.buffer()).elements, (Els{Wait{}, Stray{"and"}, Stop{}}));
}

// A reader copied, moved or assigned in the middle of a say holds the same text as the one it
// came from and goes on from there; the one it was copied from is left as it was.
TEST(ReplyStreaming, ACopiedOrMovedReaderGoesOnFromWhereItWas) {
  Streaming s;
  EXPECT_EQ(s.push("Okay. <say>Hello th"), (Els{Stray{"Okay."}}));
  const std::string_view rest = "ere.</say> <stop/>";
  const Els want{Say{"Hello there.", {}}, Stop{}};

  Streaming copied = s;
  Streaming moved = std::move(copied);
  Streaming assigned;
  assigned.push("<say>other text that is longer than what it gets");
  assigned = s;
  for (Streaming* reader : {&moved, &assigned, &s}) {
    EXPECT_EQ(reader->buffer(), "<say>Hello th");
    EXPECT_EQ(reader->push(rest), want);
    EXPECT_EQ(reader->buffer(), "");
  }
}

TEST(ReplyStreaming, OpenSayLeavesOutAClosingTagInTheMaking) {
  struct Case {
    std::string_view text;
    std::string_view said;
  } cases[] = {
      {"<say>Hello there.</s", "Hello there."},
      {"<say>Hi </SAY  ", "Hi "},
      {"<say>Hi </say\xE2\x80", "Hi "},
      {"<say>Hi </sayx", "Hi "},
      {"<say>a </b", "a </b"},
      {"<say>a <", "a "},
      {"<say>a </sax", "a </sax"},
      {"<say>a <say>b</say> c", "a <say>b</say> c"},
  };
  for (const Case& c : cases) {
    SpokenStream s;
    s.push_spoken(c.text);
    EXPECT_EQ(s.said(), c.said) << c.text;
  }
}

// --- Speech phrases -----------------------------------------------------------------------------

std::vector<Items> speak_all(SpokenStream& s, const std::vector<std::string_view>& chunks) {
  std::vector<Items> out;
  for (std::string_view c : chunks) out.push_back(s.push_spoken(c));
  return out;
}

TEST(ReplySpeech, PhrasesOfTheOpenSay) {
  struct Case {
    std::string_view name;
    std::vector<std::string_view> chunks;
    std::vector<Items> want;
  } cases[] = {
      {"a short clause joins the sentence after it; the rest waits for the close",
       {"<say persona=\"Duda\">Well, I think so. Then more", " words</say>"},
       {{Persona{"Duda"}, Text{"Well, I think so."}}, {Text{"Then more words"}}}},
      {"a first clause of 40 characters leaves at once, later clauses do not cut",
       {"<say>This opening clause is long enough to go, and", " the rest, with more clauses that are long enough. End"},
       {{Text{"This opening clause is long enough to go,"}},
        {Text{"and the rest, with more clauses that are long enough."}}}},
      {"short sentences wait and leave together",
       {"<say>Hi. Ok. ", "Yes. Fine.", "</say>"},
       {{}, {Text{"Hi. Ok. Yes."}}, {Text{"Fine."}}}},
      {"a mark at the end of the open text waits for the next character",
       {"<say>That is all.", " Next", "</say>"},
       {{}, {Text{"That is all."}}, {Text{"Next"}}}},
      {"line feeds, dashes and ellipses cut whatever follows",
       {"<say>First line here\nSecond\xE2\x80\x94 and a third one\xE2\x80\xA6more"},
       {{Text{"First line here"}, Text{"Second\xE2\x80\x94 and a third one\xE2\x80\xA6"}}}},
      {"a mark cut between chunks is judged once whole",
       {"<say>And a third one\xE2\x80", "\xA6more"},
       {{}, {Text{"And a third one\xE2\x80\xA6"}}}},
      {"a say seen only once closed gives its persona and its whole text",
       {"<say persona='A'>Hi there. All of it.</say><say>B</say>"},
       {{Persona{"A"}, Text{"Hi there. All of it."}, Text{"B"}}}},
      {"persona elements switch the voice; an empty one does not",
       {"<persona> Bob </persona><persona> </persona><run>x</run><say persona=' '>Hi</say>"},
       {{Persona{"Bob"}, Text{"Hi"}}}},
      {"the persona of an open say leaves once, before its phrases",
       {"<say persona='Zo\xC3\xAB'>Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln. Und", " weiter</say>"},
       {{Persona{"Zo\xC3\xAB"}, Text{"Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln."}}, {Text{"Und weiter"}}}},
  };
  for (const Case& c : cases) {
    SpokenStream s;
    EXPECT_EQ(speak_all(s, c.chunks), c.want) << c.name;
  }
}

TEST(ReplySpeech, StateBetweenSays) {
  SpokenStream s;
  s.push_spoken("<say persona='A'>One sentence here. And");
  EXPECT_TRUE(s.started());
  EXPECT_TRUE(s.persona_sent());
  EXPECT_EQ(s.said(), "One sentence here. And");
  EXPECT_EQ(s.spoken_upto(), 18u);
  EXPECT_EQ(s.push_spoken(" more.</say><say>Two, three"), (Items{Text{"And more."}}));
  EXPECT_EQ(s.said(), "Two, three");
  EXPECT_EQ(s.spoken_upto(), 0u);
  EXPECT_TRUE(s.persona_sent());  // the new say has none: found absent
}

// The rest of a say is read from its own content, not by an offset into its cleaned text: a cut
// right after a line feed lies past the end of the trimmed text, and a model token before the cut
// makes the cleaned text shorter than said.
TEST(ReplySpeech, RestAfterPhrasesIsNeitherLostNorRepeated) {
  struct Case {
    std::string_view name;
    std::vector<std::string_view> chunks;
    std::vector<Items> want;
  } cases[] = {
      {"cut after a final line feed", {"<say>Hello there my friend\n", "</say>"}, {{Text{"Hello there my friend"}}, {}}},
      {"token before the cut",
       {"<say><|start|>Hello there, friend. Bye now", "</say>"},
       {{Text{"Hello there, friend."}}, {Text{"Bye now"}}}},
      {"token after the cut",
       {"<say>Hello there, friend. Bye", " <|eot_id|>now</run></say>"},
       {{Text{"Hello there, friend."}}, {Text{"Bye now"}}}},
  };
  for (const Case& c : cases) {
    SpokenStream s;
    EXPECT_EQ(speak_all(s, c.chunks), c.want) << c.name;
  }
}

// --- Whole against chunked ---------------------------------------------------------------------

// Replies of every shape the readers meet, including tags and multi-byte characters that chunk
// cuts split.
const std::vector<std::string> kCorpus = {
    "",
    "no tags at all, just words.",
    "Sure thing. <say>Hello there, my friend. How are you today? I hope well.</say><stop/>",
    "<say persona=\"Duda\">Well, I think so. Then more words follow here!</say>\n<run>open(\"x\")</run><stop />",
    "<|start_header_id|>assistant<|end_header_id|>\n<say>Hi<|eot_id|> there. All good here.</say><|eot_id|>",
    "<SAY>Upper case opening.</say ><task id=\"t1\" title=\"  Fix   bug \">Do the thing</task><wait reason='thinking'/> x",
    "<say>This one never closes, and it keeps on talking. More and more",
    "Before <task>cut off brief",
    "<foo>bar</foo> <b>bold</b> <say>Text with <i>inner</i> tags. Done now.</say>",
    "<say>Outer start. <say>Inner one.</say> Outer end, fine.</say><sleep/>",
    "<say persona='Zo\xC3\xAB'>Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln\xE2\x80\xA6 Und dann \xE2\x80\x94 weiter. "
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE3\x80\x82 Emoji \xF0\x9F\x98\x80 here! Ende.</say>",
    "<say>This opening clause is quite long enough to go, and then the rest; with more: parts. End</say>",
    "<say>Line one here\nLine two here\n\n</say>",
    "<wait/>text after wait <say>Later, much later on.</say>",
    "<wait>hold</wait><say>After the wait element.</say>",
    "<say>Almost done here. </say  > trailing <stop/>",
    "a</say>b<|end|>c <load>x, y,,z</load><cancel>t9</cancel><progress>50%</progress><report>Done.</report>"
    "<result> ok </result><persona>Bob</persona>",
    "<say persona='a>b'>Odd quotes in a persona. Fine?</say>",
    "<say\xE2\x80\x8Bx>not a say</say> <say\xC2\xA0persona=\"P\">Opened after a no-break space. Sure thing.</say>",
    "<say>Hi</say><say persona=\"B\">Second say, with a persona. Yes indeed.</say><say>Third one.</say>",
    "<stop/><STOP></stop><sleep /><SLEEP/>",
    "<say>Spaces\xE2\x80\xA8 and \xE3\x80\x80 wide ones. Between words\xC2\x85 here.</say>",
    "<say>Numbers 3.14 and e.g. abbreviations. Are not cuts! Really? Yes.</say>",
};

using testing::speech_of;

std::vector<std::vector<std::string_view>> chunkings(std::string_view text) {
  std::vector<std::vector<std::string_view>> out;
  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < text.size(); ++i) bytes.push_back(text.substr(i, 1));
  out.push_back(bytes);
  for (std::size_t at = 1; at < text.size(); ++at) out.push_back({text.substr(0, at), text.substr(at)});
  for (std::uint32_t seed : {1u, 2u, 3u, 4u}) {
    std::mt19937 rng(seed);
    std::vector<std::string_view> cuts;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t len = 1 + rng() % 12;
      cuts.push_back(text.substr(at, len));
      at += len;
    }
    out.push_back(cuts);
  }
  return out;
}

TEST(ReplyChunking, AnyCutsGiveTheSameElementsAndSpeech) {
  for (const std::string& text : kCorpus) {
    Streaming whole;
    const Els events = whole.push(text);
    SpokenStream whole_spoken;
    const auto speech = speech_of(whole_spoken.push_spoken(text));

    // What streaming consumed and what a parse of the held-back rest gives make up the whole
    // reply; only a wait closed by "</wait>" reads differently while streaming.
    if (text.find("</wait") == std::string::npos) {
      Els joined = events;
      for (Element& e : parse(whole.buffer()).elements) joined.push_back(std::move(e));
      EXPECT_EQ(joined, parse(text).elements) << text;
    }

    for (const auto& chunks : chunkings(text)) {
      Streaming s;
      SpokenStream sp;
      Els got;
      Items items;
      for (std::string_view c : chunks) {
        for (Element& e : s.push(c)) got.push_back(std::move(e));
        for (Spoken& i : sp.push_spoken(c)) items.push_back(std::move(i));
      }
      EXPECT_EQ(got, events) << text << " in " << chunks.size() << " chunks";
      EXPECT_EQ(s.buffer(), whole.buffer()) << text;
      EXPECT_EQ(speech_of(items), speech) << text << " in " << chunks.size() << " chunks";
    }
  }
}

// A long reply of many elements, then a run of "<" that opens nothing, reads the same whole,
// pushed at once and pushed in pieces: long text is read into room taken for its elements up
// front.
TEST(ReplyChunking, LongReplyGivesTheSameElementsAndSpeech) {
  const std::string_view pieces[] = {
      "Sure thing. <say>Hello there, my friend. How are you today?</say><stop/>",
      "<say persona=\"Duda\">Well, I think so \xE2\x80\x94 fine.</say>\n<run>open(\"x\")</run>",
      "<task id=\"t1\" title=\"Fix bug\">Do the thing</task><|eot_id|> loose text <sleep/>",
      "a < b and <b>bold</b> <load>x, y</load><report>Done.</report>",
  };
  std::string text;
  while (text.size() < 64 * 1024) {
    for (std::string_view p : pieces) text += p;
  }
  text.append(20000, '<').append("<say>The very end of it all.</say>");

  Streaming whole;
  const Els events = whole.push(text);
  ASSERT_GT(events.size(), 1000u);
  Els joined = events;
  for (Element& e : parse(whole.buffer()).elements) joined.push_back(std::move(e));
  EXPECT_EQ(joined, parse(text).elements);
  SpokenStream whole_spoken;
  const auto speech = speech_of(whole_spoken.push_spoken(text));

  for (std::size_t piece : {16, 4096, 50000}) {
    Streaming s;
    SpokenStream sp;
    Els got;
    Items items;
    for (std::size_t at = 0; at < text.size(); at += piece) {
      const std::string_view c = std::string_view(text).substr(at, piece);
      for (Element& e : s.push(c)) got.push_back(std::move(e));
      for (Spoken& i : sp.push_spoken(c)) items.push_back(std::move(i));
    }
    EXPECT_EQ(got, events) << "in pieces of " << piece;
    EXPECT_EQ(speech_of(items), speech) << "in pieces of " << piece;
  }
}

}  // namespace
}  // namespace orvex_desktop_protocol::protocol
