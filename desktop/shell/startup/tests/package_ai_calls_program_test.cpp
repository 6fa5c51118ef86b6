// A package's chat turns, embeddings and video jobs end to end on the real program:
// `orvex-desktop` (headless, its own HOME) with the chat and embed routes on the "custom"
// provider at one scripted server (an OpenAI-compatible endpoint streaming server-sent events and
// an "/embeddings" endpoint), fal's queue on the same server through ORVEX_AI_ENDPOINTS, and the
// fal key in the credentials file. The package streams a turn, embeds texts, starts a video job
// and reads its blob, and a second job is cancelled at fal when the package stops; no key reaches
// an answer, the log or a file other than the credentials file.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "libs/ai/media-generation/provider.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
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

constexpr std::string_view kFalKey = "fal-e2e-calls-0123456789abcdef";

constexpr std::string_view kEntry = R"(app.define({ commands: {
  talk: async (args) => {
    const reply = app.ai.chat(args);
    const pieces = [];
    for await (const piece of reply) pieces.push(piece.text);
    return { pieces, result: await reply.result() };
  },
  embed: async (args) => await app.ai.embed(args),
  video: async (args) => await app.ai.video.generate(args),
  result: async (args) => await app.ai.result(args.jobId, { wait: args.wait }),
} });)";

const std::string kVideo("\x00\x00\x00\x18" "ftypmp42", 12);

std::string sse_delta(std::string_view text) {
  return orvex_testing::sse_event(R"({"choices":[{"index":0,"delta":{"content":")" + std::string(text) + R"("}}]})");
}

TEST(PackageAiCallsProgram, ChatEmbedAndVideoJobsReachTheirProvidersAndTheKeyStaysHome) {
  orvex_testing::TempDir dir("orvex-ai-calls-program");
  orvex_testing::ScriptedServer server;
  server.always("POST", "/v1/chat/completions",
                orvex_testing::sse_reply({sse_delta("Hel"), sse_delta("lo"),
                                          orvex_testing::sse_event(R"({"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})"),
                                          orvex_testing::sse_event(R"({"choices":[],"usage":{"prompt_tokens":9,"completion_tokens":2}})"),
                                          orvex_testing::sse_done()}));
  server.always("POST", "/v1/embeddings", orvex_testing::embeddings_reply({{0.25, 0.5}, {0.75, 1}}));
  std::atomic<int> submits{0};
  server.answer("POST", "/fal-ai/veo3.1/fast", [&](const orvex_testing::RecordedRequest&) {
    return orvex_testing::json_reply(200, R"({"request_id":"r)" + std::to_string(submits++) + R"("})");
  });
  server.always("GET", "/fal-ai/veo3.1/requests/r0/status", orvex_testing::json_reply(200, R"({"status":"COMPLETED"})"));
  server.always("GET", "/fal-ai/veo3.1/requests/r0",
                orvex_testing::json_reply(200, R"({"video":{"url":")" + media_generation::provider::data_uri("video/mp4", kVideo) + R"("}})"));
  server.always("GET", "/fal-ai/veo3.1/requests/r1/status", orvex_testing::json_reply(200, R"({"status":"IN_PROGRESS"})"));
  server.always("PUT", "/fal-ai/veo3.1/requests/r1/cancel", orvex_testing::json_reply(200, "{}"));

  const fs::path apps = dir.path() / "apps";
  const fs::path profile = dir.path() / "home" / ".orvex-desktop";
  ASSERT_TRUE(orvex_testing::packages::write(
      apps, "studio", kEntry,
      orvex_json::read(R"({"permissions": {"ai": ["chat", "embed", "video", "music"]},)"
                       R"( "commands": {"talk": {}, "embed": {}, "video": {}, "result": {}}})")
          ->as_object()));
  orvex_testing::write_file(
      profile / "settings.json",
      R"({"approvedPermissions": {"studio": ["ai:chat,embed,music,video"]},)"
      R"( "provider": {"providerId": "custom", "modelId": "main-model", "demo": false, "baseUrl": ")" + server.url("/v1") + R"("},)"
      R"( "ai": {"routes": [{"task": "chat", "tier": "cheap", "providerId": "custom", "modelId": "chat-model"},)"
      R"( {"task": "embed", "tier": "cheap", "providerId": "custom", "modelId": "emb-model"},)"
      R"( {"task": "video", "tier": "cheap", "providerId": "fal", "modelId": "fal-ai/veo3.1/fast"}]}})");
  const fs::path credentials = profile / "provider-credentials.json";
  orvex_testing::write_file(credentials, R"({"apiKeys": {"fal": ")" + std::string(kFalKey) + R"("}})");
  const fs::path endpoints = dir.path() / "endpoints.json";
  orvex_testing::write_file(endpoints, R"({"falBase": ")" + server.url("") + R"(", "pollSeconds": 0.1})");
  orvex_testing::Launch launch(ORVEX_DESKTOP_BINARY, dir.path() / "home",
                               orvex_testing::LaunchOptions{.env = {{"VAVOVEZ_ER_APPS_DIR", apps.string()},
                                                                    {"ORVEX_AI_ENDPOINTS", endpoints.string()}}});
  const std::optional<int> opened = launch.port();
  ASSERT_TRUE(opened.has_value()) << launch.err();
  const auto port = static_cast<std::uint16_t>(*opened);
  std::string answers;
  const auto run = [&](std::string_view command, const std::string& args) {
    const Value answer = orvex_testing::command(port, "apps.studio." + std::string(command), args);
    answers += orvex_json::to_string(answer);
    const Value* result = answer.find("result");
    EXPECT_NE(result, nullptr) << command << ": " << orvex_json::to_string(answer) << launch.err();
    return result != nullptr ? *result : Value();
  };

  const Value talked = run("talk", R"({"tier": "cheap", "messages": [{"role": "user", "content": "hi"}]})");
  EXPECT_EQ(orvex_json::to_string(talked),
            R"({"pieces":["Hel","lo"],"result":{"text":"Hello","finishReason":"stop","usage":{"inputTokens":9,"outputTokens":2}}})");

  const Value embedded = run("embed", R"({"tier": "cheap", "texts": ["a", "b"]})");
  EXPECT_EQ(orvex_json::to_string(embedded), R"({"vectors":[[0.25,0.5],[0.75,1]],"dims":2})");

  const Value started = run("video", R"({"tier": "cheap", "prompt": "a fox", "seconds": 8})");
  const std::string* job = started.string_at("jobId");
  ASSERT_NE(job, nullptr) << orvex_json::to_string(started);
  EXPECT_TRUE(job->starts_with("ai-video-")) << *job;
  const Value finished = run("result", R"({"jobId": ")" + *job + R"(", "wait": true})");
  const Value* video = finished.find("video");
  ASSERT_NE(video, nullptr) << orvex_json::to_string(finished);
  EXPECT_EQ(*video->string_at("mime"), "video/mp4");
  EXPECT_EQ(orvex_json::to_string(*video->find("size")), "12");
  EXPECT_TRUE(video->string_at("handle")->starts_with("blob_"));
  EXPECT_EQ(*finished.string_at("state"), "done");
  EXPECT_EQ(orvex_testing::read_file(profile / "ai-results" / (*job + ".mp4")), kVideo);

  const Value second = run("video", R"({"tier": "cheap", "prompt": "a hare"})");
  const std::string* running = second.string_at("jobId");
  ASSERT_NE(running, nullptr) << orvex_json::to_string(second);
  const Value stopped = orvex_testing::command(port, "app.stop", R"({"appId": "studio"})");
  answers += orvex_json::to_string(stopped);
  ASSERT_TRUE(orvex_testing::eventually([&] {
    for (const auto& request : server.requests()) {
      if (request.method == "PUT" && request.target == "/fal-ai/veo3.1/requests/r1/cancel") return true;
    }
    return false;
  })) << orvex_json::to_string(stopped) << launch.err();

  bool keyed = false;
  for (const auto& request : server.requests()) {
    if (request.method == "PUT") keyed = request.header("Authorization") == "Key " + std::string(kFalKey);
  }
  EXPECT_TRUE(keyed);
  EXPECT_EQ(answers.find(kFalKey), std::string::npos);
  EXPECT_EQ(launch.err().find(kFalKey), std::string::npos);
  EXPECT_EQ(orvex_testing::files_holding(dir.path() / "home", kFalKey), std::vector<fs::path>{credentials});
}

}  // namespace
