// Installing the on-device models from nginx on 127.0.0.1, pinned by a pins document of the test:
// all three assets and their status, resuming a ".part" file, size and digest failures,
// cancelling, a second install in this process and while another process holds the lock, the shared
// default voice, an empty file downloaded again, the tokenizer's table, removing, and the
// built-in pins (nothing pinned: refused before any request) with an override others may write.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/speech/models.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/hash/sha256.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/eventually.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "libs/testing/nginx.h"
#include "libs/testing/programs.h"
#include "libs/testing/scripted_server.h"

namespace orvex_speech::models {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTokenizer = R"({"version":"1.0","model":{"vocab":{"b":1,"a":2,"é":3}}})";

std::string line_of(const Progress& p) {
  return p.asset + " " + (p.file.empty() ? "-" : p.file) + " " + p.state + " " + std::to_string(p.downloaded) + "/" +
         std::to_string(p.total) + " " + p.message;
}

mode_t mode_of(const fs::path& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

class ModelInstall : public ::testing::Test {
 protected:
  ModelInstall() {
    ::setenv("HOME", home_.path().c_str(), 1);
    ::unsetenv("ORVEX_STT_MODEL");
    ::unsetenv("ORVEX_TTS_MODEL");
    // Every file of every asset served under its repository path, each a few bytes of its own.
    for (const char* id : {"stt", "tts", "voices"}) {
      for (const AssetFile& file : asset(id)->files) {
        const std::string key = std::string(id) + "/" + file.relative;
        const std::string body = file.derive_vocab ? std::string(kTokenizer) : "bytes of " + key;
        bodies_[key] = body;
      }
    }
    serve("parakeet", "vocab.txt", bodies_["stt/vocab.txt"]);
    serve("parakeet", "nemo128.onnx", bodies_["stt/nemo128.onnx"]);
    serve("fp16", "encoder-model.fp16.onnx", bodies_["stt/encoder-model.onnx"]);
    serve("fp16", "decoder_joint-model.fp16.onnx", bodies_["stt/decoder_joint-model.onnx"]);
    serve("kokoro", "onnx/model_q8f16.onnx", bodies_["tts/model_q8f16.onnx"]);
    serve("kokoro", "tokenizer.json", bodies_["tts/vocab.json"]);
    serve("kokoro", "voices/af_heart.bin", bodies_["tts/voices/af_heart.bin"]);
    for (const AssetFile& file : asset("voices")->files) {
      if (file.relative != "af_heart.bin") serve("kokoro", "voices/" + file.relative, bodies_["voices/" + file.relative]);
    }
    bodies_["voices/af_heart.bin"] = bodies_["tts/voices/af_heart.bin"];
    write_pins({});
  }

  void serve(const std::string& repo, const std::string& path, const std::string& body) {
    orvex_testing::write_file(nginx_.root() / repo / path, body);
  }
  // The pins document: every file pinned to its bytes, except where `changed` says otherwise.
  void write_pins(const std::map<std::string, orvex_json::Value>& changed, std::string kokoro = {}) {
    orvex_json::Object files;
    for (const auto& [key, body] : bodies_) {
      auto it = changed.find(key);
      files.push_back(key, it != changed.end() ? it->second
                                               : orvex_json::Value(orvex_json::Object{
                                                     {"sha256", orvex_hash::sha256_hex(body)}, {"size", body.size()}}));
    }
    const orvex_json::Value doc(orvex_json::Object{
        {"bases", orvex_json::Object{{"kokoro", kokoro.empty() ? nginx_.url("/kokoro") : kokoro},
                                     {"parakeet", nginx_.url("/parakeet")},
                                     {"parakeetFp16", nginx_.url("/fp16/")}}},
        {"files", std::move(files)}});
    orvex_testing::write_file(pins_, orvex_json::to_string(doc));
    ::chmod(pins_.c_str(), 0600);
    ::setenv("ORVEX_SPEECH_MODEL_PINS", pins_.c_str(), 1);
  }

  std::expected<std::string, std::string> run(std::vector<std::string> ids, std::function<void(const Progress&)> also = {}) {
    return orvex_engine::block_on(engine_, install(std::move(ids), [this, also](const Progress& p) {
      reports_.push_back(line_of(p));
      if (also) also(p);
    }));
  }

  orvex_testing::SavedEnv env_{"HOME", "ORVEX_STT_MODEL", "ORVEX_TTS_MODEL", "ORVEX_SPEECH_MODEL_PINS"};
  orvex_testing::TempDir home_{"orvex-models"};
  fs::path pins_ = home_.path() / "pins.json";
  orvex_testing::Nginx nginx_;
  orvex_engine::Engine engine_{2};
  std::map<std::string, std::string> bodies_;
  std::vector<std::string> reports_;
};

TEST_F(ModelInstall, AllThreeThenStatus) {
  EXPECT_EQ(run(requested({})), "33 file(s) downloaded, 1 already present");
  const fs::path tts = home_.path() / ".orvex-desktop/models/kokoro";
  EXPECT_EQ(orvex_testing::read_file(tts / "vocab.json"), R"({"b":1,"a":2,"é":3})");
  EXPECT_EQ(orvex_testing::read_file(tts / "voices/bf_emma.bin"), "bytes of voices/bf_emma.bin");
  EXPECT_EQ(mode_of(tts / "model_q8f16.onnx"), 0600U);
  EXPECT_EQ(mode_of(tts / "vocab.json"), 0600U);
  EXPECT_EQ(mode_of(tts / "voices"), 0700U);
  const std::uint64_t stt_total = bodies_["stt/vocab.txt"].size() + bodies_["stt/nemo128.onnx"].size() +
                                  bodies_["stt/encoder-model.onnx"].size() +
                                  bodies_["stt/decoder_joint-model.onnx"].size();
  ASSERT_GE(reports_.size(), 3U);
  EXPECT_EQ(reports_.front(), "stt vocab.txt downloading 0/" + std::to_string(stt_total) + " Downloading vocab.txt");
  EXPECT_NE(std::find(reports_.begin(), reports_.end(),
                      "stt - done " + std::to_string(stt_total) + "/" + std::to_string(stt_total) +
                          " On-device listening model ready."),
            reports_.end());
  EXPECT_TRUE(reports_.back().starts_with("voices - done ")) << reports_.back();
  for (const AssetStatus& s : status()) {
    EXPECT_TRUE(s.installed) << s.id;
    EXPECT_EQ(s.files_present, s.files_total) << s.id;
    EXPECT_EQ(s.bytes_present, s.bytes_total) << s.id;
  }
  EXPECT_EQ(orvex_json::to_string(orvex_json::to_value(status()[1])),
            R"({"id":"tts","label":"On-device speaking model","installed":true,"filesPresent":3,"filesTotal":3,"bytesTotal":)" +
                std::to_string(bodies_["tts/model_q8f16.onnx"].size() + bodies_["tts/vocab.json"].size() +
                               bodies_["tts/voices/af_heart.bin"].size()) +
                R"(,"bytesPresent":)" +
                std::to_string(bodies_["tts/model_q8f16.onnx"].size() + bodies_["tts/vocab.json"].size() +
                               bodies_["tts/voices/af_heart.bin"].size()) +
                R"(,"dir":")" + tts.string() + R"("})");
  EXPECT_FALSE(installing());
}

TEST_F(ModelInstall, VoicesAfterTtsAndAnEmptyFileDownloadedAgain) {
  EXPECT_EQ(run({"tts"}), "3 file(s) downloaded, 0 already present");
  EXPECT_EQ(run({"voices"}), "26 file(s) downloaded, 1 already present");
  const fs::path model = home_.path() / ".orvex-desktop/models/kokoro/model_q8f16.onnx";
  orvex_testing::write_file(model, "");
  EXPECT_FALSE(is_installed("tts"));
  EXPECT_EQ(run({"tts"}), "1 file(s) downloaded, 2 already present");
  EXPECT_EQ(orvex_testing::read_file(model), bodies_["tts/model_q8f16.onnx"]);
  EXPECT_TRUE(is_installed("tts"));
}

TEST_F(ModelInstall, ResumesAPartFile) {
  const std::string& body = bodies_["stt/vocab.txt"];
  const fs::path dir = home_.path() / ".orvex-desktop/models/parakeet-tdt-0.6b-v3";
  orvex_testing::write_file(dir / "vocab.txt.part", body.substr(0, 5));
  EXPECT_EQ(run({"stt"}), "4 file(s) downloaded, 0 already present");
  EXPECT_EQ(orvex_testing::read_file(dir / "vocab.txt"), body);
  EXPECT_FALSE(fs::exists(dir / "vocab.txt.part"));
  EXPECT_EQ(nginx_.access_log().front(), "GET /parakeet/vocab.txt 206 bytes=5-");
}

TEST_F(ModelInstall, SizeAndDigestFailures) {
  struct Case {
    orvex_json::Value pin;
    std::string message;
  };
  const std::string& body = bodies_["tts/model_q8f16.onnx"];
  const Case cases[] = {
      {orvex_json::Object{{"sha256", std::string(64, 'a')}, {"size", body.size()}}, "model_q8f16.onnx"},
      {orvex_json::Object{{"sha256", orvex_hash::sha256_hex(body)}, {"size", body.size() - 2}},
       "model_q8f16.onnx is larger than its pinned size of " + std::to_string(body.size() - 2) + " bytes"},
  };
  for (const Case& c : cases) {
    reports_.clear();
    write_pins({{"tts/model_q8f16.onnx", c.pin}});
    auto answer = run({"tts"});
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with(c.message)) << answer.error();
    ASSERT_FALSE(reports_.empty());
    EXPECT_TRUE(reports_.back().starts_with("tts model_q8f16.onnx failed 0/")) << reports_.back();
    EXPECT_TRUE(reports_.back().ends_with(answer.error())) << reports_.back();
    EXPECT_FALSE(fs::exists(home_.path() / ".orvex-desktop/models/kokoro/model_q8f16.onnx"));
  }
  EXPECT_FALSE(installing());
}

TEST_F(ModelInstall, CancelBeforeAFile) {
  auto answer = run({"tts", "voices"}, [](const Progress& p) {
    if (p.state == "done") cancel();
  });
  EXPECT_EQ(answer, "cancelled after 3 file(s)");
  EXPECT_TRUE(reports_.back().starts_with("voices af_bella.bin cancelled " + std::to_string(bodies_["voices/af_heart.bin"].size()) + "/"))
      << reports_.back();
  EXPECT_TRUE(reports_.back().ends_with(" Download cancelled."));
  EXPECT_EQ(run({"voices"}), "26 file(s) downloaded, 1 already present");
}

TEST_F(ModelInstall, OneInstallAtATime) {
  orvex_testing::ScriptedServer slow;
  const orvex_testing::Gate gate;
  slow.reply({.steps = {orvex_testing::Step::write("by"), orvex_testing::Step::wait(gate),
                        orvex_testing::Step::write("tes of tts/model_q8f16.onnx")},
              .content_length = bodies_["tts/model_q8f16.onnx"].size()});
  write_pins({}, slow.url("/k"));
  auto first = orvex_engine::spawn(engine_, install({"tts"}, {}));
  ASSERT_TRUE(gate.wait_reached());
  EXPECT_TRUE(installing());
  EXPECT_EQ(orvex_engine::block_on(engine_, install({"stt"}, {})),
            std::unexpected(std::string("a model download is already running")));
  EXPECT_EQ(remove({"tts"}), std::unexpected(std::string("a model download is running; cancel it first")));
  cancel();
  gate.open();
  EXPECT_EQ(first.get(), "cancelled after 0 file(s)");
  EXPECT_TRUE(fs::exists(home_.path() / ".orvex-desktop/models/kokoro/model_q8f16.onnx.part"));

  // Another process holds the lock beside the models, as its install would: flock(1) keeps it
  // until its input ends.
  const fs::path lock = home_.path() / ".orvex-desktop/models.lock";
  FILE* other = ::popen(("exec flock " + orvex_testing::shell_quoted(lock.string()) + " cat").c_str(), "w");
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(orvex_testing::eventually([&] {
    auto probe = orvex_fs::FileLock::try_acquire(home_.path() / ".orvex-desktop/models");
    return probe && !*probe;
  }));
  EXPECT_EQ(run({"stt"}), std::unexpected(std::string("a model download is already running")));
  EXPECT_FALSE(installing());
  ::pclose(other);
  EXPECT_EQ(run({"stt"}), "4 file(s) downloaded, 0 already present");
}

TEST(KokoroVocab, Tables) {
  const std::pair<const char*, std::expected<std::string, std::string>> cases[] = {
      {R"({"model": {"vocab": {"b": 1, "a": [2, "x\"y"]}}})", R"({"b":1,"a":[2,"x\"y"]})"},
      {R"({"vocab": {"a": 1}})", std::unexpected(std::string("the Kokoro tokenizer has no model.vocab table"))},
      {R"({"model": {}})", std::unexpected(std::string("the Kokoro tokenizer has no model.vocab table"))},
      {R"({"model": {"vocab": {}}})", std::unexpected(std::string("the Kokoro tokenizer's vocab table is empty"))},
      {R"({"model": {"vocab": [1]}})", std::unexpected(std::string("the Kokoro tokenizer's vocab table is empty"))},
  };
  for (const auto& [tokenizer, table] : cases) EXPECT_EQ(kokoro_vocab(tokenizer), table) << tokenizer;
  EXPECT_TRUE(kokoro_vocab("{").error().starts_with("the Kokoro tokenizer is not valid JSON: "));
}

TEST_F(ModelInstall, RemoveFilesAndLeftOverParts) {
  const fs::path stt = home_.path() / ".orvex-desktop/models/parakeet-tdt-0.6b-v3";
  orvex_testing::write_file(stt / "encoder-model.onnx.part", "half");
  orvex_testing::write_file(stt / "notes.txt", "mine");
  EXPECT_EQ(remove({"stt"}), "0 file(s) removed");
  EXPECT_FALSE(fs::exists(stt / "encoder-model.onnx.part"));
  EXPECT_TRUE(fs::exists(stt / "notes.txt"));
  EXPECT_EQ(run({"tts"}), "3 file(s) downloaded, 0 already present");
  EXPECT_EQ(remove({"voices", "tts"}), "3 file(s) removed");
  EXPECT_EQ(remove({"tts", "nope"}), std::unexpected(std::string("no such model: nope")));
  EXPECT_EQ(status()[1].files_present, 0U);
}

TEST_F(ModelInstall, BuiltInPinsRefuseBeforeAnyRequest) {
  orvex_testing::captured_log().take();
  const std::string refused = "vocab.txt has no pinned download in this build; the on-device models cannot be installed until it has one";
  ::unsetenv("ORVEX_SPEECH_MODEL_PINS");
  EXPECT_EQ(run(requested({})), std::unexpected(refused));
  // A pins document others may write is not trusted.
  write_pins({});
  ::chmod(pins_.c_str(), 0666);
  EXPECT_EQ(run({"stt"}), std::unexpected(refused));
  EXPECT_EQ(run({"stt"}), std::unexpected(refused));
  EXPECT_TRUE(nginx_.access_log().empty());
  EXPECT_TRUE(reports_.empty());
  const std::vector<std::string> warnings = orvex_testing::take_warnings();
  ASSERT_EQ(warnings.size(), 1U);
  EXPECT_EQ(warnings[0], "orvex_speech::models: voice: ORVEX_SPEECH_MODEL_PINS (" + pins_.string() +
                             ") is ignored: it must be a regular file of this user's that nobody else may write");
  EXPECT_EQ(status()[0].bytes_total, 1'275'460'295U);
}

}  // namespace
}  // namespace orvex_speech::models
