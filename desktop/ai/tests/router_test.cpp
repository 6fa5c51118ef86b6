#include "desktop/ai/router.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "desktop/provider/tests/host_world.h"

namespace orvex_ai::router {
namespace {

using orvex_provider::testing_sources::HostWorld;
using orvex_settings::ai::AiRoute;
using orvex_settings::provider::ProviderSettings;

constexpr std::string_view kOpenAiKey = "sk-test-openai-0123456789abcdef";
constexpr std::string_view kAnthropicKey = "sk-ant-test-0123456789abcdef";

ProviderSettings assistant(std::string provider, std::optional<std::string> model, bool demo = false,
                           std::optional<std::string> base_url = std::nullopt) {
  return ProviderSettings{
      .provider_id = std::move(provider), .model_id = std::move(model), .demo = demo, .base_url = std::move(base_url)};
}

class RouterTest : public ::testing::Test {
 protected:
  Settings settings(ProviderSettings main, std::vector<AiRoute> routes = {}) {
    Settings s;
    s.provider = std::move(main);
    s.ai.routes = std::move(routes);
    return s;
  }
  HostWorld w_;
};

TEST_F(RouterTest, ParsesKindsAndTiersExactly) {
  EXPECT_EQ(Task::parse(" music "), Task::Music);
  EXPECT_EQ(Task::parse("Music"), std::nullopt);
  EXPECT_EQ(Task::parse("video.edit"), std::nullopt);
  EXPECT_EQ(Tier::parse("default"), Tier::Default);
  EXPECT_EQ(Tier::parse("Cheap"), std::nullopt);
}

TEST_F(RouterTest, ResolvesRowsAndTheirFallbacks) {
  w_.saved["openai"] = std::string(kOpenAiKey);
  const ProviderSettings ready = assistant("openai", "gpt-5.2", false, "http://127.0.0.1:9/v1");
  const ProviderSettings demo = assistant("demo", "demo", true);
  struct Row {
    std::string name;
    Settings settings;
    Task kind;
    std::string key;
    Tier tier;
    std::expected<Route, AiError> expected;
    std::map<std::string, std::string> env = {};
  };
  const auto failed = [](error::AiErrorCode code, std::string message) {
    return std::expected<Route, AiError>(std::unexpected(AiError{code, std::move(message), std::nullopt}));
  };
  using error::AiErrorCode;
  const std::vector<Row> rows = {
      {"a kind without a default tier", settings(ready), Task::Image, "image", Tier::Default,
       failed(AiErrorCode::invalid_input, "image has no default tier (it has cheap, medium, expensive)")},
      {"chat default with the assistant in demo mode", settings(demo), Task::Chat, "chat", Tier::Default,
       failed(AiErrorCode::not_configured,
              "No default chat model is set up: the assistant has no working model (it may be in demo mode). "
              "Choose one in Settings \u25B8 Model, or a chat tier in Settings \u25B8 AI.")},
      {"chat default is the assistant", settings(ready), Task::Chat, "chat", Tier::Default,
       Route{"openai", "gpt-5.2", "http://127.0.0.1:9/v1"}},
      {"chat medium without a route follows the assistant", settings(ready), Task::Chat, "chat", Tier::Medium,
       Route{"openai", "gpt-5.2", "http://127.0.0.1:9/v1"}},
      {"chat medium without a route nor a working assistant", settings(demo), Task::Chat, "chat", Tier::Medium,
       failed(AiErrorCode::not_configured, "No medium chat model is set up. Choose one in Settings \u25B8 AI.")},
      {"chat cheap has no assistant fallback", settings(ready), Task::Chat, "chat", Tier::Cheap,
       failed(AiErrorCode::not_configured, "No cheap chat model is set up. Choose one in Settings \u25B8 AI.")},
      {"a chat route to fal", settings(ready, {{"chat", "cheap", "fal", "x"}}), Task::Chat, "chat", Tier::Cheap,
       failed(AiErrorCode::not_configured,
              "The provider chosen for cheap chat cannot do chat work. Choose another in Settings \u25B8 AI.")},
      {"a fal route without any key", settings(ready, {{"video", "cheap", "fal", "v"}}), Task::Video, "video",
       Tier::Cheap, std::unexpected(AiError::route_without_key(Task::Video, Tier::Cheap))},
      {"a fal key of spaces is no key",
       settings(ready, {{"video", "cheap", "fal", "v"}}),
       Task::Video,
       "video",
       Tier::Cheap,
       std::unexpected(AiError::route_without_key(Task::Video, Tier::Cheap)),
       {{"FAL_KEY", "   "}}},
      {"a fal route with FAL_KEY",
       settings(ready, {{"video", "cheap", "fal", "v"}}),
       Task::Video,
       "video",
       Tier::Cheap,
       Route{"fal", "v", std::nullopt},
       {{"FAL_KEY", " fal-key "}}},
      {"video editing has routes of its own", settings(ready, {{"video", "cheap", "fal", "v"}}), Task::Video,
       "video.edit", Tier::Cheap,
       failed(AiErrorCode::not_configured, "No cheap video model is set up. Choose one in Settings \u25B8 AI.")},
      {"the first stored route wins",
       settings(ready, {{"image", "cheap", "openai", "first"}, {"image", "cheap", "fal", "second"}}), Task::Image,
       "image", Tier::Cheap, Route{"openai", "first", "http://127.0.0.1:9/v1"}},
      {"a route to another provider gets no base URL",
       settings(ready, {{"chat", "cheap", "anthropic", "claude"}}),
       Task::Chat,
       "chat",
       Tier::Cheap,
       Route{"anthropic", "claude", std::nullopt},
       {{"ANTHROPIC_API_KEY", std::string(kAnthropicKey)}}},
      {"a key provider without a key", settings(ready, {{"chat", "expensive", "anthropic", "claude"}}), Task::Chat,
       "chat", Tier::Expensive, std::unexpected(AiError::route_without_key(Task::Chat, Tier::Expensive))},
      {"a provider with a subscription sign-in is only not ready", settings(demo, {{"chat", "cheap", "xai", "grok-4"}}),
       Task::Chat, "chat", Tier::Cheap,
       failed(AiErrorCode::not_configured,
              "The provider chosen for cheap chat is not ready: add its key or sign in, in Settings \u25B8 AI.")},
  };
  for (const Row& row : rows) {
    w_.env.erase("FAL_KEY");
    w_.env.erase("ANTHROPIC_API_KEY");
    for (const auto& [name, value] : row.env) w_.env[name] = value;
    EXPECT_EQ(resolve_row(row.settings, row.kind, row.key, row.tier, w_.sources()), row.expected) << row.name;
  }
}

TEST_F(RouterTest, ReportsCapabilitiesAndWhatIsUnavailable) {
  w_.saved["openai"] = std::string(kOpenAiKey);
  const Settings s = settings(assistant("openai", "gpt-5.2"), {{"image", "cheap", "openai", "gpt-image-1-mini"}});
  const std::map<std::string, std::vector<std::string>> expected = {{"chat", {"default", "medium"}},
                                                                    {"image", {"cheap"}}};
  EXPECT_EQ(capabilities(s, w_.sources()), expected);

  const auto missing = unavailable(s, w_.sources());
  std::vector<std::string> kinds;
  for (const auto& [kind, tiers] : missing) kinds.push_back(kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"chat", "embed", "image", "music", "video"}));
  std::vector<std::string> video_tiers;
  for (const auto& [tier, why] : missing.at("video")) video_tiers.push_back(tier);
  EXPECT_EQ(video_tiers, (std::vector<std::string>{"cheap", "expensive", "medium"}));
  EXPECT_EQ(missing.at("image").count("cheap"), 0u);
  EXPECT_EQ(missing.at("chat").at("cheap"), AiError::not_configured(Task::Chat, Tier::Cheap));

  EXPECT_TRUE(capabilities(settings(assistant("demo", "demo", true)), w_.sources()).empty());
}

TEST_F(RouterTest, RefreshesEachSignInOnceInByteOrder) {
  const Settings s = settings(assistant("xai", "grok-4"), {{"chat", "cheap", "openai-codex", "a"},
                                                           {"video", "cheap", "fal", "b"},
                                                           {"chat", "expensive", "openai-codex", "c"}});
  EXPECT_EQ(sign_in_ids(s), (std::vector<std::string>{"fal", "openai-codex", "xai"}));
}

TEST_F(RouterTest, FindsKeysWithoutBlankOnes) {
  struct Row {
    std::string name;
    std::string provider;
    std::map<std::string, std::string> saved;
    std::map<std::string, std::string> env;
    std::optional<std::string> expected;
  };
  const std::vector<Row> rows = {
      {"a saved fal key, trimmed", "fal", {{"fal", "  saved-fal  "}}, {{"FAL_KEY", "env-fal"}}, "saved-fal"},
      {"a blank saved fal key gives way to FAL_KEY", "fal", {{"fal", " "}}, {{"FAL_KEY", " env-fal "}}, "env-fal"},
      {"no fal key", "fal", {}, {{"FAL_KEY", "\t"}}, std::nullopt},
      {"a chat provider's saved key", "openai", {{"openai", std::string(kOpenAiKey)}}, {}, std::string(kOpenAiKey)},
      {"the demo has none", "demo", {{"demo", "x"}}, {}, std::nullopt},
      {"an unknown provider has none", "openrouter", {{"openrouter", "x"}}, {}, std::nullopt},
  };
  for (const Row& row : rows) {
    w_.saved = row.saved;
    w_.env.erase("FAL_KEY");
    for (const auto& [name, value] : row.env) w_.env[name] = value;
    EXPECT_EQ(providers::key_for(row.provider, w_.sources()), row.expected) << row.name;
  }
}

}  // namespace
}  // namespace orvex_ai::router

namespace orvex_ai::models {
namespace {

// A builder that answers one error text, to tell it apart from the registry.
class RefusingBuilder final : public ModelBuilder {
 public:
  std::expected<orvexcode_provider::SharedLanguageModel, std::string> build(const router::Route&) override {
    return std::unexpected("refused by the test");
  }
};

TEST(ModelBuilderTest, TakesTheHostsBuilderElseTheRegistry) {
  const auto host = orvex_testing::FakeHost::make();
  EXPECT_NE(dynamic_cast<Registry*>(builder(*host).get()), nullptr);

  std::shared_ptr<ModelBuilder> held = std::make_shared<RefusingBuilder>();
  host->put_state(held);
  const std::shared_ptr<ModelBuilder> got = builder(*host);
  EXPECT_EQ(got, held);
  const auto built = got->build(router::Route{"openai", "gpt-5.2", std::nullopt});
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error(), "refused by the test");
}

}  // namespace
}  // namespace orvex_ai::models
