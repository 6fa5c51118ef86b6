// The package kit: what it writes into a real folder (byte for byte, with its permission bits),
// a second run that touches nothing, a changed kit file restored, folders refused, write
// failures; the check script run by bash with and without deno; and the two docs examples,
// type-checked with the pinned TypeScript compiler and tested under the pinned deno.
#include "desktop/apps/dev_kit.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "desktop/wm-types/manifest.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "libs/testing/programs.h"

#ifndef ORVEX_REPOSITORY_DIR
#error "ORVEX_REPOSITORY_DIR must name the repository"
#endif

namespace orvex_apps::dev_kit {
namespace {

namespace fs = std::filesystem;
using orvex_json::Value;
using orvex_testing::shell_quoted;

const fs::path kRepository = ORVEX_REPOSITORY_DIR;

constexpr std::string_view kKitFiles =
    R"(["runtime/wm.d.ts","runtime/app.d.ts","runtime/api-version.json","scripts/check-package-api.sh",)"
    R"("deno.json","AGENTS.md","CLAUDE.md",".gitignore"])";

// "ok <answer>" or "<code>: <message>".
std::string shown(const orvex_wm_types::error::Result<Value>& answer) {
  if (!answer) return answer.error().code + ": " + answer.error().message;
  return "ok " + orvex_json::to_string(*answer);
}

mode_t mode_of(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

ino_t inode_of(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return 0;
  return info.st_ino;
}

// The exit code and the whole output (standard output, then standard error) of a shell command.
struct Ran {
  int code = -1;
  std::string output;
};

Ran run_shell(const fs::path& scratch, const std::string& command) {
  const fs::path out = scratch / "out.txt";
  const fs::path err = scratch / "err.txt";
  const int status =
      std::system((command + " >" + shell_quoted(out.string()) + " 2>" + shell_quoted(err.string())).c_str());
  Ran ran;
  ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  ran.output = orvex_testing::read_file(out) + orvex_testing::read_file(err);
  return ran;
}

// The environment prefix of every deno run: the pinned deno first on PATH, no update check, and
// a cache of the test's own.
std::string with_deno(const fs::path& scratch) {
  const std::string path = fs::path(ORVEX_DENO).parent_path().string() + ":" + std::string(std::getenv("PATH"));
  return "env PATH=" + shell_quoted(path) + " DENO_NO_UPDATE_CHECK=1 NO_COLOR=1 DENO_DIR=" +
         shell_quoted((scratch / "deno-cache").string()) + " ";
}

class DevKitTest : public ::testing::Test {
 protected:
  fs::path package(std::string_view name = "pkg") {
    const fs::path folder = dir_.path() / name;
    orvex_testing::write_file(folder / "manifest.json", R"({"id": "pkg"})");
    orvex_testing::write_file(folder / "main.ts", "app.define({});\n");
    return folder;
  }

  orvex_testing::TempDir dir_{"orvex-dev-kit"};
};

TEST_F(DevKitTest, TheFirstRunAddsTheEightFilesAsTheyAreAndTheSecondTouchesNothing) {
  const fs::path folder = package();
  const std::string first = shown(kit(folder.string()));
  EXPECT_EQ(first, "ok {\"path\":" + orvex_json::to_string(Value(folder.string())) +
                       ",\"changed\":true,\"added\":" + std::string(kKitFiles) +
                       ",\"updated\":[],\"unchanged\":[],\"kitFiles\":" + std::string(kKitFiles) + "}");
  const struct {
    const char* path;
    std::string content;
    mode_t mode;
  } expected[] = {
      {"runtime/wm.d.ts", orvex_testing::read_file(kRepository / "orvex-runtime/wm.d.ts"), 0644},
      {"runtime/app.d.ts", orvex_testing::read_file(kRepository / "orvex-runtime/app.d.ts"), 0644},
      {"runtime/api-version.json", "{\n  \"current\": 1,\n  \"oldest\": 1\n}\n", 0644},
      {"scripts/check-package-api.sh", orvex_testing::read_file(kRepository / "desktop/apps/kit/check-package-api.sh"),
       0755},
      {"deno.json",
       "{\n  \"tasks\": {\n    \"test\": \"deno test --allow-read --no-lock main.test.ts\",\n"
       "    \"check\": \"ORVEX_RUNTIME_DIR=runtime scripts/check-package-api.sh .\",\n"
       "    \"ci\": \"deno task test && deno task check\"\n  }\n}\n",
       0644},
      {"AGENTS.md", orvex_testing::read_file(kRepository / "desktop/apps/kit/package-guide.md"), 0644},
      {"CLAUDE.md", "# Claude Code\n\nEverything you need is in `AGENTS.md`. Read it first.\n\n@AGENTS.md\n", 0644},
      {".gitignore", ".DS_Store\nnode_modules/\n", 0644},
  };
  std::vector<ino_t> inodes;
  for (const auto& file : expected) {
    ASSERT_FALSE(file.content.empty()) << file.path;
    EXPECT_EQ(orvex_testing::read_file(folder / file.path), file.content) << file.path;
    EXPECT_EQ(mode_of(folder / file.path), file.mode) << file.path;
    inodes.push_back(inode_of(folder / file.path));
  }
  EXPECT_EQ(orvex_testing::read_file(folder / "manifest.json"), R"({"id": "pkg"})");

  EXPECT_EQ(shown(kit(folder.string())), "ok {\"path\":" + orvex_json::to_string(Value(folder.string())) +
                                             ",\"changed\":false,\"added\":[],\"updated\":[],\"unchanged\":" +
                                             std::string(kKitFiles) + ",\"kitFiles\":" + std::string(kKitFiles) + "}");
  for (std::size_t at = 0; at < std::size(expected); ++at) {
    EXPECT_EQ(inode_of(folder / expected[at].path), inodes[at]) << expected[at].path << " was written again";
  }
}

TEST_F(DevKitTest, AChangedKitFileIsRestoredAndThePackagesOwnFilesAreNeverWritten) {
  const fs::path folder = package();
  ASSERT_TRUE(write_kit(folder));
  orvex_testing::write_file(folder / "deno.json", "{\"tasks\": {}}\n");
  orvex_testing::write_file(folder / "scripts/check-package-api.sh", "#!/bin/sh\nexit 0\n");
  ::chmod((folder / "scripts/check-package-api.sh").c_str(), 0600);
  fs::remove(folder / "CLAUDE.md");
  const std::string main_before = orvex_testing::read_file(folder / "main.ts");

  auto report = write_kit(folder);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->added, std::vector<std::string>{"CLAUDE.md"});
  EXPECT_EQ(report->updated, (std::vector<std::string>{"scripts/check-package-api.sh", "deno.json"}));
  EXPECT_EQ(report->unchanged.size(), 5u);
  EXPECT_TRUE(report->changed());
  for (const KitFile& file : kit_files()) EXPECT_EQ(orvex_testing::read_file(folder / file.path), file.content());
  EXPECT_EQ(mode_of(folder / "scripts/check-package-api.sh"), 0755u);
  EXPECT_EQ(orvex_testing::read_file(folder / "main.ts"), main_before);
  EXPECT_EQ(orvex_testing::read_file(folder / "manifest.json"), R"({"id": "pkg"})");
}

TEST_F(DevKitTest, PathsAndFoldersThatCannotTakeAKit) {
  orvex_testing::SavedEnv saved{"HOME"};
  ::setenv("HOME", dir_.path().c_str(), 1);
  fs::create_directories(dir_.path() / "empty");
  fs::create_directories(dir_.path() / "folder-manifest/manifest.json");
  const fs::path blocked = package("blocked");
  orvex_testing::write_file(blocked / "runtime", "a file where the kit wants a folder");
  const fs::path taken = package("taken");
  fs::create_directories(taken / "deno.json");
  const std::string root = dir_.path().string();
  const struct {
    std::string path;
    std::string answer;  // a prefix of the answer
  } cases[] = {
      {"", "invalid_args: kit needs the package's path"},
      {" \t\n", "invalid_args: kit needs the package's path"},
      {root + "/empty",
       "not_found: " + root + "/empty has no manifest.json; wm.dev.kit refreshes the kit of an existing package"},
      {root + "/folder-manifest", "not_found: " + root + "/folder-manifest has no manifest.json;"},
      {"~/empty", "not_found: " + root + "/empty has no manifest.json;"},
      {"~/pkg", "ok {\"path\":" + orvex_json::to_string(Value(root + "/pkg")) + ",\"changed\":true,"},
      {root + "/blocked", "internal: mkdir " + root + "/blocked/runtime/wm.d.ts: "},
      {root + "/taken", "internal: write " + root + "/taken/deno.json: "},
  };
  package("pkg");
  for (const auto& c : cases) {
    const std::string answer = shown(kit(c.path));
    EXPECT_TRUE(answer.starts_with(c.answer)) << c.path << "\n  " << answer;
  }
  // Nothing was written where a manifest is missing; what was written before a failure stays.
  EXPECT_TRUE(fs::is_empty(dir_.path() / "empty"));
  EXPECT_TRUE(fs::is_empty(dir_.path() / "folder-manifest/manifest.json"));
  EXPECT_EQ(orvex_testing::read_file(taken / "runtime/wm.d.ts"), kit_files()[0].content());
  EXPECT_EQ(mode_of(taken / "scripts/check-package-api.sh"), 0755u);
  EXPECT_FALSE(fs::exists(taken / "AGENTS.md"));
}

// The check script of the kit, run by bash in a copy of the HN Search example with its kit.
TEST_F(DevKitTest, TheCheckScriptPassesAGoodPackageAndNamesWhatFailsInABadOne) {
  const fs::path scratch = dir_.path();
  const auto prepared = [&](std::string_view name) {
    const fs::path folder = scratch / name;
    fs::copy(kRepository / "desktop/apps/docs/examples/hn-search", folder, fs::copy_options::recursive);
    EXPECT_TRUE(write_kit(folder));
    return folder;
  };
  const fs::path good = prepared("good");
  const fs::path bad_manifest = prepared("bad-manifest");
  orvex_testing::write_file(bad_manifest / "manifest.json",
                            R"({"id": "hn-search", "description": "x", "version": "1.0", "icon": "../icon.svg",)"
                            R"( "apiVersion": 2})");
  const fs::path bad_types = prepared("bad-types");
  orvex_testing::write_file(bad_types / "main.ts", orvex_testing::read_file(bad_types / "main.ts") +
                                                       "const count: number = app.status(\"x\");\n");
  const fs::path bad_extra = prepared("bad-extra");
  orvex_testing::write_file(bad_extra / "extra.ts", "app.nothing();\n");

  ASSERT_FALSE(fs::exists("/usr/bin/deno")) << "the runs without deno need a PATH without it";
  const std::string deno = with_deno(scratch);
  const std::string bare = "env PATH=/usr/bin:/bin ";
  const std::string script = "bash scripts/check-package-api.sh .";
  const auto in = [](const fs::path& folder) { return "cd " + shell_quoted(folder.string()) + " && "; };
  const struct {
    std::string command;
    int code;
    std::vector<std::string> lines;  // each in the output, in this order
  } cases[] = {
      {in(good) + deno + "ORVEX_RUNTIME_DIR=runtime " + script, 0, {}},
      {in(bad_manifest) + deno + "ORVEX_RUNTIME_DIR=runtime " + script,
       1,
       {"manifest: .: \"version\" \"1.0\" is not a semantic version", "manifest: .: \"icon\" \"../icon.svg\" is not a file",
        "manifest: .: \"apiVersion\" 2 is outside the served range 1 to 1"}},
      {in(bad_types) + deno + "ORVEX_RUNTIME_DIR=runtime " + script,
       1,
       {"types: .: " + fs::canonical(bad_types).string() + "/main.ts:", " TS2322 Type 'void' is not assignable"}},
      {in(bad_extra) + deno + "ORVEX_RUNTIME_DIR=runtime ORVEX_PACKAGE_SOURCE_ENTRY=extra.ts " + script,
       1,
       {"/extra.ts:1:5: TS2339 Property 'nothing' does not exist on type 'App'."}},
      {in(good) + bare + "ORVEX_RUNTIME_DIR=runtime " + script, 0, {"package API check skipped: deno is not installed"}},
      {in(good) + bare + "ORVEX_RUNTIME_DIR=runtime ORVEX_REQUIRE_JS_CHECKS=1 " + script, 1, {"deno is not installed"}},
      {in(good) + deno + "ORVEX_RUNTIME_DIR=nowhere " + script, 2, {"nowhere/api-version.json is missing"}},
      {in(good) + deno + "bash scripts/check-package-api.sh", 2, {"usage: "}},
      // The kit's own task runs the script itself, which its permission bits allow.
      {in(good) + deno + shell_quoted(ORVEX_DENO) + " task check", 0, {}},
  };
  for (const auto& c : cases) {
    const Ran ran = run_shell(scratch, c.command);
    EXPECT_EQ(ran.code, c.code) << c.command << "\n" << ran.output;
    std::size_t from = 0;
    for (const std::string& line : c.lines) {
      const std::size_t at = ran.output.find(line, from);
      EXPECT_NE(at, std::string::npos) << c.command << "\nwants: " << line << "\n" << ran.output;
      if (at != std::string::npos) from = at + line.size();
    }
    if (c.code == 1 && c.lines.front().starts_with("manifest:")) {
      EXPECT_EQ(ran.output.find("types:"), std::string::npos) << "types are checked only after the manifest passed";
    }
  }
}

TEST_F(DevKitTest, BothDocsExamplesPassTheManifestChecksTypeCheckAndTheirTestsPassUnderDeno) {
  const fs::path scratch = dir_.path();
  for (const char* example : {"hn-search", "markdown"}) {
    const fs::path source = kRepository / "desktop/apps/docs/examples" / example;
    // The manifest passes the checks a link makes, its exec entries included.
    auto manifest = orvex_wm_types::manifest::AppManifest::load(source);
    EXPECT_TRUE(manifest) << example << ": " << manifest.error();
    const Ran checked = run_shell(scratch, "node " + shell_quoted(ORVEX_TSC) +
                                               " --noEmit --strict --target es2022 --lib es2022 " +
                                               shell_quoted((kRepository / "orvex-runtime/app.d.ts").string()) + " " +
                                               shell_quoted((source / "main.ts").string()));
    EXPECT_EQ(checked.code, 0) << example << "\n" << checked.output;
    EXPECT_EQ(checked.output, "") << example;

    const fs::path folder = scratch / example;
    fs::copy(source, folder, fs::copy_options::recursive);
    ASSERT_TRUE(write_kit(folder));
    const Ran ran = run_shell(scratch, "cd " + shell_quoted(folder.string()) + " && " + with_deno(scratch) +
                                           shell_quoted(ORVEX_DENO) + " task ci");
    EXPECT_EQ(ran.code, 0) << example << "\n" << ran.output;
    EXPECT_NE(ran.output.find(" passed | 0 failed"), std::string::npos) << example << "\n" << ran.output;
  }
}

}  // namespace
}  // namespace orvex_apps::dev_kit
