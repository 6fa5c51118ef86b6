// The wiki export on real folders: which file each page and folder index becomes, unsafe slugs
// left out with a warning, and the replacement of the old copy.
#include "libs/ai/memory-storage/wiki_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>

#include "libs/testing/captured_log.h"
#include "libs/testing/files.h"

namespace memory_storage::wiki_files {
namespace {

namespace fs = std::filesystem;
using memory_domain::models::WikiPage;
using memory_domain::wiki::Wiki;
using orvex_testing::read_file;
using orvex_testing::TempDir;

void add(Wiki& w, const std::string& slug, std::optional<std::string> part_of = std::nullopt) {
  auto page = WikiPage::create(slug, "Title " + slug, "Summary of " + slug, 1);
  page.part_of = std::move(part_of);
  w.pages.insert_or_assign(slug, std::move(page));
}

// Every file below `folder`, relative, each checked to be private.
std::set<std::string> files_below(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    struct stat st {};
    EXPECT_EQ(::lstat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, entry.is_directory() ? 0700u : 0600u) << entry.path();
    if (entry.is_regular_file()) out.insert(fs::relative(entry.path(), folder).string());
  }
  return out;
}

TEST(WikiExport, RelativePathsRefuseWhatCouldLeaveTheFolder) {
  EXPECT_EQ(relative_path("a/b-c"), fs::path("a/b-c"));
  for (const char* bad : {"", "/a", "a/", "a//b", "..", "a/../b", ".", "a\\b"}) EXPECT_FALSE(relative_path(bad)) << bad;
  EXPECT_FALSE(relative_path(std::string_view("a\0b", 3)));
}

TEST(WikiExport, PagesAndFolderIndexesBecomeFiles) {
  TempDir dir;
  Wiki w;
  add(w, "a");
  add(w, "b/c");
  add(w, "d");
  add(w, "d/part", "d");
  ASSERT_TRUE(write_wiki_dir(dir.path(), w));
  std::set<std::string> expected = {"a.md", "b/c.md", "d/index.md", "d/part.md"};
  for (const auto& folder : w.folders())
    if (w.page(folder) == nullptr && w.render_folder_index(folder, true))
      expected.insert(folder.empty() ? "index.md" : folder + "/index.md");
  EXPECT_TRUE(expected.contains("index.md"));
  EXPECT_TRUE(expected.contains("b/index.md"));
  EXPECT_EQ(files_below(dir.path() / "wiki"), expected);
  EXPECT_EQ(read_file(dir.path() / "wiki/a.md"), *w.to_markdown("a"));
  // The page with parts keeps its file: no folder index replaces it.
  EXPECT_EQ(read_file(dir.path() / "wiki/d/index.md"), *w.to_markdown("d"));
  EXPECT_EQ(read_file(dir.path() / "wiki/index.md"), *w.render_folder_index("", true));
  EXPECT_FALSE(fs::exists(dir.path() / "wiki.tmp"));
}

TEST(WikiExport, UnsafeSlugsAreLeftOutWithAWarning) {
  TempDir dir;
  orvex_testing::captured_log();
  Wiki w;
  add(w, "ok");
  for (const char* bad : {"../escape", "x//y", "back\\slash"}) add(w, bad);
  (void)orvex_testing::captured_log().take();
  ASSERT_TRUE(write_wiki_dir(dir.path(), w));
  std::vector<std::string> warned;
  for (auto& line : orvex_testing::captured_log().take())
    if (line.target == "memory_storage::wiki_files") warned.push_back(line.text);
  EXPECT_EQ(warned, (std::vector<std::string>{
                        "wiki page slug is not a safe file name; not written to wiki/ slug=../escape",
                        "wiki page slug is not a safe file name; not written to wiki/ slug=x//y",
                        "wiki page slug is not a safe file name; not written to wiki/ slug=back\\slash"}));
  EXPECT_TRUE(fs::exists(dir.path() / "wiki/ok.md"));
  EXPECT_FALSE(fs::exists(dir.path() / "escape.md"));
  const auto written = files_below(dir.path() / "wiki");
  EXPECT_TRUE(std::none_of(written.begin(), written.end(),
                           [](const std::string& f) { return f.find("escape") != std::string::npos; }));
}

TEST(WikiExport, EachExportReplacesTheWholeCopy) {
  TempDir dir;
  Wiki w;
  add(w, "gone");
  add(w, "kept");
  ASSERT_TRUE(write_wiki_dir(dir.path(), w));
  orvex_testing::write_file(dir.path() / "wiki/by-hand.md", "x");
  fs::create_directories(dir.path() / "wiki.tmp/stale");  // left by a crash
  w.pages.erase("gone");
  ASSERT_TRUE(write_wiki_dir(dir.path(), w));
  const auto written = files_below(dir.path() / "wiki");
  EXPECT_TRUE(written.contains("kept.md"));
  EXPECT_FALSE(written.contains("gone.md"));
  EXPECT_FALSE(written.contains("by-hand.md"));
  EXPECT_FALSE(fs::exists(dir.path() / "wiki.tmp"));
}

TEST(WikiExport, AMissingMemoryFolderFailsNamingTheExportFolder) {
  TempDir dir;
  auto written = write_wiki_dir(dir.path() / "none", Wiki{});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().display(), "not found: " + (dir.path() / "none/wiki.tmp").string());
}

}  // namespace
}  // namespace memory_storage::wiki_files
