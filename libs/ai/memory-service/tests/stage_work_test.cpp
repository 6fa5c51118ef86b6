// The stage-work journal over a memory-bound model whose answers the test releases: reuse of an
// answered call, the uncertain outcome of a failed one, one call at a time, and no journal
// without an account binding.
#include "libs/ai/memory-service/stage_work.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/ai/memory-service/tests/crash_fixture.h"
#include "libs/ai/memory-service/tests/memory_fixture.h"
#include "libs/testing/eventually.h"

namespace memory_service::memory::stage_work {
namespace {

using memory_llm::LlmError;
using memory_llm::LlmRequest;
using orvexcode_message::attempt_record::Phase;
using testing::Folder;
using testing::GatedProvider;

// A memory whose state holds its account binding (recorded by a reply's attempt).
struct Bound : Folder {
  std::shared_ptr<GatedProvider> model = GatedProvider::make();
  Memory memory = created();
  memory_llm::MemoryScope scope;

  Bound() {
    auto bound = crash::bind(memory);
    EXPECT_TRUE(bound) << bound.error();
    if (bound) scope = *bound;
  }
  std::shared_ptr<memory_llm::LlmProvider> journalled() {
    return journal(memory, model->for_memory(scope), memory.config(), scope);
  }
  LlmRequest request(std::string text) const { return crash::stage_request(memory.config(), std::move(text)); }
  memory_llm::Result<memory_llm::LlmResponse> call(memory_llm::LlmProvider& p, const LlmRequest& r,
                                                   orvex_testing::LoggingObserver& observer) {
    return wait(p.complete_streaming_checked(r, observer));
  }
  std::vector<Phase> phases() const {
    return memory.state().read([](const auto& s) {
      std::vector<Phase> out;
      for (const auto& [id, work] : s.stage_work) out.push_back(work.phase);
      return out;
    });
  }
  std::size_t nodes() { return kinds().size(); }
};

memory_llm::LlmResponse answer(std::string text) {
  memory_llm::LlmResponse r;
  r.text = std::move(text);
  r.model = "gpt-6.1-sol";
  r.usage = {10, 4, 1};
  return r;
}

TEST(StageJournal, AnAnsweredRequestIsReused) {
  Bound b;
  auto journal = b.journalled();
  b.model->reply(answer("{\"ok\":true}"));
  const auto request = b.request("first");
  orvex_testing::LoggingObserver first;
  auto one = b.call(*journal, request, first);
  ASSERT_TRUE(one) << one.error().message;
  EXPECT_EQ(b.phases(), std::vector<Phase>{Phase::Completed});

  auto receiver = b.memory.events()->subscribe();
  orvex_testing::LoggingObserver second;
  auto two = b.call(*journal, request, second);
  ASSERT_TRUE(two) << two.error().message;
  EXPECT_EQ(*two, *one);
  EXPECT_EQ(b.model->calls(), 1u);
  EXPECT_EQ(second.log, (std::vector<std::string>{"checkpoint", "checkpoint", "checkpoint", "observe:{\"ok\":true}"}));
  auto reused = receiver.try_recv();
  ASSERT_TRUE(reused);
  EXPECT_EQ(reused->type, "stage.work_reused");
  const std::string work_id = b.memory.state().read([](const auto& s) { return s.stage_work.begin()->first; });
  EXPECT_EQ(orvex_json::to_string(orvex_json::Value(reused->payload)), "{\"work_id\":\"" + work_id + "\"}");

  // An empty answer is observed by checkpoints only.
  b.model->reply(answer(""));
  orvex_testing::LoggingObserver empty;
  ASSERT_TRUE(b.call(*journal, b.request("empty"), empty));
  EXPECT_EQ(empty.log, (std::vector<std::string>{"checkpoint", "checkpoint", "checkpoint"}));
}

TEST(StageJournal, AFailedCallIsInterruptedAndNothingNewIsAdmittedAfter) {
  Bound b;
  auto journal = b.journalled();
  b.model->fail(LlmError::unavailable(std::string(5000, 'x')));
  orvex_testing::LoggingObserver observer;
  auto failed = b.call(*journal, b.request("first"), observer);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), LlmError::unavailable(std::string(5000, 'x')));
  const auto work = b.memory.state().read([](const auto& s) { return s.stage_work.begin()->second; });
  EXPECT_EQ(work.phase, Phase::Interrupted);
  EXPECT_EQ(*work.error, std::string(kUncertain) + std::string(kUncertainChars, 'x'));

  const std::size_t before = b.nodes();
  auto refused = b.call(*journal, b.request("second"), observer);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, LlmError::Kind::Unavailable);
  EXPECT_EQ(refused.error().message,
            std::string(kNotRetained) +
                "invalid memory change: Memory processing has an uncertain request and requires explicit recovery");
  EXPECT_EQ(b.nodes(), before);
  EXPECT_EQ(b.model->calls(), 1u);

  // The same request again: its work is interrupted, and it is not repeated.
  auto again = b.call(*journal, b.request("first"), observer);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), LlmError::rejected(std::string(kNotRepeated)));
}

TEST(StageJournal, TwoCallsAtOnceRunInTurn) {
  Bound b;
  b.model->gated = true;
  b.model->otherwise([](const LlmRequest& r) { return answer("re: " + r.messages.at(0).content); });
  auto journal = b.journalled();
  const auto first_request = b.request("first");
  const auto second_request = b.request("second");
  orvex_testing::LoggingObserver first_observer, second_observer;
  auto first = orvex_engine::spawn(b.engine, journal->complete_streaming_checked(first_request, first_observer));
  ASSERT_TRUE(orvex_testing::eventually([&] { return b.model->waiting.load() == 1; }));
  auto second = orvex_engine::spawn(b.engine, journal->complete_streaming_checked(second_request, second_observer));
  ASSERT_TRUE(orvex_testing::eventually([&] { return b.phases().size() == 2; }));
  EXPECT_EQ(b.phases(), (std::vector<Phase>{Phase::Running, Phase::Queued}));

  ASSERT_TRUE(b.model->gate.try_send(1));
  ASSERT_TRUE(orvex_testing::eventually([&] { return b.phases() == std::vector<Phase>{Phase::Completed, Phase::Running}; }));
  ASSERT_TRUE(orvex_testing::eventually([&] { return b.model->waiting.load() == 1; }));
  ASSERT_TRUE(b.model->gate.try_send(2));
  auto one = first.get();
  auto two = second.get();
  ASSERT_TRUE(one && two);
  EXPECT_EQ(one->text, "re: first");
  EXPECT_EQ(two->text, "re: second");
  EXPECT_EQ(b.phases(), (std::vector<Phase>{Phase::Completed, Phase::Completed}));
}

TEST(StageJournal, NoBindingNoJournalAndStatusAndModelsPassThrough) {
  Bound b;
  const std::size_t before = b.nodes();
  memory_llm::MemoryScope unbound{b.memory.id(), std::nullopt};
  auto plain = journal(b.memory, b.model, b.memory.config(), unbound);
  EXPECT_EQ(plain.get(), b.model.get());
  b.model->reply(answer("x"));
  orvex_testing::LoggingObserver observer;
  ASSERT_TRUE(b.call(*plain, b.request("q"), observer));
  EXPECT_EQ(b.nodes(), before);

  auto journalled = b.journalled();
  EXPECT_NE(journalled.get(), b.model.get());
  EXPECT_EQ(orvex_json::to_string(b.wait(journalled->status())), "\"gated status\"");
  EXPECT_EQ(b.wait(journalled->models()), (std::vector<std::string>{"m1", "m2"}));
  EXPECT_EQ(b.nodes(), before);
}

}  // namespace
}  // namespace memory_service::memory::stage_work
