#include "libs/platform/walk/walker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "libs/platform/walk/tests/listing.h"
#include "libs/testing/files.h"

namespace {

namespace fs = std::filesystem;
using orvex_walk::Entry;
using orvex_walk::FileType;
using orvex_walk::WalkError;
using orvex_walk::Walker;
using orvex_walk::WalkOptions;
using orvex_walk_testing::listing;
using orvex_walk_testing::make_tree;
using Strings = std::vector<std::string>;

WalkOptions depth(std::size_t max_depth) {
  WalkOptions options;
  options.max_depth = max_depth;
  return options;
}

class WalkerTest : public ::testing::Test {
 protected:
  orvex_testing::TempDir dir{"orvex-walk"};
  const fs::path& root = dir.path();
};

// Each entry's folder descriptor is that of the folder holding it, open while the entry is the
// latest one yielded: its name looked up there is the entry itself, also where the same name is
// in several folders and just after the walk has left a folder or is about to enter one.
TEST_F(WalkerTest, EachEntryCarriesTheOpenFolderThatHoldsIt) {
  make_tree(root, {"f", "a/f", "a/b/f", "a/b/c/f", "a/b/c/d/", "a/g", "z/f"});
  fs::create_symlink("f", root / "a" / "b" / "link");
  auto walker = Walker::open(root, {});
  ASSERT_TRUE(walker);
  std::size_t checked = 0;
  while (auto item = walker->next()) {
    const Entry& entry = std::get<Entry>(*item);
    if (entry.relative.empty()) {
      EXPECT_EQ(entry.folder_fd, -1);
      continue;
    }
    const std::string name = fs::path(entry.relative).filename().native();
    struct stat by_folder {};
    struct stat by_path {};
    ASSERT_EQ(::fstatat(entry.folder_fd, name.c_str(), &by_folder, AT_SYMLINK_NOFOLLOW), 0) << entry.relative;
    ASSERT_EQ(::lstat(entry.path.c_str(), &by_path), 0) << entry.relative;
    EXPECT_EQ(by_folder.st_ino, by_path.st_ino) << entry.relative;
    EXPECT_EQ(by_folder.st_dev, by_path.st_dev) << entry.relative;
    ++checked;
  }
  EXPECT_EQ(checked, 12u);
}

TEST_F(WalkerTest, ListsDepthFirstWithNamesInByteOrder) {
  make_tree(root, {"a/z", "a/b/c", "a.txt", "a-", "b", "B", ".hidden", "ab", "\xff\xfe", "\xc3\xa9", "empty/"});
  EXPECT_EQ(listing(root), (Strings{".hidden", "B", "a/", "a/b/", "a/b/c", "a/z", "a-", "a.txt", "ab", "b", "empty/",
                                    "\xc3\xa9", "\xff\xfe"}));
}

TEST_F(WalkerTest, YieldsTheRootFirstWithPathsBuiltOnIt) {
  make_tree(root, {"a/b"});
  for (const fs::path& given : {root, root / ""}) {
    auto walker = Walker::open(given, {});
    ASSERT_TRUE(walker);
    Walker moved = std::move(*walker);
    std::vector<Entry> entries;
    while (auto item = moved.next()) entries.push_back(std::get<Entry>(*item));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].path, given.native());
    EXPECT_EQ(entries[0].relative, "");
    EXPECT_EQ(entries[0].depth, 0u);
    EXPECT_EQ(entries[0].type, FileType::dir);
    EXPECT_EQ(entries[2].path, root.native() + "/a/b");
    EXPECT_EQ(entries[2].relative, "a/b");
    EXPECT_EQ(entries[2].depth, 2u);
    EXPECT_EQ(entries[2].type, FileType::file);
    EXPECT_FALSE(moved.next());
  }
}

TEST_F(WalkerTest, MaxDepthIsTheDeepestLevelListed) {
  make_tree(root, {"a/b/c", "f"});
  EXPECT_EQ(listing(root, depth(0)), Strings{});
  EXPECT_EQ(listing(root, depth(1)), (Strings{"a/", "f"}));
  EXPECT_EQ(listing(root, depth(2)), (Strings{"a/", "a/b/", "f"}));
}

TEST_F(WalkerTest, ARootThatIsAFileOrMissingIsTheOnlyItem) {
  make_tree(root, {{"f", "x"}});
  auto file = Walker::open(root / "f", {});
  auto first = file->next();
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<Entry>(*first).type, FileType::file);
  EXPECT_FALSE(file->next());

  auto missing = Walker::open(root / "gone", {});
  auto problem = missing->next();
  ASSERT_TRUE(problem);
  const auto& error = std::get<WalkError>(*problem);
  EXPECT_EQ(error.path, root / "gone");
  EXPECT_EQ(error.error, std::errc::no_such_file_or_directory);
  EXPECT_EQ(error.message, "No such file or directory (os error 2)");
  EXPECT_FALSE(missing->next());
}

TEST_F(WalkerTest, ListsLinksWithoutEnteringThem) {
  make_tree(root, {"a/f"});
  fs::create_directory_symlink(root / "a", root / "link");
  fs::create_directory_symlink(".", root / "a" / "loop");
  fs::create_symlink(root / "nowhere", root / "dangling");
  EXPECT_EQ(listing(root), (Strings{"a/", "a/f", "a/loop@", "dangling@", "link@"}));
}

TEST_F(WalkerTest, ARootGivenAsALinkIsWalked) {
  make_tree(root, {"real/f"});
  fs::create_directory_symlink(root / "real", root / "via");
  EXPECT_EQ(listing(root / "via"), Strings{"f"});
}

TEST_F(WalkerTest, ExclusionsDropEntriesAndTheirFolders) {
  make_tree(root,
            {".git/HEAD", "sub/.git/HEAD", "top.log", "sub/top.log", "out/x", "sub/out", "!bang", "#hash", "keep"});
  WalkOptions options;
  options.exclude = {".git", "/top.log", "out/", "!bang", "#hash", "!keep"};
  // ".git" goes at every depth; "/top.log" only at the root; "out/" only as a folder; a leading
  // "!" or "#" is part of the name and never takes anything back.
  EXPECT_EQ(listing(root, options), (Strings{"keep", "sub/", "sub/out", "sub/top.log"}));
}

TEST_F(WalkerTest, ARejectedExclusionIsAPatternError) {
  for (const auto& [pattern, message] : std::vector<std::pair<std::string, std::string>>{
           {"src/[a-", "unclosed character class; missing ']'"},
           {"dangling\\", "dangling '\\'"},
           {"", "empty pattern"},
           {"/", "empty pattern"}}) {
    WalkOptions options;
    options.exclude = {".git", pattern};
    auto walker = Walker::open(root, options);
    ASSERT_FALSE(walker) << pattern;
    EXPECT_EQ(walker.error().pattern, pattern);
    EXPECT_EQ(walker.error().message, message);
  }
}

TEST_F(WalkerTest, KeepIsAskedBeforeYieldingAndPrunesSubtrees) {
  make_tree(root, {"a/b/c", "a/d", "e"});
  WalkOptions options;
  Strings asked;
  options.keep = [&](std::string_view relative, FileType type) {
    asked.push_back(std::string(relative) + (type == FileType::dir ? "/" : ""));
    return relative != "a/b";
  };
  EXPECT_EQ(listing(root, options), (Strings{"a/", "a/d", "e"}));
  EXPECT_EQ(asked, (Strings{"a/", "a/b/", "a/d", "e"}));
}

TEST_F(WalkerTest, AFolderGoneBeforeItIsEnteredIsAProblemAndTheWalkGoesOn) {
  make_tree(root, {"gone/x", "z"});
  WalkOptions options;
  options.keep = [&](std::string_view relative, FileType) {
    if (relative == "gone") fs::remove_all(root / "gone");
    return true;
  };
  EXPECT_EQ(listing(root, options), (Strings{"gone/", "! gone: No such file or directory (os error 2)", "z"}));
}

TEST_F(WalkerTest, AnUnreadableFolderIsAProblemAndTheWalkGoesOn) {
  if (::geteuid() == 0) GTEST_SKIP() << "folders are readable to root";
  make_tree(root, {"locked/secret", "z"});
  ASSERT_EQ(::chmod((root / "locked").c_str(), 0), 0);
  auto walker = Walker::open(root, {});
  Strings seen;
  std::optional<WalkError> problem;
  while (auto item = walker->next()) {
    if (auto* entry = std::get_if<Entry>(&*item)) {
      seen.push_back(entry->relative);
    } else {
      problem = std::get<WalkError>(*item);
      seen.push_back("!");
    }
  }
  ::chmod((root / "locked").c_str(), 0700);
  EXPECT_EQ(seen, (Strings{"", "locked", "!", "z"}));
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->path, root / "locked");
  EXPECT_EQ(problem->error, std::errc::permission_denied);
  EXPECT_EQ(problem->message, "Permission denied (os error 13)");
}

// Ignore files in the folders above the root: git's only inside a repository (a folder holding
// ".git"), .ignore files anywhere.
TEST_F(WalkerTest, IgnoreFilesAboveTheRootCount) {
  const Strings files = {"a.log", "b.secret", "c.tmp", "keep.txt", "only.txt"};
  make_tree(root, {{".gitignore", "*.log\nsub/only.txt\n"}, {".ignore", "*.tmp\n"}, "sub/a.log", "sub/b.secret",
                   "sub/c.tmp", "sub/keep.txt", "sub/only.txt"});
  EXPECT_EQ(listing(root / "sub"), (Strings{"a.log", "b.secret", "keep.txt", "only.txt"}));

  make_tree(root, {{".git/info/exclude", "*.secret\n"}});
  EXPECT_EQ(listing(root / "sub"), Strings{"keep.txt"});

  WalkOptions nothing_read;
  nothing_read.gitignore = false;
  EXPECT_EQ(listing(root / "sub", nothing_read), files);
}

TEST_F(WalkerTest, AnUnreadableIgnoreFileIsAProblem) {
  if (::geteuid() == 0) GTEST_SKIP() << "files are readable to root";
  make_tree(root, {{".ignore", "*\n"}, "a"});
  ASSERT_EQ(::chmod((root / ".ignore").c_str(), 0), 0);
  EXPECT_EQ(listing(root), (Strings{"! .ignore: Permission denied (os error 13)", ".ignore", "a"}));
}

TEST_F(WalkerTest, IgnoreFilesThatAreLinksAreNotRead) {
  make_tree(root, {{"rules", "*.log\n"}, "a.log"});
  fs::create_symlink("rules", root / ".ignore");
  EXPECT_EQ(listing(root), (Strings{".ignore@", "a.log", "rules"}));
}

}  // namespace
