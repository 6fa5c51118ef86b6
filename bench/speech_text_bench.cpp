// Speech text on 1,000 words of mixed developer prose (Markdown, identifiers, paths, links,
// versions), for the cloud and the on-device voice, beside one pass that splits the same text at
// white space and lower-cases each word (the floor of any per-word pass); a lookup of a word not
// listed among 500 recorded entries; the parse of the built-in lexicon document; and
// `voice.pronunciation` of 4,000 characters over the command port of the real headless program,
// beside `system.ping` on the same socket and the in-process `explain` of the same text.
//   - speak: ratio_p50 (speak over split-and-lower) at most 20, ours_p99_ms under 3;
//   - find: under 50 µs a lookup;
//   - parse: under 1 ms;
//   - port: pronunciation_p99_ms at most 2 × (ping_p99_ms + explain_p99_ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "bench/fail.h"
#include "bench/percentile.h"
#include "bench/program_port.h"
#include "desktop/shared/text/speech/lexicon.h"
#include "desktop/shared/text/speech/lexicon_document.h"
#include "desktop/shared/text/speech/speak.h"
#include "desktop/speech/pronounce.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/text/lower_case.h"
#include "libs/platform/text/white_space.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

namespace speech = orvex_desktop_text::speech;

// Prose of at least `words` words, cut at the word where it reaches them.
std::string prose(std::size_t words) {
  constexpr std::string_view kLines[] = {
      "## Release notes for **v2.4.1-beta.3**\n",
      "- Fixed `parseLexiconEntry` so that `snake_case_name` and XMLParser split as they should.\n",
      "- See [the guide](https://docs.example.com/guide?ref=notes#top) and mail dev.team@example.org.\n",
      "The build in ~/src/app/build/main.rs failed on commit 9f3c2ab; PR-42 and ABC-123 track it.\n",
      "We're live now on the stream, and I have read the README twice — it's 5 × 3 ≈ 15…\n",
      "```sh\nmake build JOBS=6\n```\n",
      "Run kubectl apply -f deploy/k8s/service.yaml, then check GitHub's CI and the APIs' PRs.\n",
      "Branch feature/voice-lexicon merges into main; the token ghp_a1b2c3d4e5f6g7h8i9j0k1l2m3n4 is revoked.\n",
  };
  std::string text;
  std::size_t count = 0;
  for (std::size_t i = 0; count < words; ++i) {
    const std::string_view line = kLines[i % std::size(kLines)];
    text += line;
    count += orvex_text::words(line).size();
  }
  return text;
}

std::size_t split_and_lower(std::string_view text) {
  std::size_t bytes = 0;
  for (std::string_view w : orvex_text::words(text)) bytes += orvex_text::lower(w).size();
  return bytes;
}

void BM_SpeakMixedProse(benchmark::State& state) {
  const std::string text = prose(1000);
  const speech::Engine engine = state.range(0) == 0 ? speech::Engine::cloud : speech::Engine::on_device;
  const speech::lexicon::Lexicon lexicon = speech::lexicon::Lexicon::make_default();
  (void)speech::lexicon::built_in();
  std::vector<double> ours, peer;
  bool ours_first = true;
  for (auto _ : state) {
    orvex_bench::time_alternating_ms(
        ours_first, ours, [&] { benchmark::DoNotOptimize(speech::speak(text, lexicon, engine)); }, peer,
        [&] { benchmark::DoNotOptimize(split_and_lower(text)); });
  }
  orvex_bench::report_pair_ms(state, ours, "split_lower_", peer);
  state.SetLabel(engine == speech::Engine::cloud ? "cloud" : "onDevice");
}
BENCHMARK(BM_SpeakMixedProse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_FindUnlistedAmong500(benchmark::State& state) {
  std::vector<speech::lexicon::Entry> own;
  for (int i = 0; i < 500; ++i) own.push_back({"recorded" + std::to_string(i), "said", std::nullopt, std::nullopt});
  const speech::lexicon::Lexicon lexicon = speech::lexicon::Lexicon::create(std::move(own));
  for (auto _ : state) benchmark::DoNotOptimize(lexicon.find("unlisted", std::nullopt));
}
BENCHMARK(BM_FindUnlistedAmong500)->Unit(benchmark::kMicrosecond);

void BM_ParseBuiltInDocument(benchmark::State& state) {
  const std::string_view document = *speech::lexicon::document::embedded_file("lexicon.txt");
  for (auto _ : state) benchmark::DoNotOptimize(speech::lexicon::parse(document));
}
BENCHMARK(BM_ParseBuiltInDocument)->Unit(benchmark::kMicrosecond);

void BM_PronunciationOverThePort(benchmark::State& state) {
  using orvex_bench::program_port::Client;
  using orvex_bench::program_port::Program;
  Program program("orvex-speech-port");
  const auto port = program.port();
  if (!port) {
    orvex_bench::fail(state, "the program wrote no endpoint file");
    return;
  }
  Client client(*port);
  std::string text = prose(1000);
  text.resize(4000);
  while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
  if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
  const std::string args = R"({"engine":"cloud","text":)" + orvex_json::quoted(text) + "}";
  std::vector<double> pronunciation, ping, explain;
  bool failed = false;
  for (auto _ : state) {
    for (int i = 0; i < 200; ++i) {
      auto [answer, took] = client.call("voice.pronunciation", args);
      failed = failed || !Client::succeeded(answer);
      pronunciation.push_back(took.count());
      auto [pong, ping_took] = client.call("system.ping", "{}");
      failed = failed || !Client::succeeded(pong);
      ping.push_back(ping_took.count());
      const auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(orvex_speech::pronounce::explain(text, {}, speech::Engine::cloud));
      explain.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
  }
  if (failed) orvex_bench::fail(state, "a command failed");
  const double ours = orvex_bench::percentile(pronunciation, 99);
  const double floor = orvex_bench::percentile(ping, 99) + orvex_bench::percentile(explain, 99);
  orvex_bench::report_ms(state, "pronunciation_", pronunciation);
  orvex_bench::report_ms(state, "ping_", ping);
  orvex_bench::report_ms(state, "explain_", explain);
  state.counters["p99_to_ping_plus_explain"] = floor > 0 ? ours / floor : 0;
}
BENCHMARK(BM_PronunciationOverThePort)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
