// The package tests: the docs' Markdown example with its kit passes under the pinned deno and the
// kit's check; a failing test, a package without tests; deno found only in ~/.deno/bin; deno
// missing (nothing run, no kit folder made) and an unknown package; the API check against a
// private kit of its own (stand-in programs show it); one program's run with a stand-in deno for
// what real tests cannot show on demand (a signal, long output, bytes that are not UTF-8, the
// environment a child gets, the time limit); the tail and the search for deno.
#include "desktop/apps/dev_test.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop/apps/dev_kit.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"

#if !defined(ORVEX_DENO) || !defined(ORVEX_REPOSITORY_DIR)
#error "ORVEX_DENO and ORVEX_REPOSITORY_DIR must name the pinned deno and the repository"
#endif

namespace orvex_apps::dev_test {
namespace {

namespace fs = std::filesystem;
using orvex_json::Value;

const fs::path kExamples = fs::path(ORVEX_REPOSITORY_DIR) / "desktop/apps/docs/examples";

std::string member(const Value& answer, std::string_view path_a, std::string_view path_b = {}) {
  const Value* at = answer.as_object().find(path_a);
  if (at != nullptr && !path_b.empty()) at = at->is_object() ? at->as_object().find(path_b) : nullptr;
  return at == nullptr ? "<none>" : orvex_json::to_string(*at);
}

class DevTestTest : public ::testing::Test {
 protected:
  DevTestTest() {
    ::setenv("VAVOVEZ_ER_APPS_DIR", (root_ / "apps").c_str(), 1);
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    fs::create_directories(root_ / "apps");
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "tmp");
  }

  // The Markdown example installed with its kit, as a package folder made by the kit has it.
  fs::path markdown() {
    const fs::path folder = root_ / "apps/markdown";
    fs::copy(kExamples / "markdown", folder, fs::copy_options::recursive);
    EXPECT_TRUE(dev_kit::write_kit(folder));
    return folder;
  }

  fs::path package(std::string_view id, std::string_view test) {
    const fs::path folder = root_ / "apps" / id;
    orvex_testing::write_file(folder / "manifest.json", R"({"id": ")" + std::string(id) + R"("})");
    orvex_testing::write_file(folder / "main.ts", "app.define({});\n");
    if (!test.empty()) orvex_testing::write_file(folder / "main.test.ts", test);
    return folder;
  }

  void deno_on_path() {
    ::setenv("PATH", (fs::path(ORVEX_DENO).parent_path().string() + ":" + path_).c_str(), 1);
  }

  Value test(std::string id) {
    auto answer = orvex_engine::block_on(engine_, test_with(std::move(id)));
    EXPECT_TRUE(answer) << answer.error().code << ": " << answer.error().message;
    return answer ? *answer : Value();
  }

  // Kit folders left in the temporary folder.
  std::size_t kits() const {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(root_ / "tmp")) {
      if (entry.path().filename().string().starts_with("orvex-kit-")) ++count;
    }
    return count;
  }

  orvex_testing::SavedEnv saved_{"VAVOVEZ_ER_APPS_DIR", "HOME", "TMPDIR", "PATH"};
  std::string path_ = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  orvex_testing::TempDir dir_{"orvex-dev-test"};
  fs::path root_ = fs::canonical(dir_.path());
  orvex_engine::Engine engine_{2};
};

TEST_F(DevTestTest, TheExamplePassesItsTestsAndTheApiCheckAndTheKitFolderGoes) {
  deno_on_path();
  const fs::path folder = markdown();
  const Value answer = test("markdown");
  EXPECT_EQ(member(answer, "ok"), "true") << orvex_json::to_string(answer);
  EXPECT_EQ(member(answer, "folder"), orvex_json::to_string(Value(folder.string())));
  EXPECT_EQ(member(answer, "deno"), orvex_json::to_string(Value(ORVEX_DENO)));
  EXPECT_EQ(member(answer, "tests", "exitCode"), "0");
  EXPECT_EQ(member(answer, "api", "exitCode"), "0") << member(answer, "api", "output");
  EXPECT_EQ(member(answer, "say"), R"("The package's tests and API check pass.")");
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer.as_object()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "folder", "deno", "tests", "api", "say"}));
  EXPECT_EQ(kits(), 0u);
}

TEST_F(DevTestTest, AFailingTestAndAPackageWithoutTests) {
  deno_on_path();
  package("failing", "Deno.test(\"breaks\", () => { throw new Error(\"broken on purpose\"); });\n");
  const Value failed = test("failing");
  EXPECT_EQ(member(failed, "ok"), "false");
  EXPECT_EQ(member(failed, "tests", "ok"), "false");
  EXPECT_EQ(member(failed, "tests", "exitCode"), "1");
  EXPECT_NE(member(failed, "tests", "output").find("broken on purpose"), std::string::npos);
  EXPECT_EQ(member(failed, "say"),
            R"("Something failed: read `tests.output` and `api.output`, fix it, save, and run the tests again.")");

  // Without main.test.ts the API check still runs, and alone decides.
  package("untested", "");
  const Value untested = test("untested");
  EXPECT_EQ(member(untested, "tests"), R"({"ok":true,"skipped":"no main.test.ts"})");
  EXPECT_EQ(member(untested, "ok"), member(untested, "api", "ok"));
  EXPECT_NE(member(untested, "api", "output"), "<none>");
  EXPECT_EQ(kits(), 0u);
}

TEST_F(DevTestTest, DenoOnlyInTheHomeFoldersDenoBinStillRunsBoth) {
  ::setenv("PATH", "/usr/bin:/bin", 1);
  fs::create_directories(root_ / "home/.deno/bin");
  fs::create_symlink(ORVEX_DENO, root_ / "home/.deno/bin/deno");
  markdown();
  const Value answer = test("markdown");
  EXPECT_EQ(member(answer, "deno"), orvex_json::to_string(Value((root_ / "home/.deno/bin/deno").string())));
  EXPECT_EQ(member(answer, "tests", "ok"), "true") << member(answer, "tests", "output");
  // The check script requires deno: it found it first on its PATH.
  EXPECT_EQ(member(answer, "api", "ok"), "true") << member(answer, "api", "output");
}

TEST_F(DevTestTest, WithoutDenoNothingRunsAndAnUnknownPackageIsNotFound) {
  ::setenv("PATH", (root_ / "nothing").c_str(), 1);
  const fs::path folder = package("pkg", "Deno.test(\"x\", () => {});\n");
  const auto missing = orvex_engine::block_on(engine_, test_with("pkg"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(orvex_json::to_string(*missing),
            R"({"ok":false,"missing":"deno","install":"npm install -g deno","otherwise":null,"folder":)" +
                orvex_json::to_string(Value(folder.string())) +
                R"(,"say":"The package's tests need Deno, which is not installed. Install it with `npm install -g deno`, then run the tests again."})");
  EXPECT_EQ(kits(), 0u);

  for (const char* id : {"nobody", "../apps/pkg"}) {
    const auto unknown = orvex_engine::block_on(engine_, test_with(id));
    ASSERT_FALSE(unknown) << id;
    EXPECT_EQ(unknown.error().code, "not_found");
    EXPECT_EQ(unknown.error().message, "no package " + std::string(id) + " at " + (root_ / "apps" / id).string());
  }
}

TEST_F(DevTestTest, OneRunAnswersTheExitTheSignalTheTailAndAnEnvironmentWithoutSecrets) {
  orvex_testing::SavedEnv secrets{"VAVOVEZ_ER_TOKEN", "OPENAI_API_KEY", "LC_ALL"};
  ::setenv("VAVOVEZ_ER_TOKEN", "port-token-secret", 1);
  ::setenv("OPENAI_API_KEY", "sk-provider-secret", 1);
  ::setenv("LC_ALL", "C.UTF-8", 1);
  const fs::path tools = root_ / "tools";
  const fs::path deno = tools / "deno";
  orvex_testing::write_file(deno, "#!/bin/sh\neval \"$1\"\n");
  ::chmod(deno.c_str(), 0755);

  struct Case {
    const char* script;
    const char* answer;  // the answer, or a prefix of it
  };
  const Case cases[] = {
      {"echo out; echo err >&2; exit 3", R"({"ok":false,"exitCode":3,"output":"out\nerr\n"})"},
      {"exit 0", R"({"ok":true,"exitCode":0,"output":""})"},
      {"kill -9 $$", R"({"ok":false,"exitCode":null,"output":"")"},
      // Each byte that is no UTF-8 becomes one U+FFFD.
      {"printf 'bad \\377\\376 bytes'", "{\"ok\":true,\"exitCode\":0,\"output\":\"bad \uFFFD\uFFFD bytes\"}"},
  };
  for (const Case& c : cases) {
    const Value answer = orvex_engine::block_on(engine_, run(root_, deno, deno.string(), {c.script}, {}));
    const std::string shown = orvex_json::to_string(answer);
    EXPECT_TRUE(shown.starts_with(c.answer)) << c.script << "\n  " << shown;
  }

  // 10,000 bytes: the tail, ending with standard error, after "…".
  const Value flood = orvex_engine::block_on(
      engine_, run(root_, deno, deno.string(), {"head -c 7000 /dev/zero | tr '\\0' o; head -c 3000 /dev/zero | tr '\\0' e >&2"}, {}));
  const std::string output = flood.as_object().find("output")->as_string();
  EXPECT_EQ(output, "\u2026" + std::string(3000, 'o') + std::string(3000, 'e'));

  // The child's environment: its PATH starts with the tool's folder; no secret of this process.
  const Value env = orvex_engine::block_on(engine_, run(root_, deno, "env", {}, {{"EXTRA", "1"}, {"NO_COLOR", "0"}}));
  const std::string lines = env.as_object().find("output")->as_string();
  EXPECT_TRUE(lines.find("PATH=" + tools.string() + ":") != std::string::npos) << lines;
  for (const char* wanted : {"HOME=", "LC_ALL=C.UTF-8", "DENO_NO_UPDATE_CHECK=1", "EXTRA=1", "NO_COLOR=0"}) {
    EXPECT_NE(lines.find(wanted), std::string::npos) << wanted << "\n" << lines;
  }
  EXPECT_EQ(lines.find("secret"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("VAVOVEZ_ER_TOKEN"), std::string::npos) << lines;
  // The extra pairs come after ours and replace them.
  EXPECT_EQ(lines.find("NO_COLOR=1"), std::string::npos) << lines;

  // Past the limit: stopped with its group; a program that cannot start.
  const Value stopped = orvex_engine::block_on(
      engine_, run(root_, deno, deno.string(), {"exec sleep 1000"}, {}, std::chrono::milliseconds(0)));
  EXPECT_EQ(orvex_json::to_string(stopped), R"({"ok":false,"error":"stopped after 0s"})");
  const Value absent = orvex_engine::block_on(engine_, run(root_, deno, "no-such-orvex-program", {}, {}));
  EXPECT_EQ(orvex_json::to_string(absent), R"({"ok":false,"error":"no-such-orvex-program did not run: No such file or directory"})");
}

TEST_F(DevTestTest, TheApiCheckRunsAgainstAPrivateKitOfItsOwnThatGoesAfterwards) {
  // Stand-ins on the tool's folder, which comes first on the children's PATH: "bash" shows the
  // kit folder's permission bits, its settings and arguments while it runs.
  const fs::path tools = root_ / "tools";
  orvex_testing::write_file(tools / "deno", "#!/bin/sh\necho \"deno $*\"\n");
  orvex_testing::write_file(tools / "bash", "#!/bin/sh\nkit=${ORVEX_RUNTIME_DIR%/runtime}\n"
                                            "stat -c %a \"$kit\"; echo \"$ORVEX_REQUIRE_JS_CHECKS $2\"; "
                                            "test \"$1\" = \"$kit/scripts/check-package-api.sh\" && test -x \"$1\"\n");
  ::chmod((tools / "deno").c_str(), 0755);
  ::chmod((tools / "bash").c_str(), 0755);
  const fs::path folder = package("pkg", "Deno.test(\"x\", () => {});\n");
  const auto answer = orvex_engine::block_on(engine_, run_checks(folder, tools / "deno"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(member(*answer, "tests"), R"({"ok":true,"exitCode":0,"output":"deno test --allow-read=)" + folder.string() +
                                          R"( --no-lock main.test.ts\n"})");
  EXPECT_EQ(member(*answer, "api"), R"({"ok":true,"exitCode":0,"output":"700\n1 )" + folder.string() + R"(\n"})");
  EXPECT_EQ(member(*answer, "ok"), "true");
  EXPECT_EQ(kits(), 0u);
}

TEST(DevTestTail, ShortTextsStayWholeLongOnesKeepTheirEndFromACharacterBoundary) {
  EXPECT_EQ(tail(std::string(6000, 'a')), std::string(6000, 'a'));
  EXPECT_EQ(tail("b" + std::string(6000, 'a')), "\u2026" + std::string(6000, 'a'));
  std::string accents;
  for (int i = 0; i < 3000; ++i) accents += "\u00e9";
  // The cut falls inside the first "é": it starts at the next character.
  EXPECT_EQ(tail("a" + accents + "b"), "\u2026" + accents.substr(2) + "b");
  EXPECT_EQ(tail("ab" + accents), "\u2026" + accents);
}

TEST(DevTestFindDeno, PathEntriesInOrderThenTheHomeFolder) {
  orvex_testing::TempDir dir{"orvex-find-deno"};
  const fs::path a = dir.path() / "a";
  const fs::path b = dir.path() / "b";
  const fs::path home = dir.path() / "home";
  fs::create_directories(a / "deno");  // a folder named deno is no program
  orvex_testing::write_file(b / "deno", "");
  orvex_testing::write_file(home / ".deno/bin/deno", "");
  fs::create_directories(dir.path() / "c");
  fs::create_symlink(b / "deno", dir.path() / "c/deno");
  const std::string path = a.string() + ":" + b.string();
  EXPECT_EQ(find_deno_in(path, home.string()), b / "deno");
  EXPECT_EQ(find_deno_in((dir.path() / "c").string() + ":" + b.string(), home.string()), dir.path() / "c/deno");
  EXPECT_EQ(find_deno_in(a.string(), home.string()), home / ".deno/bin/deno");
  EXPECT_EQ(find_deno_in(std::nullopt, home.string()), home / ".deno/bin/deno");
  EXPECT_EQ(find_deno_in(a.string(), std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace orvex_apps::dev_test
