// Where the speech program is found, in a temporary tree: the named program, one beside the
// executable, the development tree's root 31 and 32 folders up, a root without the program, and a
// build that never walks its tree.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "desktop/speech/local_stt.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"

namespace orvex_speech::local_stt {
namespace {

namespace fs = std::filesystem;

class SidecarSearchTest : public ::testing::Test {
 protected:
  // An executable whose folder, a build output folder, lies `depth` folders below the root.
  fs::path executable(int depth) const {
    fs::path folder = root();
    for (int i = 1; i < depth; ++i) folder /= "d" + std::to_string(i);
    folder /= "build";
    orvex_testing::write_file(folder / "orvex-desktop", "");
    return folder / "orvex-desktop";
  }
  fs::path root() const { return dir_.path() / "tree"; }
  fs::path tree_program() const { return root() / "tools" / "cache" / "speech-sidecar" / "orvex-stt-sidecar"; }
  SearchPlaces places(fs::path exe, bool development = true) const {
    return SearchPlaces{.named = std::nullopt, .executable = std::move(exe), .per_user_folder = home(),
                        .development_tree = development};
  }
  fs::path home() const { return dir_.path() / "home" / ".orvex-desktop"; }
  fs::path home_program() const { return home() / "bin" / "orvex-stt-sidecar"; }

  orvex_testing::TempDir dir_{"orvex-sidecar-search"};
};

TEST_F(SidecarSearchTest, TheNamedProgramIsTakenAsItIsAndReportedUnavailableWhenMissing) {
  orvex_testing::SavedEnv env{"ORVEX_STT_SIDECAR"};
  const fs::path missing = dir_.path() / "nowhere" / "sidecar";
  ::setenv("ORVEX_STT_SIDECAR", missing.c_str(), 1);
  EXPECT_EQ(sidecar_path(), missing);
  EXPECT_EQ(sidecar_bin_path(), missing.string());
  EXPECT_FALSE(sidecar_available());
  orvex_testing::write_file(missing, "#!/bin/sh\n");
  EXPECT_TRUE(sidecar_available());
  ::setenv("ORVEX_STT_SIDECAR", "", 1);
  EXPECT_EQ(sidecar_path(), fs::path()) << "set but empty still names the program";
}

TEST_F(SidecarSearchTest, AProgramBesideTheExecutableComesBeforeTheTree) {
  const fs::path exe = executable(3);
  orvex_testing::write_file(root() / "CMakeLists.txt", "");
  orvex_testing::write_file(tree_program(), "");
  orvex_testing::write_file(exe.parent_path() / "orvex-stt-sidecar", "");
  EXPECT_EQ(sidecar_path(places(exe)), exe.parent_path() / "orvex-stt-sidecar");
}

TEST_F(SidecarSearchTest, TheTreeIsFoundUpTo32FoldersInAll) {
  orvex_testing::write_file(tree_program(), "");
  fs::create_directories(root() / ".git");
  // 31 folders up: the 32nd folder looked at, the executable's own being the first.
  EXPECT_EQ(sidecar_path(places(executable(31))), tree_program());
  // 32 up is one too far.
  EXPECT_EQ(sidecar_path(places(executable(32))), home_program());
}

TEST_F(SidecarSearchTest, ARootWithoutTheProgramFallsThroughToTheHomeFolder) {
  const fs::path exe = executable(4);
  orvex_testing::write_file(root() / "d1" / "CMakeLists.txt", "");  // the first root found has none
  orvex_testing::write_file(tree_program(), "");                    // the one further up is not looked for
  EXPECT_EQ(sidecar_path(places(exe)), home_program());
}

TEST_F(SidecarSearchTest, ABuildWithoutTheDevelopmentTreeNeverWalks) {
  const fs::path exe = executable(2);
  orvex_testing::write_file(root() / "CMakeLists.txt", "");
  orvex_testing::write_file(tree_program(), "");
  EXPECT_EQ(sidecar_path(places(exe, /*development=*/false)), home_program());
  // Outside a build output folder the tree is not walked either.
  orvex_testing::write_file(root() / "bin" / "orvex-desktop", "");
  EXPECT_EQ(sidecar_path(places(root() / "bin" / "orvex-desktop")), home_program());
}

}  // namespace
}  // namespace orvex_speech::local_stt
