// The speech sidecar client against scripted children that speak the real frames over real
// pipes: kept processes, the voice change, a child that hangs, lies about a frame's length, ends
// early or exits at start, its diagnostic lines, the environment it is given, and the self-test.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/speech/local_stt.h"
#include "desktop/speech/pcm.h"
#include "desktop/speech/tests/fake_sidecar.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"

namespace orvex_speech::local_stt {
namespace {

namespace fs = std::filesystem;


std::string environ_of(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class SidecarClientTest : public ::testing::Test {
 protected:
  void SetUp() override { shutdown_sidecars(); }
  void TearDown() override {
    shutdown_sidecars();
    set_limits(Limits{});
  }
  // Makes the scripted sidecar of `mode` the program to run.
  void use(std::string_view mode) { ::setenv("ORVEX_STT_SIDECAR", write_fake_sidecar(dir_.path(), mode, gate()).c_str(), 1); }
  fs::path gate() const { return dir_.path() / "gate"; }
  std::vector<std::string> speak(std::string_view text) {
    std::vector<std::string> frames;
    auto done = speak_via_sidecar(text, [&](std::string_view f) { frames.emplace_back(f); });
    EXPECT_TRUE(done.has_value()) << done.error();
    return frames;
  }

  orvex_testing::SavedEnv env_{"ORVEX_STT_SIDECAR", "OPENAI_API_KEY", "VAVOVEZ_ER_TOKEN"};
  orvex_testing::TempDir dir_{"orvex-sidecar-client"};
};

TEST(SidecarFramesTest, NarrowingEncodingAndLineLevels) {
  std::string floats;
  for (float x : {1.5f, -1.5f, 0.5f, -0.5f}) floats.append(reinterpret_cast<const char*>(&x), 4);
  const std::string pcm = narrow_to_pcm16(floats + "xyz");
  ASSERT_EQ(pcm.size(), 8u);
  EXPECT_EQ((std::vector<int>{pcm::pcm16_at(pcm, 0), pcm::pcm16_at(pcm, 1), pcm::pcm16_at(pcm, 2), pcm::pcm16_at(pcm, 3)}),
            (std::vector<int>{32767, -32767, 16383, -16383}));
  EXPECT_EQ(narrow_to_pcm16("ab"), "");
  EXPECT_EQ(encode_tts("hé"), std::string("\x01\x03\x00\x00\x00h\xc3\xa9", 8));

  struct Line {
    std::string_view text;
    std::optional<orvex_log::Level> level;
  } lines[] = {{"[speech-sidecar] model load FAILED", orvex_log::Level::warn},
               {"[selftest] voice not installed", orvex_log::Level::warn},
               {"[speech-sidecar] loaded the model in 1.2 s", orvex_log::Level::info},
               {"    ", std::nullopt},
               {"", std::nullopt}};
  for (const Line& l : lines) EXPECT_EQ(sidecar_line_level(l.text), l.level) << l.text;
}

TEST(SidecarFramesTest, InstalledVoicesAreTheVoicePacks) {
  orvex_testing::TempDir dir("orvex-voices");
  for (const char* name : {"voices/bf_emma.bin", "voices/af_heart.bin", "voices/notes.txt", "voices/af.bin.txt"}) {
    orvex_testing::write_file(dir.path() / name, "");
  }
  EXPECT_EQ(installed_voices(dir.path()), (std::vector<std::string>{"af_heart", "bf_emma"}));
  EXPECT_TRUE(installed_voices(dir.path() / "none").empty());
}

TEST_F(SidecarClientTest, AKeptProcessAnswersOneRequestAfterAnother) {
  use("plain");
  const std::vector<float> second(16000, 0.25f);
  EXPECT_EQ(transcribe_via_sidecar(second), "heard 16000 samples");
  const auto pid = sidecar_pid("stt");
  ASSERT_TRUE(pid);
  EXPECT_EQ(transcribe_via_sidecar({}), "heard 0 samples");
  EXPECT_EQ(sidecar_pid("stt"), pid) << "the process is kept";
  EXPECT_TRUE(tts_streaming_ready());
  // Frames narrowed as they come: 14 bytes make three samples, 2 bytes make none.
  const std::vector<std::string> frames = speak("Hello.");
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(narrow_to_pcm16(frames[0]).size(), 6u);
  EXPECT_EQ(narrow_to_pcm16(frames[1]), "");
}

TEST_F(SidecarClientTest, TheChildSeesNoKeyOrToken) {
  ::setenv("OPENAI_API_KEY", "sk-test-secret", 1);
  ::setenv("VAVOVEZ_ER_TOKEN", "command-token", 1);
  use("plain");
  ASSERT_TRUE(transcribe_via_sidecar({}).has_value());
  const std::string env = environ_of(*sidecar_pid("stt"));
  EXPECT_EQ(env.find("OPENAI_API_KEY"), std::string::npos);
  EXPECT_EQ(env.find("VAVOVEZ_ER_TOKEN"), std::string::npos);
  EXPECT_EQ(env.find("ORVEX_STT_SIDECAR"), std::string::npos);
  EXPECT_NE(env.find(std::string("ORVEX_ROLE=stt\0", 15)), std::string::npos);
  EXPECT_NE(env.find("PATH="), std::string::npos);
}

TEST_F(SidecarClientTest, AnOutOfDateSpeakerIsNotReadyAndSaysSoEveryTime) {
  use("old");
  orvex_testing::captured_log().take();
  const std::string warning =
      "orvex_speech::local_stt: voice: the on-device speech sidecar is out of date (no streamed TTS) \u2014 using "
      "cloud speech; reinstall the sidecar for on-device voice";
  for (int call = 0; call < 2; ++call) {
    EXPECT_FALSE(tts_streaming_ready());
    const auto warnings = orvex_testing::take_warnings();
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), warning), warnings.end()) << call;
  }
}

TEST_F(SidecarClientTest, AHungChildIsKilledAtTheLimitAndReplaced) {
  use("hang");
  set_limits(Limits{.reply = std::chrono::milliseconds(300), .probe = std::chrono::milliseconds(300)});
  const auto failed = transcribe_via_sidecar({});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "the speech sidecar request failed: the sidecar did not answer within 0.3 s");
  EXPECT_FALSE(sidecar_pid("stt")) << "the slot is emptied";
  set_limits(Limits{});
  use("plain");
  EXPECT_EQ(transcribe_via_sidecar({}), "heard 0 samples") << "the next request starts a new process";
  EXPECT_EQ(Limits{}.reply, std::chrono::milliseconds(120'000));
  EXPECT_EQ(Limits{}.probe, std::chrono::milliseconds(30'000));
}

TEST_F(SidecarClientTest, BrokenRepliesDiscardTheProcess) {
  struct Case {
    std::string_view mode;
    std::string error;
  } cases[] = {
      {"huge", "the speech sidecar request failed: sidecar frame claims 67108865 bytes, over the 67108864-byte limit"},
      {"early", "the speech sidecar request failed: the sidecar's output ended early"},
      {"exit", "the speech sidecar request failed: "},  // the write or the read fails, as it happens
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    use(c.mode);
    const auto failed = transcribe_via_sidecar({});
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with(c.error)) << failed.error();
    EXPECT_FALSE(sidecar_pid("stt"));
  }
  use("limit");
  const auto whole = transcribe_via_sidecar({});
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->size(), 67108864u) << "exactly the limit is allowed";
}

TEST_F(SidecarClientTest, AProgramThatCannotStartLeavesTheSlotEmpty) {
  ::setenv("ORVEX_STT_SIDECAR", (dir_.path() / "missing").c_str(), 1);
  const auto failed = transcribe_via_sidecar({});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("could not start the speech sidecar " + (dir_.path() / "missing").string() + ": "))
      << failed.error();
  EXPECT_FALSE(tts_streaming_ready());
}

TEST_F(SidecarClientTest, TheVoiceChangesAtTheNextRequestNotDuringOne) {
  use("gate");
  ASSERT_EQ(::mkfifo(gate().c_str(), 0600), 0);
  set_local_voice("af_heart");
  ASSERT_TRUE(tts_streaming_ready());
  const int first = *sidecar_pid("tts");
  set_local_voice("af_heart");
  EXPECT_EQ(sidecar_pid("tts"), first) << "the same voice restarts nothing";
  EXPECT_NE(environ_of(first).find("ORVEX_TTS_VOICE=af_heart"), std::string::npos);

  std::promise<void> speaking;
  std::thread synthesis([&] {
    bool told = false;
    auto done = speak_via_sidecar("Hello.", [&](std::string_view) {
      if (!std::exchange(told, true)) speaking.set_value();
    });
    EXPECT_TRUE(done.has_value());
  });
  speaking.get_future().wait();
  set_local_voice("bf_emma@1.2");  // the slot is busy: the change waits for the next request
  { std::ofstream(gate()) << "go"; }
  synthesis.join();
  EXPECT_EQ(sidecar_pid("tts"), first) << "the synthesis finished on its own process";
  use("plain");  // the same program, without the gate
  EXPECT_EQ(speak("Again.").size(), 3u);
  const int second = *sidecar_pid("tts");
  EXPECT_NE(second, first);
  EXPECT_NE(environ_of(second).find("ORVEX_TTS_VOICE=bf_emma@1.2"), std::string::npos);
}

TEST_F(SidecarClientTest, DiagnosticLinesAreLoggedAtTheirLevelsAndCut) {
  orvex_testing::CapturedLog& log = orvex_testing::captured_log();
  log.take();
  use("lines");
  ASSERT_TRUE(transcribe_via_sidecar({}).has_value());
  std::vector<orvex_testing::CapturedLine> lines;
  ASSERT_TRUE(orvex_testing::eventually([&] {
    for (auto& l : log.take()) {
      if (l.target == "orvex_speech::local_stt") lines.push_back(std::move(l));
    }
    return !lines.empty() && lines.back().text == "[speech-sidecar] after the long line";
  }));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].level, orvex_log::Level::warn);
  EXPECT_EQ(lines[1].level, orvex_log::Level::info);
  EXPECT_EQ(lines[2].text, std::string(8192, 'x')) << "the long line is cut at 8 KiB";
}

TEST_F(SidecarClientTest, TheSelfTestTexts) {
  const fs::path missing = dir_.path() / "nowhere";
  ::setenv("ORVEX_STT_SIDECAR", missing.c_str(), 1);
  EXPECT_EQ(sidecar_selftest(), "the on-device speech engine is not installed (looked for it at " + missing.string() +
                                    "). Reinstall Orvex, or run make in a source checkout.");
  const fs::path program = dir_.path() / "selftest";
  orvex_testing::write_file(program, "#!/bin/sh\necho \"  [selftest] ok $1  \" >&2\nexit 1\n");
  fs::permissions(program, fs::perms::owner_all);
  ::setenv("ORVEX_STT_SIDECAR", program.c_str(), 1);
  EXPECT_EQ(sidecar_selftest(), "[selftest] ok --selftest");
}

// A self-test that crashes, hangs or ends silent is said so, with what it printed before; one that
// ends by itself having said how it went (even with a failing status) is its own words.
TEST_F(SidecarClientTest, ASelfTestThatCrashesHangsOrSaysNothingIsSaidSo) {
  struct Case {
    const char* what;
    const char* script;
    std::string said;
  } cases[] = {
      {"crashes after a line", "echo '[selftest] STT model dir: /m'\nkill -SEGV $$\n",
       "[selftest] STT model dir: /m\nthe on-device speech engine crashed during its self-test (signal 11, SIGSEGV)"},
      {"aborts silently", "kill -ABRT $$\n",
       "the on-device speech engine crashed during its self-test (signal 6, SIGABRT)"},
      {"hangs", "echo '[selftest] loading'\nexec sleep 100000\n",
       "[selftest] loading\nthe on-device speech engine's self-test did not finish within 200ms and was stopped"},
      {"exits silently", "exit 3\n", "the on-device speech engine's self-test exited with status 3 and said nothing"},
      {"fails in its own words", "echo '[selftest] STT FAILED: no model'\nexit 1\n",
       "[selftest] STT FAILED: no model"},
      {"passes", "echo '[selftest] STT OK'\n", "[selftest] STT OK"},
  };
  set_limits(Limits{.selftest = std::chrono::milliseconds(200)});
  for (const Case& c : cases) {
    const fs::path program = dir_.path() / "selftest";
    orvex_testing::write_file(program, std::string("#!/bin/sh\n") + c.script);
    fs::permissions(program, fs::perms::owner_all);
    ::setenv("ORVEX_STT_SIDECAR", program.c_str(), 1);
    EXPECT_EQ(sidecar_selftest(), c.said) << c.what;
  }
}

}  // namespace
}  // namespace orvex_speech::local_stt
