// Which variables a package may hand the programs it runs, and which binary a program name stands
// for: the system folders (only while root owns them and nobody else may write them) or a declared
// tool's install, never a search path.
#include "desktop/app-host/exec_policy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "desktop/tools/tests/fixtures.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"

namespace orvex_app_host::exec_policy {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

constexpr std::string_view kLookupLine =
    "exec refused: opts.env may not set \"Path\", which changes which program or library runs or makes it run "
    "injected code. Orvex runs the allowed program from its own trusted folders (/usr/bin:/bin:/usr/sbin:/sbin)";
constexpr std::string_view kNotAllowedLine =
    "exec refused: opts.env may not set \"lang\". A package may set LANG, LANGUAGE, NO_COLOR, FORCE_COLOR, CLICOLOR, "
    "COLUMNS, LINES, LC_* and its own variables named ORVEX_APP_<NAME> (letters, digits and _)";

// The refusal's code and the name it quotes, or "ok".
std::string verdict(const std::map<std::string, std::string>& variables) {
  auto checked = check_env(variables);
  if (checked) return "ok";
  const std::string& message = checked.error().message;
  const std::size_t open = message.find('"');
  const std::size_t close = message.find('"', open + 1);
  return checked.error().code + " " + message.substr(open, close - open + 1);
}

TEST(CheckEnv, NamesAreUpperCasedForTheLookupTableButAllowedOnlyAsWritten) {
  struct Case {
    std::map<std::string, std::string> variables;
    std::string verdict;
  };
  const Case cases[] = {
      {{}, "ok"},
      {{{"LANG", "C"}, {"LANGUAGE", "en"}, {"NO_COLOR", "1"}, {"FORCE_COLOR", "1"}, {"CLICOLOR", "1"},
        {"COLUMNS", "80"}, {"LINES", "24"}},
       "ok"},
      {{{"LC_ALL", "C"}, {"LC_", ""}, {"ORVEX_APP_X", "1"}, {"ORVEX_APP_PATH", "/x"}}, "ok"},
      // Lookup variables, whatever their case, and every name of a refused family.
      {{{"Path", "/tmp"}}, "exec_env_lookup \"Path\""},
      {{{"home", "/tmp"}}, "exec_env_lookup \"home\""},
      {{{"ZDOTDIR", "/tmp"}}, "exec_env_lookup \"ZDOTDIR\""},
      {{{"ld_preload", "x.so"}}, "exec_env_lookup \"ld_preload\""},
      {{{"LD_", ""}}, "exec_env_lookup \"LD_\""},
      {{{"PYTHONSTARTUP", "x"}}, "exec_env_lookup \"PYTHONSTARTUP\""},
      {{{"PYTHON", "x"}}, "exec_env_lookup \"PYTHON\""},
      {{{"Git_Dir", "x"}}, "exec_env_lookup \"Git_Dir\""},
      {{{"BASH_FUNC_ls%%", "() { :; }"}}, "exec_env_lookup \"BASH_FUNC_ls%%\""},
      {{{"NPM_CONFIG_PREFIX", "x"}}, "exec_env_lookup \"NPM_CONFIG_PREFIX\""},
      // The allowlist is case-sensitive and takes letters, digits and "_" only.
      {{{"lang", "C"}}, "exec_env_not_allowed \"lang\""},
      {{{"ORVEX_APP_", "1"}}, "exec_env_not_allowed \"ORVEX_APP_\""},
      {{{"ORVEX_APP_A-B", "1"}}, "exec_env_not_allowed \"ORVEX_APP_A-B\""},
      {{{"LC_ALL=C", "1"}}, "exec_env_not_allowed \"LC_ALL=C\""},
      {{{"ORVEX_TOKEN", "1"}}, "exec_env_not_allowed \"ORVEX_TOKEN\""},
      // The names are tested in byte order: A_B comes before PATH.
      {{{"PATH", "/tmp"}, {"A_B", "1"}}, "exec_env_not_allowed \"A_B\""},
      {{{"LANG", "C"}, {"LD_LIBRARY_PATH", "/tmp"}, {"zz", "1"}}, "exec_env_lookup \"LD_LIBRARY_PATH\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verdict);
    EXPECT_EQ(verdict(c.variables), c.verdict);
  }
  EXPECT_EQ(check_env({{"Path", "/tmp"}}).error().message, kLookupLine);
  EXPECT_EQ(check_env({{"lang", "C"}}).error().message, kNotAllowedLine);
}

TEST(ResolveProgram, OnlyBareNamesAreLookedUp) {
  for (const std::string& name : {""s, "."s, ".."s, "./tool"s, "/tmp/git"s, "bin/sh"s, "s\0h"s}) {
    SCOPED_TRACE(name);
    auto resolved = resolve_program(name);
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().code, kProgramPath);
  }
  EXPECT_EQ(resolve_program("/tmp/git").error().message,
            "exec refused: the program must be a bare name such as \"git\", not \"/tmp/git\". Orvex chooses the "
            "binary from its trusted folders (/usr/bin:/bin:/usr/sbin:/sbin)");
  EXPECT_EQ(resolve_program("sh"), fs::path("/usr/bin/sh"));
}

TEST(ResolveProgram, AProgramOnlyOnTheSearchPathIsNotFound) {
  orvex_testing::SavedEnv saved{"PATH"};
  orvex_testing::TempDir dir;
  const fs::path program = dir.path() / "orvex-probe-only-here";
  orvex_testing::write_file(program, "#!/bin/sh\necho hi\n");
  fs::permissions(program, fs::perms::owner_all);
  ::setenv("PATH", (dir.path().string() + ":" + ::getenv("PATH")).c_str(), 1);

  auto resolved = resolve_program("orvex-probe-only-here");
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error().code, kProgramNotFound);
  EXPECT_EQ(resolved.error().message,
            "exec refused: \"orvex-probe-only-here\" is not installed in Orvex's trusted program folders "
            "(/usr/bin:/bin:/usr/sbin:/sbin). Orvex never looks a program up in PATH");
}

TEST(TrustedFolder, RootOwnedAndWritableByItsOwnerAlone) {
  EXPECT_TRUE(is_trusted_folder("/usr/bin"));
  EXPECT_TRUE(is_trusted_folder("/bin"));  // a link to /usr/bin on merged systems
  orvex_testing::TempDir dir;
  EXPECT_FALSE(is_trusted_folder(dir.path() / "missing"));
  orvex_testing::write_file(dir.path() / "file", "x");
  EXPECT_FALSE(is_trusted_folder(dir.path() / "file"));
  for (const mode_t mode : {0755, 0775, 0757, 0777}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(dir.path().c_str(), mode), 0);
    // A folder of ours is root's only when the test runs as root.
    EXPECT_EQ(is_trusted_folder(dir.path()), mode == 0755 && ::geteuid() == 0);
  }
}

TEST(ResolveDeclared, ADeclaredToolsProgramComesFromItsInstall) {
  orvex_testing::TempDir dir;
  orvex_testing::SavedEnv saved{"ORVEX_TOOLS_DIR"};
  ::setenv("ORVEX_TOOLS_DIR", dir.path().c_str(), 1);
  const fs::path install = orvex_tools::testing::write_install(
      dir.path(), orvex_tools::testing::receipt("orvextool", "1.2.3", {{"orvextool", "bin/orvextool"}}));
  const std::map<std::string, std::string> declared = {{"orvextool", "^1.0.0"}};

  EXPECT_EQ(resolve_declared(dir.path(), declared, "orvextool"), install / "files" / "bin" / "orvextool");
  // Names no declared tool provides, or that are paths, are left to the system folders.
  EXPECT_EQ(resolve_declared(dir.path(), declared, "sh"), std::nullopt);
  EXPECT_EQ(resolve_declared(dir.path(), declared, "./orvextool"), std::nullopt);
  EXPECT_EQ(resolve_declared(dir.path(), {}, "orvextool"), std::nullopt);
  // A declared tool with no install in range cannot run.
  auto missing = resolve_declared(dir.path(), {{"orvextool", "^2.0.0"}}, "orvextool");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "tool_missing");
}

}  // namespace
}  // namespace orvex_app_host::exec_policy
