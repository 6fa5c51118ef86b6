// The setup report on the real program: the windowed `orvex-desktop` in a fresh temporary HOME,
// `system.setup` over its command port. This build ships no example packages and has no package
// system, so the package status says so with empty lists; the model's readiness is what the
// provider port answers, the same as `providers.status`; and the next steps carry the key chords
// of the Linux bindings.
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "desktop/shell/startup/tests/window_fixture.h"
#include "desktop/native-views/speakers.h"
#include "desktop/speech/models.h"
#include "desktop/stt-sidecar/tests/speech_models.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/onnx_models.h"

namespace {

namespace fs = std::filesystem;
using orvex_json::Value;
using orvex_startup_testing::flag_at;
using orvex_startup_testing::result_of;
using orvex_startup_testing::text_at;

std::string at(const Value& object, std::string_view key) {
  const Value* found = object.find(key);
  return found == nullptr ? "(missing)" : orvex_json::to_string(*found);
}

class SetupProgramTest : public orvex_startup_testing::PortProgramTest {
 protected:
  SetupProgramTest() : PortProgramTest("orvex-setup") {}

  // The first window the program opens on a fresh profile (the first-run guide) makes the default
  // workspace; the report is asked for once that has happened, so that it does not race the start.
  void await_default_workspace() {
    ASSERT_TRUE(orvex_testing::eventually(
        [&] {
          const Value listed = result_of(call("workspace.list"));
          const Value* workspaces = listed.find("workspaces");
          return workspaces != nullptr && workspaces->is_array() && !workspaces->as_array().empty();
        },
        orvex_startup_testing::kWindowDeadline))
        << launch_->err();
  }
};

TEST_F(SetupProgramTest, AFreshProfilesReportWithTheLinuxChords) {
  ASSERT_TRUE(launch(false));
  await_default_workspace();
  const Value report = ok("system.setup");
  ASSERT_TRUE(report.is_object()) << launch_->err();

  EXPECT_EQ(at(report, "firstRun"), "true");
  EXPECT_EQ(at(report, "apps"), "[]");
  // The places looked in are the install's share folder and the build's runfiles, beside the program.
  const std::string program_folder = fs::canonical(ORVEX_DESKTOP_BINARY).parent_path().string();
  EXPECT_EQ(at(report, "packageStatus"),
            R"({"bundled":{"found":false,"dir":null,"searched":[")" + fs::path(program_folder).parent_path().string() +
                R"(/share/orvex-desktop/orvex-packages/examples",")" + program_folder +
                R"(/orvex-desktop.runfiles/_main/orvex-packages/examples"],"note":"This build ships without )"
                R"(orvex-packages/examples, so it cannot install or update any bundled package. Reinstall Orvex from a )"
                R"(build that includes them."},"packages":[]})");
  // Demo mode counts as a ready model, and the default workspace is there: only the chords remain.
  // The voice part is the speech port's status: a fresh profile has no voice key.
  EXPECT_EQ(at(report, "ready"),
            R"({"model":{"ready":true,"demo":true,"detail":"Demo mode: replies are canned, and nothing is sent )"
            R"(anywhere."},"search":{"ready":true,"provider":"duckduckgo","detail":"Ready."},)"
            R"("voice":{"ready":false,"detail":"No key for voice yet."}})");
  EXPECT_EQ(at(report, "workspaces"), "1");
  EXPECT_EQ(at(report, "next"), R"(["Ctrl+K for every command, Ctrl+Shift+L for your apps, Ctrl+, for settings."])");
}

// The provider port answers from the settings in force: after a switch to a provider without a
// key, the report's model is that provider's status and the first step names the settings' keys.
TEST_F(SetupProgramTest, TheModelStepFollowsTheProviderInForce) {
  // The program inherits this environment: a key of the machine's must not make the provider ready.
  orvex_testing::SavedEnv env{"OPENAI_API_KEY"};
  ::unsetenv("OPENAI_API_KEY");
  mark_test_profile();
  ASSERT_TRUE(launch(true));
  await_default_workspace();
  ok("providers.select", R"({"providerId": "openai", "demo": false})");
  const Value provider = ok("providers.status");
  ASSERT_FALSE(flag_at(provider, "ready")) << orvex_json::to_string(provider);

  const Value report = ok("system.setup");
  const Value* ready = report.find("ready");
  ASSERT_NE(ready, nullptr) << orvex_json::to_string(report);
  EXPECT_EQ(at(*ready, "model"), orvex_json::to_string(Value(orvex_json::Object{
                                     {"ready", false}, {"demo", false}, {"detail", text_at(provider, "message")}})));
  EXPECT_EQ(at(report, "next"),
            R"(["Connect a model in Settings → Model (Ctrl+,). Demo mode answers with canned replies until you do.",)"
            R"("Ctrl+K for every command, Ctrl+Shift+L for your apps, Ctrl+, for settings."])");
}

// A ChatGPT sign-in on disk that nothing has read yet counts: the setup status reads the sign-in
// state before it takes the provider's status.
TEST_F(SetupProgramTest, TheSetupStatusSeesASignInNotReadBefore) {
  orvex_testing::write_file(home() / ".codex" / "auth.json",
                            R"({"auth_mode":"chatgpt","tokens":{"id_token":{},"access_token":"a",)"
                            R"("refresh_token":"r","account_id":"acct"},"last_refresh":")" +
                                orvex_clock::utc_seconds_text(std::chrono::system_clock::now()) + R"("})");
  orvex_testing::write_file(home() / ".orvex-desktop" / "settings.json",
                            R"({"provider":{"providerId":"openai-codex","modelId":"gpt-5-mini","demo":false,"baseUrl":null}})");
  ASSERT_TRUE(launch(false));
  const Value status = ok("system.setupStatus");
  EXPECT_EQ(at(status, "needsSetup"), "false") << orvex_json::to_string(status);
}

// How far setup has come: demo mode counts as a ready model, the speech engine waits for a voice
// key, and each on-device model counts once its files are in the profile's models folder.
TEST_F(SetupProgramTest, TheSetupStatusNamesEachStepAndEachSpeechModel) {
  for (const auto& file : orvex_speech::models::asset("tts")->files) {
    orvex_testing::write_file(home() / ".orvex-desktop" / "models" / "kokoro" / file.relative, "x");
  }
  ASSERT_TRUE(launch(false));
  await_default_workspace();
  const Value status = ok("system.setupStatus");
  ASSERT_TRUE(status.is_object()) << launch_->err();
  EXPECT_EQ(orvex_json::to_string(status),
            R"({"needsSetup":false,"onboarded":false,"model":{"done":true,"demo":true,"message":"Demo mode: replies )"
            R"j(are canned, and nothing is sent anywhere.","displayName":"Demo (no model)"},"speechEngine":{"done":false},)j"
            R"("sttModel":{"done":false},"ttsModel":{"done":true},"voices":{"done":false}})");
  const Value voice = ok("voice.status");
  EXPECT_EQ(at(voice, "ttsModelPresent"), "true");
  EXPECT_EQ(at(voice, "sttModelPresent"), "false");
}


// The program's own children that are the speech program in `role`.
std::vector<int> speech_children(int parent, std::string_view role) {
  std::vector<int> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::stringstream text;
    text << stat.rdbuf();
    const std::string line = text.str();
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 2));
    std::string state;
    int ppid = 0;
    fields >> state >> ppid;
    if (ppid != parent) continue;
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    std::stringstream env;
    env << environ.rdbuf();
    if (env.str().find("ORVEX_ROLE=" + std::string(role) + '\0') != std::string::npos) out.push_back(std::stoi(name));
  }
  return out;
}

// The installed tiny models and the real speech program beside the program: the status sees both
// models and the voice, and two samples on the device voice are spoken by one kept process.
TEST_F(SetupProgramTest, TheOnDeviceVoiceSpeaksSamplesOnOneKeptProcess) {
  ORVEX_ONNX_RUNTIME_OR_SKIP(runtime);
  const fs::path models = home() / ".orvex-desktop" / "models";
  ASSERT_TRUE(orvex_stt_sidecar::testing::make_listening_model(models / "parakeet-tdt-0.6b-v3", 1));
  ASSERT_TRUE(orvex_stt_sidecar::testing::make_speaking_model(models / "kokoro"));
  ASSERT_TRUE(launch(false));
  await_default_workspace();
  const Value status = ok("voice.status");
  EXPECT_EQ(at(status, "localSttAvailable"), "true") << orvex_json::to_string(status);
  EXPECT_EQ(at(status, "sttModelPresent"), "true");
  EXPECT_EQ(at(status, "ttsModelPresent"), "true");
  EXPECT_EQ(at(status, "localVoices"), R"(["af_heart"])");

  ok("voice.configure", R"({"localTts": true, "localVoice": "af_heart"})");
  std::vector<int> first;
  for (int round = 0; round < 2; ++round) {
    const Value sample = ok("voice.sample", R"({"text": "Hello there."})");
    EXPECT_EQ(at(sample, "provider"), R"("local")") << orvex_json::to_string(sample);
    const std::vector<int> speakers = speech_children(launch_->pid(), "tts");
    EXPECT_EQ(speakers.size(), 1u) << "one kept speaking process";
    if (round == 0) first = speakers;
    else EXPECT_EQ(speakers, first) << "the second sample reuses it";
  }
}

// A saved voice key counts at once everywhere the voice is reported, and is written nowhere but the
// credentials file: in no answer, no log line and no other file of the profile.
TEST_F(SetupProgramTest, ASavedVoiceKeyIsReportedAndKeptOnlyInTheCredentials) {
  const std::string key = "sk-e2e-voice-key-0123456789";
  mark_test_profile();
  ASSERT_TRUE(launch(true));
  await_default_workspace();
  const Value saved = ok("voice.saveKey", R"({"key": ")" + key + R"("})");
  EXPECT_EQ(at(saved, "keySource"), R"({"kind":"saved"})") << orvex_json::to_string(saved);
  std::string answers = orvex_json::to_string(saved);
  for (const char* cmd : {"voice.status", "system.setupStatus", "system.setup"}) {
    answers += orvex_json::to_string(ok(cmd));
  }
  EXPECT_EQ(answers.find(key), std::string::npos) << "the key is in no answer";
  EXPECT_EQ(at(ok("system.setupStatus"), "speechEngine"), R"({"done":true})");
  const Value report = ok("system.setup");
  const Value* ready = report.find("ready");
  ASSERT_NE(ready, nullptr) << orvex_json::to_string(report);
  EXPECT_EQ(at(*ready, "voice"), R"({"ready":true,"detail":"Ready to take a call."})");

  // Every file of the profile, the log included, once the program has stopped and flushed it.
  launch_.reset();
  std::vector<std::string> holding;
  for (const auto& entry : fs::recursive_directory_iterator(home())) {
    if (!entry.is_regular_file()) continue;
    if (orvex_testing::read_file(entry.path()).find(key) != std::string::npos) {
      holding.push_back(fs::relative(entry.path(), home()).string());
    }
  }
  EXPECT_EQ(holding, std::vector<std::string>{".orvex-desktop/provider-credentials.json"});
}


// The pill turns on its own web view's speaker choice before a call; a window id that does not
// decode counts as none.
TEST_F(SetupProgramTest, ThePillPreparesItsSpeakerChoice) {
  ASSERT_TRUE(launch(false));
  await_default_workspace();
  const Value prepared = ok("voice.prepareSpeaker");
  EXPECT_EQ(at(prepared, "webview"), R"("wm-pill")") << orvex_json::to_string(prepared);
  const Value* enabled = prepared.find("enabled");
  ASSERT_NE(enabled, nullptr);
  ASSERT_TRUE(enabled->is_array());
  for (const Value& key : enabled->as_array()) {
    EXPECT_TRUE(orvex_native_views::speakers::is_speaker_feature(key.as_string())) << orvex_json::to_string(key);
  }
  EXPECT_EQ(at(ok("voice.prepareSpeaker", R"({"windowId": 5})"), "webview"), R"("wm-pill")");
}

}  // namespace
