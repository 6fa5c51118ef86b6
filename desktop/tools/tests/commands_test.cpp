// The tools commands over a real tools folder and a registry the test builds, through a fake host.
#include "desktop/tools/commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/tools/installed.h"
#include "desktop/tools/paths.h"
#include "desktop/tools/source.h"
#include "desktop/tools/state.h"
#include "desktop/tools/tests/fixtures.h"
#include "desktop/wm-types/tools.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "desktop/tools/testing/fake_tools_env.h"
#include "libs/testing/files.h"

namespace orvex_tools::commands {
namespace {

namespace fs = std::filesystem;
using orvex_testing::FakeToolsEnv;

registry::ToolVersion version_record(std::string_view spdx, bool for_this_arch) {
  registry::ToolVersion v;
  v.licence = {std::string(spdx), "https://example.org/licence", std::nullopt};
  v.source = {"https://example.org/source", std::nullopt, std::nullopt};
  v.builder = "the maintainers";
  if (for_this_arch) {
    registry::Artifact a;
    a.url = "https://example.org/dl";
    a.sha256 = std::string(64, 'a');
    a.size = 4096;
    v.artifacts.emplace(std::string(registry::this_arch()), std::move(a));
  }
  registry::Artifact elsewhere;
  elsewhere.url = "https://example.org/other";
  elsewhere.size = 1;
  v.artifacts.emplace("linux-elsewhere", std::move(elsewhere));
  return v;
}

registry::Tool tool(std::string name, std::vector<std::string> programs) {
  registry::Tool t;
  t.name = std::move(name);
  t.summary = "Does one thing.";
  t.homepage = "https://example.org";
  t.tier = 1;
  t.programs = std::move(programs);
  return t;
}

// jq 1.7.1 and 1.8.2 (the newer revoked), uv 0.13.1, and nothing else.
source::Shared test_registry() {
  auto loaded = testing::remote_registry();
  registry::Index& index = loaded->index;
  registry::Tool jq = tool("jq", {"jq"});
  jq.versions.emplace("1.7.1", version_record("MIT", true));
  jq.versions.emplace("1.8.2", version_record("MIT-0", false));
  index.tools.emplace("jq", std::move(jq));
  registry::Tool uv = tool("uv", {"uv", "uvx"});
  uv.versions.emplace("0.13.1", version_record("Apache-2.0", true));
  index.tools.emplace("uv", std::move(uv));
  index.revocations.push_back({"jq", "1.8.2", "miscompiled"});
  return loaded;
}

class ToolsCommands : public ::testing::Test {
 protected:
  ToolsCommands() : env_(dir_.path() / "tools") {
    env_.registry_answer = test_registry();
    // `which` asks the process's believed registry: keep it off the person's folders.
    ::setenv("ORVEX_TOOLS_DIR", (dir_.path() / "process-tools").c_str(), 1);
    ::unsetenv("ORVEX_TOOLS_REGISTRY");
  }

  // An install of the tool in the current layout, with each program's file written unless listed
  // in `missing_files`.
  void install(std::string_view id, std::string_view version, std::vector<std::string> programs,
               std::vector<std::string> missing_files = {}) {
    std::map<std::string, std::string> paths;
    for (const std::string& program : programs) paths.emplace(program, "bin/" + program);
    testing::write_install(env_.tools_dir(), testing::receipt(id, version, std::move(paths)), missing_files);
  }

  orvex_wm_types::error::Result<orvex_json::Value> run(orvex_wm_types::caller::Caller caller, std::string name,
                                                       std::string_view args) {
    orvex_json::Value value = args.empty() ? orvex_json::Value() : *orvex_json::read(args);
    return orvex_engine::block_on(engine_, command(env_, std::move(caller), std::move(name), std::move(value)));
  }
  orvex_wm_types::error::Result<orvex_json::Value> run(std::string name, std::string_view args = "") {
    return run(orvex_wm_types::caller::Caller::Console{}, std::move(name), args);
  }

  static std::string json(const orvex_json::Value& v) { return orvex_json::to_string(v); }

  orvex_testing::SavedEnv saved_{"ORVEX_TOOLS_DIR", "ORVEX_TOOLS_REGISTRY"};
  orvex_testing::TempDir dir_;
  FakeToolsEnv env_;
  orvex_engine::Engine engine_{2};
};

using orvex_wm_types::caller::Caller;

// The person's commands are refused to everyone else before their arguments are read; unknown
// names are "not_found" whoever calls.
TEST_F(ToolsCommands, WhoMayRunWhat) {
  struct Case {
    Caller caller;
    std::string name;
    std::string args;
    std::string code;
    std::string message_start;
  };
  const std::vector<Case> cases = {
      {Caller::Agent{"mcp", "helper"}, "tools.remove", R"("not an object")", "forbidden",
       std::string(kPersonsOnly)},
      {Caller::Task{"t1"}, "tools.install", R"({"id":"jq"})", "forbidden", std::string(kPersonsOnly)},
      {Caller::Package{"notes"}, "tools.update", "", "forbidden", std::string(kPersonsOnly)},
      {Caller::External{}, "tools.install", R"({"id":"jq"})", "forbidden", std::string(kPersonsOnly)},
      // The person's calls go on to their commands, which read the arguments only now.
      {Caller::Console{}, "tools.remove", R"({"id":"jq"})", "tool_missing", "jq is not installed"},
      {Caller::Console{}, "tools.install", R"({"id":"jq","why":1})", "invalid_args", ""},
      {Caller::Console{}, "tools.update", R"("not an object")", "invalid_args", ""},
      {Caller::Agent{"mcp", "helper"}, "tools.nope", "", "not_found", "no tools command tools.nope"},
      {Caller::Console{}, "tools.List", "", "not_found", "no tools command tools.List"},
  };
  for (const Case& c : cases) {
    auto answered = run(c.caller, c.name, c.args);
    ASSERT_FALSE(answered) << c.name;
    EXPECT_EQ(answered.error().code, c.code) << c.name;
    EXPECT_TRUE(answered.error().message.starts_with(c.message_start)) << c.name << ": " << answered.error().message;
  }
  // The queries answer anyone.
  EXPECT_TRUE(run(Caller::Package{"notes"}, "tools.which", R"({"id":"ffmpeg"})"));
  EXPECT_EQ(env_.registry_calls, 0);
}

TEST_F(ToolsCommands, WhichOfABuiltInLooksAtNothingElse) {
  const auto ffmpeg = orvex_wm_types::manifest::tools::builtin("ffmpeg");
  ASSERT_TRUE(ffmpeg);
  auto answered = run("tools.which", R"({"id":"ffmpeg","range":"not a range","program":"other"})");
  ASSERT_TRUE(answered) << answered.error().message;
  EXPECT_EQ(json(*answered), R"({"id":"ffmpeg","kind":"builtin","program":"ffmpeg","path":")" +
                                 std::string(ffmpeg->program) + R"("})");
  EXPECT_FALSE(fs::exists(env_.tools_dir()));
}

TEST_F(ToolsCommands, WhichPicksTheInstallAndItsProgram) {
  install("uv", "0.13.1", {"uvx", "uv"});
  install("ripgrep", "14.1.0", {"rg"});
  install("jq", "1.6.0", {"jq"}, {"jq"});
  const fs::path uv = paths::version_dir(env_.tools_dir(), "uv", "0.13.1", registry::this_arch());
  const fs::path rg = paths::version_dir(env_.tools_dir(), "ripgrep", "14.1.0", registry::this_arch());
  struct Case {
    std::string args;
    std::string answer;  // the whole answer, or "code: message"
  };
  const std::vector<Case> cases = {
      {R"({"id":"uv"})", R"({"id":"uv","kind":"registry","version":"0.13.1","program":"uv","path":")" +
                             (uv / "files/bin/uv").string() + R"("})"},
      {R"({"id":"uv","program":"uvx","range":"^0.13"})",
       R"({"id":"uv","kind":"registry","version":"0.13.1","program":"uvx","path":")" +
           (uv / "files/bin/uvx").string() + R"("})"},
      {R"({"id":"ripgrep"})", R"({"id":"ripgrep","kind":"registry","version":"14.1.0","program":"rg","path":")" +
                                  (rg / "files/bin/rg").string() + R"("})"},
      {R"({"id":"uv","program":"pip"})", R"(tool_missing: uv 0.13.1 has no program "pip")"},
      {R"({"id":"uv","range":">=1"})",
       R"(tool_missing: uv is not installed in a version the package's range allows; the person installs it with )"
       R"(wm.tools.install("uv") (or when adding the package))"},
      {R"({"id":"uv","range":"one point two"})", "invalid_args"},
      {R"({"range":"*"})", "invalid_args: missing field `id`"},
  };
  for (const Case& c : cases) {
    auto answered = run("tools.which", c.args);
    const std::string got = answered ? json(*answered) : answered.error().code + ": " + answered.error().message;
    EXPECT_TRUE(got.starts_with(c.answer)) << c.args << "\n got " << got;
  }
  // A program the receipt lists whose file the install lacks still answers its path: which says
  // where the program runs from; whether the file is there is the runner's test.
  auto jq = run("tools.which", R"({"id":"jq"})");
  ASSERT_TRUE(jq) << jq.error().message;
  EXPECT_EQ(jq->find("path")->as_string(),
            (paths::version_dir(env_.tools_dir(), "jq", "1.6.0", registry::this_arch()) / "files/bin/jq").string());
}

TEST_F(ToolsCommands, ListShowsBuiltInsThenTheRegistryWithWhatIsInstalled) {
  install("jq", "1.7.1", {"jq"});
  install("gone", "2.0.0", {"gone"});  // installed, no longer in the registry
  auto answered = run("tools.list");
  ASSERT_TRUE(answered) << answered.error().message;
  const orvex_json::Array& tools = answered->find("tools")->as_array();
  const auto builtins = orvex_wm_types::manifest::tools::builtins();
  ASSERT_EQ(tools.size(), builtins.size() + 2);
  for (std::size_t i = 0; i < builtins.size(); ++i) {
    EXPECT_EQ(tools[i].find("id")->as_string(), builtins[i].id);
    EXPECT_EQ(tools[i].find("kind")->as_string(), "builtin");
  }
  EXPECT_EQ(json(tools[builtins.size()]),
            R"({"id":"jq","name":"jq","kind":"registry","tier":1,"summary":"Does one thing.","programs":["jq"],)"
            R"("versions":["1.7.1","1.8.2"],"latest":"1.7.1","licence":"MIT","size":4096,"installed":["1.7.1"]})");
  EXPECT_EQ(json(tools[builtins.size() + 1]),
            R"({"id":"uv","name":"uv","kind":"registry","tier":1,"summary":"Does one thing.","programs":["uv","uvx"],)"
            R"("versions":["0.13.1"],"latest":"0.13.1","licence":"Apache-2.0","size":4096,"installed":[]})");
  EXPECT_EQ(answered->find("registry")->find("origin")->as_string(), "remote");

  auto only_installed = run("tools.list", R"({"installed":true})");
  ASSERT_TRUE(only_installed);
  const orvex_json::Array& listed = only_installed->find("tools")->as_array();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].find("id")->as_string(), "jq");

  env_.registry_answer = std::unexpected(orvex_wm_types::error::ApiError("signature_invalid", "no registry"));
  auto failed = run("tools.list");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "no registry");
}

TEST_F(ToolsCommands, StatusOfARegistryTool) {
  install("jq", "1.8.2", {"jq"});
  install("jq", "1.7.1", {"jq"});
  ASSERT_TRUE(state::add_dependant(env_.tools_dir(), "jq", "1.7.1", "package:notes"));
  orvex_testing::write_file(paths::version_dir(env_.tools_dir(), "jq", "1.7.1", registry::this_arch()) / "NOTICE",
                            "MIT licence\n");
  env_.dependent_list = {{"notes", {{"jq", "~1.7"}}}, {"broken", {{"jq", "not a range"}}}, {"other", {{"uv", "*"}}}};
  auto answered = run("tools.status", R"({"id":"jq"})");
  ASSERT_TRUE(answered) << answered.error().message;
  const orvex_json::Value& s = *answered;
  EXPECT_EQ(json(*s.find("dependents")),
            R"([{"package":"notes","range":"~1.7"},{"package":"broken","range":"not a range"}])");
  const orvex_json::Array& versions = s.find("versions")->as_array();
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(json(*versions[1].find("revoked")), R"("miscompiled")");
  EXPECT_TRUE(versions[1].find("download")->is_null());
  EXPECT_EQ(versions[0].find("download")->find("size")->to_u64(), 4096u);
  const orvex_json::Array& installs = s.find("installed")->as_array();
  ASSERT_EQ(installs.size(), 2u);
  EXPECT_EQ(installs[0].find("version")->as_string(), "1.8.2");
  EXPECT_EQ(json(*installs[0].find("revoked")), R"("miscompiled")");
  // "broken" cannot say which versions it needs, so none is an orphan.
  EXPECT_FALSE(installs[0].find("orphaned")->as_bool());
  EXPECT_EQ(json(*installs[1].find("installedFor")), R"(["package:notes"])");
  EXPECT_EQ(json(*installs[1].find("notice")), R"("MIT licence\n")");
  EXPECT_TRUE(installs[0].find("notice")->is_null());

  // Without the package whose range does not parse, 1.8.2 is needed by nobody.
  env_.dependent_list.erase(env_.dependent_list.begin() + 1);
  auto again = run("tools.status", R"({"id":"jq"})");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->find("installed")->as_array()[0].find("orphaned")->as_bool());
  EXPECT_FALSE(again->find("installed")->as_array()[1].find("orphaned")->as_bool());
  const auto rows = orphans(env_.tools_dir(), env_.dependent_list, "jq");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(json(rows[0]), R"({"id":"jq","version":"1.8.2","arch":")" + std::string(registry::this_arch()) +
                               R"(","installedFor":[]})");
}

TEST_F(ToolsCommands, StatusOfBuiltInsUnlistedAndUnknownTools) {
  env_.dependent_list = {{"media", {{"ffmpeg", "*"}}}};
  const auto ffmpeg = orvex_wm_types::manifest::tools::builtin("ffmpeg");
  auto builtin = run("tools.status", R"({"id":"ffmpeg"})");
  ASSERT_TRUE(builtin);
  EXPECT_EQ(json(*builtin), R"({"id":"ffmpeg","kind":"builtin","summary":")" + std::string(ffmpeg->description) +
                                R"(","path":")" + std::string(ffmpeg->program) + R"(","present":)" +
                                (fs::is_regular_file(ffmpeg->program) ? "true" : "false") +
                                R"(,"dependents":[{"package":"media","range":"*"}]})");
  EXPECT_EQ(env_.registry_calls, 0);

  install("gone", "2.0.0", {"gone"});
  auto unlisted = run("tools.status", R"({"id":"gone"})");
  ASSERT_TRUE(unlisted) << unlisted.error().message;
  EXPECT_TRUE(unlisted->find("name")->is_null());
  EXPECT_TRUE(unlisted->find("programs")->is_null());
  EXPECT_EQ(json(*unlisted->find("versions")), "[]");
  EXPECT_EQ(unlisted->find("installed")->as_array().size(), 1u);

  auto unknown_id = run("tools.status", R"({"id":"nothing"})");
  ASSERT_FALSE(unknown_id);
  EXPECT_EQ(unknown_id.error().code, "tool_unknown");
  EXPECT_EQ(unknown_id.error().message, "nothing is neither a system built-in nor in Orvex's tool registry");
}

}  // namespace
}  // namespace orvex_tools::commands
