// The desktop's stage models over the real settings store, the real lane routing and adapters,
// with the fake model endpoint on 127.0.0.1 as the "custom" provider's endpoint: which lane a
// stage's text names, what demo mode and a missing model answer, and that every request is routed
// again.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "desktop/memory-engine/desktop_config.h"
#include "desktop/memory-engine/llm.h"
#include "desktop/settings/store.h"
#include "libs/ai/memory-host/llm.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/fake_model_endpoint.h"
#include "libs/testing/files.h"
#include "libs/testing/scripted_server.h"

namespace orvex_memory_engine::llm {
namespace {

using memory_llm::LlmError;
using memory_llm::LlmRequest;
using orvex_settings::lanes::Lane;
using orvex_settings::lanes::ModelChoice;
using orvex_settings::settings::Settings;

class StageModelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", (tmp_.path() / "home").c_str(), 1);
    ::unsetenv("ORVEX_CUSTOM_BASE_URL");
    store_ = orvex_settings::settings::SettingsStore::empty(tmp_.path() / "settings.json");
    host_->set_settings(store_.get());
    endpoint_.chat("remembered");
    use_custom("main-model");
  }
  // The main provider "custom" at the fake endpoint with `model`, out of demo mode.
  void use_custom(std::optional<std::string> model) {
    ASSERT_TRUE(store_->update([&](Settings& s) {
      s.provider.provider_id = "custom";
      s.provider.model_id = model;
      s.provider.demo = false;
      s.provider.base_url = server_.url("/v1");
    }));
  }
  void set_lane(Lane lane, std::string model) {
    ASSERT_TRUE(store_->update([&](Settings& s) { s.lanes.set(lane, ModelChoice{"custom", std::move(model), {}}); }));
  }
  orvex_provider::orvexcode::BuildSources sources() {
    orvex_provider::orvexcode::BuildSources from;
    from.sources.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    from.sources.saved_keys = [] { return std::map<std::string, std::string>{}; };
    from.sources.sign_ins = nullptr;
    return from;
  }
  memory_llm::Result<memory_llm::LlmResponse> complete(std::string_view model) {
    const auto request = LlmRequest::make("observer", "Be brief.", {{memory_llm::Role::User, "Hello", {}, {}, {}}},
                                          model, "low");
    return orvex_engine::block_on(engine_, llm_->complete(request));
  }
  // The model the endpoint was asked for in request `index`.
  std::string model_sent(std::size_t index) {
    const auto sent = server_.wait_for_request(index);
    if (!sent) return "(no request)";
    const auto body = sent->json();
    if (!body || body->find("model") == nullptr) return "(no model)";
    return orvex_json::to_string(*body->find("model"));
  }

  orvex_testing::SavedEnv env_{"HOME", "ORVEX_CUSTOM_BASE_URL"};
  orvex_testing::TempDir tmp_{"orvex-stage-models"};
  orvex_testing::ScriptedServer server_;
  orvex_testing::FakeModelEndpoint endpoint_{server_};
  std::shared_ptr<orvex_settings::settings::SettingsStore> store_;
  std::shared_ptr<orvex_testing::FakeHost> host_ = orvex_testing::FakeHost::make();
  std::shared_ptr<LaneRouting> routing_ = std::make_shared<LaneRouting>(host_, sources());
  std::shared_ptr<memory_host::llm::HostLlm> llm_ = std::make_shared<memory_host::llm::HostLlm>(routing_);
  orvex_engine::Engine engine_{2, 2};
};

TEST_F(StageModelsTest, TheTextNamesTheLane) {
  set_lane(Lane::Fast, "fast-model");
  set_lane(Lane::Task, "task-model");
  struct Case {
    std::string text;
    std::optional<Lane> lane;
    std::string model;  // the model it routes to
  };
  const Case cases[] = {
      {"lane:task", Lane::Task, "task-model"},
      {"lane:fast", Lane::Fast, "fast-model"},
      {"lane:", std::nullopt, "main-model"},
      {"lane:slow", std::nullopt, "main-model"},
      {"lane:Fast", std::nullopt, "main-model"},
      {"fast", std::nullopt, "main-model"},
      {"lane", std::nullopt, "main-model"},  // under five bytes
      {"gpt-6.1-sol", std::nullopt, "main-model"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(lane_of(c.text).has_value(), c.lane.has_value());
    if (c.lane && lane_of(c.text)) EXPECT_EQ(*lane_of(c.text), *c.lane);
    auto built = routing_->model(c.text);
    ASSERT_TRUE(built) << built.error();
    EXPECT_EQ((*built)->model_info().id, c.model);
  }
}

TEST_F(StageModelsTest, EveryRequestIsRoutedAgain) {
  set_lane(Lane::Fast, "fast-a");
  auto first = complete("lane:fast");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->text, "remembered");
  EXPECT_EQ(model_sent(0), R"("fast-a")");

  // The streamed form, routed the same way.
  set_lane(Lane::Fast, "fast-b");
  const auto request = LlmRequest::make("observer", "Be brief.", {{memory_llm::Role::User, "Hello", {}, {}, {}}},
                                        "lane:fast", "low");
  std::string streamed;
  auto second = orvex_engine::block_on(engine_, llm_->complete_streaming(request, [&](const std::optional<std::string>& piece) {
    if (piece) streamed += *piece;
  }));
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(streamed, "remembered");
  EXPECT_EQ(model_sent(1), R"("fast-b")");
}

TEST_F(StageModelsTest, RefusalsAndBuildFailuresAreTheGeneralKind) {
  struct Case {
    std::string name;
    std::function<void(Settings&)> change;
    std::string message;
  };
  const Case cases[] = {
      {"demo mode", [](Settings& s) { s.provider.demo = true; }, std::string(kDemoMode)},
      {"no model", [](Settings& s) { s.provider.model_id.reset(); }, std::string(kNoModel)},
      {"no key",
       [](Settings& s) {
         s.provider.provider_id = "anthropic";
         s.provider.model_id = "claude-sonnet-4-5";
       },
       "Anthropic" + std::string(orvex_provider::orvexcode::kNeedsKeySuffix)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use_custom("main-model");
    ASSERT_TRUE(store_->update(c.change));
    const auto failed = complete("lane:fast");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), LlmError::other(c.message));
  }
  EXPECT_TRUE(server_.requests().empty());  // nothing reached the endpoint
}

TEST_F(StageModelsTest, StatusNamesTheBackendEvenWithoutAModel) {
  use_custom(std::nullopt);
  const auto status = orvex_engine::block_on(engine_, llm_->status());
  EXPECT_EQ(orvex_json::to_string(status), R"({"backend":"orvex-desktop","ok":true})");
}

TEST_F(StageModelsTest, TheDesktopConfigurationRunsEveryStageOnTheFastLane) {
  const auto config = desktop_config();
  EXPECT_EQ(config.llm, "orvex");
  EXPECT_FALSE(config.require_inference().has_value());
  EXPECT_FALSE(config.validate().has_value());
  for (const auto* stage : {&config.observer, &config.reflector, &config.promoter, &config.responder, &config.summariser}) {
    EXPECT_EQ(stage->model, "lane:fast");
    EXPECT_EQ(stage->effort, "low");
    ASSERT_TRUE(lane_of(stage->model));
  }
  const auto preset = memory_domain::config::MemoryConfig::entity_wiki();
  EXPECT_EQ(config.retrieval, preset.retrieval);
  EXPECT_EQ(config.short_term, preset.short_term);
  EXPECT_EQ(config.wiki, preset.wiki);
  EXPECT_EQ(orvex_json::to_string(orvex_json::to_value(config.thresholds)),
            R"({"observe_after_messages":16,"keep_recent_messages":4,"keep_recent_tokens":8000,)"
            R"("max_context_tokens":16000,"reflect_after_observations":6,"min_promote_confidence":0.6,)"
            R"("consolidate_on_conversation_end":true})");
}

}  // namespace
}  // namespace orvex_memory_engine::llm
