#include "desktop/provider/hedge.h"

#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "desktop/provider/orvexcode_provider.h"
#include "desktop/provider/tests/provider_fixture.h"
#include "desktop/shared/model/event.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"

namespace orvex_provider::orvexcode {
namespace {

using namespace std::chrono_literals;
namespace op = orvexcode_provider;
namespace pe = orvexcode_provider::error::provider_error;
namespace sc = orvexcode_message::stream::stream_chunk;
namespace rm = rurodi_model::model;
using op::error::ProviderError;
using namespace testing_fixture;

constexpr std::string_view kHedgeNotice =
    "No reply has started yet, so the request was sent again alongside the first; whichever answers first is used.";

// A provider that takes requests and never sends anything: a new request after 15, 22.5, 30, 30
// and 30 s, never more than two in flight (the oldest replaced, recorded "cancelled" once), and
// the sixth passed deadline gives up with the whole story.
TEST_F(ProviderFixture, StallingProviderIsHedgedThenGivenUpOn) {
  auto handle = call();
  const std::vector<std::chrono::milliseconds> waits{15000ms, 22500ms, 30000ms, 30000ms, 30000ms, 30000ms};
  for (std::size_t i = 0; i < waits.size(); ++i) {
    settle(1, i + 1);
    clock_->advance(waits[i] - 1ms);
    EXPECT_EQ(model_->calls(), i + 1);  // not before the deadline
    clock_->advance(1ms);
  }
  const rm::Generated got = handle.get();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message,
            "the provider accepted the request but sent no output: 6 requests made no progress (no text, tool call "
            "or reasoning) within 15, 22.5, 30, 30, 30, 30 s, and their streams sent nothing. Gave up after 158 s; "
            "this is the provider stalling, not your setup, so send it again shortly.");
  EXPECT_FALSE(got.error().source.has_value());  // formed here, never retried
  EXPECT_EQ(model_->calls(), 6u);

  const std::string replaced = "replaced by a newer request after its deadline";
  const std::string stalled = "no output progress before the last deadline";
  const std::vector<std::string> want{
      R"(hedge {"n":2,"afterMs":15000,"inFlight":2,"reason":"no output progress after 15.0 s"})",
      "attempt " + quiet_record(1, 0, 37500, "cancelled", replaced),
      R"(hedge {"n":3,"afterMs":22500,"inFlight":2,"reason":"no output progress after 22.5 s"})",
      "attempt " + quiet_record(2, 15000, 52500, "cancelled", replaced),
      R"(hedge {"n":4,"afterMs":30000,"inFlight":2,"reason":"no output progress after 30.0 s"})",
      "attempt " + quiet_record(3, 37500, 60000, "cancelled", replaced),
      R"(hedge {"n":5,"afterMs":30000,"inFlight":2,"reason":"no output progress after 30.0 s"})",
      "attempt " + quiet_record(4, 67500, 60000, "cancelled", replaced),
      R"(hedge {"n":6,"afterMs":30000,"inFlight":2,"reason":"no output progress after 30.0 s"})",
      "attempt " + quiet_record(5, 97500, 60000, "stalled", stalled, R"("no output progress")", R"("stalled")"),
      "attempt " + quiet_record(6, 127500, 30000, "stalled", stalled, R"("no output progress")", R"("stalled")"),
  };
  EXPECT_EQ(records(), want);
  EXPECT_EQ(notices(), std::vector<std::string>(5, std::string(kHedgeNotice)));
  EXPECT_EQ(board_->count("scripted"), 0u);  // the guard went with the race
}

// What the streams carried before the give-up is told by label, in label order.
TEST_F(ProviderFixture, GiveUpTellsWhatTheStreamsCarried) {
  model_->reply(0).push(sc::TextStart{});
  model_->reply(0).push(sc::TextDelta{""});  // empty: no progress
  model_->reply(1).push(sc::ReasoningStart{});
  model_->reply(1).push(sc::TextStart{});
  auto handle = call();
  for (std::size_t i = 0; i < 6; ++i) {
    settle(1, std::min<std::size_t>(i + 1, 6));
    clock_->advance(30s);
  }
  const rm::Generated got = handle.get();
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().message.find("and their streams carried only reasoningStart ×1, text ×1, textStart ×2. "),
            std::string::npos)
      << got.error().message;
}

// While two other requests to the provider are past a deadline, the attempt backs off instead of
// hedging: the policy's waits at the fixed jitter (1.5, 3, 6, 6, 6 s), each with its record and
// notice, and no new request; the sixth passed deadline still gives up.
TEST_F(ProviderFixture, StallingEverywhereBacksOff) {
  progress::Stalled one = progress::StallBoard::stall(board_, "scripted");
  progress::Stalled two = progress::StallBoard::stall(board_, "scripted");
  auto handle = call();
  const std::vector<std::chrono::milliseconds> waits{15000ms, 1500ms, 3000ms, 6000ms, 6000ms, 6000ms};
  for (const auto wait : waits) {
    settle(1, 1);
    clock_->advance(wait);
  }
  const rm::Generated got = handle.get();
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().message.find(": 1 requests made no progress (no text, tool call or reasoning) within 15, "
                                     "1.5, 3, 6, 6, 6 s, and their streams sent nothing. Gave up after 38 s;"),
            std::string::npos)
      << got.error().message;
  std::vector<std::string> want;
  for (std::uint32_t next = 2; next <= 6; ++next) {
    want.push_back(fmt::format(
        R"(retry {{"next":{},"of":6,"waitMs":{},"reason":"2 other requests to this provider are stalled too","kind":"stallBackoff"}})",
        next, waits[next - 1].count()));
  }
  want.push_back("attempt " + quiet_record(1, 0, 37500, "stalled", "no output progress before the last deadline",
                                           R"("no output progress")", R"("stalled")"));
  EXPECT_EQ(records(), want);
  EXPECT_EQ(notices(), std::vector<std::string>(
                           5, "The provider is stalling on several requests at once; waiting briefly before asking again."));
  EXPECT_EQ(board_->count("scripted"), 2u);
}

// The hedge wins with text while the first request stalls: the first is cancelled once, and its
// later failure is never heard of; the winner's items all reach the answer and the sink.
TEST_F(ProviderFixture, HedgeWinsAndTheLoserIsRecordedOnce) {
  auto handle = call();
  settle(1, 1);
  clock_->advance(15s);
  settle(1, 2);
  clock_->advance(2s);
  const Reply second = model_->reply(1);
  second.push(sc::TextStart{});
  second.push(sc::TextDelta{"Hel"});
  ASSERT_TRUE(orvex_testing::eventually([&] { return record_count() == 2; }));
  model_->reply(0).fail(ProviderError{pe::StreamInterrupted{}});  // the loser, long gone
  second.push(sc::TextDelta{"lo"});
  second.push(finish(10, 4, 2));
  second.push(finish(1, 0, 1));
  second.end();
  const rm::Generated got = handle.get();
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(got->content, "Hello");
  EXPECT_EQ(got->input_tokens, 11u);
  EXPECT_EQ(got->cached_input_tokens, 4u);
  EXPECT_EQ(got->output_tokens, 3u);
  EXPECT_EQ(deltas(), (std::vector<std::string>{"Hel", "lo"}));
  const std::vector<std::string> want{
      R"(hedge {"n":2,"afterMs":15000,"inFlight":2,"reason":"no output progress after 15.0 s"})",
      "attempt " + quiet_record(1, 0, 17000, "cancelled", "a faster request made progress first"),
      R"(attempt {"n":2,"startMs":15000.0,"durMs":2000.0,"outcome":"ok","reason":null,"phases":[],)"
      R"("firstEventMs":2000.0,"firstProgressMs":2000.0,"lastEventMs":2000.0,"lastProgressMs":2000.0,)"
      R"("events":{"finish":2,"text":2,"textStart":1},"error":null,"errorKind":null})",
      R"(response {"content":"Hello","toolCalls":[],"calledATool":false,"inputTokens":11,"outputTokens":3})",
  };
  EXPECT_EQ(records(), want);
  EXPECT_EQ(model_->calls(), 2u);
}

// One of two live requests fails: recorded "error" with its kind and masked text; the race goes
// on with the other, whose tool calls are answered (unreadable arguments kept raw).
TEST_F(ProviderFixture, OneOfTwoFailsAndTheOtherAnswersToolCalls) {
  auto handle = call();
  settle(1, 1);
  clock_->advance(15s);
  settle(1, 2);
  model_->reply(0).fail(ProviderError{pe::Api{502, "bad gateway " + std::string(kSavedKey)}});
  ASSERT_TRUE(orvex_testing::eventually([&] { return record_count() == 2; }));
  const Reply second = model_->reply(1);
  second.push(sc::ToolCallStart{"c1", "read_file"});
  second.push(sc::ToolCall{"c1", "read_file", R"({"path":"a.txt"})"});
  second.push(sc::ToolCall{"c2", "write_file", "{not json"});
  second.end();
  const rm::Generated got = handle.get();
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(got->content, std::nullopt);
  ASSERT_EQ(got->tool_calls.size(), 2u);
  EXPECT_EQ(orvex_json::to_string(got->tool_calls[0].arguments), R"({"path":"a.txt"})");
  EXPECT_EQ(got->tool_calls[1].name, "write_file");
  EXPECT_EQ(orvex_json::to_string(got->tool_calls[1].arguments), R"({"__unparsed_arguments":"{not json"})");
  const std::vector<std::string> all = records();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[1], "attempt " + quiet_record(1, 0, 15000, "error", std::nullopt,
                                              R"("API error (502): bad gateway [redacted key]")", R"("http_502")"));
  EXPECT_EQ(all[3],
            R"(response {"content":"","toolCalls":[{"name":"read_file","arguments":{"path":"a.txt"}},)"
            R"({"name":"write_file","arguments":{"__unparsed_arguments":"{not json"}}],"calledATool":true,)"
            R"("inputTokens":0,"outputTokens":0})");
}

// How the winner's reading ends, one request each: the answer, or the error and whether the loop
// tried again (a second request, which then answers "again").
TEST_F(ProviderFixture, ReadingTheWinner) {
  struct Case {
    std::string name;
    std::vector<op::StreamChunk> items;
    enum Then { end, idle, fail } then = end;
    std::optional<std::string> content;  // of the answer
    std::string error;                    // the error message when the call fails
    bool retried = false;
    std::string kind;  // of the first request's closing record
  };
  const Case cases[] = {
      {"an error item wins at once", {sc::StreamError{"model exploded " + std::string(kSavedKey)}}, Case::end,
       std::nullopt, "model exploded [redacted key]", false, "stream_error"},
      {"an end before progress wins with nothing", {sc::TextStart{}, finish(3, 0, 0)}, Case::end, std::nullopt, "",
       false, ""},
      {"white space only is no content", {sc::TextDelta{" \n\t "}}, Case::end, std::nullopt, "", false, ""},
      {"idle after output ends the call", {sc::TextDelta{"Hel"}}, Case::idle, std::nullopt,
       "the reply stopped streaming: nothing arrived for 60 s", false, "idle"},
      {"a stream error before output is retried", {sc::ReasoningDelta{"hmm"}}, Case::fail, "again", "", true,
       "stream_cut"},
      {"a stream error after output is carried", {sc::TextDelta{"Hel"}}, Case::fail, std::nullopt,
       "Stream interrupted", false, "stream_cut"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(true);
    {
      std::lock_guard lock(mu_);
      records_.clear();
    }
    const Reply first = model_->reply(0);
    for (const op::StreamChunk& item : c.items) first.push(item);
    if (c.then == Case::end) first.end();
    model_->reply(1).push(sc::TextDelta{"again"});
    model_->reply(1).end();
    auto handle = call();
    if (c.then == Case::idle) {
      settle(2, 1);  // the spent hedge deadline and the idle wait
      clock_->advance(60s - 1ms);
      EXPECT_EQ(record_count(), 0u);
      clock_->advance(1ms);
    } else if (c.then == Case::fail) {
      settle(2, 1);
      first.fail(ProviderError{pe::StreamInterrupted{}});
    }
    if (c.retried) {
      ASSERT_TRUE(orvex_testing::eventually([&] { return record_count() == 2; }));  // attempt, retry
      clock_->advance(1500ms);  // the retry wait at jitter 0.5
    }
    const rm::Generated got = handle.get();
    EXPECT_EQ(model_->calls(), c.retried ? 2u : 1u);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message, c.error);
      // Only a provider error carried out holds the error inside.
      EXPECT_EQ(got.error().source.has_value(), c.then == Case::fail);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(got->content, c.content);
      EXPECT_TRUE(got->tool_calls.empty());
    }
    const std::vector<std::string> all = records();
    ASSERT_FALSE(all.empty());
    const std::string kind = c.kind.empty() ? "null" : "\"" + c.kind + "\"";
    EXPECT_NE(all[0].find("\"errorKind\":" + kind + "}"), std::string::npos) << all[0];
  }
}

// An idle winner before any output is cut off and asked again; the records and the notice say so.
TEST_F(ProviderFixture, IdleBeforeOutputIsRetriedAsACutOff) {
  make(false);  // the cap of "none", 6 s, gives the shortest idle limit, 30 s, leaving room to retry
  model_->reply(0).push(sc::ReasoningDelta{"hmm"});
  model_->reply(1).push(sc::TextDelta{"fine"});
  model_->reply(1).end();
  auto handle = call();
  settle(2, 1);
  clock_->advance(30s);
  ASSERT_TRUE(orvex_testing::eventually([&] { return record_count() == 2; })) << testing::PrintToString(records());
  // The retry is recorded before its wait is set: advancing the clock in between would leave the
  // wait unwoken.
  settle(1, 1);
  clock_->advance(1500ms);
  const rm::Generated got = handle.get();
  ASSERT_TRUE(got.has_value());
  const std::vector<std::string> all = records();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0],
            R"(attempt {"n":1,"startMs":0.0,"durMs":30000.0,"outcome":"error","reason":null,"phases":[],)"
            R"("firstEventMs":0.0,"firstProgressMs":0.0,"lastEventMs":0.0,"lastProgressMs":0.0,"events":{"reasoning":1},)"
            R"("error":"Reply cut off: the reply stopped streaming: nothing arrived for 30 s","errorKind":"idle"})");
  EXPECT_EQ(all[1],
            R"(retry {"next":2,"of":4,"waitMs":1500,"reason":"Reply cut off: the reply stopped streaming: nothing )"
            R"(arrived for 30 s"})");
  EXPECT_EQ(all[2].rfind(R"(attempt {"n":2,"startMs":31500.0,"durMs":0.0,"outcome":"ok")", 0), 0u) << all[2];
  EXPECT_EQ(notices(), (std::vector<std::string>{
                           "The provider is busy (Reply cut off: the reply stopped streaming: nothing arrived for 30 s). "
                           "Trying again in 1 s (attempt 2 of 4)."}));
}

// Winners record how long their first progress took under the call's key; a winner without
// progress records nothing.
TEST_F(ProviderFixture, OnlyProgressIsSampled) {
  const std::string key = "scripted-model|main|medium";
  for (std::size_t i = 0; i < progress::FirstProgress::kMinSamples; ++i) {
    model_->reply(i).push(finish(1, 0, 1));
    model_->reply(i).end();
    ASSERT_TRUE(call().get().has_value());
  }
  EXPECT_EQ(samples_->p95(key), std::nullopt);
  for (std::size_t i = 0; i < progress::FirstProgress::kMinSamples; ++i) {
    const std::size_t n = progress::FirstProgress::kMinSamples + i;
    model_->reply(n).push(sc::TextDelta{"x"});
    model_->reply(n).end();
    ASSERT_TRUE(call().get().has_value());
  }
  EXPECT_EQ(samples_->p95(key), std::chrono::milliseconds(0));
}

// The kind of each provider error, by its variant.
TEST(ErrorKindTest, ByVariant) {
  const auto http = [](orvex_http::Error::Kind kind) {
    orvex_http::Error error;
    error.kind = kind;
    return error;
  };
  const std::pair<ProviderError, std::string> cases[] = {
      {ProviderError{pe::RequestFailed{http(orvex_http::Error::Kind::timeout)}}, "timeout"},
      {ProviderError{pe::RequestFailed{http(orvex_http::Error::Kind::connect)}}, "connect"},
      {ProviderError{pe::RequestFailed{http(orvex_http::Error::Kind::other)}}, "request_failed"},
      {ProviderError{pe::ConnectionUnavailable{http(orvex_http::Error::Kind::connect)}}, "provider_error"},
      {ProviderError{pe::MissingApiKey{"x"}}, "auth"},
      {ProviderError{pe::InvalidApiKey{"x"}}, "auth"},
      {ProviderError{pe::RateLimited{}}, "rate_limited"},
      {ProviderError{pe::ContextLengthExceeded{}}, "context_overflow"},
      {ProviderError{pe::StreamInterrupted{}}, "stream_cut"},
      {ProviderError{pe::ReplyCutOff{"x"}}, "stream_cut"},
      {ProviderError{pe::Cancelled{}}, "cancelled"},
      {ProviderError{pe::Api{429, "x"}}, "http_429"},
      {ProviderError{pe::ModelNotFound{"p", "m"}}, "provider_error"},
      {ProviderError::internal("x"), "provider_error"},
  };
  for (const auto& [error, kind] : cases) EXPECT_EQ(hedge::error_kind(error), kind) << error.to_string();
}

}  // namespace
}  // namespace orvex_provider::orvexcode
