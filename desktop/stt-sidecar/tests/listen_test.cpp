// The corpus run over a test model folder: the utterances of a corpus file, one numbered WAV file
// per utterance and voice (read back by Python's wave module) with its index row, several voices
// in order, a line with nothing to say, the 16-bit conversion at its edges, a second run over the
// first, and the errors of its arguments.
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/stt-sidecar/listen.h"
#include "desktop/stt-sidecar/recording_repository.h"
#include "desktop/stt-sidecar/tests/kokoro_fixture.h"
#include "libs/testing/files.h"
#include "libs/testing/programs.h"

namespace orvex_stt_sidecar::listen {
namespace {

namespace fs = std::filesystem;
using kokoro::testing::Folder;
using kokoro::testing::pack_bytes;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// "rate width frames" of each WAV file as Python's wave module reads it.
std::string wave_facts(const std::vector<fs::path>& files) {
  std::string command = std::string(orvex_testing::kSystemPython) + " -c " +
                        orvex_testing::shell_quoted(
                            "import sys, wave\n"
                            "for f in sys.argv[1:]:\n"
                            "    w = wave.open(f)\n"
                            "    print(w.getframerate(), w.getsampwidth(), w.getnchannels(), w.getnframes())\n");
  for (const fs::path& file : files) command += " " + orvex_testing::shell_quoted(file.string());
  return orvex_testing::run_capture(command).value_or("(python could not read them)");
}

class ListenTest : public ::testing::Test {
 protected:
  std::expected<void, Error> run_with(std::vector<std::string> args) {
    return run(args, folder_.tts, folder_.parts(), [&](std::string_view line) { printed_.emplace_back(line); });
  }

  fs::path corpus(std::string_view text) {
    const fs::path file = folder_.dir.path() / "corpus.txt";
    orvex_testing::write_file(file, text);
    return file;
  }

  Folder folder_;
  fs::path out_ = folder_.dir.path() / "out" / "deep";
  std::vector<std::string> printed_;
};

TEST_F(ListenTest, SaysEveryLineOfTheCorpusIntoNumberedFiles) {
  const fs::path file = corpus("# a comment\r\n\n  Hello there.  \r\n\n\nabc\n");
  ASSERT_TRUE(run_with({file.string(), out_.string()}).has_value());
  EXPECT_EQ(wave_facts({out_ / "af_heart" / "001.wav", out_ / "af_heart" / "002.wav"}),
            "24000 2 1 " + std::to_string(folder_.seen->at(0).ids.size() - 2) + "\n24000 2 1 3\n");
  const std::vector<std::string> index = lines_of(orvex_testing::read_file(out_ / "index.tsv"));
  ASSERT_EQ(index.size(), 3U);
  EXPECT_EQ(index[0], "voice\tline\tseconds\twritten\tspoken\tphonemes");
  EXPECT_TRUE(index[1].starts_with("af_heart\t1\t0.00\tHello there.\tHello there.\tHello there.")) << index[1];
  EXPECT_EQ(index[2], "af_heart\t2\t0.00\tabc\tabc\tabc");
  EXPECT_EQ(printed_, (std::vector<std::string>{"[listen] 2 lines as af_heart → " + (out_ / "af_heart").string(),
                                                "[listen] index: " + (out_ / "index.tsv").string()}));
}

TEST_F(ListenTest, SaysTheCorpusWithEachVoiceInTurn) {
  folder_.voice("bf_alice", pack_bytes(kokoro::kStyleWidth));
  const fs::path file = corpus("one\ntwo\n");
  ASSERT_TRUE(run_with({file.string(), out_.string(), "af_heart", "bf_alice", "zz_missing"}).has_value());
  std::vector<std::string> voices;
  for (const std::string& row : lines_of(orvex_testing::read_file(out_ / "index.tsv"))) {
    voices.push_back(row.substr(0, row.find('\t')) + " " + row.substr(row.find('\t') + 1, 1));
  }
  EXPECT_EQ(voices, (std::vector<std::string>{"voice l", "af_heart 1", "af_heart 2", "bf_alice 1", "bf_alice 2",
                                              "af_heart 1", "af_heart 2"}));
  EXPECT_TRUE(fs::exists(out_ / "bf_alice" / "002.wav"));
  EXPECT_FALSE(fs::exists(out_ / "zz_missing"));

  // "all" is every installed voice, in name order.
  printed_.clear();
  ASSERT_TRUE(run_with({file.string(), out_.string(), "all"}).has_value());
  EXPECT_EQ(printed_.size(), 3U);
  EXPECT_TRUE(printed_[1].starts_with("[listen] 2 lines as bf_alice")) << printed_[1];
}

TEST_F(ListenTest, ALineWithNothingToSayIsAnEmptyFile) {
  const fs::path file = corpus("XYZ\n");
  ASSERT_TRUE(run_with({file.string(), out_.string()}).has_value());
  EXPECT_EQ(fs::file_size(out_ / "af_heart" / "001.wav"), 44U);
  EXPECT_EQ(wave_facts({out_ / "af_heart" / "001.wav"}), "24000 2 1 0\n");
  EXPECT_EQ(lines_of(orvex_testing::read_file(out_ / "index.tsv"))[1].substr(0, 16), "af_heart\t1\t0.00\t");
}

TEST_F(ListenTest, ASecondRunReplacesTheFirst) {
  ASSERT_TRUE(run_with({corpus("abcdef\nghi\n").string(), out_.string()}).has_value());
  ASSERT_TRUE(run_with({corpus("ab\n").string(), out_.string()}).has_value());
  EXPECT_EQ(lines_of(orvex_testing::read_file(out_ / "index.tsv")).size(), 2U);
  EXPECT_EQ(fs::file_size(out_ / "af_heart" / "001.wav"), 44U + 2 * 2);
  // A number the second run did not write stays as the first left it.
  EXPECT_EQ(fs::file_size(out_ / "af_heart" / "002.wav"), 44U + 3 * 2);
}

TEST(Wav, SamplesBecomeSixteenBitsTowardZero) {
  const std::pair<float, std::int16_t> cases[] = {
      {1.5F, 32767}, {-0.99999F, -32766}, {-1.5F, -32767}, {0.5F, 16383}, {0.0F, 0}, {std::nanf(""), 0}};
  for (const auto& [sample, pcm] : cases) EXPECT_EQ(recording_repository::pcm16(sample), pcm) << sample;
  const std::string bytes = recording_repository::wav_bytes(std::vector<float>{1.5F, -0.99999F});
  ASSERT_EQ(bytes.size(), 48U);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(bytes.substr(36, 4), "data");
  EXPECT_EQ(bytes.substr(44), std::string("\xFF\x7F\x02\x80", 4));
}

TEST_F(ListenTest, RefusesWhatItCannotSay) {
  const std::string usage = "usage: orvex-stt-sidecar --listen <corpus.txt> <out-dir> [voice…|all]";
  EXPECT_EQ(run_with({}).error().message, usage);
  EXPECT_EQ(run_with({"only-one"}).error().message, usage);
  const fs::path empty = corpus("# nothing\n\n  \n");
  EXPECT_EQ(run_with({empty.string(), out_.string()}).error().message, empty.string() + " has no lines to say");
  EXPECT_FALSE(run_with({(folder_.dir.path() / "absent.txt").string(), out_.string()}).has_value());

  const fs::path file = corpus("one\n");
  fs::remove_all(folder_.tts / "voices");
  fs::create_directories(folder_.tts / "voices");
  EXPECT_EQ(run_with({file.string(), out_.string(), "all"}).error().message,
            "no voices are installed in " + (folder_.tts / "voices").string() + ", so there is no voice to say the corpus with");
  fs::remove_all(folder_.tts / "voices");
  EXPECT_EQ(run_with({file.string(), out_.string(), "all"}).error().message,
            "no voices installed in " + (folder_.tts / "voices").string());
  // The engine's own load error stops the run before any file is written.
  EXPECT_EQ(run_with({file.string(), out_.string()}).error().message.substr(0, 20), "read the voice pack ");
  EXPECT_FALSE(fs::exists(out_ / "index.tsv"));
}

}  // namespace
}  // namespace orvex_stt_sidecar::listen
