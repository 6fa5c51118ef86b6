// The retirement of the older layout's memory data on real folders below a HOME of the test's own:
// what is moved where, the marker and the one log line, and the runs that must do nothing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "desktop/memory-engine/retire_adapter.h"
#include "libs/platform/clock/clock.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"

namespace orvex_memory_engine::retire_adapter {
namespace {

namespace fs = std::filesystem;
using orvex_testing::read_file;
using orvex_testing::write_file;

class Retire : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", home_.c_str(), 1);
    orvex_testing::captured_log().take();
  }
  // The lines logged on the adapter's target since the last call.
  std::vector<orvex_testing::CapturedLine> logged() {
    std::vector<orvex_testing::CapturedLine> lines;
    for (auto& line : orvex_testing::captured_log().take()) {
      if (line.target == kLogTarget) lines.push_back(std::move(line));
    }
    return lines;
  }
  static std::string today() { return orvex_clock::local_time_text(orvex_clock::SystemClock().now(), "%Y%m%d"); }

  orvex_testing::SavedEnv env_{"HOME"};
  orvex_testing::TempDir tmp_{"orvex-retire"};
  fs::path home_ = tmp_.path() / "home";
  fs::path folder_ = home_ / ".orvex-desktop";
  fs::path marker_ = folder_ / ".old-memory-retired";
  fs::path retired_ = folder_ / ("retired-" + today());
};

TEST_F(Retire, MovesBothFoldersOnceAndSaysSo) {
  write_file(folder_ / "memory" / "bank.json", "{}");
  write_file(folder_ / "conversation" / "archive.json", "[]");
  retire_old_data();

  EXPECT_FALSE(fs::exists(folder_ / "memory"));
  EXPECT_FALSE(fs::exists(folder_ / "conversation"));
  EXPECT_EQ(read_file(retired_ / "memory" / "bank.json"), "{}");
  EXPECT_EQ(read_file(retired_ / "conversation" / "archive.json"), "[]");
  EXPECT_EQ(read_file(marker_), (retired_ / "memory").string() + "\n" + (retired_ / "conversation").string() + "\n");
  const auto lines = logged();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, orvex_log::Level::info);
  EXPECT_EQ(lines[0].text, "memory: moved the retired memory bank and archive aside: " +
                               (folder_ / "memory").string() + " -> " + (retired_ / "memory").string() + ", " +
                               (folder_ / "conversation").string() + " -> " + (retired_ / "conversation").string());

  // A later start: the marker is there, so a new `memory` stays where it is.
  write_file(folder_ / "memory" / "new.json", "{}");
  retire_old_data();
  EXPECT_TRUE(fs::exists(folder_ / "memory" / "new.json"));
  EXPECT_FALSE(fs::exists(retired_ / "memory-2"));
  EXPECT_TRUE(logged().empty());
}

TEST_F(Retire, NothingToMoveWritesAnEmptyMarkerOnlyInAPerUserFolder) {
  retire_old_data();  // no per-user folder at all
  EXPECT_FALSE(fs::exists(folder_));

  fs::create_directories(folder_);
  retire_old_data();
  EXPECT_EQ(read_file(marker_), "");
  EXPECT_FALSE(fs::exists(retired_));
  EXPECT_TRUE(logged().empty());
}

TEST_F(Retire, WithoutAHomeNothingHappens) {
  write_file(folder_ / "memory" / "bank.json", "{}");
  for (const bool set_empty : {false, true}) {
    if (set_empty) {
      ::setenv("HOME", "", 1);
    } else {
      ::unsetenv("HOME");
    }
    retire_old_data();
    EXPECT_TRUE(fs::exists(folder_ / "memory" / "bank.json"));
    EXPECT_FALSE(fs::exists(marker_));
  }
  EXPECT_TRUE(logged().empty());
}

TEST_F(Retire, TakenNamesGetACounterFromTwo) {
  write_file(retired_ / "memory" / "first", "1");
  write_file(retired_ / "memory-2" / "second", "2");
  write_file(folder_ / "memory" / "third", "3");
  retire_old_data();
  EXPECT_EQ(read_file(retired_ / "memory-3" / "third"), "3");
  EXPECT_EQ(read_file(marker_), (retired_ / "memory-3").string() + "\n");

  fs::remove(marker_);
  write_file(folder_ / "conversation" / "x", "x");
  fs::create_directories(retired_ / "conversation");
  retire_old_data();
  EXPECT_TRUE(fs::exists(retired_ / "conversation-2" / "x"));
}

TEST_F(Retire, LinksAreEntriesAndAMarkerLinkCounts) {
  fs::create_directories(folder_);
  fs::create_directory_symlink(tmp_.path() / "gone", folder_ / "memory");  // dangling
  retire_old_data();
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder_ / "memory")));
  EXPECT_TRUE(fs::is_symlink(retired_ / "memory"));
  EXPECT_EQ(fs::read_symlink(retired_ / "memory"), tmp_.path() / "gone");

  // A marker that is a link to a file says it was done.
  fs::remove(marker_);
  write_file(tmp_.path() / "elsewhere", "");
  fs::create_symlink(tmp_.path() / "elsewhere", marker_);
  write_file(folder_ / "conversation" / "x", "x");
  retire_old_data();
  EXPECT_TRUE(fs::exists(folder_ / "conversation" / "x"));
  EXPECT_EQ(logged().size(), 1u);  // the first run's line only
}

TEST_F(Retire, AFailedRenameWarnsAndLeavesNoMarker) {
  write_file(folder_ / "memory" / "bank.json", "{}");
  // Today's retirement folder is a link to another file system, so the rename fails (EXDEV).
  fs::create_directory_symlink("/proc/self", retired_);
  retire_old_data();
  EXPECT_TRUE(fs::exists(folder_ / "memory" / "bank.json"));
  EXPECT_FALSE(fs::exists(marker_));
  const auto lines = logged();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, orvex_log::Level::warn);
  EXPECT_TRUE(lines[0].text.starts_with("memory: could not move the retired memory bank and archive aside in " +
                                        folder_.string() + ": "))
      << lines[0].text;
}

}  // namespace
}  // namespace orvex_memory_engine::retire_adapter
