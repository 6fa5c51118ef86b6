#include "desktop/ai/settings_api.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "desktop/provider/tests/host_world.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"

namespace orvex_ai::settings_api {
namespace {

using orvex_provider::testing_sources::HostWorld;
using orvex_settings::ai::AiRoute;
using orvex_settings::provider::ProviderSettings;
using orvex_wm_types::error::ApiError;

constexpr std::string_view kOpenAiKey = "sk-test-openai-0123456789abcdef";

orvex_json::Value json(std::string_view text) {
  auto read = orvex_json::read(text);
  EXPECT_TRUE(read.has_value()) << text;
  return read ? *read : orvex_json::Value();
}

std::vector<std::string> keys(const orvex_json::Value& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.as_object()) out.push_back(key);
  return out;
}

const orvex_json::Value& member(const orvex_json::Value& object, std::string_view key) {
  const orvex_json::Value* found = object.as_object().find(key);
  if (found == nullptr) throw std::logic_error("no member " + std::string(key));
  return *found;
}

// The element of an array of objects whose `key` is `value`.
const orvex_json::Value& with(const orvex_json::Value& array, std::string_view key, std::string_view value) {
  for (const orvex_json::Value& item : array.as_array()) {
    if (member(item, key).as_string() == value) return item;
  }
  throw std::logic_error("no element " + std::string(value));
}

class SettingsApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    w_.main(ProviderSettings{.provider_id = "openai", .model_id = "gpt-5.2", .demo = false, .base_url = std::nullopt});
  }

  std::vector<AiRoute> routes() { return w_.store->get()->ai.routes; }

  Result<orvex_json::Value> run(std::string name, std::string_view args) {
    orvex_json::Value given = json(args);
    orvex_provider::connection_test::World world = w_.world();
    auto call = command(*w_.host, std::move(name), std::move(given), std::move(world));
    return orvex_engine::block_on(engine_, std::move(call));
  }

  HostWorld w_;
  orvex_engine::Engine engine_{2};
};

TEST_F(SettingsApiTest, SetRouteStoresClearsOrRefuses) {
  struct Row {
    std::string name;
    std::string args;
    std::optional<ApiError> error;
    std::vector<AiRoute> stored;
  };
  const std::vector<AiRoute> before = {{"chat", "cheap", "openai", "gpt-5.2"}};
  const auto bad = [](std::string message) { return ApiError("invalid_args", std::move(message)); };
  const std::vector<Row> rows = {
      {"video editing takes fal's default model",
       R"({"task":" video.edit ","tier":"cheap","providerId":"fal"})",
       std::nullopt,
       {before[0], {"video.edit", "cheap", "fal", "decart/lucy-edit/fast"}}},
      {"a trimmed model is stored",
       R"({"task":"image","tier":"medium","providerId":" openai ","modelId":" m "})",
       std::nullopt,
       {before[0], {"image", "medium", "openai", "m"}}},
      {"a blank provider clears the route", R"({"task":"chat","tier":"cheap","providerId":"  "})", std::nullopt, {}},
      {"clearing a route that is not stored", R"({"task":"music","tier":"cheap"})", std::nullopt, before},
      {"an unknown task", R"({"task":"films","tier":"cheap","providerId":"fal"})", bad("no AI task \"films\""), before},
      {"a kind without a default tier", R"({"task":"image","tier":"default","providerId":"fal"})",
       bad("image has no tier \"default\""), before},
      {"video editing names its kind", R"({"task":"video.edit","tier":"Cheap","providerId":"fal"})",
       bad("video has no tier \"Cheap\""), before},
      {"the default chat tier", R"({"task":"chat","tier":"default","providerId":"openai","modelId":"x"})",
       bad("the default chat tier is always the assistant's model; change it in Settings \u25B8 Model"), before},
      {"a provider without a model", R"({"task":"chat","tier":"cheap","providerId":"openai"})",
       bad("choose a model as well"), before},
      {"a provider that cannot serve the kind",
       R"({"task":"music","tier":"cheap","providerId":"openai","modelId":"x"})", bad("openai cannot serve music"),
       before},
      {"an unknown field", R"({"task":"chat","tier":"cheap","providerId":"openai","modelId":"x","key":"k"})",
       std::nullopt, before},
  };
  for (const Row& row : rows) {
    ASSERT_TRUE(w_.store->update([&](Settings& s) { s.ai.routes = before; }));
    const std::string file_before = orvex_testing::read_file(w_.store->path());
    auto answer = run("ai.setRoute", row.args);
    if (row.name == "an unknown field") {
      ASSERT_FALSE(answer) << row.name;
      EXPECT_EQ(answer.error().code, "invalid_args") << row.name;
      EXPECT_NE(answer.error().message.find("key"), std::string::npos) << answer.error().message;
    } else if (row.error) {
      ASSERT_FALSE(answer) << row.name;
      EXPECT_EQ(answer.error(), *row.error) << row.name;
    } else {
      ASSERT_TRUE(answer) << row.name << ": " << answer.error();
      EXPECT_EQ(keys(*answer),
                (std::vector<std::string>{"providers", "tasks", "assistant", "suggested", "capabilities"}));
    }
    EXPECT_EQ(routes(), row.stored) << row.name;
    if (!answer) EXPECT_EQ(orvex_testing::read_file(w_.store->path()), file_before) << row.name;
  }
}

TEST_F(SettingsApiTest, ViewKeepsItsKeyOrderAndShowsNoKey) {
  w_.saved["openai"] = std::string(kOpenAiKey);
  w_.env["FAL_KEY"] = "fal-secret-key-0123456789";
  auto answer = run("ai.settings", "null");
  ASSERT_TRUE(answer) << answer.error();
  const orvex_json::Value& view = *answer;
  EXPECT_EQ(keys(view), (std::vector<std::string>{"providers", "tasks", "assistant", "suggested", "capabilities"}));

  const orvex_json::Value& openai = with(member(view, "providers"), "id", "openai");
  EXPECT_EQ(keys(openai),
            (std::vector<std::string>{"id", "name", "kind", "endpoint", "usesKey", "keySource", "ready", "message",
                                      "action", "models", "customModels", "assistant", "tasks"}));
  EXPECT_EQ(member(openai, "keySource").as_string(), "saved");
  EXPECT_TRUE(member(openai, "assistant").as_bool());
  EXPECT_EQ(orvex_json::to_string(member(openai, "tasks")), R"(["chat","embed"])");

  const orvex_json::Value& fal = member(view, "providers").as_array().back();
  EXPECT_EQ(keys(fal), (std::vector<std::string>{"id", "name", "kind", "endpoint", "usesKey", "keySource", "ready",
                                                 "message", "models", "tasks"}));
  EXPECT_EQ(member(fal, "keySource").as_string(), "environment");
  EXPECT_EQ(member(fal, "message").as_string(), "fal.ai key read from the environment.");
  std::vector<std::string> ids;
  for (const orvex_json::Value& row : member(view, "providers").as_array())
    ids.push_back(member(row, "id").as_string());
  EXPECT_EQ(ids, (std::vector<std::string>{"anthropic-cli", "openai-codex", "grok-cli", "anthropic", "openai", "xai",
                                           "quillmark", "custom", "fal"}));

  std::vector<std::string> tasks;
  for (const orvex_json::Value& row : member(view, "tasks").as_array())
    tasks.push_back(member(row, "task").as_string());
  EXPECT_EQ(tasks, (std::vector<std::string>{"chat", "image", "video", "video.edit", "music", "embed"}));
  const orvex_json::Value& edit = with(member(view, "tasks"), "task", "video.edit");
  EXPECT_EQ(keys(edit), (std::vector<std::string>{"task", "supported", "tiers", "providers"}));
  EXPECT_EQ(orvex_json::to_string(member(edit, "providers")),
            R"([{"id":"fal","models":["decart/lucy-edit/fast","fal-ai/kling-video/o1/video-to-video/edit",)"
            R"("fal-ai/kling-video/o3/pro/video-to-video/edit"],"customModels":true}])");
  const orvex_json::Value& cheap = member(edit, "tiers").as_array().front();
  EXPECT_EQ(orvex_json::to_string(cheap),
            R"({"tier":"cheap","providerId":null,"modelId":null,"followsAssistant":false,"editable":true,)"
            R"("ready":false,"problem":"No cheap video model is set up. Choose one in Settings )"
            "\u25B8"
            R"( AI."})");
  EXPECT_EQ(orvex_json::to_string(member(with(member(view, "tasks"), "task", "embed"), "providers")),
            R"([{"id":"openai","models":["text-embedding-3-small","text-embedding-3-large"],"customModels":false},)"
            R"({"id":"custom","models":["nomic-embed-text"],"customModels":true}])");
  EXPECT_EQ(orvex_json::to_string(member(view, "assistant")),
            R"({"ready":true,"providerId":"openai","modelId":"gpt-5.2"})");

  auto capabilities = run("ai.capabilities", "{}");
  ASSERT_TRUE(capabilities);
  EXPECT_EQ(orvex_json::to_string(member(view, "capabilities")), orvex_json::to_string(*capabilities));
  EXPECT_EQ(orvex_json::to_string(*capabilities), R"({"chat":["default","medium"]})");

  const std::string text = orvex_json::to_string(view);
  EXPECT_EQ(text.find("sk-test-openai"), std::string::npos);
  EXPECT_EQ(text.find("fal-secret-key"), std::string::npos);
}

TEST_F(SettingsApiTest, ChatMediumFollowsTheAssistantUntilARouteIsStored) {
  const auto medium = [](const orvex_json::Value& view) {
    return member(member(with(member(view, "tasks"), "task", "chat"), "tiers").as_array()[2], "followsAssistant")
        .as_bool();
  };
  auto before = run("ai.settings", "{}");
  ASSERT_TRUE(before);
  EXPECT_TRUE(medium(*before));
  auto after = run("ai.setRoute", R"({"task":"chat","tier":"medium","providerId":"anthropic","modelId":"claude"})");
  ASSERT_TRUE(after) << after.error();
  EXPECT_FALSE(medium(*after));
}

TEST_F(SettingsApiTest, SuggestsAndStoresRoutesForEmptyTiers) {
  w_.saved["openai"] = std::string(kOpenAiKey);
  ASSERT_TRUE(w_.store->update([](Settings& s) { s.ai.routes = {{"embed", "expensive", "openai", "mine"}}; }));
  const std::vector<AiRoute> offered = suggested(*w_.store->get(), w_.sources());
  std::vector<AiRoute> not_chat;
  for (const AiRoute& route : offered) {
    if (route.task == "chat") {
      EXPECT_EQ(route.provider_id, "openai");
    } else {
      not_chat.push_back(route);
    }
  }
  EXPECT_EQ(not_chat, (std::vector<AiRoute>{{"image", "cheap", "openai", "gpt-image-1-mini"},
                                            {"image", "medium", "openai", "gpt-image-1.5"},
                                            {"image", "expensive", "openai", "gpt-image-2"},
                                            {"embed", "medium", "openai", "text-embedding-3-small"}}));

  auto answer = run("ai.useSuggested", "{}");
  ASSERT_TRUE(answer) << answer.error();
  std::vector<AiRoute> expected = {{"embed", "expensive", "openai", "mine"}};
  expected.insert(expected.end(), offered.begin(), offered.end());
  EXPECT_EQ(routes(), expected);
  EXPECT_EQ(orvex_json::to_string(member(*answer, "suggested")), "[]");
}

TEST_F(SettingsApiTest, UseSuggestedWithNothingToSuggestStillSaves) {
  w_.main(ProviderSettings{.provider_id = "demo", .model_id = std::nullopt, .demo = true, .base_url = std::nullopt});
  std::filesystem::remove(w_.store->path());
  auto answer = run("ai.useSuggested", "{}");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(std::filesystem::exists(w_.store->path()));
  EXPECT_EQ(orvex_json::to_string(member(*answer, "suggested")), "[]");
  auto capabilities = run("ai.capabilities", "{}");
  ASSERT_TRUE(capabilities);
  EXPECT_EQ(orvex_json::to_string(*capabilities), "{}");
}

TEST_F(SettingsApiTest, AnswersCapabilitiesAndRefusesOtherNames) {
  w_.saved["openai"] = std::string(kOpenAiKey);
  auto answer = run("ai.capabilities", "{}");
  ASSERT_TRUE(answer);
  EXPECT_EQ(orvex_json::to_string(*answer), R"({"chat":["default","medium"]})");
  auto other = run("ai.nope", "{}");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), ApiError("unknown_command", "ai.nope is not an ai command"));
}

TEST_F(SettingsApiTest, TestsPageRowsOtherThanTheAssistants) {
  const auto test = [&](std::string_view args) {
    orvex_json::Value given = json(args);
    orvex_provider::connection_test::World world = w_.world();
    auto call = row_test(*w_.host, std::move(given), std::move(world));
    return orvex_engine::block_on(engine_, std::move(call));
  };
  for (std::string_view args :
       {R"({"providerId":" openai "})", R"({"providerId":"  "})", R"({"providerId":7})", "null"}) {
    EXPECT_FALSE(test(args).has_value()) << args;
  }

  w_.env["FAL_KEY"] = "fal-secret-key-0123456789";
  auto fal = test(R"({"providerId":"fal"})");
  ASSERT_TRUE(fal && *fal);
  EXPECT_EQ(orvex_json::to_string(**fal),
            R"({"ok":true,"message":"fal.ai key found. fal.ai checks it on the first image request."})");
  w_.env.erase("FAL_KEY");
  auto none = test(R"({"providerId":"fal"})");
  ASSERT_TRUE(none && *none);
  EXPECT_FALSE(member(**none, "ok").as_bool());

  for (std::string_view id : {"demo", "openrouter"}) {
    auto refused = test(R"({"providerId":")" + std::string(id) + R"("})");
    ASSERT_TRUE(refused && !*refused) << id;
    EXPECT_EQ(refused->error(), ApiError("invalid_args", "no such provider: " + std::string(id)));
  }
}

}  // namespace
}  // namespace orvex_ai::settings_api
