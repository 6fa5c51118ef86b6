// Cloud speech and the model downloads against servers on 127.0.0.1, each beside its floor in the
// same run:
// - a transcription request with 30 s of 16 kHz PCM (the WAV, the file part and ten hints) to a
//   scripted service, beside the HTTP client posting the same multipart bytes alone (goal: "ratio"
//   at most 1.2);
// - `speak_stream`'s first chunk handed on after the service's first body byte, held back at a
//   gate until the reply's head has arrived (goal: "p99_ms" below 2);
// - installing three pinned 16 MiB files (and a small fourth) from nginx, beside `fetch_pinned` of
//   the same files alone into the same folder (goal: "ratio" at most 1.1);
// - the vocabulary of 300 names and `snap_to_known` of a 60-word turn (goal: "p99_ms" below 1).
// About half a minute with `build-bench/bin/bench_speech_cloud`.
#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/fail.h"
#include "bench/paired.h"
#include "bench/percentile.h"
#include "libs/platform/download/download_client.h"
#include "desktop/speech/cloud.h"
#include "desktop/speech/models.h"
#include "desktop/speech/requests.h"
#include "desktop/speech/vocabulary.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/hash/sha256.h"
#include "libs/platform/http/body.h"
#include "libs/platform/json/write.h"
#include "libs/testing/files.h"
#include "libs/testing/nginx.h"
#include "libs/testing/scripted_server.h"

namespace {

namespace fs = std::filesystem;
namespace cloud = orvex_speech::cloud;
using Clock = std::chrono::steady_clock;

void BM_TranscriptionBesideBarePost(benchmark::State& state) {
  orvex_testing::ScriptedServer service;
  service.always("POST", "/v1/audio/transcriptions", orvex_testing::json_reply(200, R"({"text":"open the notes"})"));
  ::setenv("ORVEX_SPEECH_BASE_URL", service.url("/v1").c_str(), 1);
  orvex_engine::Engine engine(2);
  cloud::SpeechClient speech;
  auto bare_client = orvex_http::Client::create();
  if (!bare_client) {
    orvex_bench::fail(state, "no client");
    return;
  }
  const std::string pcm = orvex_testing::random_bytes(30 * 16000 * 2, 3);
  const cloud::Upload upload{orvex_speech::requests::wav(pcm, 16000), "speech.wav", "audio/wav"};
  cloud::Hints hints{.language = "en", .words = {}, .prompt = {}};
  for (int i = 0; i < 10; ++i) hints.words.push_back("Name" + std::to_string(i));
  hints.prompt = orvex_speech::vocabulary::spoken_context(hints.words);
  const auto multipart = cloud::transcription_body(upload, &hints);
  const std::string url = service.url("/v1/audio/transcriptions");

  auto ours = [&] {
    auto reply = orvex_engine::block_on(engine, cloud::post_transcription(speech, "sk-bench-key-0123456789", upload, hints));
    if (!reply || reply->status != 200) std::abort();  // a failing request would time nothing
    benchmark::DoNotOptimize(reply);
  };
  auto bare = [&] {
    auto task = [&]() -> orvex_engine::Task<std::size_t> {
      orvex_http::Response response = bare_client->send({.method = "POST",
                                                         .url = url,
                                                         .headers = {{"Authorization", "Bearer k"},
                                                                     {"Content-Type", multipart->content_type}},
                                                         .body = multipart->body});
      auto head = co_await response.head();
      auto body = co_await orvex_http::read_bounded(response, 1 << 20);
      co_return head && body ? body->bytes.size() : 0;
    };
    benchmark::DoNotOptimize(orvex_engine::block_on(engine, task()));
  };
  state.counters["ratio"] = orvex_bench::paired_ratio(state, ours, bare);
}
BENCHMARK(BM_TranscriptionBesideBarePost)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SpeakStreamFirstChunk(benchmark::State& state) {
  orvex_testing::ScriptedServer service;
  ::setenv("ORVEX_SPEECH_BASE_URL", service.url("/v1").c_str(), 1);
  ::setenv("OPENAI_API_KEY", "sk-bench-key-0123456789", 1);
  orvex_engine::Engine engine(2);
  cloud::SpeechClient speech;
  orvex_settings::voice::VoiceSettings settings;
  std::vector<double> ms;
  for (auto _ : state) {
    const orvex_testing::Gate gate;
    service.reply("POST", "/v1/audio/speech",
                  {.steps = {orvex_testing::Step::wait(gate), orvex_testing::Step::write(std::string(4801, 'p'))},
                   .framing = orvex_testing::Reply::Framing::chunked});
    auto response = orvex_engine::block_on(engine, orvex_speech::requests::speak_stream(settings, "hello", speech));
    if (!response) {
      orvex_bench::fail(state, response.error().message.c_str());
      return;
    }
    gate.wait_reached();
    const auto start = Clock::now();
    gate.open();
    auto chunk = orvex_engine::block_on(engine, [](orvex_http::Response& r) -> orvex_engine::Task<std::size_t> {
      orvex_http::Chunk c = co_await r.next_chunk();
      co_return c.bytes().size();
    }(*response));
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    benchmark::DoNotOptimize(chunk);
  }
  state.counters["p99_ms"] = orvex_bench::percentile(ms, 99);
}
BENCHMARK(BM_SpeakStreamFirstChunk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(300);

void BM_InstallBesideFetchPinned(benchmark::State& state) {
  orvex_testing::TempDir home("orvex-speech-bench");
  ::setenv("HOME", home.path().c_str(), 1);
  ::unsetenv("ORVEX_STT_MODEL");
  orvex_testing::Nginx nginx;
  struct Served {
    std::string relative;
    std::string path;  // under nginx's root
    std::size_t size;
  };
  const Served files[] = {{"vocab.txt", "p/vocab.txt", 16u << 20},
                          {"nemo128.onnx", "p/nemo128.onnx", 16u << 20},
                          {"encoder-model.onnx", "h/encoder-model.fp16.onnx", 16u << 20},
                          {"decoder_joint-model.onnx", "h/decoder_joint-model.fp16.onnx", 1024}};
  std::string pins_files;
  std::vector<std::string> digests;
  for (const Served& f : files) {
    const std::string body = orvex_testing::random_bytes(f.size, static_cast<unsigned>(f.size));
    orvex_testing::write_file(nginx.root() / f.path, body);
    digests.push_back(orvex_hash::sha256_hex(body));
    if (!pins_files.empty()) pins_files += ",";
    pins_files += "\"stt/" + f.relative + "\": {\"sha256\": \"" + digests.back() + "\", \"size\": " +
                  std::to_string(f.size) + "}";
  }
  const fs::path pins = home.path() / "pins.json";
  orvex_testing::write_file(pins, "{\"bases\": {\"parakeet\": \"" + nginx.url("/p") + "\", \"parakeetFp16\": \"" +
                                      nginx.url("/h") + "\"}, \"files\": {" + pins_files + "}}");
  fs::permissions(pins, fs::perms::owner_read | fs::perms::owner_write);
  ::setenv("ORVEX_SPEECH_MODEL_PINS", pins.c_str(), 1);
  orvex_engine::Engine engine(2);
  auto client = orvex_download::download_client::client();
  const fs::path folder = orvex_speech::models::stt_model_dir();
  const std::atomic<bool> never{false};

  auto ours = [&] {
    auto done = orvex_engine::block_on(engine, orvex_speech::models::install({"stt"}, {}));
    if (!done || *done != "4 file(s) downloaded, 0 already present") std::abort();
    benchmark::DoNotOptimize(done);
  };
  auto bare = [&] {
    fs::create_directories(folder);
    for (std::size_t i = 0; i < std::size(files); ++i) {
      const std::string url = nginx.url("/" + files[i].path);
      const fs::path part = folder / (files[i].relative + ".bare");
      auto fetched = orvex_engine::block_on(
          engine, orvex_download::download_client::fetch_pinned({.expected_size = files[i].size,
                                                                 .url = url,
                                                                 .expected_sha256 = digests[i],
                                                                 .client = *client,
                                                                 .part_path = part,
                                                                 .label = files[i].relative,
                                                                 .cancel = never}));
      benchmark::DoNotOptimize(fetched);
      fs::remove(part);
    }
  };
  bool ours_first = true;
  Clock::duration a{};
  Clock::duration b{};
  for (auto _ : state) {
    (void)orvex_speech::models::remove({"stt"});
    auto timed = [](auto& f, Clock::duration& total) {
      const auto start = Clock::now();
      f();
      total += Clock::now() - start;
    };
    if (ours_first) {
      timed(ours, a);
      timed(bare, b);
    } else {
      timed(bare, b);
      (void)orvex_speech::models::remove({"stt"});
      timed(ours, a);
    }
    ours_first = !ours_first;
  }
  state.counters["ratio"] = std::chrono::duration<double>(a) / std::chrono::duration<double>(b);
}
BENCHMARK(BM_InstallBesideFetchPinned)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_VocabularyAndSnap(benchmark::State& state) {
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) names.push_back((i % 3 == 0 ? "Kestrel" : i % 3 == 1 ? "Marlowe" : "Zephyr") + std::to_string(i));
  names.push_back("Zephyrine");
  std::string turn;
  const char* words[] = {"please", "open", "the", "zefirine", "window", "and", "move", "it", "to", "marlo", "now"};
  for (int i = 0; i < 60; ++i) turn += std::string(words[i % std::size(words)]) + (i % 9 == 8 ? ", " : " ");
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = Clock::now();
    const std::vector<std::string> vocabulary = orvex_speech::vocabulary::vocabulary_of(names);
    std::string snapped = orvex_speech::vocabulary::snap_to_known(turn, vocabulary);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    benchmark::DoNotOptimize(snapped);
  }
  state.counters["p99_ms"] = orvex_bench::percentile(ms, 99);
}
BENCHMARK(BM_VocabularyAndSnap)->Unit(benchmark::kMicrosecond);

}  // namespace
