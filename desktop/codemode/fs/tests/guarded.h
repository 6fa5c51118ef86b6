// The file commands for a caller Orvex's own places are kept from, as the command port runs them
// (the guard's look at the paths, then the command with its resolutions in force), over a fixture
// whose own places are the only ones:
//
//   {d}/home/.orvex-desktop/settings.json   "KEY" (the profile)
//   {d}/outside/memory/ledger.json          "PIN 4711" (the memory, moved out by its variable)
//   {d}/work/plain.txt                      "plain" (the person's)
//   {d}/work/other-name                     a hard link to settings.json
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/codemode/fs/fs.h"
#include "desktop/consent/paths.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"

namespace orvex_codemode_host::fs::testing {

namespace stdfs = std::filesystem;
using Checked = orvex_policy::sets::CheckedPaths;

// Every variable that names one of the own places, so that the test's own are the only ones.
constexpr const char* kPlaces[] = {
    "HOME", "VAVOVEZ_ER_SETTINGS", "VAVOVEZ_ER_CREDENTIALS", "VAVOVEZ_ER_SECRETS", "VAVOVEZ_ER_LOG",
    "VAVOVEZ_ER_CODEX_HOME", "DOZAVUZ_IZ_ERIZE_RE", "ORVEX_MEMORY_ENGINE", "ORVEX_SOURCEBOOKS",
    "VAVOVEZ_ER_APPS_DIR", "VAVOVEZ_ER_CONFIG_DIR", "VAVOVEZ_ER_DIAGNOSTICS", "VAVOVEZ_ER_SESSION",
    "VAVOVEZ_ER_LAYOUTS", "ORVEX_TOOLS_DIR", "ORVEX_STT_MODEL", "ORVEX_TTS_MODEL", "ORVEX_VOICE_CAPTURE",
};

class Guarded : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kPlaces) ::unsetenv(name);
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    ::setenv("ORVEX_MEMORY_ENGINE", (dir_ / "outside/memory").c_str(), 1);
    orvex_testing::write_file(settings(), "KEY");
    orvex_testing::write_file(dir_ / "outside/memory/ledger.json", "PIN 4711");
    orvex_testing::write_file(dir_ / "work/plain.txt", "plain");
    ASSERT_EQ(::link(settings().c_str(), (dir_ / "work/other-name").c_str()), 0);
  }

  stdfs::path settings() const { return dir_ / "home/.orvex-desktop/settings.json"; }

  // "{d}" replaced by the temp folder.
  std::string at(std::string_view text) const {
    std::string out(text);
    for (std::size_t i; (i = out.find("{d}")) != std::string::npos;) out.replace(i, 3, dir_.native());
    return out;
  }

  // The command as the port runs it for its client; `between` runs after the guard's look at the
  // paths and before the command.
  Result<orvex_json::Value> guarded(std::string_view name, std::string_view args,
                                    const std::function<void()>& between = {}) const {
    const orvex_json::Value value = *orvex_json::read(at(args));
    auto checked = std::make_shared<Checked>();
    if (auto refused = refuse_own_places(name, value, *checked)) return std::unexpected(std::move(*refused));
    if (between) between();
    const orvex_engine::TaskLocal<Checked>::Scoped acting(orvex_policy::sets::checked_paths_slot(), checked);
    auto answer = run(name, value);
    EXPECT_TRUE(answer.has_value()) << name;
    return answer ? std::move(*answer) : std::unexpected(ApiError("test", "not a file command"));
  }

  // Runs a command (the plain file commands; a fixture that also walks names its runner).
  virtual std::optional<Result<orvex_json::Value>> run(std::string_view name, const orvex_json::Value& args) const {
    return command(name, args);
  }

  // Whether the own places are as the fixture made them.
  void expect_own_untouched(const std::string& context) const {
    EXPECT_EQ(orvex_testing::read_file(settings()), "KEY") << context;
    EXPECT_EQ(orvex_testing::read_file(dir_ / "outside/memory/ledger.json"), "PIN 4711") << context;
  }

  orvex_testing::SavedEnv env_{"HOME",
                               "VAVOVEZ_ER_SETTINGS",
                               "VAVOVEZ_ER_CREDENTIALS",
                               "VAVOVEZ_ER_SECRETS",
                               "VAVOVEZ_ER_LOG",
                               "VAVOVEZ_ER_CODEX_HOME",
                               "DOZAVUZ_IZ_ERIZE_RE",
                               "ORVEX_MEMORY_ENGINE",
                               "ORVEX_SOURCEBOOKS",
                               "VAVOVEZ_ER_APPS_DIR",
                               "VAVOVEZ_ER_CONFIG_DIR",
                               "VAVOVEZ_ER_DIAGNOSTICS",
                               "VAVOVEZ_ER_SESSION",
                               "VAVOVEZ_ER_LAYOUTS",
                               "ORVEX_TOOLS_DIR",
                               "ORVEX_STT_MODEL",
                               "ORVEX_TTS_MODEL",
                               "ORVEX_VOICE_CAPTURE"};
  orvex_testing::TempDir temp_;
  stdfs::path dir_ = stdfs::canonical(temp_.path());
};

// What an answer says, for the table: "forbidden" with the words of the refusal, or "ok".
inline std::string verdict(const Result<orvex_json::Value>& answer) {
  if (answer) return "ok";
  return answer.error().code + ": " + answer.error().message;
}

}  // namespace orvex_codemode_host::fs::testing
