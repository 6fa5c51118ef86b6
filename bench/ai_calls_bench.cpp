// The packages' AI calls against bare peers in the same run:
// - a chat turn's relay per streamed piece (a scripted model, every piece ready) beside reading
//   the same model stream alone; goal under 5 µs added per piece ("added_us_per_piece");
// - `embed::run` of 2,048 short texts on a custom route (64 per call, a scripted /embeddings on
//   127.0.0.1) beside the 32 `EmbeddingModel::embed` calls alone; goal ratio_p50 at most 1.1;
// - `media::start` to the job id (the submit answered at once) beside the submit exchange alone;
//   goal under 2 ms added ("added_ms");
// - `remember` pruning a full live table of 256 finished entries; goal under 50 µs.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/fail.h"
#include "bench/percentile.h"
#include "desktop/ai/audit.h"
#include "desktop/ai/chat.h"
#include "desktop/ai/embed.h"
#include "desktop/ai/image.h"
#include "desktop/ai/media.h"
#include "desktop/ai/media_ledger.h"
#include "desktop/host/blobs.h"
#include "desktop/settings/store.h"
#include "libs/ai/media-generation/fal.h"
#include "libs/ai/media-generation/provider.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/json.h"
#include "libs/testing/env.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"
#include "libs/testing/loopback_gate.h"
#include "libs/testing/scripted_language_model.h"
#include "libs/testing/scripted_server.h"

namespace {

using orvex_json::Value;

struct Bench {
  Bench() {
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("FAL_KEY", "fal-bench", 1);
    (void)settings->update([&](orvex_settings::settings::Settings& s) {
      s.provider = {.provider_id = "custom", .model_id = "main", .demo = false, .base_url = server.url("/v1")};
      s.ai.routes = {{"embed", "cheap", "custom", "emb"}, {"video", "cheap", "fal", "fal-ai/bench-video"}};
    });
    host->set_settings(settings.get());
    host->set_blobs(&blobs);
    endpoints.media.fal.base = server.url("");
    endpoints.gate = std::make_shared<orvex_testing::LoopbackGate>();
    host->put_state(endpoints);
    server.answer("POST", "/v1/embeddings", [](const orvex_testing::RecordedRequest& request) {
      const std::size_t inputs = request.json().value().find("input")->as_array().size();
      return orvex_testing::embeddings_reply(std::vector<std::vector<double>>(inputs, std::vector<double>(8, 0.5)));
    });
    server.always("POST", "/fal-ai/bench-video", orvex_testing::json_reply(200, R"({"request_id":"r1"})"));
    server.always("GET", "/fal-ai/bench-video/requests/r1/status", orvex_testing::json_reply(200, R"({"status":"COMPLETED"})"));
    server.always("GET", "/fal-ai/bench-video/requests/r1",
                  orvex_testing::json_reply(200, R"({"video":{"url":")" +
                                                     media_generation::provider::data_uri("video/mp4", "mp4") + R"("}})"));
  }

  orvex_testing::TempDir home{"orvex-bench-ai-calls"};
  orvex_engine::Engine* engine = new orvex_engine::Engine(4);  // kept: its workers outlive main's return
  orvex_testing::ScriptedServer server;
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings =
      orvex_settings::settings::SettingsStore::empty(home.path() / ".orvex-desktop" / "settings.json");
  orvex_host::blobs::BlobStore blobs;
  std::shared_ptr<orvex_testing::FakeHost> host = orvex_testing::FakeHost::make();
  orvex_ai::image::Endpoints endpoints;
};

Bench& bench() {
  static Bench* made = new Bench();
  return *made;
}

orvex_engine::Task<std::size_t> relay(std::shared_ptr<orvex_host::host::Host> host,
                                      std::shared_ptr<orvex_testing::ScriptedLanguageModel> model) {
  orvex_ai::chat::Checked checked;
  checked.messages.push_back(orvexcode_provider::Message::user("hi"));
  checked.tier = orvex_ai::task::Tier::Cheap;
  std::unique_ptr<orvex_ai::chat::ChatStream> stream =
      orvex_ai::chat::run_turn(std::move(host), "bench", std::move(model), std::move(checked), nullptr,
                               std::chrono::steady_clock::now());
  std::size_t pieces = 0;
  for (;;) {
    std::optional<orvex_ai::chat::ChatEvent> event = co_await stream->next();
    if (!event) co_return pieces;  // ended without its result
    while (event && std::holds_alternative<std::string>(*event)) {
      ++pieces;
      event = stream->try_next();
    }
    if (event) co_return pieces;  // the result; none: nothing ready yet
  }
}

orvex_engine::Task<std::size_t> bare_stream(std::shared_ptr<orvex_testing::ScriptedLanguageModel> model) {
  std::vector<orvexcode_provider::Message> messages{orvexcode_provider::Message::user("hi")};
  orvexcode_provider::GenerateOptions options;
  auto stream = co_await model->generate(std::move(messages), std::move(options));
  std::size_t pieces = 0;
  if (!stream) co_return pieces;
  while (std::optional<orvexcode_provider::StreamItem> item = co_await (*stream)->next()) {
    if (*item && std::holds_alternative<orvexcode_message::stream::stream_chunk::TextDelta>(**item)) ++pieces;
  }
  co_return pieces;
}

void BM_ChatRelayPerPiece(benchmark::State& state) {
  Bench& b = bench();
  const auto pieces = static_cast<std::size_t>(state.range(0));
  auto model = std::make_shared<orvex_testing::ScriptedLanguageModel>("m");
  std::vector<orvexcode_provider::StreamItem> items;
  for (std::size_t i = 0; i < pieces; ++i) {
    items.emplace_back(orvexcode_message::stream::stream_chunk::TextDelta{"tok" + std::to_string(i % 100) + " "});
  }
  items.emplace_back(orvexcode_message::stream::stream_chunk::Finish{});
  model->stream(items);
  std::vector<double> ours_ms;
  std::vector<double> bare_ms;
  bool ours_first = true;
  bool failed = false;
  for (auto _ : state) {
    orvex_bench::time_alternating_ms(
        ours_first, ours_ms, [&] { failed |= orvex_engine::block_on(*b.engine, relay(b.host, model)) != pieces; },
        bare_ms, [&] { failed |= orvex_engine::block_on(*b.engine, bare_stream(model)) != pieces; });
  }
  if (failed) orvex_bench::fail(state, "a turn lost pieces");
  const double ours = orvex_bench::percentile(ours_ms, 50) * 1e3 / static_cast<double>(pieces);
  const double bare = orvex_bench::percentile(bare_ms, 50) * 1e3 / static_cast<double>(pieces);
  state.counters["goal_added_us_per_piece"] = 5.0;
  state.counters["relay_us_per_piece"] = ours;
  state.counters["bare_us_per_piece"] = bare;
  state.counters["added_us_per_piece"] = ours - bare;
}
BENCHMARK(BM_ChatRelayPerPiece)->ArgNames({"pieces"})->Arg(2000)->UseRealTime()->Unit(benchmark::kMillisecond);

orvex_engine::Task<bool> embed_bare(std::shared_ptr<orvex_ai::embed::EmbeddingModel> model,
                                    std::vector<std::string> texts) {
  for (std::size_t at = 0; at < texts.size(); at += 64) {
    std::vector<std::string> some(texts.begin() + static_cast<std::ptrdiff_t>(at),
                                  texts.begin() + static_cast<std::ptrdiff_t>(at + 64));
    auto answer = co_await model->embed(std::move(some));
    if (!answer || answer->vectors.size() != 64) co_return false;
  }
  co_return true;
}

void BM_Embed2048ShortTexts(benchmark::State& state) {
  Bench& b = bench();
  std::vector<std::string> texts;
  orvex_json::Array values;
  for (int i = 0; i < 2048; ++i) {
    texts.push_back("short text " + std::to_string(i));
    values.emplace_back(texts.back());
  }
  const Value request(orvex_json::Object{{"tier", Value("cheap")}, {"texts", Value(std::move(values))}});
  auto model = orvex_provider::embedding::embedding_model_for("custom", "emb", b.server.url("/v1"));
  if (!model) orvex_bench::fail(state, "no embedder: " + model.error());
  std::vector<double> ours_ms;
  std::vector<double> bare_ms;
  bool ours_first = true;
  bool failed = false;
  for (auto _ : state) {
    orvex_bench::time_alternating_ms(
        ours_first, ours_ms,
        [&] { failed |= !orvex_engine::block_on(*b.engine, orvex_ai::embed::run("bench", request, b.host, true)); },
        bare_ms, [&] { failed |= !orvex_engine::block_on(*b.engine, embed_bare(*model, texts)); });
  }
  if (failed) orvex_bench::fail(state, "an embedding call failed");
  state.counters["goal_ratio_p50"] = 1.1;
  orvex_bench::report_pair_ms(state, ours_ms, "bare_", bare_ms);
}
BENCHMARK(BM_Embed2048ShortTexts)->UseRealTime()->Unit(benchmark::kMillisecond);

orvex_engine::Task<bool> submit_bare(media_generation::fal::FalClient client) {
  Value input(orvex_json::Object{{"prompt", Value("p")}});
  auto queued = co_await client.submit("fal-ai/bench-video", std::move(input));
  co_return queued.has_value();
}

void BM_MediaStartToJobId(benchmark::State& state) {
  Bench& b = bench();
  const Value request = orvex_json::read(R"({"tier":"cheap","prompt":"p"})").value();
  auto ledger = std::make_shared<orvex_ai::media::MemoryLedger>();
  const orvex_engine::CancelToken stop = orvex_engine::CancelToken::make();
  const media_generation::fal::FalClient client("fal-bench", b.endpoints.media.fal, b.endpoints.gate,
                                                orvex_ai::image::system_clock());
  std::vector<double> ours_ms;
  std::vector<double> bare_ms;
  bool ours_first = true;
  bool failed = false;
  orvex_ai::AiResult<std::string> started = std::unexpected(orvex_ai::AiError::interrupted());
  for (auto _ : state) {
    orvex_bench::time_alternating_ms(
        ours_first, ours_ms,
        [&] {
          started = orvex_engine::block_on(*b.engine, orvex_ai::media::start("bench", request, b.host, ledger, stop, true,
                                                                             orvex_ai::media::Kind::video_generate));
        },
        bare_ms, [&] { failed |= !orvex_engine::block_on(*b.engine, submit_bare(client)); });
    // The job ends before the next round, so that its polls never overlap a timed arm.
    std::unique_ptr<orvex_ai::media::LiveJob> job = started ? orvex_ai::media::live_job("bench", *started) : nullptr;
    failed |= job == nullptr;
    if (job) orvex_engine::block_on(*b.engine, job->ended());
  }
  if (failed) orvex_bench::fail(state, "a submission failed");
  state.counters["goal_added_ms"] = 2.0;
  orvex_bench::report_pair_ms(state, ours_ms, "submit_", bare_ms);
  state.counters["added_ms"] = orvex_bench::percentile(ours_ms, 50) - orvex_bench::percentile(bare_ms, 50);
}
BENCHMARK(BM_MediaStartToJobId)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RememberPruningAFullTable(benchmark::State& state) {
  std::size_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Filled to 256 finished entries: the next `remember` prunes them all.
    for (int i = 0; orvex_ai::media::live_count() < 256; ++i) {
      orvex_ai::media::Cell cell;
      cell.publish(Value(i));
      orvex_ai::media::remember("done-" + std::to_string(round) + "-" + std::to_string(i), "bench", cell);
    }
    const std::string id = "next-" + std::to_string(round++);
    orvex_ai::media::Cell next;
    next.publish(Value(0));
    state.ResumeTiming();
    orvex_ai::media::remember(id, "bench", next);
  }
  if (orvex_ai::media::live_count() >= 256) {
    orvex_bench::fail(state, "the table was not pruned");
  }
  state.counters["goal_us"] = 50.0;
}
BENCHMARK(BM_RememberPruningAFullTable)->Unit(benchmark::kMicrosecond);

}  // namespace
