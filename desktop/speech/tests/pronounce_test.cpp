// The recorded pronunciations in speech: an entry without say-as speaks as its word or its
// markup, the order of the changes, the one debug line, entries edited by hand into something
// invalid, and a save that fails in a folder the writer may not change.
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/host/secrets.h"
#include "desktop/settings/store.h"
#include "desktop/speech/pronounce.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"
#include "libs/testing/other_user.h"

namespace orvex_speech::pronounce {
namespace {

namespace fs = std::filesystem;
using speech::Engine;

std::string rules_of(const speech::Spoken& s) {
  std::string out;
  for (const speech::Applied& a : s.applied) {
    if (!out.empty()) out += ' ';
    out += orvex_json::word_of(a.rule);
  }
  return out;
}

TEST(RecordedPronunciations, PhonemesAloneSpeakAsTheWordOrItsMarkup) {
  const std::vector<Pronunciation> recorded = {{"kubectl", "", "kjˈubkʌtəl"}};
  const speech::Spoken cloud = explain("run kubectl now", recorded, Engine::cloud);
  EXPECT_EQ(cloud.text, "run kubectl now");
  EXPECT_EQ(rules_of(cloud), "") << "the built-in \"cube control\" is not reached, and saying the word as written is no change";
  const speech::Spoken device = explain("run kubectl now", recorded, Engine::on_device);
  EXPECT_EQ(device.text, "run [kubectl](/kjˈubkʌtəl/) now");
  EXPECT_EQ(rules_of(device), "own");
}

TEST(RecordedPronunciations, ACodeBlockComesFirstThenTheRecordedWord) {
  const std::vector<Pronunciation> recorded = {{" Ruza ", " roo za ", std::nullopt}};
  const speech::Spoken s = explain("```\nlet x = 1;\n```\nHi Ruza.", recorded, Engine::cloud);
  EXPECT_EQ(s.text, "Hi roo za.");
  EXPECT_EQ(rules_of(s), "codeBlock own");
}

TEST(RecordedPronunciations, AnEntryEditedIntoSomethingInvalidIsSkipped) {
  const std::vector<Pronunciation> recorded = {{"two words", "x", std::nullopt}, {"README", "", "red"},
                                               {"stdout", "out", std::nullopt}};
  const speech::Spoken s = explain("README to stdout", recorded, Engine::on_device);
  EXPECT_EQ(s.text, "read me to out");
  EXPECT_EQ(rules_of(s), "lexicon own");
}

TEST(RecordedPronunciations, OneDebugLineNamesTheSortedRulesOnce) {
  orvex_testing::CapturedLog& log = orvex_testing::captured_log();
  log.take();
  const std::vector<Pronunciation> recorded = {{"Deze", "deh zeh", std::nullopt}};
  EXPECT_EQ(for_speech("```\nx\n```\nDeze and Deze on main.rs with MR", recorded, Engine::cloud),
            "deh zeh and deh zeh on main dot R S with M R");
  std::vector<orvex_testing::CapturedLine> lines = log.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, orvex_log::Level::debug);
  EXPECT_EQ(lines[0].target, "orvex_speech::pronounce");
  EXPECT_EQ(lines[0].text, "voice: pronunciation changed 6 word(s) (CodeBlock, FileName, Lexicon, Own)");
  EXPECT_EQ(for_speech("nothing to change", recorded, Engine::cloud), "nothing to change");
  EXPECT_TRUE(log.take().empty());
}

// A save that fails is answered, and the settings file keeps its bytes.
TEST(RecordedPronunciations, ASaveInAFolderTheWriterMayNotChangeIsAnsweredAndChangesNothing) {
  orvex_testing::TempDir dir("orvex-pronounce");
  const fs::path folder = dir.path() / "profile";
  const fs::path file = folder / "settings.json";
  orvex_testing::write_file(file, "{\n  \"voice\": {\"voice\": \"alloy\", \"pronunciations\": [{\"written\": \"a\", \"spoken\": \"b\"}]}\n}");
  const std::string before = orvex_testing::read_file(file);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);

  const std::string report = orvex_testing::in_child_as_other_user([&] {
    orvex_host::secrets::Secrets secrets(dir.path() / "secrets.json", std::nullopt, nullptr);
    auto store = orvex_settings::settings::SettingsStore::load(file, secrets);
    if (!store) return "load: " + store.error().message;
    auto host = orvex_testing::FakeHost::make();
    host->set_settings(store->get());
    auto answer = record(*host, orvex_testing::json(R"({"word": "kubectl", "sayAs": "cube cuddle"})"));
    if (answer) return "saved " + orvex_json::to_string(*answer);
    return answer.error().code + ": " + answer.error().message;
  });
  ::chmod(folder.c_str(), 0700);
  EXPECT_TRUE(report.starts_with("internal: ")) << report;
  EXPECT_EQ(orvex_testing::read_file(file), before);
}

}  // namespace
}  // namespace orvex_speech::pronounce
