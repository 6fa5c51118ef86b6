#include "desktop/chat/chat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "desktop/chat/record.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/json.h"

namespace orvex_chat::chat {
namespace {

using namespace std::chrono_literals;
using rurodi_model::model::AssistantMessage;
using rurodi_model::model::UserMessage;
using stamp::Actor;
using stamp::Surface;

Message user(std::string text) { return UserMessage{std::move(text)}; }

// The text a message carries.
std::string text_of(const Message& message) {
  if (const auto* u = std::get_if<UserMessage>(&message)) return u->content;
  if (const auto* a = std::get_if<AssistantMessage>(&message)) return a->content.value_or("");
  return "";
}

// The indices whose revision stamp moved between two readings (entries that appeared count).
std::vector<std::uint64_t> moved(const Revs& before, const Revs& after) {
  std::vector<std::uint64_t> out;
  for (std::size_t i = 0; i < after.per_message.size(); ++i) {
    if (i >= before.per_message.size() || before.per_message[i] != after.per_message[i]) out.push_back(i);
  }
  return out;
}

std::vector<std::uint64_t> range(std::uint64_t from, std::uint64_t to_inclusive) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t i = from; i <= to_inclusive; ++i) out.push_back(i);
  return out;
}

const ToolCall* open_call(const Chat& chat, std::uint64_t call_id, std::vector<ToolCall>& keep) {
  keep = chat.calls().open;
  auto it = std::find_if(keep.begin(), keep.end(), [&](const ToolCall& c) { return c.call_id == call_id; });
  return it == keep.end() ? nullptr : &*it;
}

constexpr std::uint64_t kStartMs = 1'800'000'000'000;

class ChatTest : public ::testing::Test {
 protected:
  std::shared_ptr<orvex_clock::ManualClock> clock =
      std::make_shared<orvex_clock::ManualClock>(orvex_clock::WallTime{} + std::chrono::milliseconds(kStartMs));
  Chat chat{clock};
  Stamp person = Stamp::person(Surface::Chat);
  Origin voice = stamp::host_call();

  std::uint64_t hear(std::string text) { return chat.push_stamped(user(std::move(text)), person); }
  std::shared_ptr<record::InMemory> attach_memory() {
    auto archive = std::make_shared<record::InMemory>();
    chat.attach_record(archive);
    return archive;
  }
};

TEST_F(ChatTest, StartsEmptyWithRevisionsAtTheClock) {
  EXPECT_EQ(chat.len(), 0u);
  EXPECT_EQ(chat.person_turn(), 0u);
  EXPECT_EQ(chat.person_turn_handler(), nullptr);
  EXPECT_EQ(chat.attached_record(), nullptr);
  const Revs revs = chat.revisions();
  EXPECT_EQ(revs.latest, kStartMs);
  EXPECT_EQ(revs.reset_at, kStartMs);
  EXPECT_TRUE(revs.per_message.empty());
}

TEST_F(ChatTest, ClearStartsTheIndicesAgainAndForgetsWhatIsKeyedByThem) {
  EXPECT_EQ(hear("one"), 0u);
  EXPECT_EQ(hear("two"), 1u);
  const std::uint64_t running = chat.begin(1, "run", "wm.x()", person);
  const std::uint64_t done = chat.begin(1, "run", "wm.y()", person);
  chat.finish_spoken_call(done, record::Outcome::value(orvex_json::Value(1)));
  chat.record_exchange(2, "fast", orvex_json::Value("request"));
  chat.record_usage(1, usage::Timing{std::nullopt, 10, 1, 2}, usage::ContextUse{{}, 0, 100, 50});
  chat.attach(Attachment{"image/png", "QUJD"}, "shot", person);

  chat.clear();

  EXPECT_EQ(chat.len(), 0u);
  EXPECT_EQ(hear("again"), 0u);
  EXPECT_EQ(chat.len(), 1u);
  EXPECT_EQ(chat.window().first_index, 0u);
  EXPECT_FALSE(chat.request_involving(0).has_value());  // the old conversation's request is gone
  EXPECT_TRUE(chat.usage().timings.empty());
  EXPECT_FALSE(chat.usage().context.has_value());
  EXPECT_TRUE(chat.attachment_notes().empty());
  EXPECT_TRUE(chat.take_attachments().empty());
  EXPECT_EQ(chat.revisions().per_message.size(), 1u);

  // The running call waits in `orphaned` for its late outcome; the finished one is gone.
  Calls calls = chat.calls();
  EXPECT_TRUE(calls.open.empty());
  ASSERT_EQ(calls.orphaned.size(), 1u);
  EXPECT_EQ(calls.orphaned[0].call_id, running);
  chat.finish_spoken_call(running, record::Outcome::failed("late"));
  EXPECT_TRUE(chat.calls().orphaned.empty());
  // Call ids keep counting.
  EXPECT_EQ(chat.begin(kNoIndex, "next", "", person), 2u);
}

TEST_F(ChatTest, SayRecordsByActor) {
  struct Case {
    const char* name;
    Stamp stamp;
    bool assistant_message;
    bool marks_calls;
  } cases[] = {
      {"assistant", Stamp::assistant(voice), true, true},
      {"on call", Stamp::on_call(), true, true},
      {"person", person, false, false},
      {"transcript user", Stamp::transcript("user", voice), false, false},
      {"no actor", Stamp{}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chat.clear();
    const std::uint64_t call = chat.begin_spoken_call("run", "1", voice);
    chat.say("hello", c.stamp);
    const auto stamped = chat.snapshot_stamped();
    ASSERT_EQ(stamped.size(), 1u);
    EXPECT_EQ(std::holds_alternative<AssistantMessage>(stamped[0].first), c.assistant_message);
    EXPECT_EQ(text_of(stamped[0].first), "hello");
    EXPECT_EQ(stamped[0].second, c.stamp);  // the role is not overridden
    std::vector<ToolCall> keep;
    const ToolCall* opened = open_call(chat, call, keep);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->at, c.marks_calls ? 0u : kNoIndex);
  }
}

TEST_F(ChatTest, ASpokenCallGainsItsMessage) {
  auto archive = attach_memory();
  hear("open the notes");

  // No assistant message yet: the call belongs to none.
  const std::uint64_t call = chat.begin_spoken_call("open", "wm.window.open()", voice);
  std::vector<ToolCall> keep;
  const ToolCall* opened = open_call(chat, call, keep);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->at, kNoIndex);
  EXPECT_EQ(opened->stamp, Stamp::on_behalf(Actor::Assistant, voice));
  const Uuid call_uuid = opened->id;
  ASSERT_EQ(archive->waiting_calls().size(), 1u);

  // A message that does not mark calls leaves it waiting; the assistant's answer takes it.
  chat.record(user("note"), Role::Notice, false, person);
  chat.say("<say>Opening.</say>", Stamp::on_call());
  opened = open_call(chat, call, keep);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->at, 2u);
  const record::InMemory::State state = archive->state();
  ASSERT_EQ(state.said.size(), 3u);
  EXPECT_TRUE(state.said[1].calls.empty());
  EXPECT_EQ(state.said[2].calls, std::vector<Uuid>{call_uuid});
  EXPECT_EQ(state.said[1].stamp.role, Role::Notice);  // the given role replaces the stamp's
  EXPECT_TRUE(archive->waiting_calls().empty());
  ASSERT_EQ(archive->calls(2, 3).size(), 1u);

  // With an assistant message in the window, a spoken call belongs to the newest one.
  hear("and close it");
  const std::uint64_t second = chat.begin_spoken_call("close", "wm.window.close()", voice);
  opened = open_call(chat, second, keep);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->at, 2u);
  EXPECT_EQ(archive->calls(2, 3).back().message, chat.window().ids[2]);
}

TEST_F(ChatTest, FinishingACall) {
  auto archive = attach_memory();
  chat.say("answer", Stamp::on_call());
  const std::uint64_t call = chat.begin(0, "run", "1 + 1", person);
  const Revs before = chat.revisions();

  // An outcome of none appends nothing but still touches the call's message.
  chat.finish_spoken_call(call, record::Outcome::none());
  EXPECT_EQ(moved(before, chat.revisions()), std::vector<std::uint64_t>{0});
  ASSERT_EQ(archive->state().calls.size(), 1u);
  EXPECT_FALSE(archive->state().calls[0].finished.has_value());

  clock->advance(1500ms);
  chat.finish_spoken_call(call, record::Outcome::value(orvex_json::Value(2)));
  std::vector<ToolCall> keep;
  const ToolCall* done = open_call(chat, call, keep);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->outcome, record::Outcome::value(orvex_json::Value(2)));
  EXPECT_EQ(done->started_ms, static_cast<std::int64_t>(kStartMs));
  EXPECT_EQ(done->started, static_cast<std::int64_t>(kStartMs / 1000));
  EXPECT_EQ(done->finished_ms, static_cast<std::int64_t>(kStartMs + 1500));
  ASSERT_TRUE(archive->state().calls[0].finished.has_value());
  EXPECT_EQ(archive->state().calls[0].finished->outcome, record::Outcome::value(orvex_json::Value(2)));
  EXPECT_EQ(archive->state().calls[0].started, static_cast<std::int64_t>(kStartMs / 1000 * 1000));

  // An unknown call is ignored without a trace.
  const Revs quiet = chat.revisions();
  chat.finish_spoken_call(99, record::Outcome::failed("what"));
  EXPECT_EQ(chat.revisions(), quiet);
  EXPECT_EQ(archive->state().calls.size(), 1u);
}

TEST_F(ChatTest, RequestRecordsTouchTheMessagesTheyCover) {
  struct Step {
    std::uint64_t index;
    const char* name;
    std::vector<std::uint64_t> touched;
  };
  std::vector<Step> steps = {
      {5, "fast", range(0, 5)},   // the first record covers every message up to it
      {9, "fast", range(5, 9)},   // a later one covers those after the greatest before it
      {3, "fast", {3}},           // an earlier one only itself
      {9, "retry", {}},           // another part of a record already filed changes nothing
  };
  // Seventeen more, each covering itself and the one before: twenty in all.
  for (std::uint64_t i = 10; i <= 26; ++i) steps.push_back({i, "fast", {i - 1, i}});
  // The 21st evicts the oldest (at 5), whose messages then lose their record.
  steps.push_back({27, "fast", {5, 26, 27}});

  for (const Step& step : steps) {
    SCOPED_TRACE(step.index);
    const Revs before = chat.revisions();
    chat.record_exchange(step.index, step.name, orvex_json::Value(step.index));
    EXPECT_EQ(moved(before, chat.revisions()), step.touched);
  }
  EXPECT_FALSE(chat.request_at(5).has_value());
  const std::optional<orvex_json::Value> nine = chat.request_at(9);
  ASSERT_TRUE(nine.has_value());
  EXPECT_EQ(orvex_json::to_json(*nine), R"({"fast":9,"retry":9})");
}

TEST_F(ChatTest, RequestInvolvingFindsTheFirstRequestThatSawAMessage) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> filed;
    std::uint64_t asked;
    std::optional<std::uint64_t> answer;  // the index of the record answered
  } cases[] = {
      {"exact", {3, 7}, 3, 3},
      {"next later", {3, 7}, 4, 7},
      {"smallest later", {9, 3, 7}, 4, 7},
      {"nothing later", {3}, 4, std::nullopt},
      {"past the newest", {3, 7}, 8, std::nullopt},
      {"none filed", {}, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chat.clear();
    for (std::uint64_t i : c.filed) chat.record_exchange(i, "at", orvex_json::Value(i));
    const std::optional<orvex_json::Value> got = chat.request_involving(c.asked);
    ASSERT_EQ(got.has_value(), c.answer.has_value());
    if (c.answer) {
      EXPECT_EQ(orvex_json::to_json(*got), "{\"at\":" + std::to_string(*c.answer) + "}");
    }
  }
}

TEST_F(ChatTest, TheThirteenthAttachmentNoteEvictsTheFirst) {
  std::vector<std::uint64_t> notes;
  Revs before;
  for (int i = 0; i < 13; ++i) {
    hear("look " + std::to_string(i));
    before = chat.revisions();
    chat.attach(Attachment{"image/png", "QUJD" + std::to_string(i)}, "shot " + std::to_string(i), person);
    notes.push_back(chat.len() - 1);
  }
  // The new note's message and the evicted note's message move together.
  EXPECT_EQ(moved(before, chat.revisions()), (std::vector<std::uint64_t>{notes[0], notes[12]}));
  const std::vector<AttachmentNote> kept = chat.attachment_notes();
  ASSERT_EQ(kept.size(), 12u);
  EXPECT_EQ(kept.front(), (AttachmentNote{notes[1], "data:image/png;base64,QUJD1"}));
  EXPECT_EQ(kept.back().index, notes[12]);

  const auto stamped = chat.snapshot_stamped();
  EXPECT_EQ(text_of(stamped[notes[0]].first), "[Look at this image: shot 0]");
  EXPECT_EQ(stamped[notes[0]].second.role, Role::Notice);
  EXPECT_EQ(chat.take_attachments().size(), 13u);  // every image waits for the turn
  EXPECT_TRUE(chat.take_attachments().empty());
}

TEST_F(ChatTest, TheWindowIsTrimmedOnlyWithAnArchive) {
  struct Case {
    const char* name;
    bool archive;
    std::uint64_t first_index;
    std::size_t held;
  } cases[] = {
      {"archive", true, 251, 2000},
      {"none", false, 0, 2251},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Chat fresh(clock);
    if (c.archive) fresh.attach_record(std::make_shared<record::InMemory>());
    for (int i = 0; i < 2250; ++i) fresh.push_stamped(user("m" + std::to_string(i)), person);
    const std::uint64_t finished = fresh.begin(10, "old", "", person);
    fresh.finish_spoken_call(finished, record::Outcome::value(orvex_json::Value(true)));
    const std::uint64_t running = fresh.begin(20, "old", "", person);
    const std::uint64_t waiting = fresh.begin(kNoIndex, "loose", "", person);
    EXPECT_EQ(fresh.window().messages.size(), 2250u);

    EXPECT_EQ(fresh.push_stamped(user("m2250"), person), 2250u);
    const Window window = fresh.window();
    EXPECT_EQ(window.first_index, c.first_index);
    EXPECT_EQ(window.messages.size(), c.held);
    EXPECT_EQ(window.ids.size(), c.held);
    EXPECT_EQ(window.stamps.size(), c.held);
    EXPECT_EQ(text_of(window.messages.front()), "m" + std::to_string(c.first_index));
    EXPECT_EQ(fresh.len(), 2251u);

    std::vector<std::uint64_t> open;
    for (const ToolCall& call : fresh.calls().open) open.push_back(call.call_id);
    if (c.archive) {
      // A finished call of a trimmed message goes; a running one and a loose one stay.
      EXPECT_EQ(open, (std::vector<std::uint64_t>{running, waiting}));
    } else {
      EXPECT_EQ(open, (std::vector<std::uint64_t>{finished, running, waiting}));
    }
  }
}

TEST_F(ChatTest, ACallForATrimmedMessageTakesItsIdFromTheArchive) {
  auto archive = attach_memory();
  for (int i = 0; i < 2251; ++i) hear("m" + std::to_string(i));
  ASSERT_EQ(chat.window().first_index, 251u);
  chat.begin(5, "late", "", person);
  chat.begin(100000, "nowhere", "", person);
  const record::InMemory::State state = archive->state();
  ASSERT_EQ(state.calls.size(), 2u);
  EXPECT_EQ(state.calls[0].message, state.said[5].id);
  EXPECT_FALSE(state.calls[1].message.has_value());
}

TEST_F(ChatTest, UsageKeepsTheNewest500Timings) {
  for (std::uint64_t i = 0; i <= 500; ++i) {
    chat.record_usage(i, usage::Timing{std::nullopt, i, 0, 0},
                      i == 0 ? std::optional(usage::ContextUse{{}, 0, 1000, 800}) : std::nullopt);
  }
  usage::Usage held = chat.usage();
  EXPECT_EQ(held.timings.size(), 500u);
  EXPECT_EQ(held.timings.begin()->first, 1u);  // the 501st dropped the smallest index
  ASSERT_TRUE(held.context.has_value());       // none given later: the first is kept
  EXPECT_EQ(held.context->window, 1000u);

  const Revs before = chat.revisions();
  chat.record_usage(250, usage::Timing{std::nullopt, 7, 0, 0}, usage::ContextUse{{}, 0, 2000, 900});
  held = chat.usage();
  EXPECT_EQ(held.timings.size(), 500u);
  EXPECT_EQ(held.timings.at(250).ms, 7u);
  EXPECT_EQ(held.context->window, 2000u);
  EXPECT_EQ(moved(before, chat.revisions()), std::vector<std::uint64_t>{250});
}

TEST_F(ChatTest, RevisionsAndPersonTurnsIncreaseWhenTheClockStepsBack) {
  hear("one");
  const Revs first = chat.revisions();
  const std::uint64_t turn = chat.begin_person_turn();
  EXPECT_EQ(turn, kStartMs);
  EXPECT_EQ(chat.begin_person_turn(), kStartMs + 1);  // the same millisecond

  clock->advance(-1h);
  hear("two");
  const Revs second = chat.revisions();
  EXPECT_GT(second.latest, first.latest);
  EXPECT_GT(second.per_message[1], second.per_message[0]);
  EXPECT_EQ(chat.begin_person_turn(), kStartMs + 2);
  EXPECT_EQ(chat.person_turn(), kStartMs + 2);

  chat.clear();
  EXPECT_GT(chat.revisions().reset_at, second.latest);

  clock->advance(2h);  // the clock leads again
  EXPECT_EQ(chat.begin_person_turn(), kStartMs + 3'600'000);
}

TEST_F(ChatTest, TheHandlerSlotHandsOutTheStoredHandler) {
  auto handler = std::make_shared<const PersonTurn>();
  chat.set_person_turn(handler);
  EXPECT_EQ(chat.person_turn_handler(), handler);
  auto replacement = std::make_shared<const PersonTurn>();
  chat.set_person_turn(replacement);
  EXPECT_EQ(chat.person_turn_handler(), replacement);
  EXPECT_EQ(handler.use_count(), 1);  // the earlier one was released
}

// Eight threads record, begin and finish calls, take person-turn stamps and read, all at once,
// with an archive attached so that trimming and appends run under the locks too. A lock-order
// inversion would hang the test.
TEST(ChatConcurrencyTest, EightThreadsKeepTheWindowWhole) {
  auto clock = std::make_shared<orvex_clock::ManualClock>(orvex_clock::WallTime{} + std::chrono::milliseconds(kStartMs));
  Chat chat(clock);
  auto archive = std::make_shared<record::InMemory>();
  chat.attach_record(archive);
  constexpr int kThreads = 8;
  constexpr int kRounds = 400;
  std::vector<std::vector<std::uint64_t>> stamps(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const Stamp stamp = Stamp::person(Surface::Chat);
      for (int k = 0; k < kRounds; ++k) {
        const std::uint64_t index = chat.push_stamped(user(std::to_string(t)), stamp);
        const std::uint64_t call = chat.begin(index, "run", "x", stamp);
        const std::uint64_t spoken = chat.begin_spoken_call("say", "y", stamp::host_call());
        chat.say("done", Stamp::on_call());
        chat.finish_spoken_call(call, record::Outcome::value(orvex_json::Value(k)));
        chat.finish_spoken_call(spoken, record::Outcome::none());
        stamps[t].push_back(chat.begin_person_turn());
        chat.record_exchange(index, "fast", orvex_json::Value(k));
        if (k % 50 == 0) {
          const Window window = chat.window();
          EXPECT_EQ(window.messages.size(), window.ids.size());
          EXPECT_EQ(window.messages.size(), window.stamps.size());
          chat.page(index > 600 ? index - 600 : 0, index);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(chat.len(), 2u * kThreads * kRounds);
  EXPECT_EQ(archive->len(), chat.len());
  const Window window = chat.window();
  EXPECT_EQ(window.messages.size(), window.ids.size());
  EXPECT_EQ(window.messages.size(), window.stamps.size());
  EXPECT_EQ(window.len(), chat.len());

  std::vector<std::uint64_t> all;
  for (const auto& own : stamps) {
    EXPECT_TRUE(std::is_sorted(own.begin(), own.end()));
    EXPECT_EQ(std::adjacent_find(own.begin(), own.end()), own.end());
    all.insert(all.end(), own.begin(), own.end());
  }
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());  // distinct across threads
  EXPECT_EQ(all.front(), kStartMs);
  EXPECT_EQ(all.back(), kStartMs + all.size() - 1);
}

}  // namespace
}  // namespace orvex_chat::chat
