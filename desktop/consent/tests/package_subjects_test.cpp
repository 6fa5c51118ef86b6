#include "desktop/consent/package_subjects.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "libs/platform/json/read.h"
#include "libs/testing/files.h"

namespace orvex_policy::registry::packages {
namespace {

namespace fs = std::filesystem;

using Text = std::optional<std::string>;

// "{root}" in a text stands for the test's folder.
std::string at_root(std::string text, const fs::path& root) {
  for (std::size_t at; (at = text.find("{root}")) != std::string::npos;) text.replace(at, 6, root.string());
  return text;
}

// A folder tree of packages: a plain one, one inside a git working tree, manifests with good and
// bad ids, and HOME pointed at the tree.
class PackageSubjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(tmp_.path());
    orvex_testing::write_file(root_ / "notes/manifest.json", R"({"id":"notes","name":"Notes"})");
    orvex_testing::write_file(root_ / "upper/manifest.json", R"({"id":"Notes"})");
    orvex_testing::write_file(root_ / "under/manifest.json", R"({"id":"my_notes"})");
    orvex_testing::write_file(root_ / "broken/manifest.json", R"({"id":"notes",)");
    orvex_testing::write_file(root_ / "numeric/manifest.json", R"({"id":7})");
    orvex_testing::write_file(root_ / "elsewhere/manifest.json", R"({"id":"stolen"})");
    fs::create_directories(root_ / "linked");
    fs::create_symlink(root_ / "elsewhere/manifest.json", root_ / "linked/manifest.json");
    fs::create_directories(root_ / "plain");
    fs::create_directories(root_ / "repo/.git");
    fs::create_directories(root_ / "repo/src/deep");
    orvex_testing::write_file(root_ / "wt/.git", "gitdir: /elsewhere\n");
    fs::create_directory_symlink(root_ / "plain", root_ / "plainlink");
    const char* home = std::getenv("HOME");
    if (home) saved_home_ = home;
    ::setenv("HOME", root_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_home_) {
      ::setenv("HOME", saved_home_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

  Text subject_of(PackageKind kind, const std::string& args) {
    const auto value = orvex_json::read(at_root(args, root_));
    EXPECT_TRUE(value) << args;
    return value ? subject(kind, *value) : std::nullopt;
  }

  orvex_testing::TempDir tmp_;
  fs::path root_;
  std::optional<std::string> saved_home_;
};

TEST(PackageId, IsShortLowercaseLettersDigitsAndDashes) {
  const std::pair<std::string, bool> cases[] = {
      {"notes", true},  {"a-1", true},     {std::string(64, 'a'), true}, {std::string(65, 'a'), false},
      {"", false},      {"Notes", false},  {"my_notes", false},          {"a.b", false},
      {"a/b", false},   {"a b", false},    {"é", false},
  };
  for (const auto& [id, valid] : cases) EXPECT_EQ(valid_id(id), valid) << id;
}

TEST(GitSubject, AcceptsKnownAddressFormsWithoutSpaces) {
  struct Case {
    std::string address;
    std::optional<std::string> ref;
    Text subject;
  };
  const Case cases[] = {
      {"https://host/x.git", std::nullopt, "https://host/x.git"},
      {"git@host:me/x.git", std::nullopt, "git@host:me/x.git"},
      {"file:///srv/x", "v1.2", "file:///srv/x at v1.2"},
      {"ssh://host/x", std::nullopt, "ssh://host/x"},
      {"git://host/x", std::nullopt, "git://host/x"},
      {"http://host/x", std::nullopt, "http://host/x"},
      {"https://host/my repo", std::nullopt, std::nullopt},
      {"https://host/x\u00a0y", std::nullopt, std::nullopt},
      {"https://host/x\x01", std::nullopt, std::nullopt},
      {"https://host/x\u0085", std::nullopt, std::nullopt},
      {"https://host/x", "bad ref", std::nullopt},
      {"HTTPS://host/x", std::nullopt, std::nullopt},
      {"ftp://host/x", std::nullopt, std::nullopt},
      {"/srv/x", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(git_subject(c.address, c.ref), c.subject) << c.address;
}

TEST_F(PackageSubjectsTest, CanonicalTakesAbsolutePathsAndHome) {
  EXPECT_EQ(canonical("~"), root_);
  EXPECT_EQ(canonical("~//plainlink/new"), root_ / "plain/new");
  EXPECT_EQ(canonical((root_ / "plainlink").string()), root_ / "plain");
  EXPECT_EQ(canonical("plain"), std::nullopt);
  EXPECT_EQ(canonical("~user/x"), std::nullopt);
  EXPECT_EQ(canonical(""), std::nullopt);
  EXPECT_EQ(canonical((root_ / "plain/missing/..").string()), std::nullopt);
  ::unsetenv("HOME");
  EXPECT_EQ(canonical("~/plain"), std::nullopt);
}

TEST_F(PackageSubjectsTest, FolderSubjectNamesTheManifestIdOnlyWhenValid) {
  const std::pair<std::string, std::string> cases[] = {
      {"notes", "notes in {root}/notes"},
      {"upper", "{root}/upper"},
      {"under", "{root}/under"},
      {"broken", "{root}/broken"},
      {"numeric", "{root}/numeric"},
      {"plain", "{root}/plain"},
      // A manifest that is a link to another package's manifest names no package.
      {"linked", "{root}/linked"},
  };
  for (const auto& [folder, expected] : cases) {
    EXPECT_EQ(folder_subject((root_ / folder).string()), at_root(expected, root_)) << folder;
  }
  EXPECT_EQ(folder_subject("relative/notes"), std::nullopt);
  EXPECT_EQ(source_subject("  https://host/x.git "), "https://host/x.git");
  EXPECT_EQ(source_subject("~/notes"), "notes in " + (root_ / "notes").string());
  EXPECT_EQ(source_subject("not a source"), std::nullopt);
}

TEST_F(PackageSubjectsTest, GitModeFindsTheNearestWorkingTree) {
  EXPECT_EQ(git_mode(root_ / "repo/src/deep", std::nullopt), "inside the git repo " + (root_ / "repo").string());
  EXPECT_EQ(git_mode(root_ / "repo", std::nullopt), "inside the git repo " + (root_ / "repo").string());
  EXPECT_EQ(git_mode(root_ / "wt/new", std::nullopt), "inside the git repo " + (root_ / "wt").string());
  EXPECT_EQ(git_mode(root_ / "plain", "https://host/x"), "new git repo, origin https://host/x");
  EXPECT_EQ(git_mode(root_ / "repo", "nope"), std::nullopt);
  // Only where nothing up to the root holds ".git" is a plain folder a new repository.
  bool above = false;
  for (fs::path at = root_; !above; at = at.parent_path()) {
    above = fs::exists(fs::symlink_status(at / ".git"));
    if (at == at.parent_path()) break;
  }
  if (!above) {
    EXPECT_EQ(git_mode(root_ / "plain", std::nullopt), "new git repo");
  }
}

TEST_F(PackageSubjectsTest, SubjectsOfEachPackageKind) {
  struct Case {
    PackageKind kind;
    std::string args;
    Text subject;
  };
  const std::string repo_git = " · inside the git repo {root}/repo";
  const Case cases[] = {
      // app.create
      {PackageKind::PackageCreate, R"({"appId":"notes","parent":"{root}/repo/src"})",
       "notes in {root}/repo/src/notes" + repo_git},
      {PackageKind::PackageCreate, R"({"appId":" notes ","parent":"{root}/plainlink","git":"none","link":true})",
       "notes in {root}/plain/notes · no git · linked"},
      {PackageKind::PackageCreate, R"({"appId":"notes","parent":"{root}/plain","git":false})",
       "notes in {root}/plain/notes · no git"},
      {PackageKind::PackageCreate, R"({"appId":"notes","parent":"{root}/repo","git":{"remote":" git@h:x "}})",
       "notes in {root}/repo/notes · new git repo, origin git@h:x"},
      {PackageKind::PackageCreate, R"({"appId":"notes","parent":"{root}/repo","git":{}})", std::nullopt},
      {PackageKind::PackageCreate, R"({"appId":"notes","parent":"{root}/repo","git":true})", std::nullopt},
      {PackageKind::PackageCreate, R"({"appId":"notes","parent":"{root}/repo","git":"yes"})", std::nullopt},
      {PackageKind::PackageCreate, R"({"appId":"notes","parent":"{root}/repo","git":[]})", std::nullopt},
      {PackageKind::PackageCreate, R"({"appId":"Notes","parent":"{root}/plain"})", std::nullopt},
      {PackageKind::PackageCreate, R"({"appId":"my_notes","parent":"{root}/plain"})", std::nullopt},
      {PackageKind::PackageCreate, R"({"appId":")" + std::string(65, 'a') + R"(","parent":"{root}/plain"})",
       std::nullopt},
      {PackageKind::PackageCreate, R"({"appId":"notes","parent":"plain"})", std::nullopt},
      {PackageKind::PackageCreate, R"({"appId":"notes"})", std::nullopt},
      // app.link
      {PackageKind::PackageFolder, R"({"path":" {root}/notes "})", "notes in {root}/notes"},
      {PackageKind::PackageFolder, R"({"path":"   "})", std::nullopt},
      // app.devOpen
      {PackageKind::PackageOpen, R"({"source":"https://h/x.git","path":"pkgs/notes","into":"~/plain","fork":true})",
       "https://h/x.git · package pkgs/notes · into {root}/plain · as a fork"},
      {PackageKind::PackageOpen, R"({"source":"{root}/notes"})", "notes in {root}/notes"},
      {PackageKind::PackageOpen, R"({"source":"https://h/x.git","path":"a b"})", std::nullopt},
      {PackageKind::PackageOpen, R"({"source":"https://h/x.git","into":"rel"})", std::nullopt},
      {PackageKind::PackageOpen, R"({"source":"rel/x"})", std::nullopt},
      // app.unlink, app.devKit
      {PackageKind::PackageFolderOrId, R"({"path":"{root}/notes","appId":"other"})", "notes in {root}/notes"},
      {PackageKind::PackageFolderOrId, R"({"path":"rel","appId":"other"})", std::nullopt},
      {PackageKind::PackageFolderOrId, R"({"appId":"other"})", "other"},
      {PackageKind::PackageFolderOrId, R"({"appId":"Other"})", std::nullopt},
      // app.devStart
      {PackageKind::PackageStart, R"({"id":"notes","parent":"{root}/plain"})",
       "notes in {root}/plain/notes · new git repo · Claude opens it"},
      {PackageKind::PackageStart, R"({"appId":"notes","parent":"{root}/repo","agent":"codex"})",
       "notes in {root}/repo/notes" + repo_git + " · Codex opens it"},
      {PackageKind::PackageStart, R"({"id":"notes","parent":"{root}/repo","agent":"none","remote":"https://h/x"})",
       "notes in {root}/repo/notes · new git repo, origin https://h/x"},
      {PackageKind::PackageStart, R"({"id":"notes","parent":"{root}/plain","agent":"cursor"})", std::nullopt},
      {PackageKind::PackageStart, R"({"id":"notes","parent":"{root}/plain","agent":"Claude"})", std::nullopt},
      {PackageKind::PackageStart, R"({"id":"notes","parent":"{root}/plain","remote":"nope"})", std::nullopt},
      // app.devFork
      {PackageKind::PackageFork, R"({"path":"{root}/notes","newId":"notes-2","id":"x"})", "notes in {root}/notes → notes-2"},
      {PackageKind::PackageFork, R"({"path":"{root}/notes","id":"notes-3"})", "notes in {root}/notes → notes-3"},
      {PackageKind::PackageFork, R"({"path":"{root}/notes"})", "notes in {root}/notes"},
      {PackageKind::PackageFork, R"({"path":"{root}/notes","newId":"Bad"})", std::nullopt},
      // app.installFromGit
      {PackageKind::PackageFromGit, R"({"url":" https://h/x.git ","gitRef":" main "})", "https://h/x.git at main"},
      {PackageKind::PackageFromGit, R"({"url":"https://h/x.git","gitRef":"  "})", "https://h/x.git"},
      {PackageKind::PackageFromGit, R"({"url":"https://h/x.git","gitRef":"a b"})", std::nullopt},
      {PackageKind::PackageFromGit, R"({"url":"{root}/notes"})", std::nullopt},
  };
  for (const Case& c : cases) {
    const Text want = c.subject ? Text(at_root(*c.subject, root_)) : std::nullopt;
    EXPECT_EQ(subject_of(c.kind, c.args), want) << c.args;
  }
}

TEST(PackageOf, FindsTheIdBeforeIn) {
  const std::pair<std::string, Text> cases[] = {
      {"notes in /x/y", "notes"},
      {"/x/y", std::nullopt},
      {"notes", "notes"},
      {"Notes in /x/y", std::nullopt},
      {"notes in /a in /b", "notes"},
      {"", std::nullopt},
  };
  for (const auto& [subject, id] : cases) EXPECT_EQ(package_of(subject), id) << subject;
}

}  // namespace
}  // namespace orvex_policy::registry::packages
