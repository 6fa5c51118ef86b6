// Isolation checks on real worktrees of a real repository in a git sandbox.
#include "desktop/workspaces/isolation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/settings/store.h"
#include "desktop/workspaces/tests/git_bench.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/git_repo.h"

namespace orvex_workspaces::workspaces {
namespace {

namespace fs = std::filesystem;
using git_bench::Bench;
using git_bench::GitOnPath;
using orvex_testing::GitRepo;

// A repository on "main" with a linked worktree "wt" on "feature" beside it.
struct Trees {
  explicit Trees(Bench& bench)
      : root(bench.root()), repo(bench.git().init("repo")), wt(repo.worktree_add(root / "wt", "feature")) {}
  fs::path root;
  GitRepo repo;
  GitRepo wt;
  std::string common() const { return (root / "repo" / ".git").string(); }
};

TEST(Isolation, VerifyRefusesEveryFolderThatIsNotAWorktreeOfItsOwn) {
  Bench bench;
  Trees t(bench);
  const fs::path& root = t.root;
  fs::create_directories(root / "wt" / "sub");
  fs::create_directories(root / "plain");
  t.repo.worktree_add(root / "detached", "detached-branch").detach();
  t.repo.worktree_add(root / "was-here", "moved-branch");
  fs::rename(root / "was-here", root / "moved");
  // A forced checkout of the branch the original checkout is on.
  t.repo.git({"worktree", "add", "-f", (root / "shared").string(), "main"});

  struct Case {
    const char* name;
    fs::path folder;
    isolation::Expectation expectation;
    std::string message;
  };
  const std::string repo = t.repo.path().string();
  const std::vector<Case> cases = {
      {"plain folder", root / "plain", {}, (root / "plain").string() +
       " is a plain folder, not a git worktree; an agent needs a worktree of its own"},
      {"main checkout", root / "repo", {},
       repo + " is a main checkout, not a linked worktree; work there is not isolated"},
      {"subfolder", root / "wt" / "sub", {},
       (root / "wt" / "sub").string() + " is inside the checkout at " + (root / "wt").string() +
           ", not a worktree's own folder"},
      {"detached", root / "detached", {}, (root / "detached").string() + " has no branch checked out (detached HEAD)"},
      {"moved and unregistered", root / "moved", {},
       (root / "moved").string() + " is not registered as a worktree of " + t.common()},
      {"wrong branch", root / "wt", {"other", std::nullopt}, (root / "wt").string() + " is on feature, not other"},
      {"the original itself", root / "wt", {std::nullopt, (root / "wt").string()},
       (root / "wt").string() + " is the original checkout"},
      {"shared branch", root / "shared", {std::nullopt, repo},
       (root / "shared").string() + " shares main with the original checkout; it needs a branch of its own"},
  };
  for (const Case& c : cases) {
    auto verified = isolation::verify(c.folder.string(), c.expectation);
    ASSERT_FALSE(verified.has_value()) << c.name;
    EXPECT_EQ(verified.error(), c.message) << c.name;
  }
}

TEST(Isolation, VerifyPassesAWorktreeGivenThroughASymbolicLinkAndNamesTheResolvedPath) {
  Bench bench;
  Trees t(bench);
  fs::create_directory_symlink(t.root / "wt", t.root / "link");
  auto verified = isolation::verify((t.root / "link").string(), {"feature", t.repo.path().string()});
  ASSERT_TRUE(verified.has_value()) << verified.error();
  EXPECT_EQ(*verified, (isolation::Isolated{(t.root / "wt").string(), t.common(), "feature"}));

  auto missing = isolation::canonical(t.root / "gone");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), (t.root / "gone").string() + " cannot be resolved: No such file or directory");
}

TEST(Isolation, ChecksRunReadOnlyAndAStrangeRevParseAnswerIsListedAsJson) {
  Bench bench;
  Trees t(bench);
  const fs::path log = t.root / "git.log";
  {
    GitOnPath logging(t.root / "bin-log", git_bench::logging_body(log));
    ASSERT_TRUE(isolation::verify((t.root / "wt").string(), {"feature", t.repo.path().string()}).has_value());
  }
  const std::vector<std::string> lines = git_bench::lines_of(log);
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) {
    EXPECT_TRUE(line.starts_with("0|0|-c core.fsmonitor=false ")) << line;
  }

  {
    GitOnPath odd(t.root / "bin-odd",
                  "case \"$*\" in *--git-common-dir*) printf '/one\\n\"two\"\\n'; exit 0;; esac\nexec \"$REAL\" \"$@\"\n");
    auto verified = isolation::verify((t.root / "wt").string(), {});
    ASSERT_FALSE(verified.has_value());
    EXPECT_EQ(verified.error(), "could not verify " + (t.root / "wt").string() + R"(: git answered ["/one","\"two\""])");
  }
  // A listing git refuses is a refusal naming the folder it ran in.
  fs::create_directory_symlink(t.root / "wt", t.root / "link");
  GitOnPath failing(t.root / "bin-fail",
                    "case \"$*\" in *\"worktree list\"*) echo 'fatal: listing broke' >&2; exit 3;; esac\n"
                    "exec \"$REAL\" \"$@\"\n");
  auto verified = isolation::verify((t.root / "link").string(), {});
  ASSERT_FALSE(verified.has_value());
  EXPECT_EQ(verified.error(),
            "could not verify " + (t.root / "wt").string() + ": git exited with status 3: fatal: listing broke");
}

TEST(Isolation, ConfirmLaunchTestsWholeComponentsAndTheBranch) {
  Bench bench;
  Trees t(bench);
  const fs::path wt = t.root / "wt";
  fs::create_directories(wt / "sub" / "deeper");
  fs::create_directories(t.root / "wt-sibling");
  fs::create_directories(t.root / "wtx");

  struct Case {
    fs::path folder;
    std::string branch;
    std::optional<std::string> message;
  };
  const std::vector<Case> cases = {
      {wt, "feature", std::nullopt},
      {wt / "sub" / "deeper", "feature", std::nullopt},
      {t.root / "wtx", "feature",
       "the agent is working in " + (t.root / "wtx").string() + ", not the worktree " + wt.string()},
      {t.root / "wt-sibling", "feature",
       "the agent is working in " + (t.root / "wt-sibling").string() + ", not the worktree " + wt.string()},
      {t.root / "repo", "feature",
       "the agent is working in " + (t.root / "repo").string() + ", not the worktree " + wt.string()},
      {wt / "sub", "main", "the agent is on main, not feature"},
      {t.root / "nowhere", "feature", (t.root / "nowhere").string() + " cannot be resolved: No such file or directory"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isolation::confirm_launch(wt, "feature", c.folder, c.branch), c.message) << c.folder;
  }
}

TEST(Isolation, ConfirmRunningReadsTheAgentsBranchWithGit) {
  Bench bench;
  Trees t(bench);
  fs::create_directories(t.root / "wt" / "sub");
  fs::create_directories(t.root / "plain");
  const isolation::Passed passed{(t.root / "wt").string(), "feature"};

  EXPECT_EQ(isolation::confirm_running(passed, t.root / "wt" / "sub"), std::nullopt);
  EXPECT_EQ(isolation::confirm_running(passed, std::nullopt), "the agent's working directory cannot be read");
  EXPECT_EQ(isolation::confirm_running(passed, t.root / "repo"), "the agent is working in " +
                                                                     (t.root / "repo").string() +
                                                                     ", not the worktree " + (t.root / "wt").string());
  const std::optional<std::string> plain = isolation::confirm_running(passed, t.root / "plain");
  ASSERT_TRUE(plain.has_value());
  EXPECT_TRUE(plain->starts_with("the agent's branch cannot be read: git exited with status ")) << *plain;
}

TEST(Isolation, TheLaunchGateAppliesOnlyToRecordedLinkedWorktrees) {
  Bench bench;
  Trees t(bench);
  const std::string repo = t.repo.path().string();
  auto workspace = [](const fs::path& folder, std::optional<orvex_desktop_model::WorktreeInfo> git) {
    Workspace w;
    w.id = "ws-1";
    w.sources = {Bench::source(folder)};
    w.sources.front().git = std::move(git);
    return w;
  };

  const isolation::Gate passed = isolation::launch_gate(workspace(t.root / "wt", git_bench::facts(repo, "feature", {})));
  ASSERT_EQ(passed.kind, isolation::Gate::Kind::passed) << passed.message;
  EXPECT_EQ(passed.passed, (isolation::Passed{(t.root / "wt").string(), "feature"}));

  const isolation::Gate refused = isolation::launch_gate(workspace(t.root / "wt", git_bench::facts(repo, "other", {})));
  EXPECT_EQ(refused.kind, isolation::Gate::Kind::refused);
  EXPECT_EQ(refused.message, (t.root / "wt").string() + " is on feature, not other");

  for (const Workspace& w : {workspace(t.root / "repo", git_bench::facts(repo, "main", {}, true)),
                             workspace(t.root / "wt", std::nullopt), Workspace{}}) {
    EXPECT_EQ(isolation::launch_gate(w).kind, isolation::Gate::Kind::not_applicable) << w.sources.size();
  }
}

TEST(Isolation, WorkspaceIsolationReportsEachWorkspace) {
  Bench bench;
  Trees t(bench);
  const std::string repo = t.repo.path().string();
  const std::string wt = (t.root / "wt").string();
  auto with_facts = [](const fs::path& folder, orvex_desktop_model::WorktreeInfo info) {
    orvex_desktop_model::WorkspaceSource source = Bench::source(folder);
    source.git = std::move(info);
    return source;
  };
  bench.add_workspace("ws-1", {with_facts(t.root / "wt", git_bench::facts(repo, "feature", {}))});
  bench.add_workspace("ws-2", {with_facts(t.root / "repo", git_bench::facts(repo, "main", {}, true))});
  bench.add_workspace("ws-3", {});
  bench.add_workspace("ws-4", {Bench::source(t.root / "wt")});
  // Claimed, but the worktree is not on the recorded branch any more.
  bench.add_workspace("ws-5", {with_facts(t.root / "wt", git_bench::facts(repo, "gone", {}))});

  orvex_json::Object none;
  EXPECT_EQ(isolation_report(bench.host(), orvex_json::Value(none)).error(),
            ApiError("not_found", "no workspace yet"));
  ASSERT_TRUE(bench.store().update([](orvex_settings::settings::Settings& s) { s.active_workspace = "ws-1"; }));

  const std::string ok1 = R"({"workspaceId":"ws-1","ok":true,"claimed":true,"worktree":")" + wt +
                          R"(","branch":"feature","commonDir":")" + t.common() + R"("})";
  struct Case {
    std::string args;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"{}", ok1},
      {"null", ok1},
      {R"({"id":5})", ok1},
      {R"({"id":"ws-2"})", R"({"workspaceId":"ws-2","ok":false,"claimed":false,"reason":")" + repo +
                               R"( is a main checkout, not a linked worktree; work there is not isolated"})"},
      {R"({"id":"ws-3"})", R"({"workspaceId":"ws-3","ok":false,"claimed":false,"reason":"workspace ws-3 has no folder"})"},
      {R"({"id":"ws-4"})", R"({"workspaceId":"ws-4","ok":true,"claimed":false,"worktree":")" + wt +
                               R"(","branch":"feature","commonDir":")" + t.common() + R"("})"},
      {R"({"id":"ws-5"})", R"({"workspaceId":"ws-5","ok":false,"claimed":true,"reason":")" + wt +
                               R"( is on feature, not gone"})"},
  };
  for (const Case& c : cases) {
    auto args = orvex_json::read(c.args);
    ASSERT_TRUE(args.has_value()) << c.args;
    auto answer = isolation_report(bench.host(), *args);
    ASSERT_TRUE(answer.has_value()) << c.args << ": " << answer.error();
    EXPECT_EQ(orvex_json::to_string(*answer), c.answer) << c.args;
  }

  auto unknown = isolation_report(bench.host(), *orvex_json::read(R"({"id":"nothing like it"})"));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().code, "not_found");
  ASSERT_TRUE(bench.store().update([](orvex_settings::settings::Settings& s) { s.active_workspace = "ws-9"; }));
  EXPECT_EQ(isolation_report(bench.host(), orvex_json::Value()).error(), ApiError("not_found", "no workspace ws-9"));
}

}  // namespace
}  // namespace orvex_workspaces::workspaces
