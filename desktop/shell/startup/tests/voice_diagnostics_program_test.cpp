// The voice diagnostics commands on the real program (headless, its own HOME, port 0): the health
// of the calls, also kept as a private file beside the log; the wake log's limits; the playback
// record in the performance report; and the diagnosis with the on-device program missing, then
// with the real program on tiny models.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/stt-sidecar/tests/speech_models.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/files.h"
#include "libs/testing/launch.h"
#include "libs/testing/onnx_models.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif
#ifndef ORVEX_STT_SIDECAR_BINARY
#error "ORVEX_STT_SIDECAR_BINARY must name the on-device speech program"
#endif

namespace {

namespace fs = std::filesystem;
using orvex_json::Value;

constexpr std::string_view kEmptyHealth =
    R"({"sessions":[],"kept":5,"limits":{"micStallMs":6000,"micStartupMs":30000,"turnStallMs":150000,)"
    R"("reconnectBackoffMs":[2000,5000,10000],"maxTurnStalls":3}})";

TEST(VoiceDiagnosticsProgram, HealthWakeLogAndDiagnosisOverTheCommandPort) {
  orvex_testing::TempDir dir("orvex-voice-program");
  const fs::path missing = dir.path() / "no-sidecar";
  orvex_testing::Launch launch(ORVEX_DESKTOP_BINARY, dir.path() / "home",
                               {.env = {{"ORVEX_STT_SIDECAR", missing.string()}}});
  const std::optional<int> port = launch.port();
  ASSERT_TRUE(port.has_value()) << launch.err();
  const auto p = static_cast<std::uint16_t>(*port);
  auto result = [&](std::string_view name, std::string_view args) { return orvex_testing::command_result(p, name, args); };
  const fs::path kept = launch.profile() / "voice-health.json";

  EXPECT_EQ(orvex_json::to_string(result("voice.health", R"({"write": "yes"})")), kEmptyHealth);
  EXPECT_FALSE(fs::exists(kept));
  for (int round = 0; round < 2; ++round) {
    const Value written = result("voice.health", R"({"write": true})");
    EXPECT_EQ(orvex_json::to_string(written),
              std::string(kEmptyHealth.substr(0, kEmptyHealth.size() - 1)) + R"(,"path":)" +
                  orvex_json::to_string(Value(kept.string())) + "}");
    struct stat st{};
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string text = orvex_testing::read_file(kept);
    EXPECT_TRUE(text.starts_with("{\n  \"sessions\": []")) << text;
    const auto read = orvex_json::read(text);
    ASSERT_TRUE(read.has_value()) << text;
    EXPECT_EQ(orvex_json::to_string(*read), kEmptyHealth);
  }

  for (std::string_view limit : {"0", "500", R"("10")"}) {
    EXPECT_EQ(orvex_json::to_string(result("voice.wakeLog", R"({"limit": )" + std::string(limit) + "}")),
              R"({"records":[],"kept":200,"wordsHashed":true,"captureDir":null,"wake":""})")
        << limit;
  }

  // The playback record sits in the performance report between the messages and the app nap.
  const Value perf = result("system.perf", "{}");
  ASSERT_TRUE(perf.is_object());
  std::vector<std::string> keys;
  for (const auto& [key, value] : perf.as_object()) keys.push_back(key);
  const auto at = std::find(keys.begin(), keys.end(), "voice.playback");
  ASSERT_NE(at, keys.end());
  EXPECT_EQ(*(at - 1), "messages");
  EXPECT_EQ(*(at + 1), "appNap");
  EXPECT_EQ(orvex_json::to_string(*perf.find("voice.playback")), R"({"current":null,"recent":[]})");

  const Value diagnosis = result("voice.diagnose", "{}");
  ASSERT_TRUE(diagnosis.is_object()) << orvex_json::to_string(diagnosis);
  EXPECT_EQ(orvex_json::to_string(*diagnosis.find("stt")->find("sidecarInstalled")), "false");
  EXPECT_EQ(*diagnosis.find("probe"), Value("the on-device speech engine is not installed (looked for it at " +
                                            missing.string() + "). Reinstall Orvex, or run make in a source checkout."));
  EXPECT_TRUE(launch.stop());
}

TEST(VoiceDiagnosticsProgram, TheDiagnosisRunsTheRealSelfTest) {
  ORVEX_ONNX_RUNTIME_OR_SKIP(runtime);
  orvex_testing::TempDir dir("orvex-voice-program");
  const fs::path models = dir.path() / "home" / ".orvex-desktop" / "models";
  ASSERT_TRUE(orvex_stt_sidecar::testing::make_listening_model(models / "parakeet-tdt-0.6b-v3", 1));
  ASSERT_TRUE(orvex_stt_sidecar::testing::make_speaking_model(models / "kokoro"));
  orvex_testing::Launch launch(ORVEX_DESKTOP_BINARY, dir.path() / "home",
                               {.env = {{"ORVEX_STT_SIDECAR", ORVEX_STT_SIDECAR_BINARY}}});
  const std::optional<int> port = launch.port();
  ASSERT_TRUE(port.has_value()) << launch.err();
  const Value diagnosis = orvex_testing::command_result(static_cast<std::uint16_t>(*port), "voice.diagnose", "{}");
  ASSERT_TRUE(diagnosis.is_object()) << orvex_json::to_string(diagnosis);
  EXPECT_EQ(orvex_json::to_string(*diagnosis.find("transport")), R"("webview")");
  const Value& stt = *diagnosis.find("stt");
  EXPECT_EQ(*stt.find("sidecarInstalled"), Value(true));
  EXPECT_EQ(*stt.find("sidecarPath"), Value(std::string(ORVEX_STT_SIDECAR_BINARY)));
  EXPECT_EQ(*stt.find("modelPath"), Value((models / "parakeet-tdt-0.6b-v3").string()));
  EXPECT_EQ(*diagnosis.find("tts")->find("modelPath"), Value((models / "kokoro").string()));
  const std::string probe = diagnosis.find("probe")->as_string();
  EXPECT_NE(probe.find("[selftest] ALL OK"), std::string::npos) << probe;
  EXPECT_TRUE(launch.stop());
}

}  // namespace
