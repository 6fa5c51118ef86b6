// Translating a recorded Claude command-line run in memory: about 1 MiB of stream-json output
// as the program writes it with partial messages on (a system line, text deltas, tool blocks in
// argument pieces, tool results, the whole assistant message closing each turn, the result
// line), split at line feeds and run through the translation, beside the same split with each
// line only read as JSON. The translation should take at most 1.5x the time of the split-and-read
// (`BM_ClaudeTranslatedOverRead` runs both in one iteration and prints the ratio).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bench/fail.h"
#include "bench/paired.h"
#include "libs/agent/provider/orvexcode-provider/claude_cli.h"
#include "libs/agent/provider/orvexcode-provider/claude_cli_translate.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/files.h"
#include "libs/platform/json/read.h"

namespace {

namespace cli = orvexcode_provider::claude_cli;

constexpr std::size_t kRunBytes = std::size_t{1} << 20;

std::string event(std::string_view body) {
  return fmt::format(R"({{"type":"stream_event","event":{},"session_id":"4f1c2a9e-8d7b-4c3e-9a1f-6b2d5e8c7a90","parent_tool_use_id":null,"uuid":"0b9e5f3c-1a2d-4e6f-8b7c-9d0e1f2a3b4c"}})"
                     "\n",
                     body);
}

std::string recorded_run() {
  const std::string words = "The quick brown fox jumps over the lazy dog while the run keeps going. ";
  std::string run =
      R"({"type":"system","subtype":"init","cwd":"/home/user/project","session_id":"4f1c2a9e-8d7b-4c3e-9a1f-6b2d5e8c7a90","tools":["Bash","Read","Edit"],"model":"claude-sonnet"})"
      "\n";
  std::size_t turn = 0;
  while (run.size() < kRunBytes) {
    run += event(R"({"type":"message_start","message":{"id":"msg_01","role":"assistant","content":[]}})");
    run += event(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})");
    std::string text;
    for (int piece = 0; piece < 60; ++piece) {
      const std::string part = words.substr(piece % 7 * 9, 12);
      text += part;
      run += event(fmt::format(R"({{"type":"content_block_delta","index":0,"delta":{{"type":"text_delta","text":"{}"}}}})", part));
    }
    run += event(R"({"type":"content_block_stop","index":0})");
    run += event(fmt::format(R"({{"type":"content_block_start","index":1,"content_block":{{"type":"tool_use","id":"toolu_{}","name":"Read","input":{{}}}}}})", turn));
    run += event(R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"file_path\":"}})");
    run += event(R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"\"/home/user/project/src/main.cpp\"}"}})");
    run += event(R"({"type":"content_block_stop","index":1})");
    run += fmt::format(
        R"({{"type":"assistant","message":{{"id":"msg_01","role":"assistant","content":[{{"type":"text","text":"{}"}},{{"type":"tool_use","id":"toolu_{}","name":"Read","input":{{"file_path":"/home/user/project/src/main.cpp"}}}}],"usage":{{"input_tokens":12,"cache_creation_input_tokens":300,"cache_read_input_tokens":9000,"output_tokens":80}}}},"session_id":"4f1c2a9e-8d7b-4c3e-9a1f-6b2d5e8c7a90"}})"
        "\n",
        text, turn);
    run += fmt::format(
        R"({{"type":"user","message":{{"role":"user","content":[{{"tool_use_id":"toolu_{}","type":"tool_result","content":"int main() {{ return 0; }}"}}]}},"tool_use_result":{{"stdout":"int main() {{ return 0; }}","stderr":""}}}})"
        "\n",
        turn);
    run += event(R"({"type":"message_stop"})");
    ++turn;
  }
  run += R"({"type":"result","subtype":"success","is_error":false,"result":"done","session_id":"4f1c2a9e-8d7b-4c3e-9a1f-6b2d5e8c7a90","total_cost_usd":0.42,"num_turns":7,"usage":{"input_tokens":100,"output_tokens":900}})"
         "\n";
  return run;
}

const std::string& run_text() {
  static const std::string text = recorded_run();
  return text;
}

template <class F>
void each_line(std::string_view text, F&& f) {
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    f(text.substr(0, feed));
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
  }
}

using orvex_bench::paired_ratio;

void BM_ClaudeRunTranslated(benchmark::State& state) {
  const std::string& text = run_text();
  std::size_t items = 0;
  for (auto _ : state) {
    cli::Translator translator(std::make_shared<cli::Locked<cli::AccumulatedUsage>>());
    std::vector<orvexcode_provider::StreamItem> out;
    each_line(text, [&](std::string_view line) {
      translator.line(line, out);
      items += out.size();
      out.clear();
    });
  }
  benchmark::DoNotOptimize(items);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ClaudeRunTranslated);

void BM_ClaudeRunSplitAndRead(benchmark::State& state) {
  const std::string& text = run_text();
  std::size_t values = 0;
  for (auto _ : state) {
    each_line(text, [&](std::string_view line) { values += orvex_json::read(line).has_value(); });
  }
  benchmark::DoNotOptimize(values);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ClaudeRunSplitAndRead);

// The translation over the split-and-read, both in one iteration.
void BM_ClaudeTranslatedOverRead(benchmark::State& state) {
  const std::string& text = run_text();
  std::size_t seen = 0;
  state.counters["translated_over_read"] = paired_ratio(
      state,
      [&] {
        cli::Translator translator(std::make_shared<cli::Locked<cli::AccumulatedUsage>>());
        std::vector<orvexcode_provider::StreamItem> out;
        each_line(text, [&](std::string_view line) {
          translator.line(line, out);
          seen += out.size();
          out.clear();
        });
      },
      [&] { each_line(text, [&](std::string_view line) { seen += orvex_json::read(line).has_value(); }); });
  benchmark::DoNotOptimize(seen);
}
BENCHMARK(BM_ClaudeTranslatedOverRead)->Unit(benchmark::kMillisecond);

// From generate to the first item of a run: the fake program (a shell script that prints one
// stream-json line and its result) started, its prompt written to its standard input, and its
// first line read and translated.
void BM_FakeSpawnToFirstItem(benchmark::State& state) {
  static const orvex_testing::TempDir dir("orvex-bench-claude");
  const std::filesystem::path program = dir.path() / "claude";
  orvex_testing::write_file(
      program,
      "#!/bin/sh\ncat >/dev/null\n"
      R"(echo '{"type":"assistant","message":{"id":"m1","role":"assistant","content":[{"type":"text","text":"hi"}]},"session_id":"s"}')"
      "\n"
      R"(echo '{"type":"result","subtype":"success","is_error":false,"result":"hi","session_id":"s"}')"
      "\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  cli::ProgramSetup setup{.program = program.string(), .inputs = {}};
  setup.inputs.env = [](std::string_view name) -> std::optional<std::string> {
    if (name == "PATH") return "/usr/bin:/bin";
    return std::nullopt;
  };
  orvexcode_message::model::ModelInfo model;
  model.id = "claude-sonnet-4-5";
  model.provider_id = "anthropic-cli";
  const auto adapter = cli::ClaudeCliProvider::with_setup(model, std::move(setup));
  orvex_engine::Engine engine{2};
  for (auto _ : state) {
    const bool got = orvex_engine::block_on(engine, [](std::shared_ptr<cli::ClaudeCliProvider> adapter)
                                                        -> orvex_engine::Task<bool> {
      std::vector<orvexcode_provider::Message> conversation{orvexcode_provider::Message::user("hi")};
      auto stream = co_await adapter->generate(std::move(conversation), {});
      if (!stream) co_return false;
      auto first = co_await (*stream)->next();
      co_return first && first->has_value();
    }(adapter));
    if (!got) {
      orvex_bench::fail(state, "the fake's first item was missing or an error");
      break;
    }
  }
}
BENCHMARK(BM_FakeSpawnToFirstItem)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
