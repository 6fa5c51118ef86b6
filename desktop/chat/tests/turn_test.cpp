#include "desktop/chat/turn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/chat/jobs.h"
#include "desktop/telemetry/latency.h"
#include "desktop/telemetry/trace.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "desktop/chat/testing/fake_chat_core.h"
#include "libs/testing/json.h"

namespace orvex_chat::chat::turn {
namespace {

using orvex_engine::Engine;
using orvex_engine::Task;
using orvex_json::Value;
using orvex_telemetry::latency::Timeline;
using orvex_testing::FakeChatCore;
using orvex_testing::json;
using stamp::Entry;

// An archive that keeps nothing and counts the flushes asked of it.
class CountingArchive final : public record::Record {
 public:
  void append(record::Entry) override {}
  std::uint64_t len() const override { return 0; }
  std::vector<record::Said> messages(std::uint64_t, std::uint64_t) const override { return {}; }
  std::vector<record::Call> calls(std::uint64_t, std::uint64_t) const override { return {}; }
  std::vector<record::Call> waiting_calls() const override { return {}; }
  std::optional<record::Outcome> call_result(const Uuid&) const override { return std::nullopt; }
  std::optional<std::uint64_t> observed_upto() const override { return std::nullopt; }
  std::optional<std::string> problem() const override { return trouble; }
  std::uint64_t held() const override { return holding; }
  std::expected<void, std::string> flush() override {
    ++flushes;
    return {};
  }
  std::atomic<int> flushes{0};
  std::optional<std::string> trouble;  // the problem it reports
  std::uint64_t holding = 0;           // entries it holds unwritten
};

// What one call of the handler was given.
struct Heard {
  core::ChatCore* core = nullptr;
  std::string text;
  Entry entry = Entry::Person;
  bool voice = false;
  std::shared_ptr<Timeline> timeline;
  std::optional<orvex_telemetry::trace::TraceCtx> trace;
};

Task<TurnResult> answer_with(TurnResult answer, std::shared_ptr<core::ChatCore> core, std::string text, Entry entry,
                             bool voice, std::shared_ptr<Timeline> timeline, std::shared_ptr<std::vector<Heard>> heard) {
  heard->push_back(Heard{core.get(), std::move(text), entry, voice, std::move(timeline),
                         orvex_telemetry::trace::current()});
  co_return answer;
}

// A handler answering `answer` at once and noting what it was given.
PersonTurnHandler handler_answering(TurnResult answer, std::shared_ptr<std::vector<Heard>> heard) {
  return std::make_shared<const PersonTurn>(
      [answer = std::move(answer), heard](std::shared_ptr<core::ChatCore> core, std::string text, Entry entry,
                                          bool voice, std::shared_ptr<Timeline> timeline) {
        return answer_with(answer, std::move(core), std::move(text), entry, voice, std::move(timeline), heard);
      });
}

std::string compact(const Value& value) { return orvex_json::to_string(value); }

// The facts of the newest filed turn.
std::string newest_facts(FakeChatCore& core) {
  const orvex_json::Array recent = core.latency().recent(1);
  if (recent.empty()) return "no turn filed";
  const Value* facts = recent.front().find("facts");
  return facts == nullptr ? "no facts" : compact(*facts);
}

// How many "chat.changed" were announced since the receiver was made.
std::size_t chat_changes(orvex_host::events::EventBus::Receiver& events) {
  std::size_t n = 0;
  while (auto event = events.try_recv()) {
    if (std::holds_alternative<orvex_desktop_model::events::ChatChanged>(event->event)) ++n;
  }
  return n;
}

class TurnTest : public ::testing::Test {
 protected:
  TurnResult send(std::string text, Entry entry, bool voice) {
    return orvex_engine::block_on(engine_, send_as(core_, std::move(text), entry, voice));
  }

  orvex_clock::ManualClock clock_;
  Engine engine_{2};
  std::shared_ptr<FakeChatCore> core_ = FakeChatCore::make(clock_);
};

// Before the lanes install a handler, a turn answers "unavailable" and still files its timeline
// with the error fact and commits the conversation.
TEST_F(TurnTest, WithoutAHandlerTheTurnIsUnavailable) {
  auto archive = std::make_shared<CountingArchive>();
  core_->chat().attach_record(archive);
  ASSERT_EQ(core_->chat().attached_record(), archive);
  const TurnResult outcome = send("hello", Entry::Person, false);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().code, "unavailable");
  EXPECT_EQ(outcome.error().message, "no turn handler is installed: the chat lanes have not started");
  const orvex_json::Array filed = core_->latency().recent(10);
  ASSERT_EQ(filed.size(), 1u);
  const std::string category(orvex_telemetry::latency::error_category(outcome.error().message));
  EXPECT_EQ(compact(*filed.front().find("facts")), R"({"error":")" + category + R"("})");
  EXPECT_EQ(archive->flushes.load(), 1);
  // The entry does not record the text itself.
  EXPECT_EQ(core_->chat().len(), 0u);
}

// The handler gets the text as given, the entry, the voice flag, the turn's own timeline and the
// environment; it runs inside the timeline's trace; its answer comes back unchanged, after one
// filing and one commit per turn.
TEST_F(TurnTest, TheHandlerRunsTheTurn) {
  auto archive = std::make_shared<CountingArchive>();
  core_->chat().attach_record(archive);
  ASSERT_EQ(core_->chat().attached_record(), archive);
  auto heard = std::make_shared<std::vector<Heard>>();
  const Value answer = json(R"({"answer":"hi","steps":1,"extra":[1,2]})");
  core_->chat().set_person_turn(handler_answering(answer, heard));

  const TurnResult typed = send("  hello <b>  ", Entry::CommandPort, false);
  ASSERT_TRUE(typed.has_value());
  EXPECT_EQ(*typed, answer);
  const TurnResult spoken = send("hi there", Entry::Person, true);
  ASSERT_TRUE(spoken.has_value());

  auto own = Timeline::start(true);
  const TurnResult woken =
      orvex_engine::block_on(engine_, send_with(core_, "wake", Entry::Wake, true, own));
  ASSERT_TRUE(woken.has_value());

  ASSERT_EQ(heard->size(), 3u);
  const Heard& first = (*heard)[0];
  EXPECT_EQ(first.core, core_.get());
  EXPECT_EQ(first.text, "  hello <b>  ");
  EXPECT_EQ(first.entry, Entry::CommandPort);
  EXPECT_FALSE(first.voice);
  ASSERT_NE(first.timeline, nullptr);
  EXPECT_FALSE(first.timeline->voice());
  EXPECT_TRUE((*heard)[1].timeline->voice());
  EXPECT_EQ((*heard)[2].timeline, own);
  EXPECT_EQ((*heard)[2].entry, Entry::Wake);
  for (const Heard& h : *heard) {
    const auto ctx = h.timeline->trace_ctx();
    ASSERT_TRUE(ctx.has_value());
    ASSERT_TRUE(h.trace.has_value());
    EXPECT_EQ(*h.trace->trace, *ctx->trace);
    EXPECT_EQ(h.trace->span, ctx->span);
  }

  const orvex_json::Array filed = core_->latency().recent(10);
  ASSERT_EQ(filed.size(), 3u);
  EXPECT_EQ(filed.front().find("id")->as_string(), own->id());
  EXPECT_EQ(archive->flushes.load(), 3);
}

// A turn its archive is not keeping is not answered as if it were: the answer carries the
// archive's state as the history does, "held" with the count while the archive holds entries it
// cannot write yet, "unsaved" for any other problem; a kept turn's answer is the handler's own.
TEST_F(TurnTest, TheAnswerSaysWhenItsTurnIsNotKept) {
  struct Case {
    const char* name;
    std::optional<std::string> trouble;
    std::uint64_t holding;
    std::string answer;
  };
  const Case cases[] = {
      {"kept", std::nullopt, 0, R"({"answer":"hi"})"},
      {"held on a full disk", "held: no room", 2,
       R"({"answer":"hi","archive":{"state":"held","message":"held: no room","held":2}})"},
      {"not kept", "the writer stopped", 0, R"({"answer":"hi","archive":{"state":"unsaved","message":"the writer stopped"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto core = FakeChatCore::make(clock_);
    auto archive = std::make_shared<CountingArchive>();
    archive->trouble = c.trouble;
    archive->holding = c.holding;
    core->chat().attach_record(archive);
    core->chat().set_person_turn(handler_answering(json(R"({"answer":"hi"})"), std::make_shared<std::vector<Heard>>()));
    const TurnResult outcome = orvex_engine::block_on(engine_, send_as(core, "hello", Entry::Person, false));
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(compact(*outcome), c.answer);
  }
}

// Which keys of the answer become facts of the timeline.
TEST_F(TurnTest, TheAnswerBecomesFacts) {
  struct Case {
    const char* name;
    TurnResult answer;
    const char* facts;
  } cases[] = {
      {"null members are left out", json(R"({"steps":3,"waiting":null,"stopped":false})"),
       R"({"steps":3,"stopped":false})"},
      {"in the fixed order, any kind",
       json(R"({"exhausted":{"n":1},"steered":[1],"failed":true,"waiting":"x","stopped":true,"steps":0})"),
       R"({"steps":0,"stopped":true,"waiting":"x","failed":true,"steered":[1],"exhausted":{"n":1}})"},
      {"an error that is not text", json(R"({"error":5})"), "{}"},
      {"an error text as its category", json(R"({"steps":2,"error":"request timed out"})"),
       R"({"steps":2,"error":"timeout"})"},
      {"other keys", json(R"({"answer":"a","step":4,"ranCode":true})"), "{}"},
      {"not an object", json(R"([{"steps":1}])"), "{}"},
      {"a failing handler", std::unexpected(ApiError("internal", "429 rate limit")), R"({"error":"rate_limited"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto heard = std::make_shared<std::vector<Heard>>();
    core_->chat().set_person_turn(handler_answering(c.answer, heard));
    const TurnResult outcome = send("go", Entry::Person, false);
    EXPECT_EQ(outcome.has_value(), c.answer.has_value());
    if (outcome && c.answer) {
      EXPECT_EQ(*outcome, *c.answer);
    } else if (!outcome && !c.answer) {
      EXPECT_EQ(outcome.error(), c.answer.error());
    }
    EXPECT_EQ(newest_facts(*core_), c.facts);
  }
}

// `hear` records the text under its stamp and claims the turn only from zero; the guard gives the
// claim back once; every step announces "chat.changed".
TEST_F(TurnTest, HearClaimsTheOneRunningTurn) {
  auto events = core_->bus().subscribe();
  const stamp::Stamp person = stamp::Stamp::person(stamp::Surface::Chat);
  std::optional<Turn> first = hear(core_, "first", person);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(core_->interrupt().is_running());
  EXPECT_FALSE(hear(core_, "second", person).has_value());
  EXPECT_TRUE(core_->interrupt().is_running());
  EXPECT_EQ(chat_changes(events), 2u);

  const auto said = core_->chat().snapshot_stamped();
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(std::get<rurodi_model::model::UserMessage>(said[0].first).content, "first");
  EXPECT_EQ(std::get<rurodi_model::model::UserMessage>(said[1].first).content, "second");
  EXPECT_EQ(said[1].second, person);

  Turn moved = std::move(*first);
  first.reset();  // a moved-from guard gives nothing back
  EXPECT_TRUE(core_->interrupt().is_running());
  EXPECT_EQ(chat_changes(events), 0u);
  moved.release();
  EXPECT_FALSE(core_->interrupt().is_running());
  moved.release();
  EXPECT_EQ(chat_changes(events), 1u);

  // A turn that holds no interrupt only announces.
  core_->interrupt().running().release();
  { Turn bare(core_, std::nullopt); }
  EXPECT_EQ(chat_changes(events), 1u);
  EXPECT_FALSE(core_->interrupt().is_running());
}

// Two heard texts at once hand out one guard, in every round; both are recorded.
TEST_F(TurnTest, TwoThreadsHearingAtOnceGetOneGuard) {
  const stamp::Stamp person = stamp::Stamp::person(stamp::Surface::Voice);
  for (int round = 0; round < 200; ++round) {
    std::latch start(2);
    std::optional<Turn> got[2];
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        got[i] = hear(core_, "heard", person);
      });
    }
    for (auto& t : threads) t.join();
    ASSERT_EQ(int(got[0].has_value()) + int(got[1].has_value()), 1) << "round " << round;
    got[0].reset();
    got[1].reset();
    ASSERT_FALSE(core_->interrupt().is_running());
  }
  EXPECT_EQ(core_->chat().len(), 400u);
}

// The carry-on markers never cut the voice short; any other text does, only while a call is up.
TEST_F(TurnTest, HushFor) {
  struct Case {
    const char* text;
    bool call;
    bool hushes;
  } cases[] = {
      {"<userDone />", true, false},
      {"<userDone final=\"true\" />", true, false},
      {"<userDone/>", true, true},
      {"", true, true},
      {"wait, no", true, true},
      {"wait, no", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    core_->voice_call(c.call);
    const std::uint64_t epoch = core_->interrupt().now();
    const std::uint64_t hushes = core_->voice_hushes();
    const bool running = core_->interrupt().is_running();
    hush_for(*core_, c.text);
    EXPECT_EQ(core_->interrupt().now(), epoch + (c.hushes ? 1 : 0));
    EXPECT_EQ(core_->voice_hushes(), hushes + (c.hushes ? 1 : 0));
    EXPECT_EQ(core_->interrupt().is_running(), running);
  }
}

constexpr const char* kTextA =
    "the script returned nothing. `ok` means it ran to the end without throwing — it says nothing about what it "
    "achieved, so nothing here is a result and nothing here confirms an effect. In particular, do not report a "
    "message as sent, delivered or handed over on the strength of this: a send that worked hands back a receipt with "
    "an id and a status, and you were given neither. Return the call's value — `return await "
    "wm.agents.sendMessage({ … })` — and report what the receipt says.";
constexpr const char* kTextB =
    "this run did not finish within the inline wait and is now a background job. This is a handle, not the result — "
    "do not treat the partial logs as final; you will be woken when it completes.";
constexpr const char* kTextC =
    "this run is paused waiting for the person to approve a permission. It is not blocked and has not failed — it is "
    "a background job now, not a finished result. Tell them what you need approved; you will be woken when it "
    "resolves and the run continues on its own. Interrupting your reply does not stop it: a `[stopped]` after this "
    "means the person cut you off, not that the run ended. To check on it, call wm.jobs.get(id) — its `state` says "
    "whether it is still waiting.";

TEST(ObserveTest, ShapesARunForTheModel) {
  const std::string hint_j1 = jobs::retrieval_hint("j1");
  struct Case {
    const char* name;
    std::expected<Value, ApiError> outcome;
    Value answer;
  } cases[] = {
      {"nothing returned", Value(), orvex_json::Object{{"ok", true}, {"result", nullptr}, {"note", kTextA}}},
      {"a failure keeps only the message", std::unexpected(ApiError("script_error", "boom")),
       orvex_json::Object{{"ok", false}, {"error", "boom"}}},
      {"awaiting a permission", json(R"({"jobId":"j1","status":"awaiting_permission"})"),
       orvex_json::Object{{"ok", true},
                          {"result", json(R"({"jobId":"j1","status":"awaiting_permission"})")},
                          {"note", kTextC},
                          {"retrieve", hint_j1}}},
      {"another status", json(R"({"jobId":"j1","status":"awaiting"})"),
       orvex_json::Object{
           {"ok", true}, {"result", json(R"({"jobId":"j1","status":"awaiting"})")}, {"note", kTextB}, {"retrieve", hint_j1}}},
      {"a job id that is not text", json(R"({"jobId":7})"),
       orvex_json::Object{{"ok", true}, {"result", json(R"({"jobId":7})")}, {"note", kTextB}, {"retrieve", nullptr}}},
      {"a null job id still counts", json(R"({"jobId":null,"status":"awaiting_permission"})"),
       orvex_json::Object{{"ok", true},
                          {"result", json(R"({"jobId":null,"status":"awaiting_permission"})")},
                          {"note", kTextC},
                          {"retrieve", nullptr}}},
      {"any other value", json(R"({"sent":true})"), orvex_json::Object{{"ok", true}, {"result", json(R"({"sent":true})")}}},
      {"a value that is not an object", json("[null]"), orvex_json::Object{{"ok", true}, {"result", json("[null]")}}},
      {"false is a value", Value(false), orvex_json::Object{{"ok", true}, {"result", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compact(observe(c.outcome)), compact(c.answer));
  }
}

TEST(RetrievalHintTest, QuotesTheId) {
  struct Case {
    const char* id;
    const char* literal;
  } cases[] = {
      {"job-1", R"("job-1")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line\nbreak\ttab\x01", R"("line\nbreak\ttab\u{1}")"},
      {"", R"("")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(jobs::retrieval_hint(c.id), std::string("the full result is durable: read it with wm.jobs.result(") +
                                              c.literal +
                                              ") at any time, before or after the wake, as often as you like.");
  }
}

// A stopped or failed turn leaves a runtime note in the conversation and answers its shape.
TEST_F(TurnTest, StoppedAndFailedTurns) {
  struct Case {
    const char* name;
    bool stopped;
    std::vector<std::string> lines;
    std::string mark;  // empty: failed_here
    const char* note;
    const char* answer;
  } cases[] = {
      {"stopped, nothing spoken", true, {}, "", "[stopped]", R"({"answer":"","step":0,"ranCode":false,"stopped":true})"},
      {"stopped after two lines", true, {"One.", "Two."}, "", "[stopped]",
       R"({"answer":"One.\n\nTwo.","step":7,"ranCode":true,"stopped":true})"},
      {"not reached", false, {"One."}, "", "[the model could not be reached: timeout]",
       R"({"answer":"One.","step":7,"ranCode":true,"failed":true,"error":"timeout"})"},
      {"with a mark of its own", false, {"", "B"}, "[gave up]", "[gave up]",
       R"({"answer":"\n\nB","step":7,"ranCode":true,"failed":true,"error":"timeout"})"},
  };
  auto events = core_->bus().subscribe();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t step = c.lines.empty() ? 0 : 7;
    const bool ran_code = !c.lines.empty();
    const Value answer = c.stopped   ? stopped_here(*core_, c.lines, step, ran_code)
                         : c.mark.empty() ? failed_here(*core_, c.lines, step, ran_code, "timeout")
                                          : failed_with_mark(*core_, c.lines, step, ran_code, "timeout", c.mark);
    EXPECT_EQ(compact(answer), c.answer);
    const auto said = core_->chat().snapshot_stamped();
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(std::get<rurodi_model::model::UserMessage>(said.back().first).content, c.note);
    EXPECT_EQ(said.back().second, stamp::Stamp::runtime(std::nullopt));
    EXPECT_EQ(chat_changes(events), 1u);
  }
}

}  // namespace
}  // namespace orvex_chat::chat::turn
