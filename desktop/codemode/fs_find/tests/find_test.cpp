#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "desktop/codemode/fs_find/fs_find.h"
#include "desktop/codemode/fs_find/tests/tree.h"
#include "libs/platform/walk/glob.h"
#include "libs/platform/walk/walker.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"

namespace orvex_codemode_host::fs_find {
namespace {

using Strings = std::vector<std::string>;

// Both commands' argument checks, in the order they are made: each case breaks one rule, and
// where it breaks a later one too, the earlier rule's message is the one given.
TEST_F(FsFindTest, RefusesArgumentsWithTheMessageOfTheFirstRuleBroken) {
  file("file.txt", "x");
  fs::create_symlink(root() / "nowhere", root() / "dangling");
  const std::string glob_error = orvex_walk::Glob::compile("**/[a").error();
  orvex_walk::WalkOptions bad_ignore;
  bad_ignore.exclude = {"[a"};
  const std::string ignore_error = orvex_walk::Walker::open(root(), bad_ignore).error().message;
  struct Case {
    const char* command;
    const char* args;
    const char* code;
    std::string message;
  } cases[] = {
      {"fs.find", R"({})", "invalid_args", "missing field `roots`"},
      {"fs.find", R"({"roots":[],"limit":0})", "invalid_args", "roots: name one or more folders"},
      {"fs.find", R"({"roots":["$ROOT"],"limit":0,"maxDepth":65})", "invalid_args", "limit must be 1 to 2000"},
      {"fs.find", R"({"roots":["$ROOT"],"limit":2001})", "invalid_args", "limit must be 1 to 2000"},
      {"fs.find", R"({"roots":["$ROOT/nope"],"maxDepth":65})", "invalid_args", "maxDepth must be at most 64"},
      {"fs.find", R"({"roots":["$ROOT/nope/..","$ROOT/file.txt"]})", "invalid_args",
       "cannot resolve " + root_text() + "/nope/.."},
      {"fs.find", R"({"roots":["$ROOT","$ROOT/file.txt"],"glob":"[a"})", "not_found",
       "root " + root_text() + "/file.txt is not a folder"},
      {"fs.find", R"({"roots":["$ROOT/./nope//"]})", "not_found", "root " + root_text() + "/nope is not a folder"},
      {"fs.find", R"({"roots":["$ROOT/dangling"]})", "invalid_args",
       "cannot resolve " + root_text() + "/dangling: No such file or directory"},
      {"fs.find", R"({"roots":["$ROOT"],"glob":["*.md","[a"],"cursor":"abc"})", "invalid_args",
       "glob \"[a\": " + glob_error},
      {"fs.find", R"({"roots":["$ROOT"],"glob":true})", "invalid_args",
       "data did not match any variant of untagged enum Globs"},
      {"fs.find", R"({"roots":["$ROOT"],"cursor":"abc"})", "invalid_args",
       R"(cursor "abc" is not one this command returned)"},
      {"fs.find", R"({"roots":["$ROOT"],"cursor":"0:*"})", "invalid_args",
       R"(cursor "0:*" is not one this command returned)"},
      {"fs.find", R"({"roots":["$ROOT"],"cursor":"x:*:a"})", "invalid_args",
       R"(cursor "x:*:a" is not one this command returned)"},
      {"fs.find", R"({"roots":["$ROOT"],"cursor":"0:-1:a"})", "invalid_args",
       R"(cursor "0:-1:a" is not one this command returned)"},
      {"fs.find", R"({"roots":["$ROOT"],"cursor":":*:a\n"})", "invalid_args",
       R"(cursor ":*:a\n" is not one this command returned)"},
      // Ignore patterns are read when a root is about to be walked: after every other check.
      {"fs.find", R"({"roots":["$ROOT"],"ignore":["[a"],"cursor":"abc"})", "invalid_args",
       R"(cursor "abc" is not one this command returned)"},
      {"fs.find", R"({"roots":["$ROOT"],"ignore":["*.o","[a"]})", "invalid_args",
       "ignore pattern \"[a\": " + ignore_error},
      // The search's own checks come before the shared ones: contextLines first of all.
      {"fs.search", R"({"roots":[],"text":"","contextLines":4})", "invalid_args", "contextLines must be at most 3"},
      {"fs.search", R"({"roots":[],"text":""})", "invalid_args", "text must not be empty"},
      {"fs.search", R"({"roots":[],"text":{"regex":"("}})", "invalid_args", "regex: missing ): ("},
      {"fs.search", R"({"roots":[],"text":{"regex":"\\pL{1000}"}})", "invalid_args",
       "regex: pattern too large - compile failed"},
      {"fs.search", R"({"roots":[],"text":"("})", "invalid_args", "roots: name one or more folders"},
      {"fs.search", R"({"roots":["$ROOT"],"text":5})", "invalid_args",
       "data did not match any variant of untagged enum Needle"},
      {"fs.search", R"({"roots":["$ROOT"]})", "invalid_args", "missing field `text`"},
      {"fs.search", R"({"roots":["$ROOT"],"text":"x","limit":0})", "invalid_args", "limit must be 1 to 2000"},
  };
  for (const Case& c : cases) {
    auto result = call(c.command, c.args);
    ASSERT_FALSE(result) << c.command << " " << c.args;
    EXPECT_EQ(result.error(), ApiError(c.code, c.message)) << c.command << " " << c.args;
  }
}

TEST_F(FsFindTest, AcceptsTheBoundsThemselves) {
  file("a.txt", "x");
  EXPECT_EQ(listed(reply("fs.find", R"({"roots":["$ROOT"],"limit":2000,"maxDepth":64,"cursor":null})")),
            Strings{"a.txt"});
  EXPECT_EQ(listed(reply("fs.find", R"({"roots":["$ROOT"],"limit":1})")), Strings{"a.txt"});
  EXPECT_EQ(found(reply("fs.search", R"({"roots":["$ROOT"],"text":"x","contextLines":3})")), Strings{"a.txt:1:x"});
}

// The walk order is by relative path, component by component and byte by byte: a folder's
// entries come right after it and before a sibling whose name extends the folder's.
TEST_F(FsFindTest, ListsDepthFirstInByteOrderOfNamesWithDotFilesButNotGit) {
  folder("a/inner");
  file("a/z");
  file("a.txt");
  file("b");
  file("B");
  file(".hidden");
  file(".git/config");
  file("sub/.git/HEAD");
  file("sub/.github/ci.yml");
  const auto page = reply("fs.find", R"({"roots":["$ROOT"]})");
  EXPECT_EQ(listed(page), (Strings{".hidden", "B", "a", "a/inner", "a/z", "a.txt", "b", "sub", "sub/.github",
                                   "sub/.github/ci.yml"}));
  EXPECT_EQ(orvex_json::to_string(page.find("entries")->as_array().at(1)),
            R"({"path":")" + root_text() + R"(/B","root":")" + root_text() + R"(","size":0,"kind":"file"})");
  EXPECT_EQ(member(page, "skipped"), R"({"tooLarge":0})");
  EXPECT_EQ(member(page, "errors"), "[]");
  EXPECT_EQ(member(page, "truncated"), "false");
  EXPECT_EQ(member(page, "cursor"), "<absent>");
  EXPECT_EQ(member(page, "budget"), "<absent>");
}

TEST_F(FsFindTest, HonoursIgnoreFilesUnlessToldNotToAndAlwaysTheIgnorePatterns) {
  folder(".git");
  file(".gitignore", "*.log\n");
  file("x.log");
  file("y.txt");
  file("build/out.o");
  EXPECT_EQ(listed(reply("fs.find", R"({"roots":["$ROOT"]})")), (Strings{".gitignore", "build", "build/out.o", "y.txt"}));
  EXPECT_EQ(listed(reply("fs.find", R"({"roots":["$ROOT"],"gitignore":false})")),
            (Strings{".gitignore", "build", "build/out.o", "x.log", "y.txt"}));
  EXPECT_EQ(listed(reply("fs.find", R"({"roots":["$ROOT"],"gitignore":false,"ignore":["build/","*.txt"]})")),
            (Strings{".gitignore", "x.log"}));
}

TEST_F(FsFindTest, MaxDepthCountsTheRootsDirectEntriesAsOne) {
  file("a/b/c");
  file("top");
  EXPECT_EQ(listed(reply("fs.find", R"({"roots":["$ROOT"],"maxDepth":0})")), Strings{});
  EXPECT_EQ(listed(reply("fs.find", R"({"roots":["$ROOT"],"maxDepth":1})")), (Strings{"a", "top"}));
  EXPECT_EQ(listed(reply("fs.find", R"({"roots":["$ROOT"],"maxDepth":2})")), (Strings{"a", "a/b", "top"}));
}

// A glob without "/" names entries at any depth; one with "/" names the whole relative path.
TEST_F(FsFindTest, GlobsSelectEntriesButEveryFolderIsStillEntered) {
  file("a.md");
  file("docs/b.md");
  file("docs/x/c.md");
  file("docs/n.txt");
  struct Case {
    const char* glob;
    Strings listed;
  } cases[] = {
      {R"("*.md")", {"a.md", "docs/b.md", "docs/x/c.md"}},
      {R"("docs/*.md")", {"docs/b.md"}},
      {R"("docs/**/*.md")", {"docs/b.md", "docs/x/c.md"}},
      {R"(["*.txt","a.*"])", {"a.md", "docs/n.txt"}},
      {R"("x")", {"docs/x"}},
      {R"([])", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(listed(reply("fs.find", std::string(R"({"roots":["$ROOT"],"glob":)") + c.glob + "}")), c.listed)
        << c.glob;
  }
}

TEST_F(FsFindTest, ALinkIsListedAsAFileOfItsOwnSizeAndNeverEntered) {
  file("real/inside");
  fs::create_directory_symlink(root() / "real", root() / "link");
  const auto page = reply("fs.find", R"({"roots":["$ROOT"],"glob":"link"})");
  ASSERT_EQ(listed(page), Strings{"link"});
  const auto& entry = page.find("entries")->as_array().at(0);
  EXPECT_EQ(member(entry, "kind"), R"("file")");
  EXPECT_EQ(member(entry, "size"), std::to_string((root() / "real").string().size()));
  EXPECT_EQ(listed(reply("fs.find", R"({"roots":["$ROOT"]})")), (Strings{"link", "real", "real/inside"}));
}

// Every entry's size is its own, as lstat gives it for its path: files with the same name in
// folders at several depths, a link inside a folder, the folders themselves.
TEST_F(FsFindTest, EachEntryHasItsOwnSizeAtEveryDepth) {
  file("f", "1");
  file("a/f", "333");
  file("a/b/f", "55555");
  file("a/b/c/f", "7777777");
  file("a/z", std::string(4000, 'z'));
  fs::create_symlink("../../a/z", root() / "a" / "b" / "link");
  const auto page = reply("fs.find", R"({"roots":["$ROOT"]})");
  const auto& entries = page.find("entries")->as_array();
  ASSERT_EQ(listed(page), (Strings{"a", "a/b", "a/b/c", "a/b/c/f", "a/b/f", "a/b/link", "a/f", "a/z", "f"}));
  for (const auto& entry : entries) {
    const std::string path = entry.find("path")->as_string();
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(member(entry, "size"), std::to_string(st.st_size)) << path;
  }
}

TEST_F(FsFindTest, MaxFileBytesLeavesOutLargerFilesButNeverFolders) {
  file("big", std::string(20, 'x'));
  file("small", std::string(10, 'x'));
  file("dir/deeper/f");
  const auto page = reply("fs.find", R"({"roots":["$ROOT"],"maxFileBytes":10})");
  EXPECT_EQ(listed(page), (Strings{"dir", "dir/deeper", "dir/deeper/f", "small"}));
  EXPECT_EQ(member(page, "skipped"), R"({"tooLarge":1})");
}

// Paging with the smallest limit lists every entry once, in the order of one whole listing, and
// each cursor names the last listed entry.
TEST_F(FsFindTest, PagesResumeRightAfterTheLastListedEntry) {
  file("a/1");
  file("a/2/deep");
  file("a.txt");
  file("b");
  const Strings whole = listed(reply("fs.find", R"({"roots":["$ROOT"]})"));
  ASSERT_EQ(whole, (Strings{"a", "a/1", "a/2", "a/2/deep", "a.txt", "b"}));

  Strings paged;
  std::string cursor = "0:*:";  // the cursor of the very start
  for (std::size_t page_number = 0; page_number < whole.size(); ++page_number) {
    const auto page = reply("fs.find", R"({"roots":["$ROOT"],"limit":1,"cursor":")" + cursor + "\"}");
    ASSERT_EQ(listed(page).size(), 1u);
    paged.push_back(listed(page).front());
    if (page_number + 1 < whole.size()) {
      EXPECT_EQ(member(page, "truncated"), "true");
      EXPECT_EQ(member(page, "cursor"), "\"0:*:" + paged.back() + "\"");
      cursor = "0:*:" + paged.back();
    } else {
      // Exactly `limit` entries were left: the last page is not truncated.
      EXPECT_EQ(member(page, "truncated"), "false");
      EXPECT_EQ(member(page, "cursor"), "<absent>");
    }
  }
  EXPECT_EQ(paged, whole);
}

// A cursor is a position, not a snapshot: the next page lists what lies after it then.
TEST_F(FsFindTest, ANextPageSeesTheTreeAsItIsThenAfterTheCursorOnly) {
  file("b");
  file("d/1");
  file("f");
  const auto first = reply("fs.find", R"({"roots":["$ROOT"],"limit":2})");
  ASSERT_EQ(listed(first), (Strings{"b", "d"}));
  ASSERT_EQ(member(first, "cursor"), R"("0:*:d")");

  file("a");          // before the cursor: never listed
  file("c/new");      // before the cursor, folder and all
  file("d/0");        // inside the folder the cursor names: after it
  file("e");          // after the cursor
  fs::remove(root() / "f");  // gone: simply not met
  const auto second = reply("fs.find", R"({"roots":["$ROOT"],"cursor":"0:*:d"})");
  EXPECT_EQ(listed(second), (Strings{"d/0", "d/1", "e"}));
  EXPECT_EQ(member(second, "truncated"), "false");
}

// A flat folder of thousands of files pages in name order, each page going on right after the
// last one's cursor, the same whether the folder was just written or has long been still (when
// the walk keeps its listing between pages); and a page after a change of a still folder sees the
// folder as it is then.
TEST_F(FsFindTest, AFlatFolderOfThousandsOfFilesPagesInOrderAndSeesChanges) {
  constexpr int kFiles = 5000;
  constexpr std::size_t kLimit = 700;
  Strings names;
  for (int i = kFiles - 1; i >= 0; --i) {
    names.push_back(fmt::format("many/f{:05}", i * 7 % kFiles));
    file(names.back());
  }
  std::sort(names.begin(), names.end());
  const auto page_of = [&](const std::string& cursor) {
    return reply("fs.find",
                 R"({"roots":["$ROOT/many"],"limit":)" + std::to_string(kLimit) + R"(,"cursor":")" + cursor + "\"}");
  };
  const auto page_all = [&] {
    Strings paged;
    std::string cursor = "0:*:";
    for (std::size_t page_number = 0;; ++page_number) {
      SCOPED_TRACE(page_number);
      const auto page = page_of(cursor);
      const Strings listed_here = listed(page, root() / "many");
      paged.insert(paged.end(), listed_here.begin(), listed_here.end());
      if (member(page, "truncated") == "false") {
        EXPECT_EQ(member(page, "cursor"), "<absent>");
        return paged;
      }
      EXPECT_EQ(listed_here.size(), kLimit);
      cursor = "0:*:" + paged.back();
      EXPECT_EQ(member(page, "cursor"), "\"" + cursor + "\"");
    }
  };
  Strings expected;
  for (const std::string& name : names) expected.push_back(name.substr(5));
  EXPECT_EQ(page_all(), expected);

  // Still for more than the two seconds after which a large folder's listing is kept.
  const auto still = [&] {
    struct stat st {};
    timespec now{};
    if (::stat((root() / "many").c_str(), &st) != 0 || ::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) return false;
    return st.st_ctim.tv_sec + 2 < now.tv_sec;
  };
  ASSERT_TRUE(orvex_testing::eventually(still));
  EXPECT_EQ(page_all(), expected);

  const auto first = page_of("0:*:");
  ASSERT_EQ(member(first, "cursor"), "\"0:*:" + expected[kLimit - 1] + "\"");
  file("many/f00000a");  // before the cursor: never listed
  file("many/f00700a");  // right after the cursor
  fs::remove(root() / "many" / "f00700");
  ASSERT_EQ(expected[kLimit], "f00700");
  const auto second = page_of("0:*:" + expected[kLimit - 1]);
  Strings after{"f00700a"};
  after.insert(after.end(), expected.begin() + kLimit + 1, expected.begin() + 2 * kLimit);
  EXPECT_EQ(listed(second, root() / "many"), after);
}

TEST_F(FsFindTest, RootsAreWalkedInTurnAndNamedByIndexInCursors) {
  orvex_testing::TempDir other_tmp;
  const fs::path other = fs::canonical(other_tmp.path());
  file("r1");
  file("r2");
  file("r3");
  orvex_testing::write_file(other / "s1", "");
  orvex_testing::write_file(other / "s2", "");
  const std::string args = R"({"roots":["$ROOT",")" + other.string() + R"("],"limit":2)";

  const auto first = reply("fs.find", args + "}");
  EXPECT_EQ(listed(first), (Strings{"r1", "r2"}));
  EXPECT_EQ(member(first, "cursor"), R"("0:*:r2")");
  const auto second = reply("fs.find", args + R"(,"cursor":"0:*:r2"})");
  EXPECT_EQ(listed(second), (Strings{"r3", other.string() + "/s1"}));
  EXPECT_EQ(member(second.find("entries")->as_array().at(1), "root"), "\"" + other.string() + "\"");
  EXPECT_EQ(member(second, "cursor"), R"("1:*:s1")");
  const auto third = reply("fs.find", args + R"(,"cursor":"1:*:s1"})");
  EXPECT_EQ(listed(third), Strings{other.string() + "/s2"});
  EXPECT_EQ(member(third, "truncated"), "false");

  const auto beyond = reply("fs.find", args + R"(,"cursor":"2:*:"})");
  EXPECT_EQ(listed(beyond), Strings{});
  EXPECT_EQ(member(beyond, "truncated"), "false");
}

TEST_F(FsFindTest, OverlappingRootsAreWalkedIndependently) {
  file("sub/x");
  const auto page = reply("fs.find", R"({"roots":["$ROOT","$ROOT/sub"]})");
  EXPECT_EQ(listed(page), (Strings{"sub", "sub/x", "sub/x"}));
}

// A clock whose monotonic time moves on by two seconds each time it is read.
class SteppingClock final : public orvex_clock::Clock {
 public:
  orvex_clock::WallTime now() const override { return {}; }
  orvex_clock::SteadyTime steady_now() const override {
    return orvex_clock::SteadyTime{} + std::chrono::seconds(2 * reads_++);
  }

 private:
  mutable std::atomic<int> reads_{0};
};

// The time budget is checked once per examined entry: read at 0 s (start), 2 s and 4 s the walk
// goes on, at 6 s it stops, and the next page goes on after the last entry examined.
TEST_F(FsFindTest, ATimeBudgetStopResumesAfterTheLastExaminedEntry) {
  for (const char* name : {"a", "b", "c", "d"}) file(name);
  FindArgs args;
  args.roots = {root_text()};
  args.glob = Globs{{"[ad]"}, true};  // "b" is examined but not listed
  SteppingClock clock;
  auto first = find(args, clock);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(listed(*first), Strings{"a"});
  EXPECT_EQ(member(*first, "truncated"), "true");
  EXPECT_EQ(member(*first, "cursor"), R"("0:*:b")");
  EXPECT_EQ(member(*first, "budget"), R"("time")");

  args.cursor = "0:*:b";
  auto second = find(args);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(listed(*second), Strings{"d"});
  EXPECT_EQ(member(*second, "budget"), "<absent>");
}

TEST_F(FsFindTest, UnreadableFoldersBecomeAtMostFiftyErrorRecords) {
  if (::geteuid() == 0) GTEST_SKIP() << "every folder is readable to root";
  for (int i = 0; i < 55; ++i) {
    folder("locked" + std::to_string(100 + i));
    fs::permissions(root() / ("locked" + std::to_string(100 + i)), fs::perms::none);
  }
  file("z");
  const auto page = reply("fs.find", R"({"roots":["$ROOT"],"glob":"z"})");
  for (int i = 0; i < 55; ++i) fs::permissions(root() / ("locked" + std::to_string(100 + i)), fs::perms::owner_all);
  EXPECT_EQ(listed(page), Strings{"z"});
  const auto& errors = page.find("errors")->as_array();
  ASSERT_EQ(errors.size(), 50u);
  EXPECT_EQ(orvex_json::to_string(errors.front()), R"({"path":")" + root_text() +
                                                       R"j(/locked100","code":"permission","message":"Permission denied (os error 13)"})j");
  EXPECT_EQ(member(page, "errorsOmitted"), "5");
  EXPECT_EQ(member(page, "truncated"), "false");
}

// A walk never enters Orvex's own folder or the home's keys from above: neither the listing nor
// a search names anything in them. A walk that starts inside one walks it (the policy judged that
// root: a script's is refused or asked for).
TEST_F(FsFindTest, WalksPassByTheGuardedPlacesBelowTheirRoots) {
  orvex_testing::SavedEnv env{"HOME", "VAVOVEZ_ER_SETTINGS", "VAVOVEZ_ER_CREDENTIALS", "VAVOVEZ_ER_SECRETS",
                              "VAVOVEZ_ER_LOG", "VAVOVEZ_ER_CODEX_HOME", "DOZAVUZ_IZ_ERIZE_RE"};
  for (const char* unset : {"VAVOVEZ_ER_SETTINGS", "VAVOVEZ_ER_CREDENTIALS", "VAVOVEZ_ER_SECRETS", "VAVOVEZ_ER_LOG",
                            "VAVOVEZ_ER_CODEX_HOME", "DOZAVUZ_IZ_ERIZE_RE"}) {
    ::unsetenv(unset);
  }
  ::setenv("HOME", (root() / "home").c_str(), 1);
  file("home/.orvex-desktop/provider-credentials.json", "sk-own\n");
  file("home/.orvex-desktop/command-api.json", "sk-token\n");
  file("home/.ssh/id_ed25519", "sk-key\n");
  file("home/.netrc", "sk-netrc\n");
  file("home/.config/gcloud/adc.json", "sk-gcloud\n");
  file("home/.config/other.json", "sk-other\n");
  file("home/proj/notes.txt", "sk-notes\n");
  file("home/.orvex-desktop-old", "sk-old\n");

  const auto listing = [&](std::string_view from) {
    return listed(reply("fs.find", R"({"roots":["$ROOT)" + std::string(from) + R"("]})"));
  };
  const auto matches = [&](std::string_view from) {
    return found(reply("fs.search", R"({"roots":["$ROOT)" + std::string(from) + R"("],"text":"sk-"})"));
  };
  EXPECT_EQ(listing("/home"), (Strings{"home/.config", "home/.config/other.json", "home/.orvex-desktop-old",
                                       "home/proj", "home/proj/notes.txt"}));
  EXPECT_EQ(matches("/home"), (Strings{"home/.config/other.json:1:sk-other", "home/.orvex-desktop-old:1:sk-old",
                                       "home/proj/notes.txt:1:sk-notes"}));
  EXPECT_EQ(matches(""), matches("/home"));
  EXPECT_EQ(listing("/home/.config"), Strings{"home/.config/other.json"});
  EXPECT_EQ(matches("/home/.ssh"), Strings{"home/.ssh/id_ed25519:1:sk-key"});
  EXPECT_EQ(matches("/home/.orvex-desktop"), (Strings{"home/.orvex-desktop/command-api.json:1:sk-token",
                                                      "home/.orvex-desktop/provider-credentials.json:1:sk-own"}));
}

TEST(FindCursorTest, CursorTextRoundTripsAndAPathMayHoldColons) {
  const Key key{1, 57, "notes/a:b.md"};
  EXPECT_EQ(key.text(), "1:57:notes/a:b.md");
  EXPECT_EQ(Key::parse(key.text()), key);
  EXPECT_EQ(Key::parse("0:*:"), (Key{0, std::nullopt, ""}));
  EXPECT_EQ((Key{0, std::nullopt, "bad\xff"}).text(), "0:*:bad\xEF\xBF\xBD");
}

// The resume test against the walk order, entry by entry.
TEST(FindCursorTest, PassedFollowsTheWalkOrder) {
  const Key at_folder{1, std::nullopt, "a"};
  const Key in_file{1, 4, "a.txt"};
  struct Case {
    const Key& start;
    std::uint64_t root;
    const char* relative;
    bool passed;
  } cases[] = {
      {at_folder, 0, "z", true},        // an earlier root
      {at_folder, 2, "", false},        // a later root
      {at_folder, 1, "a", true},        // the position itself
      {at_folder, 1, "a/x", false},     // inside the folder: after it
      {at_folder, 1, "a.txt", false},   // '.' sorts after the end of a component
      {at_folder, 1, "B", true},        // byte order: capitals first
      {in_file, 1, "a.txt", false},     // the file the search goes on in
      {in_file, 1, "a/zz/z", true},
      {in_file, 1, "a.txt0", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.start.passed(c.root, c.relative), c.passed) << c.start.text() << " vs " << c.root << ":" << c.relative;
  }
}

}  // namespace
}  // namespace orvex_codemode_host::fs_find
