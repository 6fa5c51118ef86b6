#include "desktop/consent/paths.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "libs/testing/programs.h"

namespace orvex_policy::sets {
namespace {

namespace fs = std::filesystem;

// A tree with the links a check meets: a link to a folder, a link to a file, a link that leads out
// of the tree, one to nowhere and one to itself.
class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(tmp_.path());
    orvex_testing::write_file(root_ / "real/dir/file", "x");
    orvex_testing::write_file(outside_.path() / "secret", "s");
    fs::create_directory_symlink(root_ / "real", root_ / "link");
    fs::create_symlink(root_ / "real/dir/file", root_ / "filelink");
    fs::create_directory_symlink(outside_.path(), root_ / "out");
    fs::create_symlink(root_ / "nowhere", root_ / "dangling");
    fs::create_symlink(root_ / "loop", root_ / "loop");
  }

  // What GNU realpath says, run as a program: `-m` resolves links and lets the tail be missing.
  static std::string realpath_m(const fs::path& path) {
    auto out = orvex_testing::run_capture("realpath -m -- " + orvex_testing::shell_quoted(path.string()));
    EXPECT_TRUE(out) << "realpath failed for " << path;
    std::string text = out.value_or("");
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  orvex_testing::TempDir tmp_;
  orvex_testing::TempDir outside_;
  fs::path root_;
};

TEST_F(PathsTest, ResolvesAsRealpathDoesWhereTheTailIsMissingOrLinked) {
  const char* const cases[] = {
      "real/dir/file",
      "filelink",
      "link/dir/new.txt",       // a new file in a folder reached through a link
      "link/dir/new/deeper",    // several missing names
      "link/../real/dir",       // ".." after a link climbs from the link's target
      "link/dir/../dir/./x",
      "real//dir/",
      "real/dir/file/new",      // below a file: still only a name under it
      "out/secret",
      "out/new",
      "link",
      ".",
  };
  for (const char* relative : cases) {
    const fs::path given = root_ / relative;
    const auto resolved = canonicalize_for_check(given);
    ASSERT_TRUE(resolved) << relative << ": " << resolved.error();
    EXPECT_EQ(resolved->string(), realpath_m(given)) << relative;
  }
  EXPECT_EQ(*canonicalize_for_check(root_ / "link/dir/new.txt"), root_ / "real/dir/new.txt");
  EXPECT_EQ(*canonicalize_for_check(root_ / "out/new"), fs::canonical(outside_.path()) / "new");
}

TEST_F(PathsTest, ARelativePathStartsAtTheWorkingDirectory) {
  const fs::path before = fs::current_path();
  fs::current_path(root_ / "link");
  const auto resolved = canonicalize_for_check("dir/new.txt");
  const std::string oracle = realpath_m("dir/new.txt");
  fs::current_path(before);
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(*resolved, root_ / "real/dir/new.txt");
  EXPECT_EQ(resolved->string(), oracle);
}

TEST_F(PathsTest, RefusesWhatCouldLeadAWriteElsewhere) {
  struct Case {
    fs::path given;
    std::string error;  // the whole text, or its start when `prefix`
    bool prefix;
  };
  const std::string real = (root_ / "real").string();
  const Case cases[] = {
      // ".." in the missing part: realpath -m would fold it away lexically; a check must not.
      {root_ / "real/missing/..", "cannot resolve " + real + "/missing/..", false},
      {root_ / "real/missing/../../x", "cannot resolve " + real + "/missing/../../x", false},
      // A link to nowhere is not a missing name: writing through it would create its target.
      {root_ / "dangling", "cannot resolve " + (root_ / "dangling").string() + ": ", true},
      {root_ / "dangling/new", "cannot resolve " + (root_ / "dangling/new").string() + ": ", true},
      {root_ / "loop", "cannot resolve " + (root_ / "loop").string() + ": ", true},
      {root_ / std::string("real/a\0b", 8), "cannot resolve ", true},
      {"", "cannot resolve ", false},
  };
  for (const Case& c : cases) {
    const auto resolved = canonicalize_for_check(c.given);
    ASSERT_FALSE(resolved) << c.given << " resolved to " << *resolved;
    if (c.prefix) {
      EXPECT_TRUE(resolved.error().starts_with(c.error)) << resolved.error();
      EXPECT_GT(resolved.error().size(), c.error.size()) << "the reason is missing";
    } else {
      EXPECT_EQ(resolved.error(), c.error);
    }
  }
}

TEST_F(PathsTest, AResolvedPathIsCheckedAgainstFoldersByWholeComponents) {
  // A name under a link that leads out of the granted folder resolves outside it.
  const auto escaped = canonicalize_for_check(root_ / "out/new");
  ASSERT_TRUE(escaped);
  EXPECT_FALSE(folders_hold(Scope<std::string>::only({root_.string()}), *escaped));
  const auto inside = canonicalize_for_check(root_ / "link/dir/new");
  ASSERT_TRUE(inside);
  EXPECT_TRUE(folders_hold(Scope<std::string>::only({(root_ / "real").string()}), *inside));
  EXPECT_FALSE(folders_hold(Scope<std::string>::only({(root_ / "re").string()}), *inside));
  EXPECT_TRUE(folders_hold(Scope<std::string>::any(), *escaped));
  EXPECT_FALSE(folders_hold(Scope<std::string>::only({}), *inside));
}

// The entry a path names itself: a link is the link, wherever it leads or does not.
TEST_F(PathsTest, AnEntryIsItsResolvedFolderAndItsOwnName) {
  struct Case {
    const char* relative;
    fs::path entry;
  };
  const Case cases[] = {
      {"link", root_ / "link"},
      {"link/", root_ / "link"},
      {"out", root_ / "out"},
      {"dangling", root_ / "dangling"},
      {"loop", root_ / "loop"},
      {"link/dir/file", root_ / "real/dir/file"},  // links on the way are followed
      {"filelink", root_ / "filelink"},
      {"link/..", root_},                           // no name of its own: resolved whole
      {"real/dir/.", root_ / "real/dir"},
      {"missing/new", root_ / "missing/new"},
  };
  for (const Case& c : cases) {
    const auto entry = canonicalize_entry_for_check(root_ / c.relative);
    ASSERT_TRUE(entry) << c.relative << ": " << entry.error();
    EXPECT_EQ(*entry, c.entry) << c.relative;
  }
  EXPECT_EQ(*canonicalize_entry_for_check("/"), fs::path("/"));
  const auto refused = canonicalize_entry_for_check(root_ / "dangling/x");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("cannot resolve " + (root_ / "dangling/x").string() + ": "))
      << refused.error();
}

// The guarded places come from the environment as it is at each call, resolved: a home reached
// through a link is guarded where it really is, and a walk from a folder above them passes them by.
TEST_F(PathsTest, GuardedPlacesFollowTheEnvironmentAndAreFoundByWholeComponents) {
  orvex_testing::SavedEnv env{"HOME", "VAVOVEZ_ER_SETTINGS", "VAVOVEZ_ER_CREDENTIALS", "VAVOVEZ_ER_SECRETS",
                              "VAVOVEZ_ER_LOG", "VAVOVEZ_ER_CODEX_HOME", "DOZAVUZ_IZ_ERIZE_RE"};
  for (const char* unset : {"VAVOVEZ_ER_SETTINGS", "VAVOVEZ_ER_CREDENTIALS", "VAVOVEZ_ER_SECRETS", "VAVOVEZ_ER_LOG",
                            "VAVOVEZ_ER_CODEX_HOME", "DOZAVUZ_IZ_ERIZE_RE"}) {
    ::unsetenv(unset);
  }
  using enum Guarded::Kind;
  ::setenv("HOME", (root_ / "link").c_str(), 1);  // the home is real/, reached through a link
  const fs::path home = root_ / "real";
  EXPECT_EQ(guarded_holding(home / ".orvex-desktop/settings.json"), (Guarded{Own, home / ".orvex-desktop"}));
  EXPECT_EQ(guarded_holding(home / ".ssh"), (Guarded{Private, home / ".ssh"}));
  EXPECT_EQ(guarded_holding(home / ".config/gcloud/x/y"), (Guarded{Private, home / ".config/gcloud"}));
  EXPECT_EQ(guarded_holding(home / ".sshkeys"), std::nullopt);
  EXPECT_EQ(guarded_holding(home / "dir/file"), std::nullopt);
  EXPECT_EQ(guarded_holding(root_ / "link/.ssh"), std::nullopt) << "only resolved paths are compared";

  const std::vector<std::string> from_home = guarded_below(home);
  EXPECT_EQ(from_home, (std::vector<std::string>{".orvex-desktop", ".ssh", ".gnupg", ".netrc", ".aws", ".kube",
                                                 ".docker", ".git-credentials", ".password-store", ".config/gcloud",
                                                 ".codex"}));
  EXPECT_EQ(guarded_below(root_).front(), "real/.orvex-desktop");
  EXPECT_EQ(guarded_below("/").front(), (home / ".orvex-desktop").string().substr(1));
  EXPECT_EQ(guarded_below(home / ".config"), (std::vector<std::string>{"gcloud"}));
  EXPECT_TRUE(guarded_below(home / ".ssh").empty());
  EXPECT_TRUE(guarded_below(home / "dir").empty());

  // Another home, and a settings file moved out of it: the places move with them.
  ::setenv("HOME", outside_.path().c_str(), 1);
  ::setenv("VAVOVEZ_ER_SETTINGS", (root_ / "real/dir/settings.json").c_str(), 1);
  const fs::path other = fs::canonical(outside_.path());
  EXPECT_EQ(guarded_holding(home / ".ssh"), std::nullopt);
  EXPECT_EQ(guarded_holding(other / ".ssh/id_rsa"), (Guarded{Private, other / ".ssh"}));
  EXPECT_EQ(guarded_holding(root_ / "real/dir/file"), (Guarded{Own, root_ / "real/dir"}));
}

// Every variable that moves a place the program keeps its own data in moves the guard with it: the
// place it names outside the home is Orvex's own, the folder beside it is not, and a walk from
// above passes it by.
TEST_F(PathsTest, EveryVariableThatMovesTheProgramsOwnDataMovesTheGuard) {
  const char* const variables[] = {
      "VAVOVEZ_ER_SECRETS",    "VAVOVEZ_ER_LOG",         "VAVOVEZ_ER_CODEX_HOME", "DOZAVUZ_IZ_ERIZE_RE",
      "ORVEX_MEMORY_ENGINE",   "ORVEX_SOURCEBOOKS",      "VAVOVEZ_ER_APPS_DIR",   "VAVOVEZ_ER_CONFIG_DIR",
      "VAVOVEZ_ER_DIAGNOSTICS", "VAVOVEZ_ER_SESSION",    "VAVOVEZ_ER_LAYOUTS",    "ORVEX_TOOLS_DIR",
      "ORVEX_STT_MODEL",       "ORVEX_TTS_MODEL",        "ORVEX_VOICE_CAPTURE",
  };
  orvex_testing::SavedEnv env{"HOME"};
  ::setenv("HOME", (root_ / "real").c_str(), 1);
  const fs::path moved = fs::canonical(outside_.path()) / "moved";
  for (const char* variable : variables) {
    SCOPED_TRACE(variable);
    orvex_testing::SavedEnv one{variable};
    ::setenv(variable, moved.c_str(), 1);
    EXPECT_EQ(guarded_holding(moved / "dag.jsonl"), (Guarded{Guarded::Kind::Own, moved}));
    EXPECT_EQ(guarded_holding(moved), (Guarded{Guarded::Kind::Own, moved}));
    EXPECT_EQ(guarded_holding(outside_.path() / "movedness"), std::nullopt);
    const std::vector<std::string> below = guarded_below(fs::canonical(outside_.path()));
    EXPECT_EQ(below, std::vector<std::string>{"moved"});
    ::unsetenv(variable);
    EXPECT_EQ(guarded_holding(moved / "dag.jsonl"), std::nullopt);
  }
}

TEST(IsWithin, ComparesWholeComponents) {
  struct Case {
    const char* path;
    const char* folder;
    bool within;
  };
  const Case cases[] = {
      {"/a/b", "/a/b", true},   {"/a/b/c", "/a/b", true}, {"/a/bc", "/a/b", false},
      {"/a", "/a/b", false},    {"/a/b/c", "/a/b/", true}, {"/x", "/", true},
      {"/a/b", "", false},      {"/a/b", "a/b", false},    {"/a/b/c", "/a//b", true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_within(c.path, c.folder), c.within) << c.path << " in " << c.folder;
}

}  // namespace
}  // namespace orvex_policy::sets
