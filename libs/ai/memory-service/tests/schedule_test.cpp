// Background work: pipeline requests collapse into one pending run (a forced one keeps its
// trigger), summaries queue once per conversation and run newest first, failures are reported,
// and a request that comes while a worker is ending is never lost.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "libs/ai/memory-service/memory.h"
#include "libs/ai/memory-service/tests/memory_fixture.h"
#include "libs/testing/eventually.h"
#include "libs/testing/recorded_spans.h"

namespace memory_service::memory {
namespace {

using memory_domain::models::Speaker;
using orvex_testing::eventually;
using testing::commit;
using testing::Folder;
using testing::GatedProvider;
namespace payload = memory_domain::dag::payload;

orvex_engine::Engine& background() { return testing::background_engine(); }

std::optional<std::string> field(const orvex_testing::RecordedSpan& span, std::string_view key) {
  for (const auto& [k, value] : span.fields) {
    if (k == key && value) return orvex_span::value_text(*value);
  }
  return std::nullopt;
}

struct Scheduled : Folder {
  std::shared_ptr<GatedProvider> model = GatedProvider::make();
  Memory m = make();
  std::string conv;

  Memory make() {
    background();
    orvex_testing::recorded_spans().take();
    auto made = Memory::create(this->made(), model, meta());
    EXPECT_TRUE(made);
    return std::move(*made);
  }
  Scheduled() {
    commit(m, payload::ConversationStarted{"Talk", "live", {}, {}});
    conv = m.state().read([](const auto& s) { return s.conversations.back().id; });
    model->otherwise([](const memory_llm::LlmRequest&) {
      memory_llm::LlmResponse r;
      r.text = R"({"observations":[]})";
      return r;
    });
  }
  std::string say(std::string text, Speaker role = Speaker::User, std::optional<std::string> in = std::nullopt) {
    commit(m, payload::Message{in.value_or(conv), role, std::move(text), {}, role == Speaker::User});
    return *m.latest_message_id();
  }
  bool pipeline_idle() const { return testing::pipeline_idle(m); }
  bool summaries_idle() const {
    std::lock_guard lock(m.inner()->summaries_mu);
    return !m.inner()->summaries.worker;
  }
  std::vector<orvex_testing::RecordedSpan> spans(std::string_view name) {
    std::vector<orvex_testing::RecordedSpan> out;
    for (auto& s : orvex_testing::recorded_spans().take()) {
      if (s.name == name) out.push_back(std::move(s));
    }
    return out;
  }
  std::vector<std::string> events(std::string_view type) {
    std::vector<std::string> out;
    for (auto& e : received()) {
      if (e.type == type) out.push_back(orvex_json::to_string(orvex_json::Value(e.payload)));
    }
    return out;
  }
  orvex_engine::Broadcast<memory_domain::events::Event>::Receiver receiver = m.events()->subscribe();
  std::vector<memory_domain::events::Event> received() {
    std::vector<memory_domain::events::Event> out;
    while (auto e = receiver.try_recv()) out.push_back(std::move(*e));
    return out;
  }
};

TEST(Scheduling, RequestsDuringARunCollapseIntoOneMore) {
  struct Row {
    const char* name;
    std::vector<bool> forces;  // the requests made during the first run
    const char* label;
  };
  for (const Row& row : {Row{"three unforced", {false, false, false}, "None"},
                         Row{"forced then unforced", {true, false}, "Some(consolidation)"}}) {
    SCOPED_TRACE(row.name);
    Scheduled s;
    for (int i = 0; i < 4; ++i) s.say("hello " + std::to_string(i));
    s.model->gated = true;
    s.m.schedule_pipeline(false);
    ASSERT_TRUE(eventually([&] { return s.model->waiting.load() == 1; }));
    for (bool force : row.forces) {
      s.say("more");
      s.m.schedule_pipeline(force);
    }
    s.model->gated = false;
    ASSERT_TRUE(s.model->gate.try_send(1));
    ASSERT_TRUE(eventually([&] { return s.pipeline_idle(); }));
    const auto runs = s.spans("pipeline.run");
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(field(runs[1], "label"), row.label);
  }
}

TEST(Scheduling, TheTriggerOfTheFollowingRun) {
  for (const bool forced_first : {false, true}) {
    SCOPED_TRACE(forced_first);
    Scheduled s;
    for (int i = 0; i < 4; ++i) s.say("hello " + std::to_string(i));
    s.model->gated = true;
    s.m.schedule_pipeline(false);
    ASSERT_TRUE(eventually([&] { return s.model->waiting.load() == 1; }));
    const auto a = s.say("a");
    s.m.schedule_pipeline(forced_first);
    const auto b = s.say("b");
    s.m.schedule_pipeline(false);
    s.model->gated = false;
    ASSERT_TRUE(s.model->gate.try_send(1));
    ASSERT_TRUE(eventually([&] { return s.pipeline_idle(); }));
    const auto ticks = s.spans("pipeline.tick");
    ASSERT_EQ(ticks.size(), 2u);
    EXPECT_EQ(field(ticks[1], "trigger"), forced_first ? a : b);
    EXPECT_EQ(field(ticks[1], "force"), forced_first ? "true" : "false");
  }
}

TEST(Scheduling, AWorkerStartsForARequestAndEndsAfterIt) {
  Scheduled s;
  s.m.schedule_pipeline(false);
  ASSERT_TRUE(eventually([&] { return s.pipeline_idle(); }));
  EXPECT_EQ(s.spans("pipeline.run").size(), 1u);
}

TEST(Scheduling, NothingWithoutModels) {
  background();
  orvex_testing::recorded_spans().take();
  Folder f;
  auto meta = f.meta();
  meta.config = memory_domain::config::MemoryConfig::unconfigured();
  auto m = Memory::create(f.made(), f.llm, meta);
  ASSERT_TRUE(m);
  m->schedule_pipeline(true);
  m->schedule_turn_summaries("conv");
  {
    std::lock_guard lock(m->inner()->background_mu);
    EXPECT_FALSE(m->inner()->background.worker);
    EXPECT_FALSE(m->inner()->background.requested);
  }
  {
    std::lock_guard lock(m->inner()->summaries_mu);
    EXPECT_FALSE(m->inner()->summaries.worker);
    EXPECT_TRUE(m->inner()->summaries.conversations.empty());
  }
}

TEST(Scheduling, SummariesRunNewestFirstOncePerConversation) {
  Scheduled s;
  // A finished turn in the first conversation keeps the worker at the model's gate.
  s.say("what is tea");
  s.say("a drink", Speaker::Assistant);
  commit(s.m, payload::ConversationStarted{"A", "live", {}, {}});
  const std::string a = s.m.state().read([](const auto& st) { return st.conversations.back().id; });
  commit(s.m, payload::ConversationStarted{"B", "live", {}, {}});
  const std::string b = s.m.state().read([](const auto& st) { return st.conversations.back().id; });
  s.model->gated = true;
  s.model->otherwise([](const memory_llm::LlmRequest&) {
    memory_llm::LlmResponse r;
    r.text = R"({"summaries":[{"turn":1,"summary":"asked what tea is"}]})";
    return r;
  });
  s.m.schedule_turn_summaries(s.conv);
  ASSERT_TRUE(eventually([&] { return s.model->waiting.load() == 1; }));
  for (const auto& id : {a, b, a}) s.m.schedule_turn_summaries(id);
  {
    std::lock_guard lock(s.m.inner()->summaries_mu);
    EXPECT_EQ(s.m.inner()->summaries.conversations, (std::vector<std::string>{a, b}));
  }
  const auto state_file = std::filesystem::last_write_time(s.path / "state.json");
  s.model->gated = false;
  ASSERT_TRUE(s.model->gate.try_send(1));
  ASSERT_TRUE(eventually([&] { return s.summaries_idle(); }));
  const auto runs = s.spans("summariser.run");
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(field(runs[0], "conversation_id"), s.conv);
  EXPECT_EQ(field(runs[0], "turns"), "1");
  EXPECT_EQ(field(runs[1], "conversation_id"), b);
  EXPECT_EQ(field(runs[1], "turns"), "0");
  EXPECT_EQ(field(runs[2], "conversation_id"), a);
  EXPECT_EQ(s.events("turn.summarised"),
            std::vector<std::string>{R"({"conversation_id":")" + s.conv + R"(","turns":[1]})"});
  EXPECT_NE(std::filesystem::last_write_time(s.path / "state.json"), state_file);
}

TEST(Scheduling, AFailedRunBecomesTheLastError) {
  Scheduled s;
  for (int i = 0; i < 4; ++i) s.say("hello " + std::to_string(i));
  s.model->gated = true;
  s.m.schedule_pipeline(false);
  ASSERT_TRUE(eventually([&] { return s.model->waiting.load() == 1; }));
  s.m.schedule_pipeline(false);
  // The next run finds the memory's model access disconnected.
  ASSERT_TRUE(s.wait(s.m.set_config(memory_domain::config::MemoryConfig::unconfigured())));
  s.model->gated = false;
  ASSERT_TRUE(s.model->gate.try_send(1));
  ASSERT_TRUE(eventually([&] { return s.pipeline_idle(); }));
  const std::string text = "Connect model access before processing this memory";
  EXPECT_EQ(*s.m.summary().string_at("last_error"), text);
  EXPECT_EQ(s.events("stage.failed"), std::vector<std::string>{R"({"stage":"pipeline","error":")" + text + R"("})"});
}

TEST(Scheduling, ResumingAfterAStopSchedulesWhatTheLedgerStillOwes) {
  Scheduled s;
  s.say("what is tea");
  s.say("a drink", Speaker::Assistant);
  commit(s.m, payload::ConversationStarted{"Summed", "live", {}, {}});
  s.model->otherwise([](const memory_llm::LlmRequest& r) {
    memory_llm::LlmResponse answer;
    answer.text = r.stage == "summariser" ? R"({"summaries":[{"turn":1,"summary":"asked what tea is"}]})"
                                          : R"({"observations":[]})";
    return answer;
  });
  s.m.resume();
  ASSERT_TRUE(eventually([&] { return s.pipeline_idle() && s.summaries_idle(); }));
  const auto spans = orvex_testing::recorded_spans().take();
  std::vector<std::string> summarised;
  std::size_t runs = 0;
  for (const auto& span : spans) {
    if (span.name == "summariser.run") summarised.push_back(*field(span, "conversation_id"));
    if (span.name == "pipeline.run") ++runs;
  }
  EXPECT_EQ(summarised, std::vector<std::string>{s.conv});  // the other has no turn to summarise
  EXPECT_EQ(runs, 1u);
  EXPECT_EQ(s.m.state().read([](const auto& st) { return st.turn_summaries.size(); }), 1u);
}

// A conversation ended during its consolidation keeps messages fewer than the observer's
// threshold: the run after the restart has to be the forced one the stop cut short.
TEST(Scheduling, ResumingTakesUpTheConsolidationOfAnEndedConversation) {
  struct Row {
    const char* name;
    bool consolidates;        // the memory consolidates at the end of a conversation
    bool observed_before;     // the consolidation observed the messages before the stop
    const char* label;        // of the run after the restart
    bool observed_after;
  };
  for (const Row& row : {Row{"cut short", true, false, "Some(consolidation)", true},
                         Row{"finished", true, true, "None", true},
                         Row{"not consolidating", false, false, "None", false}}) {
    SCOPED_TRACE(row.name);
    Scheduled s;
    auto config = s.m.config();
    config.thresholds.observe_after_messages = 16;
    config.thresholds.consolidate_on_conversation_end = row.consolidates;
    ASSERT_TRUE(s.wait(s.m.set_config(config)));
    s.say("I live in Paris these days.");
    s.say("Noted.", Speaker::Assistant);
    const auto ids = s.m.state().read([](const auto& st) {
      std::vector<std::string> out;
      for (const auto& m : st.messages) out.push_back(m.id);
      return out;
    });
    if (row.observed_before) commit(s.m, payload::Observations{ids, {}});
    commit(s.m, payload::ConversationChanged{s.conv, {}, {}, {}, memory_domain::models::ConversationStatus::Ended});
    orvex_testing::recorded_spans().take();

    s.m.resume();
    ASSERT_TRUE(eventually([&] { return s.pipeline_idle() && s.summaries_idle(); }));
    const auto runs = s.spans("pipeline.run");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(field(runs[0], "label"), row.label);
    EXPECT_EQ(s.m.state().read([](const auto& st) { return st.unobserved_in(std::nullopt).empty(); }),
              row.observed_after);
  }
}

TEST(Scheduling, ARequestWhileAWorkerEndsIsRun) {
  Scheduled s;
  std::mutex mu;
  std::condition_variable cv;
  int ending = 0;
  int released = 0;
  int returned = 0;
  s.m.inner()->worker_ending_for_tests = [&] {
    std::unique_lock lock(mu);
    const int mine = ++ending;
    cv.notify_all();
    cv.wait(lock, [&] { return released >= mine; });
    ++returned;
    cv.notify_all();
  };
  s.m.schedule_pipeline(false);
  for (int round = 1; round <= 10000; ++round) {
    {
      std::unique_lock lock(mu);
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return ending == round; })) << round;
    }
    // The worker has let go of its slot and is held before its end: this request needs a new one.
    s.m.schedule_pipeline(false);
    {
      std::lock_guard lock(mu);
      released = round;
    }
    cv.notify_all();
  }
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return ending == 10001; }));
    released = 10001;
  }
  cv.notify_all();
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return returned == 10001; }));
  }
  ASSERT_TRUE(eventually([&] { return s.pipeline_idle(); }));
  EXPECT_EQ(s.spans("pipeline.run").size(), 10001u);
}

}  // namespace
}  // namespace memory_service::memory
