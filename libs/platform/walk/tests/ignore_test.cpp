// The ignore rules against git's own verdicts, and the .ignore files that git does not know.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "libs/platform/walk/tests/listing.h"
#include "libs/platform/walk/walker.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "libs/testing/programs.h"

namespace {

using orvex_walk::WalkOptions;
using orvex_walk_testing::listing;
using orvex_walk_testing::make_tree;
using orvex_walk_testing::Nodes;
using Strings = std::vector<std::string>;

struct GitCase {
  const char* name;
  Nodes files;            // the tree, ignore files included
  std::string exclude{};  // the repository's .git/info/exclude
};
void PrintTo(const GitCase& c, std::ostream* os) { *os << c.name; }

// Every path of the tree: the files and the folders above them.
Strings all_paths(const Nodes& files) {
  std::set<std::string> paths;
  for (const auto& [path, content] : files) {
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      paths.insert(path.substr(0, slash));
    }
    paths.insert(path);
  }
  return {paths.begin(), paths.end()};
}

// The fields of NUL-terminated output.
Strings fields(const std::string& text) {
  Strings out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t nul = text.find('\0', at);
    out.push_back(text.substr(at, nul - at));
    at = nul == std::string::npos ? text.size() : nul + 1;
  }
  return out;
}

// A repository in a temp folder, with git kept away from the user's and the system's settings.
class GitOracle : public ::testing::TestWithParam<GitCase> {
 protected:
  void SetUp() override {
    if (!orvex_testing::find_program("git")) GTEST_SKIP() << "git is not installed";
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
    ASSERT_TRUE(orvex_testing::run_capture(git("-c init.defaultBranch=main init -q")));
  }

  std::string git(const std::string& arguments) const {
    return "git -C " + orvex_testing::shell_quoted(repo.path().native()) + " " + arguments;
  }

  // The paths git does not ignore: each path asked of `git check-ignore`, which names the rule
  // that decides, a folder's rule deciding for everything inside it.
  Strings kept_by_git(const Strings& paths) const {
    std::string input;
    for (const std::string& path : paths) input += path + '\0';
    orvex_testing::write_file(home.path() / "paths", input);
    const auto output = orvex_testing::run_capture(
        git("check-ignore --no-index -v --non-matching -z --stdin < " +
            orvex_testing::shell_quoted((home.path() / "paths").native()) + "; test $? -le 1"));
    EXPECT_TRUE(output);
    const Strings record = fields(output.value_or(""));
    std::set<std::string> ignored;
    for (std::size_t i = 0; i + 3 < record.size(); i += 4) {
      const std::string& source = record[i];
      const std::string& pattern = record[i + 2];
      if (!source.empty() && !pattern.starts_with('!')) ignored.insert(record[i + 3]);
    }
    Strings kept;
    std::ranges::copy_if(paths, std::back_inserter(kept), [&](const std::string& p) { return !ignored.contains(p); });
    return kept;
  }

  // The files `git ls-files` lists as untracked and not ignored.
  Strings files_listed_by_git() const {
    const auto output = orvex_testing::run_capture(git("ls-files --others --exclude-standard -z"));
    EXPECT_TRUE(output);
    Strings files = fields(output.value_or(""));
    std::ranges::sort(files);
    return files;
  }

  orvex_testing::TempDir home{"orvex-walk-home"};
  orvex_testing::TempDir repo{"orvex-walk-repo"};
  orvex_testing::SavedEnv env{"HOME", "XDG_CONFIG_HOME", "GIT_CONFIG_NOSYSTEM", "GIT_CONFIG_GLOBAL"};
};

TEST_P(GitOracle, TheWalkLeavesOutWhatGitIgnores) {
  const GitCase& c = GetParam();
  make_tree(repo.path(), c.files);
  if (!c.exclude.empty()) orvex_testing::write_file(repo.path() / ".git" / "info" / "exclude", c.exclude);

  WalkOptions options;
  options.exclude = {".git"};
  Strings walked = listing(repo.path(), options);
  Strings walked_files;
  for (std::string& item : walked) {
    if (item.ends_with('/')) {
      item.pop_back();
    } else {
      walked_files.push_back(item);
    }
  }
  std::ranges::sort(walked);
  std::ranges::sort(walked_files);
  EXPECT_EQ(walked, kept_by_git(all_paths(c.files)));
  EXPECT_EQ(walked_files, files_listed_by_git());
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, GitOracle,
    ::testing::Values(
        GitCase{"one_file",
                {{".gitignore",
                  "# a comment\n*.log\n!important.log\n\n/root_only.txt\nbuild/\ndoc/*.tmp\n\\#hash\n\\!bang\n"
                  "trail   \nsp\\ \n"},
                 "a.log", "important.log", "sub/b.log", "sub/important.log",
                 "root_only.txt", "sub/root_only.txt", "build/x.o", "sub/build/y.o",
                 "other/build", "doc/a.tmp", "doc/deep/b.tmp", "sub/doc/c.tmp",
                 "#hash", "!bang", "# a comment", "trail", "sp ", "sp"}},
        GitCase{"nested_files",
                {{".gitignore", "*.txt\n!keep.txt\n/top.dat\n"},
                 {"sub/.gitignore", "!*.txt\n/local.md\n"},
                 {"sub/deeper/.gitignore", "a.txt\n"},
                 "a.txt", "keep.txt", "top.dat", "local.md", "sub/top.dat",
                 "sub/a.txt", "sub/b.txt", "sub/local.md", "sub/x/local.md",
                 "sub/deeper/a.txt", "sub/deeper/b.txt"}},
        GitCase{"negations_and_ignored_folders",
                {{".gitignore",
                  "out/\n!out/keep.txt\ngen/*\n!gen/keep.txt\ncache/**\n!cache/keep.txt\n!cache/inner/\n"
                  "logs\n!logs/today.log\n"},
                 "out/keep.txt", "out/x.txt", "gen/keep.txt", "gen/x.txt",
                 "gen/sub/keep.txt", "cache/keep.txt", "cache/x.txt", "cache/inner/y.txt",
                 "logs/today.log", "logs/old.log", "sub/out/keep.txt"}},
        GitCase{"double_stars",
                {{".gitignore", "**/tmp\na/**/z.txt\ndeep/**\nx**y\n**/gen/**/*.c\ndironly/**/\n"},
                 "tmp", "q/tmp/f", "a/z.txt", "a/b/c/z.txt", "b/a/z.txt",
                 "deep/f", "deep/g/h", "deepx/f", "xAy", "xy", "x/y",
                 "gen/k/m.c", "gen/m.c", "p/gen/m.c", "gen/m.h", "dironly/f",
                 "dironly/sub/f"}},
        // Three stars make a "**" too; a pattern's text before its first wildcard is compared on its
        // own, so "lib**/gen" is "lib" followed by "**/gen".
        GitCase{"star_runs_and_literal_prefixes",
                {{".gitignore", "/***/deep.txt\nlib**/gen\n"},
                 "deep.txt", "a/deep.txt", "a/b/deep.txt", "lib/x/gen", "lib/gen", "libfoo/gen", "libgen", "libz",
                 "other/lib/x/gen"}},
        GitCase{"classes_and_escapes",
                {{".gitignore", "[abc].c\n[!x]*.h\n[[:digit:]]*.d\nfile\\[1\\].txt\n[a-c]-[0-9]\n*.[oa]\n[]]x\n"},
                 "a.c", "d.c", "ab.c", "y.h", "x.h", "xy.h", "1st.d",
                 "first.d", "file[1].txt", "file1.txt", "b-5", "d-5", "m.o",
                 "m.a", "m.so", "]x"}},
        GitCase{"folder_only_and_anchored",
                {{".gitignore", "cache/\n/dist/\nlib/out/\ndocs/*/\n"},
                 "cache/a", "sub/cache/b", "other/cache", "dist/a", "sub/dist/a",
                 "lib/out/a", "sub/lib/out/a", "lib/out2", "docs/x/a", "docs/readme"}},
        GitCase{"exclude_file_below_gitignore",
                {{".gitignore", "!x.tmp\n"}, {"sub/.gitignore", "!b.secret\n"}, "a.secret", "x.tmp",
                 "sub/b.secret", "sub/c.secret"},
                "*.secret\nx.tmp\n"},
        GitCase{"bytes_and_line_ends",
                {{".gitignore", "\xEF\xBB\xBF*.bin\r\n\xff?\ncaf??\n"},
                 "\xff.bin", "\xff""a", "\xfe", "caf\xc3\xa9", "cafe"}}),
    [](const ::testing::TestParamInfo<GitCase>& info) { return std::string(info.param.name); });

// .ignore files, which git does not read: honoured outside a repository, above .gitignore files
// whatever their depth, the deeper one first. The .gitignore files of an enclosing repository stop
// at a repository inside it.
struct OwnCase {
  const char* name;
  Nodes files;
  Strings listed;
};
void PrintTo(const OwnCase& c, std::ostream* os) { *os << c.name; }

class IgnoreFiles : public ::testing::TestWithParam<OwnCase> {};

TEST_P(IgnoreFiles, DecideAsTheirPrecedenceSays) {
  orvex_testing::TempDir dir{"orvex-walk"};
  make_tree(dir.path(), GetParam().files);
  WalkOptions options;
  options.exclude = {".git"};
  EXPECT_EQ(listing(dir.path(), options), GetParam().listed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IgnoreFiles,
    ::testing::Values(
        OwnCase{"outside_a_repository",
                {{".gitignore", "*.log\n"}, {".ignore", "*.tmp\n"}, "a.log", "a.tmp"},
                {".gitignore", ".ignore", "a.log"}},
        OwnCase{"above_gitignore",
                {".git/", {".gitignore", "*.log\n"}, {".ignore", "!keep.log\nx.dat\n"},
                 {"sub/.gitignore", "!x.dat\n"}, "a.log", "keep.log", "sub/x.dat", "sub/y.dat"},
                {".gitignore", ".ignore", "keep.log", "sub/", "sub/.gitignore", "sub/y.dat"}},
        OwnCase{"deeper_first",
                {{".ignore", "*.tmp\n"}, {"sub/.ignore", "!a.tmp\n"}, "b.tmp", "sub/a.tmp", "sub/b.tmp"},
                {".ignore", "sub/", "sub/.ignore", "sub/a.tmp"}},
        OwnCase{"repository_inside_a_repository",
                {".git/", {".gitignore", "*.log\n"}, "a.log", "inner/.git/", "inner/a.log",
                 {"inner/.gitignore", "*.dat\n"}, "inner/b.dat"},
                {".gitignore", "inner/", "inner/.gitignore", "inner/a.log"}}),
    [](const ::testing::TestParamInfo<OwnCase>& info) { return std::string(info.param.name); });

}  // namespace
