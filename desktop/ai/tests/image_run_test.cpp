// Whole image calls against scripted OpenAI and fal servers on 127.0.0.1, with a real settings
// store, blob store and audit log in a temp folder and the keys in the environment: the routes'
// requests, the results as blobs, refusals before any request, and the time limit on a manual
// clock.
#include <gtest/gtest.h>

#include "desktop/ai/image.h"
#include "desktop/ai/image_save.h"
#include "desktop/ai/tests/ai_fixture.h"
#include "desktop/host/audit.h"
#include "desktop/host/blobs.h"
#include "desktop/settings/store.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/json.h"
#include "libs/platform/text/base64.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"
#include "libs/testing/loopback_gate.h"
#include "libs/testing/scripted_server.h"

namespace orvex_ai::image {
namespace {

using orvex_json::Value;
using orvex_testing::json_reply;

using testing::json;

const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

std::string openai_answer(int images) {
  std::string out = R"({"data":[)";
  for (int i = 0; i < images; ++i) out += std::string(i ? "," : "") + R"({"b64_json":")" + orvex_text::base64_encode(kPng + char('a' + i)) + R"("})";
  return out + "]}";
}

class ImageRunTest : public testing::AiCallTest {
 protected:
  ImageRunTest() {
    ::setenv("OPENAI_API_KEY", "sk-openai-test", 1);
    ::setenv("FAL_KEY", "fal-test", 1);
    routes({{"image", "cheap", "openai", "gpt-image-1"},
            {"image", "medium", "fal", "fal-ai/flux-2-pro"},
            {"image", "expensive", "fal", "fal-ai/nano-banana-pro"}});
    endpoints_.openai_base = server_.url("/v1");
    host_->put_state(endpoints_);
  }

  std::expected<std::vector<std::string>, AiError> call(std::string_view args, bool edit = false) {
    return orvex_engine::block_on(engine_, run(host_, "pkg", json(args), true, edit, clock_));
  }
  // fal's queue for one model: every submit gets its own request id, which completes at once
  // with `images` (data URIs of PNG bytes).
  void fal_answers(std::string_view model, int images) {
    server_.answer("POST", "/" + std::string(model), [this](const orvex_testing::RecordedRequest&) {
      return json_reply(200, R"({"request_id":"r)" + std::to_string(submits_++) + R"("})");
    });
    std::string result = R"({"images":[)";
    for (int i = 0; i < images; ++i) {
      result += std::string(i ? "," : "") + R"({"url":")" + media_generation::provider::data_uri("", kPng) +
                R"(","content_type":"image/png"})";
    }
    result += "]}";
    const std::string app = media_generation::fal::FalClient::app_id(model);
    for (int r = 0; r < 4; ++r) {
      const std::string base = "/" + app + "/requests/r" + std::to_string(r);
      server_.always("GET", base + "/status", json_reply(200, R"({"status":"COMPLETED"})"));
      server_.always("GET", base, json_reply(200, result));
    }
  }
  std::vector<orvex_testing::RecordedRequest> posts() const { return requests("POST"); }

  std::atomic<int> submits_{0};
};

TEST_F(ImageRunTest, OpenAiRouteGivesBlobsWithTheirOriginAndKeepsAtMostCount) {
  server_.reply("POST", "/v1/images/generations", json_reply(200, openai_answer(5)));
  const auto handles = call(R"({"tier":"cheap","prompt":" a fox ","count":2,"size":"square","background":"opaque"})");
  ASSERT_TRUE(handles.has_value()) << handles.error().message;
  ASSERT_EQ(handles->size(), 2u);
  const auto request = server_.wait_for_request(0).value();
  EXPECT_EQ(request.header("Authorization"), "Bearer sk-openai-test");
  EXPECT_EQ(request.body,
            R"({"model":"gpt-image-1","prompt":"a fox","n":2,"size":"1024x1024","output_format":"png","quality":"low","background":"opaque"})");
  const auto blob = blobs_.get("app:pkg", handles->at(1)).value();
  EXPECT_EQ(blob.first, "image/png");
  EXPECT_EQ(std::string(blob.second.begin(), blob.second.end()), kPng + "b");
  EXPECT_EQ(orvex_json::to_string(image_save::recall("app:pkg", handles->at(0)).value()),
            R"({"source":"model","kind":"image.generate","provider":"openai","model":"gpt-image-1","tier":"cheap","prompt":"a fox","background":"opaque","createdAt":"2027-01-02T09:30:00Z"})");
  EXPECT_EQ(blobs_.get("app:other", handles->at(0)), std::nullopt);
  const auto records = audits();
  ASSERT_EQ(records.size(), 1u);
}

TEST_F(ImageRunTest, FalRoutesSendOneRequestPerImageUnlessTheModelTakesACount) {
  fal_answers("fal-ai/flux-2-pro", 1);
  const auto three = call(R"({"tier":"medium","prompt":"p","count":3,"size":"auto"})");
  ASSERT_TRUE(three.has_value()) << three.error().message;
  EXPECT_EQ(three->size(), 3u);
  ASSERT_EQ(posts().size(), 3u);
  for (const auto& post : posts()) {
    EXPECT_EQ(post.body, R"({"prompt":"p","sync_mode":true,"output_format":"png"})");
    EXPECT_EQ(post.header("Authorization"), "Key fal-test");
  }
}

TEST_F(ImageRunTest, NanoBananaProTakesACountAndReferences) {
  fal_answers("fal-ai/nano-banana-pro/edit", 3);
  const std::string a = blobs_.put("app:pkg", "image/png", orvex_host::blobs::Bytes(kPng.begin(), kPng.end())).value();
  const auto edited = call(R"({"tier":"expensive","prompt":"p","images":[")" + a + R"(",")" + a + R"("]})", true);
  ASSERT_TRUE(edited.has_value()) << edited.error().message;
  EXPECT_EQ(edited->size(), 1u) << "an edit asks for one image";
  ASSERT_EQ(posts().size(), 1u);
  const Value body = json(posts()[0].body);
  EXPECT_EQ(posts()[0].target, "/fal-ai/nano-banana-pro/edit");
  EXPECT_EQ(body.as_object().find("image_urls")->as_array().size(), 2u);
  EXPECT_EQ(orvex_json::to_string(*body.as_object().find("num_images")), "1");
}

TEST_F(ImageRunTest, RefusalsComeBeforeAnyRequestAndAreAudited) {
  const std::string a = blobs_.put("app:pkg", "image/png", orvex_host::blobs::Bytes(kPng.begin(), kPng.end())).value();
  const std::pair<std::string, std::string> cases[] = {
      {R"({"tier":"medium","prompt":"p","background":"transparent"})",
       "image.generate: the medium image model (fal) cannot make a transparent background; set an OpenAI GPT image "
       "model for this tier in Settings \u25B8 AI to cut out sprites"},
      {R"({"tier":"cheap","prompt":"p","count":9})", "image.generate: count must be 1 to 4"},
  };
  for (const auto& [args, message] : cases) EXPECT_EQ(call(args).error().message, message);
  EXPECT_EQ(call(R"({"tier":"medium","prompt":"p","image":")" + a + R"(","mask":")" + a + R"("})", true).error().message,
            "image.edit: the medium image model does not take a mask; leave it out");
  EXPECT_EQ(call(R"({"tier":"medium","prompt":"p","images":[")" + a + R"(",")" + a + R"("]})", true).error().message,
            "image.edit: this route does not support multiple reference images; choose Nano Banana Pro.");
  const auto denied = orvex_engine::block_on(engine_, run(host_, "pkg", json("{}"), false, false, clock_));
  EXPECT_EQ(denied.error(), AiError::not_permitted(task::Task::Image));
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(audits().size(), 5u);
}

TEST_F(ImageRunTest, ProviderFailuresReachThePackageAsFixedTexts) {
  orvex_testing::Reply limited = json_reply(429, R"({"error":"slow down, key sk-openai-test"})");
  limited.headers.push_back({"Retry-After", "7"});
  server_.reply("POST", "/v1/images/generations", limited);
  const auto failed = call(R"({"tier":"cheap","prompt":"p"})");
  EXPECT_EQ(failed.error(), AiError::rate_limited(task::Task::Image, task::Tier::Cheap, 7));
}

TEST_F(ImageRunTest, ACallStillRunningAfter305SecondsTimesOut) {
  orvex_testing::Gate never;
  server_.reply("POST", "/v1/images/generations", {.status = 200, .steps = {orvex_testing::Step::wait(never)}, .content_length = 100});
  auto running = orvex_engine::spawn(engine_, run(host_, "pkg", json(R"({"tier":"cheap","prompt":"p"})"), true, false, clock_));
  ASSERT_TRUE(server_.wait_for_request(0).has_value());
  ASSERT_TRUE(orvex_testing::eventually([&] { return clock_->alarms() >= 1; }));
  clock_->advance(std::chrono::seconds(304));
  clock_->advance(std::chrono::seconds(1));
  const auto result = running.get();
  never.open();
  EXPECT_EQ(result.error().message, "The provider for cheap image did not finish within 300 s. Try again, or use a faster tier.");
}

}  // namespace
}  // namespace orvex_ai::image
