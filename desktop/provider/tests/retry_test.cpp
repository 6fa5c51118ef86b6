#include "desktop/provider/retry.h"

#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"

namespace orvex_provider::retry {
namespace {

using namespace std::chrono_literals;
namespace pe = orvexcode_provider::error::provider_error;
using rurodi_model::model::Error;
using rurodi_model::model::ModelResponse;

RetryPolicy fixed(double jitter) {
  RetryPolicy policy;
  policy.jitter = [jitter] { return jitter; };
  return policy;
}

// The waits of the task-engine policy at fixed jitter, the hint, the attempt limit and the budget.
TEST(RetryPolicyTest, Delay) {
  struct Case {
    double jitter;
    std::uint32_t attempt;
    std::optional<Duration> hint;
    Duration elapsed;
    std::optional<Duration> wait;
  };
  const Case cases[] = {
      {0.0, 1, std::nullopt, 0s, 1s},          // jitter 0 halves the raw wait
      {1.0, 1, std::nullopt, 0s, 2s},          // 1 keeps it
      {0.5, 2, std::nullopt, 0s, 3s},          // 4 s × 0.75
      {1.0, 3, std::nullopt, 0s, 8s},
      {7.0, 3, std::nullopt, 0s, 8s},          // clamped to 1
      {-3.0, 3, std::nullopt, 0s, 4s},         // clamped to 0
      {1.0, 4, std::nullopt, 0s, std::nullopt},  // attempts used up
      {1.0, 4, 5s, 0s, std::nullopt},          // even with a hint
      {1.0, 1, 5s, 58s, std::nullopt},         // the hint would end beyond the budget
      {1.0, 1, 5s, 50s, 5s},                   // the hint exactly
      {0.0, 1, 300s, 0s, std::nullopt},        // a hint alone beyond the budget
      {1.0, 2, std::nullopt, 56s, 4s},         // ends exactly at the budget
      {1.0, 2, std::nullopt, 56s + 1ns, std::nullopt},
      {1.0, 1, Duration::max(), 1s, std::nullopt},  // the sum beyond the largest duration
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "jitter " << c.jitter << " attempt " << c.attempt);
    EXPECT_EQ(fixed(c.jitter).delay(c.attempt, c.hint, c.elapsed), c.wait);
  }
  RetryPolicy wide = fixed(1.0);
  wide.max_attempts = 40;
  wide.budget = Duration::max();
  EXPECT_EQ(wide.delay(30, std::nullopt, 0s), 16s);  // the cap
}

TEST(RetryPolicyTest, ClockJitterFormula) {
  orvex_clock::ManualClock clock(orvex_clock::WallTime(std::chrono::seconds(1'700'000'000)) + 123'456'789ns);
  EXPECT_DOUBLE_EQ(clock_jitter(clock), 0.789);
  orvex_clock::ManualClock before(orvex_clock::WallTime(-5s));
  EXPECT_EQ(clock_jitter(before), 0.0);
  const double now = clock_jitter();
  EXPECT_GE(now, 0.0);
  EXPECT_LT(now, 1.0);
}

TEST(RetryTextTest, ShortText) {
  const std::string eighty(80, 'a');
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"API error (503): {\"error\": {\"message\": \"overloaded\"}}", "API error (503): overloaded"},
      {"API error (503): {\"message\": \"busy\", \"code\": 1} ", "API error (503): busy"},
      {"API error (503): {\"error\": {\"message\": \"x\"}} and more", "API error (503): {\"error\": {\"message\": \"x\"}} and more"},
      {"API error (500): {\"error\": \"flat\"}", "API error (500): {\"error\": \"flat\"}"},
      {"first line\r\nsecond", "first line"},
      {"one\ntwo", "one"},
      {eighty, eighty},
      {eighty + "b", eighty + "…"},
      {std::string(81, 'a').replace(0, 1, "é"), "é" + std::string(79, 'a') + "…"},
  };
  for (const Case& c : cases) EXPECT_EQ(short_text(c.in), c.out) << c.in;
}

TEST(RetryTextTest, NoticeSentence) {
  struct Case {
    Duration delay;
    const char* seconds;
  };
  for (const Case& c : {Case{400ms, "1"}, Case{3900ms, "3"}, Case{16s, "16"}}) {
    const Notice notice{"Stream interrupted", c.delay, 2, 4};
    EXPECT_EQ(notice.sentence(), std::string("The provider is busy (Stream interrupted). Trying again in ") +
                                     c.seconds + " s (attempt 2 of 4).");
  }
}

ProviderError api(std::uint16_t status, std::string message) { return ProviderError{pe::Api{status, std::move(message)}}; }

TEST(RetryTest, RetryableKindsAndHint) {
  EXPECT_TRUE(retryable(ProviderError{pe::RateLimited{}}));
  EXPECT_TRUE(retryable(ProviderError{pe::StreamInterrupted{}}));
  EXPECT_TRUE(retryable(ProviderError{pe::ReplyCutOff{"nothing"}}));
  EXPECT_TRUE(retryable(api(500, "x")));
  EXPECT_TRUE(retryable(api(599, "x")));
  EXPECT_FALSE(retryable(api(499, "x")));
  EXPECT_FALSE(retryable(api(600, "x")));
  EXPECT_FALSE(retryable(ProviderError{pe::InvalidApiKey{"openai"}}));
  EXPECT_FALSE(retryable(ProviderError{pe::Cancelled{}}));
  EXPECT_FALSE(retryable(ProviderError::internal("x")));
  EXPECT_EQ(retry_hint(ProviderError{pe::RateLimited{pe::RetryAfter(7)}}), 7s);
  EXPECT_EQ(retry_hint(ProviderError{pe::RateLimited{}}), std::nullopt);
  EXPECT_EQ(retry_hint(api(503, "x")), std::nullopt);
}

constexpr const char* kSavedKey = "sk-saved-0123456789abcdef";

Sources with_saved_key() {
  Sources sources;
  sources.saved_keys = [] { return std::map<std::string, std::string>{{"openai", kSavedKey}}; };
  return sources;
}

TEST(RetryTest, CarriedMasksAndKeepsTheError) {
  const ProviderError error = ProviderError::internal(std::string("refused key ") + kSavedKey);
  const Error carried_error = carried(error, with_saved_key());
  EXPECT_EQ(carried_error.message.find(kSavedKey), std::string::npos);
  EXPECT_NE(carried_error.message.find("refused key "), std::string::npos);
  const auto* shown = std::any_cast<orvexcode_provider::error::ShownError>(&carried_error.source);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->shown, carried_error.message);
  EXPECT_TRUE(shown->error.is<pe::Provider>());
}

// A scripted model: each attempt answers the next outcome; an attempt may also move the clock
// (time spent inside the attempt).
struct Script {
  struct Step {
    Outcome outcome;
    Duration takes{};
  };
  orvex_clock::ManualClock clock;
  std::deque<Step> steps;
  std::atomic<int> attempts{0};
  std::vector<std::string> notices;
  std::vector<std::string> records;

  std::function<orvex_engine::Task<Outcome>()> attempt() {
    return [this]() -> orvex_engine::Task<Outcome> {
      attempts.fetch_add(1);
      Step step = std::move(steps.front());
      steps.pop_front();
      if (step.takes > Duration::zero()) clock.advance(step.takes);
      co_return std::move(step.outcome);
    };
  }
  NoticeHook hook() {
    return [this](const Notice& notice, const orvex_json::Value& record) {
      notices.push_back(notice.sentence());
      records.push_back(orvex_json::to_string(record));
    };
  }
};

Outcome failure(ProviderError error) { return std::unexpected(Failure(std::move(error))); }

// Retryable errors wait the policy's waits on the clock, with a notice each, until a response.
TEST(RetryLoopTest, WaitsThenAnswers) {
  orvex_engine::Engine engine(1);
  Script script;
  script.steps.push_back({failure(ProviderError{pe::StreamInterrupted{}})});
  script.steps.push_back({failure(api(503, std::string("{\"error\":{\"message\":\"overloaded\"}} ") + kSavedKey))});
  ModelResponse done;
  done.content = "hi";
  script.steps.push_back({Outcome(done)});
  auto handle = orvex_engine::spawn(
      engine, run(fixed(0.0), script.clock, script.attempt(), script.hook(), with_saved_key()));

  ASSERT_TRUE(orvex_testing::eventually([&] { return script.clock.alarms() == 1; }));
  EXPECT_EQ(script.attempts.load(), 1);
  script.clock.advance(999ms);
  EXPECT_EQ(script.attempts.load(), 1);
  script.clock.advance(1ms);  // 1 s after attempt 1
  ASSERT_TRUE(orvex_testing::eventually([&] { return script.attempts.load() == 2 && script.clock.alarms() == 1; }));
  script.clock.advance(2s);  // 2 s after attempt 2
  const auto got = handle.get();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->content, "hi");
  EXPECT_EQ(script.attempts.load(), 3);
  ASSERT_EQ(script.notices.size(), 2u);
  EXPECT_EQ(script.notices[0], "The provider is busy (Stream interrupted). Trying again in 1 s (attempt 2 of 4).");
  EXPECT_EQ(script.records[0], "{\"next\":2,\"of\":4,\"waitMs\":1000,\"reason\":\"Stream interrupted\"}");
  EXPECT_EQ(script.notices[1].find(kSavedKey), std::string::npos);
  EXPECT_EQ(script.records[1].find(kSavedKey), std::string::npos);
  EXPECT_EQ(script.records[1].rfind("{\"next\":3,\"of\":4,\"waitMs\":2000,\"reason\":\"API error (503): ", 0), 0u);
}

// What ends the loop without a response: a formed error unchanged, a non-retryable error carried,
// the budget or the attempts used up with the busy text.
TEST(RetryLoopTest, EndsWithoutAResponse) {
  orvex_engine::Engine engine(1);
  {  // a formed error is answered unchanged, without a retry
    Script script;
    script.steps.push_back({std::unexpected(Failure(Error::text("stalled for good")))});
    auto got = orvex_engine::block_on(engine, run(fixed(0.0), script.clock, script.attempt(), script.hook()));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message, "stalled for good");
    EXPECT_EQ(script.attempts.load(), 1);
  }
  {  // not retryable: carried, masked
    Script script;
    script.steps.push_back({failure(ProviderError{pe::InvalidApiKey{"openai"}})});
    auto got = orvex_engine::block_on(engine,
                                      run(fixed(0.0), script.clock, script.attempt(), script.hook(), with_saved_key()));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message, ProviderError{pe::InvalidApiKey{"openai"}}.to_string());
    EXPECT_TRUE(script.notices.empty());
    EXPECT_NE(std::any_cast<orvexcode_provider::error::ShownError>(&got.error().source), nullptr);
  }
  {  // the first attempt leaves no room in the budget: one attempt, "time"
    Script script;
    script.steps.push_back({failure(api(502, "bad gateway")), 59500ms});
    auto got = orvex_engine::block_on(engine, run(fixed(0.0), script.clock, script.attempt(), script.hook()));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message,
              "the provider is busy (API error (502): bad gateway): overloaded, unavailable or rate-limiting. Tried 1 "
              "time over 59 s, and the request did not complete. This is the provider's load, not your setup; it "
              "usually passes within minutes, so send it again then.");
  }
  {  // a rate limit whose retry-after alone exceeds the budget: no wait
    Script script;
    script.steps.push_back({failure(ProviderError{pe::RateLimited{pe::RetryAfter(120)}})});
    auto got = orvex_engine::block_on(engine, run(fixed(0.0), script.clock, script.attempt(), script.hook()));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message.rfind("the provider is busy (Rate limited, retry after ", 0), 0u);
    EXPECT_NE(got.error().message.find("Tried 1 time over 0 s"), std::string::npos);
    EXPECT_EQ(script.attempts.load(), 1);
  }
  {  // four attempts at most, waits taken from the hints
    Script script;
    for (int i = 0; i < 4; ++i) script.steps.push_back({failure(ProviderError{pe::RateLimited{pe::RetryAfter(1)}})});
    auto handle = orvex_engine::spawn(engine, run(fixed(0.0), script.clock, script.attempt(), script.hook()));
    for (int waited = 1; waited <= 3; ++waited) {
      ASSERT_TRUE(orvex_testing::eventually(
          [&] { return script.attempts.load() == waited && script.clock.alarms() == 1; }));
      script.clock.advance(1s);
    }
    const auto got = handle.get();
    ASSERT_FALSE(got.has_value());
    EXPECT_NE(got.error().message.find("Tried 4 times over 3 s"), std::string::npos);
    EXPECT_EQ(script.notices.size(), 3u);
  }
}

}  // namespace
}  // namespace orvex_provider::retry
