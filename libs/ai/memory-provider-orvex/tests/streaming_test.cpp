// The checked streaming call over a scripted adapter: how the stream's items become the answer,
// where the observer's checkpoints stop it, the captured-attempt checks, the admission the adapter
// sees, authority mode, and the tally on the current span.
#include <gtest/gtest.h>

#include "libs/ai/memory-llm/traced.h"
#include "libs/ai/memory-provider-orvex/provider.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/fake_llm_provider.h"
#include "libs/testing/recorded_spans.h"
#include "libs/testing/scripted_language_model.h"

namespace memory_provider_orvex {
namespace {

using memory_llm::LlmError;
using memory_llm::LlmRequest;
using orvex_testing::ScriptedLanguageModel;
using orvexcode_message::stream::FinishReason;
namespace chunk = orvexcode_message::stream::stream_chunk;
namespace admission = orvex_request_phases::admission;
using Items = std::vector<orvexcode_provider::StreamItem>;

orvexcode_provider::StreamItem text(std::string t) { return chunk::TextDelta{std::move(t)}; }
orvexcode_provider::StreamItem thinking(std::string t) { return chunk::ReasoningDelta{std::move(t)}; }
orvexcode_provider::StreamItem call(std::string args) { return chunk::ToolCall{"c1", "search", std::move(args)}; }
orvexcode_provider::StreamItem finish(FinishReason reason) {
  chunk::Finish f;
  f.reason = reason;
  f.usage.input_tokens = 7;
  f.usage.output_tokens = 5;
  f.usage.reasoning_tokens = 2;
  return f;
}

LlmRequest request(std::string model = "m1") {
  return LlmRequest::make("observer", "Be brief.", {{memory_llm::Role::User, "hi", {}, std::nullopt, std::nullopt}},
                          model, "");
}

class StreamingTest : public ::testing::Test {
 protected:
  memory_llm::Result<memory_llm::LlmResponse> run(const Items& items, memory_llm::stream_observer::StreamObserver& observer,
                                                  LlmRequest req = request()) {
    model_->stream(items);
    return orvex_engine::block_on(engine_, provider_->complete_streaming_checked(req, observer));
  }

  orvex_engine::Engine engine_{2};
  std::shared_ptr<ScriptedLanguageModel> model_ = std::make_shared<ScriptedLanguageModel>("m1", "openai-compatible");
  std::shared_ptr<OrvexProvider> provider_ = OrvexProvider::over(model_);
};

TEST_F(StreamingTest, ItemsBecomeTheAnswerOrItsFailure) {
  struct Case {
    const char* name;
    Items items;
    std::optional<LlmError> error;
    std::string text;
    std::size_t tool_calls = 0;
  };
  const Case cases[] = {
      {"text then a finish", {text("He"), text("llo"), finish(FinishReason::EndTurn)}, std::nullopt, "Hello"},
      {"no finish item", {text("Hello")}, LlmError::unavailable("Provider stream ended before completion"), ""},
      {"max tokens after text",
       {text("Hel"), finish(FinishReason::MaxTokens)},
       LlmError::invalid_output("Model output exceeded its token limit"),
       ""},
      {"filtered", {finish(FinishReason::ContentFilter)}, LlmError::rejected("Model output was filtered"), ""},
      {"thinking only",
       {thinking("hmm"), finish(FinishReason::Stop)},
       LlmError::invalid_output("The model spent its whole reply thinking and wrote no answer"),
       ""},
      {"thinking and one tool call", {thinking("hmm"), call(R"({"q":"x"})"), finish(FinishReason::ToolUse)}, std::nullopt,
       "", 1},
      {"array arguments", {call("[1]"), finish(FinishReason::ToolUse)},
       LlmError::invalid_output("Tool arguments must be a JSON object"), ""},
      {"arguments that are not JSON", {call("{oops"), finish(FinishReason::ToolUse)},
       LlmError::invalid_output("Tool arguments must be a JSON object"), ""},
      {"an error item", {text("a"), chunk::StreamError{"boom"}}, LlmError::unavailable("Provider stream failed"), ""},
      {"an adapter error mid-stream",
       {text("a"), std::unexpected(orvexcode_provider::error::ProviderError{
                       orvexcode_provider::error::provider_error::StreamInterrupted{}})},
       LlmError::unavailable("The reply was cut off part-way. Try again."),
       ""},
      {"nothing at all", {finish(FinishReason::Stop)}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orvex_testing::LoggingObserver observer;
    auto result = run(c.items, observer);
    if (c.error) {
      EXPECT_EQ(result, std::unexpected(*c.error));
      continue;
    }
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->text, c.text);
    EXPECT_EQ(result->model, "m1");
    EXPECT_EQ(result->tool_calls.size(), c.tool_calls);
    EXPECT_EQ(result->usage, (memory_llm::Usage{7, 5, 2}));
    ASSERT_TRUE(result->completion);
    EXPECT_EQ(result->completion->provider, "openai-compatible");
  }
}

TEST_F(StreamingTest, CheckpointsComeBeforeSendingEachItemAndTheAnswer) {
  orvex_testing::LoggingObserver observer;
  ASSERT_TRUE(run({text("a"), text("b"), finish(FinishReason::Stop)}, observer));
  EXPECT_EQ(observer.log, (std::vector<std::string>{"checkpoint", "checkpoint", "checkpoint", "observe:a", "checkpoint",
                                                    "observe:b", "checkpoint", "checkpoint"}));

  // Failing at the third item's checkpoint: two items were handled, the third was not.
  orvex_testing::LoggingObserver stopping;
  stopping.fail_at = 7;  // start, before sending, item 1, observe, item 2, observe, item 3
  stopping.failure = LlmError::other("stop here");
  EXPECT_EQ(run({text("a"), text("b"), text("c"), finish(FinishReason::Stop)}, stopping),
            std::unexpected(LlmError::other("stop here")));
  EXPECT_EQ(stopping.log.back(), "checkpoint");
  EXPECT_EQ(std::count(stopping.log.begin(), stopping.log.end(), "observe:c"), 0);

  // Failing before the send: the adapter is never asked.
  orvex_testing::LoggingObserver early;
  early.fail_at = 2;
  EXPECT_FALSE(run({finish(FinishReason::Stop)}, early));
  EXPECT_EQ(model_->calls().size(), 2u);  // the two runs above only
}

// An observer whose checkpoint is the default is not awaited between items, and one that wraps
// another checks as the wrapped one does: the answer and the pieces observed are the same either
// way, and a wrapped checking observer still sees every checkpoint and can stop the stream.
TEST_F(StreamingTest, ObserversWithTheDefaultCheckpointAreNotAwaitedBetweenItems) {
  const Items items = {text("a"), text("b"), finish(FinishReason::Stop)};
  orvex_testing::LoggingObserver logging;
  const auto checked = run(items, logging);
  ASSERT_TRUE(checked);

  std::vector<std::string> pieces;
  memory_llm::stream_observer::SinkObserver sink([&](const std::optional<std::string>& p) { pieces.push_back(p.value_or("")); });
  memory_llm::traced::TimedObserver timed_sink(sink);
  orvex_testing::LoggingObserver inner;
  memory_llm::traced::TimedObserver timed_logging(inner);
  struct Case {
    std::string_view name;
    memory_llm::stream_observer::StreamObserver& observer;
    bool checks;
  } cases[] = {{"sink", sink, false}, {"timed sink", timed_sink, false}, {"timed logging", timed_logging, true}};
  for (auto& c : cases) {
    pieces.clear();
    EXPECT_EQ(c.observer.checks(), c.checks) << c.name;
    const auto answer = run(items, c.observer);
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->text, checked->text) << c.name;
    if (!c.checks) EXPECT_EQ(pieces, (std::vector<std::string>{"a", "b"})) << c.name;
  }
  EXPECT_EQ(inner.log, logging.log);

  orvex_testing::LoggingObserver stopping;
  stopping.fail_at = 5;  // start, before sending, item 1, observe, item 2
  memory_llm::traced::TimedObserver timed_stopping(stopping);
  EXPECT_FALSE(run(items, timed_stopping));
  EXPECT_EQ(std::count(stopping.log.begin(), stopping.log.end(), "observe:b"), 0);
}

// Hands over a captured attempt and, optionally, an admission.
class CapturingObserver final : public memory_llm::stream_observer::StreamObserver {
 public:
  std::optional<orvexcode_message::attempt_record::CapturedAttempt> attempt;
  std::shared_ptr<admission::Admission> admit;
  std::optional<orvexcode_message::attempt_record::CapturedAttempt> captured_attempt() const override { return attempt; }
  std::shared_ptr<admission::Admission> request_admission() const override { return admit; }
  orvex_engine::Task<memory_llm::Result<void>> observe(std::optional<std::string>) override {
    co_return memory_llm::Result<void>{};
  }
};

class Admitting final : public admission::Admission {
 public:
  orvex_engine::Task<admission::Admitted> admit_unidentified() override { co_return admission::Admitted{}; }
  orvex_engine::Task<admission::Admitted> admit(admission::CredentialAuthority) override {
    co_return admission::Admitted{};
  }
};

orvexcode_message::attempt_record::CapturedAttempt captured(std::string model, std::string memory = "mem1") {
  orvexcode_message::attempt_record::CapturedAttempt c;
  c.attempt.id = "att1";
  c.attempt.model = model;
  c.attempt.phase = orvexcode_message::attempt_record::Phase::Running;
  c.attempt.binding = {"openai-compatible", "acct1"};
  c.scope.memory_id = memory;
  c.scope.conversation_id = "conv1";
  c.scope.request_id = "req1";
  c.scope.user_message_id = "u1";
  c.scope.assistant_message_id = "a1";
  c.scope.input.input_id = "in1";
  c.scope.input.turn_id = "t1";
  c.scope.input_fingerprint = "blake3:" + std::string(64, 'a');
  c.scope.heads = {"h1"};
  c.scope.authority = {"openai-compatible", model, "route-1", "api_key", "key-1"};
  return c;
}

TEST_F(StreamingTest, CapturedExecutionsMustMatchAndBeAdmitted) {
  model_->set_admission(true);
  model_->set_route("route-1");
  auto bound = OrvexProvider::create({.binding = AccountBinding{"openai-compatible", "acct1"}, .model = model_});
  const Items items = {text("ok"), finish(FinishReason::Stop)};
  model_->stream(items);
  const auto attempt_run = [&](CapturingObserver& observer) {
    return orvex_engine::block_on(engine_, bound->complete_streaming_checked(request(), observer));
  };

  CapturingObserver other_model;
  other_model.attempt = captured("m2");
  other_model.admit = std::make_shared<Admitting>();
  EXPECT_EQ(attempt_run(other_model),
            std::unexpected(LlmError::rejected("Resolved native authority does not match captured execution")));
  EXPECT_TRUE(model_->calls().empty());  // nothing was sent

  CapturingObserver invalid;
  invalid.attempt = captured("m1");
  invalid.attempt->scope.heads.clear();
  EXPECT_EQ(attempt_run(invalid),
            std::unexpected(LlmError::rejected("Captured attempt has invalid input revision references")));

  CapturingObserver unadmitted;
  unadmitted.attempt = captured("m1");
  EXPECT_EQ(attempt_run(unadmitted),
            std::unexpected(LlmError::rejected("Captured execution requires actual credential admission")));
  EXPECT_TRUE(model_->calls().empty());

  CapturingObserver admitted;
  admitted.attempt = captured("m1");
  admitted.admit = std::make_shared<Admitting>();
  auto result = attempt_run(admitted);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->text, "ok");
  // The admission was the task's during `generate` and every `next`, and is gone after.
  ASSERT_EQ(model_->calls().size(), 1u);
  EXPECT_EQ(model_->calls()[0].admitted, (std::vector<bool>{true, true, true, true}));
  const auto* after = admission::current().get();
  EXPECT_TRUE(after == nullptr || *after == nullptr);

  // Without an admission at all the same stream runs unadmitted.
  orvex_testing::LoggingObserver plain;
  ASSERT_TRUE(orvex_engine::block_on(engine_, provider_->complete_streaming_checked(request(), plain)));
  EXPECT_EQ(model_->calls()[1].admitted, (std::vector<bool>{false, false, false, false}));
}

// Answers its model for one account, and records what it was asked.
class Resolver final : public AuthorityResolver {
 public:
  explicit Resolver(orvexcode_provider::SharedLanguageModel model) : model_(std::move(model)) {}
  std::vector<std::pair<AccountBinding, std::string>> asked;
  orvex_engine::Task<memory_llm::Result<orvexcode_provider::SharedLanguageModel>> resolve(AccountBinding binding,
                                                                                         std::string model) override {
    asked.emplace_back(binding, model);
    co_return model_;
  }

 private:
  orvexcode_provider::SharedLanguageModel model_;
};

TEST_F(StreamingTest, AuthorityModeRefusalsAndTheResolvedModel) {
  model_->stream({text("ok"), finish(FinishReason::Stop)});
  auto resolver = std::make_shared<Resolver>(model_);
  const AccountBinding account{"openai-compatible", "acct1"};
  struct Case {
    const char* name;
    std::optional<memory_llm::MemoryScope> scope;
    std::optional<orvexcode_message::attempt_record::CapturedAttempt> attempt;
    std::optional<LlmError> error;
  };
  const Case cases[] = {
      {"no scope and no attempt", std::nullopt, std::nullopt, LlmError::rejected("Memory authority is required")},
      {"a scope without an account", memory_llm::MemoryScope{"mem1", std::nullopt}, std::nullopt,
       LlmError::rejected("Memory has no valid account binding")},
      {"a blank memory id", memory_llm::MemoryScope{" ", account}, std::nullopt,
       LlmError::rejected("Memory has no valid account binding")},
      {"an attempt of another memory", memory_llm::MemoryScope{"mem2", account}, captured("m1", "mem1"),
       LlmError::rejected("Execution belongs to another memory/account")},
      {"the scope's account", memory_llm::MemoryScope{"mem1", account}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto provider = OrvexProvider::create({.scope = c.scope, .authority = resolver});
    CapturingObserver observer;
    observer.attempt = c.attempt;
    auto result = orvex_engine::block_on(engine_, provider->complete_streaming_checked(request(), observer));
    if (c.error) {
      EXPECT_EQ(result, std::unexpected(*c.error));
    } else {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(result->text, "ok");
    }
  }
  ASSERT_EQ(resolver->asked.size(), 1u);
  EXPECT_EQ(resolver->asked[0], std::make_pair(account, std::string("m1")));
}

TEST_F(StreamingTest, CountsCharactersAndReportsTheTallyOnTheCurrentSpan) {
  auto& spans = orvex_testing::recorded_spans();
  auto& log = orvex_testing::captured_log();
  spans.take();
  log.take();
  auto traced = memory_llm::traced::TracedProvider::create("orvex", provider_);
  model_->stream({thinking("ab"), text("héllo"), finish(FinishReason::Stop)});
  orvex_testing::LoggingObserver observer;
  ASSERT_TRUE(orvex_engine::block_on(engine_, traced->complete_streaming_checked(request(), observer)));
  auto closed = spans.take();
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].text("llm.reasoning_chars"), "2");
  EXPECT_EQ(closed[0].text("llm.finish"), "Stop");
  bool streamed = false;
  for (const auto& line : log.take()) {
    if (line.target == "memory_provider_orvex" && line.text.starts_with("model reply streamed")) {
      streamed = true;
      EXPECT_NE(line.text.find("text_chars=5 "), std::string::npos) << line.text;  // five characters, six bytes
      EXPECT_NE(line.text.find("chunks=3 "), std::string::npos) << line.text;
    }
  }
  EXPECT_TRUE(streamed);

  model_->stream({finish(FinishReason::Stop)});
  ASSERT_TRUE(orvex_engine::block_on(engine_, traced->complete_streaming_checked(request(), observer)));
  bool warned = false;
  for (const auto& line : log.take()) {
    if (line.level == orvex_log::Level::warn && line.text.starts_with("model reply has no text and no tool calls")) {
      warned = true;
    }
  }
  EXPECT_TRUE(warned);
}

TEST_F(StreamingTest, ChoosesTheReadyModelOrItsSibling) {
  auto sibling = std::make_shared<ScriptedLanguageModel>("m2", "openai-compatible");
  sibling->stream({text("from m2"), finish(FinishReason::Stop)});
  model_->add_sibling("m2", sibling);
  model_->stream({text("from m1"), finish(FinishReason::Stop)});
  orvex_testing::LoggingObserver observer;
  EXPECT_EQ(orvex_engine::block_on(engine_, provider_->complete_streaming_checked(request(""), observer))->text,
            "from m1");
  const auto switched = orvex_engine::block_on(engine_, provider_->complete_streaming_checked(request("m2"), observer));
  ASSERT_TRUE(switched);
  EXPECT_EQ(switched->text, "from m2");
  EXPECT_EQ(switched->model, "m2");
  EXPECT_EQ(orvex_engine::block_on(engine_, provider_->complete_streaming_checked(request("m3"), observer)),
            std::unexpected(LlmError::rejected("Model is unavailable on this connection")));
  auto bare = OrvexProvider::create({});
  EXPECT_EQ(orvex_engine::block_on(engine_, bare->complete(request())),
            std::unexpected(LlmError::unavailable("Provider is not configured")));
}

}  // namespace
}  // namespace memory_provider_orvex
