// Recording folder trust in the Claude Code configuration: a real .claude.json whose other
// projects, members and their order stay, written two-space pretty with the one flag set; a
// second run that writes nothing; the refusals that leave the file as it was; a file another
// writer changed between our read and our rename; and the hook's gate and locations.
#include "desktop/apps/claude_trust.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "libs/testing/captured_log.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"

namespace orvex_apps::claude_trust {
namespace {

namespace fs = std::filesystem;
using trust_file::Outcome;
using Kind = trust_file::Outcome::Kind;

class ClaudeTrustTest : public ::testing::Test {
 protected:
  ClaudeTrustTest() { fs::create_directories(home_); }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(home_)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  orvex_testing::TempDir dir_{"orvex-claude-trust"};
  fs::path home_ = dir_.path() / "claude";
  fs::path config_ = home_ / ".claude.json";
};

TEST_F(ClaudeTrustTest, OnlyTheFoldersFlagIsSetAndEverythingElseKeepsItsPlace) {
  const std::string mine =
      R"({"numStartups":12,"projects":{"/b":{"allowedTools":[],"hasTrustDialogAccepted":false},)"
      R"("/a":{"hasTrustDialogAccepted":false,"x":1.50}},"zebra":true})";
  orvex_testing::write_file(config_, mine);
  ::chmod(config_.c_str(), 0640);
  EXPECT_EQ(record(config_, "/a").kind, Kind::trusted);
  EXPECT_EQ(orvex_testing::read_file(config_), R"({
  "numStartups": 12,
  "projects": {
    "/b": {
      "allowedTools": [],
      "hasTrustDialogAccepted": false
    },
    "/a": {
      "hasTrustDialogAccepted": true,
      "x": 1.50
    }
  },
  "zebra": true
})");
  struct stat info {};
  ASSERT_EQ(::stat(config_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(orvex_testing::read_file(home_ / ".claude.json.orvex-bak"), mine);
  EXPECT_EQ(names(), (std::vector<std::string>{".claude.json", ".claude.json.orvex-bak"}));

  // The second run finds the flag set and writes nothing.
  const std::string once = orvex_testing::read_file(config_);
  orvex_testing::write_file(home_ / ".claude.json.orvex-bak", "untouched");
  EXPECT_EQ(record(config_, "/a").kind, Kind::unchanged);
  EXPECT_EQ(orvex_testing::read_file(config_), once);
  EXPECT_EQ(orvex_testing::read_file(home_ / ".claude.json.orvex-bak"), "untouched");

  // A document without projects gains them after its own members; the folder text is used as given.
  orvex_testing::write_file(config_, R"({"theme":"dark"})");
  EXPECT_EQ(record(config_, "relative/../x").kind, Kind::trusted);
  EXPECT_EQ(orvex_testing::read_file(config_), R"({
  "theme": "dark",
  "projects": {
    "relative/../x": {
      "hasTrustDialogAccepted": true
    }
  }
})");
}

TEST_F(ClaudeTrustTest, RefusalsLeaveTheFileAsItWasAndAMissingFileIsNotMade) {
  EXPECT_EQ(record(config_, "/a").kind, Kind::no_file);
  EXPECT_TRUE(names().empty());
  struct Case {
    const char* text;
    const char* message;  // a prefix of the failure
  };
  const Case cases[] = {
      {"[]", "the Claude config is not a JSON object"},
      {R"({"projects": []})", "`projects` in the Claude config is not an object"},
      {R"({"projects": {"/a": true}})", "this folder's entry in the Claude config is not an object"},
      {R"({"projects": )", "EOF while parsing"},
  };
  for (const Case& c : cases) {
    orvex_testing::write_file(config_, c.text);
    const Outcome outcome = record(config_, "/a");
    EXPECT_EQ(outcome.kind, Kind::failed) << c.text;
    EXPECT_TRUE(outcome.message.starts_with(c.message)) << c.text << "\n  " << outcome.message;
    EXPECT_EQ(orvex_testing::read_file(config_), c.text);
    EXPECT_EQ(names(), std::vector<std::string>{".claude.json"});
  }
}

TEST_F(ClaudeTrustTest, AFileAnotherWriterChangedBeforeTheRenameIsLeftAsItLeftIt) {
  orvex_testing::write_file(config_, R"({"numStartups":1})");
  const Outcome outcome =
      record(config_, "/a", [&] { orvex_testing::write_file(config_, R"({"numStartups":2})"); });
  EXPECT_EQ(outcome.kind, Kind::failed);
  EXPECT_NE(outcome.message.find("changed while it was being updated"), std::string::npos) << outcome.message;
  EXPECT_EQ(orvex_testing::read_file(config_), R"({"numStartups":2})");
  EXPECT_EQ(names(), (std::vector<std::string>{".claude.json", ".claude.json.orvex-bak"}));
}

TEST_F(ClaudeTrustTest, TheHookActsForClaudeWithATrustedFolderInTheConfigFolderOrHome) {
  orvex_testing::SavedEnv saved{"CLAUDE_CONFIG_DIR", "HOME"};
  orvex_testing::captured_log().take();
  ::setenv("CLAUDE_CONFIG_DIR", home_.c_str(), 1);
  orvex_testing::write_file(config_, "{}");
  before_launch("codex", "/a", true);
  before_launch("claude", "/a", false);
  before_launch("claude", std::nullopt, true);
  EXPECT_EQ(orvex_testing::read_file(config_), "{}");

  before_launch("claude", "/a", true);
  EXPECT_NE(orvex_testing::read_file(config_).find(R"("hasTrustDialogAccepted": true)"), std::string::npos);

  // Without the variable (or with it empty): .claude.json in HOME.
  ::setenv("CLAUDE_CONFIG_DIR", "", 1);
  ::setenv("HOME", dir_.path().c_str(), 1);
  before_launch("claude", "/b", true);
  EXPECT_FALSE(fs::exists(dir_.path() / ".claude.json"));
  orvex_testing::write_file(dir_.path() / ".claude.json", "[1]");
  before_launch("claude", "/b", true);
  ::unsetenv("HOME");
  ::unsetenv("CLAUDE_CONFIG_DIR");
  before_launch("claude", "/b", true);

  std::vector<std::string> logged;
  for (const auto& line : orvex_testing::captured_log().take()) {
    if (line.target == "orvex_apps::claude_trust") logged.push_back(line.text);
  }
  EXPECT_EQ(logged, (std::vector<std::string>{
                        "claude: trusted /a",
                        "claude: could not record trust for /b: the Claude config is not a JSON object",
                    }));
}

}  // namespace
}  // namespace orvex_apps::claude_trust
