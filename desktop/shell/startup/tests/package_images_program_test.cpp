// A package's image calls end to end on the real program: `orvex-desktop` (headless, its own
// HOME, ORVEX_AI_ENDPOINTS pointing OpenAI and fal at one scripted server, the keys in its
// environment, the routes in its settings). A package with the "image" AI permission receives blob
// handles from both routes; one without it is refused; the keys reach no answer, log or file.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/base64.h"
#include "libs/testing/files.h"
#include "libs/testing/launch.h"
#include "desktop/apps/testing/packages/package.h"
#include "libs/testing/scripted_server.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

namespace fs = std::filesystem;
using orvex_json::Value;

constexpr std::string_view kOpenAiKey = "sk-e2e-openai-0123456789abcdef";
constexpr std::string_view kFalKey = "fal-e2e-0123456789abcdef";

constexpr std::string_view kEntry = R"(app.define({ commands: { draw: async (args) => {
  try { return await app.ai.image.generate(args); } catch (e) { return { code: e.code ?? null, error: String(e.message) }; }
} } });)";

const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

TEST(PackageImagesProgram, ImageCallsReachBothRoutesAndTheKeysStayHome) {
  orvex_testing::TempDir dir("orvex-images-program");
  orvex_testing::ScriptedServer server;
  server.always("POST", "/v1/images/generations",
                orvex_testing::json_reply(200, R"({"data":[{"b64_json":")" + orvex_text::base64_encode(kPng) + R"("}]})"));
  server.reply("POST", "/fal-ai/flux-2-pro", orvex_testing::json_reply(200, R"({"request_id":"r1"})"));
  server.always("GET", "/fal-ai/flux-2-pro/requests/r1/status", orvex_testing::json_reply(200, R"({"status":"COMPLETED"})"));
  server.always("GET", "/fal-ai/flux-2-pro/requests/r1",
                orvex_testing::json_reply(200, R"({"images":[{"url":"data:image/png;base64,)" +
                                                   orvex_text::base64_encode(kPng) + R"("}]})"));

  const fs::path apps = dir.path() / "apps";
  const fs::path profile = dir.path() / "home" / ".orvex-desktop";
  ASSERT_TRUE(orvex_testing::packages::write(
      apps, "painter", kEntry,
      orvex_json::read(R"({"permissions": {"ai": ["image"]}, "commands": {"draw": {}}})")->as_object()));
  ASSERT_TRUE(orvex_testing::packages::write(apps, "plain", kEntry,
                                             orvex_json::read(R"({"commands": {"draw": {}}})")->as_object()));
  orvex_testing::write_file(profile / "settings.json",
                            R"({"approvedPermissions": {"painter": ["ai:image"]}, "ai": {"routes": [{"task": "image", "tier": "cheap", "providerId": "openai", "modelId": "gpt-image-1"},)"
                            R"({"task": "image", "tier": "medium", "providerId": "fal", "modelId": "fal-ai/flux-2-pro"}]}})");
  const fs::path endpoints = dir.path() / "endpoints.json";
  orvex_testing::write_file(endpoints, R"({"openaiBase": ")" + server.url("/v1") + R"(", "falBase": ")" + server.url("") +
                                           R"(", "pollSeconds": 0.1})");
  orvex_testing::Launch launch(ORVEX_DESKTOP_BINARY, dir.path() / "home",
                               orvex_testing::LaunchOptions{.env = {{"VAVOVEZ_ER_APPS_DIR", apps.string()},
                                                                    {"ORVEX_AI_ENDPOINTS", endpoints.string()},
                                                                    {"OPENAI_API_KEY", std::string(kOpenAiKey)},
                                                                    {"FAL_KEY", std::string(kFalKey)}}});
  const std::optional<int> opened = launch.port();
  ASSERT_TRUE(opened.has_value()) << launch.err();
  const auto port = static_cast<std::uint16_t>(*opened);

  std::string answers;
  for (const std::string_view tier : {"cheap", "medium"}) {
    const Value drawn = orvex_testing::command(port, "apps.painter.draw",
                                               R"({"tier": ")" + std::string(tier) + R"(", "prompt": "a fox"})");
    answers += orvex_json::to_string(drawn);
    const Value* result = drawn.find("result");
    ASSERT_NE(result, nullptr) << orvex_json::to_string(drawn) << launch.err();
    const Value* images = result->find("images");
    ASSERT_TRUE(images != nullptr && images->is_array() && images->as_array().size() == 1)
        << tier << ": " << orvex_json::to_string(drawn) << launch.err();
    EXPECT_TRUE(images->as_array()[0].is_string());
  }
  const auto openai = server.wait_for_request(0).value();
  EXPECT_EQ(openai.header("Authorization"), "Bearer " + std::string(kOpenAiKey));
  bool fal_submitted = false;
  for (const auto& request : server.requests()) {
    if (request.target == "/fal-ai/flux-2-pro") fal_submitted = request.header("Authorization") == "Key " + std::string(kFalKey);
  }
  EXPECT_TRUE(fal_submitted);

  const Value refused = orvex_testing::command(port, "apps.plain.draw", R"({"tier": "cheap", "prompt": "a fox"})");
  answers += orvex_json::to_string(refused);
  const Value* refusal = refused.find("result");
  ASSERT_NE(refusal, nullptr) << orvex_json::to_string(refused);
  EXPECT_EQ(orvex_json::to_string(*refusal->find("code")), R"("not_permitted")") << orvex_json::to_string(refused);

  for (const std::string_view key : {kOpenAiKey, kFalKey}) {
    EXPECT_EQ(answers.find(key), std::string::npos);
    EXPECT_EQ(launch.err().find(key), std::string::npos);
    EXPECT_TRUE(orvex_testing::files_holding(dir.path() / "home", key).empty());
  }
}

}  // namespace
