// The speaking engine over a test model folder: the voice spec and its speed, the style vector
// each utterance uses, the voice packs and their errors, voices selected and fallen back from,
// British phonemisation for "b" voices, the voices listing, the person's overrides, and the load
// errors of a folder that lacks its files.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/stt-sidecar/kokoro.h"
#include "desktop/stt-sidecar/model_repository.h"
#include "desktop/stt-sidecar/tests/kokoro_fixture.h"
#include "libs/testing/files.h"

namespace orvex_stt_sidecar::kokoro {
namespace {

using testing::Folder;
using testing::pack_bytes;

TEST(VoiceSpec, ReadsTheSpeedAfterTheName) {
  const std::pair<std::string_view, float> cases[] = {
      {"af_heart", 1.0F},      {"af_heart@3", 2.0F},   {"af_heart@0.1", 0.5F}, {"af_heart@word", 1.0F},
      {"af_heart@ 1.5 ", 1.5F}, {"af_heart@", 1.0F},    {"af_heart@inf", 1.0F}, {"af_heart@nan", 1.0F},
      {"af_heart@+1.25", 1.25F}, {"af_heart@1.5x", 1.0F},
  };
  for (const auto& [spec, speed] : cases) {
    const VoiceSpec got = voice_spec(spec);
    EXPECT_EQ(got.name, "af_heart") << spec;
    EXPECT_EQ(got.speed, speed) << spec;
  }
  EXPECT_EQ(voice_spec("bf_alice@1@2").name, "bf_alice");
}

TEST(Kokoro, SpeaksTokensWithTheStyleOfTheirCount) {
  Folder folder;
  folder.voice("ten", pack_bytes(10 * kStyleWidth));
  folder.voice("one", pack_bytes(511));
  auto engine = Kokoro::load(folder.tts, "ten@1.5", folder.parts());
  ASSERT_TRUE(engine.has_value()) << engine.error().chain();
  EXPECT_EQ((*engine)->speed(), 1.5F);
  EXPECT_EQ(folder.log, (std::vector<std::string>{"[speech-sidecar] loading Kokoro from " + folder.tts.string(),
                                                  "[speech-sidecar] Kokoro ready (ten)"}));
  EXPECT_EQ((*engine)->synth("cab"), (std::vector<float>{0.03F + 3.5F, 0.01F + 3.5F, 0.02F + 3.5F}));
  ASSERT_EQ(folder.seen->size(), 1U);
  EXPECT_EQ(folder.seen->back().ids, (std::vector<std::int64_t>{0, 3, 1, 2, 0}));
  EXPECT_EQ(folder.seen->back().style0, 3.5F);
  EXPECT_EQ(folder.seen->back().speed, 1.5F);
  ASSERT_TRUE((*engine)->synth(std::string(40, 'a')).has_value());
  EXPECT_EQ(folder.seen->back().style0, 9.5F);
  // Symbols the table lacks are skipped; none left means no samples and no run.
  EXPECT_EQ((*engine)->synth("1 2 3"), std::vector<float>{});
  EXPECT_EQ(folder.seen->size(), 2U);

  ASSERT_TRUE((*engine)->select_voice("one").has_value());
  ASSERT_TRUE((*engine)->synth("abcdef").has_value());
  EXPECT_EQ(folder.seen->back().style0, 0.5F);
  EXPECT_EQ(style_index(3, 10), 3U);
  EXPECT_EQ(style_index(40, 10), 9U);
}

TEST(Kokoro, SelectsVoicesAndFallsBackToTheDefault) {
  Folder folder;
  folder.voice("bf_alice", pack_bytes(3 * kStyleWidth, 7.5F));
  auto engine = Kokoro::load(folder.tts, "  ", folder.parts());
  ASSERT_TRUE(engine.has_value()) << engine.error().chain();
  Kokoro& kokoro = **engine;
  EXPECT_EQ(kokoro.voice(), "af_heart");
  EXPECT_EQ(kokoro.variety(), g2p::Variety::american);
  EXPECT_EQ(*folder.made, std::vector<g2p::Variety>{g2p::Variety::american});

  ASSERT_TRUE(kokoro.select_voice("bf_alice").has_value());
  EXPECT_EQ(kokoro.variety(), g2p::Variety::british);
  // The same voice again reads nothing: a changed pack is not seen.
  folder.voice("bf_alice", pack_bytes(3 * kStyleWidth, 100.5F));
  const std::size_t made = folder.made->size();
  ASSERT_TRUE(kokoro.select_voice(" bf_alice ").has_value());
  EXPECT_EQ(folder.made->size(), made);
  ASSERT_TRUE(kokoro.synth("ab").has_value());
  EXPECT_EQ(folder.seen->back().style0, 9.5F);
  ASSERT_TRUE(kokoro.select_voice("af_heart").has_value());
  EXPECT_EQ(kokoro.variety(), g2p::Variety::american);
  EXPECT_EQ(*folder.made, (std::vector<g2p::Variety>{g2p::Variety::american, g2p::Variety::british,
                                                     g2p::Variety::american}));

  folder.log.clear();
  ASSERT_TRUE(kokoro.select_voice("am_\"new\"").has_value());
  EXPECT_EQ(kokoro.voice(), "af_heart");
  EXPECT_EQ(folder.log, (std::vector<std::string>{R"([speech-sidecar] voice "am_\"new\"" not installed; using af_heart)"}));
}

TEST(Kokoro, RefusesPacksThatHoldNoStyle) {
  Folder folder;
  const std::filesystem::path voices = folder.tts / "voices";
  folder.voice("empty", "");
  folder.voice("odd", "1234567");
  folder.voice("small", pack_bytes(255));
  auto engine = Kokoro::load(folder.tts, "af_heart", folder.parts());
  ASSERT_TRUE(engine.has_value());
  EXPECT_EQ((*engine)->select_voice("empty").error().message,
            "the voice pack " + (voices / "empty.bin").string() + " is malformed (0 bytes)");
  EXPECT_EQ((*engine)->select_voice("odd").error().message,
            "the voice pack " + (voices / "odd.bin").string() + " is malformed (7 bytes)");
  EXPECT_EQ((*engine)->select_voice("small").error().message, "the voice pack small is too small to hold a style vector");
  EXPECT_EQ((*engine)->voice(), "af_heart");
  // A load whose first voice fails leaves no engine.
  EXPECT_EQ(Kokoro::load(folder.tts, "small", folder.parts()).error().message,
            "the voice pack small is too small to hold a style vector");
  std::filesystem::create_directory(voices / "folder.bin");
  const auto unreadable = model_repository::ModelRepository(folder.tts).voice_pack("folder");
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().message, "read the voice pack " + (voices / "folder.bin").string());
  EXPECT_EQ(unreadable.error().causes.size(), 1U);
}

TEST(Kokoro, LoadNamesWhatTheFolderLacks) {
  Folder folder;
  const std::string hint = " — download it from Settings ▸ Voice ▸ Speaking";
  std::filesystem::rename(folder.tts / "vocab.json", folder.dir.path() / "vocab.json");
  std::filesystem::rename(folder.tts / "model_q8f16.onnx", folder.dir.path() / "model_q8f16.onnx");
  EXPECT_EQ(Kokoro::load(folder.tts, "af_heart", folder.parts()).error().message,
            "Kokoro file missing: " + (folder.tts / "model_q8f16.onnx").string() + hint);
  std::filesystem::rename(folder.dir.path() / "model_q8f16.onnx", folder.tts / "model_q8f16.onnx");
  EXPECT_EQ(Kokoro::load(folder.tts, "af_heart", folder.parts()).error().message,
            "Kokoro file missing: " + (folder.tts / "vocab.json").string() + hint);
  const std::pair<std::string_view, std::string_view> tables[] = {
      {"{}", "the Kokoro phoneme table is empty"},
      {R"({"a": 1.5})", "the Kokoro phoneme table is not valid JSON: the id of \"a\" is not a 64-bit integer"},
      {R"(["a"])", "the Kokoro phoneme table is not valid JSON: expected an object of phonemes and token ids"},
  };
  for (const auto& [table, message] : tables) {
    orvex_testing::write_file(folder.tts / "vocab.json", table);
    EXPECT_EQ(Kokoro::load(folder.tts, "af_heart", folder.parts()).error().message, message) << table;
  }
  orvex_testing::write_file(folder.tts / "vocab.json", "{");
  EXPECT_TRUE(Kokoro::load(folder.tts, "af_heart", folder.parts())
                  .error()
                  .message.starts_with("the Kokoro phoneme table is not valid JSON: "));
  EXPECT_TRUE(folder.seen->empty());
}

TEST(Kokoro, ReadsThePersonsOverridesBesideTheFolder) {
  Folder folder;
  ASSERT_TRUE(Kokoro::load(folder.tts, "af_heart", folder.parts()).has_value());
  EXPECT_EQ(folder.log.size(), 2U);  // a missing file is silent

  const std::filesystem::path file = folder.tts / ".." / "pronunciations.json";
  orvex_testing::write_file(file, R"({"Zubo": "zoo bo"})");
  folder.log.clear();
  auto engine = Kokoro::load(folder.tts, "af_heart", folder.parts());
  ASSERT_TRUE(engine.has_value());
  EXPECT_EQ(folder.log[1], "[speech-sidecar] 1 pronunciation override(s) from " + file.string());
  EXPECT_EQ((*engine)->normalise("Zubo"), "zoo bo");

  orvex_testing::write_file(file, R"({"Zubo": ["zoo", "bo"]})");
  folder.log.clear();
  engine = Kokoro::load(folder.tts, "af_heart", folder.parts());
  ASSERT_TRUE(engine.has_value());
  EXPECT_TRUE(folder.log[1].starts_with("[speech-sidecar] ignoring " + file.string() + ": ")) << folder.log[1];
  EXPECT_EQ((*engine)->normalise("Zubo"), "Zubo");
}

TEST(ModelRepository, ListsPacksByTheirNamesAlone) {
  Folder folder;
  folder.voice("bf_alice", pack_bytes(256));
  folder.voice("zz", pack_bytes(256));
  orvex_testing::write_file(folder.tts / "voices" / "loud.BIN", "x");
  orvex_testing::write_file(folder.tts / "voices" / "old.bin.bak", "x");
  orvex_testing::write_file(folder.tts / "voices" / "notes.txt", "x");
  std::filesystem::create_directory(folder.tts / "voices" / "am_folder.bin");
  const model_repository::ModelRepository repository(folder.tts);
  EXPECT_EQ(repository.installed_voices(), (std::vector<std::string>{"af_heart", "am_folder", "bf_alice", "zz"}));
  EXPECT_TRUE(repository.has_voice("zz"));
  EXPECT_FALSE(repository.has_voice("loud"));

  const model_repository::ModelRepository empty(folder.dir.path() / "nowhere");
  const auto none = empty.installed_voices();
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message, "no voices installed in " + (folder.dir.path() / "nowhere" / "voices").string());
  EXPECT_EQ(none.error().causes.size(), 1U);
  EXPECT_EQ(empty.pronunciation_overrides(), std::nullopt);
}

}  // namespace
}  // namespace orvex_stt_sidecar::kokoro
