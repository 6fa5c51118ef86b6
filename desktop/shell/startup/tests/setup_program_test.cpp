// The setup report on the real program: the windowed `orvex-desktop` in a fresh temporary HOME,
// `system.setup` over its command port. This build ships no example packages and has no package
// system, so the package status says so with empty lists; the model's readiness is what the
// provider port answers, the same as `providers.status`; and the next steps carry the key chords
// of the Linux bindings.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "desktop/shell/startup/tests/window_fixture.h"
#include "desktop/speech/models.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"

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

}  // namespace
