// The model runtime: building a connection's model (its errors, the key it finds, the lane
// options and hand-overs set on it) and the main model with its fallbacks to the demo model and
// their standard-error lines. The settings are a real store in a temp folder behind a fake host;
// keys and the environment come from the test.
#include "desktop/provider/model_runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/provider/demo.h"
#include "desktop/provider/tests/sources.h"
#include "desktop/settings/settings.h"
#include "desktop/settings/store.h"
#include "libs/platform/engine/engine.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"

namespace orvex_provider::model_runtime {
namespace {

namespace model = rurodi_model::model;
using orvexcode::OrvexcodeProvider;
using orvexcode::ReasoningEffort;
using orvex_settings::provider::ProviderSettings;

constexpr std::string_view kSaved = "saved-key-without-any-known-shape";

ProviderSettings connection(std::string provider, std::optional<std::string> model_id,
                            std::optional<std::string> base_url = std::nullopt) {
  return ProviderSettings{.provider_id = std::move(provider),
                          .model_id = std::move(model_id),
                          .demo = false,
                          .base_url = std::move(base_url)};
}

// A sink whose callback keeps every piece.
struct Collected {
  std::mutex mu;
  std::string text;
  StreamSink sink() {
    StreamSink sink;
    sink.callback = std::make_shared<const std::function<void(std::string_view)>>([this](std::string_view piece) {
      std::lock_guard lock(mu);
      text += piece;
    });
    return sink;
  }

  std::string taken() {
    std::lock_guard lock(mu);
    return text;
  }
};

class ModelRuntimeTest : public ::testing::Test {
 protected:
  ModelRuntimeTest() { host_->set_settings(store_.get()); }

  orvexcode::BuildSources from() {
    Sources sources = testing_sources::sources(env_);
    sources.saved_keys = [this] { return saved_; };
    return orvexcode::BuildSources{.sources = std::move(sources)};
  }

  void main_provider(ProviderSettings provider) {
    ASSERT_TRUE(store_->update([&](orvex_settings::settings::Settings& s) {
      s.provider = provider;
      s.model_deadlines = {.none_ms = 10, .low_ms = 2000, .medium_ms = 3000, .high_ms = 900000};
    }));
  }

  // `provider_thinking` with the test's sink, and what it wrote to standard error.
  std::pair<std::shared_ptr<model::ModelProvider>, std::string> thinking() {
    ::testing::internal::CaptureStderr();
    auto made = provider_thinking(*host_, collected_.sink(), {}, nullptr, std::nullopt, from());
    return {std::move(made), ::testing::internal::GetCapturedStderr()};
  }

  // A chat turn of the demo, run to its end.
  model::Generated turn(model::ModelProvider& provider) {
    return orvex_engine::block_on(engine_, provider.generate({}, {}, {}, {model::UserMessage{"hi"}}, {}));
  }

  orvex_testing::TempDir dir_{"orvex-model-runtime"};
  std::shared_ptr<orvex_settings::settings::SettingsStore> store_ =
      orvex_settings::settings::SettingsStore::empty(dir_.path() / "profile" / "settings.json");
  std::shared_ptr<orvex_testing::FakeHost> host_ = orvex_testing::FakeHost::make();
  testing_sources::Env env_{{"HOME", dir_.path().string()}, {"PATH", dir_.path().string()}};
  std::map<std::string, std::string> saved_;
  Collected collected_;
  orvex_engine::Engine engine_{1};
};

TEST_F(ModelRuntimeTest, BuildFindsTheProfileTheModelAndTheKey) {
  saved_["anthropic"] = std::string(kSaved);
  struct Row {
    ProviderSettings connection;
    std::string error;  // empty: built
  };
  const std::string needs_key =
      "OpenAI needs an API key. Add one in Settings, or pick a provider that signs in with a subscription.";
  const std::vector<Row> rows = {
      {connection("openrouter", "some-model"), "this workbench does not know the provider"},
      {connection("Anthropic", "some-model"), "this workbench does not know the provider"},
      {connection("not-a-provider", std::nullopt), "this workbench does not know the provider"},
      {connection("anthropic", std::nullopt), "no model chosen"},
      // The saved key reaches the adapter; without one, creating the provider says so as it stands.
      {connection("anthropic", "some-model"), ""},
      {connection("openai", "some-model"), needs_key},
      {connection("custom", "local-model", "http://127.0.0.1:9/v1"), ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.connection.provider_id + "/" + row.connection.model_id.value_or("none"));
    auto built = build(row.connection, std::nullopt, {}, nullptr, std::nullopt, {}, from());
    if (row.error.empty()) {
      ASSERT_TRUE(built.has_value()) << built.error();
      EXPECT_EQ((*built)->model_id(), *row.connection.model_id);
    } else {
      ASSERT_FALSE(built.has_value());
      EXPECT_EQ(built.error(), row.error);
    }
  }

  // A key from the environment counts too.
  env_["OPENAI_API_KEY"] = "sk-from-the-environment";
  EXPECT_TRUE(build(connection("openai", "some-model"), std::nullopt, {}, nullptr, std::nullopt, {}, from()));

  // The creation error is answered unmasked, exactly as creating the provider gives it.
  const std::string endpoint = "ftp://example.test/" + std::string(kSaved);
  auto refused =
      build(connection("custom", "local-model", endpoint), std::nullopt, {}, nullptr, std::nullopt, {}, from());
  ASSERT_FALSE(refused.has_value());
  auto direct = OrvexcodeProvider::create("custom", "local-model", std::nullopt, endpoint, std::nullopt, {}, from());
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(refused.error(), direct.error());
  EXPECT_NE(refused.error().find(kSaved), std::string::npos);
}

TEST_F(ModelRuntimeTest, BuildSetsTheLaneOptionsAndHandsTheRestOver) {
  const std::vector<orvexcode::Attachment> attachments = {{"image/png", "iVBORw0KGgo="}, {"image/jpeg", "/9j/"}};
  const orvexcode::RequestObserver observer =
      std::make_shared<const std::function<void(std::string_view, const orvex_json::Value&)>>(
          [](std::string_view, const orvex_json::Value&) {});
  const progress::EffortDeadlines deadlines{.none = std::chrono::seconds(2),
                                            .low = std::chrono::seconds(3),
                                            .medium = std::chrono::seconds(4),
                                            .high = std::chrono::seconds(5)};
  StreamSink sink = collected_.sink();
  auto built = build(connection("custom", "local-model", "http://127.0.0.1:9/v1"), sink, attachments, observer,
                     ReasoningEffort::High, LaneOptions{.lane = "fast", .deadlines = deadlines}, from());
  ASSERT_TRUE(built.has_value()) << built.error();
  auto* provider = dynamic_cast<OrvexcodeProvider*>(built->get());
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(provider->lane(), "fast");
  EXPECT_EQ(provider->deadlines().none, deadlines.none);
  EXPECT_EQ(provider->deadlines().low, deadlines.low);
  EXPECT_EQ(provider->deadlines().medium, deadlines.medium);
  EXPECT_EQ(provider->deadlines().high, deadlines.high);
  EXPECT_EQ(provider->effort(), ReasoningEffort::High);
  EXPECT_EQ(provider->observer(), observer);
  EXPECT_EQ(provider->attachments(), attachments);
  ASSERT_TRUE(provider->sink().has_value());
  EXPECT_EQ(provider->sink()->callback, sink.callback);
}

TEST_F(ModelRuntimeTest, TheMainModelIsBuiltOnTheMainLaneWithTheClampedDeadlines) {
  main_provider(connection("custom", "local-model", "http://127.0.0.1:9/v1"));
  const auto [made, errors] = thinking();
  EXPECT_EQ(errors, "");
  auto* provider = dynamic_cast<OrvexcodeProvider*>(made.get());
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(provider->model_id(), "local-model");
  EXPECT_EQ(provider->lane(), "main");
  EXPECT_EQ(provider->deadlines().none, std::chrono::seconds(1));
  EXPECT_EQ(provider->deadlines().low, std::chrono::seconds(2));
  EXPECT_EQ(provider->deadlines().medium, std::chrono::seconds(3));
  EXPECT_EQ(provider->deadlines().high, std::chrono::seconds(600));
  EXPECT_TRUE(provider->sink().has_value());
}

TEST_F(ModelRuntimeTest, InDemoModeTheDemoStreamsAndNothingIsWritten) {
  ProviderSettings demo = connection("anthropic", "some-model");
  demo.demo = true;
  main_provider(demo);
  const auto [made, errors] = thinking();
  EXPECT_EQ(errors, "");
  auto* streaming = dynamic_cast<StreamingDemo*>(made.get());
  ASSERT_NE(streaming, nullptr);
  EXPECT_EQ(streaming->model_id(), "demo");
  const model::Generated answered = turn(*made);
  ASSERT_TRUE(answered.has_value());
  ASSERT_TRUE(answered->content.has_value());
  EXPECT_EQ(collected_.taken(), *answered->content);
}

TEST_F(ModelRuntimeTest, AProviderThatIsNotReadyRunsTheTurnInDemoMode) {
  main_provider(connection("openai", "some-model"));
  const auto [made, errors] = thinking();
  EXPECT_EQ(errors,
            "[orvex-desktop] openai is configured but not usable (No API key for OpenAI API.); this turn runs in demo "
            "mode\n");
  auto* streaming = dynamic_cast<StreamingDemo*>(made.get());
  ASSERT_NE(streaming, nullptr);
  EXPECT_TRUE(streaming->sink().has_value());
}

TEST_F(ModelRuntimeTest, AModelThatCannotBeBuiltGivesTheDemoWithoutStreaming) {
  // The custom endpoint counts as ready whatever its address; building refuses a non-HTTP one,
  // and the line names it with the saved key masked.
  saved_["anthropic"] = std::string(kSaved);
  main_provider(connection("custom", "local-model", "ftp://example.test/" + std::string(kSaved)));
  const auto [made, errors] = thinking();
  EXPECT_EQ(errors.find("[orvex-desktop] custom is not usable ("), 0u) << errors;
  EXPECT_TRUE(errors.ends_with("ftp://example.test/[redacted key]); running in demo mode\n")) << errors;
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1);
  EXPECT_EQ(errors.find(kSaved), std::string::npos);

  auto* streaming = dynamic_cast<StreamingDemo*>(made.get());
  ASSERT_NE(streaming, nullptr);
  EXPECT_FALSE(streaming->sink().has_value());
  const model::Generated answered = turn(*made);
  ASSERT_TRUE(answered.has_value());
  EXPECT_TRUE(answered->content.has_value());
  EXPECT_EQ(collected_.taken(), "");
}

}  // namespace
}  // namespace orvex_provider::model_runtime
