// A memory created through the service over the real model binding (the OpenAI-compatible adapter
// on a chat-completions stand-in on 127.0.0.1), fed 20 turns with `record` and nothing else: the
// background work alone brings it to observations, reflections, an entity page and turn summaries.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "libs/agent/provider/orvexcode-provider/openai_compatible.h"
#include "libs/agent/provider/orvexcode-provider/registry.h"
#include "libs/ai/memory-provider-orvex/provider.h"
#include "libs/ai/memory-service/conversations.h"
#include "libs/ai/memory-service/service.h"
#include "libs/ai/memory-service/tests/learning_fixture.h"
#include "libs/ai/memory-service/tests/memory_fixture.h"
#include "libs/platform/clock/clock.h"
#include "libs/testing/eventually.h"
#include "libs/testing/fake_model_endpoint.h"
#include "libs/testing/scripted_server.h"

namespace memory_service {
namespace {

TEST(MemoryEndToEnd, TwentyRecordedTurnsLearnInTheBackground) {
  testing::background_engine();
  orvex_testing::ScriptedServer server;
  orvex_testing::FakeModelEndpoint endpoint(server);
  learning::script(endpoint);

  orvex_testing::TempDir dir;
  orvex_clock::SystemClock clock;
  auto catalog = memory_storage::catalog::FsCatalog::create(dir.path(), clock);
  ASSERT_TRUE(catalog);
  service::MemoryService service(*catalog, learning::registry(server), {dir.path() / "imports", {}, {}}, dir.path());
  auto m = service.create_reserved(learning::meta("mem1"));
  ASSERT_TRUE(m) << m.error().to_string();
  auto receiver = m->events()->subscribe();
  orvex_engine::Engine engine(2);
  auto conversation = orvex_engine::block_on(engine, m->start_conversation(std::nullopt));
  ASSERT_TRUE(conversation) << conversation.error().to_string();

  const memory::external::ReplyAuthor author{"agent", "orvex", "fake-model"};
  std::vector<std::string> recorded;
  for (int turn = 1; turn <= 20; ++turn) {
    auto question = memory::external::user_text(conversation->id, author, "My sister Mira Holt visits, day " + std::to_string(turn));
    const std::string qid(std::get<orvexcode_message::session_record::UserMessage>(question.message).id);
    auto answer = memory::external::reply_text(conversation->id, qid, author, "How nice, day " + std::to_string(turn));
    auto done = orvex_engine::block_on(engine, m->record(conversation->id, {{question, true}, {answer, false}}));
    ASSERT_TRUE(done) << done.error().to_string();
    for (const auto& message : done->find("messages")->as_array()) recorded.push_back(*message.string_at("id"));
  }
  ASSERT_TRUE(orvex_testing::eventually([&] {
    const bool idle = [&] {
      std::scoped_lock lock(m->inner()->background_mu, m->inner()->summaries_mu);
      return !m->inner()->background.worker && !m->inner()->background.requested && !m->inner()->summaries.worker;
    }();
    return idle;  // the last record's requests were made before it returned
  }));

  EXPECT_TRUE(m->summary().find("last_error")->is_null()) << orvex_json::to_string(m->summary());
  m->state().read([&](const auto& s) {
    EXPECT_EQ(s.messages.size(), 40u);
    EXPECT_LT(s.unobserved_in(std::nullopt).size(), 4u);  // fewer than a batch may wait for the next turn
    EXPECT_FALSE(s.observations.empty());
    EXPECT_FALSE(s.reflections.empty());
    const auto* page = s.wiki.page("people/mira-holt");
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->claims.empty());
    EXPECT_FALSE(s.turn_summaries.empty());
    // The model usage is booked on the messages the passes ran for.
    EXPECT_TRUE(std::any_of(s.messages.begin(), s.messages.end(), [](const auto& msg) { return msg.usage.has_value(); }));
  });
  std::vector<std::string> types;
  while (auto e = receiver.try_recv()) {
    // The summariser's calls run beside the pipeline with no stage events of their own.
    const auto* stage = e->payload.find("stage");
    if (e->type == "llm.call" && stage != nullptr && stage->is_string() && stage->as_string() == "summariser") continue;
    types.push_back(e->type);
  }
  const auto first = [&](std::string_view type) { return std::find(types.begin(), types.end(), type) - types.begin(); };
  EXPECT_LT(first("message.added"), first("turn.snapshot"));
  EXPECT_LT(first("turn.snapshot"), first("stage.started"));
  EXPECT_LT(first("stage.started"), first("llm.call"));
  EXPECT_LT(first("llm.call"), static_cast<std::ptrdiff_t>(types.size()));
}

}  // namespace
}  // namespace memory_service
