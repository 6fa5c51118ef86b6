#include "libs/platform/fs/inside.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <thread>
#include <vector>
#include <algorithm>

#include "libs/testing/mount_namespace.h"

namespace orvex_fs {
namespace {

namespace fs = std::filesystem;

class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "orvex-fs-XXXXXX").string();
    base_ = ::mkdtemp(tmpl.data());
    root_ = base_ / "root";
    fs::create_directories(root_ / "sub");
    std::ofstream(root_ / "sub" / "a.txt") << "inside";
    std::ofstream(base_ / "secret.txt") << "outside";
  }
  void TearDown() override { fs::remove_all(base_); }
  fs::path base_, root_;
};

TEST_F(Folder, PathsThatStayInsideResolve) {
  fs::create_symlink("sub/a.txt", root_ / "link-in");
  fs::create_symlink("../root/sub/a.txt", root_ / "out-and-back");
  for (const char* rel : {"sub/a.txt", "./sub/../sub/a.txt", "link-in", "out-and-back"}) {
    auto r = read_inside(root_, rel, 100);
    ASSERT_TRUE(r) << rel << ": " << r.error();
    EXPECT_EQ(*r, "inside") << rel;
  }
}

TEST_F(Folder, PathsThatLeaveAreRefused) {
  fs::create_symlink(base_ / "secret.txt", root_ / "link-out");
  fs::create_symlink(base_, root_ / "dir-out");
  for (const char* rel : {"../secret.txt", "sub/../../secret.txt", "link-out", "dir-out/secret.txt"}) {
    auto r = read_inside(root_, rel, 100);
    ASSERT_FALSE(r) << rel;
    EXPECT_EQ(r.error(), "it leads outside the folder") << rel;
  }
  EXPECT_EQ(read_inside(root_, base_ / "secret.txt", 100).error(), "it leads outside the folder");
  EXPECT_EQ(read_inside(root_, "", 100).error(), "not a regular file");  // the folder itself
}

TEST_F(Folder, OnlyRegularFilesWithinTheLimit) {
  ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(read_inside(root_, "pipe", 100).error(), "not a regular file");
  EXPECT_EQ(read_inside(root_, "sub", 100).error(), "not a regular file");
  EXPECT_EQ(read_inside(root_, "sub/a.txt", 5).error(), "larger than 5 bytes");
  EXPECT_EQ(*read_inside(root_, "sub/a.txt", 6), "inside");
  EXPECT_EQ(read_inside(root_, "missing", 5).error(), "No such file or directory");
  // The largest limit reads the file as it is, without reserving the limit.
  EXPECT_EQ(*read_inside(root_, "sub/a.txt", std::numeric_limits<std::uintmax_t>::max()), "inside");
  EXPECT_EQ(*read_inside(root_, "sub/a.txt", std::numeric_limits<std::size_t>::max() - 1), "inside");
}

TEST_F(Folder, AFolderSwappedForALinkWhileOpeningIsNeverFollowedOut) {
  // "sub" changes places with a link to a folder outside that holds a file of the same name, over
  // and over, while the file inside is read: every read answers what is inside, or refuses.
  fs::create_directories(base_ / "outside");
  std::ofstream(base_ / "outside" / "a.txt") << "outside";
  fs::create_symlink(base_ / "outside", root_ / "swap");
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    while (!done.load()) {
      (void)::renameat2(AT_FDCWD, (root_ / "sub").c_str(), AT_FDCWD, (root_ / "swap").c_str(), RENAME_EXCHANGE);
    }
  });
  int inside = 0, refused = 0, outside = 0;
  for (int i = 0; i < 20000 && (inside == 0 || refused == 0 || i < 2000); ++i) {
    auto r = read_inside(root_, "sub/a.txt", 100);
    if (!r) {
      ++refused;
    } else if (*r == "inside") {
      ++inside;
    } else {
      ++outside;
    }
  }
  done = true;
  swapper.join();
  EXPECT_EQ(outside, 0);
  EXPECT_GT(inside, 0);
}

TEST_F(Folder, AResolvedPathIsOpenedWithoutFollowingALinkOnTheWay) {
  fs::create_symlink(base_, root_ / "link");
  std::ofstream(root_ / "file") << "x";
  struct Case {
    fs::path path;
    MissingFolders missing;
    int error;  // 0: opened
    const char* name;
  };
  for (const Case& c : {Case{root_ / "sub" / "a.txt", MissingFolders::refuse, 0, "a.txt"},
                        Case{root_ / "sub" / "new.txt", MissingFolders::refuse, 0, "new.txt"},
                        Case{root_ / "link" / "secret.txt", MissingFolders::refuse, ENOTDIR, ""},
                        Case{root_ / "link" / "x" / "y", MissingFolders::create, ENOTDIR, ""},
                        Case{root_ / "file" / "y", MissingFolders::create, ENOTDIR, ""},
                        Case{root_ / "made" / "deeper" / "f", MissingFolders::refuse, ENOENT, ""},
                        Case{root_ / "made" / "deeper" / "f", MissingFolders::create, 0, "f"},
                        Case{"/", MissingFolders::refuse, 0, "."},
                        Case{"relative/a", MissingFolders::refuse, EINVAL, ""},
                        Case{root_ / ".." / "secret.txt", MissingFolders::refuse, EINVAL, ""}}) {
    auto entry = open_entry(c.path, c.missing);
    if (c.error != 0) {
      ASSERT_FALSE(entry) << c.path;
      EXPECT_EQ(entry.error(), c.error) << c.path;
      continue;
    }
    ASSERT_TRUE(entry) << c.path << ": " << entry.error();
    EXPECT_EQ(entry->name, c.name);
    struct stat folder {}, expected {};
    ASSERT_EQ(::fstat(entry->folder.get(), &folder), 0);
    ASSERT_EQ(::stat(c.path.parent_path().c_str(), &expected), 0) << c.path;
    EXPECT_EQ(folder.st_ino, expected.st_ino) << c.path;
  }
  EXPECT_TRUE(fs::is_directory(root_ / "made" / "deeper"));
  EXPECT_FALSE(fs::exists(base_ / "x"));
}

// Every folder of a tree is judged once it is open and before anything in it goes: a refusal at
// the tree's own folder removes nothing, one further down keeps that folder and what follows it
// and says what went before.
TEST_F(Folder, RemovingATreeAsksTheJudgeOfEachFolderBeforeEmptyingIt) {
  struct Case {
    const char* name;
    const char* refused;  // the folder the judge refuses, by name; "" for none
    int answer;
    std::uint64_t removed;
    std::vector<const char*> left;
  };
  const Case cases[] = {
      {"none refused", "", 0, 6, {}},
      {"the tree itself", "tree", EPERM, 0, {"tree/a/b/deep.txt", "tree/top.txt"}},
      {"a folder below", "b", ESTALE, 2, {"tree/a/b/deep.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "tree");
    fs::create_directories(root_ / "tree" / "a" / "b");
    std::ofstream(root_ / "tree" / "top.txt") << "top";
    std::ofstream(root_ / "tree" / "a" / "a.txt") << "a";
    std::ofstream(root_ / "tree" / "a" / "b" / "deep.txt") << "deep";
    struct stat refused {};
    if (*c.refused != 0) {
      const fs::path at = std::string_view(c.refused) == "tree" ? root_ / "tree" : root_ / "tree" / "a" / c.refused;
      ASSERT_EQ(::stat(at.c_str(), &refused), 0);
    }
    std::vector<bool> tops;
    const int folder = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    std::uint64_t removed = 0;
    EXPECT_EQ(remove_tree_at(folder, "tree", &removed,
                             [&](int, const struct stat& st, bool top) {
                               tops.push_back(top);
                               return *c.refused != 0 && id_of(st) == id_of(refused) ? c.answer : 0;
                             }),
              c.answer);
    ::close(folder);
    EXPECT_EQ(removed, c.removed);
    ASSERT_FALSE(tops.empty());
    EXPECT_TRUE(tops[0]);
    for (std::size_t i = 1; i < tops.size(); ++i) EXPECT_FALSE(tops[i]);
    for (const char* left : c.left) EXPECT_TRUE(fs::exists(root_ / left)) << left;
    if (c.left.empty()) EXPECT_FALSE(fs::exists(root_ / "tree"));
  }
}

TEST_F(Folder, RemovingATreeRemovesItsLinksAndNeverWhatTheyPointTo) {
  fs::create_directories(root_ / "tree" / "a" / "b");
  std::ofstream(root_ / "tree" / "a" / "b" / "deep.txt") << "deep";
  fs::create_symlink(base_, root_ / "tree" / "a" / "up");
  fs::create_symlink(base_ / "secret.txt", root_ / "tree" / "secret-link");
  fs::create_symlink("nowhere", root_ / "tree" / "dangling");
  const int folder = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  std::uint64_t removed = 0;
  EXPECT_EQ(remove_tree_at(folder, "tree", &removed), 0);
  EXPECT_EQ(removed, 7u);  // three links, a file, two folders below and the tree itself
  EXPECT_EQ(remove_tree_at(folder, "tree"), ENOENT);
  std::ofstream(root_ / "plain") << "x";
  EXPECT_EQ(remove_tree_at(folder, "plain"), ENOTDIR);
  for (const char* bad : {".", "..", "", "sub/.."}) EXPECT_EQ(remove_tree_at(folder, bad), EINVAL) << bad;
  ::close(folder);
  EXPECT_FALSE(fs::exists(root_ / "tree"));
  EXPECT_TRUE(fs::exists(base_ / "secret.txt"));
  EXPECT_TRUE(fs::exists(root_ / "sub" / "a.txt"));
}

FileId id_at(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return id_of(st);
}

// A folder's chain is where the folder is now: its own identity, then every folder above it, as the
// path's folders are, and after the folder is moved, as the folders of its new place are.
TEST_F(Folder, AFoldersChainIsWhereTheFolderIsNow) {
  fs::create_directories(root_ / "a" / "b");
  fs::create_directories(base_ / "elsewhere");
  const Fd b(::open((root_ / "a" / "b").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(b);
  const auto expected = [](fs::path at) {
    std::vector<FileId> chain;
    for (;; at = at.parent_path()) {
      chain.push_back(id_at(at));
      if (at == at.root_path()) return chain;
    }
  };
  auto chain = folder_chain(b.get());
  ASSERT_TRUE(chain) << chain.error();
  EXPECT_EQ(*chain, expected(root_ / "a" / "b"));
  fs::rename(root_ / "a", base_ / "elsewhere" / "a");
  chain = folder_chain(b.get());
  ASSERT_TRUE(chain) << chain.error();
  EXPECT_EQ(*chain, expected(base_ / "elsewhere" / "a" / "b"));
  EXPECT_EQ(std::ranges::find(*chain, id_at(root_)), chain->end());
}

// A bind mount shows a folder at a second place with the same identities: the mount table names
// the mount with its root within the file system (a name with a space in it as written) and where
// it is shown, the handle tells its mount, and a folder's chain through it gets both mounts.
TEST_F(Folder, ABindMountIsToldByItsMount) {
  orvex_testing::MountNamespace space;
  if (!space.why_not().empty()) GTEST_SKIP() << space.why_not();
  fs::create_directories(root_ / "sub" / "deep er");
  const fs::path shown = base_ / "shown here";
  ASSERT_EQ(space.bind(root_ / "sub" / "deep er", shown), "");
  const Fd original(::open((root_ / "sub" / "deep er").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const Fd through(::open(shown.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(original && through);
  struct stat a {}, b {};
  ASSERT_EQ(::fstat(original.get(), &a), 0);
  ASSERT_EQ(::fstat(through.get(), &b), 0);
  EXPECT_EQ(id_of(a), id_of(b));
  auto outer = mount_id(original.get());
  auto bound = mount_id(through.get());
  ASSERT_TRUE(outer && bound);
  if (*bound == 0) GTEST_SKIP() << "this kernel tells no mount ids";
  EXPECT_NE(*outer, *bound);
  // The mount point's name in its folder gives the mount shown there.
  const Fd base(::open(base_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  EXPECT_EQ(mount_id(base.get(), "shown here").value_or(0), *bound);

  auto table = mounts();
  ASSERT_TRUE(table) << table.error();
  const auto find = [&](std::uint64_t id) { return std::ranges::find(*table, id, &Mount::id); };
  ASSERT_NE(find(*bound), table->end());
  ASSERT_NE(find(*outer), table->end());
  const Mount& m = *find(*bound);
  const Mount& o = *find(*outer);
  EXPECT_EQ(m.point, shown);
  EXPECT_EQ(m.dev, a.st_dev);
  // The root within the file system: where the original lies below the outer mount's own root.
  EXPECT_EQ(m.root, (o.root / (root_ / "sub" / "deep er").lexically_relative(o.point)).lexically_normal());

  std::vector<std::uint64_t> crossed;
  const Fd inside(::openat(through.get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  auto chain = folder_chain(inside.get(), &crossed);
  ASSERT_TRUE(chain) << chain.error();
  EXPECT_NE(std::ranges::find(crossed, *bound), crossed.end());
  EXPECT_EQ(std::ranges::find(*chain, id_of(a)), chain->begin());
  // The walk up from the mount goes to where it is shown, not to the original's folder.
  EXPECT_EQ(std::ranges::find(*chain, id_at(root_ / "sub")), chain->end());
}

// The files of a tree that have another name are found by their identity, at any depth; a file
// with one name, and one reached only through a link in the tree, are not among them.
TEST_F(Folder, TheFilesOfATreeWithAnotherName) {
  fs::create_directories(root_ / "deep" / "er");
  std::ofstream(root_ / "deep" / "er" / "own.json") << "KEY";
  std::ofstream(base_ / "same.json") << "KEY";
  fs::create_directories(base_ / "other");
  std::ofstream(base_ / "other" / "held.json") << "held";
  fs::create_directory_symlink(base_ / "other", root_ / "deep" / "to-other");
  ASSERT_EQ(::link((root_ / "deep" / "er" / "own.json").c_str(), (base_ / "another-name").c_str()), 0);
  const Fd root(::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(root);
  ASSERT_EQ(::link((base_ / "other" / "held.json").c_str(), (base_ / "held-too").c_str()), 0);
  auto linked = linked_files_below(root.get());
  ASSERT_TRUE(linked) << linked.error();
  EXPECT_EQ(*linked, std::vector<FileId>{id_at(base_ / "another-name")});
  EXPECT_EQ(id_at(base_ / "another-name"), id_at(root_ / "deep" / "er" / "own.json"));
}

// The deepest folder that exists on the way to a path, and how far it goes; a link on the way is
// not followed.
TEST_F(Folder, TheDeepestExistingFolderOfAPath) {
  fs::create_symlink(base_, root_ / "out");
  std::ofstream(root_ / "plain") << "x";
  const std::size_t root_depth = std::distance(root_.begin(), root_.end()) - 1;
  struct Case {
    fs::path path;
    fs::path folder;
    std::size_t depth;
  };
  for (const Case& c : {Case{root_ / "sub", root_ / "sub", root_depth + 1},
                        Case{root_ / "sub" / "new" / "deeper", root_ / "sub", root_depth + 1},
                        Case{root_ / "plain" / "below", root_, root_depth}, Case{fs::path("/"), fs::path("/"), 0}}) {
    auto existing = open_existing_folder(c.path);
    ASSERT_TRUE(existing) << c.path << ": " << existing.error();
    struct stat st {};
    ASSERT_EQ(::fstat(existing->folder.get(), &st), 0);
    EXPECT_EQ(id_of(st), id_at(c.folder)) << c.path;
    EXPECT_EQ(existing->depth, c.depth) << c.path;
  }
  EXPECT_EQ(open_existing_folder(root_ / "out" / "x").error(), ENOTDIR);
  EXPECT_EQ(open_existing_folder("relative").error(), EINVAL);
}

}  // namespace
}  // namespace orvex_fs
