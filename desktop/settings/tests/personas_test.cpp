#include "desktop/settings/personas.h"

#include <gtest/gtest.h>

#include <limits>

#include "libs/platform/json/read.h"

namespace orvex_settings::personas {
namespace {

Persona persona(std::string id, std::string name) {
  Persona p;
  p.id = std::move(id);
  p.name = std::move(name);
  return p;
}

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(PersonaJson, WrittenInOrderAndReadBack) {
  const std::string minimal =
      R"({"id":"x","name":"X","voice":"","localVoice":"","prompt":"","heardAs":[],"delivery":"","speed":1.0})";
  EXPECT_EQ(orvex_json::to_json(persona("x", "X")), minimal);
  // Given only its id and name, a persona reads with empty texts and speed 1.0.
  EXPECT_EQ(orvex_json::from_text<Persona>(R"({"name":"X","id":"x"})").value(), persona("x", "X"));

  const Persona full{"p", "Pia", "coral", "af_bella", "You are Pia.", {"Pea", "Pya"}, "Softly.", 0.5F};
  const std::string text =
      R"({"id":"p","name":"Pia","voice":"coral","localVoice":"af_bella","prompt":"You are Pia.",)"
      R"("heardAs":["Pea","Pya"],"delivery":"Softly.","speed":0.5})";
  EXPECT_EQ(orvex_json::to_json(full), text);
  EXPECT_EQ(orvex_json::to_value(full), *orvex_json::read(text));
  EXPECT_EQ(orvex_json::from_text<Persona>(text).value(), full);
}

TEST(PersonaJson, SpeedIsWrittenAsItsShortestDigits) {
  // A 32-bit speed is written with the digits that read back to it, as the person typed it.
  Persona p = persona("x", "X");
  p.speed = 1.05F;
  const std::string text = orvex_json::to_json(p);
  EXPECT_NE(text.find(R"("speed":1.05})"), std::string::npos) << text;
  EXPECT_EQ(orvex_json::from_text<Persona>(text).value().speed, 1.05F);
}

TEST(PersonaJson, Reading) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"id":"x","name":"X","mood":"odd"})", ""},
      {R"({"name":"X"})", "missing field `id` at line 1 column 12"},
      {R"({"id":"x"})", "missing field `name` at line 1 column 10"},
      {R"({"id":"x","name":"X","id":"y"})", "duplicate field `id` at line 1 column 25"},
      {R"({"id":"x","name":"X","voice":null})", "invalid type: null, expected a string at line 1 column 33"},
      {R"({"id":"x","name":"X","speed":"fast"})", "invalid type: string \"fast\", expected f32 at line 1 column 35"},
      {R"({"id":"x","name":"X","heardAs":"Ex"})", "invalid type: string \"Ex\", expected a sequence at line 1 column 35"},
  };
  for (const Case& c : cases) {
    auto read = orvex_json::from_text<Persona>(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(read) << c.text << ": " << read.error().to_string();
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error().to_string(), c.error) << c.text;
    }
  }
}

TEST(PersonaDefaults, BuiltIns) {
  const std::vector<Persona> list = defaults();
  ASSERT_EQ(list.size(), 3U);
  struct Expect {
    std::string_view id, name, voice, local_voice;
    std::vector<std::string> heard_as;
    float speed;
  } expected[] = {
      {"ruza", "Ruza", "coral", "af_bella", {"Roxie", "Roxey", "Rocksy", "Roxi"}, 1.05F},
      {"zudo", "Deze", "shimmer", "af_nicole", {"Ruk", "Rooke"}, 0.85F},
      {"duda", "Duda", "sage", "bf_emma", {"Vexer", "Vexah", "Vexxa", "Vecsa", "Duda's", "Vex a"}, 0.95F},
  };
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Persona& p = list[i];
    EXPECT_EQ(p.id, expected[i].id);
    EXPECT_EQ(p.name, expected[i].name);
    EXPECT_EQ(p.voice, expected[i].voice);
    EXPECT_EQ(p.local_voice, expected[i].local_voice);
    EXPECT_EQ(p.heard_as, expected[i].heard_as);
    EXPECT_EQ(p.speed, expected[i].speed);
    EXPECT_TRUE(p.prompt.starts_with("You are " + p.name + ":")) << p.prompt;
    EXPECT_FALSE(p.delivery.empty());
  }
  EXPECT_EQ(list[0].delivery,
            "Upbeat and bright, with a grin in the voice: lively, quick pacing, playful and a little cheeky.");
  EXPECT_TRUE(validate(list));
  EXPECT_EQ(default_backstory().size(), 1605U);
  EXPECT_EQ(default_active, "ruza");
  EXPECT_EQ(default_legacy(), std::vector<std::string>{"Vidir"});
}

TEST(PersonaLookup, FindAndByName) {
  const std::vector<Persona> list = defaults();
  struct Case {
    std::string_view text;
    bool by_id;
    std::string_view found;  // the name found; empty: none
  } cases[] = {
      {"  RUZA ", true, "Ruza"},
      {"zudo", true, "Deze"},
      {"Deze", true, "Deze"},  // Deze's other id
      {"Ruza", false, "Ruza"},
      {"deze", false, "Deze"},
      {" duda\t", false, "Duda"},
      {"", true, ""},
      {"ruz", true, ""},
      {"zudo", false, ""},
  };
  for (const Case& c : cases) {
    const Persona* p = c.by_id ? find(list, c.text) : by_name(list, c.text);
    if (c.found.empty()) {
      EXPECT_EQ(p, nullptr) << c.text;
    } else {
      ASSERT_NE(p, nullptr) << c.text;
      EXPECT_EQ(p->name, c.found) << c.text;
    }
  }
  // A list stored with Deze under "deze" is found by the built-in id too.
  const std::vector<Persona> other = {persona("ruza", "Ruza"), persona("deze", "Deze")};
  ASSERT_NE(find(other, "zudo"), nullptr);
  EXPECT_EQ(find(other, "zudo")->id, "deze");
}

TEST(PersonaValidate, FirstProblemFound) {
  auto with = [](auto change) {
    Persona p = persona("d", "Deze");
    change(p);
    return std::vector<Persona>{p};
  };
  struct Case {
    std::string_view what;
    std::vector<Persona> list;
    std::string error;  // empty: accepted
  } cases[] = {
      {"empty", {}, "there has to be at least one persona"},
      {"blank id", with([](Persona& p) { p.id = " \t"; }), "every persona needs an id"},
      {"blank name", with([](Persona& p) { p.name = "  "; }), "a name cannot be empty"},
      {"bad name", with([](Persona& p) { p.name = "D!"; }),
       R"("D!" has characters a name cannot have; use letters, digits, spaces, - ' or .)"},
      {"speed 2", with([](Persona& p) { p.speed = 2.0F; }), ""},
      {"speed 0.5", with([](Persona& p) { p.speed = 0.5F; }), ""},
      {"speed 2.01", with([](Persona& p) { p.speed = 2.01F; }), "Deze's speed must be between 0.5 and 2"},
      {"speed 0.49", with([](Persona& p) { p.speed = 0.49F; }), "Deze's speed must be between 0.5 and 2"},
      {"speed NaN", with([](Persona& p) { p.speed = std::numeric_limits<float>::quiet_NaN(); }),
       "Deze's speed must be between 0.5 and 2"},
      // Lengths count characters, not bytes.
      {"delivery 500", with([](Persona& p) { p.delivery = repeat("\u00e9", 500); }), ""},
      {"delivery 501", with([](Persona& p) { p.delivery = std::string(501, 'a'); }),
       "Deze's delivery is limited to 500 characters"},
      {"prompt 2000", with([](Persona& p) { p.prompt = repeat("\u00e9", 2000); }), ""},
      {"prompt 2001", with([](Persona& p) { p.prompt = std::string(2001, 'a'); }),
       "Deze's personality is limited to 2000 characters; it is sent with every message"},
      {"same id", {persona("ruza", "Ruza"), persona("RUZA", "Other")}, "two personas share the id or name of Other"},
      {"same name", {persona("a", "Ruza"), persona("b", "ruza")}, "two personas share the id or name of ruza"},
      // Checks run persona by persona: the second's bad speed comes before the third's repeated id.
      {"order", {persona("a", "A"), with([](Persona& p) { p.speed = 3; })[0], persona("a", "C")},
       "Deze's speed must be between 0.5 and 2"},
  };
  for (const Case& c : cases) {
    auto result = validate(c.list);
    if (c.error.empty()) {
      EXPECT_TRUE(result) << c.what << ": " << result.error();
    } else {
      ASSERT_FALSE(result) << c.what;
      EXPECT_EQ(result.error(), c.error) << c.what;
    }
  }
}

TEST(PersonaRepair, ReplaceWord) {
  struct Case {
    std::string text, word, replacement, result;
  } cases[] = {
      {"Roxie, open it", "Roxie", "Ruza", "Ruza, open it"},
      {"Roxielle is here", "Roxie", "Ruza", "Roxielle is here"},
      {"ask ROXIE", "Roxie", "Ruza", "ask Ruza"},
      {"Roxie", "", "Ruza", "Roxie"},
      {"aa aa", "aa", "b", "b b"},
      {"aaa", "aa", "b", "aaa"},  // occurrences never overlap
      // Letters and digits beyond ASCII join words too.
      {"\u00e9Roxie Roxie\u00b2 Roxie.", "Roxie", "Ruza", "\u00e9Roxie Roxie\u00b2 Ruza."},
      {"\u00c4RGER!", "\u00e4rger", "Anger", "Anger!"},
      // The character before an occurrence is the input's, never the replacement's.
      {"-a-a", "-a", "!", "!-a"},
      // The word must end where a lower-cased character ends: "İ" lowers to two characters.
      {"\u0130 x", "i", "I", "\u0130 x"},
      {"\u0130 x", "i\u0307", "I", "I x"},
  };
  for (const Case& c : cases) EXPECT_EQ(replace_word(c.text, c.word, c.replacement), c.result) << c.text;
}

TEST(PersonaRepair, NamesAndLegacy) {
  EXPECT_EQ(repair_names("I think Rocksy said Rooke and vexxa", defaults()), "I think Ruza said Deze and Duda");
  // An entry that is the name itself is skipped, so the heard case stays as it was.
  Persona p = persona("ruza", "Ruza");
  p.heard_as = {"ruza", " Roxy ", ""};
  EXPECT_EQ(repair_names("ruza and roxy", std::vector<Persona>{p}), "ruza and Ruza");

  const std::vector<std::string> legacy = {"Max", " Vidir "};
  EXPECT_EQ(repair_legacy("Jennie, and genny too; Jennifer stays", legacy), "Vidir, and Vidir too; Jennifer stays");
  EXPECT_EQ(repair_legacy("Jennie", std::vector<std::string>{"VIDIR"}), "VIDIR");
  EXPECT_EQ(repair_legacy("Jennie", std::vector<std::string>{}), "Jennie");
  EXPECT_EQ(repair_legacy("Jennie", std::vector<std::string>{"Max"}), "Jennie");
}

}  // namespace
}  // namespace orvex_settings::personas
