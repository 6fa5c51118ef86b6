// Creating workspaces on real folders, real git and a real settings file in a sandbox of its own.
#include "desktop/workspaces/creation.h"
#include "desktop/workspaces/queries.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <latch>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/settings/store.h"
#include "desktop/workspaces/folder.h"
#include "desktop/workspaces/git_facts.h"
#include "desktop/workspaces/tests/git_bench.h"
#include "desktop/workspaces/worktree.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/write.h"
#include "libs/testing/files.h"
#include "libs/testing/git_repo.h"

namespace orvex_workspaces::workspaces {
namespace {

namespace fs = std::filesystem;
using git_bench::Bench;
using orvex_desktop_model::WorkspaceSource;
using orvex_json::Value;
using orvex_settings::settings::Settings;
using orvex_testing::GitRepo;
using orvex_wm_types::caller::Caller;

// The bench with a diagnostics port that records the traces it gets and answers the storage check
// as a test says (not known, by default, as on this workbench).
class Creating : public ::testing::Test {
 protected:
  Creating() {
    diagnostics_->on_dispatch([this](orvex_host::host::Host&, const Caller&, std::string_view verb,
                                     Value args) -> orvex_host::ports::Dispatched {
      std::lock_guard lock(mu_);
      if (verb == "trace") traces_.push_back(orvex_json::to_string(args));
      if (verb == "storage.preflight") return preflight_;
      return Value();
    });
    bench_.host().set_diagnostics(diagnostics_);
  }

  Host& host() { return bench_.host(); }
  fs::path root() const { return bench_.root(); }
  std::shared_ptr<const Settings> settings() { return bench_.store().get(); }

  // Makes every later save fail: the settings file becomes a folder, which cannot be read.
  void break_saves() {
    const fs::path file = bench_.store().path();
    fs::remove(file);
    fs::create_directories(file / "in-the-way");
  }
  void seed(std::vector<std::string> open, std::vector<std::string> closed) {
    ASSERT_TRUE(bench_.store().update([&](Settings& s) {
      for (const std::string& id : open) {
        Workspace w;
        w.id = id;
        w.name = id;
        s.workspaces.push_back(w);
      }
      for (const std::string& id : closed) {
        orvex_settings::settings::ClosedWorkspace c;
        c.workspace.id = id;
        c.workspace.name = id;
        s.closed_workspaces.push_back(c);
      }
    }));
  }
  std::vector<std::string> traces() {
    std::lock_guard lock(mu_);
    return traces_;
  }
  void refuse_storage(ApiError error) {
    std::lock_guard lock(mu_);
    preflight_ = orvex_host::ports::Dispatched(std::unexpected(std::move(error)));
  }

  Bench bench_;

 private:
  std::shared_ptr<orvex_testing::FakePort> diagnostics_ = std::make_shared<orvex_testing::FakePort>("diagnostics");
  std::mutex mu_;
  std::vector<std::string> traces_;
  orvex_host::ports::Dispatched preflight_;
};

Result<Workspace> create_folder(Host& host, const fs::path& folder, std::optional<std::string> name = std::nullopt) {
  return create(host, name, folder.string(), std::nullopt, std::nullopt);
}

bool lists_worktree(const GitRepo& repo, const fs::path& target) {
  return repo.git({"worktree", "list", "--porcelain"}).find("worktree " + target.string() + "\n") != std::string::npos;
}

TEST_F(Creating, MakesMissingFoldersAndTakesThemBackWhenTheSaveFails) {
  const fs::path base = root() / "projects";
  fs::create_directories(base);

  const auto made = create_folder(host(), base / "one" / "two" / "three");
  ASSERT_TRUE(made) << made.error();
  ASSERT_EQ(made->sources.size(), 1u);
  EXPECT_EQ(made->sources[0].path, (base / "one" / "two" / "three").string());
  EXPECT_TRUE(made->sources[0].primary);
  EXPECT_FALSE(made->sources[0].git);
  EXPECT_TRUE(fs::is_directory(base / "one" / "two" / "three"));
  EXPECT_EQ(settings()->active_workspace, made->id);

  // A failed save takes back the three folders it made, and no more.
  break_saves();
  const fs::path wanted = base / "a" / "b" / "c";
  const auto failed = create_folder(host(), wanted);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "internal");
  EXPECT_TRUE(failed.error().message.starts_with("cannot read ")) << failed.error();
  EXPECT_FALSE(fs::exists(base / "a"));
  EXPECT_TRUE(fs::is_directory(base));
  EXPECT_EQ(settings()->workspaces.size(), 1u);

  const std::vector<std::string> seen = traces();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], orvex_json::to_string(Value(orvex_json::Object{
                         {"boundary", Value("workspace")},
                         {"event", Value("folderCreated")},
                         {"detail", Value(orvex_json::Object{{"folder", Value(wanted.string())},
                                                             {"top", Value((base / "a").string())}})}})));
}

TEST_F(Creating, FoldersAreUnmadeOnlyWhileEmpty) {
  const fs::path base = root() / "unmake";
  fs::create_directories(base);
  const auto top = folder::make(base / "x" / "y" / "z" / "");
  ASSERT_TRUE(top) << top.error();
  EXPECT_EQ(*top, base / "x");
  EXPECT_EQ(*folder::make(base / "x" / "y" / "z" / "w"), base / "x" / "y" / "z" / "w");

  // A file put into a made folder since stops the taking back there.
  orvex_testing::write_file(base / "x" / "y" / "kept.txt", "mine\n");
  folder::unmake(base / "x" / "y" / "z" / "w", base / "x");
  EXPECT_FALSE(fs::exists(base / "x" / "y" / "z"));
  EXPECT_TRUE(fs::exists(base / "x" / "y" / "kept.txt"));

  fs::remove(base / "x" / "y" / "kept.txt");
  folder::unmake(base / "x" / "y" / "", base / "x" / "");
  EXPECT_FALSE(fs::exists(base / "x"));
  EXPECT_TRUE(fs::is_directory(base));
}

TEST_F(Creating, RefusesWhatCannotBecomeAWorkspaceAndLeavesNothing) {
  const fs::path plain = root() / "plain";
  fs::create_directories(plain);
  orvex_testing::write_file(root() / "a-file", "x\n");
  const GitRepo repo = bench_.git().init("repo");
  const fs::path canonical_plain = fs::canonical(plain);

  struct Case {
    const char* name;
    std::string folder;
    std::optional<std::string> worktree;
    std::string code;
    std::string message;
    std::function<void()> before = [] {};
  };
  const std::vector<Case> cases = {
      {"a relative folder that is missing", "not/there", std::nullopt, "invalid_args",
       "not/there is not an absolute path, so there is no telling where it would be created"},
      {"a file", (root() / "a-file").string(), std::nullopt, "not_found",
       (root() / "a-file").string() + " is not a directory"},
      {"a missing folder for a worktree is not made", (root() / "gone").string(), std::string("x"), "not_found",
       (root() / "gone").string() + " is not a directory"},
      {"a worktree of a folder outside git", plain.string(), std::string("x"), "invalid_args",
       canonical_plain.string() + " is not a git repository, so it cannot host a worktree"},
      {"storage refuses the worktree", repo.path().string(), std::string("big"), "low_disk_space",
       "Creating a worktree needs 2 GB, 1 GB free",
       [this] { refuse_storage(ApiError("low_disk_space", "Creating a worktree needs 2 GB, 1 GB free")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    const auto refused = create(host(), std::nullopt, c.folder, c.worktree, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, c.code);
    EXPECT_EQ(refused.error().message, c.message);
    EXPECT_TRUE(settings()->workspaces.empty());
    EXPECT_FALSE(settings()->active_workspace);
  }
  EXPECT_FALSE(fs::exists(root() / "gone"));
  EXPECT_FALSE(fs::exists(repo.path().parent_path() / ".worktrees" / "big"));
  EXPECT_EQ(repo.git({"branch", "--list", "big", "x"}), "");
}

TEST_F(Creating, NumbersIdsFromTheOpenAndClosedWorkspaces) {
  struct Case {
    std::vector<std::string> open;
    std::vector<std::string> closed;
    std::string id;
  };
  const std::vector<Case> cases = {
      {{}, {}, "ws-1"},
      {{"ws-1", "ws-3"}, {}, "ws-4"},
      {{"ws-1"}, {"ws-2"}, "ws-3"},
      {{"ws-5"}, {}, "ws-2"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_TRUE(bench_.store().update([](Settings& s) {
      s.workspaces.clear();
      s.closed_workspaces.clear();
    }));
    seed(c.open, c.closed);
    const auto made = create_folder(host(), root() / ("ids-" + std::to_string(n++)));
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->id, c.id);
    EXPECT_EQ(settings()->workspaces.back().id, c.id);
    EXPECT_EQ(settings()->active_workspace, c.id);
  }
}

TEST_F(Creating, TheSameFolderAgainIsTheSameWorkspaceMadeActive) {
  const fs::path first = root() / "first";
  const auto made = create_folder(host(), first);
  ASSERT_TRUE(made) << made.error();
  ASSERT_TRUE(create_folder(host(), root() / "second"));
  EXPECT_EQ(settings()->active_workspace, "ws-2");

  // Spelled through a link to it, with a trailing separator.
  fs::create_directory_symlink(first, root() / "link");
  const auto again = create_folder(host(), root() / "link" / "", std::string("Another name"));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *made);
  EXPECT_EQ(settings()->workspaces.size(), 2u);
  EXPECT_EQ(settings()->active_workspace, made->id);
}

// The answers of eight callers that start `call` at the same moment, each on a thread of its own.
template <class Call>
std::vector<std::optional<Result<Workspace>>> together(Call call) {
  constexpr int kCallers = 8;
  std::latch start(kCallers);
  std::vector<std::optional<Result<Workspace>>> results(kCallers);
  {
    std::vector<std::jthread> callers;
    for (int i = 0; i < kCallers; ++i) {
      callers.emplace_back([&, i] {
        start.arrive_and_wait();
        results[i] = call();
      });
    }
  }
  return results;
}

TEST_F(Creating, SimultaneousCreationsOfOneFolderMakeOneWorkspace) {
  const fs::path folder = root() / "shared";
  fs::create_directories(folder);
  const auto results = together([&] { return create_folder(host(), folder); });
  for (const auto& result : results) {
    ASSERT_TRUE(*result) << result->error();
    EXPECT_EQ((*result)->id, "ws-1");
  }
  EXPECT_EQ(settings()->workspaces.size(), 1u);
  EXPECT_EQ(bench_.store().get()->active_workspace, "ws-1");
}

// With no workspace at all the first one is made in the default folder (the working folder), once
// however many callers ask together; a caller that found the list empty after another creation
// took the active place answers that workspace and changes nothing.
TEST_F(Creating, TheFirstWorkspaceIsMadeOnceAndNeverTakesTheActivePlaceBack) {
  const fs::path here = root() / "working";
  fs::create_directories(here);
  const fs::path before = fs::current_path();
  fs::current_path(here);
  const auto results = together([&] { return active_or_default(host()); });
  for (const auto& result : results) {
    ASSERT_TRUE(*result) << result->error();
    EXPECT_EQ((*result)->id, "ws-1");
  }
  ASSERT_EQ(settings()->workspaces.size(), 1u);
  EXPECT_EQ(settings()->workspaces.front().primary_path(), std::optional<std::string>(fs::canonical(here).string()));

  // Another workspace made active; a late first-workspace caller leaves it so.
  ASSERT_TRUE(create_folder(host(), root() / "chosen"));
  const auto late = create_first(host());
  fs::current_path(before);
  ASSERT_TRUE(late) << late.error();
  EXPECT_EQ(late->id, "ws-2");
  EXPECT_EQ(settings()->active_workspace, "ws-2");
  EXPECT_EQ(settings()->workspaces.size(), 2u);
}

TEST_F(Creating, NamesAreTheTrimmedArgumentOrDerivedAndUnique) {
  struct Case {
    const char* folder;
    std::optional<std::string> name;
    std::string expected;
    bool custom;
  };
  const std::vector<Case> cases = {
      {"one/my_app", std::nullopt, "My app", false},
      {"two/my_app", std::string("   "), "My app (2)", false},
      {"three/x", std::string("  Mine \t"), "Mine", true},
      {"four/x", std::string("mine"), "mine (2)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const auto made = create_folder(host(), root() / c.folder, c.name);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->name, c.expected);
    EXPECT_EQ(made->custom_name, c.custom);
    EXPECT_FALSE(made->folder_trusted);
    EXPECT_EQ(settings()->workspaces.back(), *made);
  }
}

TEST_F(Creating, AWorktreeWorkspaceChecksOutItsBranchBesideTheRepository) {
  const GitRepo repo = bench_.git().init("repo");
  const std::string start = repo.head();
  repo.commit("later.txt", "later\n", "later");

  const auto made = create(host(), std::nullopt, repo.path().string(), std::string("feature/x"), start);
  ASSERT_TRUE(made) << made.error();
  const fs::path target = root() / ".worktrees" / "feature-x";
  EXPECT_TRUE(lists_worktree(repo, target));
  EXPECT_EQ(GitRepo(target).head(), start);
  EXPECT_EQ(GitRepo(target).branch(), "feature/x");
  ASSERT_EQ(made->sources.size(), 1u);
  const WorkspaceSource& source = made->sources[0];
  EXPECT_EQ(source.path, target.string());
  EXPECT_TRUE(source.primary);
  orvex_desktop_model::WorktreeInfo git;
  git.repo = fs::canonical(repo.path()).string();
  git.branch = "feature/x";
  EXPECT_EQ(source.git, git);
  EXPECT_EQ(made->name, "Repo \u2014 feature/x");
  EXPECT_FALSE(made->custom_name);
  EXPECT_EQ(settings()->active_workspace, made->id);

  // The same worktree again is that workspace.
  const auto again = create(host(), std::nullopt, repo.path().string(), std::string("feature/x"), std::nullopt);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->id, made->id);
  EXPECT_EQ(settings()->workspaces.size(), 1u);
}

TEST_F(Creating, ATargetThatIsTheWantedWorktreeIsTakenAsItIs) {
  const GitRepo repo = bench_.git().init("repo");
  const fs::path target = root() / ".worktrees" / "feature-y";
  const GitRepo tree = repo.worktree_add(target, "feature/y");
  const std::string head = tree.head();
  const fs::path log = root() / "git.log";
  git_bench::GitOnPath wrapper(root() / "bin", git_bench::logging_body(log));

  const auto made = create(host(), std::nullopt, repo.path().string(), std::string("feature/y"), std::nullopt);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->sources[0].path, target.string());
  EXPECT_EQ(git_bench::count_containing(git_bench::lines_of(log), "worktree add"), 0u);
  EXPECT_EQ(git_bench::count_containing(git_bench::lines_of(log), "refs/heads/"), 0u);
  EXPECT_EQ(tree.head(), head);
}

TEST_F(Creating, AFailedCheckoutIsRolledBack) {
  const GitRepo repo = bench_.git().init("repo");
  struct Case {
    const char* name;
    std::string branch;
    std::optional<std::string> base;
    std::string cause;  // what the message holds of git's words
    bool undid;         // whether the rollback had anything to take back
    std::function<void()> before = [] {};
  };
  const std::vector<Case> cases = {
      {"a base that does not exist: nothing was made", "feature/z", std::string("no-such-base"),
       "fatal: not a valid object name: 'no-such-base'.", false},
      // The person's hook fails after git made the worktree and the branch.
      {"a hook that fails after the checkout", "feature/h", std::nullopt, "hook refused", true,
       [&repo] {
         const fs::path hook = repo.path() / ".git" / "hooks" / "post-checkout";
         orvex_testing::write_file(hook, "#!/bin/sh\necho 'hook refused' >&2\nexit 1\n");
         fs::permissions(hook, fs::perms::owner_all);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    const auto failed = create(host(), std::nullopt, repo.path().string(), c.branch, c.base);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "worktree_create_rolled_back");
    const std::string& message = failed.error().message;
    EXPECT_TRUE(message.starts_with("Workspace creation failed while checking out the worktree: git worktree add: "))
        << message;
    EXPECT_NE(message.find(c.cause), std::string::npos) << message;
    EXPECT_NE(message.find("\nRolled back cleanly \u2014 nothing was left behind:"), std::string::npos) << message;
    EXPECT_EQ(message.find("\n  \u2022 ") != std::string::npos, c.undid) << message;
    const fs::path target = worktree_target(root() / ".worktrees", c.branch);
    EXPECT_FALSE(lists_worktree(repo, target));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(repo.git({"branch", "--list", c.branch}), "");
    EXPECT_TRUE(settings()->workspaces.empty());
  }
}

TEST_F(Creating, AFailedSaveAfterTheCheckoutTakesBackWorktreeBranchAndRecord) {
  const GitRepo repo = bench_.git().init("repo");
  seed({"ws-1"}, {});
  ASSERT_TRUE(bench_.store().update([](Settings& s) { s.active_workspace = "ws-1"; }));
  const fs::path settings_file = bench_.store().path();
  // The real git, after which the settings cannot be saved any more once the worktree is there.
  git_bench::GitOnPath wrapper(root() / "bin",
                               "\"$REAL\" \"$@\"\nrc=$?\ncase \" $* \" in *\" worktree add \"*)\n  rm -f " +
                                   orvex_testing::shell_quoted(settings_file.string()) + "\n  mkdir -p " +
                                   orvex_testing::shell_quoted((settings_file / "in-the-way").string()) +
                                   "\n;;\nesac\nexit $rc\n");

  const auto failed = create(host(), std::nullopt, repo.path().string(), std::string("feature/s"), std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "worktree_create_rolled_back");
  const std::string& message = failed.error().message;
  EXPECT_TRUE(message.starts_with("Workspace creation failed while saving the workspace: cannot read ")) << message;
  EXPECT_TRUE(
      message.ends_with("\n  \u2022 rolled back the workspace settings record\n"
                        "Fix the cause and try the same request again."))
      << message;
  const fs::path target = root() / ".worktrees" / "feature-s";
  EXPECT_FALSE(lists_worktree(repo, target));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(repo.git({"branch", "--list", "feature/s"}), "");
  ASSERT_EQ(settings()->workspaces.size(), 1u);
  EXPECT_EQ(settings()->active_workspace, "ws-1");
}

TEST_F(Creating, TheCommandTrustsTheFolderOnlyForThePersonsConsole) {
  const GitRepo repo = bench_.git().init("repo");
  struct Case {
    const char* name;
    Caller caller;
    const char* folder;
    bool trusted;
  };
  const std::vector<Case> cases = {
      {"an agent task", Caller::Task{"t1"}, "task", false},
      {"a package", Caller::Package{"notes"}, "package", false},
      {"an agent", Caller::agent("mcp", std::nullopt), "agent", false},
      {"the command port", Caller::External{}, "external", false},
      {"the console", Caller::Console{}, "console", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = repo.path() / c.folder;
    const auto answer = create_command(
        host(), c.caller, Value(orvex_json::Object{{"folder", Value(folder.string())}, {"worktree", Value()}}));
    ASSERT_TRUE(answer) << answer.error();
    const auto workspace = orvex_json::from_value<Workspace>(*answer);
    ASSERT_TRUE(workspace);
    EXPECT_EQ(workspace->folder_trusted, c.trusted);
    EXPECT_EQ(settings()->workspaces.back().folder_trusted, c.trusted);
    // The answer carries the facts the refresh read.
    ASSERT_TRUE(workspace->sources[0].git);
    EXPECT_EQ(workspace->sources[0].git->branch, "main");
    EXPECT_TRUE(git_facts::same_path(workspace->sources[0].git->repo, repo.path().string()));
  }
  EXPECT_GE(bench_.pushes(), cases.size());

  struct Refusal {
    const char* name;
    Value args;
    std::string code;
  };
  const std::vector<Refusal> refusals = {
      {"no folder", Value(), "invalid_args"},
      {"a folder that is not text", Value(orvex_json::Object{{"folder", Value(3)}}), "invalid_args"},
      {"from a source that cannot be cloned",
       Value(orvex_json::Object{{"folder", Value((root() / "cloned").string())}, {"from", Value("file:///elsewhere")}}),
       "git_failed"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    const auto refused = create_command(host(), Caller::Console{}, r.args);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, r.code);
  }
  EXPECT_FALSE(fs::exists(root() / "cloned"));
  EXPECT_EQ(settings()->workspaces.size(), cases.size());
}

TEST_F(Creating, TheWorkspaceOfAPackageCarriesLiveFacts) {
  const GitRepo repo = bench_.git().init("repo");
  const fs::path plain = root() / "plain";
  fs::create_directories(plain);
  WorkspaceSource primary = Bench::source(repo.path());
  primary.git = git_bench::facts(repo.path().string(), "stale", std::nullopt);
  WorkspaceSource other = Bench::source(plain, false);
  other.git = git_bench::facts("/kept", "kept", std::nullopt);
  bench_.add_workspace("ws-1", {primary, other});

  const auto workspace = active_or_default_for_app(host());
  ASSERT_TRUE(workspace) << workspace.error();
  EXPECT_EQ(workspace->id, "ws-1");
  ASSERT_TRUE(workspace->sources[0].git);
  EXPECT_EQ(workspace->sources[0].git->branch, "main");
  EXPECT_EQ(workspace->sources[1].git, other.git);
  // Nothing is saved: the settings keep the stored facts.
  EXPECT_EQ(settings()->workspaces[0].sources[0].git->branch, "stale");
  EXPECT_EQ(settings()->active_workspace, "ws-1");
}

}  // namespace
}  // namespace orvex_workspaces::workspaces
