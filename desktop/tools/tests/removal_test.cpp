// Choosing and deleting installs over a real tools folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/tools/install.h"
#include "desktop/tools/tests/fixtures.h"
#include "desktop/tools/installed.h"
#include "desktop/tools/paths.h"
#include "desktop/tools/state.h"
#include "desktop/wm-types/tools.h"
#include "libs/platform/json/write.h"
#include "libs/testing/files.h"

namespace orvex_tools::install {
namespace {

namespace fs = std::filesystem;

class ToolRemoval : public ::testing::Test {
 protected:
  // An install with its receipt and one program; `arch` empty: the older layout T/ID/VERSION.
  fs::path put(std::string_view id, std::string_view version, std::string_view arch) {
    const installed::Receipt receipt = testing::receipt(
        id, version, {{std::string(id), "bin/" + std::string(id)}},
        arch.empty() ? std::string(registry::this_arch()) : std::string(arch));
    const fs::path folder =
        testing::write_install(tools_, receipt, {}, arch.empty() ? tools_ / id / version : fs::path());
    EXPECT_TRUE(state::add_dependant(tools_, id, version, "console"));
    return folder;
  }

  std::vector<std::string> installed_versions(std::string_view id) const {
    std::vector<std::string> out;
    for (const installed::Installed& install : installed::versions(tools_, id)) {
      out.push_back(install.receipt.version + "/" + install.receipt.arch);
    }
    return out;
  }

  orvex_testing::TempDir dir_;
  fs::path tools_ = dir_.path() / "tools";
};

// Every way a removal ends: what is selected, what is deleted, what stays and what state.json
// still records (a version stays recorded while one of its builds remains).
TEST_F(ToolRemoval, SelectsAndDeletes) {
  struct Case {
    std::string name;
    std::optional<std::string> version;
    // Keep only the selected installs of this architecture (a removal of one of two builds).
    std::optional<std::string> only_arch;
    std::vector<std::string> removed;
    std::vector<std::string> left;  // version/arch of the installs still read
    std::vector<std::string> recorded;  // versions state.json still names
    std::vector<std::string> gone_folders;
    std::vector<std::string> kept_folders;
  };
  const std::vector<Case> cases = {
      {"both builds of a version", "1.7.1", std::nullopt, {"1.7.1", "1.7.1"},
       {"1.6.0/linux-x64", "1.5.0/" + std::string(registry::this_arch())}, {"1.5.0", "1.6.0"}, {"jq/1.7.1"},
       {"jq/1.6.0/linux-x64", "jq/1.5.0"}},
      {"one build of two", "1.7.1", "linux-arm64", {"1.7.1"},
       {"1.7.1/linux-x64", "1.6.0/linux-x64", "1.5.0/" + std::string(registry::this_arch())},
       {"1.5.0", "1.6.0", "1.7.1"}, {"jq/1.7.1/linux-arm64"}, {"jq/1.7.1/linux-x64"}},
      {"the older layout", "1.5.0", std::nullopt, {"1.5.0"},
       {"1.7.1/linux-x64", "1.7.1/linux-arm64", "1.6.0/linux-x64"}, {"1.6.0", "1.7.1"}, {"jq/1.5.0"},
       {"jq/1.7.1/linux-arm64", "jq/1.7.1/linux-x64", "jq/1.6.0/linux-x64"}},
      {"every install", std::nullopt, std::nullopt, {"1.7.1", "1.7.1", "1.6.0", "1.5.0"}, {}, {},
       {"jq/1.7.1", "jq/1.6.0", "jq/1.5.0"}, {"jq"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tools_);
    put("jq", "1.7.1", "linux-x64");
    put("jq", "1.7.1", "linux-arm64");
    put("jq", "1.6.0", "linux-x64");
    put("jq", "1.5.0", "");
    put("uv", "0.13.1", "linux-x64");

    auto selected = removal(tools_, "jq", c.version);
    ASSERT_TRUE(selected) << selected.error().message;
    if (c.only_arch) std::erase_if(*selected, [&](const auto& i) { return i.receipt.arch != *c.only_arch; });
    auto removed = remove(tools_, *selected);
    ASSERT_TRUE(removed) << removed.error().message;
    EXPECT_EQ(*removed, c.removed);

    // Of equal versions this machine's architecture is read first.
    std::vector<std::string> left = c.left;
    std::vector<std::string> now = installed_versions("jq");
    std::ranges::sort(left);
    std::ranges::sort(now);
    EXPECT_EQ(now, left);
    std::vector<std::string> recorded;
    for (const auto& [version, _] : state::read(tools_).dependants["jq"]) recorded.push_back(version);
    EXPECT_EQ(recorded, c.recorded);
    EXPECT_EQ(state::recorded(tools_, "uv", "0.13.1"), std::vector<std::string>{"console"});
    for (const std::string& gone : c.gone_folders) EXPECT_FALSE(fs::exists(tools_ / gone)) << gone;
    for (const std::string& kept : c.kept_folders) EXPECT_TRUE(fs::is_directory(tools_ / kept)) << kept;
    EXPECT_TRUE(fs::is_directory(tools_ / "uv" / "0.13.1" / "linux-x64"));
  }
}

TEST_F(ToolRemoval, RefusesWhatItCannotRemove) {
  put("jq", "1.7.1", "linux-x64");
  struct Case {
    std::string id;
    std::optional<std::string> version;
    std::string code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"ffmpeg", std::nullopt, "tool_builtin",
       "ffmpeg is part of the system; Orvex never installed it and cannot remove it"},
      {"ffmpeg", "1.0.0", "tool_builtin",
       "ffmpeg is part of the system; Orvex never installed it and cannot remove it"},
      {"jq", "1.7", "tool_missing", "jq 1.7 is not installed"},
      {"jq", "1.7.2", "tool_missing", "jq 1.7.2 is not installed"},
      {"uv", std::nullopt, "tool_missing", "uv is not installed"},
      {"uv", "0.13.1", "tool_missing", "uv 0.13.1 is not installed"},
  };
  for (const Case& c : cases) {
    auto selected = removal(tools_, c.id, c.version);
    ASSERT_FALSE(selected) << c.id;
    EXPECT_EQ(selected.error().code, c.code) << c.id;
    EXPECT_EQ(selected.error().message, c.message) << c.id;
  }
  EXPECT_EQ(installed_versions("jq"), std::vector<std::string>{"1.7.1/linux-x64"});

  // A built-in is refused without looking at the disk: not even the tools folder is made.
  const fs::path elsewhere = dir_.path() / "none";
  EXPECT_FALSE(removal(elsewhere, "ffmpeg", std::nullopt));
  EXPECT_FALSE(fs::exists(elsewhere));
}

// A deletion waits for no install: while one holds the tool, it answers "busy" and deletes nothing.
TEST_F(ToolRemoval, BusyWhileTheToolIsBeingInstalled) {
  put("jq", "1.7.1", "linux-x64");
  auto selected = removal(tools_, "jq", std::nullopt);
  ASSERT_TRUE(selected);
  {
    auto claim = Claim::take(tools_, "jq");
    ASSERT_TRUE(claim);
    auto removed = remove(tools_, *selected);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().code, "busy");
    EXPECT_EQ(removed.error().message, "jq is already being installed");
    EXPECT_EQ(installed_versions("jq"), std::vector<std::string>{"1.7.1/linux-x64"});
    EXPECT_EQ(state::recorded(tools_, "jq", "1.7.1"), std::vector<std::string>{"console"});
  }
  auto removed = remove(tools_, *selected);
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_EQ(*removed, std::vector<std::string>{"1.7.1"});
  EXPECT_TRUE(Claim::take(tools_, "jq"));  // released again
}

TEST_F(ToolRemoval, AnEmptySelectionTouchesNothing) {
  auto removed = remove(tools_, {});
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->empty());
  EXPECT_FALSE(fs::exists(tools_));
}

}  // namespace
}  // namespace orvex_tools::install
