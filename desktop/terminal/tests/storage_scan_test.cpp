// The scan over real trees in a temporary HOME and temporary folder: real Bazel-shaped output
// bases and configuration files, real Cargo folders, real git worktrees, real processes for the
// Bazel servers, and du and df to compare sizes and free space with.
#include "desktop/terminal/storage_scan.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/settings/store.h"
#include "libs/platform/json/write.h"
#include "libs/platform/process/spawn.h"
#include "libs/testing/env.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"
#include "libs/testing/git_repo.h"
#include "libs/testing/programs.h"
#include "libs/testing/stepping_clock.h"

namespace orvex_terminal::storage::scan {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvex_desktop_model::Workspace;
using orvex_desktop_model::WorkspaceSource;
using orvex_settings::settings::Settings;
using Strings = std::vector<std::string>;

using orvex_testing::SteppingClock;

Workspace workspace(std::string id, std::vector<fs::path> folders) {
  Workspace w;
  w.id = id;
  w.name = std::move(id);
  for (const fs::path& folder : folders) {
    WorkspaceSource source;
    source.path = folder.string();
    w.sources.push_back(std::move(source));
  }
  return w;
}

std::string canonical_text(const fs::path& path) { return fs::canonical(path).string(); }

// A child that stays alive until the test ends, standing in for a Bazel server.
class LiveChild {
 public:
  LiveChild() {
    orvex_process::Spawn spawn;
    spawn.program = "/bin/sleep";
    spawn.args = {"120"};
    pid_ = orvex_process::spawn(spawn).value();
  }
  ~LiveChild() {
    ::kill(pid_, SIGKILL);
    (void)orvex_process::wait_for(pid_);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

// The pid of a child that has ended and been reaped.
pid_t dead_pid() {
  orvex_process::Spawn spawn;
  spawn.program = "/bin/true";
  const pid_t pid = orvex_process::spawn(spawn).value();
  (void)orvex_process::wait_for(pid);
  return pid;
}

class StorageScanTest : public ::testing::Test {
 protected:
  StorageScanTest() {
    fs::create_directories(tmp());
    ::setenv("TMPDIR", tmp().c_str(), 1);
    ::setenv("GIT_CEILING_DIRECTORIES", git_.path().c_str(), 1);
    for (const auto& parent : places_.user_root_parents) fs::create_directories(parent);
    fs::create_directories(project());
    host_->set_settings(store_.get());
    open({workspace("ws-1", {project()})}, "ws-1");
  }

  fs::path sandbox() const { return git_.path(); }
  fs::path home() const { return git_.home(); }
  fs::path tmp() const { return sandbox() / "tmp"; }
  fs::path project() const { return sandbox() / "project"; }

  void open(std::vector<Workspace> list, std::optional<std::string> active) {
    ASSERT_TRUE(store_
                    ->update([&](Settings& s) {
                      s.workspaces = list;
                      s.active_workspace = active;
                    })
                    .has_value());
  }
  static void file(const fs::path& path, std::size_t bytes) {
    orvex_testing::write_file(path, std::string(bytes, 'x'));
  }

  std::vector<Consumer> scan(std::chrono::steady_clock::duration budget = 20s) {
    return consumers_within(*host_, budget, clock_, places_);
  }
  std::vector<Consumer> scan_on(const orvex_clock::Clock& clock, std::chrono::steady_clock::duration budget) {
    return consumers_within(*host_, budget, clock, places_);
  }
  static Strings ids(const std::vector<Consumer>& consumers) {
    Strings out;
    for (const Consumer& c : consumers) out.push_back(c.id);
    return out;
  }
  static const Consumer* find(const std::vector<Consumer>& consumers, std::string_view id) {
    for (const Consumer& c : consumers) {
      if (c.id == id) return &c;
    }
    return nullptr;
  }

  orvex_testing::SavedEnv env_{"TMPDIR", "GIT_CEILING_DIRECTORIES"};
  orvex_testing::GitSandbox git_;  // HOME inside it
  Places places_{{(git_.path() / "roots-a").string(), (git_.path() / "roots-b").string()}};
  std::shared_ptr<orvex_settings::settings::SettingsStore> store_ =
      orvex_settings::settings::SettingsStore::empty(git_.home() / ".orvex-desktop" / "settings.json");
  std::shared_ptr<orvex_testing::FakeHost> host_ = orvex_testing::FakeHost::make();
  orvex_clock::SystemClock clock_;
};

TEST_F(StorageScanTest, AMachineWithNothingToJudgeScansToNothing) { EXPECT_EQ(ids(scan()), Strings{}); }

TEST_F(StorageScanTest, BazelRcReadsEachFileOnceItsOwnLinesBeforeItsImports) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;  // relative to the root ("~/" for the home folder)
    Strings lines;
  };
  const Case cases[] = {
      {"comments, blank lines and carriage returns",
       {{".bazelrc", "# a comment\r\n\r\n  build --a=1  \r\n\tbuild --b=2\n"}},
       {"build --a=1", "build --b=2"}},
      {"a file that imports itself",
       {{".bazelrc", "build --a=1\nimport %workspace%/.bazelrc\nbuild --b=2\n"}},
       {"build --a=1", "build --b=2"}},
      {"the same file named another way",
       {{".bazelrc", "build --a=1\nimport %workspace%/./.bazelrc\n"}},
       {"build --a=1"}},
      {"two files that import each other",
       {{".bazelrc", "build --a=1\nimport %workspace%/x.rc\n"}, {"x.rc", "import %workspace%/.bazelrc\nbuild --x=1\n"}},
       {"build --a=1", "build --x=1"}},
      {"of several imports the last is read first",
       {{".bazelrc", "build --a=1\nimport %workspace%/one.rc\ntry-import %workspace%/two.rc\nbuild --b=2\n"},
        {"one.rc", "build --one=1\n"},
        {"two.rc", "build --two=2\nimport %workspace%/three.rc\n"},
        {"three.rc", "build --three=3\n"}},
       {"build --a=1", "build --b=2", "build --two=2", "build --three=3", "build --one=1"}},
      {"missing imports of either kind are passed over",
       {{".bazelrc", "import %workspace%/none.rc\ntry-import %workspace%/none2.rc\nbuild --a=1\n"}},
       {"build --a=1"}},
      {"an import from the home folder",
       {{".bazelrc", "try-import ~/user.rc\n"}, {"~/user.rc", "build --u=1\n"}},
       {"build --u=1"}},
      {"a file that is not text is skipped",
       {{".bazelrc", "import %workspace%/bad.rc\nbuild --a=1\n"}, {"bad.rc", "build --bad=\xff\n"}},
       {"build --a=1"}},
      {"a word that only begins like an import is an option line",
       {{".bazelrc", "important --x=1\nimport\n"}},
       {"important --x=1", "import"}},
      {"no configuration at all", {}, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path root = sandbox() / ("rc-" + std::to_string(n++));
    fs::create_directories(root);
    for (const auto& [name, content] : c.files) {
      orvex_testing::write_file(name.starts_with("~/") ? home() / name.substr(2) : root / name, content);
    }
    EXPECT_EQ(BazelRc::read(root.string()).lines, c.lines) << c.what;
  }
}

TEST_F(StorageScanTest, BazelRcReadsAtMost32Files) {
  const fs::path root = sandbox() / "many";
  std::string top = "build --n=0\n";
  for (int i = 1; i <= 40; ++i) {
    top += "import %workspace%/" + std::to_string(i) + ".rc\n";
    orvex_testing::write_file(root / (std::to_string(i) + ".rc"), "build --n=" + std::to_string(i) + "\n");
  }
  orvex_testing::write_file(root / ".bazelrc", top);
  EXPECT_EQ(BazelRc::read(root.string()).lines.size(), 32u);
}

TEST_F(StorageScanTest, OptionTakesTheLastEqualsFormWhateverItsCommand) {
  struct Case {
    const char* what;
    Strings lines;
    std::optional<std::string> value;
  };
  const std::string h = home().string();
  const Case cases[] = {
      {"the later line wins, whatever its configuration",
       {"build --disk_cache=/one", "build:ci --disk_cache=/two", "test --other=1"},
       "/two"},
      {"the first matching word of a line", {"build --x=1 --disk_cache=/a --disk_cache=/b"}, "/a"},
      {"a space instead of an equals sign is not recognised", {"build --disk_cache /x"}, std::nullopt},
      {"a longer option name is another option", {"build --disk_cache_size=9"}, std::nullopt},
      {"a leading ~/ is the home folder", {"build --disk_cache=~/cache"}, h + "/cache"},
      {"an empty value", {"build --disk_cache="}, ""},
      {"no line", {}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(BazelRc{c.lines}.option("disk_cache"), c.value) << c.what;
}

// The checkout's top folder is found with git from the workspace's folder inside it; the caches
// are listed whether or not their folders exist.
TEST_F(StorageScanTest, BazelCachesComeFromTheConfigurationOfTheCheckoutsTop) {
  const auto repo = git_.init("repo");
  fs::create_directories(repo.path() / "sub");
  open({workspace("ws-1", {repo.path() / "sub"})}, "ws-1");
  const fs::path cache = sandbox() / "caches" / "disk-two";
  repo.write(".bazelrc", "build --disk_cache=" + (sandbox() / "caches" / "disk-one").string() +
                             "\nbuild:ci --disk_cache=" + cache.string() +
                             "\ncommon --repository_cache=~/repo-cache\n");
  file(cache / "ac" / "entry", 3000);
  file(cache / "cas" / "blob", 1000);

  const auto consumers = scan();
  ASSERT_EQ(ids(consumers), (Strings{"bazel-disk-cache", "bazel-repository-cache"}));
  const Consumer& disk = consumers[0];
  EXPECT_EQ(disk.path, cache.string());
  EXPECT_EQ(disk.label, "Bazel disk cache");
  EXPECT_EQ(disk.bytes, 4000u);
  EXPECT_FALSE(disk.approximate);
  EXPECT_EQ(disk.scope, Scope::Shared);
  const Consumer& repository = consumers[1];
  EXPECT_EQ(repository.path, (home() / "repo-cache").string());
  EXPECT_EQ(repository.bytes, 0u);
  struct stat folder {};
  ASSERT_EQ(::stat(home().c_str(), &folder), 0);
  EXPECT_EQ(repository.device_id, static_cast<std::uint64_t>(folder.st_dev));
}

TEST_F(StorageScanTest, ServerPidNamesOnlyALiveProcess) {
  LiveChild server;
  const std::string live = std::to_string(server.pid());
  struct Case {
    const char* what;
    std::optional<std::string> content;  // none: no file
    std::optional<pid_t> pid;
  };
  const Case cases[] = {
      {"a live process", live + "\n", server.pid()},
      {"with a plus sign and white space", "  +" + live + " \n", server.pid()},
      {"no file", std::nullopt, std::nullopt},
      {"a dead process", std::to_string(dead_pid()), std::nullopt},
      {"text", "not a pid", std::nullopt},
      {"a number with text after it", live + "x", std::nullopt},
      {"zero", "0", std::nullopt},
      {"minus one, which would signal every process", "-1", std::nullopt},
      {"a negative group", "-" + live, std::nullopt},
      {"past 32 bits", "4294967296", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    const fs::path base = sandbox() / "base";
    fs::remove_all(base);
    fs::create_directories(base / "server");
    if (c.content) orvex_testing::write_file(base / "server" / "server.pid.txt", *c.content);
    EXPECT_EQ(server_pid(base.string()), c.pid) << c.what;
  }
}

TEST_F(StorageScanTest, OutputBasesAreJudgedByTheCheckoutTheyNameAndTheirServer) {
  LiveChild server;
  const fs::path alive = sandbox() / "checkouts" / "alive";
  const fs::path deleted = sandbox() / "checkouts" / "deleted";
  fs::create_directories(alive);
  const fs::path user_root = fs::path(places_.user_root_parents[0]) / "_bazel_me";
  auto base = [&](const fs::path& root, const char* name, std::optional<std::string> marker,
                  std::optional<std::string> pid = std::nullopt) {
    fs::create_directories(root / name);
    file(root / name / "execroot" / "out", 100);
    if (marker) orvex_testing::write_file(root / name / "DO_NOT_BUILD_HERE", *marker);
    if (pid) orvex_testing::write_file(root / name / "server" / "server.pid.txt", *pid);
  };
  base(user_root, "live", alive.string() + "\n", std::to_string(server.pid()));
  base(user_root, "gone", deleted.string(), std::to_string(dead_pid()));
  base(user_root, "gone-served", deleted.string(), std::to_string(server.pid()));
  base(user_root, "worded", alive.string(), "abc");
  base(user_root, "zero", alive.string(), "0");
  base(user_root, "moved.orvex-removing", alive.string());
  base(user_root, "no-marker", std::nullopt);
  base(user_root, "blank-marker", " \n\t");
  file(user_root / "a-file", 10);
  // The same root once more through a link, and folders that are no output user roots.
  fs::create_directory_symlink(user_root, fs::path(places_.user_root_parents[1]) / "_bazel_again");
  base(fs::path(places_.user_root_parents[0]) / "other", "elsewhere", alive.string());
  file(fs::path(places_.user_root_parents[1]) / "_bazel_file", 10);
  // A root the checkout's configuration names.
  const fs::path configured = sandbox() / "configured-root";
  base(configured, "mine", alive.string());
  orvex_testing::write_file(project() / ".bazelrc", "startup --output_user_root=" + configured.string() + "\n");

  const auto consumers = scan();
  Strings found = ids(consumers);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (Strings{"bazel-output-base:gone", "bazel-output-base:gone-served", "bazel-output-base:live",
                            "bazel-output-base:mine", "bazel-output-base:worded", "bazel-output-base:zero"}));

  const std::string blocked = "a Bazel server (pid " + std::to_string(server.pid()) +
                              ") is running against this output base — stop it with `bazel shutdown` in ";
  struct Case {
    const char* id;
    std::string path;
    const char* label;
    Scope scope;
    std::optional<std::string> blocked;
  };
  const std::string root = canonical_text(user_root);
  const Case cases[] = {
      {"bazel-output-base:live", root + "/live", "Bazel output base for alive", Scope::Shared,
       blocked + alive.string() + " first"},
      {"bazel-output-base:gone", root + "/gone", "Bazel output base for deleted (checkout is gone)", Scope::Orphaned,
       std::nullopt},
      {"bazel-output-base:gone-served", root + "/gone-served", "Bazel output base for deleted (checkout is gone)",
       Scope::Orphaned, blocked + deleted.string() + " first"},
      {"bazel-output-base:worded", root + "/worded", "Bazel output base for alive", Scope::Shared, std::nullopt},
      {"bazel-output-base:zero", root + "/zero", "Bazel output base for alive", Scope::Shared, std::nullopt},
      {"bazel-output-base:mine", canonical_text(configured) + "/mine", "Bazel output base for alive", Scope::Shared,
       std::nullopt},
  };
  for (const Case& c : cases) {
    const Consumer* got = find(consumers, c.id);
    ASSERT_NE(got, nullptr) << c.id;
    EXPECT_EQ(got->path, c.path) << c.id;
    EXPECT_EQ(got->label, c.label) << c.id;
    EXPECT_EQ(got->scope, c.scope) << c.id;
    EXPECT_EQ(got->blocked, c.blocked) << c.id;
    EXPECT_GE(got->bytes, 100u) << c.id;
  }
  EXPECT_EQ(find(consumers, "bazel-output-base:gone")->consequence,
            "nothing — the checkout it was built for is no longer on disk");
}

TEST_F(StorageScanTest, CargoFoldersAreListedOncePerTargetAndTheHomeCachesThatExist) {
  const fs::path a = sandbox() / "proj-a";
  const fs::path b = sandbox() / "proj-b";
  const fs::path c = sandbox() / "proj-c";
  file(a / "target" / "debug" / "app", 500);
  fs::create_directories(b);
  file(c / "target" / "release" / "app", 300);
  fs::create_directories(home() / "not-a-target");
  open({workspace("ws-1", {a, b}), workspace("ws-2", {c, a})}, "ws-1");
  file(home() / ".cargo" / "registry" / "cache" / "crate.crate", 40);
  file(home() / ".cargo" / "git" / "checkouts" / "dep" / "lib.rs", 20);

  const auto consumers = scan();
  EXPECT_EQ(ids(consumers),
            (Strings{"cargo-target:" + (a / "target").string(), "cargo-target:" + (c / "target").string(),
                     "cargo-registry-cache", "cargo-git-checkouts"}));
  struct Case {
    std::size_t at;
    std::string label;
    std::string path;
    std::uint64_t bytes;
    Scope scope;
  };
  const Case cases[] = {
      {0, "Cargo build output for proj-a", (a / "target").string(), 500, Scope::Workspace},
      {1, "Cargo build output for proj-c", (c / "target").string(), 300, Scope::Workspace},
      {2, "Cargo downloaded crates", (home() / ".cargo/registry/cache").string(), 40, Scope::Shared},
      {3, "Cargo git dependency checkouts", (home() / ".cargo/git/checkouts").string(), 20, Scope::Shared},
  };
  for (const Case& want : cases) {
    ASSERT_LT(want.at, consumers.size());
    const Consumer& got = consumers[want.at];
    EXPECT_EQ(got.label, want.label);
    EXPECT_EQ(got.path, want.path);
    EXPECT_EQ(got.bytes, want.bytes) << want.label;
    EXPECT_EQ(got.scope, want.scope) << want.label;
    EXPECT_TRUE(got.disposable);
  }
  EXPECT_EQ(consumers[0].consequence,
            "that project's next `cargo build` compiles from scratch; no source, no git state and no uncommitted "
            "work is touched");
}

TEST_F(StorageScanTest, OnlyWorktreesNoWorkspaceUsesAreStaleAndNeverTheMainCheckout) {
  const auto main = git_.init("main");
  const auto open_tree = main.worktree_add(sandbox() / "wt-open", "open");
  const auto stale = main.worktree_add(sandbox() / "wt-stale", "stale");
  main.worktree_add(sandbox() / "wt-gone", "gone");
  fs::remove_all(sandbox() / "wt-gone");
  struct Case {
    const char* what;
    std::vector<Workspace> list;
    const char* active;
  };
  const Case cases[] = {
      {"from the main checkout",
       {workspace("ws-main", {main.path()}), workspace("ws-open", {open_tree.path()})},
       "ws-main"},
      {"from a linked worktree",
       {workspace("ws-main", {main.path()}), workspace("ws-open", {open_tree.path()})},
       "ws-open"},
      {"from a linked worktree, the main checkout in no workspace",
       {workspace("ws-open", {open_tree.path()})},
       "ws-open"},
  };
  const std::string path = canonical_text(stale.path());
  for (const Case& c : cases) {
    open(c.list, c.active);
    const auto consumers = scan();
    ASSERT_EQ(ids(consumers), Strings{"stale-worktree:" + path}) << c.what;
    const Consumer& got = consumers[0];
    EXPECT_EQ(got.path, path);
    EXPECT_EQ(got.label, "Worktree wt-stale, with no workspace open on it");
    EXPECT_EQ(got.scope, Scope::Workspace);
    EXPECT_FALSE(got.disposable);
    EXPECT_EQ(got.blocked, std::nullopt);
    EXPECT_GT(got.bytes, 0u);
    EXPECT_EQ(got.consequence,
              "a checkout, not build output — it can hold uncommitted work and this never removes one. Use "
              "`wm.workspace.delete` when you are sure.");
  }
}

TEST_F(StorageScanTest, ScratchIsCountedPerPrefixAndSummedWhole) {
  for (const char* name : {"orvex-capture-1.png", "orvex-capture-2.png", "orvex-capture-3.png"})
    file(tmp() / name, 1024);
  file(tmp() / "wm-session-x" / "profile" / "state", 10);
  file(tmp() / "wm-session-x" / "lock", 6);
  file(tmp() / "orvex-desktop-codex-testing", 5);
  file(tmp() / "orvex-registryX", 7);  // the prefix has a hyphen
  file(tmp() / "someone-else", 9);

  const auto consumers = scan();
  EXPECT_EQ(ids(consumers),
            (Strings{"app-scratch:orvex-capture-", "app-scratch:wm-session-", "app-scratch:orvex-desktop-codex-test"}));
  struct Case {
    std::size_t at;
    std::string label;
    std::string path;
    std::uint64_t bytes;
  };
  const std::string t = tmp().string();
  const Case cases[] = {
      {0, "3 temporary orvex-capture-* files", t + "/orvex-capture-*", 3072},
      {1, "1 temporary wm-session-* files", t + "/wm-session-*", 16},
      {2, "1 temporary orvex-desktop-codex-test* files", t + "/orvex-desktop-codex-test*", 5},
  };
  for (const Case& want : cases) {
    ASSERT_LT(want.at, consumers.size());
    const Consumer& got = consumers[want.at];
    EXPECT_EQ(got.label, want.label);
    EXPECT_EQ(got.path, want.path);
    EXPECT_EQ(got.bytes, want.bytes) << want.label;
    EXPECT_FALSE(got.approximate);
    EXPECT_EQ(got.scope, Scope::App);
  }
}

// Measuring runs on the clock it is given, which here moves a second each time it is read: with
// 4 seconds in all the first consumer is cut at the budget and every later one is left as it
// was; with a large budget the first is cut at its own 6 seconds and the later ones measured.
TEST_F(StorageScanTest, TheBudgetCutsTheSlowConsumerAndMarksWhatItNeverReached) {
  fs::path deep = sandbox() / "disk-cache";
  for (int i = 0; i < 12; ++i) {
    file(deep / "f", 100);
    deep /= "d";
  }
  orvex_testing::write_file(project() / ".bazelrc", "build --disk_cache=" + (sandbox() / "disk-cache").string() + "\n");
  file(project() / "target" / "out", 200);
  file(tmp() / "orvex-capture-shot", 1024);
  const std::string target = "cargo-target:" + (project() / "target").string();

  struct Expect {
    std::uint64_t bytes;
    bool approximate;
  };
  struct Case {
    const char* what;
    bool stepping;
    std::chrono::seconds budget;
    std::optional<Expect> disk;  // none: cut short, fewer than all 1,200 bytes
    Expect target;
    Expect scratch;
  };
  const Case cases[] = {
      {"4 seconds in all", true, 4s, std::nullopt, {0, true}, {1024, true}},
      {"6 seconds each", true, 1000s, std::nullopt, {200, false}, {1024, false}},
      {"time enough", false, 20s, Expect{1200, false}, {200, false}, {1024, false}},
  };
  for (const Case& c : cases) {
    SteppingClock stepping;
    const auto consumers = c.stepping ? scan_on(stepping, c.budget) : scan_on(clock_, c.budget);
    const Consumer* disk = find(consumers, "bazel-disk-cache");
    const Consumer* cargo = find(consumers, target);
    const Consumer* scratch = find(consumers, "app-scratch:orvex-capture-");
    ASSERT_TRUE(disk && cargo && scratch) << c.what;
    if (c.disk) {
      EXPECT_EQ(disk->bytes, c.disk->bytes) << c.what;
      EXPECT_EQ(disk->approximate, c.disk->approximate) << c.what;
    } else {
      EXPECT_TRUE(disk->approximate) << c.what;
      EXPECT_LT(disk->bytes, 1200u) << c.what;
    }
    EXPECT_EQ(cargo->bytes, c.target.bytes) << c.what;
    EXPECT_EQ(cargo->approximate, c.target.approximate) << c.what;
    EXPECT_EQ(scratch->bytes, c.scratch.bytes) << c.what;
    EXPECT_EQ(scratch->approximate, c.scratch.approximate) << c.what;
    // Largest first.
    EXPECT_TRUE(std::is_sorted(consumers.begin(), consumers.end(), [](const Consumer& a, const Consumer& b) {
      return a.bytes > b.bytes;
    })) << c.what;
  }
}

TEST_F(StorageScanTest, ConsumersAreWrittenWithEveryKeyInOrder) {
  Consumer consumer = Consumer::make("cargo-target:/p/target", "Cargo build output for p",
                                     (project() / "not-yet" / "target").string(), Scope::Workspace, "gone\xff");
  struct stat folder {};
  ASSERT_EQ(::stat(project().c_str(), &folder), 0);
  EXPECT_EQ(consumer.device_id, static_cast<std::uint64_t>(folder.st_dev));
  consumer.device_id = 42;
  consumer.bytes = 18446744073709551615u;
  EXPECT_EQ(orvex_json::to_string(to_json(consumer)),
            R"({"id":"cargo-target:/p/target","label":"Cargo build output for p","path":")" +
                (project() / "not-yet" / "target").string() +
                R"(","bytes":18446744073709551615,"approximate":false,"scope":"workspace","disposable":true,)"
                R"("consequence":"gone�","blocked":null,"deviceId":42})");
  consumer.blocked = "a server";
  consumer.scope = Scope::Orphaned;
  EXPECT_NE(orvex_json::to_string(to_json(consumer))
                .find(R"("scope":"orphaned","disposable":true,)"
                      R"("consequence":"gone�","blocked":"a server")"),
            std::string::npos);
  EXPECT_EQ(orvex_json::to_string(to_json(Volume{10, 3})), R"({"totalBytes":10,"freeBytes":3})");
}

// What df says of the same volume: the total exactly, the free space as the unprivileged share,
// between what df saw just before and just after.
TEST_F(StorageScanTest, VolumeForAgreesWithDfAndAnswersForPathsNotMadeYet) {
  auto df = [](const fs::path& path) -> std::pair<std::uint64_t, std::uint64_t> {
    const auto out = orvex_testing::run_capture("df -B1 --output=size,avail " +
                                                orvex_testing::shell_quoted(path.string()) + " | tail -n 1");
    EXPECT_TRUE(out);
    std::istringstream in(out.value_or(""));
    std::uint64_t total = 0, avail = 0;
    in >> total >> avail;
    return {total, avail};
  };
  struct Case {
    fs::path path;
    fs::path df_of;  // the existing folder df is asked about
  };
  std::vector<Case> cases = {{sandbox(), sandbox()}, {sandbox() / "not" / "made" / "yet", sandbox()}, {"/", "/"}};
  // Another volume, where there is one: a path not made there yet answers that volume's space.
  if (fs::is_directory("/dev/shm")) cases.push_back({"/dev/shm/orvex-not-made/x", "/dev/shm"});
  for (const Case& c : cases) {
    const auto before = df(c.df_of);
    const auto volume = volume_for(c.path.string());
    const auto after = df(c.df_of);
    ASSERT_TRUE(volume) << c.path;
    EXPECT_EQ(volume->total_bytes, before.first) << c.path;
    // Other work on the machine writes and frees files in between: the free space is df's within a
    // margin.
    constexpr std::uint64_t kMargin = 256ull << 20;
    EXPECT_GE(volume->free_bytes + kMargin, std::min(before.second, after.second)) << c.path;
    EXPECT_LE(volume->free_bytes, std::max(before.second, after.second) + kMargin) << c.path;
  }
}

}  // namespace
}  // namespace orvex_terminal::storage::scan
