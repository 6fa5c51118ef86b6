// Kept result files in a real folder: names by media type, private modes, the 14-day pruning on a
// manual clock that spares what is not a kept file, and reads that give none on any problem.
#include "desktop/ai/result_files_repository.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "libs/testing/files.h"

namespace orvex_ai::result_files_repository {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const orvex_clock::WallTime kNow = orvex_clock::WallTime{} + std::chrono::hours(24 * 365 * 57);

void set_changed(const fs::path& file, orvex_clock::Instant at) {
  const std::int64_t secs = at.seconds.time_since_epoch().count();
  const timespec times[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

mode_t mode_of(const fs::path& path) {
  struct stat info{};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

TEST(ResultFilesTest, ExtensionsFollowTheExactMediaType) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"video/mp4", "mp4"},   {"video/webm", "webm"}, {"video/quicktime", "mov"}, {"audio/mpeg", "mp3"},
      {"audio/mp3", "mp3"},   {"audio/wav", "wav"},   {"audio/wave", "wav"},      {"audio/x-wav", "wav"},
      {"audio/ogg", "ogg"},   {"audio/flac", "flac"}, {"AUDIO/MPEG", "bin"},      {"application/octet-stream", "bin"},
      {"video/mp4; x=1", "bin"},
  };
  for (const auto& [type, ext] : cases) {
    EXPECT_EQ(kept_file_in("/k", "ai-1", type), fs::path("/k/ai-1." + std::string(ext))) << type;
  }
  for (const std::string_view id : {"", ".", "..", "a/b"}) EXPECT_FALSE(kept_file_in("/k", id, "video/mp4")) << id;
}

TEST(ResultFilesTest, KeepsPrivatelyAndReadsBack) {
  const orvex_testing::TempDir dir;
  const fs::path folder = dir.path() / "profile" / "ai-results";
  const orvex_clock::ManualClock clock(kNow);
  keep_in(folder, "ai-7", "audio/mpeg", "ID3 bytes", clock);
  EXPECT_EQ(orvex_testing::read_file(folder / "ai-7.mp3"), "ID3 bytes");
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / "ai-7.mp3"), 0600u);
  EXPECT_EQ(read_in(folder, "ai-7", "audio/mpeg"), "ID3 bytes");
  keep_in(folder, "ai-7", "audio/mpeg", "new", clock);
  EXPECT_EQ(read_in(folder, "ai-7", "audio/mpeg"), "new");
  EXPECT_EQ(read_in(folder, "ai-7", "video/mp4"), std::nullopt);
  EXPECT_EQ(read_in(dir.path() / "missing", "ai-7", "audio/mpeg"), std::nullopt);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "no temporary left";
}

TEST(ResultFilesTest, KeepingRemovesOnlyKeptFilesOlderThanFourteenDays) {
  const orvex_testing::TempDir dir;
  const fs::path folder = dir.path() / "ai-results";
  fs::create_directories(folder);
  using orvex_clock::instant_of;
  struct Case {
    std::string name;
    orvex_clock::Instant changed;
    bool stays;
  };
  // A file time past the last a WallTime holds (2262) is newer, not wrapped to the 19th century.
  const orvex_clock::Instant far{std::chrono::sys_days(std::chrono::year(2400) / 1 / 1), 0};
  const Case cases[] = {
      {"ai-exact.mp4", instant_of(kNow - kKeptFor), true},
      {"ai-older.mp4", instant_of(kNow - kKeptFor - 1s), false},
      {"ai-older.bin", instant_of(kNow - kKeptFor - 1s), false},
      {"ai-far.mp4", far, true},
      {"notes.txt", instant_of(kNow - 100 * kKeptFor), true},
      {"ai-older.txt", instant_of(kNow - 100 * kKeptFor), true},
      {"other.mp4", instant_of(kNow - 100 * kKeptFor), true},
  };
  for (const Case& c : cases) {
    orvex_testing::write_file(folder / c.name, "x");
    set_changed(folder / c.name, c.changed);
  }
  fs::create_directory(folder / "ai-folder.mp4");
  set_changed(folder / "ai-folder.mp4", instant_of(kNow - 100 * kKeptFor));
  const orvex_clock::ManualClock clock(kNow);
  keep_in(folder, "ai-new", "video/mp4", "x", clock);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(folder / c.name), c.stays) << c.name;
  EXPECT_TRUE(fs::is_directory(folder / "ai-folder.mp4"));
  EXPECT_TRUE(fs::exists(folder / "ai-new.mp4"));
}

}  // namespace
}  // namespace orvex_ai::result_files_repository
