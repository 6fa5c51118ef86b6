#include "desktop/tools/installed.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop/tools/paths.h"
#include "libs/platform/json/codec.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"

namespace orvex_tools::installed {
namespace {

namespace fs = std::filesystem;
using orvex_testing::TempDir;

// The architecture key this build does not have, for installs of the other machine.
std::string other_arch() { return registry::this_arch() == "linux-x64" ? "linux-arm64" : "linux-x64"; }

struct Setup {
  std::string id;
  std::string version;
  std::string arch;  // empty: the older layout, the receipt in the version folder itself
  std::map<std::string, std::string> programs;
  bool write_programs = true;  // make a file at every program path
};

Receipt receipt_for(const Setup& s) {
  Receipt r;
  r.id = s.id;
  r.version = s.version;
  r.arch = s.arch.empty() ? std::string(registry::this_arch()) : s.arch;
  r.url = "https://example.org/" + s.id + "-" + s.version + ".tar.gz";
  r.sha256 = std::string(64, 'a');
  r.size = 1024;
  r.programs = s.programs;
  r.licence = "MIT";
  r.source = "https://example.org/" + s.id;
  r.installed_at = "2026-10-16T00:00:00Z";
  r.requested_by = "console";
  return r;
}

fs::path folder_of(const fs::path& tools, const Setup& s) {
  return s.arch.empty() ? tools / s.id / s.version : paths::version_dir(tools, s.id, s.version, s.arch);
}

// Writes an install as the install pipeline leaves it: receipt.json, NOTICE and the program files.
fs::path install(const fs::path& tools, const Setup& s) {
  const fs::path folder = folder_of(tools, s);
  orvex_testing::write_file(folder / "receipt.json", orvex_json::to_json(receipt_for(s)));
  orvex_testing::write_file(folder / "NOTICE", s.id + " " + s.version + "\n");
  if (s.write_programs) {
    for (const auto& [name, path] : s.programs) orvex_testing::write_file(folder / "files" / path, "#!/bin/sh\n");
  }
  return folder;
}

std::vector<std::string> listed(const std::vector<Installed>& installs) {
  std::vector<std::string> out;
  for (const Installed& i : installs) out.push_back(i.receipt.version + " " + i.receipt.arch);
  return out;
}

TEST(ToolsFolder, ComesFromTheVariableOrTheHomeFolder) {
  struct Case {
    std::optional<std::string_view> variable, home;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "/home/p", "/home/p/.orvex-desktop/tools"},
      {"", "/home/p", "/home/p/.orvex-desktop/tools"},  // empty is as if unset
      {"/srv/test-tools", "/home/p", "/srv/test-tools"},
      {"rel/../odd/", "/home/p", "rel/../odd/"},  // taken exactly as given
      {std::nullopt, std::nullopt, "./.orvex-desktop/tools"},
      {"", std::nullopt, "./.orvex-desktop/tools"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(paths::tools_dir_from(c.variable, c.home).string(), c.expected)
        << c.variable.value_or("(unset)") << " / " << c.home.value_or("(unset)");
  }
}

TEST(ToolsFolder, ReadsTheEnvironment) {
  orvex_testing::SavedEnv saved{"ORVEX_TOOLS_DIR", "HOME"};
  ::setenv("HOME", "/home/someone", 1);
  ::unsetenv("ORVEX_TOOLS_DIR");
  EXPECT_EQ(paths::tools_dir(), fs::path("/home/someone/.orvex-desktop/tools"));
  ::setenv("ORVEX_TOOLS_DIR", "/srv/instance-tools", 1);
  EXPECT_EQ(paths::tools_dir(), fs::path("/srv/instance-tools"));
  ::unsetenv("HOME");
  ::setenv("ORVEX_TOOLS_DIR", "", 1);
  EXPECT_EQ(paths::tools_dir(), fs::path("./.orvex-desktop/tools"));
}

TEST(InstalledTools, BothLayoutsListNewestFirstThisMachineFirst) {
  TempDir tmp;
  const fs::path tools = tmp.path();
  const std::string here(registry::this_arch());
  install(tools, {"jq", "1.7.1", "", {{"jq", "jq"}}});
  install(tools, {"jq", "1.9.0", here, {{"jq", "jq"}}});
  install(tools, {"jq", "1.10.0", other_arch(), {{"jq", "jq"}}});
  install(tools, {"jq", "1.10.0", here, {{"jq", "jq"}}});
  install(tools, {"jq", "1.8.2", here, {{"jq", "jq"}}});

  const auto found = versions(tools, "jq");
  EXPECT_EQ(listed(found), (std::vector<std::string>{"1.10.0 " + here, "1.10.0 " + other_arch(), "1.9.0 " + here,
                                                     "1.8.2 " + here, "1.7.1 " + here}));
  ASSERT_EQ(found.size(), 5u);
  EXPECT_EQ(found.front().folder, paths::version_dir(tools, "jq", "1.10.0", here));
  EXPECT_EQ(found.back().folder, tools / "jq" / "1.7.1");
  EXPECT_EQ(found.back().notice(), "jq 1.7.1\n");
  EXPECT_TRUE(versions(tools, "ripgrep").empty());
  EXPECT_TRUE(versions(tmp.path() / "missing", "jq").empty());
}

// Listings are kept between calls; every change below a tool's folder shows at the next call,
// whoever makes it: an install beside the others, a receipt rewritten in place or replaced by a
// rename, a removed version, a renamed tool folder, and the folder made anew.
TEST(InstalledTools, ListingsFollowEveryChangeOfTheFolder) {
  TempDir tmp;
  const fs::path tools = tmp.path();
  const std::string here(registry::this_arch());
  install(tools, {"jq", "1.7.1", here, {{"jq", "jq"}}});
  EXPECT_EQ(listed(versions(tools, "jq")), (std::vector<std::string>{"1.7.1 " + here}));

  const fs::path newer = install(tools, {"jq", "1.8.2", here, {{"jq", "jq"}}});
  EXPECT_EQ(listed(versions(tools, "jq")), (std::vector<std::string>{"1.8.2 " + here, "1.7.1 " + here}));

  // Rewritten in place: now another tool's receipt, so the install is gone.
  orvex_testing::write_file(newer / "receipt.json", orvex_json::to_json(receipt_for({"yq", "1.8.2", here, {}})));
  EXPECT_EQ(listed(versions(tools, "jq")), (std::vector<std::string>{"1.7.1 " + here}));
  // Replaced by a rename, as an installer writes it.
  orvex_testing::write_file(newer / "receipt.new", orvex_json::to_json(receipt_for({"jq", "1.8.2", here, {}})));
  fs::rename(newer / "receipt.new", newer / "receipt.json");
  EXPECT_EQ(listed(versions(tools, "jq")).size(), 2u);

  fs::remove_all(tools / "jq" / "1.7.1");
  EXPECT_EQ(listed(versions(tools, "jq")), (std::vector<std::string>{"1.8.2 " + here}));

  fs::rename(tools / "jq", tools / "jq-old");
  EXPECT_TRUE(versions(tools, "jq").empty());
  install(tools, {"jq", "1.9.0", "", {{"jq", "jq"}}});
  EXPECT_EQ(listed(versions(tools, "jq")), (std::vector<std::string>{"1.9.0 " + here}));
  fs::remove_all(tools / "jq");
  fs::rename(tools / "jq-old", tools / "jq");
  EXPECT_EQ(listed(versions(tools, "jq")), (std::vector<std::string>{"1.8.2 " + here}));

  // The whole tools folder moved away and another put in its place.
  fs::rename(tools, tmp.path().parent_path() / (tmp.path().filename().string() + "-moved"));
  install(tools, {"jq", "2.0.0", here, {{"jq", "jq"}}});
  EXPECT_EQ(listed(versions(tools, "jq")), (std::vector<std::string>{"2.0.0 " + here}));
  fs::remove_all(tmp.path().parent_path() / (tmp.path().filename().string() + "-moved"));
}

TEST(InstalledTools, InstallsWithoutAMatchingReceiptAreInvisible) {
  struct Case {
    std::string name;
    std::optional<std::string> receipt;  // none: no receipt file at all
  };
  const std::string good = orvex_json::to_json(receipt_for({"jq", "1.8.2", "linux-x64", {{"jq", "jq"}}}));
  auto replaced = [&](std::string from, std::string to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::vector<Case> cases = {
      {"no receipt", std::nullopt},
      {"another tool's id", replaced(R"("id":"jq")", R"("id":"yq")")},
      {"a two-number version", replaced(R"("version":"1.8.2")", R"("version":"1.8")")},
      {"a version that is no version", replaced(R"("version":"1.8.2")", R"("version":"latest")")},
      {"a required key missing", replaced(R"(,"requestedBy":"console")", "")},
      {"a key of the wrong type", replaced(R"("size":1024)", R"("size":"1024")")},
      {"not JSON", "receipt"},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    const fs::path folder = paths::version_dir(tmp.path(), "jq", "1.8.2", "linux-x64");
    fs::create_directories(folder / "files");
    if (c.receipt) orvex_testing::write_file(folder / "receipt.json", *c.receipt);
    EXPECT_FALSE(read_install(folder, "jq")) << c.name;
    EXPECT_TRUE(versions(tmp.path(), "jq").empty()) << c.name;
    EXPECT_TRUE(ids(tmp.path()).empty()) << c.name;
  }
  TempDir tmp;
  const fs::path folder = paths::version_dir(tmp.path(), "jq", "1.8.2", "linux-x64");
  orvex_testing::write_file(folder / "receipt.json", replaced(R"("id":"jq")", R"("extra":[1,2],"id":"jq")"));
  EXPECT_TRUE(read_install(folder, "jq")) << "a key the receipt does not know is ignored";
}

TEST(InstalledTools, IdsAreToolFoldersWithAnInstall) {
  TempDir tmp;
  const fs::path tools = tmp.path();
  install(tools, {"uv", "0.13.1", "linux-x64", {{"uv", "uv"}}});
  install(tools, {"jq", "1.7.1", "", {{"jq", "jq"}}});
  // Folders that would read as installs were their names tools.
  install(tools, {".staging", "1.0.0", "", {{"x", "x"}}});
  install(tools, {".hidden", "1.0.0", "linux-x64", {{"x", "x"}}});
  install(tools, {"registry", "1.0.0", "", {{"x", "x"}}});
  orvex_testing::write_file(tools / "state.json", R"({"lastSerial": 3})");
  fs::create_directories(tools / "empty" / "1.0.0" / "linux-x64");
  EXPECT_EQ(ids(tools), (std::vector<std::string>{"jq", "uv"}));
  EXPECT_TRUE(ids(tools / "missing").empty());
}

TEST(InstalledTools, ProgramPathsStayInsideTheFilesFolder) {
  TempDir tmp;
  const fs::path folder = install(tmp.path(), {"jq",
                                               "1.8.2",
                                               "linux-x64",
                                               {{"jq", "bin/jq"},
                                                {"up", "../escape"},
                                                {"abs", "/usr/bin/jq"},
                                                {"dot", "bin/./jq"},
                                                {"inner", "bin/../../jq"},
                                                {"trail", "bin/"}},
                                               false});
  const auto found = read_install(folder, "jq");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->program("jq"), folder / "files" / "bin/jq");
  for (std::string_view name : {"up", "abs", "dot", "inner", "trail", "absent"})
    EXPECT_EQ(found->program(name), std::nullopt) << name;
  fs::remove(folder / "NOTICE");
  EXPECT_EQ(found->notice(), std::nullopt);
}

TEST(InstalledTools, PickTakesTheNewestInRangeThatIsNotRevoked) {
  TempDir tmp;
  const fs::path tools = tmp.path();
  install(tools, {"jq", "1.7.1", "", {{"jq", "jq"}}});
  install(tools, {"jq", "1.8.2", "linux-x64", {{"jq", "jq"}}});
  const std::string hint = "; the person installs it with wm.tools.install(\"jq\") (or when adding the package)";

  struct Case {
    std::string range;
    std::optional<std::vector<registry::Revoked>> revoked;  // none: no registry
    std::string expected;                                   // the version, or "code: message"
  };
  const registry::Revoked r182{"jq", "1.8.2", "bad build"};
  const registry::Revoked r171{"jq", "1.7.1", "old"};
  const std::vector<Case> cases = {
      {"*", std::nullopt, "1.8.2"},
      {"*", std::vector<registry::Revoked>{}, "1.8.2"},
      {"*", std::vector{r182}, "1.7.1"},
      {"*", std::vector{registry::Revoked{"yq", "1.8.2", "another tool"}}, "1.8.2"},
      {"*", std::vector{registry::Revoked{"jq", "1.8", "not this text"}}, "1.8.2"},
      {"*", std::vector{r171, r182}, "tool_revoked: jq 1.8.2 is revoked (bad build); install a newer version with "
                                     "wm.tools.install"},
      {"<1.8", std::vector{r182}, "1.7.1"},
      {"<1.8", std::vector{r171}, "tool_revoked: jq 1.7.1 is revoked (old); install a newer version with "
                                  "wm.tools.install"},
      {"^2", std::nullopt, "tool_missing: jq is not installed in a version the package's range allows" + hint},
  };
  for (const Case& c : cases) {
    registry::Index index;
    if (c.revoked) index.revocations = *c.revoked;
    auto range = VersionRange::parse(c.range);
    ASSERT_TRUE(range) << c.range;
    auto got = pick(tools, c.revoked ? &index : nullptr, "jq", *range);
    EXPECT_EQ(got ? got->receipt.version : got.error().code + ": " + got.error().message, c.expected) << c.range;
  }
}

// What a resolution gave, in one line: "nothing", "path <absolute path>", or "code: message".
std::string outcome(const Result<std::optional<fs::path>>& got) {
  if (!got) return got.error().code + ": " + got.error().message;
  return *got ? "path " + (*got)->string() : "nothing";
}
std::string outcome(const Result<fs::path>& got) {
  if (!got) return got.error().code + ": " + got.error().message;
  return "path " + got->string();
}

std::string at(const fs::path& path) { return "path " + path.string(); }

std::string hint(std::string_view id) {
  return "; the person installs it with wm.tools.install(\"" + std::string(id) + "\") (or when adding the package)";
}

// A tools folder with the installs the resolution cases run against, and a registry that lists some
// of their tools.
class Resolution : public testing::Test {
 protected:
  void SetUp() override {
    const std::string here(registry::this_arch());
    uv = install(tools(), {"uv", "0.13.1", here, {{"uv", "uv-x/uv"}, {"uvx", "uv-x/uvx"}}});
    jq_new = install(tools(), {"jq", "1.8.2", here, {{"jq", "jq"}}});
    jq_old = install(tools(), {"jq", "1.7.1", "", {{"jq", "jq"}}});
    rg = install(tools(), {"ripgrep", "15.2.0", here, {{"rg", "ripgrep-15.2.0/rg"}}});
    own = install(tools(), {"own", "1.0.0", here, {{"own", "bin/own"}, {"extra", "bin/extra"}}});
    install(tools(), {"broken", "2.0.0", here, {{"broken", "broken"}}, false});
    fs::create_directories(tmp.path() / "broken" / "2.0.0" / here / "files");
    install(tools(), {"dirprog", "1.0.0", here, {{"dirprog", "dirprog"}}, false});
    fs::create_directories(tmp.path() / "dirprog" / "1.0.0" / here / "files" / "dirprog");
    install(tools(), {"escape", "1.0.0", here, {{"escape", "../escape"}}, false});
    orvex_testing::write_file(tmp.path() / "escape" / "1.0.0" / here / "escape", "#!/bin/sh\n");
    install(tools(), {"empty", "1.0.0", here, {}});
    shared_b = install(tools(), {"shared-b", "1.0.0", here, {{"shared", "shared"}}});
    shared_c = install(tools(), {"shared-c", "1.0.0", here, {{"shared", "shared"}}});
    // A folder under a built-in's id: built-ins are never looked for in the tools folder.
    install(tools(), {"ffmpeg", "9.0.0", here, {{"ffmpeg", "ffmpeg"}}});

    index.tools["uv"].programs = {"uv", "uvx"};
    index.tools["shared-a"].programs = {"shared-a", "shared"};  // listed, never installed
    index.revocations = {{"jq", "1.8.2", "bad build"}};
  }
  const fs::path& tools() const { return tmp.path(); }

  TempDir tmp;
  registry::Index index;
  fs::path uv, jq_new, jq_old, rg, own, shared_b, shared_c;
};

TEST_F(Resolution, ResolveProgramAsksTheFirstProvidingTool) {
  const std::string invalid_range = VersionRange::parse("banana").error().message;
  struct Case {
    std::string name;
    Declared declared;
    std::string program;
    bool with_registry;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a declared built-in", {{"ffmpeg", "*"}}, "ffmpeg", false, "path /usr/bin/ffmpeg"},
      {"a built-in's other program", {{"ffmpeg", "*"}}, "ffprobe", false, "nothing"},
      {"a built-in that is not declared", {{"jq", "*"}}, "ffprobe", false, "nothing"},
      {"no tool provides it", {{"jq", "*"}, {"uv", "*"}}, "curl", true, "nothing"},
      {"a second program from the receipts", {{"uv", "^0.13"}}, "uvx", false, at(uv / "files/uv-x/uvx")},
      {"a second program from the registry", {{"uv", "^0.13"}}, "uvx", true, at(uv / "files/uv-x/uvx")},
      {"the tool's own name", {{"jq", "*"}}, "jq", false, at(jq_new / "files/jq")},
      {"the package's range", {{"jq", "<1.8"}}, "jq", false, at(jq_old / "files/jq")},
      {"a revoked version passed over", {{"jq", "*"}}, "jq", true, at(jq_old / "files/jq")},
      {"no registry entry, own name", {{"own", "1.0.0"}}, "own", true, at(own / "files/bin/own")},
      {"no registry entry, receipt name", {{"own", "1.0.0"}}, "extra", true, at(own / "files/bin/extra")},
      {"the first of two installed providers", {{"shared-b", "*"}, {"shared-c", "*"}}, "shared", false,
       at(shared_b / "files/shared")},
      {"the first provider is missing", {{"shared-a", "*"}, {"shared-b", "*"}}, "shared", true,
       "tool_missing: shared-a is not installed in a version the package's range allows" + hint("shared-a")},
      {"nothing installed in range", {{"jq", "^2"}}, "jq", false,
       "tool_missing: jq is not installed in a version the package's range allows" + hint("jq")},
      {"a range that does not parse", {{"jq", "banana"}}, "jq", false, "invalid_args: " + invalid_range},
      {"a program file deleted", {{"broken", "*"}}, "broken", false,
       "tool_missing: broken is not installed in version 2.0.0" + hint("broken")},
      {"a folder where the program should be", {{"dirprog", "*"}}, "dirprog", false,
       "tool_missing: dirprog is not installed in version 1.0.0" + hint("dirprog")},
      {"a recorded path that escapes", {{"escape", "*"}}, "escape", false,
       "tool_missing: escape is not installed in version 1.0.0" + hint("escape")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(resolve_program(tools(), c.with_registry ? &index : nullptr, c.declared, c.program)),
              c.expected)
        << c.name;
  }
}

TEST_F(Resolution, PathForGivesADeclaredToolsProgram) {
  const std::string invalid_range = VersionRange::parse("banana").error().message;
  const Declared declared = {{"ffmpeg", "*"},  {"uv", "*"},      {"ripgrep", "15"}, {"broken", "*"},
                             {"empty", "*"},   {"jq", "banana"}, {"own", "^2"}};
  struct Case {
    std::string id;
    std::optional<std::string> program;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"yq", std::nullopt,
       "tool_unknown: yq is not in this package's \"tools\"; declare it there, with a version range, to run it or "
       "ask for its path"},
      {"ffmpeg", std::nullopt, "path /usr/bin/ffmpeg"},
      {"ffmpeg", "ffmpeg", "path /usr/bin/ffmpeg"},
      {"ffmpeg", "say \"hi\"", "tool_missing: ffmpeg is part of the system and has no program \"say \\\"hi\\\"\""},
      {"uv", std::nullopt, at(uv / "files/uv-x/uv")},
      {"uv", "uvx", at(uv / "files/uv-x/uvx")},
      {"uv", "pip", "tool_missing: uv 0.13.1 has no program \"pip\""},
      {"ripgrep", std::nullopt, at(rg / "files/ripgrep-15.2.0/rg")},
      {"broken", std::nullopt, "tool_missing: broken 2.0.0 has no program \"broken\""},
      {"empty", std::nullopt, "tool_missing: empty 1.0.0 has no program \"\""},
      {"jq", std::nullopt, "invalid_args: " + invalid_range},
      {"own", std::nullopt, "tool_missing: own is not installed in a version the package's range allows" + hint("own")},
  };
  for (const Case& c : cases) {
    auto program = c.program ? std::optional<std::string_view>(*c.program) : std::nullopt;
    EXPECT_EQ(outcome(path_for(tools(), &index, declared, c.id, program)), c.expected)
        << c.id << " " << c.program.value_or("(none)");
  }
}

// A tools folder given relative to the working folder still gives absolute paths: the program must
// not change with the folder a command later runs in.
TEST_F(Resolution, PathsAreAbsoluteForARelativeToolsFolder) {
  const fs::path relative = fs::relative(tools(), fs::current_path());
  ASSERT_TRUE(relative.is_relative());
  auto run = resolve_program(relative, nullptr, {{"jq", "<1.8"}}, "jq");
  ASSERT_TRUE(run && *run) << outcome(run);
  EXPECT_TRUE((*run)->is_absolute()) << (*run)->string();
  EXPECT_TRUE(fs::equivalent(**run, jq_old / "files/jq"));
  auto path = path_for(relative, nullptr, {{"uv", "*"}}, "uv", "uvx");
  ASSERT_TRUE(path) << outcome(path);
  EXPECT_TRUE(path->is_absolute()) << path->string();
  EXPECT_TRUE(fs::equivalent(*path, uv / "files/uv-x/uvx"));
}

}  // namespace
}  // namespace orvex_tools::installed
