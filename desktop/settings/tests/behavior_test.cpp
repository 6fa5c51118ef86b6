#include "desktop/settings/behavior.h"

#include <gtest/gtest.h>

#include "libs/platform/json/read.h"

namespace orvex_settings::behavior {
namespace {

using personas::Persona;

Persona persona(std::string id, std::string name) {
  Persona p;
  p.id = std::move(id);
  p.name = std::move(name);
  return p;
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(BehaviorJson, DefaultsWrittenInOrder) {
  const Behavior fresh;
  std::string expected = R"({"streamMode":"off","recap":"brief","styles":{},"bubbles":true,"name":"Vidir","personas":)";
  expected += orvex_json::to_json(personas::defaults());
  expected += R"(,"activePersona":"ruza","legacyNames":["Vidir"],"lockPersona":false,"viewersCanSwitch":false,)";
  expected += R"("backstory":)" + orvex_json::to_json(std::string(personas::default_backstory())) + "}";
  EXPECT_EQ(orvex_json::to_json(fresh), expected);

  // An empty object reads as exactly the fresh record.
  auto read = orvex_json::from_text<Behavior>("{}");
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(*read, fresh);
  EXPECT_EQ(read->name(), "Ruza");
  EXPECT_EQ(read->backstory.size(), 1605U);
}

TEST(BehaviorJson, FullRecordRoundTrips) {
  Behavior full;
  full.stream_mode = StreamMode::Quiet;
  full.recap = Recap::Full;
  full.styles = {{"zeta", "last"}, {"casual", "Be {{name}}."}};
  full.bubbles = false;
  full.configured_name = "Max";
  full.personas = {persona("a", "Ada")};
  full.active_persona = "a";
  full.legacy_names = {};
  full.lock_persona = true;
  full.viewers_can_switch = true;
  full.backstory = "short";
  const std::string text =
      R"({"streamMode":"quiet","recap":"full","styles":{"casual":"Be {{name}}.","zeta":"last"},"bubbles":false,)"
      R"("name":"Max","personas":[{"id":"a","name":"Ada","voice":"","localVoice":"","prompt":"","heardAs":[],)"
      R"("delivery":"","speed":1.0}],"activePersona":"a","legacyNames":[],"lockPersona":true,)"
      R"("viewersCanSwitch":true,"backstory":"short"})";
  EXPECT_EQ(orvex_json::to_json(full), text);
  EXPECT_EQ(orvex_json::to_value(full), *orvex_json::read(text));
  auto back = orvex_json::from_text<Behavior>(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, full);
}

TEST(BehaviorJson, Reading) {
  struct Case {
    std::string text;
    std::string error;  // empty: the read succeeds
  } cases[] = {
      {R"({"streamMode":"debug","recap":"none","later":{"x":[1]}})", ""},
      // Stored words are exact: the looser words belong to the commands' parsers.
      {R"({"streamMode":"on"})", "unknown variant `on`, expected one of `off`, `fun`, `quiet`, `debug` at line 1 column 18"},
      {R"({"streamMode":"Off"})", "unknown variant `Off`, expected one of `off`, `fun`, `quiet`, `debug` at line 1 column 19"},
      {R"({"streamMode":"FUN"})", "unknown variant `FUN`, expected one of `off`, `fun`, `quiet`, `debug` at line 1 column 19"},
      {R"({"streamMode":5})", "invalid type: integer `5`, expected a string at line 1 column 15"},
      {R"({"streamMode":{"fun":null}})", "invalid type: map, expected a string at line 1 column 14"},
      {R"({"recap":"debug"})", "unknown variant `debug`, expected one of `none`, `brief`, `full` at line 1 column 16"},
      {R"({"bubbles":true,"bubbles":false})", "duplicate field `bubbles` at line 1 column 25"},
      {R"({"bubbles":null})", "invalid type: null, expected a boolean at line 1 column 15"},
      {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"styles":{"casual":1}})", "invalid type: integer `1`, expected a string at line 1 column 21"},
      {R"({"personas":[{"id":"x"}]})", "missing field `name` at line 1 column 23"},
  };
  for (const Case& c : cases) {
    auto read = orvex_json::from_text<Behavior>(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(read) << c.text << ": " << read.error().to_string();
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error().to_string(), c.error) << c.text;
    }
  }
  // A stored empty persona list stays empty: the built-ins fill in only a missing member.
  EXPECT_TRUE(orvex_json::from_text<Behavior>(R"({"personas":[]})")->personas.empty());
}

// The value a word parses to, or none.
template <class W>
std::optional<typename W::Value> parsed(std::string_view word) {
  auto w = W::parse(word);
  return w ? std::optional(w->value) : std::nullopt;
}

TEST(BehaviorWords, Parsing) {
  struct StreamCase {
    std::string_view word;
    std::optional<StreamMode::Value> mode;
  } streams[] = {
      {" ON ", StreamMode::Fun}, {"fun", StreamMode::Fun},      {"None", StreamMode::Off},
      {"off", StreamMode::Off},  {"quiet", StreamMode::Quiet}, {"\tDEBUG\n", StreamMode::Debug},
      {"", std::nullopt},        {"loud", std::nullopt},       {"o n", std::nullopt},
  };
  for (const StreamCase& c : streams) EXPECT_EQ(parsed<StreamMode>(c.word), c.mode) << c.word;
  struct RecapCase {
    std::string_view word;
    std::optional<Recap::Value> recap;
  } recaps[] = {
      {"Debug", Recap::Full}, {"full", Recap::Full},  {"off", Recap::None}, {" none ", Recap::None},
      {"BRIEF", Recap::Brief}, {"", std::nullopt}, {"short", std::nullopt},
  };
  for (const RecapCase& c : recaps) EXPECT_EQ(parsed<Recap>(c.word), c.recap) << c.word;
}

TEST(BehaviorNames, CleanName) {
  const std::string letters32(32, 'a');
  struct Case {
    std::string text;
    std::expected<std::string, std::string> result;
  } cases[] = {
      {"  Mary \t Ann\n ", "Mary Ann"},
      {"O'Neil-Smith Jr.", "O'Neil-Smith Jr."},
      {"Zoë 2", "Zoë 2"},
      {letters32, letters32},
      // Characters are counted, not bytes: 32 two-byte letters are a name.
      {repeat("\u00e9", 32), repeat("\u00e9", 32)},
      {repeat("\u00e9", 33), std::unexpected("a name is at most 32 characters")},
      {" \t\n", std::unexpected("a name cannot be empty")},
      {letters32 + "b", std::unexpected("a name is at most 32 characters")},
      {"Hey  you!", std::unexpected(R"("Hey you!" has characters a name cannot have; use letters, digits, spaces, - ' or .)")},
      {R"(Say "hi"\)", std::unexpected(R"("Say \"hi\"\\" has characters a name cannot have; use letters, digits, spaces, - ' or .)")},
      {std::string("a\x01", 2), std::unexpected(R"("a\u{1}" has characters a name cannot have; use letters, digits, spaces, - ' or .)")},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_name(c.text), c.result) << c.text;
}

TEST(BehaviorNames, CurrentNameAndPersona) {
  struct Case {
    std::vector<Persona> list;
    std::string active;
    std::string configured;
    std::string_view name;
  } cases[] = {
      {{}, "ruza", "   ", "Vidir"},
      {{}, "ruza", "  Max ", "Max"},
      {personas::defaults(), "nobody", "Max", "Ruza"},
      {personas::defaults(), " DUDA ", "Max", "Duda"},
      // Deze's id was written both ways; either one finds her.
      {personas::defaults(), "zudo", "", "Deze"},
      {personas::defaults(), "Deze", "", "Deze"},
      {{persona("deze", "Deze"), persona("a", "Ada")}, "zudo", "", "Deze"},
      // An exact id wins over an alias that names another persona.
      {{persona("zudo", "Old"), persona("deze", "New")}, "deze", "", "New"},
  };
  for (const Case& c : cases) {
    Behavior b;
    b.personas = c.list;
    b.active_persona = c.active;
    b.configured_name = c.configured;
    EXPECT_EQ(b.name(), c.name) << c.active;
    if (c.list.empty()) {
      EXPECT_EQ(b.persona(), nullptr);
    } else {
      ASSERT_NE(b.persona(), nullptr);
      EXPECT_EQ(b.persona()->name, c.name);
    }
  }
}

TEST(BehaviorNames, AllNames) {
  Behavior b;
  EXPECT_EQ(b.all_names(), (std::vector<std::string>{"Ruza", "Deze", "Duda", "Vidir"}));
  // The order does not follow the active persona.
  b.active_persona = "duda";
  EXPECT_EQ(b.all_names(), (std::vector<std::string>{"Ruza", "Deze", "Duda", "Vidir"}));

  Behavior plain;
  plain.personas.clear();
  plain.configured_name = " Max ";
  plain.legacy_names = {"vidir", "MAX", "  ", " Old "};
  EXPECT_EQ(plain.all_names(), (std::vector<std::string>{"Max", "vidir", "Old"}));
}

TEST(BehaviorNames, SwitchToName) {
  struct Case {
    std::string active;
    bool locked;
    std::string spoken;
    std::optional<std::string> result;
    std::string active_after;
  } cases[] = {
      {"ruza", false, " duda ", "duda", "duda"},
      {"ruza", false, "DEZE", "zudo", "zudo"},
      {"ruza", false, "Ruza", std::nullopt, "ruza"},
      {" RUZA ", false, "ruza", std::nullopt, " RUZA "},
      // A file that names Deze by her other id already has her active.
      {"deze", false, "Deze", std::nullopt, "deze"},
      {"ruza", true, "Duda", std::nullopt, "ruza"},
      {"ruza", false, "Nobody", std::nullopt, "ruza"},
      // No persona matches the stored id, so the first is active; naming it stores its id.
      {"gone", false, "Ruza", "ruza", "ruza"},
  };
  for (const Case& c : cases) {
    Behavior b;
    b.active_persona = c.active;
    b.lock_persona = c.locked;
    EXPECT_EQ(b.switch_to_name(c.spoken), c.result) << c.spoken;
    EXPECT_EQ(b.active_persona, c.active_after) << c.spoken;
  }
}

TEST(BehaviorStyles, LookupAndName) {
  Behavior b;
  b.active_persona = "duda";
  b.styles = {{"debug", ""}, {"own", "{{name}} and {{name}}"}};

  const std::string public_chat = b.style("publicChat");
  EXPECT_NE(public_chat.find("talk to Duda while"), std::string::npos) << public_chat;
  EXPECT_EQ(public_chat.find("{{name}}"), std::string::npos);
  EXPECT_NE(b.raw_style("publicChat").find("{{name}}"), std::string_view::npos);

  EXPECT_EQ(b.style("debug"), "");  // the person's empty text replaces the built-in one
  EXPECT_EQ(b.style("own"), "Duda and Duda");
  EXPECT_EQ(b.style("unknown"), "");
  EXPECT_EQ(b.style("Casual"), "");  // keys are case-sensitive
  EXPECT_EQ(b.style("recap.full"), "After handling something, say what you did, why, and what it changed.");

  for (std::string_view key : {"casual", "debug", "persona", "viewers", "liveChat", "liveChat.debug", "publicChat",
                               "recap.none", "recap.brief", "recap.full", "stream.fun", "stream.quiet", "stream.debug"}) {
    EXPECT_FALSE(Behavior().raw_style(key).empty()) << key;
  }
}

}  // namespace
}  // namespace orvex_settings::behavior
