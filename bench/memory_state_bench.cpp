// The memory state behind its lock: an uncontended read, and removing a conversation with
// forgetting from a state of 10,000 messages and 1,000 wiki pages; and removing the middle one of
// 10, 100 or 1,000 conversations of 100 messages, with and without forgetting, from a fresh copy
// of a state whose indexes were built and from one whose indexes were built after the copy (the
// cost should grow with what is removed, not with the state).
#include <benchmark/benchmark.h>

#include "bench/percentile.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "libs/ai/memory-domain/forget.h"
#include "libs/ai/memory-domain/shared.h"

namespace {

using memory_domain::state::MemoryState;

void BM_SharedStateRead(benchmark::State& st) {
  MemoryState s;
  s.turn = 7;
  const memory_domain::shared::SharedState shared(std::move(s));
  for (auto _ : st) {
    benchmark::DoNotOptimize(shared.read([](const MemoryState& m) { return m.turn; }));
  }
}
BENCHMARK(BM_SharedStateRead)->ComputeStatistics("p99", orvex_bench::p99);

// Conversations of 100 messages; one observation per two messages, one reflection per two
// observations, one claim per reflection spread over 1,000 pages; with summaries, one per turn.
MemoryState big_state(int conversations = 100, bool summaries = false) {
  MemoryState s;
  s.turn = 50;
  std::size_t obs = 0, refl = 0;
  for (int c = 0; c < conversations; ++c) {
    memory_domain::models::Conversation conv;
    conv.id = "conv_" + std::to_string(c);
    conv.source = "live";
    s.conversations.push_back(conv);
    for (int m = 0; m < 100; ++m) {
      memory_domain::models::Message msg;
      msg.id = "msg_" + std::to_string(c) + "_" + std::to_string(m);
      msg.conversation_id = conv.id;
      msg.role = m % 2 == 0 ? memory_domain::models::Speaker::User : memory_domain::models::Speaker::Assistant;
      msg.content = "message text about the garden and the piano " + std::to_string(m);
      s.messages.push_back(msg);
      if (summaries && m % 2 == 0) s.turn_summaries.insert_or_assign(msg.id, "a turn about the garden");
      if (m % 2 == 1) {
        memory_domain::models::Observation o;
        o.id = "obs_" + std::to_string(obs++);
        o.text = "an observation";
        o.source_message_ids = {s.messages[s.messages.size() - 2].id, msg.id};
        s.observations.push_back(o);
      }
      if (m % 4 == 3) {
        memory_domain::models::Reflection r;
        r.id = "ref_" + std::to_string(refl++);
        r.text = "a reflection";
        r.observation_ids = {s.observations[s.observations.size() - 2].id, s.observations.back().id};
        s.reflections.push_back(r);
      }
    }
  }
  for (int p = 0; p < 1000; ++p) {
    auto page = memory_domain::models::WikiPage::create("topics/page-" + std::to_string(p), "Page " + std::to_string(p),
                                                        "summary", 1);
    for (std::size_t k = static_cast<std::size_t>(p); k < s.reflections.size(); k += 1000) {
      page.claims.push_back(memory_domain::models::WikiClaim::create("a claim", {s.reflections[k].id}, 1));
    }
    s.wiki.pages.insert_or_assign(page.slug, std::move(page));
  }
  return s;
}

void BM_RemoveConversationForget(benchmark::State& st) {
  const MemoryState base = big_state();
  for (auto _ : st) {
    st.PauseTiming();
    MemoryState s = base;
    st.ResumeTiming();
    benchmark::DoNotOptimize(memory_domain::forget::remove_conversation(s, "conv_50", true));
    st.PauseTiming();
    s = MemoryState{};
    st.ResumeTiming();
  }
}
BENCHMARK(BM_RemoveConversationForget)->Unit(benchmark::kMillisecond)->ComputeStatistics("p99", orvex_bench::p99);

// The writers' lookups a removal goes through, brought up to the lists.
void build_indexes(MemoryState& s) {
  s.index_messages();
  benchmark::DoNotOptimize(s.last_message_in("conv_0"));
  benchmark::DoNotOptimize(s.conversation_mut("conv_0"));
  benchmark::DoNotOptimize(s.observations_citing({"msg_0_0"}));
  benchmark::DoNotOptimize(s.reflections_citing(std::vector<std::string>{"obs_0"}));
}

// Arguments: conversations, forgetting, and whether the indexes are built again after the copy.
void BM_RemoveConversation(benchmark::State& st) {
  const int conversations = static_cast<int>(st.range(0));
  const bool forget = st.range(1) != 0;
  const bool built_after = st.range(2) != 0;
  MemoryState base = big_state(conversations, true);
  build_indexes(base);
  const std::string middle = "conv_" + std::to_string(conversations / 2);
  st.SetLabel(std::string(forget ? "forgetting" : "removing") + (built_after ? ", indexes built" : ", fresh copy"));
  for (auto _ : st) {
    st.PauseTiming();
    auto s = std::make_unique<MemoryState>(base);
    if (built_after) build_indexes(*s);
    st.ResumeTiming();
    benchmark::DoNotOptimize(memory_domain::forget::remove_conversation(*s, middle, forget));
    st.PauseTiming();
    s.reset();
    st.ResumeTiming();
  }
  st.counters["messages"] = static_cast<double>(base.messages.size());
}
BENCHMARK(BM_RemoveConversation)
    ->ArgsProduct({{10, 100, 1000}, {0, 1}, {0, 1}})
    ->Iterations(100)  // each one copies the state untimed
    ->Unit(benchmark::kMicrosecond);

// What the copies above cost: a state of 800 or 1,000 conversations whose indexes were built,
// copied (and freed, untimed), as a snapshot of the state is. The messages of 1,000 conversations
// take more than the 32 MiB glibc still serves from its heap, so each copy of them maps fresh
// pages; those of 800 do not.
void BM_CopyState(benchmark::State& st) {
  MemoryState base = big_state(static_cast<int>(st.range(0)), true);
  build_indexes(base);
  for (auto _ : st) {
    auto s = std::make_unique<MemoryState>(base);
    st.PauseTiming();
    s.reset();
    st.ResumeTiming();
  }
}
BENCHMARK(BM_CopyState)->Arg(800)->Arg(1000)->Iterations(30)->Unit(benchmark::kMillisecond);

// The part of that copy the writers' indexes take.
void BM_CopyStateIndexes(benchmark::State& st) {
  MemoryState base = big_state(static_cast<int>(st.range(0)), true);
  build_indexes(base);
  for (auto _ : st) {
    auto a = std::make_unique<memory_domain::state::IdIndex>(base.message_index);
    auto b = std::make_unique<memory_domain::state::IdIndex>(base.observation_index);
    auto c = std::make_unique<memory_domain::state::IdIndex>(base.reflection_index);
    auto d = std::make_unique<memory_domain::state::IdIndex>(base.conversation_index);
    auto e = std::make_unique<memory_domain::state::IdIndex>(base.messages_of);
    auto f = std::make_unique<memory_domain::state::SourceIndex>(base.observations_of);
    auto g = std::make_unique<memory_domain::state::SourceIndex>(base.reflections_of);
    benchmark::DoNotOptimize(g.get());
    st.PauseTiming();
    a.reset(), b.reset(), c.reset(), d.reset(), e.reset(), f.reset(), g.reset();
    st.ResumeTiming();
  }
}
BENCHMARK(BM_CopyStateIndexes)->Arg(1000)->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace
