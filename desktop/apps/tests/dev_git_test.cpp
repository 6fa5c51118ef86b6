// Git for package folders on real repositories: what a repository's own configuration would make
// git run (hooks, a file-system monitor program, signing) never runs; the author is the person or
// the fallback identity and the committer always the fallback; variables that would point git at
// another repository are left out; only what lies inside the package folder is committed, and
// literally; the message and path rules; a git that does not answer is cut at its limit.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/apps/dev_commit.h"
#include "desktop/apps/dev_git.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "libs/testing/git_repo.h"

namespace orvex_apps::dev_commit {
namespace {

namespace fs = std::filesystem;
using orvex_json::Value;
using orvex_wm_types::args::app::CommitArgs;
using orvex_wm_types::error::Result;

// "<code>: <message>" of a refusal, "ok" with the answer otherwise.
std::string text_of(const Result<Value>& answer) {
  if (!answer) return answer.error().code + ": " + answer.error().message;
  return "ok " + orvex_json::to_string(*answer);
}

std::string field(const Result<Value>& answer, std::string_view key) {
  if (!answer) return "(refused: " + answer.error().message + ")";
  const std::string* text = answer->string_at(key);
  return text ? *text : "(no " + std::string(key) + ")";
}

std::vector<std::string> files_of(const Result<Value>& answer) {
  std::vector<std::string> files;
  const Value* list = answer ? answer->find("files") : nullptr;
  if (list == nullptr || !list->is_array()) return files;
  for (const Value& file : list->as_array()) files.push_back(file.as_string());
  return files;
}

// A program that leaves `marker` behind when it runs, and fails.
fs::path marker_program(const fs::path& at, const fs::path& marker) {
  orvex_testing::write_file(at, "#!/bin/sh\ntouch '" + marker.string() + "'\nexit 1\n");
  fs::permissions(at, fs::perms::owner_all);
  return at;
}

class DevGitTest : public ::testing::Test {
 protected:
  static CommitArgs at(const fs::path& folder, std::string message = "change") {
    CommitArgs args;
    args.message = std::move(message);
    args.path = folder.string();
    return args;
  }
  static CommitArgs named(std::optional<std::string> app_id, std::optional<std::string> path) {
    CommitArgs args;
    args.message = "x";
    args.app_id = std::move(app_id);
    args.path = std::move(path);
    return args;
  }
  // The last commit's "author|committer".
  static std::string people(const orvex_testing::GitRepo& repo) {
    std::string out = repo.git({"log", "-1", "--format=%an <%ae>|%cn <%ce>"});
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  orvex_testing::GitSandbox git_;
  orvex_testing::GitRepo repo_ = git_.init("pkg");
  fs::path folder_ = fs::canonical(repo_.path());
};

// Each of these, set in the repository, runs a program of the repository's choosing when the
// person's own git commits there; a commit of ours runs none and is not signed.
TEST_F(DevGitTest, TheRepositorysHooksMonitorAndSigningNeverRun) {
  const fs::path marker = git_.path() / "ran";
  const fs::path program = marker_program(git_.path() / "program", marker);
  const fs::path hook = repo_.path() / ".git" / "hooks" / "pre-commit";
  struct Case {
    const char* what;
    std::function<void()> set;
    std::function<void()> unset;
  };
  const Case cases[] = {
      {"a failing pre-commit hook", [&] { fs::copy_file(program, hook, fs::copy_options::overwrite_existing); },
       [&] { fs::remove(hook); }},
      {"a core.fsmonitor program", [&] { repo_.git({"config", "core.fsmonitor", program.string()}); },
       [&] { repo_.git({"config", "--unset", "core.fsmonitor"}); }},
      {"commit.gpgsign",
       [&] {
         repo_.git({"config", "commit.gpgsign", "true"});
         repo_.git({"config", "gpg.program", program.string()});
       },
       [&] { repo_.git({"config", "--unset", "commit.gpgsign"}); }},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.set();
    // The fixture does what it should: the person's own commit runs the program.
    repo_.write("theirs.txt", std::to_string(++round) + "\n");
    repo_.try_git({"add", "-A"});
    repo_.try_git({"commit", "-q", "-m", "theirs"});
    EXPECT_TRUE(fs::exists(marker));
    fs::remove(marker);

    repo_.write("main.ts", "// " + std::to_string(round) + "\n");
    const Result<Value> answer = command(at(folder_));
    EXPECT_EQ(field(answer, "state"), "committed") << text_of(answer);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(repo_.git({"cat-file", "commit", "HEAD"}).find("gpgsig"), std::string::npos);
    c.unset();
  }
}

// The author is the person as their git configuration names them; the committer is always the
// fallback identity. GIT_DIR, GIT_INDEX_FILE and GIT_CONFIG_PARAMETERS of this process, which
// would send the commit to another repository under another name, reach no run.
TEST_F(DevGitTest, TheAuthorIsThePersonOrOrvexAndTheCommitterOrvex) {
  const orvex_testing::GitRepo elsewhere = git_.init("elsewhere");
  const std::string elsewhere_head = elsewhere.head();
  struct Case {
    const char* what;
    std::vector<std::vector<std::string>> global;  // the person's configuration
    const char* author;
  };
  const Case cases[] = {
      {"name and address", {}, "Orvex Test <test@orvex.invalid>"},
      {"a name only", {{"config", "--global", "--unset", "user.email"}}, "Orvex Test <noreply@orvex.invalid>"},
      {"no name, an address", {{"config", "--global", "--unset", "user.name"}, {"config", "--global", "user.email", "me@x.test"}},
       "Orvex <noreply@orvex.invalid>"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& args : c.global) repo_.git(args);
    repo_.write("main.ts", "// " + std::to_string(++round) + "\n");
    Result<Value> answer;
    {
      orvex_testing::SavedEnv saved({"GIT_DIR", "GIT_INDEX_FILE", "GIT_CONFIG_PARAMETERS"});
      ::setenv("GIT_DIR", (elsewhere.path() / ".git").c_str(), 1);
      ::setenv("GIT_INDEX_FILE", (git_.path() / "other-index").c_str(), 1);
      ::setenv("GIT_CONFIG_PARAMETERS", "'user.name'='Injected'", 1);
      answer = command(at(folder_));
    }
    EXPECT_EQ(field(answer, "author"), c.author) << text_of(answer);
    EXPECT_EQ(people(repo_), std::string(c.author) + "|Orvex <noreply@orvex.invalid>");
    EXPECT_EQ(field(answer, "commit") + "\n", repo_.git({"rev-parse", "--short", "HEAD"}));
    EXPECT_EQ(elsewhere.head(), elsewhere_head);
  }
}

// The person's ignore file applies although their global configuration is off for the runs.
TEST_F(DevGitTest, ThePersonsIgnoreFileStillApplies) {
  orvex_testing::write_file(git_.home() / ".ignore-global", "*.log\n");
  repo_.git({"config", "--global", "core.excludesFile", "~/.ignore-global"});
  repo_.write("debug.log", "noise\n");
  repo_.write("main.ts", "export {};\n");
  const Result<Value> answer = command(at(folder_));
  EXPECT_EQ(files_of(answer), std::vector<std::string>{"main.ts"}) << text_of(answer);
}

// A name git would read as a wildcard is committed as that one file, and nothing else.
TEST_F(DevGitTest, APathIsCommittedLiterally) {
  repo_.write("*.ts", "star\n");
  repo_.write("a.ts", "a\n");
  CommitArgs args = at(folder_);
  args.paths = std::vector<std::string>{"*.ts"};
  const Result<Value> answer = command(args);
  EXPECT_EQ(files_of(answer), std::vector<std::string>{"*.ts"}) << text_of(answer);
  EXPECT_EQ(repo_.git({"status", "--porcelain"}), "?? a.ts\n");
}

// A package folder inside a larger repository: changes elsewhere in it, staged or not, are
// neither a reason to commit nor committed.
TEST_F(DevGitTest, AFolderInsideALargerRepositoryCommitsOnlyItsFiles) {
  const orvex_testing::GitRepo mono = git_.init("mono");
  mono.commit("other.txt", "one\n", "other");
  mono.commit("pkgs/notes/main.ts", "one\n", "package");
  const fs::path folder = fs::canonical(mono.path() / "pkgs" / "notes");
  mono.write("other.txt", "two\n");
  mono.write("staged.txt", "staged\n");
  mono.git({"add", "staged.txt"});

  const Result<Value> unchanged = command(at(folder));
  EXPECT_EQ(text_of(unchanged), R"(ok {"committed":false,"state":"nothing_to_commit","folder":")" + folder.string() +
                                    R"(","note":"no changes in the package folder since the last commit"})");

  mono.write("pkgs/notes/main.ts", "two\n");
  mono.write("pkgs/notes/new.ts", "new\n");
  const Result<Value> answer = command(at(folder));
  EXPECT_EQ(files_of(answer), (std::vector<std::string>{"pkgs/notes/main.ts", "pkgs/notes/new.ts"})) << text_of(answer);
  EXPECT_EQ(field(answer, "root"), fs::canonical(mono.path()).string());
  EXPECT_EQ(field(answer, "folder"), folder.string());
  EXPECT_EQ(field(answer, "branch"), "main");
  EXPECT_EQ(mono.git({"status", "--porcelain"}), " M other.txt\nA  staged.txt\n");
}

TEST_F(DevGitTest, ADetachedHeadAnswersGitsBranchText) {
  repo_.detach();
  repo_.write("main.ts", "export {};\n");
  const Result<Value> answer = command(at(folder_));
  EXPECT_EQ(field(answer, "branch"), "HEAD") << text_of(answer);
  EXPECT_EQ(answer ? answer->find("pushed")->as_bool() : true, false);
}

TEST_F(DevGitTest, TheMessageIsPlainTextOfAtMostTenThousandBytes) {
  const std::string refused = "invalid_args: a commit message is plain text of at most 10000 bytes";
  struct Case {
    std::string message;
    std::string answer;  // a prefix
  };
  const Case cases[] = {
      {"  \n" + std::string(10000, 'x') + "\n\t ", R"(ok {"committed":true)"},
      {std::string(10001, 'x'), refused},
      {std::string("one\0two", 7), refused},
      {" \n\t", "invalid_args: commit needs a message saying what changed"},
  };
  int round = 0;
  for (const Case& c : cases) {
    repo_.write("main.ts", "// " + std::to_string(++round) + "\n");
    const std::string answer = text_of(command(at(folder_, c.message)));
    EXPECT_TRUE(answer.starts_with(c.answer)) << c.message.size() << " bytes: " << answer;
  }
  EXPECT_EQ(repo_.git({"log", "-1", "--format=%B"}), std::string(10000, 'x') + "\n\n");
}

// Pathspecs: relative to the folder and literal; nothing outside the folder or inside ".git".
TEST_F(DevGitTest, PathsStayInsideTheFolderAndOutOfGit) {
  const fs::path outside = git_.path() / "outside";
  fs::create_directories(outside);
  const fs::path link = git_.path() / "link";
  fs::create_directory_symlink(folder_, link);
  repo_.write("src/a.ts", "a\n");  // an entry through the link is made canonical: it must exist
  const std::string f = folder_.string();
  struct Case {
    std::string entry;
    std::string answer;
  };
  const Case cases[] = {
      {"main.ts", "ok :(literal)main.ts"},
      {" src//a.ts/ ", "ok :(literal)src/a.ts"},
      {"src/../main.ts", "ok :(literal)main.ts"},
      {".", "ok ."},
      {"src/..", "ok ."},
      {f + "/src/a.ts", "ok :(literal)src/a.ts"},
      {f, "ok ."},
      {(link / "src" / "a.ts").string(), "ok :(literal)src/a.ts"},
      {"", "invalid_args: paths holds an empty entry"},
      {"../x", "outside_folder: ../x is outside the package folder; only files inside it are committed"},
      {"src/../../x", "outside_folder: src/../../x is outside the package folder; only files inside it are committed"},
      {f + "/../x", "outside_folder: " + f + "/../x is outside the package folder; only files inside it are committed"},
      {outside.string(), "outside_folder: " + outside.string() + " is outside the package folder; only files inside it are committed"},
      {f + "x/a.ts", "outside_folder: " + f + "x/a.ts is outside the package folder; only files inside it are committed"},
      {".git/config", "outside_folder: .git/config: Orvex never commits anything inside .git"},
      {"a/.git/x", "outside_folder: a/.git/x: Orvex never commits anything inside .git"},
      {f + "/.git", "outside_folder: " + f + "/.git: Orvex never commits anything inside .git"},
  };
  for (const Case& c : cases) {
    const Result<std::string> spec = pathspec(folder_, c.entry);
    EXPECT_EQ(spec ? "ok " + *spec : spec.error().code + ": " + spec.error().message, c.answer) << c.entry;
  }

  // The whole command: a folder inside ".git", an entry there, and no entries.
  struct Refusal {
    CommitArgs args;
    std::string answer;
  };
  CommitArgs inside_git = at(folder_);
  inside_git.paths = std::vector<std::string>{"main.ts", ".git/config"};
  CommitArgs no_paths = at(folder_);
  no_paths.paths = std::vector<std::string>{};
  const Refusal refusals[] = {
      {at(folder_ / ".git"), "outside_folder: Orvex never commits inside a .git folder"},
      {inside_git, "outside_folder: .git/config: Orvex never commits anything inside .git"},
      {no_paths, "invalid_args: paths is empty: leave it out to commit the whole folder"},
  };
  repo_.write("main.ts", "export {};\n");
  for (const Refusal& r : refusals) EXPECT_EQ(text_of(command(r.args)), r.answer);
  EXPECT_EQ(repo_.git({"status", "--porcelain"}), "?? main.ts\n?? src/\n");
}

// Which package: its folder, or the folder a linked package's entry leads to.
TEST_F(DevGitTest, ThePackageIsAFolderOrALinkedPackage) {
  orvex_testing::SavedEnv saved({"VAVOVEZ_ER_APPS_DIR"});
  const fs::path apps = git_.path() / "apps";
  fs::create_directories(apps / "installed");
  fs::create_directory_symlink(folder_, apps / "notes");
  ::setenv("VAVOVEZ_ER_APPS_DIR", apps.c_str(), 1);
  const fs::path plain = git_.path() / "plain";
  fs::create_directories(plain);
  const std::string no_repo = "not_a_repository: " + fs::canonical(plain).string() +
                              " is not inside a git repository; wm.dev.create makes one (git: \"init\")";
  struct Case {
    CommitArgs args;
    std::string answer;  // a prefix
  };
  const Case cases[] = {
      {named(" notes ", std::nullopt), R"(ok {"committed":true)"},
      {named("notes", folder_.string()), "invalid_args: commit takes appId or path, not both"},
      {named(" ", ""), "invalid_args: commit needs the package: its appId, or the absolute path of its folder"},
      {named("installed", std::nullopt),
       "not_linked: installed is not linked from a folder, so there is nothing of yours to commit: link it with "
       "wm.dev.link(path) first"},
      {named(std::nullopt, (git_.path() / "missing").string()), "not_found: "},
      {at(plain), no_repo},
  };
  repo_.write("main.ts", "export {};\n");
  for (const Case& c : cases) {
    const std::string answer = text_of(command(c.args));
    EXPECT_TRUE(answer.starts_with(c.answer)) << answer;
  }
}

// A git that does not answer is cut at the limit with its process group; one that cannot start
// says so.
TEST(DevGitRun, AGitThatDoesNotAnswerIsCutAndOneThatCannotStartSaysSo) {
  orvex_testing::TempDir temp("orvex-dev-git");
  orvex_testing::SavedEnv saved({"PATH"});
  const fs::path bin = temp.path() / "bin";
  orvex_testing::write_file(bin / "git", "#!/bin/sh\nsleep 600\n");
  fs::permissions(bin / "git", fs::perms::owner_all);
  ::setenv("PATH", (bin.string() + ":" + ::getenv("PATH")).c_str(), 1);
  const auto cut = dev_git::git_as(temp.path(), dev_git::Identity::orvex(), {}, {"status", "--short"},
                                   std::chrono::milliseconds(200));
  EXPECT_EQ(cut, std::unexpected(std::string("git status --short did not answer within 0.2 s")));

  ::setenv("PATH", (temp.path() / "empty").c_str(), 1);
  const auto none = dev_git::git(temp.path(), {"status"});
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().starts_with("git did not run: ")) << none.error();
}

}  // namespace
}  // namespace orvex_apps::dev_commit
