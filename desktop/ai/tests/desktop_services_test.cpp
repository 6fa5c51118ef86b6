// The program's AI services: which operations they serve, image calls through them, and the
// endpoints file read at start-up.
#include "desktop/ai/desktop_services.h"

#include <gtest/gtest.h>

#include "libs/testing/env.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"

namespace orvex_ai {
namespace {

TEST(DesktopServicesTest, ServesEveryOperation) {
  const auto host = orvex_testing::FakeHost::make();
  const DesktopServices services(host);
  for (const std::string_view op : {"chat", "embed", "image", "media"}) EXPECT_TRUE(services.serves(op)) << op;
}

TEST(DesktopServicesTest, SavesThroughTheHostItServes) {
  const auto host = orvex_testing::FakeHost::make();
  DesktopServices services(host);
  const auto refused = services.image_save("pkg", false, std::nullopt, orvex_json::Value(orvex_json::Object{}));
  EXPECT_EQ(refused.error(), AiError::not_permitted(task::Task::Image));
}

TEST(EndpointsFileTest, NamesBasesAndDurationsOverTheDefaults) {
  const orvex_testing::TempDir dir;
  const std::filesystem::path file = dir.path() / "endpoints.json";
  orvex_testing::write_file(file, R"({"openaiBase":"http://127.0.0.1:9/v1","falBase":"https://gw.example/fal",)"
                                  R"("pollSeconds":0.5,"timeoutSeconds":20,"deadlineSeconds":90})");
  const std::expected<image::Endpoints, std::string> read = endpoints_from_file(file);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->openai_base, "http://127.0.0.1:9/v1");
  EXPECT_EQ(read->fal.base, "https://gw.example/fal");
  EXPECT_EQ(read->fal.poll_interval, std::chrono::milliseconds(500));
  EXPECT_EQ(read->fal.request_timeout, std::chrono::seconds(60));
  EXPECT_EQ(read->timeout, std::chrono::seconds(20));
  // Media jobs share fal's base and pace; their deadline is their own.
  EXPECT_EQ(read->media.fal.base, "https://gw.example/fal");
  EXPECT_EQ(read->media.fal.poll_interval, std::chrono::milliseconds(500));
  EXPECT_EQ(read->media.deadline, std::chrono::seconds(90));
  EXPECT_EQ(image::Endpoints{}.media.fal.poll_interval, std::chrono::seconds(2));
  EXPECT_EQ(image::Endpoints{}.media.deadline, std::chrono::seconds(1800));

  const std::pair<std::string, std::string> refused[] = {
      {R"({"openaiBase":"http://example.com/v1"})", "openaiBase must be https, or plain http on this machine's loopback"},
      {R"({"falBase":"ftp://127.0.0.1"})", "falBase must be https, or plain http on this machine's loopback"},
      {R"({"timeoutSeconds":0})", "timeoutSeconds must be above 0 and at most 86400"},
      {R"({"deadlineSeconds":-1})", "deadlineSeconds must be above 0 and at most 86400"},
  };
  for (const auto& [text, message] : refused) {
    orvex_testing::write_file(file, text);
    EXPECT_EQ(endpoints_from_file(file).error(), message) << text;
  }
  orvex_testing::write_file(file, "{");
  EXPECT_TRUE(endpoints_from_file(file).error().starts_with(file.string() + " is not an endpoints file: "));
  EXPECT_TRUE(endpoints_from_file(dir.path() / "missing.json").error().find(" cannot be read: ") != std::string::npos);
}

TEST(EndpointsFileTest, StartUpReadsTheFileTheVariableNames) {
  const orvex_testing::SavedEnv saved{"ORVEX_AI_ENDPOINTS"};
  const orvex_testing::TempDir dir;
  orvex_testing::write_file(dir.path() / "e.json", R"({"falBase":"http://localhost:4000"})");
  ::setenv("ORVEX_AI_ENDPOINTS", (dir.path() / "e.json").c_str(), 1);
  EXPECT_EQ(startup_endpoints(nullptr).fal.base, "http://localhost:4000");
  ::setenv("ORVEX_AI_ENDPOINTS", (dir.path() / "none.json").c_str(), 1);
  EXPECT_EQ(startup_endpoints(nullptr).fal.base, "https://queue.fal.run");
  ::unsetenv("ORVEX_AI_ENDPOINTS");
  EXPECT_EQ(startup_endpoints(nullptr).openai_base, "https://api.openai.com/v1");
}

}  // namespace
}  // namespace orvex_ai
