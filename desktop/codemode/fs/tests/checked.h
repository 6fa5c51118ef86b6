// A run's policy checks a file command, then a folder on the checked path is swapped for a link
// into Orvex's own folder, then the command acts: through the split of check and act that code mode
// makes (`allows_call` resolves, `acting_on` hands the resolution to the command).
//
//   {d}/home/.orvex-desktop/command-api.json  "TOKEN" (the token file the link leads to)
//   {d}/ws/sub/command-api.json               "plain" (what the check resolved)
//   {d}/ws/sub/d/                             {d}/ws/plain.txt "plain"
//
// `swap` renames ws/sub away and puts a link to the own folder in its place.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/consent/paths.h"
#include "desktop/consent/task_policy.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"

namespace orvex_codemode_host::testing {

class CheckedThenSwapped : public ::testing::Test {
 protected:
  using Checked = orvex_policy::sets::CheckedPaths;

  void SetUp() override {
    make_tree();
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    for (const char* unset : {"VAVOVEZ_ER_SETTINGS", "VAVOVEZ_ER_CREDENTIALS", "VAVOVEZ_ER_CODEX_HOME",
                              "VAVOVEZ_ER_SECRETS", "VAVOVEZ_ER_LOG", "DOZAVUZ_IZ_ERIZE_RE"}) {
      ::unsetenv(unset);
    }
    policy_ = orvex_policy::TaskPolicy::root();
    const auto ws = orvex_policy::sets::Scope<std::string>::only({(dir_ / "ws").native()});
    policy_.fs = orvex_policy::sets::FsPolicy{ws, ws};
  }

  // The tree as above, made afresh (what a swap or a command left is removed, links as links).
  void make_tree() const {
    std::filesystem::remove_all(dir_ / "ws");
    std::filesystem::remove_all(dir_ / "home");
    orvex_testing::write_file(dir_ / "home/.orvex-desktop/command-api.json", "TOKEN");
    orvex_testing::write_file(dir_ / "ws/sub/command-api.json", "plain");
    orvex_testing::write_file(dir_ / "ws/plain.txt", "plain");
    std::filesystem::create_directories(dir_ / "ws/sub/d");
  }

  // "{d}" replaced by the temp folder.
  std::string at(std::string_view text) const {
    std::string out(text);
    for (std::size_t i; (i = out.find("{d}")) != std::string::npos;) out.replace(i, 3, dir_.native());
    return out;
  }
  orvex_json::Value args_of(std::string_view text) const { return *orvex_json::read(at(text)); }

  // The policy's check of the call: it must pass, and its resolutions are answered.
  std::shared_ptr<const Checked> check(std::string_view command, const orvex_json::Value& args) const {
    auto checked = std::make_shared<Checked>();
    auto judged = policy_.allows_call(command, args, checked.get());
    EXPECT_TRUE(judged) << command << ": " << (judged ? "" : judged.error().message());
    EXPECT_FALSE(checked->checked.empty()) << command << ": the check resolved no path";
    return checked;
  }

  void swap() const {
    std::filesystem::rename(dir_ / "ws/sub", dir_ / "ws/sub.was");
    std::filesystem::create_directory_symlink(dir_ / "home/.orvex-desktop", dir_ / "ws/sub");
  }

  // Whether the own folder is as the fixture made it: the token file alone, unchanged.
  void expect_own_folder_untouched(const std::string& context) const {
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_ / "home/.orvex-desktop")) {
      ++entries;
    }
    EXPECT_EQ(entries, 1u) << context;
    EXPECT_EQ(orvex_testing::read_file(dir_ / "home/.orvex-desktop/command-api.json"), "TOKEN") << context;
  }

  orvex_testing::SavedEnv env_{"HOME",
                               "VAVOVEZ_ER_SETTINGS",
                               "VAVOVEZ_ER_CREDENTIALS",
                               "VAVOVEZ_ER_CODEX_HOME",
                               "VAVOVEZ_ER_SECRETS",
                               "VAVOVEZ_ER_LOG",
                               "DOZAVUZ_IZ_ERIZE_RE"};
  orvex_testing::TempDir temp_;
  std::filesystem::path dir_ = std::filesystem::canonical(temp_.path());
  orvex_policy::TaskPolicy policy_;
};

}  // namespace orvex_codemode_host::testing
