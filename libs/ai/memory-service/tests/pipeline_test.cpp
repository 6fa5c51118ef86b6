// Pipeline passes on memories made by commits: the tick's refusals, outcomes, span and charges;
// runs with their one snapshot and their lock; and the views: summary, snapshots, ledger nodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "libs/ai/memory-service/memory.h"
#include "libs/ai/memory-service/tests/memory_fixture.h"
#include "libs/testing/eventually.h"
#include "libs/testing/recorded_spans.h"

namespace memory_service::memory {
namespace {

using memory_domain::models::Speaker;
using testing::commit;
using testing::Folder;
using testing::GatedProvider;
namespace payload = memory_domain::dag::payload;

struct Pass : Folder {
  Memory m = created();
  std::string conv;

  Pass() {
    commit(m, payload::ConversationStarted{"Talk", "live", {}, {}});
    conv = m.state().read([](const auto& s) { return s.conversations.back().id; });
  }
  // The messages' ids.
  std::vector<std::string> say(int n) {
    std::vector<std::string> ids;
    for (int i = 0; i < n; ++i) {
      commit(m, payload::Message{conv, i % 2 ? Speaker::Assistant : Speaker::User, "message " + std::to_string(i), {},
                                 i % 2 == 0});
      ids.push_back(*m.latest_message_id());
    }
    return ids;
  }
  // An observer reply with `n` observations of the message.
  static std::string observed(const std::string& id, int n) {
    std::string out = R"({"observations":[)";
    for (int i = 0; i < n; ++i) {
      out += std::string(i ? "," : "") + R"({"text":"fact )" + std::to_string(i) +
             R"(","kind":"fact","speaker":"user","certainty":0.9,"source_message_ids":[")" + id + R"("]})";
    }
    return out + "]}";
  }
  void reply(std::string text) {
    memory_llm::LlmResponse r;
    r.text = std::move(text);
    r.model = "answering-model";
    r.usage = {10, 4, 1};
    llm->reply(std::move(r));
  }
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const auto& r : m.store()->snapshot_index()) out.push_back(r.label);
    return out;
  }
};

// A text field of a span as it was recorded; none when never set.
std::optional<std::string> field(const orvex_testing::RecordedSpan& span, std::string_view key) {
  for (const auto& [k, value] : span.fields) {
    if (k == key && value) return std::get<std::string>(*value);
  }
  return std::nullopt;
}

std::string text(const std::vector<orvex_json::Value>& outcomes) {
  return orvex_json::to_string(orvex_json::Value(orvex_json::Array(outcomes.begin(), outcomes.end())));
}

const orvex_testing::RecordedSpan* last_span(const std::vector<orvex_testing::RecordedSpan>& spans,
                                             std::string_view name) {
  for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
    if (it->name == name) return &*it;
  }
  return nullptr;
}

TEST(PipelineTick, RefusedWithoutModels) {
  struct Row {
    const char* name;
    memory_domain::config::MemoryConfig config;
  };
  auto no_observer = memory_domain::config::MemoryConfig{};
  no_observer.observer.model = "";
  for (const Row& row : {Row{"not connected", memory_domain::config::MemoryConfig::unconfigured()},
                         Row{"a stage without a model", no_observer}}) {
    SCOPED_TRACE(row.name);
    Folder f;
    auto meta = f.meta();
    meta.config = row.config;
    auto m = Memory::create(f.made(), f.llm, meta);
    ASSERT_TRUE(m);
    const auto before = f.kinds();
    auto ticked = f.wait(m->tick(std::nullopt, true));
    ASSERT_FALSE(ticked);
    EXPECT_EQ(ticked.error(), ServiceError::bad_request(*row.config.require_inference()));
    EXPECT_EQ(f.kinds(), before);
    EXPECT_EQ(m->events()->len(), 0u);
    EXPECT_EQ(f.llm->calls(), 0u);
  }
  EXPECT_EQ(*memory_domain::config::MemoryConfig::unconfigured().require_inference(),
            "Connect model access before processing this memory");
}

TEST(PipelineTick, NothingDueAndTheSecondOfThreeStagesFailing) {
  auto& spans = orvex_testing::recorded_spans();
  Pass p;
  spans.take();
  auto none = p.wait(p.m.tick(std::nullopt, false));
  ASSERT_TRUE(none) << none.error().to_string();
  EXPECT_TRUE(none->empty());
  auto recorded = spans.take();
  const auto* tick = last_span(recorded, "pipeline.tick");
  ASSERT_NE(tick, nullptr);
  EXPECT_EQ(field(*tick, "stages_ran"), "");
  EXPECT_FALSE(field(*tick, "trigger"));
  EXPECT_EQ(tick->keys(), (std::vector<std::string>{"force", "memory.id", "trigger", "stages_ran", "otel.status_code",
                                                    "otel.status_description"}));

  const auto ids = p.say(4);
  p.reply(Pass::observed(ids[0], 6));  // six open observations: the reflector is due at once
  p.reply("this is no JSON");          // and its reply does not read
  auto two = p.wait(p.m.tick(std::nullopt, false));
  ASSERT_TRUE(two) << two.error().to_string();
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ(*(*two)[0].string_at("stage"), "observer");
  EXPECT_EQ(*(*two)[1].string_at("stage"), "reflector");
  EXPECT_FALSE((*two)[1].find("ran")->as_bool());
  const std::string failed = *(*two)[1].string_at("summary");
  EXPECT_TRUE(failed.starts_with("failed: ")) << failed;
  EXPECT_EQ((*two)[0].as_object().members().at(0).first, "stage");
  recorded = spans.take();
  tick = last_span(recorded, "pipeline.tick");
  ASSERT_NE(tick, nullptr);
  EXPECT_EQ(field(*tick, "stages_ran"), "observer");
  EXPECT_EQ(field(*tick, "trigger"), ids.back());
  EXPECT_EQ(field(*tick, "otel.status_code"), "error");
  EXPECT_EQ(field(*tick, "otel.status_description"), failed);
  // Both calls are booked on the newest message.
  const auto usage = p.m.state().read([](const auto& s) { return s.messages.back().usage; });
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->find("observer")->calls, 1u);
  EXPECT_EQ(usage->find("reflector")->calls, 1u);
}

TEST(PipelineTick, NoJournalWithoutABoundModelOrABinding) {
  // A model that binds itself, and a memory without a binding: the stages use it unwrapped.
  Folder f;
  auto model = GatedProvider::make();
  auto m = Memory::create(f.made(), model, f.meta());
  ASSERT_TRUE(m);
  auto sink = std::make_shared<event_log::ChargingSink>(std::nullopt, m->events());
  EXPECT_EQ(m->stage_context(sink).llm.get(), model.get());
  // A model that does not bind itself is used as it is.
  Pass p;
  EXPECT_EQ(p.m.stage_context(sink).llm.get(), p.llm.get());
}

TEST(PipelineRun, OneSnapshotWhenAStageRanUnderTheRightLabel) {
  struct Row {
    const char* name;
    std::optional<std::string> label;
    bool force;
    const char* expected;
  };
  for (const Row& row : {Row{"unforced", std::nullopt, false, "pipeline"}, Row{"forced", std::nullopt, true, "pipeline (flush)"},
                         Row{"labelled", std::string("consolidation"), false, "consolidation"}}) {
    SCOPED_TRACE(row.name);
    Pass p;
    auto empty = p.wait(p.m.run_pipeline(std::nullopt, row.label, row.force));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(p.labels().empty());
    const auto ids = p.say(4);
    p.reply(Pass::observed(ids[0], 6));
    p.reply(R"({"reflections":[],"discard":[]})");
    auto ran = p.wait(p.m.run_pipeline(std::nullopt, row.label, row.force));
    ASSERT_TRUE(ran) << ran.error().to_string();
    EXPECT_GE(ran->size(), 2u) << text(*ran);
    EXPECT_EQ(p.labels(), std::vector<std::string>{row.expected});
  }
  // Every outcome "ran" false: no snapshot.
  Pass p;
  const auto ids = p.say(4);
  p.reply("no JSON");
  auto failed = p.wait(p.m.run_pipeline(std::nullopt, std::nullopt, false));
  ASSERT_TRUE(failed);
  ASSERT_EQ(failed->size(), 1u);
  EXPECT_TRUE(p.labels().empty());
}

TEST(PipelineRun, RunsTakeTurnsAndAnErrorReleasesTheLock) {
  auto& spans = orvex_testing::recorded_spans();
  Folder f;
  auto model = GatedProvider::make();
  model->gated = true;
  auto m = Memory::create(f.made(), model, f.meta());
  ASSERT_TRUE(m);
  commit(*m, payload::ConversationStarted{"Talk", "live", {}, {}});
  const std::string conv = m->state().read([](const auto& s) { return s.conversations.back().id; });
  for (int i = 0; i < 4; ++i) commit(*m, payload::Message{conv, Speaker::User, "hello " + std::to_string(i), {}, true});
  model->otherwise([](const memory_llm::LlmRequest&) {
    memory_llm::LlmResponse r;
    r.text = R"({"observations":[]})";
    return r;
  });
  spans.take();
  auto first = orvex_engine::spawn(f.engine, m->run_pipeline(std::nullopt, std::nullopt, false));
  ASSERT_TRUE(orvex_testing::eventually([&] { return model->waiting.load() == 1; }));
  EXPECT_TRUE(m->summary().find("processing")->as_bool());
  auto second = orvex_engine::spawn(f.engine, m->run_pipeline(std::nullopt, std::string("second"), true));
  EXPECT_TRUE(m->summary().find("processing")->as_bool());  // the probe leaves the lock held
  ASSERT_TRUE(model->gate.try_send(1));
  ASSERT_TRUE(first.get());
  ASSERT_TRUE(second.get());  // forced, with nothing left to observe: no model call
  const auto recorded = spans.take();
  std::vector<std::string> order;
  for (const auto& s : recorded) {
    if (s.name == "pipeline.lock_wait" || s.name == "memory.snapshot") order.push_back(s.name);
  }
  // The second was granted the lock only after the first run's snapshot.
  EXPECT_EQ(order, (std::vector<std::string>{"pipeline.lock_wait", "memory.snapshot", "pipeline.lock_wait"}));
}

TEST(PipelineRun, ATickErrorLeavesNoSnapshotAndFreesTheLock) {
  Folder f;
  auto meta = f.meta();
  meta.config = memory_domain::config::MemoryConfig::unconfigured();
  auto m = Memory::create(f.made(), f.llm, meta);
  ASSERT_TRUE(m);
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(f.wait(m->run_pipeline(std::nullopt, std::nullopt, true)));
    EXPECT_TRUE(m->store()->snapshot_index().empty());
    EXPECT_FALSE(m->summary().find("processing")->as_bool());
  }
}

TEST(MemoryViews, ANewMemorysSummary) {
  Folder f;
  auto m = f.created();
  const auto summary = m.summary();
  std::vector<std::string> keys;
  for (const auto& [key, value] : summary.as_object().members()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "created_at", "config", "replay_running",
                                            "replay_prioritised_only", "replay_lanes", "status", "last_error", "turn",
                                            "conversations", "active_conversation", "queue", "replay_cursor",
                                            "replay_total", "events", "snapshots", "replaying", "processing"}));
  std::string tail;
  for (std::size_t i = 7; i < keys.size(); ++i) {
    tail += keys[i] + "=" + orvex_json::to_string(*summary.find(keys[i])) + " ";
  }
  EXPECT_EQ(tail,
            "status=\"idle\" last_error=null turn=0 conversations=0 active_conversation=null queue=[] replay_cursor=0 "
            "replay_total=0 events=0 snapshots=0 replaying=false processing=false ");
}

TEST(MemoryViews, SkippedQueueItemsAndEndedConversations) {
  Folder f;
  { (void)f.created(); }
  std::vector<memory_domain::memory::QueueItem> queue(2);
  queue[0].id = "q1";
  queue[0].turns = 10;
  queue[0].cursor = 4;
  queue[1].id = "q2";
  queue[1].turns = 7;
  queue[1].cursor = 2;
  queue[1].skipped = true;
  ASSERT_TRUE(f.opened()->save_queue(queue));
  auto m = f.loaded();
  commit(m, payload::ConversationStarted{"Talk", "live", {}, {}});
  const std::string conv = m.state().read([](const auto& s) { return s.conversations.back().id; });
  EXPECT_EQ(*m.summary().string_at("active_conversation"), conv);
  commit(m, payload::ConversationChanged{conv, {}, {}, {}, memory_domain::models::ConversationStatus::Ended});
  const auto summary = m.summary();
  EXPECT_EQ(summary.find("queue")->as_array().size(), 2u);
  EXPECT_EQ(summary.find("replay_cursor")->to_u64(), 4u);
  EXPECT_EQ(summary.find("replay_total")->to_u64(), 10u);
  EXPECT_TRUE(summary.find("active_conversation")->is_null());
  EXPECT_EQ(summary.find("conversations")->to_u64(), 1u);
}

TEST(MemoryViews, LedgerNodesByFullOrShortIdAndTheBaseCounts) {
  Folder f;
  f.made();
  std::filesystem::remove(f.path / "state.json");
  auto m = f.loaded();  // migrated: genesis and base
  const auto summaries = m.dag_summaries();
  ASSERT_EQ(summaries.size(), 2u);
  auto full = m.dag_node(summaries[1].id.text);
  auto short_id = m.dag_node(summaries[1].short_id);
  ASSERT_TRUE(full && short_id);
  EXPECT_EQ(orvex_json::to_string(*full), orvex_json::to_string(*short_id));
  EXPECT_EQ(orvex_json::to_string(*full->find("payload")->find("state")),
            R"({"conversations":0,"messages":0,"observations":0,"reflections":0,"wiki_pages":0,"turn":0})");
  auto missing = m.dag_node("n_nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ServiceError::not_found("no node n_nothing"));
}

TEST(MemoryViews, AFailedSnapshotAppendStillAnnouncesAndItsIndexIsReused) {
  Folder f;
  { (void)f.created(); }
  auto store = std::make_shared<testing::TestStore>(f.opened());
  auto m = f.loaded(store);
  auto receiver = m.events()->subscribe();
  store->refuse_snapshots = true;
  f.wait(m.snapshot("lost"));
  store->refuse_snapshots = false;
  f.wait(m.snapshot("kept"));
  auto lost = receiver.try_recv();
  auto kept = receiver.try_recv();
  ASSERT_TRUE(lost && kept);
  EXPECT_EQ(orvex_json::to_string(*lost->payload.find("index")), "0");
  EXPECT_EQ(*lost->payload.find("label")->if_string(), "lost");
  EXPECT_EQ(orvex_json::to_string(*kept->payload.find("index")), "0");
  const auto index = store->snapshot_index();
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index[0].label, "kept");
  EXPECT_EQ(index[0].seq, 2u);
}

}  // namespace
}  // namespace memory_service::memory
