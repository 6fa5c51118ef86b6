// Chat turns: the request's checks in their order, and whole turns against an OpenAI-compatible
// endpoint streaming server-sent events on 127.0.0.1 (the "custom" provider at a scripted
// server), with a real settings store and audit log in a temp HOME: the request the model gets,
// the pieces and the result, cancelling and dropping a turn, and failures as one event. The
// finish items' mapping and sums are shown on a scripted model adapter.
#include "desktop/ai/chat.h"

#include <gtest/gtest.h>

#include "desktop/ai/tests/ai_fixture.h"
#include "libs/testing/eventually.h"
#include "libs/testing/scripted_language_model.h"

namespace orvex_ai::chat {
namespace {

using orvex_json::Value;
using orvex_testing::sse_event;
using testing::json;
namespace chunk = orvexcode_message::stream::stream_chunk;
using orvexcode_message::stream::FinishReason;

std::string delta(std::string_view text) {
  return sse_event(R"({"choices":[{"index":0,"delta":{"content":)" + orvex_json::to_string(Value(text)) + "}}]}");
}
std::string finish(std::string_view reason) {
  return sse_event(R"({"choices":[{"index":0,"delta":{},"finish_reason":")" + std::string(reason) + R"("}]})");
}
std::string usage(int input, int output) {
  return sse_event(R"({"choices":[],"usage":{"prompt_tokens":)" + std::to_string(input) + R"(,"completion_tokens":)" +
                   std::to_string(output) + "}}");
}

constexpr std::string_view kAsk = R"({"tier":"cheap","messages":[{"role":"user","content":"hi"}]})";

class ChatTest : public testing::AiCallTest {
 protected:
  ChatTest() {
    EXPECT_TRUE(settings_->update([&](orvex_settings::settings::Settings& s) {
      s.provider = {.provider_id = "custom", .model_id = "main-model", .demo = false, .base_url = server_.url("/v1")};
      s.ai.routes = {{"chat", "cheap", "custom", "cheap-model"}};
    }));
  }

  AiResult<std::unique_ptr<ChatStream>> begin(std::string_view args, bool permitted = true) {
    return orvex_engine::block_on(engine_, start(host_, "pkg", json(args), permitted, clock_));
  }
  // Every event of the turn, in order.
  static std::vector<ChatEvent> drain(orvex_engine::Engine& engine, ChatStream& stream) {
    std::vector<ChatEvent> events;
    for (;;) {
      std::optional<ChatEvent> event = orvex_engine::block_on(engine, stream.next());
      if (!event) return events;
      events.push_back(std::move(*event));
    }
  }
  std::vector<ChatEvent> drain(ChatStream& stream) { return drain(engine_, stream); }

  // A turn on a scripted model, started on the engine as `start` starts one.
  std::unique_ptr<ChatStream> scripted_turn(std::shared_ptr<orvex_testing::ScriptedLanguageModel> model) {
    return orvex_engine::block_on(engine_, turn_on(host_, std::move(model), clock_));
  }
  static orvex_engine::Task<std::unique_ptr<ChatStream>> turn_on(std::shared_ptr<orvex_host::host::Host> host,
                                                                 std::shared_ptr<orvex_testing::ScriptedLanguageModel> model,
                                                                 std::shared_ptr<orvex_clock::ManualClock> clock) {
    Checked checked = check(json(kAsk)).value();
    co_return run_turn(std::move(host), "pkg", std::move(model), std::move(checked), clock, clock->steady_now());
  }
};

TEST(ChatCheckTest, RefusalsComeInTheirOrderWithTheirTexts) {
  const std::string big(1'000'000, 'x');
  struct Case {
    std::string args;
    std::string message;
  };
  const Case cases[] = {
      {R"({"tier":"Cheap","messages":[{"role":"user","content":"hi"}]})",
       R"(chat: tier must be default, cheap, medium or expensive, not "Cheap")"},
      {R"({"tier":"cheap","messages":[]})", "chat: messages must not be empty"},
      {R"({"tier":"cheap","messages":[{"role":"user","content":"hi"},{"role":"system","content":"s"}]})",
       R"(chat: messages[1].role must be user or assistant, not "system" (system text goes in `system`))"},
      {R"({"tier":"cheap","system":" ","messages":[{"role":"user","content":")" + big + R"("}]})",
       "chat: the request is over 1000000 characters"},
      {R"({"tier":"cheap","messages":[{"role":"user","content":"hi"},{"role":"assistant","content":"yo"}]})",
       "chat: the last message must be the user's"},
      {R"({"tier":"cheap","temperature":2.01,"messages":[{"role":"user","content":"hi"}]})",
       "chat: temperature must be between 0 and 2"},
      {R"({"tier":"cheap","temperature":-0.1,"messages":[{"role":"user","content":"hi"}]})",
       "chat: temperature must be between 0 and 2"},
  };
  for (const Case& c : cases) {
    const auto checked = check(json(c.args));
    ASSERT_FALSE(checked.has_value()) << c.args.substr(0, 80);
    EXPECT_EQ(checked.error(), (AiError{error::AiErrorCode::invalid_input, c.message, std::nullopt}));
  }
  std::string many = R"({"tier":"cheap","messages":[)";
  for (int i = 0; i < 501; ++i) many += std::string(i ? "," : "") + R"({"role":"user","content":"a"})";
  EXPECT_EQ(check(json(many + "]}")).error().message, "chat: at most 500 messages");
  for (const std::string_view odd : {R"({"tier":"cheap","messages":[],"model":"x"})",
                                     R"({"tier":"cheap","messages":[{"role":"user","content":"a","name":"n"}]})",
                                     R"({"messages":[]})"}) {
    EXPECT_TRUE(check(json(odd)).error().message.starts_with("chat: ")) << odd;
  }

  const auto accepted = check(json(R"({"tier":"default","temperature":2,"stream":false,"system":"  ",)"
                                   R"("messages":[{"role":"assistant","content":"a"},{"role":"user","content":"b"}]})"));
  ASSERT_TRUE(accepted.has_value()) << accepted.error().message;
  EXPECT_EQ(accepted->tier, task::Tier::Default);
  EXPECT_EQ(accepted->system, std::nullopt) << "a blank system text is dropped";
  EXPECT_EQ(accepted->temperature, 2.0f);
  ASSERT_EQ(accepted->messages.size(), 2u);
  EXPECT_EQ(accepted->messages[0].role, orvexcode_message::conversation::Role::Assistant);
  EXPECT_EQ(accepted->messages[1].text(), "b");
  // The blank system text still counts toward the size.
  const std::string fits(999'999, 'x');
  EXPECT_TRUE(check(json(R"({"tier":"cheap","system":" ","messages":[{"role":"user","content":")" + fits + R"("}]})")).has_value());
}

TEST_F(ChatTest, ATurnStreamsItsPiecesThenTheResultAndAuditsOnce) {
  server_.reply("POST", "/v1/chat/completions",
                orvex_testing::sse_reply({delta("Hel"), delta("lo"), finish("stop"), usage(12, 3), orvex_testing::sse_done()}));
  AiResult<std::unique_ptr<ChatStream>> stream = begin(R"({"tier":"cheap","system":"Be brief.","messages":[{"role":"user","content":"hi"}]})");
  ASSERT_TRUE(stream.has_value()) << stream.error().message;
  const std::vector<ChatEvent> events = drain(**stream);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(std::get<std::string>(events[0]), "Hel");
  EXPECT_EQ(std::get<std::string>(events[1]), "lo");
  EXPECT_EQ(orvex_json::to_string(to_json(std::get<ChatResult>(events[2]))),
            R"({"text":"Hello","finishReason":"stop","usage":{"inputTokens":12,"outputTokens":3}})");

  const Value body = server_.wait_for_request(0)->json().value();
  EXPECT_EQ(*body.string_at("model"), "cheap-model");
  EXPECT_EQ(orvex_json::to_string(*body.find("temperature")), "0.6");
  EXPECT_EQ(orvex_json::to_string(*body.find("top_p")), "0.95");
  EXPECT_EQ(orvex_json::to_string(*body.find("max_tokens")), "8192");
  const std::string sent = orvex_json::to_string(*body.find("messages"));
  EXPECT_NE(sent.find("Be brief."), std::string::npos) << sent;
  const auto records = audits();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].action, "chat");
  EXPECT_EQ(records[0].recorder, "pkg");
  EXPECT_EQ(records[0].tier, "cheap");
  EXPECT_EQ(records[0].outcome, "ok");
}

TEST_F(ChatTest, AGivenTemperatureIsSent) {
  server_.reply("POST", "/v1/chat/completions", orvex_testing::sse_reply({delta("a"), finish("stop"), orvex_testing::sse_done()}));
  AiResult<std::unique_ptr<ChatStream>> stream =
      begin(R"({"tier":"cheap","temperature":2,"messages":[{"role":"user","content":"hi"}]})");
  ASSERT_TRUE(stream.has_value()) << stream.error().message;
  drain(**stream);
  EXPECT_EQ(orvex_json::to_string(*server_.wait_for_request(0)->json().value().find("temperature")), "2.0");
}

TEST_F(ChatTest, CancellingBeforeTheFirstTokenEndsCancelledWithNoText) {
  orvex_testing::Gate gate;
  orvex_testing::Reply held = orvex_testing::sse_reply({delta("late"), orvex_testing::sse_done()});
  held.steps.insert(held.steps.begin(), orvex_testing::Step::wait(gate));
  server_.reply("POST", "/v1/chat/completions", held);
  AiResult<std::unique_ptr<ChatStream>> stream = begin(kAsk);
  ASSERT_TRUE(stream.has_value()) << stream.error().message;
  ASSERT_TRUE(gate.wait_reached());
  (*stream)->canceller().cancel();
  const std::vector<ChatEvent> events = drain(**stream);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<ChatResult>(events[0]), (ChatResult{"", "cancelled", std::nullopt}));
  EXPECT_TRUE(server_.wait_for_disconnects(1));
  EXPECT_EQ(audits().at(0).outcome, "cancelled");
  EXPECT_EQ(audits().size(), 1u);
}

TEST_F(ChatTest, DroppingTheStreamMidAnswerEndsTheTurn) {
  orvex_testing::Gate gate;
  orvex_testing::Reply reply = orvex_testing::sse_reply({delta("one"), delta("two"), orvex_testing::sse_done()});
  reply.steps.insert(reply.steps.begin() + 1, orvex_testing::Step::wait(gate));
  server_.reply("POST", "/v1/chat/completions", reply);
  AiResult<std::unique_ptr<ChatStream>> stream = begin(kAsk);
  ASSERT_TRUE(stream.has_value()) << stream.error().message;
  const std::optional<ChatEvent> first = orvex_engine::block_on(engine_, (*stream)->next());
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(std::get<std::string>(*first), "one");
  stream->reset();
  EXPECT_TRUE(server_.wait_for_disconnects(1)) << "the model's connection closes";
  ASSERT_TRUE(orvex_testing::eventually([&] { return !audits().empty(); }));
  EXPECT_EQ(audits().at(0).outcome, "cancelled");
}

TEST_F(ChatTest, FailuresTravelAsOneFailedEventWithTheAiTexts) {
  struct Case {
    std::string name;
    orvex_testing::Reply reply;
    error::AiErrorCode code;
    std::optional<std::uint64_t> retry_after;
  };
  orvex_testing::Reply limited = orvex_testing::json_reply(429, R"({"error":{"message":"slow down"}})");
  limited.headers.push_back({"Retry-After", "7"});
  orvex_testing::Reply cut = orvex_testing::sse_reply({delta("part")});
  cut.steps.push_back(orvex_testing::Step::reset());
  const Case cases[] = {
      {"cut stream", cut, error::AiErrorCode::provider_error, std::nullopt},
      {"rate limited", limited, error::AiErrorCode::rate_limited, 7},
  };
  std::size_t audited = 0;
  for (const Case& c : cases) {
    server_.reply("POST", "/v1/chat/completions", c.reply);
    AiResult<std::unique_ptr<ChatStream>> stream = begin(kAsk);
    ASSERT_TRUE(stream.has_value()) << c.name << ": " << stream.error().message;
    const std::vector<ChatEvent> events = drain(**stream);
    ASSERT_FALSE(events.empty()) << c.name;
    for (std::size_t i = 0; i + 1 < events.size(); ++i) EXPECT_TRUE(std::holds_alternative<std::string>(events[i])) << c.name;
    const AiError* failed = std::get_if<AiError>(&events.back());
    ASSERT_NE(failed, nullptr) << c.name;
    EXPECT_EQ(failed->code, c.code) << c.name << ": " << failed->message;
    EXPECT_EQ(failed->retry_after, c.retry_after) << c.name;
    EXPECT_EQ(failed->message.find("broke"), std::string::npos) << "the provider's words stay in the log";
    const auto records = audits();
    ASSERT_EQ(records.size(), ++audited) << c.name;
    EXPECT_EQ(records.front().outcome, error::code_name(c.code));
  }
}

TEST_F(ChatTest, RefusalsBeforeTheTurnAreAnsweredAndAudited) {
  const AiResult<std::unique_ptr<ChatStream>> refused = begin(kAsk, false);
  EXPECT_EQ(refused.error(), AiError::not_permitted(task::Task::Chat));
  const AiResult<std::unique_ptr<ChatStream>> bad = begin(R"({"tier":"cheap","messages":[]})");
  EXPECT_EQ(bad.error().message, "chat: messages must not be empty");
  const AiResult<std::unique_ptr<ChatStream>> unrouted = begin(R"({"tier":"expensive","messages":[{"role":"user","content":"hi"}]})");
  EXPECT_EQ(unrouted.error().code, error::AiErrorCode::not_configured);
  expect_refusals_audited("expensive");
}

TEST_F(ChatTest, AModelsErrorItemFailedItemOrRefusalIsTheTurnsOneFailure) {
  using Item = orvexcode_provider::StreamItem;
  using orvexcode_provider::error::ProviderError;
  struct Case {
    std::string name;
    std::vector<Item> items;
    std::optional<ProviderError> refusal;
    AiError error;
  };
  const Case cases[] = {
      {"error item", {Item(chunk::TextDelta{"a"}), Item(chunk::StreamError{"the model broke"})}, std::nullopt,
       AiError::provider_failed(task::Task::Chat, task::Tier::Cheap)},
      {"failed item", {Item(chunk::TextDelta{"a"}), Item(std::unexpected(ProviderError::internal("gone")))}, std::nullopt,
       AiError::provider_failed(task::Task::Chat, task::Tier::Cheap)},
      {"refused", {}, ProviderError{orvexcode_provider::error::provider_error::RateLimited{
           orvexcode_provider::error::provider_error::RetryAfter(9)}},
       AiError::rate_limited(task::Task::Chat, task::Tier::Cheap, 9)},
  };
  for (const Case& c : cases) {
    auto model = std::make_shared<orvex_testing::ScriptedLanguageModel>("m");
    model->stream(c.items);
    if (c.refusal) model->refuse(*c.refusal);
    std::unique_ptr<ChatStream> stream = scripted_turn(model);
    const std::vector<ChatEvent> events = drain(*stream);
    ASSERT_FALSE(events.empty()) << c.name;
    const AiError* failed = std::get_if<AiError>(&events.back());
    ASSERT_NE(failed, nullptr) << c.name;
    EXPECT_EQ(*failed, c.error) << c.name << ": " << failed->message;
    EXPECT_EQ(events.size(), c.refusal ? 1u : 2u) << c.name;
  }
  EXPECT_EQ(audits().size(), 3u);
}

TEST_F(ChatTest, FinishItemsMapToTheirTextsAndTheirUsageIsSummed) {
  using Item = orvexcode_provider::StreamItem;
  const auto finish_item = [](FinishReason reason, std::uint32_t in, std::uint32_t out) {
    chunk::Finish made;
    made.reason = reason;
    made.usage.input_tokens = in;
    made.usage.output_tokens = out;
    made.usage.reported = true;
    return Item(made);
  };
  struct Case {
    std::string name;
    std::vector<Item> items;
    ChatResult result;
  };
  const Case cases[] = {
      {"tool calls", {Item(chunk::TextDelta{"a"}), finish_item(FinishReason::ToolUse, 1, 2)}, {"a", "other", Usage{1, 2}}},
      {"two finishes",
       {finish_item(FinishReason::MaxTokens, 10, 20), finish_item(FinishReason::MaxTokens, 0xffffffffu, 5)},
       {"", "length", Usage{0xffffffffu, 25}}},
      {"no finish", {Item(chunk::TextDelta{"x"}), Item(chunk::ReasoningDelta{"hmm"}), Item(chunk::TextDelta{"y"})}, {"xy", "stop", std::nullopt}},
      {"filtered", {finish_item(FinishReason::ContentFilter, 0, 0)}, {"", "content_filter", Usage{0, 0}}},
  };
  for (const Case& c : cases) {
    auto model = std::make_shared<orvex_testing::ScriptedLanguageModel>("m");
    model->stream(c.items);
    std::unique_ptr<ChatStream> stream = scripted_turn(model);
    const std::vector<ChatEvent> events = drain(*stream);
    ASSERT_FALSE(events.empty()) << c.name;
    EXPECT_EQ(std::get<ChatResult>(events.back()), c.result) << c.name;
    const orvexcode_provider::GenerateOptions asked = model->calls().at(0).options;
    EXPECT_EQ(asked.temperature, 0.6f);
    EXPECT_EQ(asked.top_p, 0.95f);
    EXPECT_EQ(asked.presence_penalty, 0.0f);
    EXPECT_EQ(asked.max_tokens, 8192u);
    EXPECT_EQ(asked.reasoning_effort, orvexcode_provider::ReasoningEffort::Medium);
    EXPECT_TRUE(asked.tools.empty());
  }
  EXPECT_EQ(finish_text(FinishReason::EndTurn), "stop");
  EXPECT_EQ(finish_text(FinishReason::Stop), "stop");
  EXPECT_EQ(finish_text(FinishReason::Other), "other");
}

}  // namespace
}  // namespace orvex_ai::chat
