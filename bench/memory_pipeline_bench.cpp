// The memory pipeline's stages: one forced pass (observer, reflector, promoter) over a memory of
// 1,000 messages and 100 pages with the model answering at once, beside the same three commits
// made alone on the same state; the observer's input for 200 unobserved messages; the entity part
// of a prompt over 10,000 pages beside retrieving and finding mentions for the same query alone;
// the summariser's input for a batch of 12 turns of 1,500-character messages.
#include <benchmark/benchmark.h>

#include "bench/fail.h"
#include "bench/percentile.h"

#include <memory>
#include <string>
#include <vector>

#include "libs/ai/memory-domain/dag_ledger.h"
#include "libs/ai/memory-domain/turns.h"
#include "libs/ai/memory-pipeline/observer.h"
#include "libs/ai/memory-pipeline/runner.h"
#include "libs/ai/memory-pipeline/summariser.h"
#include "libs/ai/memory-pipeline/wiki_ops.h"
#include "libs/ai/memory-retrieval/bm25.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/json.h"
#include "libs/testing/fake_llm_provider.h"
#include "libs/testing/fake_node_store.h"

namespace {

using namespace memory_domain::dag;
using memory_domain::models::Speaker;
using memory_domain::models::WikiOp;
using memory_domain::models::WikiOpType;

struct Memory {
  memory_domain::shared::SharedState state;
  std::shared_ptr<orvex_testing::FakeNodeStore> store = std::make_shared<orvex_testing::FakeNodeStore>();
  orvex_clock::SystemClock clock;
  std::shared_ptr<ledger::Ledger> ledger = ledger::Ledger::create(state, store, "bench", {}, clock);
  std::string conversation;

  Memory() {
    (void)ledger->commit(payload::Genesis{"bench", {}});
    (void)ledger->commit(payload::ConversationStarted{"T", "live", {}, {}});
    conversation = state.read([](const auto& s) { return s.conversations.back().id; });
  }
  void say(Speaker role, std::string content, bool new_turn = false) {
    (void)ledger->commit(payload::Message{conversation, role, std::move(content), {}, new_turn});
  }
  std::vector<std::string> unobserved() const {
    return state.read([](const auto& s) {
      std::vector<std::string> ids;
      for (const auto* m : s.unobserved_in(std::nullopt)) ids.push_back(m->id);
      return ids;
    });
  }
  void observe_all() { (void)ledger->commit(payload::Observations{unobserved(), {}}); }
  void pages(std::size_t n, bool entities) {
    std::vector<WikiOp> ops;
    for (std::size_t i = 0; i < n; ++i) {
      WikiOp op;
      std::string name = "Name";
      for (std::size_t k = i; ; k /= 26) {
        name += static_cast<char>('a' + k % 26);
        if (k < 26) break;
      }
      op.op = entities ? WikiOpType::CreateEntity : WikiOpType::CreatePage;
      op.title = name + (entities ? "" : " notes");
      op.summary = "what is known about " + name;
      if (entities) op.kind = memory_domain::models::EntityKind::Person;
      else op.page_slug = "topics/" + std::to_string(i);
      ops.push_back(std::move(op));
    }
    (void)ledger->commit(payload::Promotion{{}, std::move(ops)});
  }
};

std::string first_id(const orvex_json::Value& input, std::string_view list) {
  const auto* items = input.find(list);
  if (items == nullptr || items->as_array().empty()) return "none";
  return *items->as_array()[0].string_at("id");
}

// The model of the pass: answers each stage from the ids in its input, at once.
memory_llm::LlmResponse answer(const memory_llm::LlmRequest& request) {
  std::string_view text = request.messages.at(0).content;
  text.remove_prefix(7);  // "Input:\n"
  const auto input = orvex_json::read(text).value_or(orvex_json::Value());
  memory_llm::LlmResponse r;
  r.model = "bench";
  if (request.schema_name == "observations") {
    r.text = R"({"observations":[{"text":"The user likes tea","kind":"fact","speaker":"user","certainty":0.9,"source_message_ids":[")" +
             first_id(input, "messages") + R"("]}]})";
  } else if (request.schema_name == "reflections") {
    r.text = R"({"reflections":[{"text":"The user likes tea","kind":"fact","observation_ids":[")" + first_id(input, "observations") +
             R"("],"confidence":0.9,"promote":true,"reason":"taste"}],"discard_observation_ids":[]})";
  } else {
    r.text = R"({"ops":[{"op":"add_claim","page_slug":"topics/0","title":null,"summary":null,"claim_id":null,"text":"Likes tea","target_slug":null,"reflection_ids":[")" +
             first_id(input, "reflections") + R"("],"reason":"r"}]})";
  }
  return r;
}

struct PassMemory {
  Memory m;
  orvex_engine::Engine engine{2};
  std::shared_ptr<orvex_testing::FakeLlmProvider> fake = std::make_shared<orvex_testing::FakeLlmProvider>();
  memory_pipeline::stage::StageContext context;

  PassMemory() {
    for (int i = 0; i < 1000; ++i) m.say(i % 2 ? Speaker::Assistant : Speaker::User, "message number " + std::to_string(i), i % 2 == 0);
    m.observe_all();
    m.pages(100, false);
    fake->keep_requests(false);
    fake->otherwise([](const memory_llm::LlmRequest& request) { return answer(request); });
    struct Quiet final : memory_domain::shared::EventSink {
      void emit(std::string_view, const orvex_json::Object&) override {}
    };
    context = {m.state, m.ledger, fake, {}, std::make_shared<Quiet>(), std::nullopt};
  }
  void fresh_messages() {
    for (int i = 0; i < 4; ++i) m.say(Speaker::User, "I like tea " + std::to_string(i));
  }
};

void BM_ForcedPass(benchmark::State& st) {
  PassMemory p;
  const auto runner = memory_pipeline::runner::PipelineRunner::create();
  for (auto _ : st) {
    st.PauseTiming();
    p.fresh_messages();
    st.ResumeTiming();
    auto outcomes = orvex_engine::block_on(p.engine, runner.tick(p.context, true));
    if (!outcomes || outcomes->size() != 3) orvex_bench::fail(st, "the pass did not run its three stages");
  }
}
BENCHMARK(BM_ForcedPass)->Iterations(200)->ComputeStatistics("p99", orvex_bench::p99)->Unit(benchmark::kMicrosecond);

// The bare peer: the pass's three commits, made alone on the same state. Both run 200 passes, so the
// memory stays near its 1,000 messages (each pass adds four).
void BM_ThreeCommitsAlone(benchmark::State& st) {
  PassMemory p;
  for (auto _ : st) {
    st.PauseTiming();
    p.fresh_messages();
    st.ResumeTiming();
    auto batch = p.m.unobserved();
    const std::string source = batch.front();
    (void)p.m.ledger->commit(payload::Observations{
        std::move(batch), {{"The user likes tea", memory_domain::models::ObservationKind::Fact, Speaker::User, 0.9, {source}}}});
    const std::string obs = p.m.state.read([](const auto& s) { return s.observations.back().id; });
    (void)p.m.ledger->commit(payload::Reflections{
        {obs}, {{"The user likes tea", memory_domain::models::ObservationKind::Fact, {obs}, 0.9, true, "taste"}}, {}});
    const std::string ref = p.m.state.read([](const auto& s) { return s.reflections.back().id; });
    WikiOp op;
    op.op = WikiOpType::AddClaim;
    op.page_slug = "topics/0";
    op.text = "Likes tea";
    op.reflection_ids = {ref};
    (void)p.m.ledger->commit(payload::Promotion{{{ref, true, "eligible"}}, {op}});
  }
}
BENCHMARK(BM_ThreeCommitsAlone)->Iterations(200)->ComputeStatistics("p99", orvex_bench::p99)->Unit(benchmark::kMicrosecond);

void BM_ObserverInput200(benchmark::State& st) {
  Memory m;
  for (int i = 0; i < 200; ++i) m.say(Speaker::User, "an unobserved message of a few words, number " + std::to_string(i), true);
  for (auto _ : st) {
    benchmark::DoNotOptimize(
        m.state.read([](const auto& s) { return memory_pipeline::observer::build_input(s, std::nullopt); }));
  }
}
BENCHMARK(BM_ObserverInput200)->Unit(benchmark::kMicrosecond);

const char* kQuery = "Namea met Nameb and Namec about the garden";

void BM_EntityPayload10000(benchmark::State& st) {
  Memory m;
  m.pages(10000, true);
  const memory_retrieval::bm25::Bm25Retriever retriever(1.4, 0.75, 2);
  const memory_domain::config::MemoryConfig config;
  for (auto _ : st) {
    benchmark::DoNotOptimize(m.state.read(
        [&](const auto& s) { return memory_pipeline::wiki_ops::entity_payload(s, config, kQuery, 4, retriever, false); }));
  }
}
BENCHMARK(BM_EntityPayload10000)->Unit(benchmark::kMillisecond);

// The bare peer: the retriever and the mention finder on the same query alone.
void BM_RetrieveAndMentions10000(benchmark::State& st) {
  Memory m;
  m.pages(10000, true);
  const memory_retrieval::bm25::Bm25Retriever retriever(1.4, 0.75, 2);
  for (auto _ : st) {
    m.state.read([&](const auto& s) {
      benchmark::DoNotOptimize(retriever.retrieve(kQuery, s, 4));
      benchmark::DoNotOptimize(s.wiki.find_mentions(kQuery));
      return 0;
    });
  }
}
BENCHMARK(BM_RetrieveAndMentions10000)->Unit(benchmark::kMillisecond);

void BM_SummariserInput12Turns(benchmark::State& st) {
  Memory m;
  for (int i = 0; i < 12; ++i) {
    m.say(Speaker::User, std::string(1500, 'u'), true);
    m.say(Speaker::Assistant, std::string(1500, 'a'));
  }
  const auto turns = m.state.read([&](const auto& s) { return memory_domain::turns::conversation_turns(s, m.conversation); });
  for (auto _ : st) benchmark::DoNotOptimize(memory_pipeline::summariser::batch_input(turns));
}
BENCHMARK(BM_SummariserInput12Turns)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
