// Sizes of real trees, compared with what du and find say of them, and the walks' deadlines on a
// clock that moves on each time it is read.
#include "desktop/terminal/storage_size.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

#include "libs/platform/clock/clock.h"
#include "libs/testing/files.h"
#include "libs/testing/programs.h"
#include "libs/testing/stepping_clock.h"

namespace orvex_terminal::storage::size {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using orvex_testing::SteppingClock;

std::uint64_t sum_of_lines(const std::string& text) {
  std::istringstream in(text);
  std::uint64_t total = 0;
  for (std::uint64_t n = 0; in >> n;) total += n;
  return total;
}

TEST(StorageSizeTest, HumanSizesUsePowersOf1024WithOneDecimalBelow100) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  constexpr std::uint64_t KiB = 1024, GiB = KiB * KiB * KiB, TiB = GiB * KiB;
  const Case cases[] = {
      {0, "0 B"},
      {512, "512 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {100 * KiB, "100 KB"},
      {1048575, "1024 KB"},
      {1048576, "1.0 MB"},
      {GiB * 999 / 10, "99.9 GB"},
      {GiB * 100, "100 GB"},
      {268435456000, "250 GB"},
      {TiB * 1024, "1024 TB"},
      {std::numeric_limits<std::uint64_t>::max(), "16777216 TB"},
  };
  for (const Case& c : cases) EXPECT_EQ(human(c.bytes), c.text) << c.bytes;
}

class StorageSizeTreeTest : public ::testing::Test {
 protected:
  fs::path at(const char* relative) const { return dir_.path() / relative; }
  void file(const char* relative, std::size_t bytes) {
    orvex_testing::write_file(at(relative), std::string(bytes, 'x'));
  }

  orvex_testing::TempDir dir_{"orvex-storage-size"};
  orvex_clock::SystemClock clock_;
};

// Apparent lengths of everything that is not a folder, every hard link counted, links never
// followed: what du counts with --apparent-size and --count-links, less the folders' own sizes.
TEST_F(StorageSizeTreeTest, MeasureCountsApparentLengthsLikeDu) {
  file("tree/a.txt", 1000);
  file("tree/deep/er/b.bin", 70000);
  file("tree/empty.txt", 0);
  fs::create_directories(at("tree/empty-folder"));
  file("outside/big", 500000);
  fs::create_symlink(at("outside/big"), at("tree/link-to-file"));
  fs::create_directory_symlink(at("outside"), at("tree/link-to-folder"));
  fs::create_hard_link(at("tree/a.txt"), at("tree/deep/hard-link"));
  {
    const int fd = ::open(at("tree/sparse").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 10 << 20), 0);
    ::close(fd);
  }

  const std::string tree = at("tree").string();
  const auto du =
      orvex_testing::run_capture("du -sb --apparent-size --count-links " + orvex_testing::shell_quoted(tree));
  const auto folders =
      orvex_testing::run_capture("find " + orvex_testing::shell_quoted(tree) + " -type d -printf '%s\\n'");
  ASSERT_TRUE(du && folders);
  const std::uint64_t expected = sum_of_lines(du->substr(0, du->find('\t'))) - sum_of_lines(*folders);

  EXPECT_EQ(measure(tree, std::nullopt, clock_), (Measured{expected, false}));
  EXPECT_EQ(measure(tree, orvex_clock::SteadyTime::max(), clock_), (Measured{expected, false}));
  // The large file outside and the sparse file's length both show: nothing was followed, nothing
  // read as blocks.
  EXPECT_GT(expected, std::uint64_t{10 << 20});
  EXPECT_LT(expected, std::uint64_t{10 << 20} + 500000);

  struct Case {
    const char* what;
    std::string path;
    Measured measured;
  };
  const Case cases[] = {
      {"a file", at("tree/deep/er/b.bin").string(), {70000, false}},
      {"a link, as itself", at("tree/link-to-folder").string(), {at("outside").string().size(), false}},
      {"a path that does not exist", at("tree/none").string(), {0, false}},
      {"an empty folder", at("tree/empty-folder").string(), {0, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(measure(c.path, std::nullopt, clock_), c.measured) << c.what;
}

// The deadline is read before each folder: at 0 s and 1 s the walk goes on, at 2 s it stops
// with the two folders read so far.
TEST_F(StorageSizeTreeTest, MeasureStopsAtTheDeadlineWithALowerBound) {
  file("chain/f", 100);
  file("chain/1/f", 100);
  file("chain/1/2/f", 100);
  file("chain/1/2/3/f", 100);
  const std::string tree = at("chain").string();
  {
    SteppingClock clock;
    EXPECT_EQ(measure(tree, orvex_clock::SteadyTime{} + 2s, clock), (Measured{200, true}));
  }
  {
    SteppingClock clock;
    EXPECT_EQ(measure(tree, orvex_clock::SteadyTime{}, clock), (Measured{0, true}));
  }
  {
    // A file is answered whole whatever the deadline.
    SteppingClock clock;
    EXPECT_EQ(measure(at("chain/f").string(), orvex_clock::SteadyTime{}, clock), (Measured{100, false}));
  }
  EXPECT_EQ(measure(tree, std::nullopt, clock_), (Measured{400, false}));
}

TEST(StorageSizeNewerTest, NewerComparesTheModificationTime) {
  struct Case {
    std::chrono::seconds mtime;
    std::chrono::nanoseconds nanos;
    std::chrono::seconds since;
    bool newer;
  };
  const Case cases[] = {
      {1000s, 0ns, 999s, true},
      {1000s, 0ns, 1000s, false},
      {1000s, 1ns, 1000s, true},
      {1000s, 0ns, 1001s, false},
  };
  for (const Case& c : cases) {
    struct stat metadata {};
    metadata.st_mtim.tv_sec = c.mtime.count();
    metadata.st_mtim.tv_nsec = c.nanos.count();
    EXPECT_EQ(newer(metadata, orvex_clock::WallTime{} + c.since), c.newer) << c.mtime.count() << " " << c.since.count();
  }
  // A time the wall clock cannot hold counts as unavailable.
  struct stat far {};
  far.st_mtim.tv_sec = std::numeric_limits<decltype(far.st_mtim.tv_sec)>::min();
  EXPECT_TRUE(newer(far, orvex_clock::WallTime{}));
}

TEST_F(StorageSizeTreeTest, TouchedSinceFindsAnyChangeAndCountsDoubtAsOne) {
  const auto since = std::chrono::system_clock::now() - std::chrono::hours(24 * 7);
  const auto old = std::chrono::seconds(std::chrono::hours(24 * 30));
  // Every file and folder of the tree made a month old, but for `fresh` (nullptr: none).
  auto build = [&](const char* fresh) {
    fs::remove_all(at("t"));
    file("t/a", 10);
    file("t/sub/deeper/b", 10);
    fs::create_symlink("/nonexistent", at("t/sub/dangling"));
    // The link itself: walks read links as themselves, never what they name.
    const auto link_time = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - old);
    const timespec times[2] = {{link_time, 0}, {link_time, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, at("t/sub/dangling").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    for (const char* p : {"t/sub/deeper/b", "t/a", "t/sub/deeper", "t/sub", "t"}) {
      if (fresh == nullptr || std::string_view(p) != fresh) ASSERT_TRUE(orvex_testing::age_file(at(p), old)) << p;
    }
  };
  struct Case {
    const char* what;
    const char* fresh;
    const char* path;
    bool touched;
  };
  const Case cases[] = {
      {"nothing changed", nullptr, "t", false},
      {"a file deep inside changed", "t/sub/deeper/b", "t", true},
      {"a folder inside changed", "t/sub/deeper", "t", true},
      {"the root itself changed", "t", "t", true},
      {"an old file alone", nullptr, "t/a", false},
      {"a path that does not exist", nullptr, "t/none", true},
  };
  for (const Case& c : cases) {
    build(c.fresh);
    EXPECT_EQ(touched_since(at(c.path).string(), since, 60s, clock_), c.touched) << c.what;
  }
  // A walk that does not end within its budget counts as a change: the budget of 1 s is spent
  // by the second folder on a clock that moves a second per reading.
  build(nullptr);
  SteppingClock clock;
  EXPECT_TRUE(touched_since(at("t").string(), since, 1s, clock));
}

}  // namespace
}  // namespace orvex_terminal::storage::size
