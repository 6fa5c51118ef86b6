// Conversations and external turns on memories made by commits: titles, ending with one forced
// consolidation, recording refused or recorded with its snapshot, and the conversation a chat
// record continues.
#include "libs/ai/memory-service/conversations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/ai/memory-service/memory.h"
#include "libs/ai/memory-service/tests/crash_fixture.h"
#include "libs/ai/memory-service/tests/memory_fixture.h"
#include "libs/testing/eventually.h"
#include "libs/testing/recorded_spans.h"

namespace memory_service::memory {
namespace {

using memory_domain::models::ConversationStatus;
using orvex_testing::eventually;
using testing::commit;
using testing::Folder;
namespace payload = memory_domain::dag::payload;

struct Talks : Folder {
  Memory m = make();
  orvex_engine::Broadcast<memory_domain::events::Event>::Receiver receiver = m.events()->subscribe();

  Memory make() {
    testing::background_engine();
    llm->otherwise([](const memory_llm::LlmRequest& r) {
      memory_llm::LlmResponse answer;
      answer.text = r.stage == "summariser" ? R"({"summaries":[]})" : R"({"observations":[]})";
      return answer;
    });
    return created();
  }
  std::string started(std::string title, std::string source = "live") {
    commit(m, payload::ConversationStarted{std::move(title), std::move(source), {}, {}});
    return m.state().read([](const auto& s) { return s.conversations.back().id; });
  }
  std::vector<std::string> types() {
    std::vector<std::string> out;
    while (auto e = receiver.try_recv()) out.push_back(e->type);
    return out;
  }
  ConversationStatus status(const std::string& id) const {
    return m.state().read([&](const auto& s) { return s.conversation(std::string_view(id))->status; });
  }
  std::size_t runs() {
    std::size_t n = 0;
    for (const auto& s : orvex_testing::recorded_spans().take()) n += s.name == "pipeline.run" ? 1 : 0;
    return n;
  }
};

TEST(Conversations, TitlesOfANewConversation) {
  struct Row {
    std::optional<std::string> title;
    const char* expected;
  };
  for (const Row& row : {Row{std::nullopt, "Chat 3"}, Row{std::string("   "), "Chat 3"}, Row{std::string(" Mine "), " Mine "}}) {
    Talks t;
    t.started("one");
    t.started("two");
    t.started("imported", "import");
    auto c = t.wait(t.m.start_conversation(row.title));
    ASSERT_TRUE(c) << c.error().to_string();
    EXPECT_EQ(c->title, row.expected);
    EXPECT_EQ(c->source, "live");
    EXPECT_EQ(t.m.state().read([](const auto& s) {
      return std::count_if(s.conversations.begin(), s.conversations.end(),
                           [](const auto& x) { return x.status == ConversationStatus::Active; });
    }), 1);
  }
}

TEST(Conversations, EndingSchedulesOneForcedRunOnlyWhenItEndedAny) {
  auto& spans = orvex_testing::recorded_spans();
  Talks t;
  spans.take();
  ASSERT_TRUE(t.wait(t.m.start_conversation(std::string("first"))));
  EXPECT_EQ(t.types(), std::vector<std::string>{"conversation.started"});  // nothing was active
  EXPECT_TRUE(testing::pipeline_idle(t.m));

  const auto kept = t.started("kept");
  t.started("two");
  t.started("three");
  ASSERT_TRUE(t.wait(t.m.end_active(kept)));
  EXPECT_EQ(t.status(kept), ConversationStatus::Active);
  EXPECT_EQ(t.types(), (std::vector<std::string>{"conversation.ended", "conversation.ended", "conversation.ended"}));
  ASSERT_TRUE(eventually([&] { return testing::pipeline_idle(t.m); }));
  const auto recorded = spans.take();
  std::vector<std::string> labels;
  for (const auto& s : recorded) {
    if (s.name != "pipeline.run") continue;
    for (const auto& [k, v] : s.fields)
      if (k == "label" && v) labels.push_back(orvex_span::value_text(*v));
  }
  EXPECT_EQ(labels, std::vector<std::string>{"Some(consolidation)"});
}

TEST(Conversations, RecordingIsRefusedOutsideALiveConversationOrWhileAnswering) {
  Talks t;
  const auto imported = t.started("imported", "import");
  const auto before = t.kinds().size();
  auto refused = t.wait(t.m.record(imported, {{external::user_text(imported, {"a", "p", "m"}, "hi"), true}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ServiceError::bad_request(std::string(chat::kNeedsLive)));
  auto missing = t.wait(t.m.record("conv_missing", {}));
  EXPECT_EQ(missing.error(), ServiceError::bad_request(std::string(chat::kNeedsLive)));
  EXPECT_EQ(t.kinds().size(), before);

  ASSERT_TRUE(crash::bind(t.m));  // a reply's attempt, still running
  const std::string live = t.m.state().read([](const auto& s) { return s.conversations.back().id; });
  auto answering = t.wait(t.m.record(live, {}));
  ASSERT_FALSE(answering);
  EXPECT_EQ(answering.error(), ServiceError::bad_request(std::string(chat::kAnswering)));
}

TEST(Conversations, RecordingCommitsAnnouncesSnapshotsAndSchedules) {
  auto& spans = orvex_testing::recorded_spans();
  Talks t;
  const auto conv = t.started("Talk");
  t.types();
  spans.take();
  auto empty = t.wait(t.m.record(conv, {}));
  ASSERT_TRUE(empty) << empty.error().to_string();
  ASSERT_TRUE(eventually([&] { return testing::pipeline_idle(t.m); }));
  EXPECT_EQ(t.m.store()->snapshot_index().back().label, "turn 0 \u00b7 Talk");
  EXPECT_GE(t.runs(), 1u);

  const external::ReplyAuthor author{"agent", "provider", "model"};
  auto question = external::user_text(conv, author, "what is tea");
  const std::string question_id(std::get<orvexcode_message::session_record::UserMessage>(question.message).id);
  auto answer = external::reply_text(conv, question_id, author, "a drink");
  EXPECT_EQ(question.parts.size(), 1u);
  EXPECT_EQ(answer.parts.size(), 1u);
  auto recorded = t.wait(t.m.record(conv, {{question, true}, {answer, false}}));
  ASSERT_TRUE(recorded) << recorded.error().to_string();
  EXPECT_EQ(*recorded->string_at("conversation_id"), conv);
  ASSERT_EQ(recorded->find("messages")->as_array().size(), 2u);
  EXPECT_EQ(*recorded->find("messages")->as_array()[1].string_at("content"), "a drink");
  auto types = t.types();  // the background work's events follow
  types.resize(std::min<std::size_t>(types.size(), 4));
  EXPECT_EQ(types, (std::vector<std::string>{"turn.snapshot", "message.added", "message.added", "turn.snapshot"}));
  EXPECT_EQ(t.m.store()->snapshot_index().back().label, "turn 1 \u00b7 Talk");
  EXPECT_EQ(t.m.events()->turn(), 1u);
  ASSERT_TRUE(eventually([&] { return testing::pipeline_idle(t.m); }));
}

TEST(Conversations, Merged) {
  const auto base = orvex_json::read(R"({"a":1,"b":2})").value();
  EXPECT_EQ(orvex_json::to_string(chat::merged(base, orvex_json::Value(3))), R"({"a":1,"b":2})");
  EXPECT_EQ(orvex_json::to_string(chat::merged(orvex_json::Value(3), base)), "3");
  EXPECT_EQ(orvex_json::to_string(chat::merged(base, orvex_json::read(R"({"b":5,"c":6})").value())),
            R"({"a":1,"b":5,"c":6})");
}

TEST(Conversations, TheConversationAChatRecordContinues) {
  Talks t;
  // Continue or new: a new untitled one in a memory without any, then that one.
  auto first = t.wait(t.m.live_conversation(Memory::ContinueOrNew{}));
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(first->title, "Chat 1");
  auto again = t.wait(t.m.live_conversation(Memory::ContinueOrNew{}));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, first->id);
  // New.
  auto fresh = t.wait(t.m.live_conversation(Memory::NewConversation{}));
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh->id, first->id);
  EXPECT_EQ(t.status(first->id), ConversationStatus::Ended);
  // A given id: missing, imported, or ended and reopened.
  auto missing = t.wait(t.m.live_conversation(Memory::GivenConversation{"conv_x"}));
  EXPECT_EQ(missing.error(), ServiceError::not_found("conversation conv_x not found"));
  const auto imported = t.started("imported", "import");
  auto read_only = t.wait(t.m.live_conversation(Memory::GivenConversation{imported}));
  EXPECT_EQ(read_only.error(), ServiceError::bad_request(std::string(chat::kReadOnly)));
  t.types();
  auto reopened = t.wait(t.m.live_conversation(Memory::GivenConversation{first->id}));
  ASSERT_TRUE(reopened) << reopened.error().to_string();
  EXPECT_EQ(reopened->status, ConversationStatus::Active);
  EXPECT_EQ(t.status(first->id), ConversationStatus::Active);
  EXPECT_EQ(t.status(fresh->id), ConversationStatus::Ended);
  // The new one and the imported one (active since it was started) end; the given one reopens.
  EXPECT_EQ(t.types(), (std::vector<std::string>{"conversation.ended", "conversation.ended", "conversation.started"}));
  ASSERT_TRUE(eventually([&] { return testing::pipeline_idle(t.m); }));
}

}  // namespace
}  // namespace memory_service::memory
