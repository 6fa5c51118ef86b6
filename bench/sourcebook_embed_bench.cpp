// The on-device embedder on a tiny model (made by python3-onnx) with a sentencepiece tokenizer
// trained for the run, against its bare parts in the same run.
// Goals: `embed` of 32 passages of 1,600 characters ≤ 1.2× the tokenizer alone plus `Run` alone on
// the same tensors; tokenizing 1,000 such passages ≤ 1.5× sentencepiece's encode of the same texts
// (its C++ core, timed inside python3); the first `embed` after the files are in place (the load)
// ≤ 1.2× creating the session alone on the same file; the check of the files in place is run with
// model files of 1, 10 and 100 MiB; the hash embedder on the same 32 passages is reported beside.
// Without ONNX Runtime the program says it skipped and measures nothing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/fail.h"
#include "bench/paired.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/onnx/session.h"
#include "libs/sourcebook/sb-embed/embedder.h"
#include "libs/sourcebook/sb-embed/hash.h"
#include "libs/sourcebook/sb-embed/model_files.h"
#include "libs/sourcebook/sb-embed/tokenizer.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "libs/testing/nginx.h"
#include "libs/testing/onnx_models.h"
#include "libs/testing/sentencepiece.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kId = "fastembed:sentence-transformers/paraphrase-multilingual-MiniLM-L12-v2";
constexpr std::string_view kRepository = "Qdrant/paraphrase-multilingual-MiniLM-L12-v2-onnx-Q";

// The sessions the embedder makes.
const orvex_onnx::SessionConfig kEmbedderSessions{.thread_name = "orvex-embed", .spin = false};

struct World {
  std::shared_ptr<const orvex_onnx::Runtime> runtime;
  fs::path models;
  fs::path model_file;
  std::vector<std::string> passages;  // 1,000 of about 1,600 characters
  std::vector<std::string> batch;     // the first 32
  double sentencepiece_seconds = 0;   // encoding all passages
  std::shared_ptr<sb_embed::Embedder> embedder;
  std::optional<sb_embed::tokenizer::Tokenizer> tokenizer;
  std::optional<orvex_onnx::Session> session;
  std::map<int, fs::path> models_of_size;  // models folders whose model file has that many MiB
};
World* g_world = nullptr;

std::vector<std::string> make_passages(std::size_t n) {
  const std::vector<std::string> syllables = {"ka", "ri", "to", "mu", "sen", "dra", "pol", "vi", "an", "est",
                                              "gra", "phi", "que", "zu", "é", "ño", "über", "straße", "ça",
                                              "ñu", "ré", "ði", "fi", "flo", "wid", "th", "ful", "ca", "ff"};
  std::mt19937 rng(11);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) {
    std::string text;
    while (text.size() < 1600) {
      if (!text.empty()) text += rng() % 9 == 0 ? ". " : " ";
      for (int s = 0, k = 1 + static_cast<int>(rng() % 4); s < k; ++s) text += syllables[rng() % syllables.size()];
    }
    out.push_back(std::move(text));
  }
  return out;
}

void BM_EmbedBesideTokenizerAndRun(benchmark::State& state) {
  World& w = *g_world;
  const std::vector<std::string> outputs{"last_hidden_state"};
  const double ratio = orvex_bench::paired_ratio(
      state,
      [&] {
        auto vectors = w.embedder->embed(w.batch);
        if (!vectors) orvex_bench::fail(state, vectors.error().to_string());
        benchmark::DoNotOptimize(vectors);
      },
      [&] {
        const auto encoded = w.tokenizer->encode_batch(w.batch);
        const std::array<std::int64_t, 2> shape{encoded.rows, encoded.columns};
        const orvex_onnx::Input inputs[] = {orvex_onnx::Input::int64s("input_ids", encoded.ids, shape),
                                            orvex_onnx::Input::int64s("attention_mask", encoded.mask, shape)};
        auto ran = w.session->run(inputs, outputs);
        if (!ran) orvex_bench::fail(state, ran.error());
        benchmark::DoNotOptimize(ran);
      });
  state.counters["ratio"] = ratio;
  state.counters["goal_max"] = 1.2;
}
BENCHMARK(BM_EmbedBesideTokenizerAndRun)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Tokenize1000Passages(benchmark::State& state) {
  World& w = *g_world;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& passage : w.passages) benchmark::DoNotOptimize(w.tokenizer->encode(passage));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["ratio_to_sentencepiece"] = seconds / static_cast<double>(state.iterations()) / w.sentencepiece_seconds;
  state.counters["sentencepiece_ms"] = w.sentencepiece_seconds * 1000;
  state.counters["goal_max"] = 1.5;
}
BENCHMARK(BM_Tokenize1000Passages)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FirstEmbedBesideSessionCreation(benchmark::State& state) {
  World& w = *g_world;
  const std::vector<std::string> one{w.batch.front()};
  const double ratio = orvex_bench::paired_ratio(
      state,
      [&] {
        auto embedder = sb_embed::make_embedder(kId, w.models);
        if (!embedder) orvex_bench::fail(state, embedder.error().to_string());
        auto vectors = (*embedder)->embed(one);
        if (!vectors) orvex_bench::fail(state, vectors.error().to_string());
        benchmark::DoNotOptimize(vectors);
      },
      [&] {
        auto session = orvex_onnx::Session::open(w.runtime, w.model_file, kEmbedderSessions);
        if (!session) orvex_bench::fail(state, session.error());
        benchmark::DoNotOptimize(session);
      });
  state.counters["ratio"] = ratio;
  state.counters["goal_max"] = 1.2;
  // Where the rest goes: the check of the files in place, the tokenizer's file read alone (the load
  // reads it beside the session), and one embedding on a session already made (the first run of a
  // session included).
  const auto timed_ms = [](auto&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  const fs::path tokenizer_file = w.model_file.parent_path() / "tokenizer.json";
  double tokenizer_ms = 0;
  double first_run_ms = 0;
  double files_ms = 0;
  const auto choice = std::find_if(sb_embed::fast::model_choices().begin(), sb_embed::fast::model_choices().end(),
                                   [](const auto& c) { return c.repository == kRepository; });
  constexpr int kParts = 20;
  for (int i = 0; i < kParts; ++i) {
    files_ms += timed_ms([&] {
      benchmark::DoNotOptimize(
          sb_embed::model_files::ensure(sb_embed::model_files::files_of(*choice), w.models, *orvex_engine::Engine::global()));
    });
    tokenizer_ms += timed_ms([&] { benchmark::DoNotOptimize(sb_embed::tokenizer::Tokenizer::from_file(tokenizer_file)); });
    auto session = orvex_onnx::Session::open(w.runtime, w.model_file, kEmbedderSessions);
    if (!session) orvex_bench::fail(state, session.error());
    first_run_ms += timed_ms([&] {
      const auto encoded = w.tokenizer->encode_batch(one);
      const std::array<std::int64_t, 2> shape{encoded.rows, encoded.columns};
      const orvex_onnx::Input inputs[] = {orvex_onnx::Input::int64s("input_ids", encoded.ids, shape),
                                          orvex_onnx::Input::int64s("attention_mask", encoded.mask, shape)};
      benchmark::DoNotOptimize(session->run(inputs, std::vector<std::string>{"last_hidden_state"}));
    });
  }
  state.counters["tokenizer_load_ms"] = tokenizer_ms / kParts;
  state.counters["first_run_ms"] = first_run_ms / kParts;
  state.counters["files_check_ms"] = files_ms / kParts;
}
BENCHMARK(BM_FirstEmbedBesideSessionCreation)->Unit(benchmark::kMillisecond)->UseRealTime();

// The check at each load that the files in place are the ones downloaded, with a model file of 1,
// 10 and 100 MiB: a file that kept its stamp since its digest was found right is not read again,
// so the check costs the same at every size.
void BM_FilesCheckBySize(benchmark::State& state) {
  World& w = *g_world;
  const fs::path& models = w.models_of_size.at(static_cast<int>(state.range(0)));
  const auto choice = std::find_if(sb_embed::fast::model_choices().begin(), sb_embed::fast::model_choices().end(),
                                   [](const auto& c) { return c.repository == kRepository; });
  const auto files = sb_embed::model_files::files_of(*choice);
  for (auto _ : state) {
    auto in_place = sb_embed::model_files::ensure(files, models, *orvex_engine::Engine::global());
    if (!in_place) orvex_bench::fail(state, in_place.error());
    benchmark::DoNotOptimize(in_place);
  }
  // Seconds per MiB of model (shown with an SI prefix).
  state.counters["per_mib"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(state.range(0)),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FilesCheckBySize)->Unit(benchmark::kMillisecond)->UseRealTime()->Arg(1)->Arg(10)->Arg(100);

void BM_HashEmbedderSamePassages(benchmark::State& state) {
  const sb_embed::hash::HashEmbedder embedder;
  for (auto _ : state) benchmark::DoNotOptimize(embedder.embed(g_world->batch));
}
BENCHMARK(BM_HashEmbedderSamePassages)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  orvex_testing::RuntimeForTests found = orvex_testing::runtime_for_tests();
  if (!found.runtime) {
    std::printf("bench_sourcebook_embed: skipped: %s\n", found.missing.c_str());
    return 0;
  }
  orvex_testing::SavedEnv saved{"ORVEX_SOURCEBOOKS_MODEL_HUB"};
  orvex_testing::TempDir dir("orvex-embed-bench");
  orvex_engine::Engine engine(2);
  orvex_engine::Engine::install(engine);

  World world;
  world.runtime = found.runtime;
  world.passages = make_passages(1000);
  world.batch.assign(world.passages.begin(), world.passages.begin() + 32);
  const auto spm = orvex_testing::sentencepiece_oracle(dir.path(), world.passages, 600, 5);
  if (!spm || spm->encode_seconds <= 0) {
    std::fprintf(stderr, "benchmark failed: python3-sentencepiece did not run\n");
    return 1;
  }
  world.sentencepiece_seconds = spm->encode_seconds;
  auto tokenizer = sb_embed::tokenizer::Tokenizer::from_file(dir.path() / "tokenizer.json");
  if (!tokenizer) {
    std::fprintf(stderr, "benchmark failed: %s\n", tokenizer.error().c_str());
    return 1;
  }
  auto models = orvex_testing::make_tiny_models(dir.path() / "tiny", static_cast<int>(tokenizer->vocabulary_size()));
  if (!models) {
    std::fprintf(stderr, "benchmark failed: %s\n", models.error().c_str());
    return 1;
  }

  // The files come from a loopback hub once; every load after finds them in place.
  orvex_testing::Nginx nginx;
  const fs::path served = nginx.root() / kRepository / "resolve" / "main";
  fs::create_directories(served);
  fs::copy_file(models->embed, served / "model_optimized.onnx");
  fs::copy_file(dir.path() / "tokenizer.json", served / "tokenizer.json");
  ::setenv("ORVEX_SOURCEBOOKS_MODEL_HUB", nginx.url("").c_str(), 1);
  world.models = dir.path() / "models";
  world.model_file = sb_embed::model_files::folder_of(world.models, kRepository) / "model_optimized.onnx";
  auto embedder = sb_embed::make_embedder(kId, world.models);
  if (!embedder) return 1;
  world.embedder = *embedder;
  if (auto first = world.embedder->embed(world.batch); !first) {
    std::fprintf(stderr, "benchmark failed: %s\n", first.error().to_string().c_str());
    return 1;
  }
  // Models folders whose model file (not a model: the check reads it as bytes) has 1, 10 and
  // 100 MiB, each fetched once from the hub; then put back what the hub served.
  for (const int mib : {1, 10, 100}) {
    std::string bytes(static_cast<std::size_t>(mib) << 20, '\0');
    std::mt19937 fill(static_cast<unsigned>(mib));
    for (std::size_t i = 0; i < bytes.size(); i += 64) bytes[i] = static_cast<char>(fill());
    orvex_testing::write_file(served / "model_optimized.onnx", bytes);
    const fs::path folder = dir.path() / ("models-" + std::to_string(mib));
    const auto choice = std::find_if(sb_embed::fast::model_choices().begin(), sb_embed::fast::model_choices().end(),
                                     [](const auto& c) { return c.repository == kRepository; });
    auto fetched = sb_embed::model_files::ensure(sb_embed::model_files::files_of(*choice), folder, engine);
    if (!fetched) {
      std::fprintf(stderr, "benchmark failed: %s\n", fetched.error().c_str());
      return 1;
    }
    // Once the fetched files have settled, a check notes their stamps; later ones go by them.
    while (!orvex_fs::settled_stamp(fetched->model) || !orvex_fs::settled_stamp(fetched->tokenizer)) std::this_thread::yield();
    (void)sb_embed::model_files::ensure(sb_embed::model_files::files_of(*choice), folder, engine);
    world.models_of_size[mib] = folder;
  }
  fs::copy_file(models->embed, served / "model_optimized.onnx", fs::copy_options::overwrite_existing);
  world.tokenizer.emplace(std::move(*tokenizer));
  auto session = orvex_onnx::Session::open(world.runtime, world.model_file, kEmbedderSessions);
  if (!session) {
    std::fprintf(stderr, "benchmark failed: %s\n", session.error().c_str());
    return 1;
  }
  world.session.emplace(std::move(*session));

  g_world = &world;
  benchmark::RunSpecifiedBenchmarks();
  g_world = nullptr;
  benchmark::Shutdown();
  return 0;
}
