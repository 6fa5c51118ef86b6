#include "libs/agent/provider/orvexcode-provider/claude_cli_locate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "libs/testing/files.h"
#include "libs/testing/programs.h"

namespace orvexcode_provider::claude_cli {
namespace {

namespace fs = std::filesystem;

class ClaudeCliLocateTest : public ::testing::Test {
 protected:
  fs::path home() const { return dir_.path() / "home"; }
  fs::path bin() const { return dir_.path() / "bin"; }

  // An executable whose "--version" runs `version`.
  static void write_program(const fs::path& path, std::string_view version) {
    orvex_testing::write_file(path, "#!/bin/sh\n" + std::string(version) + "\n");
    fs::permissions(path, fs::perms::owner_all);
  }

  LocateInputs inputs(bool with_home = true) const {
    LocateInputs made;
    made.env = [vars = vars_](std::string_view name) -> std::optional<std::string> {
      const auto found = vars.find(std::string(name));
      if (found == vars.end()) return std::nullopt;
      return found->second;
    };
    if (with_home) made.home = home();
    return made;
  }

  orvex_testing::TempDir dir_{"orvex-claude-locate"};
  std::map<std::string, std::string> vars_;
};

TEST_F(ClaudeCliLocateTest, TheEnhancedPathPutsUserFoldersFirst) {
  vars_["PATH"] = "/usr/bin:/bin";
  const std::string h = home().string();
  EXPECT_EQ(build_enhanced_path(inputs()),
            "/opt/homebrew/bin:/usr/local/bin:" + h + "/.local/bin:" + h + "/.npm-global/bin:/usr/bin:/bin");
  fs::create_directories(home() / ".nvm/current/bin");
  EXPECT_EQ(build_enhanced_path(inputs()), "/opt/homebrew/bin:/usr/local/bin:" + h + "/.local/bin:" + h +
                                               "/.npm-global/bin:" + h + "/.nvm/current/bin:/usr/bin:/bin");
  EXPECT_EQ(build_enhanced_path(inputs(false)), "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin");
  vars_.erase("PATH");
  EXPECT_EQ(build_enhanced_path(inputs(false)), "/opt/homebrew/bin:/usr/local/bin");
}

TEST_F(ClaudeCliLocateTest, TheNpmCandidateIsTwoFoldersAboveTheModules) {
  EXPECT_EQ(npm_candidate("/usr/local/lib/node_modules"), fs::path("/usr/local/bin/claude"));
  EXPECT_EQ(npm_candidate("/node_modules"), std::nullopt);
  EXPECT_EQ(npm_candidate("/"), std::nullopt);
}

TEST_F(ClaudeCliLocateTest, TheSearchTakesTheFirstCandidateThatRuns) {
  const fs::path custom = dir_.path() / "custom/claude";
  const fs::path local = home() / ".local/bin/claude";
  const fs::path npm_prefix = dir_.path() / "prefix";
  enum Where : unsigned { kCustom = 1, kPath = 2, kLocal = 4, kNpm = 8 };
  const struct {
    const char* name;
    std::optional<std::string> custom_variable;  // "custom" for the custom program
    unsigned working;                            // programs whose --version exits 0
    unsigned failing;                            // programs that exist and fail
    std::optional<std::string> expected;         // "custom", "claude", "local", "npm"
  } cases[] = {
      {"the explicit path wins over the PATH", "custom", kCustom | kPath, 0, "custom"},
      {"an empty variable is ignored", "", kPath, 0, "claude"},
      {"a missing explicit path goes on with the PATH", "missing", kPath, 0, "claude"},
      {"a failing explicit path goes on", "custom", kPath, kCustom, "claude"},
      {"a home location is on the enhanced PATH, so it is found as the bare name", std::nullopt, kLocal, kPath,
       "claude"},
      {"npm's global bin folder last", std::nullopt, kNpm, kLocal, "npm"},
      {"nothing anywhere", std::nullopt, 0, kPath | kLocal, std::nullopt},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_.path());
    fs::create_directories(bin());
    vars_.clear();
    vars_["PATH"] = bin().string() + ":/usr/bin:/bin";
    const auto place = [&](unsigned which, const fs::path& path) {
      if (c.working & which) write_program(path, "exit 0");
      if (c.failing & which) write_program(path, "echo broken >&2; exit 1");
    };
    place(kCustom, custom);
    place(kPath, bin() / "claude");
    place(kLocal, local);
    place(kNpm, npm_prefix / "bin/claude");
    // The fake npm answers "root -g" with the prefix's module folder.
    write_program(bin() / "npm", "echo " + (npm_prefix / "lib/node_modules").string());
    if (c.custom_variable) {
      vars_[std::string(kPathVariable)] = *c.custom_variable == "custom"    ? custom.string()
                                          : *c.custom_variable == "missing" ? (dir_.path() / "nope").string()
                                                                            : "";
    }
    std::optional<std::string> expected = c.expected;
    if (expected == "custom") expected = custom.string();
    if (expected == "local") expected = local.string();
    if (expected == "npm") expected = (npm_prefix / "bin/claude").string();
    EXPECT_EQ(find_claude_cli(inputs()), expected) << c.name;
  }
}

TEST_F(ClaudeCliLocateTest, AVersionRunPastItsLimitIsKilledAndSkipped) {
  fs::create_directories(bin());
  write_program(bin() / "claude", "exec sleep 1000");
  vars_["PATH"] = bin().string();
  LocateInputs hanging = inputs(false);
  hanging.probe_limit = std::chrono::milliseconds(0);
  EXPECT_EQ(find_claude_cli(hanging), std::nullopt);
}

}  // namespace
}  // namespace orvexcode_provider::claude_cli
