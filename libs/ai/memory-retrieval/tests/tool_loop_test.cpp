#include "libs/ai/memory-retrieval/tool_loop.h"

#include <gtest/gtest.h>

#include "libs/ai/memory-domain/tests/wiki_fixture.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/json.h"
#include "libs/testing/fake_llm_provider.h"
#include "libs/testing/recorded_spans.h"

namespace memory_retrieval::tool_loop {
namespace {

using memory_llm::LlmResponse;
using memory_llm::ToolCall;
using navigation::NavStep;
using navigation::StopReason;
using navigation::WikiNavigator;

memory_domain::shared::SharedState fixture_state() {
  memory_domain::state::MemoryState s;
  s.wiki = memory_domain::testing::fixture_wiki();
  return memory_domain::shared::SharedState(std::move(s));
}

LlmResponse answer(std::string text, std::uint64_t input = 1, std::uint64_t latency = 10) {
  LlmResponse r;
  r.text = std::move(text);
  r.usage = {input, 2, 0};
  r.latency_ms = latency;
  r.model = "m";
  return r;
}

LlmResponse calling(std::vector<std::pair<std::string, std::string>> calls, std::string text = "") {
  LlmResponse r = answer(std::move(text));
  int n = 0;
  for (auto& [name, args] : calls) {
    r.tool_calls.push_back({"call_" + std::to_string(++n), std::move(name), *orvex_json::read(args)});
  }
  return r;
}

memory_llm::LlmRequest base_request() {
  return memory_llm::LlmRequest::make("observer", "sys", {{memory_llm::Role::User, "hi", {}, std::nullopt, {}}}, "m",
                                      "low");
}

struct LoopRun {
  std::shared_ptr<orvex_testing::FakeLlmProvider> provider = std::make_shared<orvex_testing::FakeLlmProvider>();
  std::vector<NavStep> steps;

  memory_llm::Result<ToolLoopResult> go(navigation::Toolbox& tools,
                                        memory_llm::stream_observer::StreamObserver* observer = nullptr) {
    orvex_engine::Engine engine(1);
    return orvex_engine::block_on(
        engine, run_tool_loop_checked(base_request(), provider, tools,
                                      [this](const NavStep& s) { steps.push_back(s); }, observer));
  }
};

TEST(ToolLoop, PlainAnswer) {
  LoopRun run;
  WikiNavigator nav(fixture_state(), 5, 10000, {});
  run.provider->reply(answer("hello"));
  const auto result = run.go(nav);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->response.text, "hello");
  EXPECT_EQ(result->rounds, 1u);
  EXPECT_TRUE(result->trail.empty());
  EXPECT_TRUE(result->completed);
  EXPECT_EQ(result->stop_reason, StopReason::Answered);
  ASSERT_EQ(run.provider->requests().size(), 1u);
  EXPECT_EQ(run.provider->requests()[0].tools.size(), 4u);
  EXPECT_EQ(run.provider->requests()[0].messages.size(), 1u);
}

TEST(ToolLoop, TracesTheRunAndEachCallAsSpans) {
  auto& spans = orvex_testing::recorded_spans();
  spans.take();
  LoopRun run;
  WikiNavigator nav(fixture_state(), 5, 10000, {});
  run.provider->reply(calling({{"read_page", R"({"slug":"me"})"}}));
  run.provider->reply(answer("done"));
  ASSERT_TRUE(run.go(nav));
  const auto closed = spans.take();
  ASSERT_EQ(closed.size(), 2u);
  EXPECT_EQ(closed[0].name, "tool.call");
  EXPECT_EQ(closed[0].text("otel.name"), "\"tool read_page\"");
  EXPECT_EQ(closed[0].text("tool.round"), "1");
  EXPECT_TRUE(closed[0].text("tool.result_chars").has_value());
  EXPECT_EQ(closed[1].name, "tool_loop");
  EXPECT_EQ(closed[1].text("memory.stage"), "observer");
  EXPECT_EQ(closed[1].text("rounds"), "2");
  EXPECT_EQ(closed[1].text("tool_calls"), "1");
}

TEST(ToolLoop, NavigationEndsTheRun) {
  for (const bool keeps_calling : {false, true}) {
    LoopRun run;
    WikiNavigator nav(fixture_state(), 2, 10000, {});
    run.provider->reply(calling({{"read_page", R"({"slug":"me"})"}}));
    run.provider->reply(calling({{"list_folder", "{}"}}));
    run.provider->reply(keeps_calling ? calling({{"search", R"({"query":"x"})"}, {"read_page", "{}"}})
                                      : answer("done", 3, 7));
    const auto result = run.go(nav);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->rounds, 3u);
    EXPECT_EQ(result->trail.size(), 2u);
    EXPECT_EQ(run.steps.size(), 2u);
    EXPECT_EQ(result->stop_reason, StopReason::MaxSteps);
    EXPECT_EQ(result->completed, !keeps_calling);
    EXPECT_EQ(result->response.text, keeps_calling ? R"((no answer: the model kept calling tools after navigation stopped: ["search", "read_page"]))"
                                                   : "done");
    EXPECT_TRUE(result->response.tool_calls.empty());
    const auto requests = run.provider->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_TRUE(requests[2].tools.empty());
    // user, assistant, tool, assistant, tool
    ASSERT_EQ(requests[2].messages.size(), 5u);
    EXPECT_EQ(requests[2].messages[1].role, memory_llm::Role::Assistant);
    EXPECT_EQ(requests[2].messages[2].call_id, "call_1");
    EXPECT_TRUE(requests[2].messages[4].content.ends_with("[Navigation finished (max_steps). Answer now with what you have.]"));
    // Usage and latency add up over the rounds.
    EXPECT_EQ(result->response.usage, (memory_llm::Usage{keeps_calling ? 3u : 5u, 6, 0}));
    EXPECT_EQ(result->response.latency_ms, keeps_calling ? 30u : 27u);
    EXPECT_EQ(result->loaded_chars, nav.loaded_chars());
  }
}

TEST(ToolLoop, CallAndRoundBudgets) {
  std::vector<std::pair<std::string, std::string>> many(129, {"list_folder", "{}"});
  {
    LoopRun run;
    WikiNavigator nav(fixture_state(), 1000, 100000000, {});
    run.provider->reply(calling(many));
    const auto result = run.go(nav);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), memory_llm::LlmError::rejected("Tool call budget exhausted"));
    EXPECT_TRUE(nav.trail().empty());
  }
  {
    LoopRun run;
    WikiNavigator nav(fixture_state(), 1000, 100000000, {});
    many.pop_back();
    run.provider->reply(calling(many));
    run.provider->reply(answer("done"));
    const auto result = run.go(nav);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->trail.size(), 128u);
    LoopRun again;
    WikiNavigator more(fixture_state(), 1000, 100000000, {});
    again.provider->reply(calling(many));
    again.provider->reply(calling({{"list_folder", "{}"}}));
    EXPECT_EQ(again.go(more).error().message, "Tool call budget exhausted");
  }
  {
    LoopRun run;
    WikiNavigator nav(fixture_state(), 1000, 100000000, {});
    for (int i = 0; i < 65; ++i) run.provider->reply(calling({{"list_folder", "{}"}}));
    const auto result = run.go(nav);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), memory_llm::LlmError::rejected("Model round budget exhausted"));
    EXPECT_EQ(run.provider->calls(), 64u);
  }
}

TEST(ToolLoop, SkippedStepsAreAnsweredNotReported) {
  LoopRun run;
  WikiNavigator nav(fixture_state(), 1, 10000, {});
  run.provider->reply(calling({{"list_folder", "{}"}, {"read_page", R"({"slug":"me"})"}}));
  run.provider->reply(answer("ok"));
  const auto result = run.go(nav);
  ASSERT_TRUE(result);
  EXPECT_EQ(run.steps.size(), 1u);
  EXPECT_EQ(result->trail.size(), 1u);
  const auto second = run.provider->requests()[1].messages;
  ASSERT_EQ(second.size(), 4u);
  EXPECT_EQ(second[3].content, "Not executed: navigation stopped (max_steps). Answer with what you have.");
  EXPECT_EQ(second[3].call_id, "call_2");
}

TEST(ToolLoop, ObserverCallsAndErrorsPassThrough) {
  {
    LoopRun run;
    WikiNavigator nav(fixture_state(), 5, 10000, {});
    orvex_testing::LoggingObserver observer;
    run.provider->reply(calling({{"list_folder", "{}"}, {"list_folder", R"({"path":"people"})"}}));
    run.provider->reply(answer("done"));
    const auto result = run.go(nav, &observer);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(observer.log, (std::vector<std::string>{"checkpoint", "checkpoint", "checkpoint", "checkpoint",
                                                      "observe:restart", "observe:done", "checkpoint"}));
  }
  {
    LoopRun run;
    WikiNavigator nav(fixture_state(), 5, 10000, {});
    orvex_testing::LoggingObserver observer;
    observer.fail_at = 2;  // the checkpoint before the first tool call
    observer.failure = memory_llm::LlmError::unavailable("journal closed");
    run.provider->reply(calling({{"list_folder", "{}"}}));
    EXPECT_EQ(run.go(nav, &observer).error(), memory_llm::LlmError::unavailable("journal closed"));
    EXPECT_TRUE(nav.trail().empty());
  }
  {
    LoopRun run;
    WikiNavigator nav(fixture_state(), 5, 10000, {});
    run.provider->reply(calling({{"list_folder", "{}"}}));
    run.provider->fail(memory_llm::LlmError::auth("log in again"));
    EXPECT_EQ(run.go(nav).error(), memory_llm::LlmError::auth("log in again"));
  }
  EXPECT_EQ(fallback(calling({{"a", "{}"}})), R"((no answer: the model kept calling tools after navigation stopped: ["a"]))");
}

}  // namespace
}  // namespace memory_retrieval::tool_loop
