// The support bundle in process: where it may be written and by whom, the settings walk, and the
// archive itself as unzip and python3's zipfile read it (the planted secrets of a real run are
// the program test's).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "desktop/diagnostics/bundle.h"
#include "desktop/host/secrets.h"
#include "desktop/settings/store.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"
#include "libs/testing/programs.h"

namespace orvex_diagnostics::bundle {
namespace {

namespace fs = std::filesystem;
using orvex_json::Value;

Value json(std::string_view text) { return *orvex_json::read(text); }

class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", (dir_.path() / "home").c_str(), 1);
    ::setenv("VAVOVEZ_ER_LOG", (dir_.path() / "orvex.log").c_str(), 1);
    ::unsetenv("VAVOVEZ_ER_DIAGNOSTICS");
    fs::create_directories(dir_.path() / "home" / ".orvex-desktop");
    settings_ = orvex_settings::settings::SettingsStore::empty(dir_.path() / "home" / ".orvex-desktop" / "settings.json");
    secrets_ = std::make_unique<orvex_host::secrets::Secrets>(dir_.path() / "vault.json", std::nullopt, nullptr);
    host_->set_settings(settings_.get());
    host_->set_secrets(secrets_.get());
  }
  fs::path diagnostics() const { return dir_.path() / "home" / ".orvex-desktop" / "diagnostics"; }
  DispatchResult bundle(std::string_view args, bool person) {
    Facts facts;
    facts.person = person;
    return orvex_engine::block_on(engine_, from_args(*host_, json(args), std::move(facts)));
  }

  orvex_testing::SavedEnv env_{"HOME", "VAVOVEZ_ER_LOG", "VAVOVEZ_ER_DIAGNOSTICS"};
  orvex_testing::TempDir dir_{"orvex-bundle"};
  orvex_engine::Engine engine_{2};
  std::shared_ptr<orvex_testing::FakeHost> host_ = orvex_testing::FakeHost::make();
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings_;
  std::unique_ptr<orvex_host::secrets::Secrets> secrets_;
};

TEST_F(BundleTest, ThePathIsCheckedAndOnlyThePersonWritesOutsideTheDiagnosticsFolder) {
  const fs::path there = dir_.path() / "there.zip";
  orvex_testing::write_file(there, "x");
  fs::create_directories(dir_.path() / "folder.zip");
  fs::create_directories(diagnostics());
  const std::string outside = (dir_.path() / "elsewhere" / "out.zip").string();
  const std::string inside = (diagnostics() / "mine.zip").string();
  const std::string prefix = "invalid_args: supportBundle path ";
  struct Case {
    std::string args;
    bool person;
    std::string error;     // empty: written
    std::string written;   // where, when written; empty: the default name in the diagnostics folder
  };
  const std::vector<Case> cases = {
      {R"({"path": "out.zip"})", true, prefix + "out.zip: must be absolute", ""},
      {R"({"path": "/tmp/out.ZIP"})", true, prefix + "/tmp/out.ZIP: must end in .zip", ""},
      {R"({"path": "/tmp/out.tar"})", true, prefix + "/tmp/out.tar: must end in .zip", ""},
      {R"({"path": "/tmp/.zip"})", true, prefix + "/tmp/.zip: must end in .zip", ""},
      {"{\"path\": \"" + there.string() + "\"}", true,
       prefix + there.string() + ": already exists, and a bundle never replaces a file", ""},
      {"{\"path\": \"" + (dir_.path() / "folder.zip").string() + "\"}", true,
       prefix + (dir_.path() / "folder.zip").string() + ": already exists, and a bundle never replaces a file", ""},
      {"{\"path\": \"" + outside + "\"}", false,
       "forbidden: supportBundle path outside the diagnostics folder is the person's", ""},
      // What exists outside the folder is not told to another caller.
      {"{\"path\": \"" + there.string() + "\"}", false,
       "forbidden: supportBundle path outside the diagnostics folder is the person's", ""},
      {"{\"path\": \"" + diagnostics().string() + "/../escape.zip\"}", false,
       "forbidden: supportBundle path outside the diagnostics folder is the person's", ""},
      {"{\"path\": \"  " + inside + " \"}", false, "", inside},
      {"{\"path\": \"" + outside + "\"}", true, "", outside},
      {R"({"path": "   "})", false, "", ""},
      {R"({"path": 42})", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const DispatchResult answer = bundle(c.args, c.person);
    if (!c.error.empty()) {
      ASSERT_FALSE(answer.has_value()) << orvex_json::to_string(*answer);
      EXPECT_EQ(answer.error().code + ": " + answer.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    const fs::path path(*answer->string_at("path"));
    if (c.written.empty()) {
      EXPECT_EQ(path.parent_path(), diagnostics());
      EXPECT_TRUE(path.filename().string().starts_with("orvex-support-")) << path;
    } else {
      EXPECT_EQ(path, fs::path(c.written));
      EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "escape.zip"));
}

TEST_F(BundleTest, BundlesOfOneSecondUnderTheDefaultNameEachGetANameOfTheirOwn) {
  const orvex_clock::ManualClock clock{orvex_clock::WallTime{} + std::chrono::seconds(1'798'882'200)};
  const std::string stem = "orvex-support-" + orvex_clock::local_time_text(clock.now(), "%Y%m%d-%H%M%S");
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    Facts facts;
    facts.clock = &clock;
    const DispatchResult answer = orvex_engine::block_on(engine_, from_args(*host_, json("{}"), std::move(facts)));
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    const fs::path path(*answer->string_at("path"));
    EXPECT_EQ(path.parent_path(), diagnostics());
    EXPECT_GT(fs::file_size(path), 0u);
    names.push_back(path.filename().string());
  }
  EXPECT_EQ(names, (std::vector<std::string>{stem + ".zip", stem + "-2.zip", stem + "-3.zip"}));
}

TEST_F(BundleTest, TheArchiveHoldsTheManifestFirstAndItsEntriesInOrder) {
  const std::string out = (dir_.path() / "b.zip").string();
  const DispatchResult answer = bundle("{\"path\": \"" + out + "\"}", true);
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  std::vector<std::string> names;
  for (const Value& name : answer->find("entries")->as_array()) names.push_back(name.as_string());
  const std::vector<std::string> first = {"manifest.json", "perf.json",    "stalls.json",   "mail.json",
                                          "health.json",   "traces.json",  "latency.json",  "orvex.log",
                                          "settings.json", "crashes.json"};
  EXPECT_EQ(names, first);  // no crash reporter in this process: the index alone
  EXPECT_EQ(*answer->find("bytes"), Value(static_cast<std::uint64_t>(fs::file_size(out))));

  ASSERT_TRUE(orvex_testing::run_capture("unzip -tq " + orvex_testing::shell_quoted(out)).has_value());
  const std::optional<std::string> listed = orvex_testing::run_capture(
      "python3 -c 'import json, sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "m = json.loads(z.read(\"manifest.json\"))\n"
      "print(json.dumps([z.namelist() == m[\"entries\"], list(m), list(m[\"app\"]), m[\"excluded\"],\n"
      "                  json.loads(z.read(\"crashes.json\"))]))' " +
      orvex_testing::shell_quoted(out));
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(json(*listed),
            json(R"([true, ["createdAt", "app", "os", "hardware", "entries", "excluded"],
                     ["name", "version", "webkitgtk", "buildSha", "build", "uptimeMs"],
                     "message bodies and subjects, chat, transcripts, memory, the inbox, saved keys and the credentials file",
                     {"crashes": [], "unavailable": "the crash reporter was not installed"}])"));
}

TEST(RedactSettingsTest, SensitiveKeysAndTextsInsideSecretObjectsAreReplacedAndTheRestMasked) {
  const std::vector<std::string> secrets = {"sk-planted-0123456789abcdef"};
  const Value settings = json(R"({
      "providerApiKey": "abc", "hotkey": "ctrl+k", "apikey": "", "monkey": "banana",
      "note": "my key is sk-planted-0123456789abcdef, keep it",
      "mcp": {"headers": {"X-Custom": "value", "nested": ["inner"]}, "env": "not an object"},
      "count": 3, "flag": true, "none": null, "api_token": 7})");
  const Value walked = redact_settings::walk(settings, secrets, false);
  EXPECT_EQ(walked, json(R"({
      "providerApiKey": "[redacted]", "hotkey": "ctrl+k", "apikey": "", "monkey": "[redacted]",
      "note": "my key is [redacted key], keep it",
      "mcp": {"headers": {"X-Custom": "[redacted]", "nested": ["[redacted]"]}, "env": "not an object"},
      "count": 3, "flag": true, "none": null, "api_token": 7})"));
}

}  // namespace
}  // namespace orvex_diagnostics::bundle
