// Agent names: their form, which names sound alike (against Debian's python3-jellyfish), picking
// free names from the pools, the clash reasons and the former names.
#include "desktop/agents/names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop/agents/sound.h"
#include "libs/testing/programs.h"

namespace orvex_agents::names {
namespace {

TEST(AgentNamesForm, WellFormedNames) {
  struct Case {
    std::string name;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"milo", true},
      {"Élan", true},
      {"Kai_2", true},
      {"a-b", true},
      {"Ωmega", true},
      {"عمر", true},
      {std::string(24, 'a'), true},
      {"ééééééééééééééééééééééé" "é", true},  // 24 characters, 48 bytes
      {std::string(25, 'a'), false},
      {"2pac", false},
      {"_x", false},
      {"two words", false},
      {"a.b", false},
      {"", false},
      {"mi\xff", false},  // not UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(well_formed(c.name), c.ok) << c.name;
}

TEST(AgentNamesSound, ConfusablePairs) {
  struct Case {
    std::string a;
    std::string b;
    bool alike;
  };
  const std::vector<Case> cases = {
      {"milo", "mila", true},        // one edit apart
      {"robert", "rupert", true},    // both R163
      {"teddy", "freddy", true},     // tail "eddy"
      {"elm", "helm", true},         // one edit apart
      {" Milo ", "milo", true},      // trimmed, lower-cased
      {"ÉLAN", "élan", true},        // lower-cased beyond ASCII
      {"sasha", "natasha", false},
      {"ivy", "eve", false},
      {"milo", "miles", false},
      {"", "", false},
      {"  ", "milo", false},
      {"ab", "cb", true},            // one substitution
      {"bo", "jo", true},            // one substitution, though the tail "o" is too short to count
      {"kai", "kyle", false},
      {"淡", "水", true},            // no ASCII letter: the empty codes do not count, one edit does
      {"淡淡", "水水", false},       // two edits, empty Soundex codes are not equal codes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(confusable(c.a, c.b), c.alike) << c.a << " / " << c.b;
    EXPECT_EQ(confusable(c.b, c.a), c.alike) << c.b << " / " << c.a;
  }
}

TEST(AgentNamesSound, RhymeTails) {
  EXPECT_EQ(rhyme("teddy"), "eddy");
  EXPECT_EQ(rhyme("hugo"), "ugo");
  EXPECT_EQ(rhyme("elm"), "elm");
  EXPECT_EQ(rhyme("lynn"), "ynn");
  EXPECT_EQ(rhyme("brr"), "brr");
  EXPECT_EQ(rhyme("émile"), "ile");  // the first character is skipped whole
}

TEST(AgentNamesSound, SoundexRules) {
  EXPECT_EQ(sound::soundex("milo"), "M400");
  EXPECT_EQ(sound::soundex("robert"), "R163");
  EXPECT_EQ(sound::soundex("Ashcraft"), "A261");  // h does not separate s and c
  EXPECT_EQ(sound::soundex("Tymczak"), "T522");   // the vowel a separates z and k
  EXPECT_EQ(sound::soundex("Pfister"), "P236");   // f repeats the first letter's digit
  EXPECT_EQ(sound::soundex("Élan-2"), "L500");    // only ASCII letters count
  EXPECT_EQ(sound::soundex("42"), "");
  EXPECT_EQ(sound::edit_distance("élan", "elan"), 1u);  // characters, not bytes
  EXPECT_EQ(sound::edit_distance("", "abc"), 3u);
  EXPECT_EQ(sound::edit_distance("kitten", "sitting"), 3u);
}

// The Soundex codes and edit distances of a table of names, against python3-jellyfish in one run.
TEST(AgentNamesSound, AgreesWithJellyfish) {
  if (!std::filesystem::exists(orvex_testing::kSystemPython)) GTEST_SKIP() << "no " << orvex_testing::kSystemPython;
  constexpr std::string_view kScript = R"(
import sys, warnings
warnings.simplefilter("ignore")
import jellyfish
for line in open(sys.argv[1], encoding="utf-8").read().split("\n"):
    if not line:
        continue
    a, b = line.split("\t")
    print(jellyfish.soundex(a) + "|" + jellyfish.soundex(b) + "|" + str(jellyfish.levenshtein_distance(a, b)))
)";
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"robert", "rupert"},     {"ashcraft", "ashcroft"}, {"tymczak", "pfister"}, {"milo", "mila"},
      {"teddy", "freddy"},      {"sasha", "natasha"},     {"ivy", "eve"},         {"burroughs", "burrows"},
      {"gutierrez", "jackson"}, {"honeyman", "lee"},      {"shaw", "schwarz"},    {"wally", "willow"},
      {"hugo", "hazel"},        {"bella", "ziggy"},       {"goldie", "juniper"},  {"dolphin", "falcon"},
      {"ahwtp", "ayhpt"},       {"bbbb", "pppf"},         {"élan", "elan"},       {"kitten", "sitting"},
      {"a", "zzzzzzzz"},        {"qwwkxc", "cghjk"},      {"yvonne", "ewan"},     {"ottoline", "ott"},
  };
  std::string input;
  for (const auto& [a, b] : pairs) input += a + "\t" + b + "\n";
  const auto lines = orvex_testing::script_lines(std::string(orvex_testing::kSystemPython) + " -c", kScript, input);
  ASSERT_TRUE(lines.has_value()) << "python3-jellyfish is a test dependency (scripts/install-deps)";
  ASSERT_EQ(lines->size(), pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto& [a, b] = pairs[i];
    // jellyfish keeps a leading non-ASCII letter; compare codes only for names wholly of ASCII letters.
    const bool ascii = std::ranges::all_of(a + b, [](char c) { return c >= 'a' && c <= 'z'; });
    const std::string ours = (ascii ? sound::soundex(a) + "|" + sound::soundex(b) + "|"
                                    : (*lines)[i].substr(0, (*lines)[i].rfind('|') + 1)) +
                             std::to_string(sound::edit_distance(a, b));
    EXPECT_EQ(ours, (*lines)[i]) << a << " / " << b;
  }
  // The oracle itself follows the published codes and the h/w rule.
  const auto published = orvex_testing::script_lines(std::string(orvex_testing::kSystemPython) + " -c", kScript,
                                                     "Robert\tAshcraft\nTymczak\tPfister\n");
  ASSERT_TRUE(published.has_value());
  EXPECT_EQ(*published, (std::vector<std::string>{"R163|A261|6", "T522|P236|7"}));
}

TEST(AgentNamesPools, NoTwoNamesOfAPoolSoundAlike) {
  ASSERT_EQ(sets().size(), 3u);
  EXPECT_EQ(sets()[0].id, "friends");
  EXPECT_EQ(sets()[0].names.size(), 12u);
  EXPECT_EQ(sets()[1].names.size(), 13u);
  EXPECT_EQ(sets()[2].names.size(), 20u);
  for (const NameSet& pool : sets()) {
    for (std::size_t i = 0; i < pool.names.size(); ++i) {
      EXPECT_TRUE(well_formed(pool.names[i]));
      for (std::size_t j = i + 1; j < pool.names.size(); ++j) {
        EXPECT_FALSE(confusable(pool.names[i], pool.names[j])) << pool.names[i] << " / " << pool.names[j];
      }
    }
  }
}

TEST(AgentNamesPools, PreferredSetAndCandidates) {
  EXPECT_EQ(preferred_set(std::nullopt, {}), "friends");
  EXPECT_EQ(preferred_set(std::string("nonsense"), {}), "friends");
  EXPECT_EQ(preferred_set(std::string("Trees"), {}), "friends");  // ids compare exactly
  EXPECT_EQ(preferred_set(std::nullopt, {"  ", ""}), "friends");
  EXPECT_EQ(preferred_set(std::nullopt, {" ada "}), "custom");
  EXPECT_EQ(preferred_set(std::string("trees"), {"ada"}), "trees");
  EXPECT_EQ(preferred_set(std::string("custom"), {}), "custom");
  EXPECT_EQ(candidates("custom", {" ada ", " "}), (std::vector<std::string>{"ada", ""}));
  EXPECT_EQ(candidates("animals", {"ada"}).front(), "panda");
}

TEST(AgentNamesPick, PicksTheFirstNameThatSoundsLikeNothingTaken) {
  const std::vector<std::string> friends = sets()[0].names;
  EXPECT_EQ(pick_name(friends, {}, {}), "milo");
  EXPECT_EQ(pick_name(friends, {"Mila"}, {}), "daisy");           // milo sounds like mila
  EXPECT_EQ(pick_name(friends, {"milo"}, {"daisy", "hugo"}), "poppy");
  // Every friend heard: numbered after the first.
  EXPECT_EQ(pick_name(friends, friends, {}), "milo-2");
  EXPECT_EQ(pick_name(friends, [&] {
              auto taken = friends;
              taken.push_back("MILO-2");
              return taken;
            }(), {"milo-3"}), "milo-4");
  // Own names: trimmed, malformed and repeated entries passed over.
  EXPECT_EQ(pick_name({" ", "2pac", "Ada", "ada", "Bo"}, {"ada"}, {}), "Bo");
  // Nothing usable: the friends, in order.
  EXPECT_EQ(pick_name({" ", "a.b", "9"}, {}, {}), "milo");
  EXPECT_EQ(pick_name({}, {"milo"}, {}), "daisy");
}

Context context_of(std::vector<Agent> running, std::vector<Heard> heard) {
  return Context{.running = std::move(running),
                 .heard = std::move(heard),
                 .addresses = address_list({"code-agent"}),
                 .assistant = {"Nova"},
                 .name_set = std::nullopt,
                 .custom = {}};
}

TEST(AgentNamesPick, FreeNamesNeverClashWithEachOther) {
  std::vector<Heard> heard;
  for (const std::string& name : sets()[0].names) heard.push_back(Heard{.name = name, .owner = name});
  const Context full = context_of({}, heard);
  EXPECT_EQ(free_names(full, 3), (std::vector<std::string>{"milo-2", "milo-3", "milo-4"}));

  Context some = context_of({}, {{"daisy", "daisy"}});
  EXPECT_EQ(free_names(some, 3), (std::vector<std::string>{"milo", "hugo", "poppy"}));
  EXPECT_EQ(next_name(some), "milo");
  some.custom = {"ada, bo", "  ", "lux"};  // as typed: "ada, bo" is no name
  EXPECT_EQ(free_names(some, 2), (std::vector<std::string>{"lux", "lux-2"}));
  some.name_set = "trees";
  EXPECT_EQ(next_name(some), "amber");
  // The assistant's and the fixed addresses are reserved by sound.
  Context reserved = context_of({}, {});
  reserved.custom = {"nora", "konsole", "cora"};
  EXPECT_EQ(next_name(reserved), "cora");
}

TEST(AgentNamesClash, Reasons) {
  const Context context = context_of(
      {{.name = "milo", .app = "code-agent", .window_id = "w1"},
       {.name = "kai", .app = "code-agent", .window_id = "w2"}},
      {{"milo", "milo"}, {"kai", "kai"}, {"hazel", "kai"}});
  struct Case {
    std::string window;
    std::string name;
    std::optional<std::string> why;
  };
  const std::vector<Case> cases = {
      {"w9", "a.b", R"("a.b" is not a name: one word, starting with a letter, of letters, digits, '-' or '_', at most 24 long)"},
      {"w9", "System", R"("system" is already an address — a message to it would not reach this agent)"},
      {"w9", "CODE-AGENT", R"("code-agent" is already an address — a message to it would not reach this agent)"},
      {"w9", "nova", R"("nova" sounds like Nova, the assistant's name — saying it would wake her)"},
      {"w9", "Milo", R"(an agent is already called "milo")"},
      {"w9", "HAZEL",
       R"("HAZEL" still reaches kai (it was kai's name), so it cannot go to another agent while kai is open)"},
      {"w9", "mila", R"("mila" sounds too much like "milo"; said aloud, one could reach the other)"},
      {"w9", "hazen",
       R"("hazen" sounds too much like "hazel", kai's old name, which still reaches kai; said aloud, one could reach the other)"},
      {"w9", "birch", std::nullopt},
      // An agent never clashes with its own current or former names.
      {"w2", "hazel", std::nullopt},
      {"w2", "Kai", std::nullopt},
      {"w1", "hazel",
       R"("hazel" still reaches kai (it was kai's name), so it cannot go to another agent while kai is open)"},
  };
  for (const Case& c : cases) EXPECT_EQ(name_clash(context, c.window, c.name), c.why) << c.name;
  EXPECT_TRUE(name_taken(context, "MILO"));
  EXPECT_TRUE(name_taken(context, "Hazel"));
  EXPECT_FALSE(name_taken(context, "mila"));
}

TEST(AgentNamesClash, QuotedNamesAreEscaped) {
  EXPECT_EQ(clash("a\"b", {}, {}, {}),
            R"("a\"b" is not a name: one word, starting with a letter, of letters, digits, '-' or '_', at most 24 long)");
}

TEST(AgentFormerNames, RenamesKeepOldNamesOncePerWindow) {
  Former former;
  former.renamed("w1", "milo", "kai");
  former.renamed("w1", "kai", "ivy");
  former.renamed("w1", "ivy", "kai2");
  EXPECT_EQ(former.of("w1"), (std::vector<std::string>{"milo", "kai", "ivy"}));
  former.renamed("w1", "KAI", "zed");  // already held, ASCII case ignored
  EXPECT_EQ(former.of("w1"), (std::vector<std::string>{"milo", "kai", "ivy"}));
  // Renaming back: the name is in use again, no longer a former name.
  former.renamed("w1", "zed", "Milo");
  EXPECT_EQ(former.of("w1"), (std::vector<std::string>{"kai", "ivy", "zed"}));
  former.renamed("w1", "Milo", "milo");  // a change of case only adds nothing
  EXPECT_EQ(former.of("w1"), (std::vector<std::string>{"kai", "ivy", "zed"}));
  EXPECT_TRUE(former.of("w2").empty());
  former.adopt("w2", {});
  EXPECT_TRUE(former.of("w2").empty());
  former.adopt("w2", {"amber"});
  EXPECT_EQ(former.of("w2"), (std::vector<std::string>{"amber"}));
}

TEST(AgentFormerNames, OwnerForgetsClosedWindowsAndRefusesTwoOwners) {
  Former former;
  former.renamed("w1", "hazel", "milo");
  former.renamed("w2", "hazel", "kai");
  former.renamed("w3", "birch", "ivy");
  // Two open windows once named hazel: hazel reaches neither.
  EXPECT_EQ(former.owner("hazel", {"w1", "w2", "w3"}), std::nullopt);
  EXPECT_EQ(former.owner("BIRCH", {"w1", "w2", "w3"}), "w3");
  // w2 closed: forgotten at this lookup, so hazel now reaches w1 alone.
  EXPECT_EQ(former.owner("hazel", {"w1", "w3"}), "w1");
  EXPECT_TRUE(former.of("w2").empty());
  // w3 closed: its former name is forgotten and reaches nothing, even once the id is listed again.
  EXPECT_EQ(former.owner("birch", {"w1"}), std::nullopt);
  EXPECT_EQ(former.owner("birch", {"w1", "w3"}), std::nullopt);
}

TEST(AgentFormerNames, HeardNamesFollowTheRunningAgents) {
  Former former;
  former.renamed("w1", "hazel", "milo");
  former.renamed("w9", "amber", "gone");
  const std::vector<Agent> running = {{.name = "milo", .app = "p", .window_id = "w1"},
                                      {.name = "kai", .app = "p", .window_id = "w2"}};
  EXPECT_EQ(heard_names(running, former),
            (std::vector<Heard>{{"milo", "milo"}, {"kai", "kai"}, {"hazel", "milo"}}));
  EXPECT_TRUE(former.of("w9").empty());
}

}  // namespace
}  // namespace orvex_agents::names
