#include "desktop/telemetry/size.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

#include "libs/testing/files.h"

namespace orvex_diagnostics::size {
namespace {

// Each unit's edges: bytes below 1024, one decimal below 100, none from 100 on (rounded, so the
// largest count of a unit reads 1024 of it), and "TB" past 1024 TB.
TEST(SizeHuman, WritesBytesInPowersOf1024) {
  struct Case {
    std::uint64_t bytes;
    std::string text;
  };
  constexpr std::uint64_t kKb = 1024;
  constexpr std::uint64_t kTb = kKb * kKb * kKb * kKb;
  const Case cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {102399, "100.0 KB"},  // 99.999 KB, below 100: one decimal
      {102400, "100 KB"},
      {1048575, "1024 KB"},
      {kKb * kKb, "1.0 MB"},
      {kKb * kKb * kKb * 5 / 2, "2.5 GB"},
      {kTb, "1.0 TB"},
      {kTb * 1024, "1024 TB"},
      {kTb * 2048, "2048 TB"},
      {std::numeric_limits<std::uint64_t>::max(), "16777216 TB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(human(c.bytes), c.text) << c.bytes;
  }
}

// A folder counts what lies below it; a link counts with its own length and is never followed, so
// a large folder it points to is not measured.
TEST(SizeOf, SumsAFolderWithoutFollowingLinks) {
  orvex_testing::TempDir dir;
  const auto root = dir.path() / "measured";
  orvex_testing::write_file(root / "a.txt", std::string(100, 'a'));
  orvex_testing::write_file(root / "deep" / "er" / "b.bin", std::string(23, 'b'));
  std::filesystem::create_directories(root / "empty");
  orvex_testing::write_file(dir.path() / "outside" / "big.bin", std::string(100000, 'x'));
  const std::filesystem::path target = dir.path() / "outside";
  std::filesystem::create_directory_symlink(target, root / "link");
  const auto link_length = static_cast<std::uint64_t>(target.string().size());

  EXPECT_EQ(of(root), 100 + 23 + link_length);
  EXPECT_EQ(of(root / "a.txt"), 100u);
  EXPECT_EQ(of(root / "link"), link_length);
  EXPECT_EQ(of(dir.path() / "missing"), 0u);
}

}  // namespace
}  // namespace orvex_diagnostics::size
