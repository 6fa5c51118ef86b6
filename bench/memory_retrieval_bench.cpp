// Reading the memory: BM25 over 10,000 and 100,000 pages beside tokenizing the same documents,
// turn search over 1,000, 10,000 and 100,000 turns (built per prompt, kept and counted once, and
// the first search after a new turn; items are turns), close matches among 10,000 slugs, Python-exact JSON of a 1 MiB
// value beside the tree's pretty writer, and ten rounds of the tool loop with a provider that
// answers at once.
#include <benchmark/benchmark.h>

#include "bench/percentile.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "libs/ai/memory-domain/text.h"
#include "libs/ai/memory-retrieval/bm25.h"
#include "libs/ai/memory-retrieval/difflib.h"
#include "libs/ai/memory-retrieval/pyfmt.h"
#include "libs/ai/memory-retrieval/short_term.h"
#include "libs/ai/memory-retrieval/tool_loop.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/json.h"
#include "libs/testing/fake_llm_provider.h"

namespace {

using memory_domain::state::MemoryState;

const std::vector<std::string>& vocabulary() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> w;
    std::mt19937 rng(1);
    for (int i = 0; i < 5000; ++i) {
      std::string s;
      for (int k = 0; k < 4 + static_cast<int>(rng() % 6); ++k) s += static_cast<char>('a' + rng() % 26);
      w.push_back(s);
    }
    return w;
  }();
  return words;
}

std::string sentence(std::mt19937& rng, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += vocabulary()[rng() % vocabulary().size()] + " ";
  return s;
}

const MemoryState& wiki_state(std::size_t pages) {
  static std::map<std::size_t, MemoryState> states;
  auto& s = states[pages];
  if (!s.wiki.pages.empty()) return s;
  std::mt19937 rng(static_cast<unsigned>(pages));
  for (std::size_t p = 0; p < pages; ++p) {
    auto page = memory_domain::models::WikiPage::create("topics/p-" + std::to_string(p), sentence(rng, 2),
                                                        sentence(rng, 8), 1);
    for (int c = 0; c < 3; ++c) page.claims.push_back(memory_domain::models::WikiClaim::create(sentence(rng, 8), {}, 1));
    s.wiki.pages.insert_or_assign(page.slug, std::move(page));
  }
  return s;
}

void BM_Bm25Retrieve(benchmark::State& st) {
  const auto& s = wiki_state(static_cast<std::size_t>(st.range(0)));
  const memory_retrieval::bm25::Bm25Retriever retriever;
  const std::string query = vocabulary()[3] + " " + vocabulary()[77] + " " + vocabulary()[1234];
  for (auto _ : st) benchmark::DoNotOptimize(retriever.retrieve(query, s, 6));
}
BENCHMARK(BM_Bm25Retrieve)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->ComputeStatistics("p99", orvex_bench::p99);

// The floor: tokenizing the same page documents, nothing else.
void BM_TokenizePageDocuments(benchmark::State& st) {
  const auto& s = wiki_state(static_cast<std::size_t>(st.range(0)));
  const memory_retrieval::bm25::Bm25Retriever retriever;
  std::vector<std::string> docs;
  for (const auto& [slug, page] : s.wiki.pages) docs.push_back(retriever.document(page));
  for (auto _ : st) {
    std::size_t n = 0;
    for (const auto& d : docs) n += memory_domain::text::tokenize(d).size();
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_TokenizePageDocuments)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->ComputeStatistics("p99", orvex_bench::p99);

// A live conversation of `turns` turns (a user's sentence of 10 words, the answer's of 20), as
// the state holds it.
MemoryState live_state(long turns) {
  MemoryState s;
  s.conversations.push_back(memory_domain::models::Conversation::create("c", "live"));
  const std::string conv = s.conversations[0].id;
  std::mt19937 rng(3);
  for (long t = 0; t < turns; ++t) {
    s.messages.push_back(memory_domain::models::Message::create(conv, memory_domain::models::Speaker::User,
                                                                sentence(rng, 10), 1));
    s.messages.push_back(memory_domain::models::Message::create(conv, memory_domain::models::Speaker::Assistant,
                                                                sentence(rng, 20), 1));
  }
  return s;
}

memory_retrieval::short_term::ShortTermMemory live_turns(long turns) {
  const MemoryState s = live_state(turns);
  return memory_retrieval::short_term::ShortTermMemory(s, s.conversations[0].id, {});
}

// Search over a short-term memory built for one prompt (each turn counted as it is searched).
void BM_SearchTurns(benchmark::State& st) {
  const memory_retrieval::short_term::ShortTermMemory m = live_turns(st.range(0));
  const std::string query = vocabulary()[3] + " " + vocabulary()[77];
  for (auto _ : st) benchmark::DoNotOptimize(m.search_turns(query));
  st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_SearchTurns)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->ComputeStatistics("p99", orvex_bench::p99);

// Search over a memory kept across calls and counted once, as the turn commands keep it.
void BM_SearchTurnsIndexed(benchmark::State& st) {
  memory_retrieval::short_term::ShortTermMemory m = live_turns(st.range(0));
  m.index();
  const std::string query = vocabulary()[3] + " " + vocabulary()[77];
  for (auto _ : st) benchmark::DoNotOptimize(m.search_turns(query));
  st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_SearchTurnsIndexed)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->ComputeStatistics("p99", orvex_bench::p99);

// Counting a kept memory's turns once, as the first turn search after the memory opens does.
void BM_IndexTurns(benchmark::State& st) {
  const memory_retrieval::short_term::ShortTermMemory built = live_turns(st.range(0));
  for (auto _ : st) {
    st.PauseTiming();
    memory_retrieval::short_term::ShortTermMemory m = built;
    st.ResumeTiming();
    m.index();
    benchmark::DoNotOptimize(m);
    st.PauseTiming();
    { auto gone = std::move(m); }
    st.ResumeTiming();
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_IndexTurns)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The first search after a turn is recorded: the kept memory brought up to the new state, then
// searched; beside building and counting it anew from that state ("rebuild_ms").
void BM_SearchTurnsAfterNewTurn(benchmark::State& st) {
  MemoryState s = live_state(st.range(0));
  const std::string conv = s.conversations[0].id;
  memory_retrieval::short_term::ShortTermMemory m(s, conv, {});
  m.index();
  const std::string query = vocabulary()[3] + " " + vocabulary()[77];
  std::mt19937 rng(5);
  std::vector<double> rebuild;
  for (auto _ : st) {
    st.PauseTiming();
    s.messages.push_back(memory_domain::models::Message::create(conv, memory_domain::models::Speaker::User,
                                                                sentence(rng, 10), 1));
    s.messages.push_back(memory_domain::models::Message::create(conv, memory_domain::models::Speaker::Assistant,
                                                                sentence(rng, 20), 1));
    if (rebuild.size() < 3) {
      const auto start = std::chrono::steady_clock::now();
      memory_retrieval::short_term::ShortTermMemory anew(s, conv, {});
      anew.index();
      benchmark::DoNotOptimize(anew.search_turns(query));
      rebuild.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    st.ResumeTiming();
    if (!m.advance(s, conv)) st.SkipWithError("the kept memory could not follow");
    benchmark::DoNotOptimize(m.search_turns(query));
  }
  std::ranges::sort(rebuild);
  st.counters["rebuild_ms"] = rebuild.empty() ? 0 : rebuild[rebuild.size() / 2];
  st.SetItemsProcessed(st.iterations() * st.range(0));
}
// A fixed number of turns is added, so that the conversation stays near its size.
BENCHMARK(BM_SearchTurnsAfterNewTurn)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(100)->Unit(benchmark::kMillisecond);

// The floor of search_turns: tokenizing the same turn documents (each turn's summary, a blank,
// then its messages' texts joined by blanks: a turn without a stored summary has the summary
// "(no summary) user: " and the start of its first message), nothing else.
void BM_TokenizeTurnDocuments(benchmark::State& st) {
  const memory_retrieval::short_term::ShortTermMemory m = live_turns(st.range(0));
  std::vector<std::string> docs;
  for (const auto& turn : m.turns()) {
    std::string doc = m.summary(turn);
    for (const auto& message : turn.messages) {
      doc += ' ';
      doc += message.content;
    }
    docs.push_back(std::move(doc));
  }
  for (auto _ : st) {
    std::size_t n = 0;
    for (const auto& d : docs) n += memory_domain::text::tokenize(d).size();
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_TokenizeTurnDocuments)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->ComputeStatistics("p99", orvex_bench::p99);

void BM_CloseMatches(benchmark::State& st) {
  std::vector<std::string> slugs;
  std::mt19937 rng(4);
  for (int i = 0; i < 10000; ++i) slugs.push_back("people/" + vocabulary()[rng() % vocabulary().size()] + "-" +
                                                  vocabulary()[rng() % vocabulary().size()]);
  for (auto _ : st) benchmark::DoNotOptimize(memory_retrieval::difflib::get_close_matches("people/marta-holt", slugs, 3, 0.5));
}
BENCHMARK(BM_CloseMatches)->Unit(benchmark::kMillisecond);

const orvex_json::Value& mib_value() {
  static const orvex_json::Value v = [] {
    std::mt19937 rng(5);
    orvex_json::Array items;
    std::string text;
    while (text.size() < (1u << 20)) {
      orvex_json::Object o;
      o.set("id", orvex_json::Value("rec-" + std::to_string(rng())));
      o.set("text", orvex_json::Value(sentence(rng, 6) + "café\n"));
      o.set("score", orvex_json::Value(static_cast<double>(rng() % 100000) / 7.0));
      o.set("n", orvex_json::Value(static_cast<std::int64_t>(rng())));
      o.set("tags", orvex_json::Value(orvex_json::Array{orvex_json::Value(true), orvex_json::Value()}));
      items.push_back(orvex_json::Value(std::move(o)));
      if (items.size() % 256 == 0) text = orvex_json::to_string(orvex_json::Value(items));
    }
    return orvex_json::Value(std::move(items));
  }();
  return v;
}

void BM_JsonDumpsIndent(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(memory_retrieval::pyfmt::json_dumps(mib_value(), true, 2));
}
BENCHMARK(BM_JsonDumpsIndent)->Unit(benchmark::kMillisecond);

void BM_WritePretty(benchmark::State& st) {
  for (auto _ : st) {
    std::string out;
    orvex_json::write_pretty(out, mib_value());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_WritePretty)->Unit(benchmark::kMillisecond);

// Ten rounds of one read_page each, then an answer; and the navigator's ten calls alone.
void BM_ToolLoopTenRounds(benchmark::State& st) {
  MemoryState s = wiki_state(100);
  const memory_domain::shared::SharedState shared(std::move(s));
  orvex_engine::Engine engine(1);
  for (auto _ : st) {
    auto provider = std::make_shared<orvex_testing::FakeLlmProvider>();
    for (int i = 0; i < 10; ++i) {
      memory_llm::LlmResponse r;
      r.tool_calls.push_back({"c", "read_page", *orvex_json::read(R"({"slug":"topics/p-)" + std::to_string(i) + "\"}")});
      provider->reply(std::move(r));
    }
    provider->reply(memory_llm::LlmResponse{});
    memory_retrieval::navigation::WikiNavigator nav(shared, 100, 1000000, {});
    benchmark::DoNotOptimize(orvex_engine::block_on(
        engine, memory_retrieval::tool_loop::run_tool_loop(
                    memory_llm::LlmRequest::make("bench", "", {}, "m", "e"), provider, nav, nullptr)));
  }
}
BENCHMARK(BM_ToolLoopTenRounds)->Unit(benchmark::kMicrosecond);

void BM_NavigatorTenReads(benchmark::State& st) {
  MemoryState s = wiki_state(100);
  const memory_domain::shared::SharedState shared(std::move(s));
  for (auto _ : st) {
    memory_retrieval::navigation::WikiNavigator nav(shared, 100, 1000000, {});
    for (int i = 0; i < 10; ++i) {
      benchmark::DoNotOptimize(nav.execute(
          {"c", "read_page", *orvex_json::read(R"({"slug":"topics/p-)" + std::to_string(i) + "\"}")}));
    }
  }
}
BENCHMARK(BM_NavigatorTenReads)->Unit(benchmark::kMicrosecond);

}  // namespace
