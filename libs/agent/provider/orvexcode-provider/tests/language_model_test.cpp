#include "libs/agent/provider/orvexcode-provider/language_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "libs/platform/engine/engine.h"
#include "libs/testing/eventually.h"

namespace orvexcode_provider {
namespace {

using orvex_engine::block_on;

ModelInfo model(bool reasoning) {
  ModelInfo info;
  info.id = "test-model";
  info.provider_id = "test";
  info.name = "Test model";
  info.capabilities.reasoning = reasoning;
  return info;
}

// An adapter with only the three required operations.
class MinimalModel : public LanguageModel {
 public:
  explicit MinimalModel(ModelInfo info) : info_(std::move(info)) {}

  orvex_engine::Task<std::expected<ChunkStreamPtr, error::ProviderError>> generate(std::vector<Message>,
                                                                                  GenerateOptions) const override {
    co_return std::unexpected(error::ProviderError::internal("not sending"));
  }
  const ModelInfo& model_info() const override { return info_; }
  std::string_view provider_id() const override { return "test"; }

 private:
  ModelInfo info_;
};

// An adapter that keeps a session id and overrides only how it is read and written.
class SessionModel : public MinimalModel {
 public:
  SessionModel() : MinimalModel(model(false)) {}

  orvex_engine::Task<std::optional<std::string>> get_cli_session_id() const override { co_return *session_; }
  orvex_engine::Task<void> set_cli_session_id(std::optional<std::string> id) const override {
    ++*writes_;
    *session_ = std::move(id);
    co_return;
  }

  // Session state lives outside the immutable adapter, as a stateful adapter keeps it.
  std::shared_ptr<std::optional<std::string>> session_ = std::make_shared<std::optional<std::string>>();
  std::shared_ptr<int> writes_ = std::make_shared<int>(0);
};

class LanguageModelTest : public ::testing::Test {
 protected:
  orvex_engine::Engine engine_{1};
};

TEST_F(LanguageModelTest, DefaultsAnswerThatTheAdapterCannot) {
  const SharedLanguageModel adapter = std::make_shared<MinimalModel>(model(false));
  EXPECT_FALSE(adapter->supports_credential_admission());
  EXPECT_EQ(adapter->native_route_identity(), std::nullopt);
  EXPECT_EQ(adapter->declared_inference_options(), nullptr);
  EXPECT_FALSE(adapter->is_stateful());
  EXPECT_EQ(adapter->tool_timeout(), std::nullopt);

  const auto listed = block_on(engine_, adapter->discover_models());
  ASSERT_TRUE(listed.has_value());
  EXPECT_FALSE(listed->has_value()) << "no list, which is not an empty list";

  const auto switched = adapter->with_model("other-model");
  ASSERT_TRUE(switched.has_value());
  EXPECT_EQ(*switched, nullptr);

  EXPECT_EQ(block_on(engine_, adapter->get_cli_session_id()), std::nullopt);
  block_on(engine_, adapter->set_cli_session_id("dropped"));
  EXPECT_EQ(block_on(engine_, adapter->get_cli_session_id()), std::nullopt);
  block_on(engine_, adapter->reset_session());
}

TEST_F(LanguageModelTest, LowestReasoningEffortFollowsTheReasoningCapability) {
  struct Case {
    bool reasoning;
    std::optional<std::string_view> name;
    std::optional<ReasoningEffort> effort;
  };
  const std::vector<Case> cases = {
      {true, "low", ReasoningEffort::Low},
      {false, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reasoning);
    const SharedLanguageModel adapter = std::make_shared<MinimalModel>(model(c.reasoning));
    EXPECT_EQ(adapter->lowest_reasoning_effort_name(), c.name);
    EXPECT_EQ(adapter->lowest_reasoning_effort(), c.effort);
  }
}

TEST_F(LanguageModelTest, ResetSessionClearsThroughTheAdaptersOwnSetter) {
  const auto adapter = std::make_shared<SessionModel>();
  const SharedLanguageModel shared = adapter;
  block_on(engine_, shared->set_cli_session_id("session-1"));
  EXPECT_EQ(block_on(engine_, shared->get_cli_session_id()), "session-1");

  block_on(engine_, shared->reset_session());
  EXPECT_EQ(block_on(engine_, shared->get_cli_session_id()), std::nullopt);
  EXPECT_EQ(*adapter->writes_, 2);
}

TEST_F(LanguageModelTest, ResetSessionKeepsItsAdapterAliveUntilItEnds) {
  auto adapter = std::make_shared<SessionModel>();
  const auto writes = adapter->writes_;
  const std::weak_ptr<const LanguageModel> watch = adapter;
  orvex_engine::Task<void> reset = adapter->reset_session();
  adapter.reset();
  ASSERT_FALSE(watch.expired()) << "the pending task holds the adapter";

  block_on(engine_, std::move(reset));
  EXPECT_EQ(*writes, 1);
  // The engine frees the finished task's frame on its own thread, just after waking the waiter.
  EXPECT_TRUE(orvex_testing::eventually([&] { return watch.expired(); })) << "the finished task let the adapter go";
}

}  // namespace
}  // namespace orvexcode_provider
