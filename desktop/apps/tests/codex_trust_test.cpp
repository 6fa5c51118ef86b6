// Recording folder trust in the Codex configuration: the folder's table appended to a real
// config.toml, read back by Python's tomllib (the oracle) after every write; the person's text
// byte for byte unchanged; the refusals that leave the file as it was; an answer of the person's
// own left alone; a path that needs escapes; the backup and no temporary file left; a file
// another writer changed between our read and our rename; and the hook's gate and locations.
#include "desktop/apps/codex_trust.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "libs/testing/programs.h"

namespace orvex_apps::codex_trust {
namespace {

namespace fs = std::filesystem;
using trust_file::Outcome;
using Kind = trust_file::Outcome::Kind;

// The file as tomllib reads it, as compact JSON with sorted keys; "unreadable" when it does not.
std::string tomllib_of(const fs::path& file) {
  const auto lines = orvex_testing::script_lines(
      std::string(orvex_testing::kSystemPython) + " -c",
      "import json, sys, tomllib\n"
      "print(json.dumps(tomllib.load(open(sys.argv[1], 'rb')), sort_keys=True, separators=(',', ':'), "
      "ensure_ascii=False))",
      orvex_testing::read_file(file));
  return lines && lines->size() == 1 ? lines->front() : "unreadable";
}

std::string json_text(std::string_view text) { return orvex_json::to_string(orvex_json::Value(text)); }

class CodexTrustTest : public ::testing::Test {
 protected:
  CodexTrustTest() {
    fs::create_directories(home_);
    fs::create_directories(project_);
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(home_)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  orvex_testing::TempDir dir_{"orvex-codex-trust"};
  fs::path home_ = dir_.path() / "codex";
  fs::path config_ = home_ / "config.toml";
  fs::path project_ = fs::canonical(dir_.path()) / "project";
};

TEST_F(CodexTrustTest, TheEntryIsAppendedAfterThePersonsTextWhichStaysByteForByte) {
  const std::string mine = "# the person's own notes\nmodel = \"o3\"   # kept as written\n\n[profiles.fast]\nmodel = 'o4'";
  orvex_testing::write_file(config_, mine);
  EXPECT_EQ(record(config_, project_.string()).kind, Kind::trusted);
  const std::string now = orvex_testing::read_file(config_);
  EXPECT_EQ(now, mine + "\n\n[projects." + json_text(project_.string()) + "]\ntrust_level = \"trusted\"\n");
  EXPECT_EQ(tomllib_of(config_), R"({"model":"o3","profiles":{"fast":{"model":"o4"}},"projects":{)" +
                                     json_text(project_.string()) + R"(:{"trust_level":"trusted"}}})");
  // The backup holds what was there before; no temporary file stays.
  EXPECT_EQ(orvex_testing::read_file(home_ / "config.toml.orvex-bak"), mine);
  EXPECT_EQ(names(), (std::vector<std::string>{"config.toml", "config.toml.orvex-bak"}));

  // Once trusted, nothing more is written; another folder joins the same `projects`.
  EXPECT_EQ(record(config_, project_.string()).kind, Kind::unchanged);
  EXPECT_EQ(orvex_testing::read_file(config_), now);
  const fs::path other = dir_.path() / "other";
  fs::create_directories(other);
  EXPECT_EQ(record(config_, other.string()).kind, Kind::trusted);
  EXPECT_NE(tomllib_of(config_).find(json_text(fs::canonical(other).string()) + R"(:{"trust_level":"trusted"})"),
            std::string::npos);
}

TEST_F(CodexTrustTest, TheFolderIsResolvedAndAPathWithQuotesAndBackslashesIsEscaped) {
  const fs::path odd = fs::canonical(dir_.path()) / "we\"ird\\name\ttab";
  fs::create_directories(odd);
  fs::create_directory_symlink(odd, dir_.path() / "link");
  orvex_testing::write_file(config_, "");
  std::string resolved;
  EXPECT_EQ(record(config_, (dir_.path() / "link").string(), &resolved).kind, Kind::trusted);
  EXPECT_EQ(resolved, odd.string());
  EXPECT_EQ(tomllib_of(config_), R"({"projects":{)" + json_text(odd.string()) + R"(:{"trust_level":"trusted"}}})");
  EXPECT_EQ(toml_string("a\"b\\c\x01\x7f"), R"("a\"b\\c\u0001\u007F")");
  // A folder that is not there is left alone.
  EXPECT_EQ(record(config_, (dir_.path() / "gone").string()).kind, Kind::unchanged);
}

TEST_F(CodexTrustTest, RefusalsAndTheAnswersOfThePersonLeaveTheFileAsItWas) {
  const std::string folder = project_.string();
  const std::string key = json_text(folder);
  struct Case {
    std::string text;
    Kind kind;
    std::string message;  // a prefix of the failure
  };
  const std::vector<Case> cases = {
      {"projects = 3\n", Kind::failed, "`projects` in the Codex config is not a table"},
      {"[[projects]]\nx = 1\n", Kind::failed, "`projects` in the Codex config is not a table"},
      {"[projects]\n" + key + " = \"yes\"\n", Kind::failed, "this folder's entry in the Codex config is not a table"},
      {"[projects." + key + "]\nnote = 1\n", Kind::failed,
       "this folder has an entry in the Codex config without a trust_level"},
      // The appended header would reopen an inline table: the new text does not parse.
      {"projects = { \"/elsewhere\" = { trust_level = \"trusted\" } }\n", Kind::failed, ""},
      {"model = \n", Kind::failed, ""},
      {"[projects." + key + "]\ntrust_level = \"untrusted\"\n", Kind::unchanged, ""},
      {"[projects." + key + "]\ntrust_level = 1\n", Kind::unchanged, ""},
  };
  for (const Case& c : cases) {
    orvex_testing::write_file(config_, c.text);
    const Outcome outcome = record(config_, folder);
    EXPECT_EQ(outcome.kind, c.kind) << c.text << outcome.message;
    EXPECT_TRUE(outcome.message.starts_with(c.message)) << c.text << outcome.message;
    if (c.kind == Kind::failed) EXPECT_FALSE(outcome.message.empty()) << c.text;
    EXPECT_EQ(orvex_testing::read_file(config_), c.text);
    EXPECT_EQ(names(), std::vector<std::string>{"config.toml"}) << c.text;
  }
}

TEST_F(CodexTrustTest, AFileAnotherWriterChangedBeforeTheRenameIsLeftAsItLeftIt) {
  orvex_testing::write_file(config_, "model = \"o3\"\n");
  const Outcome outcome =
      record(config_, project_.string(), nullptr, [&] { orvex_testing::write_file(config_, "model = \"gpt\"\n"); });
  EXPECT_EQ(outcome.kind, Kind::failed);
  EXPECT_NE(outcome.message.find("changed while it was being updated"), std::string::npos) << outcome.message;
  EXPECT_EQ(orvex_testing::read_file(config_), "model = \"gpt\"\n");
  EXPECT_EQ(tomllib_of(config_), R"({"model":"gpt"})");
}

TEST_F(CodexTrustTest, TheHookActsForCodexWithATrustedFolderInCodexHomeOrTheHomeFolder) {
  orvex_testing::SavedEnv saved{"CODEX_HOME", "HOME"};
  orvex_testing::captured_log().take();
  ::setenv("CODEX_HOME", home_.c_str(), 1);
  orvex_testing::write_file(config_, "model = \"o3\"\n");
  // Another package, an untrusted workspace or no folder: the file is not touched.
  before_launch("claude", project_.string(), true);
  before_launch("codex", project_.string(), false);
  before_launch("codex", std::nullopt, true);
  EXPECT_EQ(names(), std::vector<std::string>{"config.toml"});

  before_launch("codex", project_.string(), true);
  EXPECT_NE(tomllib_of(config_).find(R"("trust_level":"trusted")"), std::string::npos);

  // Without CODEX_HOME (or with it empty): ~/.codex; a missing file stays missing.
  ::setenv("CODEX_HOME", "", 1);
  ::setenv("HOME", dir_.path().c_str(), 1);
  before_launch("codex", project_.string(), true);
  EXPECT_FALSE(fs::exists(dir_.path() / ".codex"));
  orvex_testing::write_file(dir_.path() / ".codex/config.toml", "[projects." + json_text(project_.string()) +
                                                                    "]\ntrust_level = \"untrusted\"\n");
  before_launch("codex", project_.string(), true);
  orvex_testing::write_file(dir_.path() / ".codex/config.toml", "projects = 1\n");
  before_launch("codex", project_.string(), true);

  std::vector<std::string> logged;
  for (const auto& line : orvex_testing::captured_log().take()) {
    if (line.target == "orvex_apps::codex_trust") logged.push_back(line.text);
  }
  EXPECT_EQ(logged, (std::vector<std::string>{
                        "codex: trusted " + project_.string(),
                        "codex: " + project_.string() + " has a trust answer of the person's own; left as it is",
                        "codex: could not record trust for " + project_.string() +
                            ": `projects` in the Codex config is not a table",
                    }));
}

}  // namespace
}  // namespace orvex_apps::codex_trust
