#include "libs/sourcebook/sb-wiki/build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "libs/platform/engine/engine.h"
#include "libs/platform/json/json.h"
#include "libs/sourcebook/sb-wiki/prompts.h"
#include "libs/sourcebook/sb-wiki/tests/wiki_fixture.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/eventually.h"
#include "libs/testing/fake_sb_llm.h"

namespace sb_wiki::build {
namespace {

using orvex_testing::FakeSbLlm;
using sb_llm::LlmError;

std::vector<std::string> wiki_lines(std::string_view needle) {
  std::vector<std::string> out;
  for (const auto& line : orvex_testing::captured_log().take()) {
    if (line.target == kTarget && line.text.find(needle) != std::string::npos) out.push_back(line.text);
  }
  return out;
}

class BuilderTest : public testing::WikiTest {
 protected:
  void SetUp() override {
    WikiTest::SetUp();
    orvex_testing::captured_log().take();
    builder_ = Builder::create(faulty_, embedder_, llm_, 2, clock_);
    llm_->set_clock([this] { return clock_->steady_now().time_since_epoch(); });
  }

  template <class T>
  T run(orvex_engine::Task<T> task) {
    return orvex_engine::block_on(engine_, std::move(task));
  }
  Result<orvex_json::Value> call(Tally& tally) {
    return run(builder_->call("SYS", "wiki.test", "USER", prompts::wiki_placements(), tally));
  }
  Result<void> tidy() {
    Tally tally;
    return run(builder_->tidy(tally));
  }

  std::shared_ptr<orvex_clock::ManualClock> clock_ = std::make_shared<orvex_clock::ManualClock>();
  std::shared_ptr<FakeSbLlm> llm_ = std::make_shared<FakeSbLlm>();
  std::shared_ptr<Builder> builder_;
  orvex_engine::Engine engine_{2};
};

TEST_F(BuilderTest, RefusedSchemaFallsBackToPlainJson) {
  llm_->fail(LlmError::refused("no schemas here", 400));
  llm_->reply_text("Sure: {\"placements\": []} done", 7, 3);
  Tally tally;
  auto answer = call(tally);
  ASSERT_TRUE(answer.has_value()) << answer.error().to_string();
  EXPECT_EQ(orvex_json::to_json(*answer), R"({"placements":[]})");
  const auto requests = llm_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].schema.has_value());
  EXPECT_EQ(requests[0].system, "SYS");
  EXPECT_FALSE(requests[1].schema.has_value());
  EXPECT_EQ(requests[1].system, "SYS\n\nReply with the JSON object only.");
  EXPECT_EQ(requests[1].purpose, "wiki.test");
  ASSERT_EQ(requests[1].messages.size(), 1u);
  EXPECT_EQ(requests[1].messages[0].content, "USER");
  EXPECT_EQ(tally.input, 7);
  EXPECT_EQ(tally.output, 3);
  EXPECT_EQ(orvex_testing::take_warnings(),
            std::vector<std::string>{"sb_wiki::build: structured output refused; retrying as plain JSON "
                                     "purpose=wiki.test detail=no schemas here"});
}

TEST_F(BuilderTest, PlainPathIsLogged) {
  llm_->fail(LlmError::refused("no", 400));
  llm_->reply_text("{}");
  Tally tally;
  ASSERT_TRUE(call(tally).has_value());
  auto replied = wiki_lines("model replied");
  ASSERT_EQ(replied.size(), 1u);
  EXPECT_NE(replied[0].find("path=plain chars=2"), std::string::npos) << replied[0];
}

TEST_F(BuilderTest, OtherRefusalsAndFailuresEndTheCall) {
  llm_->fail(LlmError::refused("too large", 422));
  Tally tally;
  auto answer = call(tally);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().to_string(), "The model refused the request (422): too large");
  EXPECT_EQ(llm_->calls(), 1u);
  EXPECT_EQ(wiki_lines("model call failed").size(), 1u);
}

TEST_F(BuilderTest, BlankRepliesTwiceAreUnreadable) {
  llm_->reply_text("   ", 5, 9);
  llm_->reply_text(" \n ", 2, 1);
  Tally tally;
  auto answer = call(tally);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().to_string(),
            "the model's answer could not be read (empty reply to wiki.test (plain after empty))");
  EXPECT_EQ(tally.input, 2);  // only the reply read counts
  EXPECT_EQ(tally.output, 1);
  EXPECT_EQ(wiki_lines("structured reply was empty").size(), 1u);
}

TEST_F(BuilderTest, ToolCallsWithoutTextAreReadAsTheyAre) {
  llm_->reply({"", {{"c1", "t", orvex_json::Object{}}}, 4, 4});
  Tally tally;
  auto answer = call(tally);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().to_string(),
            "the model's answer could not be read (empty reply to wiki.test (schema))");
  EXPECT_EQ(llm_->calls(), 1u);
  EXPECT_EQ(tally.input, 4);
}

TEST_F(BuilderTest, NotJsonNamesTheReaderError) {
  llm_->reply_text("{oops}");
  Tally tally;
  auto answer = call(tally);
  ASSERT_FALSE(answer.has_value());
  const std::string text = answer.error().to_string();
  EXPECT_TRUE(text.starts_with("the model's answer could not be read (not JSON: ")) << text;
  EXPECT_TRUE(text.ends_with("; 6 characters, wiki.test (schema))")) << text;
}

TEST_F(BuilderTest, UnavailableIsSentAgainTwoSecondsLater) {
  llm_->fail(LlmError::unavailable("busy"));
  llm_->fail(LlmError::unavailable("still busy"));
  Tally tally;
  auto pending = orvex_engine::spawn(engine_, builder_->call("SYS", "wiki.test", "USER", prompts::wiki_placements(),
                                                             tally));
  ASSERT_TRUE(orvex_testing::eventually([&] { return clock_->alarms() == 1; }));
  EXPECT_EQ(llm_->calls(), 1u);
  clock_->advance(std::chrono::seconds(2));
  auto answer = pending.get();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().to_string(), "still busy");
  const auto times = llm_->times();
  ASSERT_EQ(times.size(), 2u);
  EXPECT_EQ(times[1] - times[0], std::chrono::seconds(2));
}

TEST_F(BuilderTest, UnavailableWarningsComeInOrder) {
  llm_->fail(LlmError::unavailable("busy"));
  llm_->fail(LlmError::unavailable("busy"));
  Tally tally;
  auto pending = orvex_engine::spawn(engine_, builder_->call("SYS", "wiki.test", "USER", prompts::wiki_placements(),
                                                             tally));
  ASSERT_TRUE(orvex_testing::eventually([&] { return clock_->alarms() == 1; }));
  clock_->advance(std::chrono::seconds(2));
  ASSERT_FALSE(pending.get().has_value());
  EXPECT_EQ(orvex_testing::take_warnings(),
            (std::vector<std::string>{
                "sb_wiki::build: model call unavailable; retrying once purpose=wiki.test error=busy",
                "sb_wiki::build: model call failed purpose=wiki.test error=busy"}));
}

TEST_F(BuilderTest, AnswersOfTheWrongShapeChangeNothing) {
  auto a = page("topic", "Owls");
  claims(a, {"owls hunt"}, "s1");
  const std::string before = shell(".dump");
  for (const char* answer : {"[1,2]", R"({"placements":{"page":"x"}})", R"({"placements":[1,"a",null]})",
                             R"({"placements":[{"page":7,"area":"A > B"}]})", R"({"pages":"none"})"}) {
    llm_->respond_with([answer](const sb_llm::Request&) { return FakeSbLlm::Answer(sb_llm::Reply{answer, {}, 0, 0}); });
    EXPECT_TRUE(tidy().has_value()) << answer;
  }
  llm_->respond_with(nullptr);
  // The summary answers of the wrong shape leave the page dirty; the placements place nothing.
  EXPECT_EQ(shell(".dump"), before);
}

class BrokenEmbedder : public sb_embed::Embedder {
 public:
  std::string name() const override { return "broken"; }
  std::expected<std::vector<sb_embed::Vector>, sb_embed::EmbedError> embed(std::span<const std::string>) const override {
    return std::unexpected(sb_embed::EmbedError::model_failed("broken"));
  }
};

TEST_F(BuilderTest, EmbedRunsTheEmbedderOrAnswersNone) {
  auto vectors = run(builder_->embed({"owls", "hawks"}));
  ASSERT_TRUE(vectors.has_value());
  ASSERT_EQ(vectors->size(), 2u);
  EXPECT_EQ((*vectors)[0], this->vectors({"owls"})[0]);
  auto broken = Builder::create(faulty_, std::make_shared<BrokenEmbedder>(), llm_, 1, clock_);
  EXPECT_FALSE(run(broken->embed({"owls"})).has_value());
}

}  // namespace
}  // namespace sb_wiki::build
