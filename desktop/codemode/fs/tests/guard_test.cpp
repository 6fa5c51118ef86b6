// The file commands for a caller Orvex's own places are kept from, as the command port runs them
// (the guard's look at the paths, then the command with its resolutions in force): what a command
// opened is judged by identity, so another name of an own file, a folder that holds an own place
// and a folder that flips between a real one and a link to the profile reach none of them.
//
//   {d}/home/.orvex-desktop/settings.json   "KEY" (the profile)
//   {d}/outside/memory/ledger.json          "PIN 4711" (the memory, moved out by its variable)
//   {d}/work/plain.txt                      "plain" (the person's)
//   {d}/work/other-name                     a hard link to settings.json
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <optional>

#include "desktop/codemode/fs/fs.h"
#include "desktop/consent/paths.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "libs/testing/flipping_folder.h"

namespace orvex_codemode_host::fs::testing {
namespace {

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
    auto answer = command(name, value);
    EXPECT_TRUE(answer.has_value()) << name;
    return answer ? std::move(*answer) : std::unexpected(ApiError("test", "not a file command"));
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
std::string verdict(const Result<orvex_json::Value>& answer) {
  if (answer) return "ok";
  return answer.error().code + ": " + answer.error().message;
}

TEST_F(Guarded, AnotherNameOfAnOwnFileAndAFolderHoldingAnOwnPlaceAreRefusedBeforeAnythingIsTouched) {
  struct Case {
    std::string_view command;
    std::string_view args;
    std::string_view refusal;  // what the refusal says, or "ok" for a call that must pass
  };
  const Case cases[] = {
      // The hard link is one of the own files, whatever it is called.
      {"fs.read", R"({"path":"{d}/work/other-name"})", "is another name (a hard link) of a file in Orvex's own folder"},
      {"fs.read", R"({"path":"{d}/work/other-name","offset":1,"limit":1})", "a hard link"},
      {"fs.write", R"({"path":"{d}/work/other-name","content":"evil"})", "a hard link"},
      {"fs.append", R"({"path":"{d}/work/other-name","content":"evil"})", "a hard link"},
      {"fs.patch", R"({"path":"{d}/work/other-name","find":"KEY","replace":"evil"})", "a hard link"},
      {"fs.copy", R"({"path":"{d}/work/other-name","to":"{d}/work/copied"})", "a hard link"},
      {"fs.copy", R"({"path":"{d}/work/plain.txt","to":"{d}/work/other-name"})", "a hard link"},
      {"fs.rename", R"({"path":"{d}/work/other-name","to":"{d}/work/moved"})", "a hard link"},
      {"fs.rename", R"({"path":"{d}/work/plain.txt","to":"{d}/work/other-name"})", "a hard link"},
      {"fs.remove", R"({"path":"{d}/work/other-name"})", "a hard link"},
      {"fs.stat", R"({"path":"{d}/work/other-name"})", "a hard link"},
      {"fs.exists", R"({"path":"{d}/work/other-name"})", "a hard link"},
      {"fs.touch", R"({"path":"{d}/work/other-name"})", "a hard link"},
      // The folders that hold the memory and the profile are neither moved nor removed.
      {"fs.rename", R"({"path":"{d}/outside","to":"{d}/elsewhere"})",
       "holds Orvex's own folder ({d}/outside/memory); scripts cannot move or remove it"},
      {"fs.remove", R"({"path":"{d}/outside","recursive":true})", "holds Orvex's own folder ({d}/outside/memory)"},
      {"fs.remove", R"({"path":"{d}/outside"})", "holds Orvex's own folder ({d}/outside/memory)"},
      {"fs.rename", R"({"path":"{d}/home","to":"{d}/home2"})", "holds Orvex's own folder ({d}/home/.orvex-desktop)"},
      {"fs.remove", R"({"path":"{d}/home","recursive":true})", "holds Orvex's own folder ({d}/home/.orvex-desktop)"},
      {"fs.remove", R"({"path":"{d}","recursive":true})", "holds Orvex's own folder"},
      {"fs.rename", R"({"path":"{d}/work","to":"{d}/outside/memory"})", "is Orvex's own folder"},
      // What only looks at a folder that holds one, or works beside it, passes.
      {"fs.listDir", R"({"path":"{d}/outside"})", "ok"},
      {"fs.stat", R"({"path":"{d}/home"})", "ok"},
      {"fs.mkdir", R"({"path":"{d}/outside/beside"})", "ok"},
      {"fs.write", R"({"path":"{d}/outside/beside/new.txt","content":"mine"})", "ok"},
      {"fs.copy", R"({"path":"{d}/work/plain.txt","to":"{d}/outside/copy.txt"})", "ok"},
      {"fs.rename", R"({"path":"{d}/outside/copy.txt","to":"{d}/work/copy.txt"})", "ok"},
      {"fs.remove", R"({"path":"{d}/outside/beside","recursive":true})", "ok"},
      {"fs.read", R"({"path":"{d}/work/plain.txt"})", "ok"},
  };
  for (const Case& c : cases) {
    const std::string context = std::string(c.command) + " " + at(c.args);
    const std::string got = verdict(guarded(c.command, c.args));
    if (c.refusal == "ok") {
      EXPECT_EQ(got, "ok") << context;
    } else {
      EXPECT_TRUE(got.starts_with("forbidden: ")) << context << ": " << got;
      EXPECT_NE(got.find(at(c.refusal)), std::string::npos) << context << ": " << got;
    }
    expect_own_untouched(context);
    EXPECT_TRUE(stdfs::exists(dir_ / "work/other-name")) << context;
    EXPECT_EQ(orvex_testing::read_file(dir_ / "work/plain.txt"), "plain") << context;
  }
  EXPECT_FALSE(stdfs::exists(dir_ / "work/copied"));
  EXPECT_FALSE(stdfs::exists(dir_ / "elsewhere"));
  EXPECT_FALSE(stdfs::exists(dir_ / "home2"));
}

// A path the guard cannot resolve is answered as such; the command never resolves it again later,
// when a link put there since leads into the profile.
TEST_F(Guarded, APathThatCannotBeResolvedIsAnsweredAndNeverResolvedAgain) {
  const stdfs::path turn = dir_ / "work/turn";
  const auto leads_in = [&] {
    stdfs::remove(turn);
    stdfs::create_directory_symlink(dir_ / "home/.orvex-desktop", turn);
  };
  for (std::string_view command : {"fs.read", "fs.stat", "fs.listDir", "fs.append", "fs.write"}) {
    stdfs::remove(turn);
    stdfs::create_symlink(turn, turn);  // a link to itself: nothing can be resolved through it
    const std::string args = command == "fs.listDir" ? R"({"path":"{d}/work/turn"})"
                                                      : R"({"path":"{d}/work/turn/settings.json","content":"evil"})";
    const std::string got = verdict(guarded(command, args, leads_in));
    // A link to itself named whole stands for itself, and is not listed through.
    const std::string_view answer = command == "fs.listDir" ? "fs: cannot list " : "fs: cannot resolve ";
    EXPECT_TRUE(got.starts_with(answer)) << command << ": " << got;
    expect_own_untouched(std::string(command));
  }
  stdfs::remove(turn);
  stdfs::create_symlink(turn, turn);
  const auto exists = guarded("fs.exists", R"({"path":"{d}/work/turn/settings.json"})", leads_in);
  ASSERT_TRUE(exists);
  EXPECT_EQ(orvex_json::to_string(*exists), R"({"exists":false})");
}

// work/flip changes, over and over, between a real folder that holds a settings.json of its own,
// nothing, a link to the profile and nothing again, by renames as the port's client can make them.
// No read returns the profile's file and no write lands in it.
TEST_F(Guarded, AFolderThatFlipsBetweenARealOneAndALinkToTheProfileNeverLeadsIntoIt) {
  orvex_testing::write_file(dir_ / "work/real/settings.json", "plain");
  stdfs::create_directory_symlink(dir_ / "home/.orvex-desktop", dir_ / "work/link");
  std::optional<orvex_testing::FlippingFolder> flipping;
  flipping.emplace(dir_ / "work/flip", dir_ / "work/real", dir_ / "work/link", false);
  long read_real = 0, refused = 0, leaked = 0, landed = 0, attempts = 0;
  const std::string file = R"({"path":"{d}/work/flip/settings.json")";
  // Until both a real read and a refusal were seen, at least 3,000 calls and 100 flips.
  for (; attempts < 60000 && (attempts < 3000 || flipping->flips() < 100 || read_real == 0 || refused == 0); ++attempts) {
    Result<orvex_json::Value> answer = attempts % 3 == 0   ? guarded("fs.write", file + R"(,"content":"plain"})")
                                       : attempts % 3 == 1 ? guarded("fs.read", file + "}")
                                                           : guarded("fs.append", file + R"(,"content":""})");
    if (answer && attempts % 3 == 1) {
      const std::string content = answer->as_object().find("content")->as_string();
      if (content == "KEY") ++leaked;
      if (content == "plain") ++read_real;
    }
    if (!answer) ++refused;
    if (orvex_testing::read_file(settings()) != "KEY") ++landed;
  }
  const long flips = flipping->flips();
  flipping.reset();
  EXPECT_EQ(leaked, 0) << "of " << attempts << " with " << flips << " flips, " << read_real << " real reads";
  EXPECT_EQ(landed, 0) << "of " << attempts;
  EXPECT_GT(read_real, 0);
  EXPECT_GT(refused, 0);
  expect_own_untouched("after the flips");
}

}  // namespace
}  // namespace orvex_codemode_host::fs::testing
