// The content digest of a package folder: its byte layout on a small folder, what changes it and
// what does not, and the walks that give none.
#include "desktop/apps/registry/digest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "libs/platform/hash/sha256.h"
#include "libs/testing/files.h"

namespace orvex_apps::registry {
namespace {

namespace fs = std::filesystem;

std::string le64(std::uint64_t n) {
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xff);
  return out;
}

TEST(ContentDigest, HashesEachPathLengthAndBytesInPathOrder) {
  orvex_testing::TempDir dir;
  EXPECT_EQ(content_digest(dir.path()), orvex_hash::sha256_hex("")) << "a folder without files";
  orvex_testing::write_file(dir.path() / "b.txt", "hi");
  orvex_testing::write_file(dir.path() / "a" / "c.js", "x()");
  const std::string expected = orvex_hash::sha256_hex(le64(6) + "a/c.js" + le64(3) + "x()" + le64(5) + "b.txt" +
                                                      le64(2) + "hi");
  EXPECT_EQ(content_digest(dir.path()), expected);
  std::vector<std::string> listed;
  ASSERT_TRUE(collect_files(dir.path(), dir.path(), listed));
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"a/c.js", "b.txt"}));
}

TEST(ContentDigest, ChangesWithTheFilesAndNothingElse) {
  orvex_testing::TempDir dir;
  const fs::path pkg = dir.path() / "pkg";
  orvex_testing::write_file(pkg / "main.ts", "app.define({});");
  orvex_testing::write_file(pkg / "ui" / "index.html", "<p>");
  const auto first = content_digest(pkg);
  ASSERT_TRUE(first);

  // Hidden files and folders, times and permissions do not count.
  orvex_testing::write_file(pkg / ".git" / "HEAD", "ref");
  orvex_testing::write_file(pkg / "ui" / ".cache", "x");
  fs::last_write_time(pkg / "main.ts", fs::file_time_type::clock::now() - std::chrono::hours(5));
  ::chmod((pkg / "main.ts").c_str(), 0600);
  EXPECT_EQ(content_digest(pkg), first);

  // A rename, an edit, a new file do.
  fs::rename(pkg / "ui" / "index.html", pkg / "ui" / "page.html");
  const auto renamed = content_digest(pkg);
  EXPECT_NE(renamed, first);
  orvex_testing::write_file(pkg / "main.ts", "app.define({ });");
  EXPECT_NE(content_digest(pkg), renamed);
}

TEST(ContentDigest, AWalkThatCannotEndOrAFileThatCannotBeReadGivesNone) {
  orvex_testing::TempDir dir;
  EXPECT_FALSE(content_digest(dir.path() / "missing"));

  const fs::path looped = dir.path() / "looped";
  orvex_testing::write_file(looped / "inner" / "f.txt", "f");
  fs::create_directory_symlink(looped, looped / "inner" / "back");
  std::vector<std::string> listed;
  EXPECT_FALSE(collect_files(looped, looped, listed)) << "a link back to a folder the walk is inside";
  EXPECT_FALSE(content_digest(looped));

  const fs::path broken = dir.path() / "broken";
  orvex_testing::write_file(broken / "f.txt", "f");
  fs::create_symlink(broken / "gone.txt", broken / "dangling.txt");
  EXPECT_FALSE(content_digest(broken));

  // A link to a folder outside is walked as the folder it leads to.
  const fs::path linked = dir.path() / "linked";
  orvex_testing::write_file(dir.path() / "shared" / "s.txt", "s");
  fs::create_directories(linked);
  fs::create_directory_symlink(dir.path() / "shared", linked / "shared");
  listed.clear();
  ASSERT_TRUE(collect_files(linked, linked, listed));
  EXPECT_EQ(listed, std::vector<std::string>{"shared/s.txt"});
}

}  // namespace
}  // namespace orvex_apps::registry
