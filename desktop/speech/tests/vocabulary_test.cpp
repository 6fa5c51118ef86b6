// Soundex codes, snapping near misses to known words and names (short and
// common words, a tie, strict and lenient matching), and the vocabulary's
// filtering with the names a host's source adds.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/host/secrets.h"
#include "desktop/settings/store.h"
#include "desktop/speech/vocabulary.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"

namespace orvex_speech::vocabulary {
namespace {

TEST(Soundex, Codes) {
  const std::pair<const char *, const char *> cases[] = {
      {"robert", "R163"},   {"rupert", "R163"},
      {"ashcraft", "A261"}, {"tymczak", "T522"},
      {"pfister", "P236"},  {"rooks", "R200"},
      {"a", "A000"},        {"", ""},
  };
  for (const auto &[word, code] : cases)
    EXPECT_EQ(soundex(word), code) << word;
}

TEST(SnapToKnown, NearMissesBecomeTheKnownWord) {
  const std::vector<std::string> vocabulary = {"Orvex", "Kubernetes cluster",
                                               "Zephyrine"};
  struct Case {
    const char *heard;
    const char *snapped;
  };
  const Case cases[] = {
      {"open orvix, please!", "open Orvex, please!"},
      {"the okay zefirine", "the okay Zephyrine"},
      {"ask kubernetis", "ask Kubernetes"},
      {"orv ok the", "orv ok the"}, // three characters or fewer stay
      {"rocket  — Orvex.",
       "rocket  — Orvex."}, // a common word, punctuation and spaces as given
      {"Zephyrine", "Zephyrine"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(snap_to_known(c.heard, vocabulary), c.snapped) << c.heard;
  EXPECT_EQ(snap_to_known("orvix", {}), "orvix");
}

TEST(SnapToKnown, TieLeavesTheWordAlone) {
  // "marta" is one edit from both, with the same code M630.
  EXPECT_EQ(snap_to_known("call marta now", {"Marti", "Marto"}),
            "call marta now");
  // A clearly closer second word wins over the first.
  EXPECT_EQ(snap_to_known("martinez", {"Mardeniz", "Martinez"}), "martinez");
  EXPECT_EQ(snap_to_known("martinex", {"Mordanaks", "Martinez"}), "Martinez");
}

TEST(ClosestName, StrictAndLenient) {
  // "Rooka" and "Ruky" share the code R200 with "rooks" and "rocky".
  const std::vector<std::string> names = {"Rooka", "Ruky"};
  struct Case {
    const char *word;
    bool lenient;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"rooks", false, std::nullopt}, // a common word, strict
      {"rooks", true, "Rooka"},       // lenient: distance 1, within 1
      {"rocky", true,
       std::nullopt}, // "Ruky" is 2 edits away, above 1 for a common word
      {"rukey", false, "Ruky"},
      {"ROOKA", false, std::nullopt}, // already a name
      {"ru", true, std::nullopt},
  };
  for (const Case &c : cases)
    EXPECT_EQ(closest_name(c.word, names, c.lenient), c.name) << c.word;
  // Equal distances: the name ending like the word wins; both ending alike is a
  // tie.
  EXPECT_EQ(closest_name("marte", {"Marta", "Marte2", "Marti"}, false),
            std::nullopt);
  EXPECT_EQ(closest_name("marto", {"Mirto", "Marta"}, false), "Mirto");
  EXPECT_EQ(closest_name("marzo", {"Marza", "Marko"}, false), "Marko");
  EXPECT_EQ(snap_names("hey rukey, go", {"Ruky"}), "hey Ruky, go");
}

TEST(NearName, FirstQualifyingName) {
  // "Rakz" is 3 edits from "rocks", "Rooka" 2; both R200.
  EXPECT_EQ(near_name("rocks", {"Rakz", "Rooka"}), "Rakz");
  EXPECT_EQ(near_name("rooka", {"Rooka"}), std::nullopt);
  EXPECT_EQ(near_name("rooka", {"ROOKA", "Rooks"}), "Rooks");
}

TEST(Vocabulary, FiltersAndAddsTheHostsNames) {
  orvex_testing::TempDir dir("orvex-vocabulary");
  orvex_testing::write_file(
      dir.path() / "settings.json",
      R"({"prompt": {"behavior": {"personas": [{"id": "r", "name": "Ruza"}], "legacyNames": []}}})");
  orvex_host::secrets::Secrets secrets(dir.path() / "secrets.json",
                                       std::nullopt, nullptr);
  auto store = orvex_settings::settings::SettingsStore::load(
      dir.path() / "settings.json", secrets);
  ASSERT_TRUE(store) << store.error().message;
  auto host = orvex_testing::FakeHost::make();
  host->set_settings(store->get());
  Source source{[](orvex_host::host::Host &) {
    return std::vector<std::string>{"ruza",      "a<b",   "two\nlines", "  ",
                                    " Kestrel ", "orvex", "Juniper"};
  }};
  EXPECT_EQ(vocabulary(*host), (std::vector<std::string>{"Orvex", "Ruza"}));
  host->put_state(source);
  EXPECT_EQ(vocabulary(*host), (std::vector<std::string>{
                                   "Orvex", "Ruza", " Kestrel ", "Juniper"}));
  EXPECT_EQ(spoken_context({"Orvex", "Ruza"}),
            "A spoken instruction to a window manager. Names that may be said: "
            "Orvex, Ruza.");
}

} // namespace
} // namespace orvex_speech::vocabulary
