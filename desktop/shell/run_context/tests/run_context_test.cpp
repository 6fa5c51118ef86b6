#include "desktop/shell/run_context/run_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop/wm-types/ipc_access.h"
#include "libs/platform/process/executable.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"

namespace orvex_desktop::run_context {
namespace {

namespace fs = std::filesystem;
using orvex_testing::TempDir;
using orvex_testing::write_file;

// A bundle's Resources beside its MacOS folder, or an install folder's share/orvex-desktop beside its
// bin folder; nothing else.
TEST(BundleResourcesDir, ABundlesResourcesOrAnInstallFoldersShare) {
  TempDir tmp;
  const fs::path contents = tmp.path() / "Orvex.app/Contents";
  fs::create_directories(contents / "MacOS");
  fs::create_directories(contents / "macos");
  fs::create_directories(contents / "bin");
  fs::create_directories(contents / "Resources");
  fs::create_directories(tmp.path() / "Bare.app/Contents/MacOS");
  const fs::path installed = tmp.path() / "orvex";
  fs::create_directories(installed / "bin");
  fs::create_directories(installed / "share/orvex-desktop");
  const struct {
    std::optional<fs::path> executable;
    std::optional<fs::path> resources;
  } cases[] = {
      {contents / "MacOS/orvex-desktop", contents / "Resources"},
      {contents / "macos/orvex-desktop", std::nullopt},
      {contents / "bin/orvex-desktop", std::nullopt},
      {tmp.path() / "Bare.app/Contents/MacOS/orvex-desktop", std::nullopt},  // no Resources folder
      {installed / "bin/orvex-desktop", installed / "share/orvex-desktop"},
      {fs::path("/orvex-desktop"), std::nullopt},
      {std::nullopt, std::nullopt},  // the executable's path could not be read
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bundle_resources_dir(c.executable), c.resources) << c.executable.value_or("<unreadable>");
  }
}

TEST(RunFilesRoots, TheVariableFirstThenTheFolderBesideTheExecutable) {
  const fs::path exe = "/opt/orvex/bin/orvex-desktop";
  const fs::path beside = "/opt/orvex/bin/orvex-desktop.runfiles";
  const std::string not_utf8 = "/tmp/\xff\xfe";
  const struct {
    std::optional<fs::path> executable;
    std::optional<std::string> variable;
    std::vector<fs::path> roots;
  } cases[] = {
      {exe, "/work/launcher.runfiles", {"/work/launcher.runfiles", beside}},
      {exe, std::nullopt, {beside}},
      {std::nullopt, "/work/launcher.runfiles", {"/work/launcher.runfiles"}},
      {std::nullopt, std::nullopt, {}},
      {exe, not_utf8, {beside}},
      {fs::path("/opt/orvex/bin") / not_utf8.substr(5), "/r", {"/r"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_files_roots(c.executable, c.variable), c.roots)
        << c.executable.value_or("<unreadable>") << " " << c.variable.value_or("<unset>");
  }
}

TEST(RunFilesRoots, TheProcessFormReadsTheVariableAndProcSelfExe) {
  orvex_testing::SavedEnv saved({"ORVEX_RUNFILES"});
  ::setenv("ORVEX_RUNFILES", "/work/launcher.runfiles", 1);
  const auto exe = orvex_process::own_executable();
  ASSERT_TRUE(exe);
  EXPECT_EQ(run_files_roots(), (std::vector<fs::path>{"/work/launcher.runfiles", *exe + ".runfiles"}));
  ::unsetenv("ORVEX_RUNFILES");
  EXPECT_EQ(run_files_roots(), (std::vector<fs::path>{*exe + ".runfiles"}));
}

// The places that may hold the configuration file and the frontend folder, in search order.
enum Place { Bundle, VariableRoot, ExecutableRoot, WorkingDir };
constexpr const char* kPlaceNames[] = {"bundle", "variable root", "executable root", "working dir"};

// A machine in a temp folder: the executable in `exe_folder` of an application bundle with a
// Resources folder, the run-files root the variable names, the one beside the executable, and a
// working directory.
struct Machine {
  TempDir tmp;
  fs::path exe;
  fs::path variable_root = tmp.path() / "launcher.runfiles";
  fs::path working_dir = tmp.path() / "cwd";

  explicit Machine(std::string_view exe_folder = "MacOS")
      : exe(tmp.path() / "Orvex.app/Contents" / exe_folder / "orvex-desktop") {
    fs::create_directories(resources());
    fs::create_directories(working_dir);
  }

  fs::path resources() const { return tmp.path() / "Orvex.app/Contents/Resources"; }
  fs::path config_path(Place p, std::string_view name = "orvex.conf.json") const {
    switch (p) {
      case Bundle: return resources() / name;
      case VariableRoot: return variable_root / "orvex/desktop/shell" / name;
      case ExecutableRoot: return fs::path(exe.string() + ".runfiles") / "orvex/desktop/shell" / name;
      case WorkingDir: return working_dir / name;
    }
    return {};
  }
  fs::path frontend_path(Place p) const {
    switch (p) {
      case Bundle: return resources() / "dist";
      case VariableRoot: return variable_root / "orvex/apps/desktop/orvex/frontend";
      case ExecutableRoot: return fs::path(exe.string() + ".runfiles") / "orvex/apps/desktop/orvex/frontend";
      case WorkingDir: return working_dir / "dist";
    }
    return {};
  }
  // A configuration naming its place as the product, and a frontend whose index page does.
  void put_config(Place p) { write_file(config_path(p), R"({"productName":")" + std::string(kPlaceNames[p]) + "\"}"); }
  void put_frontend(Place p) { write_file(frontend_path(p) / "index.entry.html", kPlaceNames[p]); }

  std::expected<RunContext, std::string> build(std::vector<std::string>& warnings,
                                               std::string_view name = "orvex.conf.json") const {
    return build_context(name, {exe, variable_root.string(), working_dir},
                         [&](std::string_view line) { warnings.emplace_back(line); });
  }
};

// The warning of a machine without a frontend folder, naming every place looked in, in order.
std::string no_frontend(const Machine& m, std::string_view exe_folder) {
  std::string places;
  for (Place p : {Bundle, VariableRoot, ExecutableRoot, WorkingDir}) {
    if (p == Bundle && exe_folder != "MacOS") continue;  // outside a bundle its place is not looked in
    if (!places.empty()) places += ", ";
    places += "\"" + m.frontend_path(p).string() + "\"";
  }
  return "[orvex-desktop] no frontend folder found (looked in " + places + "); the window will be blank";
}

TEST(BuildContext, TakesTheFirstPlaceInSearchOrder) {
  const struct {
    std::string_view exe_folder;
    std::set<Place> config_at;
    std::set<Place> frontend_at;
    Place config_from;
    std::optional<Place> frontend_from;
  } cases[] = {
      {"MacOS", {Bundle, VariableRoot, ExecutableRoot, WorkingDir}, {Bundle, VariableRoot, ExecutableRoot, WorkingDir},
       Bundle, Bundle},
      {"MacOS", {VariableRoot, ExecutableRoot, WorkingDir}, {VariableRoot, ExecutableRoot, WorkingDir},
       VariableRoot, VariableRoot},
      {"MacOS", {ExecutableRoot, WorkingDir}, {ExecutableRoot, WorkingDir}, ExecutableRoot, ExecutableRoot},
      {"MacOS", {WorkingDir}, {WorkingDir}, WorkingDir, WorkingDir},
      {"MacOS", {WorkingDir}, {Bundle}, WorkingDir, Bundle},
      {"MacOS", {ExecutableRoot}, {VariableRoot, WorkingDir}, ExecutableRoot, VariableRoot},
      {"MacOS", {Bundle}, {}, Bundle, std::nullopt},
      // Outside a "MacOS" folder the Resources folder beside it is no bundle's.
      {"bin", {Bundle, VariableRoot, WorkingDir}, {Bundle, WorkingDir}, VariableRoot, WorkingDir},
      {"bin", {Bundle, WorkingDir}, {Bundle}, WorkingDir, std::nullopt},
  };
  for (const auto& c : cases) {
    Machine m(c.exe_folder);
    for (Place p : c.config_at) m.put_config(p);
    for (Place p : c.frontend_at) m.put_frontend(p);
    std::vector<std::string> warnings;
    auto context = m.build(warnings);
    const std::string row = "row " + std::to_string(&c - cases);
    ASSERT_TRUE(context) << row << ": " << context.error();
    EXPECT_EQ(context->config.product_name, kPlaceNames[c.config_from]) << row;
    EXPECT_EQ(context->package.product_name, kPlaceNames[c.config_from]) << row;
    if (c.frontend_from) {
      const Asset index = context->assets->get("");
      EXPECT_EQ(index ? *index : "<none>", kPlaceNames[*c.frontend_from]) << row;
      EXPECT_EQ(warnings, std::vector<std::string>{}) << row;
    } else {
      EXPECT_NE(dynamic_cast<const EmptyAssets*>(context->assets.get()), nullptr) << row;
      EXPECT_EQ(warnings, std::vector<std::string>{no_frontend(m, c.exe_folder)}) << row;
    }
  }
}

TEST(BuildContext, FailsWhenTheConfigurationCannotBeHad) {
  struct File {
    Place place;
    const char* name;
    std::string content;  // "/" makes a folder
  };
  const struct {
    const char* wanted;
    std::vector<File> files;
    std::string error;  // "@" stands for the first file's path
  } cases[] = {
      {"orvex.conf.json", {},
       "orvex.conf.json not found: looked in the application bundle, the run-files tree and the working directory"},
      {"other.conf.json", {{Bundle, "orvex.conf.json", "{}"}, {WorkingDir, "orvex.conf.json", "{}"}},
       "other.conf.json not found: looked in the application bundle, the run-files tree and the working directory"},
      {"orvex.conf.json", {{WorkingDir, "orvex.conf.json", "/"}}, "cannot read @: Is a directory"},
      {"orvex.conf.json", {{WorkingDir, "orvex.conf.json", "{"}},
       "cannot parse @: EOF while parsing an object at line 1 column 1"},
      {"orvex.conf.json", {{WorkingDir, "orvex.conf.json", R"({"version": 1})"}},
       "cannot parse @: invalid type: integer `1`, expected a string at line 1 column 13"},
      // The first place found is the one read, even when a later one would do.
      {"orvex.conf.json", {{VariableRoot, "orvex.conf.json", "not json"}, {WorkingDir, "orvex.conf.json", "{}"}},
       "cannot parse @: expected ident at line 1 column 2"},
  };
  for (const auto& c : cases) {
    Machine m;
    for (const File& f : c.files) {
      const fs::path path = m.config_path(f.place, f.name);
      if (f.content == "/") {
        fs::create_directories(path);
      } else {
        write_file(path, f.content);
      }
    }
    std::string expected = c.error;
    if (auto at = expected.find('@'); at != std::string::npos) {
      expected.replace(at, 1, m.config_path(c.files[0].place, c.files[0].name).string());
    }
    std::vector<std::string> warnings;
    auto context = m.build(warnings, c.wanted);
    ASSERT_FALSE(context) << expected;
    EXPECT_EQ(context.error(), expected);
    EXPECT_EQ(warnings, std::vector<std::string>{});
  }
}

TEST(BuildContext, PackageInfoFromTheConfiguration) {
  const struct {
    const char* config;
    const char* product_name;
    SemanticVersion version;
    std::vector<std::string> warnings;
  } cases[] = {
      {"{}", "Orvex", {}, {}},
      {R"({"productName": "Orvex Beta", "version": "0.2.69"})", "Orvex Beta", {0, 2, 69, "", ""}, {}},
      {R"({"version": "1.2.3-beta.1+build.5"})", "Orvex", {1, 2, 3, "beta.1", "build.5"}, {}},
      {R"({"version": null})", "Orvex", {}, {}},
      {R"({"version": "1.2"})", "Orvex", {},
       {R"([orvex-desktop] version "1.2" is not a semantic version (expected MAJOR.MINOR.PATCH); using 0.0.0)"}},
      {R"({"version": "v1.2.3"})", "Orvex", {},
       {R"([orvex-desktop] version "v1.2.3" is not a semantic version )"
        R"((the major number "v1" is not a number); using 0.0.0)"}},
  };
  for (const auto& c : cases) {
    Machine m;
    write_file(m.config_path(WorkingDir), c.config);
    m.put_frontend(WorkingDir);
    std::vector<std::string> warnings;
    auto context = m.build(warnings);
    ASSERT_TRUE(context) << c.config << ": " << context.error();
    const PackageInfo& info = context->package;
    EXPECT_EQ(info.product_name, c.product_name) << c.config;
    EXPECT_EQ(info.version, c.version) << c.config;
    EXPECT_EQ(info.author, "") << c.config;
    EXPECT_EQ(info.description, "") << c.config;
    EXPECT_EQ(info.program, "orvex-desktop") << c.config;
    EXPECT_EQ(warnings, c.warnings) << c.config;
  }
}

TEST(BuildContext, AllowsTheShellsCommandsOnTheirIpcClassesPages) {
  Machine m;
  m.put_config(WorkingDir);
  std::vector<std::string> warnings;
  auto context = m.build(warnings);
  ASSERT_TRUE(context) << context.error();
  std::vector<std::string> commands;
  for (const Capability& capability : context->capabilities) {
    commands.push_back(capability.command);
    const auto globs = orvex_wm_types::ipc_access::webview_globs(capability.command);
    EXPECT_EQ(capability.webview_globs, std::vector<std::string>(globs.begin(), globs.end())) << capability.command;
  }
  EXPECT_EQ(commands, (std::vector<std::string>{"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit",
                                                "plugin:event|emit_to", "plugin:opener|open_path",
                                                "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir"}));
  // Opening a link is a window command, so window content pages may send it; revealing a file is not.
  auto allowed = [&](std::string_view command, std::string_view glob) {
    for (const Capability& c : context->capabilities) {
      if (c.command == command) return std::ranges::find(c.webview_globs, glob) != c.webview_globs.end();
    }
    return false;
  };
  EXPECT_TRUE(allowed("plugin:opener|open_url", "wm-content-?*"));
  EXPECT_FALSE(allowed("plugin:opener|reveal_item_in_dir", "wm-content-?*"));
  EXPECT_TRUE(allowed("plugin:opener|reveal_item_in_dir", "host-ui"));
}

TEST(BuildContext, TheDevelopmentBuildFindsTheRepositorysConfiguration) {
  // The build links bin/orvex-desktop.runfiles/orvex to the source tree; the tests lie in bin too.
  const auto tests = orvex_process::own_executable();
  ASSERT_TRUE(tests);
  TempDir elsewhere;
  std::vector<std::string> warnings;
  auto context = build_context("orvex.conf.json",
                               {fs::path(*tests).parent_path() / "orvex-desktop", std::nullopt, elsewhere.path()},
                               [&](std::string_view line) { warnings.emplace_back(line); });
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(context->config.identifier, "com.orvex.desktop");
  EXPECT_EQ(context->package.product_name, "Orvex");
  EXPECT_EQ(context->package.version.to_string(), "0.2.69");
}

}  // namespace
}  // namespace orvex_desktop::run_context
