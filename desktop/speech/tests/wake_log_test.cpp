// The wake log and turn capture: the bounded log, the words kept only when allowed, the salted
// hash within and across runs, the capture files as Python reads them, the private folder and
// files, the failures, and the 500-capture limit, also with threads capturing at once. The log and
// the limit are the process's own: ctest runs each case in a process of its own.
#include "desktop/speech/wake_log.h"

#include <stdlib.h>
#include <unistd.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "libs/testing/programs.h"

namespace orvex_speech::wake_log {
namespace {

using orvex_json::Object;
using orvex_json::Value;

Value numbered(int i) { return Value(Object{{"n", i}}); }

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(WakeLogTest, ItKeepsTheLast200OldestFirst) {
  for (int i = 1; i <= 2; ++i) push(numbered(i));
  const auto two = recent(3);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(orvex_json::to_string(two[0]), R"({"n":1})");
  for (int i = 3; i <= 201; ++i) push(numbered(i));
  const auto all = recent(500);
  ASSERT_EQ(all.size(), kKept);
  EXPECT_EQ(orvex_json::to_string(all.front()), R"({"n":2})") << "the second one pushed";
  EXPECT_EQ(orvex_json::to_string(all.back()), R"({"n":201})");
  const auto last = recent(1);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(orvex_json::to_string(last[0]), R"({"n":201})");
}

TEST(WakeLogTest, WordsAreKeptOnlyByTheSettingOrAOne) {
  orvex_testing::SavedEnv saved({"ORVEX_WAKE_LOG_WORDS"});
  const std::pair<const char*, bool> cases[] = {{" 1 ", true}, {"1", true}, {"true", false}, {"yes", false}, {"", false}};
  for (const auto& [value, keeps] : cases) {
    ::setenv("ORVEX_WAKE_LOG_WORDS", value, 1);
    EXPECT_EQ(keeps_words(false), keeps) << '"' << value << '"';
    EXPECT_TRUE(keeps_words(true));
  }
  ::unsetenv("ORVEX_WAKE_LOG_WORDS");
  EXPECT_FALSE(keeps_words(false));
}

bool hash_text(const std::string& h) {
  return h.size() == 7 && h[0] == '#' &&
         h.find_first_not_of("0123456789abcdef", 1) == std::string::npos;
}

// Another run of this program, started by HashesAreStableWithinARunOnly, prints the hash of the
// word ORVEX_WAKE_HASH_CHILD names and ends before any test runs.
[[maybe_unused]] const bool hash_child_ran = [] {
  if (const char* word = ::getenv("ORVEX_WAKE_HASH_CHILD")) {
    std::printf("hash=%s\n", hashed(word).c_str());
    std::fflush(stdout);
    ::_exit(0);
  }
  return false;
}();

TEST(WakeLogTest, HashesAreStableWithinARunOnly) {
  const std::string once = hashed("ruza");
  EXPECT_EQ(hashed("ruza"), once);
  EXPECT_TRUE(hash_text(once)) << once;
  EXPECT_NE(hashed("ruzа"), once);
  // Among a few hundred words some hash below 0x100000: still six digits.
  int padded = 0;
  for (int i = 0; i < 400; ++i) {
    const std::string h = hashed("word" + std::to_string(i));
    EXPECT_TRUE(hash_text(h)) << h;
    if (h[1] == '0') ++padded;
  }
  EXPECT_GT(padded, 0);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const auto other = orvex_testing::run_capture("ORVEX_WAKE_HASH_CHILD=ruza " + orvex_testing::shell_quoted(self) + " 2>&1");
  ASSERT_TRUE(other);
  const std::size_t at = other->find("hash=");
  ASSERT_NE(at, std::string::npos) << *other;
  const std::string theirs = other->substr(at + 5, 7);
  EXPECT_TRUE(hash_text(theirs)) << theirs;
  EXPECT_NE(theirs, once) << "another run salts differently";
}

TEST(CaptureTest, TheStemKeepsLettersAndDigits) {
  EXPECT_EQ(stem("voice-turn-1b2c"), "voice-turn-1b2c");
  EXPECT_EQ(stem("voice turn/1"), "voice-turn-1");
  EXPECT_EQ(stem("../x.é"), "---x---");
}

TEST(CaptureTest, TheFolderComesFromTheEnvironment) {
  orvex_testing::SavedEnv saved({"ORVEX_VOICE_CAPTURE"});
  ::unsetenv("ORVEX_VOICE_CAPTURE");
  EXPECT_EQ(capture_dir(), std::nullopt);
  ::setenv("ORVEX_VOICE_CAPTURE", "", 1);
  EXPECT_EQ(capture_dir(), std::nullopt);
  ::setenv("ORVEX_VOICE_CAPTURE", "/tmp/caps", 1);
  EXPECT_EQ(capture_dir(), std::optional<std::string>("/tmp/caps"));
}

TEST(CaptureTest, ATurnIsAPrivateWavAndItsRecord) {
  orvex_testing::captured_log();
  orvex_testing::take_warnings();
  Captures captures;
  orvex_testing::TempDir dir("orvex-capture");
  const std::filesystem::path folder = dir.path() / "caps" / "deeper";
  const std::string pcm("\x01\x00\xff\x7f\x00\x80", 6);
  const Value record(Object{{"turn", "voice turn/1"}, {"verdict", "passed"}});
  auto written = captures.write(folder, "voice turn/1", pcm, 48000, record);
  ASSERT_TRUE(written.has_value()) << written.error();
  ASSERT_TRUE(written->has_value());
  const std::filesystem::path wav = folder / "voice-turn-1.wav";
  EXPECT_EQ(**written, wav.string());
  const auto read = orvex_testing::script_lines(
      std::string(orvex_testing::kSystemPython) + " -c",
      "import sys, wave\nw = wave.open(sys.argv[1])\n"
      "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes(), w.readframes(9).hex())",
      orvex_testing::read_file(wav));
  EXPECT_EQ(read, std::vector<std::string>{"1 2 48000 3 0100ff7f0080"});
  EXPECT_EQ(orvex_testing::read_file(folder / "voice-turn-1.json"),
            "{\n  \"turn\": \"voice turn/1\",\n  \"verdict\": \"passed\",\n  \"capture\": \"" + wav.string() + "\"\n}");
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "caps"), 0700u);
  EXPECT_EQ(mode_of(wav), 0600u);
  EXPECT_EQ(mode_of(folder / "voice-turn-1.json"), 0600u);
  const auto warnings = orvex_testing::take_warnings();
  ASSERT_EQ(warnings.size(), 1u) << "the first capture names the folder";
  EXPECT_NE(warnings[0].find(folder.string()), std::string::npos) << warnings[0];
  ASSERT_TRUE(captures.write(folder, "second", pcm, 48000, record).has_value());
  EXPECT_TRUE(orvex_testing::take_warnings().empty());
}

TEST(CaptureTest, AFolderThatCannotBeMadeIsTheError) {
  Captures captures;
  orvex_testing::TempDir dir("orvex-capture");
  orvex_testing::write_file(dir.path() / "file", "x");
  auto written = captures.write(dir.path() / "file" / "caps", "t", "", 48000, Value(Object{}));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "capture dir: Not a directory");
}

// Failing captures count as well: the first 500 go to a folder that cannot be made.
TEST(CaptureTest, The501stStopsCapturingOnceAndWritesNothing) {
  orvex_testing::captured_log();
  Captures captures;
  orvex_testing::TempDir dir("orvex-capture");
  orvex_testing::write_file(dir.path() / "file", "x");
  for (int i = 0; i < 500; ++i) ASSERT_FALSE(captures.write(dir.path() / "file" / "c", "t", "", 48000, Value(Object{})));
  orvex_testing::take_warnings();
  const std::filesystem::path folder = dir.path() / "caps";
  auto stopped = captures.write(folder, "t", "\x01\x00", 48000, Value(Object{}));
  ASSERT_TRUE(stopped.has_value());
  EXPECT_EQ(*stopped, std::nullopt);
  EXPECT_EQ(orvex_testing::take_warnings(),
            std::vector<std::string>{"orvex_speech::wake_log: voice: turn capture stopped after 500 turns"});
  auto silent = captures.write(folder, "t", "\x01\x00", 48000, Value(Object{}));
  ASSERT_TRUE(silent.has_value());
  EXPECT_EQ(*silent, std::nullopt);
  EXPECT_TRUE(orvex_testing::take_warnings().empty());
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(CaptureTest, ThreadsCapturingAtOnceStillStopAt500) {
  orvex_testing::captured_log();
  Captures captures;
  orvex_testing::TempDir dir("orvex-capture");
  const std::filesystem::path folder = dir.path() / "caps";
  std::atomic<int> written{0}, stopped{0}, failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 70; ++i) {
        auto r = captures.write(folder, "turn " + std::to_string(t) + "/" + std::to_string(i), "\x01\x00", 48000,
                         Value(Object{}));
        (!r ? failed : r->has_value() ? written : stopped) += 1;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(written.load(), 500);
  EXPECT_EQ(stopped.load(), 8 * 70 - 500);
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1000u) << "a WAV file and a record for each of the 500";
  std::vector<std::string> stops;
  for (const std::string& w : orvex_testing::take_warnings()) {
    if (w.find("stopped") != std::string::npos) stops.push_back(w);
  }
  EXPECT_EQ(stops, std::vector<std::string>{"orvex_speech::wake_log: voice: turn capture stopped after 500 turns"});
}

}  // namespace
}  // namespace orvex_speech::wake_log
