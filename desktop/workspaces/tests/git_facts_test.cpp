// The git runner, the git facts of source folders, their cache and its refresh, on real git in a
// sandbox of its own.
#include "desktop/workspaces/git_facts.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/settings/store.h"
#include "desktop/workspaces/git.h"
#include "desktop/workspaces/git_cache.h"
#include "desktop/workspaces/tests/git_bench.h"
#include "desktop/workspaces/worktree.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/codec.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"
#include "libs/testing/git_repo.h"
#include "libs/testing/programs.h"

namespace orvex_workspaces::workspaces {
namespace {

namespace fs = std::filesystem;
using git_bench::Bench;
using git_bench::count_containing;
using git_bench::facts;
using git_bench::GitOnPath;
using git_bench::lines_of;
using git_bench::logging_body;
using orvex_desktop_model::WorkspaceSource;
using orvex_desktop_model::WorktreeInfo;
using orvex_testing::GitRepo;
using orvex_testing::GitSandbox;

// ---- the gateway ----

TEST(GitGateway, ProbesAndOutputsAnswerAsGitDid) {
  Bench bench;
  const fs::path root = bench.root();
  const GitRepo work = bench.git().init("work");
  fs::create_directories(root / "plain");

  using Kind = git_gateway::RepoProbe::Kind;
  struct Case {
    const char* name;
    fs::path folder;
    Kind kind;
    std::string message_start;
  };
  const std::vector<Case> cases = {
      {"a work tree", root / "work", Kind::repo, ""},
      {"a folder inside one", root / "work" / ".git" / "..", Kind::repo, ""},
      {"a folder outside any repository", root / "plain", Kind::not_repo, ""},
      {"the git folder itself answers false", root / "work" / ".git", Kind::not_repo, ""},
      {"a folder git cannot enter", root / "gone", Kind::failed, "git exited with status 128: fatal: cannot change to"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const git_gateway::RepoProbe probe = git_gateway::probe_repo(c.folder);
    EXPECT_EQ(probe.kind, c.kind);
    EXPECT_TRUE(probe.message.starts_with(c.message_start)) << probe.message;
  }

  EXPECT_EQ(git_gateway::output_raw(work.path(), {"rev-parse", "--abbrev-ref", "HEAD"}), "main\n");
  EXPECT_EQ(git_gateway::output(work.path(), {"rev-parse", "--abbrev-ref", "HEAD"}), "main");
  EXPECT_EQ(run_git(work.path(), {"rev-parse", "--abbrev-ref", "HEAD"}), "main");
  const auto failed = git_gateway::output(work.path(), {"rev-parse", "--verify", "refs/heads/none"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "git exited with status 128: fatal: Needed a single revision");
  EXPECT_EQ(run_git(work.path(), {"rev-parse", "--verify", "refs/heads/none"}), std::nullopt);

  // Without git on PATH every way of running it says so, and none throws or hangs.
  orvex_testing::SavedEnv path({"PATH"});
  ::setenv("PATH", (root / "empty").c_str(), 1);
  const git_gateway::RepoProbe missing = git_gateway::probe_repo(work.path());
  EXPECT_EQ(missing.kind, Kind::failed);
  EXPECT_EQ(missing.message, "could not run git: No such file or directory (os error 2)");
  EXPECT_EQ(git_gateway::output(work.path(), {"status"}).error(), missing.message);
  EXPECT_EQ(run_git(work.path(), {"status"}), std::nullopt);
  EXPECT_EQ(git_facts::read(work.path()), std::nullopt);
}

TEST(GitGateway, ExitReasonsNameTheStatusOrTheSignal) {
  struct Case {
    const char* name;
    GitOutput output;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"a status with words", GitOutput{.exit_code = 1, .err = "  fatal: no\n"}, "git exited with status 1: fatal: no"},
      {"a status without words", GitOutput{.exit_code = 3, .err = " \n"}, "git exited with status 3"},
      {"a signal", GitOutput{.err = "half a line"}, "git exited with a signal: half a line"},
      {"cut at a limit of seconds", GitOutput{.cut = true, .limit = std::chrono::seconds(30)},
       "git did not answer within 30 s"},
      {"cut at a short limit", GitOutput{.cut = true, .limit = std::chrono::milliseconds(250)},
       "git did not answer within 0.25 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(git_gateway::exit_reason(c.output), c.reason);
  }
}

// ---- facts ----

TEST(GitFacts, ReadsEveryFactOfTheFolderItIsGiven) {
  Bench bench;
  GitSandbox& git = bench.git();
  const fs::path root = bench.root();
  const GitRepo work = git.init("work");
  work.commit("sub/inner.txt", "inner\n", "sub");
  const GitRepo origin = git.origin_of(work);
  const std::string url = GitSandbox::url_of(origin.path());
  // One commit on the origin that the checkout has fetched but not merged, two of its own.
  const GitRepo other = git.clone(url, "other");
  other.commit("theirs.txt", "theirs\n", "theirs");
  other.push();
  work.git({"fetch", "-q"});
  work.commit("a.txt", "a\n", "a");
  work.commit("b.txt", "b\n", "b");
  work.write("README", "changed\n");
  work.write("untracked.txt", "new\n");
  work.worktree_add(root / "wt", "feature/x");
  work.worktree_add(root / "detached", "to-detach").detach();
  // A stashed change is no change of the work tree.
  EXPECT_FALSE(other.stash("README", "stashed\n").empty());
  fs::create_directories(root / "plain");

  const std::string repo = (root / "work").string();
  const WorktreeInfo main = facts(repo, "main", url, true, 2, 2, 1);
  struct Case {
    const char* name;
    fs::path folder;
    std::optional<WorktreeInfo> facts;
  };
  const std::vector<Case> cases = {
      {"the main checkout", root / "work", main},
      {"a subfolder of it", root / "work" / "sub", main},
      {"a linked worktree on a branch without upstream", root / "wt",
       facts(repo, "feature/x", url)},
      {"a detached linked worktree", root / "detached", facts(repo, "HEAD", url)},
      {"a clone with a stash, even with its upstream", root / "other",
       facts((root / "other").string(), "main", url, true)},
      {"a bare repository", origin.path(), std::nullopt},
      {"a folder outside any repository", root / "plain", std::nullopt},
      {"a folder that does not exist", root / "gone", std::nullopt},
      {"a file", root / "work" / "README", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(git_facts::read(c.folder), c.facts);
  }

  // A dirty hint stands in for the count; zero counts and a false flag stay out of the JSON.
  EXPECT_EQ(git_facts::read(root / "work", 7)->dirty, 7u);
  EXPECT_EQ(orvex_json::to_json(*git_facts::read(root / "wt")),
            "{\"repo\":" + orvex_json::to_json(repo) + ",\"branch\":\"feature/x\",\"remote\":" +
                orvex_json::to_json(url) + "}");
}

TEST(GitFacts, SamePathFollowsLinksAndFallsBackToTheText) {
  Bench bench;
  const fs::path root = bench.root();
  fs::create_directories(root / "real" / "inner");
  fs::create_directory_symlink(root / "real", root / "link");
  struct Case {
    const char* name;
    std::string a;
    std::string b;
    bool same;
  };
  const std::vector<Case> cases = {
      {"through a link", (root / "link" / "inner").string(), (root / "real" / "inner").string(), true},
      {"with a trailing slash and dot", (root / "real").string() + "/./", (root / "real").string(), true},
      {"two folders", (root / "real").string(), (root / "real" / "inner").string(), false},
      {"missing, same text", (root / "gone").string(), (root / "gone").string(), true},
      {"missing, other text", (root / "gone").string() + "/", (root / "gone").string(), false},
      {"one missing", (root / "real").string(), (root / "gone").string(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(git_facts::same_path(c.a, c.b), c.same);
  }
}

// ---- the cache and its refresh ----

TEST(GitRefresh, ReadsEachPathOnceAndPushesOnlyOnChange) {
  Bench bench;
  const fs::path root = bench.root();
  const GitRepo work = bench.git().init("work");
  const GitRepo spare = bench.git().init("spare");
  const fs::path log = root / "runs.log";
  GitOnPath wrapper(root / "bin", logging_body(log));
  // Two workspaces share the folder "work"; the second also has a folder with stale stored facts
  // that is then deleted.
  WorkspaceSource stale = Bench::source(spare.path(), false);
  stale.git = facts("/old", "old", std::nullopt);
  bench.add_workspace("ws-1", {Bench::source(work.path())});
  bench.add_workspace("ws-2", {Bench::source(work.path()), stale});

  // Before any refresh the stored facts show.
  EXPECT_EQ(enriched_one(bench.host(), "ws-2")->sources[1].git, stale.git);

  refresh_git(bench.host());
  const std::vector<std::string> runs = lines_of(log);
  EXPECT_EQ(count_containing(runs, "-C " + work.path().string() + " rev-parse --show-toplevel"), 1u);
  EXPECT_EQ(count_containing(runs, "-C " + spare.path().string() + " rev-parse --show-toplevel"), 1u);
  // Every run was a read-only one.
  EXPECT_EQ(runs.size(), 12u);
  EXPECT_EQ(count_containing(runs, "0|0|-c core.fsmonitor=false -C "), runs.size());
  EXPECT_EQ(bench.pushes(), 1u);
  EXPECT_EQ(bench.cached(work.path())->branch, "main");
  const auto listed = enriched(bench.host());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].sources[0].git, bench.cached(work.path()));
  EXPECT_EQ(listed[1].sources[1].git->repo, spare.path().string());

  // Nothing changed: no push.
  refresh_git(bench.host());
  EXPECT_EQ(bench.pushes(), 1u);

  // A new file changes the dirty count: one push.
  work.write("new.txt", "new\n");
  refresh_git(bench.host());
  EXPECT_EQ(bench.pushes(), 2u);
  EXPECT_EQ(bench.cached(work.path())->dirty, 1u);

  // The deleted folder has no facts, and its source shows none, whatever the settings hold.
  fs::remove_all(spare.path());
  refresh_git(bench.host());
  EXPECT_EQ(bench.pushes(), 3u);
  EXPECT_TRUE(bench.caches(spare.path()));
  EXPECT_EQ(bench.cached(spare.path()), std::nullopt);
  EXPECT_EQ(enriched_one(bench.host(), "ws-2")->sources[1].git, std::nullopt);
  EXPECT_EQ(enriched_one(bench.host(), "ws-9"), std::nullopt);
}

TEST(GitRefresh, ForAppTakesTheCachedDirtyCountAndSkipsStatus) {
  Bench bench;
  const fs::path root = bench.root();
  const GitRepo work = bench.git().init("work");
  work.write("one.txt", "1\n");
  bench.add_workspace("ws-1", {Bench::source(work.path())});
  refresh_git(bench.host());
  ASSERT_EQ(bench.cached(work.path())->dirty, 1u);

  const fs::path log = root / "runs.log";
  GitOnPath wrapper(root / "bin", logging_body(log));
  work.write("two.txt", "2\n");
  const auto facts = git_facts::for_app(bench.host(), work.path().string());
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->dirty, 1u);
  EXPECT_EQ(facts->branch, "main");
  const std::vector<std::string> runs = lines_of(log);
  EXPECT_EQ(runs.size(), 5u);
  EXPECT_EQ(count_containing(runs, "status"), 0u);

  // A folder the cache does not hold is read whole.
  EXPECT_EQ(git_facts::for_app(bench.host(), work.path().string() + "/.")->dirty, 2u);
}

TEST(GitRefresh, TheLoopRunsAgainSixSecondsAfterEachRunOnItsClock) {
  Bench bench;
  const GitRepo work = bench.git().init("work");
  bench.add_workspace("ws-1", {Bench::source(work.path())});
  orvex_clock::ManualClock clock;
  orvex_engine::Engine engine(1);
  {
    const auto loop = GitRefreshLoop::start(bench.shared_host(), engine, clock);
    ASSERT_TRUE(orvex_testing::eventually([&] { return bench.pushes() == 1 && clock.alarms() == 1; }));
    EXPECT_EQ(bench.cached(work.path())->dirty, 0u);

    work.write("new.txt", "new\n");
    clock.advance(kGitRefreshEvery - std::chrono::seconds(1));
    EXPECT_EQ(clock.alarms(), 1u);  // not yet due
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(orvex_testing::eventually([&] { return bench.pushes() == 2 && clock.alarms() == 1; }));
    EXPECT_EQ(bench.cached(work.path())->dirty, 1u);
  }
  // Stopped: moving the clock starts nothing.
  work.write("newer.txt", "newer\n");
  clock.advance(std::chrono::minutes(1));
  engine.shutdown();
  EXPECT_EQ(bench.pushes(), 2u);
}

// ---- hardening ----

TEST(GitHardening, ARepositorysFsmonitorProgramNeverRunsForTheWorkbench) {
  Bench bench;
  const fs::path root = bench.root();
  const GitRepo work = bench.git().init("work");
  const fs::path marker = root / "fsmonitor-ran";
  const fs::path hook = root / "fsmonitor.sh";
  orvex_testing::write_file(hook, "#!/bin/sh\ntouch " + orvex_testing::shell_quoted(marker.string()) + "\nexit 1\n");
  fs::permissions(hook, fs::perms::owner_all);
  work.git({"config", "core.fsmonitor", hook.string()});
  work.write("dirty.txt", "x\n");
  bench.add_workspace("ws-1", {Bench::source(work.path())});

  EXPECT_TRUE(git_facts::read(work.path()));
  refresh_git(bench.host());
  EXPECT_EQ(git_gateway::probe_repo(work.path()), git_gateway::RepoProbe::repo());
  EXPECT_TRUE(git_gateway::output(work.path(), {"status", "--porcelain"}));
  EXPECT_FALSE(fs::exists(marker));

  // The person's own status runs it: the configuration is live.
  work.git({"status", "--porcelain"});
  EXPECT_TRUE(fs::exists(marker));
}

TEST(GitHardening, TheProgramsSecretsNeverReachGitOrWhatItStarts) {
  Bench bench;
  const GitRepo work = bench.git().init("work");
  const orvex_testing::SetEnv env({{"VAVOVEZ_ER_TOKEN", "command-port-token"},
                                   {"OPENAI_API_KEY", "sk-provider-key"},
                                   {"ANTHROPIC_API_KEY", "sk-ant-key"},
                                   {"https_proxy", "http://proxy.example:3128"},
                                   {"LC_TIME", "C.UTF-8"}});
  // A shell alias prints the environment git hands to what it runs.
  const GitOutcome ran = run_git_call(
      GitCall{.folder = work.path(), .args = {"-c", "alias.env-of=!env", "env-of"}, .access = GitAccess::persons,
              .env = {{"GIT_CONFIG_NOSYSTEM", "1"}}, .env_removed = {"GIT_DIR"}},
      std::chrono::seconds(60));
  ASSERT_TRUE(ran && ran->exit_code == 0) << (ran ? ran->err : ran.error());
  for (const char* secret : {"command-port-token", "sk-provider-key", "sk-ant-key"}) {
    EXPECT_FALSE(ran->out.contains(secret)) << secret;
  }
  // What git needs stays: the home, the locale, its own variables, the proxy.
  for (const std::string wanted : {"\nHOME=", "\nLC_TIME=C.UTF-8\n", "\nGIT_TERMINAL_PROMPT=0\n",
                                   "\nhttps_proxy=http://proxy.example:3128\n", "\nGIT_CONFIG_NOSYSTEM=1\n"}) {
    EXPECT_TRUE(("\n" + ran->out).contains(wanted)) << wanted;
  }
}

TEST(GitHardening, WorktreeChangesKeepThePersonsConfigurationAndNeverPrompt) {
  Bench bench;
  const fs::path root = bench.root();
  const GitRepo repo = bench.git().init("repo");
  const fs::path log = root / "runs.log";
  GitOnPath wrapper(root / "bin", logging_body(log));
  ASSERT_TRUE(add_worktree(repo.path(), root / "tree", "work", false, std::nullopt));
  ASSERT_TRUE(remove_worktree(repo.path(), root / "tree", false));
  EXPECT_EQ(lines_of(log), (std::vector<std::string>{
                               "|0|-C " + repo.path().string() + " worktree add -b work " + (root / "tree").string(),
                               "|0|-C " + repo.path().string() + " worktree remove " + (root / "tree").string(),
                           }));
}

TEST(GitHardening, CommitsBesideTheRefreshNeverMeetTheIndexLock) {
  Bench bench;
  const GitRepo work = bench.git().init("work");
  bench.add_workspace("ws-1", {Bench::source(work.path())});
  std::atomic<bool> stop{false};
  std::atomic<int> refreshes{0};
  std::thread refresher([&] {
    while (!stop.load()) {
      refresh_git(bench.host());
      refreshes.fetch_add(1);
    }
  });
  std::vector<std::string> failures;
  for (int i = 0; i < 40 || refreshes.load() < 5; ++i) {
    work.write("counter.txt", std::to_string(i) + "\n");
    work.write("untracked-" + std::to_string(i % 3) + ".txt", std::to_string(i) + "\n");
    for (const std::vector<std::string>& step :
         {std::vector<std::string>{"add", "counter.txt"}, std::vector<std::string>{"commit", "-q", "-m", "step"}}) {
      const orvex_testing::GitRan ran = work.try_git(step);
      if (!ran.ok()) failures.push_back(step[0] + ": " + ran.err.substr(0, ran.err.find('\n')));
    }
  }
  stop.store(true);
  refresher.join();
  EXPECT_EQ(failures, std::vector<std::string>{});
}

TEST(GitHardening, AGitThatDoesNotAnswerIsCutAtTheLimitWithItsGroup) {
  Bench bench;
  const fs::path root = bench.root();
  const GitRepo work = bench.git().init("work");
  const fs::path pids = root / "pids";
  // The wrapper leaves a child of its own behind it in its process group.
  GitOnPath wrapper(root / "bin",
                    "sleep 1000 &\necho $! >> " + orvex_testing::shell_quoted(pids.string()) + "\nwait\n");
  const GitLimits limits{.facts = std::chrono::milliseconds(300), .worktree = std::chrono::milliseconds(300)};
  const std::string said = "git did not answer within 0.3 s";

  const git_gateway::RepoProbe probe = git_gateway::probe_repo(work.path(), limits);
  EXPECT_EQ(probe, git_gateway::RepoProbe::failed(said));
  EXPECT_EQ(git_gateway::output(work.path(), {"status"}, GitAccess::read_only, limits).error(), said);
  EXPECT_EQ(run_git(work.path(), {"status"}, GitAccess::read_only, limits), std::nullopt);
  EXPECT_EQ(git_facts::read(work.path(), std::nullopt, limits), std::nullopt);
  EXPECT_EQ(add_worktree(work.path(), root / "wt", "b", false, std::nullopt, limits).error().message,
            "git worktree add: " + said);
  EXPECT_EQ(remove_worktree(work.path(), root / "wt", true, limits).error().message, said);

  const std::vector<std::string> started = lines_of(pids);
  EXPECT_EQ(started.size(), 11u);  // one probe, one output, one run, six facts, one add, one remove
  for (const std::string& pid : started) {
    EXPECT_TRUE(orvex_testing::eventually([&] { return ::kill(std::stoi(pid), 0) != 0; })) << pid;
  }
}

}  // namespace
}  // namespace orvex_workspaces::workspaces
