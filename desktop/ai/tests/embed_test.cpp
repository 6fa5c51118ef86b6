// Embeddings: the request's checks, the batch split within a model's limits, and whole calls
// against a scripted OpenAI-compatible "/embeddings" endpoint on 127.0.0.1 (the "custom" route,
// 64 texts and 64,000 characters per call) with a real settings store and audit log in a temp
// HOME: vectors in the texts' order, answers that do not fit the request, and failing batches.
#include "desktop/ai/embed.h"

#include <gtest/gtest.h>

#include "desktop/ai/tests/ai_fixture.h"
#include "libs/testing/captured_log.h"

namespace orvex_ai::embed {
namespace {

using orvex_json::Value;
using testing::json;
using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;

std::string texts_json(std::size_t count, std::size_t length) {
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) out += std::string(i ? "," : "") + "\"" + std::string(length, 'a') + "\"";
  return out + "]";
}

TEST(EmbedCheckTest, RefusalsComeInTheirOrderWithTheirTexts) {
  struct Case {
    std::string request;
    std::string message;
  };
  const Case cases[] = {
      {R"({"tier":"default","texts":["a"]})", R"(embed: tier must be cheap, medium or expensive, not "default")"},
      {R"({"tier":"cheap","texts":[]})", "embed: texts must not be empty"},
      {R"({"tier":"cheap","texts":["a"," ","b"]})", "embed: texts[1] is empty"},
      {R"({"tier":"cheap","texts":)" + texts_json(2049, 1) + "}", "embed: at most 2048 texts in one call"},
      {R"({"tier":"cheap","texts":["a",")" + std::string(32'001, 'x') + R"("]})",
       "embed: texts[1] is over 32000 characters; split it"},
      {R"({"tier":"cheap","texts":)" + texts_json(63, 32'000) + "}", "embed: the texts are over 2000000 characters together"},
  };
  for (const Case& c : cases) {
    const auto checked = check(json(c.request));
    ASSERT_FALSE(checked.has_value()) << c.message;
    EXPECT_EQ(checked.error(), (AiError{error::AiErrorCode::invalid_input, c.message, std::nullopt}));
  }
  EXPECT_TRUE(check(json(R"({"tier":"cheap","texts":3})")).error().message.starts_with("embed: "));
  // Characters are Unicode scalar values: 32,000 of "é" pass though they are 64,000 bytes.
  std::string accents;
  for (int i = 0; i < 32'000; ++i) accents += "\u00e9";
  const auto accepted = check(json(R"({"tier":"medium","texts":[")" + accents + R"(","b"]})"));
  ASSERT_TRUE(accepted.has_value()) << accepted.error().message;
  EXPECT_EQ(accepted->tier, task::Tier::Medium);
  EXPECT_EQ(accepted->texts.size(), 2u);
}

TEST(EmbedBatchesTest, RangesRespectBothLimitsAndCoverEveryTextOnce) {
  const std::vector<std::string> short_texts(130, std::string(10, 'a'));
  EXPECT_EQ(batches(short_texts, 64, 64'000), (Ranges{{0, 64}, {64, 128}, {128, 130}}));
  const std::vector<std::string> long_texts(3, std::string(40'000, 'a'));
  EXPECT_EQ(batches(long_texts, 64, 64'000), (Ranges{{0, 1}, {1, 2}, {2, 3}}));
  // A single text over the character limit goes alone; a limit of no texts still sends one.
  const std::vector<std::string> mixed{"ab", std::string(70'000, 'a'), "cd", "ef"};
  EXPECT_EQ(batches(mixed, 64, 64'000), (Ranges{{0, 1}, {1, 2}, {2, 4}}));
  EXPECT_EQ(batches({"a", "b"}, 0, 64'000), (Ranges{{0, 1}, {1, 2}}));
  EXPECT_EQ(batches({}, 64, 64'000), Ranges{});
}

class EmbedRunTest : public testing::AiCallTest {
 protected:
  EmbedRunTest() {
    orvex_testing::captured_log();
    EXPECT_TRUE(settings_->update([&](orvex_settings::settings::Settings& s) {
      s.provider = {.provider_id = "custom", .model_id = "main-model", .demo = false, .base_url = server_.url("/v1")};
      s.ai.routes = {{"embed", "cheap", "custom", "emb-model"}};
    }));
  }
  // Every request is answered with one vector per input of `dims` numbers, the first the input's
  // length and the rest 0.1, unless `answer` says otherwise.
  void embeddings(std::size_t dims, std::function<std::optional<orvex_testing::Reply>(std::size_t call, std::size_t inputs)> answer = {}) {
    server_.answer("POST", "/v1/embeddings", [this, dims, answer](const orvex_testing::RecordedRequest& request) {
      const Value body = request.json().value();
      const std::size_t call = calls_++;
      const auto& inputs = body.find("input")->as_array();
      if (answer) {
        if (std::optional<orvex_testing::Reply> made = answer(call, inputs.size())) return *made;
      }
      std::vector<std::vector<double>> vectors;
      for (const Value& input : inputs) {
        std::vector<double> vector(dims, 0.1);
        vector[0] = static_cast<double>(input.as_string().size());
        vectors.push_back(std::move(vector));
      }
      return orvex_testing::embeddings_reply(vectors);
    });
  }
  AiResult<Value> run_call(std::string_view request, bool permitted = true) {
    return orvex_engine::block_on(engine_, run("pkg", json(request), host_, permitted, clock_));
  }
  bool logged(std::string_view line) {
    bool found = false;
    for (const std::string& warning : orvex_testing::take_warnings()) found |= warning.find(line) != std::string::npos;
    return found;
  }
  std::atomic<std::size_t> calls_{0};
};

TEST_F(EmbedRunTest, TextsGoInBatchesAndVectorsComeBackInTheirOrder) {
  embeddings(3);
  std::string texts = "[";
  for (int i = 0; i < 130; ++i) texts += std::string(i ? "," : "") + "\"" + std::string(static_cast<std::size_t>(1 + i % 7), 'a') + "\"";
  texts += "]";
  const AiResult<Value> result = run_call(R"({"tier":"cheap","texts":)" + texts + "}");
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(orvex_json::to_string(*result->find("dims")), "3");
  const auto& vectors = result->find("vectors")->as_array();
  ASSERT_EQ(vectors.size(), 130u);
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    // Each number is the shortest text of its 32-bit float: 0.1, not the widened 0.10000000149011612.
    EXPECT_EQ(orvex_json::to_string(vectors[i]), "[" + std::to_string(1 + i % 7) + ",0.1,0.1]") << i;
  }
  const auto posts = requests("POST");
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[0].json()->find("input")->as_array().size(), 64u);
  EXPECT_EQ(*posts[0].json()->string_at("model"), "emb-model");
  EXPECT_EQ(posts[2].json()->find("input")->as_array().size(), 2u);
  const auto records = audits();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].action, "embed");
  EXPECT_EQ(records[0].tier, "cheap");
  EXPECT_EQ(records[0].outcome, "ok");
}

// An embedder that answers the vectors it is given for each call in turn; the host's builder.
class ScriptedEmbedder final : public EmbeddingModel, public EmbedderBuilder {
 public:
  explicit ScriptedEmbedder(std::vector<std::vector<std::vector<float>>> answers) : answers_(std::move(answers)) {}
  orvex_engine::Task<std::expected<orvex_provider::embedding::model::Embeddings, orvexcode_provider::error::ProviderError>>
  embed(std::vector<std::string>) const override {
    const std::size_t call = calls_++;
    co_return orvex_provider::embedding::model::Embeddings{answers_.at(call), std::nullopt};
  }
  orvex_provider::embedding::model::Limits limits() const override { return {64, 64'000}; }
  std::string_view model_id() const override { return "scripted"; }
  std::string_view provider_id() const override { return "custom"; }
  std::expected<std::shared_ptr<EmbeddingModel>, std::string> build(const router::Route&) override {
    return std::shared_ptr<EmbeddingModel>(self_.lock());
  }
  std::weak_ptr<ScriptedEmbedder> self_;

 private:
  std::vector<std::vector<std::vector<float>>> answers_;
  mutable std::atomic<std::size_t> calls_{0};
};

TEST_F(EmbedRunTest, AnswersThatDoNotFitAreMalformedWithTheDetailInTheLogOnly) {
  const std::string generic =
      "The provider for cheap embed failed to answer. Try again; if it keeps failing, use Test in Settings \u25B8 AI.";
  auto scripted = std::make_shared<ScriptedEmbedder>(std::vector<std::vector<std::vector<float>>>{
      {{1, 2}, {1, 2}, {1, 2}},
      {std::vector<float>(1536, 0.1f), std::vector<float>(1535, 0.1f)},
      {{}, {}},
  });
  scripted->self_ = scripted;
  std::shared_ptr<EmbedderBuilder> held = scripted;
  host_->put_state(held);
  orvex_testing::take_warnings();
  const AiResult<Value> short_answer = run_call(R"({"tier":"cheap","texts":["a","b","c","d"]})");
  ASSERT_FALSE(short_answer.has_value());
  EXPECT_EQ(short_answer.error(), (AiError{error::AiErrorCode::provider_error, generic, std::nullopt}));
  EXPECT_TRUE(logged("[orvex-ai] embed cheap answered badly: asked for 4 vectors, got 3"));

  for (int i = 0; i < 2; ++i) {
    const AiResult<Value> uneven = run_call(R"({"tier":"cheap","texts":["a","b"]})");
    ASSERT_FALSE(uneven.has_value());
    EXPECT_EQ(uneven.error().message, generic);
    EXPECT_TRUE(logged("[orvex-ai] embed cheap answered badly: the vectors are empty or differ in length"));
  }
  EXPECT_EQ(audits().at(0).outcome, "provider_error");
  EXPECT_TRUE(server_.requests().empty()) << "the host's builder made the model";
}

TEST_F(EmbedRunTest, AFailingLaterBatchDropsTheEarlierVectors) {
  embeddings(2, [](std::size_t call, std::size_t) -> std::optional<orvex_testing::Reply> {
    if (call == 1) return orvex_testing::json_reply(500, R"({"error":{"message":"down"}})");
    return std::nullopt;
  });
  const AiResult<Value> result = run_call(R"({"tier":"cheap","texts":)" + texts_json(100, 3) + "}");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, error::AiErrorCode::provider_error);
  EXPECT_EQ(requests("POST").size(), 2u);
  EXPECT_EQ(audits().at(0).outcome, "provider_error");
}

TEST_F(EmbedRunTest, RefusalsAreAuditedWithTheTierOnceTheRequestWasRead) {
  const AiResult<Value> refused = run_call(R"({"tier":"cheap","texts":["a"]})", false);
  EXPECT_EQ(refused.error(), AiError::not_permitted(task::Task::Embed));
  const AiResult<Value> bad = run_call(R"({"tier":"default","texts":["a"]})");
  EXPECT_EQ(bad.error().code, error::AiErrorCode::invalid_input);
  const AiResult<Value> unrouted = run_call(R"({"tier":"expensive","texts":["a"]})");
  EXPECT_EQ(unrouted.error().code, error::AiErrorCode::not_configured);
  expect_refusals_audited("expensive");
}

}  // namespace
}  // namespace orvex_ai::embed
