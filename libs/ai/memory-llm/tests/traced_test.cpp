#include "libs/ai/memory-llm/traced.h"

#include <gtest/gtest.h>

#include "libs/platform/engine/engine.h"
#include "libs/testing/fake_llm_provider.h"
#include "libs/testing/recorded_spans.h"

namespace memory_llm::traced {
namespace {

using orvex_testing::recorded_spans;

LlmResponse answer(std::string text) {
  LlmResponse r;
  r.text = std::move(text);
  r.model = "model-b";
  r.usage = {11, 22, 33};
  r.tool_calls.push_back({"c1", "search", orvex_json::Object{}});
  return r;
}

TEST(TracedProvider, RecordsTheCallSpanWithItsFieldsInOrder) {
  auto& spans = recorded_spans();
  spans.take();
  orvex_engine::Engine engine(1);
  auto fake = std::make_shared<orvex_testing::FakeLlmProvider>();
  fake->reply(answer("héllo"));
  auto traced = TracedProvider::create("openai", fake);
  auto request = LlmRequest::make("observer", "sys", {{Role::User, "abc", {}, std::nullopt, std::nullopt}},
                                  "model-a", "low");
  request.schema_name = "observations";
  const auto result = orvex_engine::block_on(engine, traced->complete(request));
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, answer("héllo"));

  auto closed = spans.take();
  ASSERT_EQ(closed.size(), 1u);
  const auto& span = closed[0];
  EXPECT_EQ(span.name, "llm.call");
  EXPECT_EQ(span.target, "memory_llm::traced");
  EXPECT_EQ(span.level, orvex_log::Level::info);
  EXPECT_EQ(span.keys(),
            (std::vector<std::string>{
                "otel.name", "otel.kind", "otel.status_code", "otel.status_description", "gen_ai.operation.name",
                "gen_ai.provider.name", "gen_ai.request.model", "gen_ai.response.model", "gen_ai.usage.input_tokens",
                "gen_ai.usage.output_tokens", "gen_ai.usage.reasoning_tokens", "memory.stage", "llm.effort",
                "llm.streamed", "llm.messages", "llm.prompt_chars", "llm.tools", "llm.schema", "llm.ttft_ms",
                "llm.restarts", "llm.tool_calls", "llm.output_chars", "llm.reasoning_chars", "llm.finish",
                "error.type"}));
  const std::vector<std::pair<std::string, std::optional<std::string>>> expected = {
      {"otel.name", "\"llm observer\""}, {"otel.kind", "client"},
      {"otel.status_code", std::nullopt}, {"gen_ai.operation.name", "chat"},
      {"gen_ai.provider.name", "openai"}, {"gen_ai.request.model", "model-a"},
      {"gen_ai.response.model", "model-b"}, {"gen_ai.usage.input_tokens", "11"},
      {"gen_ai.usage.output_tokens", "22"}, {"gen_ai.usage.reasoning_tokens", "33"},
      {"memory.stage", "observer"}, {"llm.effort", "low"},
      {"llm.streamed", "false"}, {"llm.messages", "1"},
      {"llm.prompt_chars", "6"}, {"llm.tools", "0"},
      {"llm.schema", "observations"}, {"llm.ttft_ms", std::nullopt},
      {"llm.restarts", std::nullopt}, {"llm.tool_calls", "1"},
      {"llm.output_chars", "6"}, {"error.type", std::nullopt},
  };
  for (const auto& [key, value] : expected) EXPECT_EQ(span.text(key), value) << key;
}

TEST(TracedProvider, StreamedFailureBeforeTextRecordsRestartsAndTheError) {
  auto& spans = recorded_spans();
  spans.take();
  orvex_engine::Engine engine(1);
  auto fake = std::make_shared<orvex_testing::FakeLlmProvider>();
  fake->fail(LlmError::unavailable("Provider stream failed"));
  auto traced = TracedProvider::create("openai", fake);
  const auto request = LlmRequest::make("reflector", "", {}, "m", "");
  orvex_testing::LoggingObserver observer;
  const auto result = orvex_engine::block_on(engine, traced->complete_streaming_checked(request, observer));
  EXPECT_EQ(result, std::unexpected(LlmError::unavailable("Provider stream failed")));
  auto closed = spans.take();
  ASSERT_EQ(closed.size(), 1u);
  const auto& span = closed[0];
  EXPECT_EQ(span.text("llm.streamed"), "true");
  EXPECT_EQ(span.text("llm.restarts"), "0");
  EXPECT_EQ(span.text("llm.ttft_ms"), std::nullopt);
  EXPECT_EQ(span.text("error.type"), "unavailable");
  EXPECT_EQ(span.text("otel.status_code"), "error");
  EXPECT_EQ(span.text("otel.status_description"), "\"Provider stream failed\"");
  EXPECT_EQ(span.text("llm.schema"), "\"\"");  // no schema name: the empty text
  EXPECT_EQ(span.text("gen_ai.response.model"), std::nullopt);
}

TEST(TracedProvider, StreamedTextSetsTheFirstTextTimeOnce) {
  auto& spans = recorded_spans();
  spans.take();
  orvex_engine::Engine engine(1);
  auto fake = std::make_shared<orvex_testing::FakeLlmProvider>();
  fake->reply(answer("streamed"));
  auto traced = TracedProvider::create("openai", fake);
  orvex_testing::LoggingObserver observer;
  const auto request = LlmRequest::make("observer", "", {}, "m", "");
  ASSERT_TRUE(orvex_engine::block_on(engine, traced->complete_streaming_checked(request, observer)));
  EXPECT_EQ(observer.log, (std::vector<std::string>{"observe:streamed"}));
  auto closed = spans.take();
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_TRUE(closed[0].text("llm.ttft_ms").has_value());
  EXPECT_EQ(closed[0].text("llm.restarts"), "0");
}

TEST(TimedObserver, CountsOnlyWhatTheInnerObserverAccepted) {
  orvex_engine::Engine engine(1);
  orvex_testing::LoggingObserver inner;
  inner.fail_at = 1;
  TimedObserver timed(inner);
  EXPECT_FALSE(orvex_engine::block_on(engine, timed.observe("text")));
  EXPECT_EQ(timed.first_text(), 0u);
  EXPECT_TRUE(orvex_engine::block_on(engine, timed.observe(std::nullopt)));
  EXPECT_TRUE(orvex_engine::block_on(engine, timed.observe(std::nullopt)));
  EXPECT_EQ(timed.restarts(), 2u);
  EXPECT_TRUE(orvex_engine::block_on(engine, timed.observe("now")));
  EXPECT_GE(timed.first_text(), 1u);
}

TEST(TracedProvider, ForMemoryWrapsOnlyAProviderItWasGiven) {
  auto traced = TracedProvider::create("openai", std::make_shared<orvex_testing::FakeLlmProvider>());
  EXPECT_EQ(traced->for_memory(MemoryScope{"mem", std::nullopt}), nullptr);
}

TEST(TracedProvider, ElapsedMillisecondsSaturate) {
  using namespace std::chrono;
  EXPECT_EQ(elapsed_ms(seconds(2) + nanoseconds(3'999'999)), 2003u);
  EXPECT_EQ(elapsed_ms(steady_clock::duration::max()), duration_cast<milliseconds>(steady_clock::duration::max()).count());
  EXPECT_EQ(elapsed_ms(-seconds(1)), 0u);
}

}  // namespace
}  // namespace memory_llm::traced
