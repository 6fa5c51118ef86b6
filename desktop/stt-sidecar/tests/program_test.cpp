// The real orvex-stt-sidecar over real pipes: the probe and unknown kinds byte for byte, the ends
// of input at each place, the request cap before anything is allocated, listening and speaking on
// the tiny models (speech cut into pieces, one audio frame each), the speaking model installed
// while the process runs, the roles, the runtime that cannot be loaded, the thread classes of the
// runtime's workers, and the self-test, voice listing and corpus run on the command line.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/shared/text/speech/lexicon.h"
#include "desktop/stt-sidecar/frames.h"
#include "desktop/stt-sidecar/g2p.h"
#include "desktop/stt-sidecar/kokoro.h"
#include "desktop/stt-sidecar/normalise.h"
#include "desktop/stt-sidecar/serve.h"
#include "desktop/stt-sidecar/tests/sidecar_process.h"
#include "desktop/stt-sidecar/tests/speech_models.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/onnx_models.h"
#include "libs/testing/programs.h"

namespace orvex_stt_sidecar {
namespace {

namespace fs = std::filesystem;
using testing::SidecarProcess;

constexpr std::string_view kMissingHint = " — download it from Settings ▸ Voice ▸ Speaking";

class ProgramTest : public ::testing::Test {
 protected:
  fs::path home() const { return dir_.path(); }
  fs::path tts() const { return dir_.path() / ".orvex-desktop" / "models" / "kokoro"; }
  fs::path stt() const { return dir_.path() / ".orvex-desktop" / "models" / "parakeet-tdt-0.6b-v3"; }

  std::vector<std::pair<std::string, std::string>> env(std::string_view role) const {
    return {{"HOME", home().string()}, {"ORVEX_ROLE", std::string(role)}};
  }

  void listening_model(int duration = 1) { ASSERT_TRUE(testing::make_listening_model(stt(), duration)); }
  void speaking_model() { ASSERT_TRUE(testing::make_speaking_model(tts())); }

  orvex_testing::TempDir dir_;
};

// The samples the tiny speaking model gives for one piece, computed here: its phonemes as the
// sidecar makes them (the real espeak-ng), letters as ids 1 … 26, the style vector of their count.
std::vector<float> expected_audio(std::string_view piece, g2p::G2p& engine) {
  const auto lexicon = orvex_desktop_text::speech::lexicon::Lexicon::make_default();
  auto phonemes = normalise::phonemise(normalise::normalise(piece, lexicon), engine);
  EXPECT_TRUE(phonemes.has_value());
  std::vector<std::int64_t> ids{0};
  for (const char c : phonemes.value_or("")) {
    if (c >= 'a' && c <= 'z') ids.push_back(c - 'a' + 1);
  }
  const float style = static_cast<float>(kokoro::style_index(ids.size() - 1, 510)) + 0.5F;
  ids.push_back(0);
  std::vector<float> out;
  for (const std::int64_t id : ids) out.push_back(static_cast<float>(id) * 0.01F + style);
  return out;
}

void expect_audio(const std::string& frame, const std::vector<float>& want) {
  const std::vector<float> got = frames::samples(frame);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5) << i;
}

TEST_F(ProgramTest, LinksNeitherTheRuntimeNorEspeakNorTheToolkit) {
  const std::optional<std::string> linked = orvex_testing::run_capture("ldd " + orvex_testing::shell_quoted(ORVEX_STT_SIDECAR));
  ASSERT_TRUE(linked) << "ldd did not run";
  EXPECT_TRUE(linked->contains("libc.so")) << *linked;
  EXPECT_FALSE(linked->contains("onnxruntime")) << *linked;
  EXPECT_FALSE(linked->contains("espeak")) << *linked;
  EXPECT_FALSE(linked->contains("webkit")) << *linked;
}

TEST_F(ProgramTest, AnswersTheProbeAndUnknownKindsByteForByte) {
  SidecarProcess sidecar({}, env("tts"));
  sidecar.request(2, "");
  sidecar.request(7, "abc");
  sidecar.request(2, "ignored");
  sidecar.close_input();
  const std::string probe = std::string("\x0C\x00\x00\x00", 4) + "tts-stream/1";
  EXPECT_EQ(sidecar.rest_of_output(), probe + std::string(4, '\0') + probe);
  EXPECT_EQ(sidecar.finish(), 0);
  EXPECT_EQ(sidecar.errors(), "[speech-sidecar] ready (tts)\n[speech-sidecar] unknown request kind 7\n");
}

TEST_F(ProgramTest, EndsQuietlyAtARequestBoundaryAndFatallyInsideAPayload) {
  for (std::size_t header = 0; header <= 4; ++header) {
    SidecarProcess sidecar({}, env("tts"));
    sidecar.send(std::string("\x02\x00\x00\x00\x00", 5).substr(0, header));
    sidecar.close_input();
    EXPECT_EQ(sidecar.rest_of_output(), "") << header;
    EXPECT_EQ(sidecar.finish(), 0) << header;
  }
  SidecarProcess cut({}, env("tts"));
  cut.send(std::string("\x01\x0A\x00\x00\x00", 5) + "Hello");
  cut.close_input();
  EXPECT_EQ(cut.rest_of_output(), "");
  EXPECT_EQ(cut.finish(), 1);
  EXPECT_NE(cut.errors().find("\nError: a request ended after 5 of its 10 bytes\n"), std::string::npos) << cut.errors();
}

TEST_F(ProgramTest, AFatalErrorEndsWithItsCauses) {
  const std::string corpus = (dir_.path() / "absent.txt").string();
  SidecarProcess sidecar({"--listen", corpus, (dir_.path() / "out").string()}, env("both"));
  EXPECT_EQ(sidecar.finish(), 1);
  EXPECT_EQ(sidecar.errors(), "Error: could not read " + corpus + "\n\nCaused by:\n    No such file or directory\n");
  SidecarProcess usage({"--listen", corpus}, env("both"));
  EXPECT_EQ(usage.finish(), 1);
  EXPECT_EQ(usage.errors(), "Error: usage: orvex-stt-sidecar --listen <corpus.txt> <out-dir> [voice…|all]\n");
}

TEST_F(ProgramTest, RefusesARequestOverTheCapBeforeAllocatingIt) {
  SidecarProcess sidecar({}, env("tts"));
  sidecar.send(std::string("\x01\xFF\xFF\xFF\xFF", 5));
  EXPECT_EQ(sidecar.rest_of_output(), "");
  EXPECT_EQ(sidecar.finish(), 1);
  EXPECT_NE(sidecar.errors().find("Error: a request of 4294967295 bytes is over the 67108864-byte limit\n"),
            std::string::npos)
      << sidecar.errors();
  // The child's peak counts this process's size up to its exec (it is started sharing this
  // process's memory): anything it allocated for the request would show on top of that.
  rusage self{};
  ::getrusage(RUSAGE_SELF, &self);
  EXPECT_LT(sidecar.peak_kib(), self.ru_maxrss + 64 * 1024);
}

TEST_F(ProgramTest, ASpeakingOnlyProcessNeedsNoListeningModel) {
  SidecarProcess sidecar({}, env("tts"));
  sidecar.request(0, std::string(10, '\0'));
  EXPECT_EQ(sidecar.frame(), "");
  for (const std::string_view text : {"", " \n\t "}) {
    sidecar.request(1, text);
    EXPECT_EQ(sidecar.speech(), std::vector<std::string>{});
  }
  EXPECT_EQ(sidecar.finish(), 0);
  const std::string errors = sidecar.errors();
  EXPECT_NE(errors.find("[speech-sidecar] STT request but this is the tts process\n"), std::string::npos) << errors;
  EXPECT_NE(errors.find("[speech-sidecar] Kokoro load failed: Kokoro file missing: " +
                        (tts() / "model_q8f16.onnx").string() + std::string(kMissingHint) + "\n"),
            std::string::npos)
      << errors;

  // Any other spelling of the role listens, and so needs the model.
  SidecarProcess listening({}, env("TTS"));
  EXPECT_EQ(listening.finish(), 1);
  EXPECT_NE(listening.errors().find("Error: the Parakeet model is not installed in " + stt().string() +
                                    " (3 file(s) missing: vocab.txt, encoder-model.onnx, decoder_joint-model.onnx). "
                                    "Download it from Settings ▸ Voice ▸ Listening.\n"),
            std::string::npos)
      << listening.errors();
}

TEST_F(ProgramTest, ListensWithTheModelItLoadedAtStart) {
  ORVEX_ONNX_RUNTIME_OR_SKIP(runtime);
  listening_model();
  SidecarProcess sidecar({}, env("stt"));
  // Two trailing bytes that make no sample are ignored.
  sidecar.request(0, frames::sample_bytes(testing::frames_of({0, 1, testing::kBlank, 2, 3})) + "xy");
  EXPECT_EQ(sidecar.frame(), "hello world!");
  sidecar.request(0, std::string(10, '\0'));
  EXPECT_EQ(sidecar.frame(), "");
  sidecar.request(2, "");
  EXPECT_EQ(sidecar.frame(), "tts-stream/1");
  EXPECT_EQ(sidecar.finish(), 0);
  const std::string errors = sidecar.errors();
  EXPECT_TRUE(errors.starts_with("[speech-sidecar] loading Parakeet from " + stt().string() +
                                 "\n[speech-sidecar] ready (stt)\n"))
      << errors;

  // A folder given as the first argument comes before the environment's.
  const fs::path elsewhere = dir_.path() / "elsewhere";
  fs::rename(stt(), elsewhere);
  SidecarProcess positional({elsewhere.string()}, env("both"));
  positional.request(0, frames::sample_bytes(testing::frames_of({3})));
  EXPECT_EQ(positional.frame(), "!");
  EXPECT_EQ(positional.finish(), 0);
}

TEST_F(ProgramTest, SpeaksEachPieceAsOneFrameOnceTheModelIsInstalled) {
  ORVEX_ONNX_RUNTIME_OR_SKIP(runtime);
  const std::string text = "Hello there, it is me. How are you?";
  ASSERT_EQ(serve::pieces(text), (std::vector<std::string>{"Hello there,", "it is me. How are you?"}));
  SidecarProcess sidecar({}, env("tts"));
  sidecar.request(1, text);
  EXPECT_EQ(sidecar.speech(), std::vector<std::string>{});
  speaking_model();
  sidecar.request(1, text);
  const std::vector<std::string> audio = sidecar.speech();
  auto engine = g2p::espeak(g2p::Variety::american);
  ASSERT_EQ(audio.size(), 2U);
  expect_audio(audio[0], expected_audio("Hello there,", *engine));
  expect_audio(audio[1], expected_audio("it is me. How are you?", *engine));
  EXPECT_EQ(sidecar.finish(), 0);
  const std::string errors = sidecar.errors();
  EXPECT_NE(errors.find("[speech-sidecar] Kokoro load failed: Kokoro file missing: "), std::string::npos);
  EXPECT_NE(errors.find("[speech-sidecar] loading Kokoro from " + tts().string() +
                        "\n[speech-sidecar] Kokoro ready (af_heart)\n"),
            std::string::npos)
      << errors;
}

TEST_F(ProgramTest, ARuntimeThatCannotBeLoadedFailsSpeakingAndListening) {
  listening_model();
  speaking_model();
  const std::string missing = (dir_.path() / "libonnxruntime.so.1").string();
  auto with_runtime = [&](std::string_view role) {
    auto e = env(role);
    e.emplace_back("ORVEX_ONNXRUNTIME", missing);
    return e;
  };
  SidecarProcess speaking({}, with_runtime("tts"));
  speaking.request(1, "Hello.");
  EXPECT_EQ(speaking.speech(), std::vector<std::string>{});
  EXPECT_EQ(speaking.finish(), 0);
  EXPECT_NE(speaking.errors().find("[speech-sidecar] Kokoro load failed: ONNX Runtime was not found (looked in " + missing + ")\n"),
            std::string::npos)
      << speaking.errors();

  SidecarProcess listening({}, with_runtime("stt"));
  EXPECT_EQ(listening.finish(), 1);
  EXPECT_NE(listening.errors().find("\nError: ONNX Runtime was not found (looked in " + missing + ")\n"), std::string::npos)
      << listening.errors();
}

std::vector<int> nice_of_workers(const SidecarProcess& sidecar) {
  std::vector<int> out;
  for (const testing::TaskInfo& task : sidecar.tasks()) {
    if (task.name == "speech-onnx") out.push_back(task.nice);
  }
  return out;
}

TEST_F(ProgramTest, ServingWorkersAreUserInitiatedAndARefusalIsOneLine) {
  ORVEX_ONNX_RUNTIME_OR_SKIP(runtime);
  listening_model();
  {
    SidecarProcess sidecar({}, env("stt"));
    sidecar.request(2, "");
    ASSERT_EQ(sidecar.frame(), "tts-stream/1");
    // Three sessions of four intra-op threads: three workers each, all at nice -5.
    ASSERT_TRUE(orvex_testing::eventually([&] { return nice_of_workers(sidecar) == std::vector<int>(9, -5); }))
        << ::testing::PrintToString(nice_of_workers(sidecar));
    EXPECT_EQ(sidecar.finish(), 0);
    EXPECT_EQ(sidecar.errors().find("could not set"), std::string::npos) << sidecar.errors();
  }
  SidecarProcess refused({}, env("stt"), {"/usr/bin/setpriv", "--bounding-set=-sys_nice"});
  refused.request(0, frames::sample_bytes(testing::frames_of({0})));
  EXPECT_EQ(refused.frame(), "hello");
  EXPECT_EQ(refused.finish(), 0);
  EXPECT_TRUE(refused.errors().starts_with("[speech-sidecar] could not set UserInitiated on this thread (error 13)\n"))
      << refused.errors();
}

TEST_F(ProgramTest, TheCorpusRunsWorkersAreUtility) {
  ORVEX_ONNX_RUNTIME_OR_SKIP(runtime);
  speaking_model();
  const fs::path corpus = dir_.path() / "corpus.txt";
  orvex_testing::write_file(corpus, "Hello.\n");
  const fs::path out = dir_.path() / "out";
  fs::create_directories(out);
  // The run loads the engine before it opens its index: a FIFO holds it there while its threads
  // are looked at.
  ASSERT_EQ(::mkfifo((out / "index.tsv").c_str(), 0600), 0);
  auto e = env("both");
  e.emplace_back("ORVEX_TTS_MODEL", tts().string());
  SidecarProcess sidecar({"--listen", corpus.string(), out.string()}, e);
  ASSERT_TRUE(orvex_testing::eventually([&] {
    const std::vector<int> nice = nice_of_workers(sidecar);
    return !nice.empty() && std::ranges::all_of(nice, [](int n) { return n == 5; });
  })) << ::testing::PrintToString(nice_of_workers(sidecar));
  const std::string index = orvex_testing::read_file(out / "index.tsv");
  EXPECT_TRUE(index.starts_with("voice\tline\tseconds\twritten\tspoken\tphonemes\naf_heart\t1\t")) << index;
  EXPECT_EQ(sidecar.finish(), 0);
  const std::string printed = sidecar.rest_of_output();
  EXPECT_NE(printed.find("[listen] 1 lines as af_heart → " + (out / "af_heart").string() + "\n"), std::string::npos)
      << printed;
}

TEST_F(ProgramTest, SelfTestAndVoicesRunOnTheModels) {
  ORVEX_ONNX_RUNTIME_OR_SKIP(runtime);
  listening_model();
  speaking_model();
  orvex_testing::write_file(tts() / "voices" / "bf_alice.bin", kokoro::testing::pack_bytes(2 * kokoro::kStyleWidth));
  {
    SidecarProcess selftest({"--selftest"}, env("both"));
    EXPECT_EQ(selftest.finish(), 0) << selftest.errors();
    const std::string printed = selftest.rest_of_output();
    EXPECT_TRUE(printed.starts_with("[selftest] STT model dir: " + stt().string() + "\n[selftest] STT OK — load "))
        << printed;
    EXPECT_NE(printed.find("\n[selftest] TTS (Kokoro)…\n[selftest] TTS OK — load "), std::string::npos) << printed;
    EXPECT_NE(printed.find(" as af_heart\n[selftest] ALL OK\n"), std::string::npos) << printed;
  }
  {
    SidecarProcess voices({"--voices"}, env("both"));
    EXPECT_EQ(voices.finish(), 0) << voices.errors();
    const std::string printed = voices.rest_of_output();
    const std::vector<std::string> lines = [&] {
      std::vector<std::string> out;
      std::istringstream in(printed);
      for (std::string line; std::getline(in, line);) out.push_back(line);
      return out;
    }();
    ASSERT_EQ(lines.size(), 3U) << printed;
    EXPECT_EQ(lines[0], "voice            seconds     peak");
    EXPECT_TRUE(lines[1].starts_with("af_heart      ")) << lines[1];
    EXPECT_TRUE(lines[2].starts_with("bf_alice      ")) << lines[2];
    EXPECT_EQ(lines[1].size(), lines[0].size());
    // The tiny model's loudest sample is the style value of the vector used (the last of the two
    // in bf_alice's pack) plus a hundredth of the highest token id (26 at most).
    const double peak = std::stod(lines[2].substr(lines[2].rfind(' ') + 1));
    EXPECT_GE(peak, 1.5);
    EXPECT_LE(peak, 1.76);
  }
  fs::remove(stt() / "encoder-model.onnx");
  SidecarProcess broken({"--selftest"}, env("both"));
  EXPECT_EQ(broken.finish(), 1);
  EXPECT_NE(broken.rest_of_output().find("[selftest] STT FAILED: the Parakeet model is not installed in " +
                                         stt().string() + " (1 file(s) missing: encoder-model.onnx)."),
            std::string::npos);
  EXPECT_NE(broken.errors().find("Error: selftest had failures (see above)\n"), std::string::npos) << broken.errors();
}

}  // namespace
}  // namespace orvex_stt_sidecar
