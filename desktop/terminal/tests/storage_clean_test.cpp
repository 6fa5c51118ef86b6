// Cleaning build artifacts on real trees in a test folder of their own (HOME and TMPDIR inside
// it): the guard, the plan, shared caches that need the word "shared", worktrees never removed,
// links inside a build folder removed as links, a removal killed part-way finished by the next
// cleaning, removals that stop part-way reported as failed, scratch of other users left alone, the
// history's last 50 outcomes, and the start-up sweep of old scratch with its walk budget.
#include "desktop/terminal/storage_clean.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <pwd.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>
#include <algorithm>

#include "desktop/settings/settings.h"
#include "desktop/settings/store.h"
#include "desktop/terminal/storage_size.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/write.h"
#include "libs/platform/process/spawn.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"
#include "libs/testing/processes.h"

namespace orvex_terminal::storage::clean {

void PrintTo(const Refusal& refusal, std::ostream* os) { *os << "{" << refusal.id << ": " << refusal.reason << "}"; }

namespace {

namespace fs = std::filesystem;
using orvex_json::Value;
using scan::Consumer;
using scan::Scope;

constexpr std::chrono::hours kDay{24};
constexpr std::string_view kWorktreeConsequence =
    "a checkout, not build output — it can hold uncommitted work and this never removes one. Use "
    "`wm.workspace.delete` when you are sure.";

// Wall-clock time as the system has it (file times are compared with it); monotonic time that
// moves on by `step` at every reading, so that a walk of many folders runs out of its budget.
class SteppingClock final : public orvex_clock::Clock {
 public:
  explicit SteppingClock(std::chrono::milliseconds step) : step_(step) {}
  orvex_clock::WallTime now() const override { return std::chrono::system_clock::now(); }
  orvex_clock::SteadyTime steady_now() const override {
    return orvex_clock::SteadyTime(step_ * readings_.fetch_add(1, std::memory_order_relaxed));
  }

 private:
  std::chrono::milliseconds step_;
  mutable std::atomic<std::int64_t> readings_{1};
};

// The apparent size of a folder's files and links.
std::uint64_t tree_bytes(const fs::path& root) {
  std::uint64_t total = 0;
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(root, ec))) return 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_symlink()) {
      total += fs::read_symlink(entry.path()).native().size();
    } else if (entry.is_regular_file()) {
      total += entry.file_size();
    }
  }
  return total;
}

// Every file and folder of the tree, the tree itself last, `age` into the past.
void age_tree(const fs::path& root, std::chrono::seconds age) {
  if (fs::is_directory(root)) {
    std::vector<fs::path> all;
    for (const auto& entry : fs::recursive_directory_iterator(root)) all.push_back(entry.path());
    for (auto it = all.rbegin(); it != all.rend(); ++it) ASSERT_TRUE(orvex_testing::age_file(*it, age));
  }
  ASSERT_TRUE(orvex_testing::age_file(root, age));
}

bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

std::optional<uid_t> nobody() {
  if (::geteuid() != 0) return std::nullopt;
  const passwd* entry = ::getpwnam("nobody");
  return entry != nullptr ? std::optional<uid_t>(entry->pw_uid) : std::nullopt;
}

class StorageClean : public ::testing::Test {
 protected:
  // The test's folders lie deep enough below the root for the guard to take them as build output.
  StorageClean() : base_(fs::canonical(dir_.path()) / "site") {
    fs::create_directories(home());
    fs::create_directories(tmp());
    ::setenv("HOME", home().c_str(), 1);
    ::setenv("TMPDIR", tmp().c_str(), 1);
    store_ = orvex_settings::settings::SettingsStore::empty(home() / ".orvex-desktop" / "settings.json");
    host_->set_settings(store_.get());
  }

  fs::path home() const { return base_ / "home"; }
  fs::path tmp() const { return base_ / "tmp"; }

  // One workspace per folder.
  void open_workspaces(const std::vector<fs::path>& folders) {
    ASSERT_TRUE(store_->update([&](orvex_settings::settings::Settings& s) {
      s.workspaces.clear();
      for (std::size_t i = 0; i < folders.size(); ++i) {
        orvex_desktop_model::Workspace workspace;
        workspace.id = "ws-" + std::to_string(i + 1);
        workspace.name = folders[i].filename().string();
        workspace.sources.push_back({.path = folders[i].string(), .primary = true, .git = std::nullopt});
        s.workspaces.push_back(std::move(workspace));
      }
    }));
  }

  static Consumer folder(std::string id, std::string label, const fs::path& path, Scope scope) {
    Consumer made = Consumer::make(std::move(id), std::move(label), path.string(), scope, "it is gone");
    made.bytes = tree_bytes(path);
    return made;
  }
  Consumer scratch(std::string_view prefix) const {
    return Consumer::make("app-scratch:" + std::string(prefix), "temporary " + std::string(prefix) + "* files",
                          tmp().string() + "/" + std::string(prefix) + "*", Scope::App,
                          "nothing — screen captures and temporary profiles this app wrote and never collected");
  }
  static Consumer worktree(const fs::path& path) {
    Consumer made = Consumer::make("stale-worktree:" + path.string(),
                                   "Worktree " + path.filename().string() + ", with no workspace open on it",
                                   path.string(), Scope::Workspace, std::string(kWorktreeConsequence));
    made.disposable = false;
    return made;
  }

  Value clean(const std::vector<std::string>& ids, const std::vector<Consumer>& consumers,
              std::optional<std::string> confirm = std::nullopt) {
    auto outcome = perform_on(*host_, ids, confirm, consumers, clock_);
    if (!outcome) {
      ADD_FAILURE() << outcome.error();
      return Value();
    }
    return *outcome;
  }

  static std::vector<std::string> texts(const Value& list) {
    std::vector<std::string> out;
    for (const Value& item : list.as_array()) out.push_back(item.as_string());
    return out;
  }
  static std::string refusals(const Value& outcome, std::string_view key) {
    return orvex_json::to_string(*outcome.find(key));
  }

  orvex_testing::SavedEnv env_{"HOME", "TMPDIR"};
  orvex_testing::TempDir dir_;
  const fs::path base_;
  std::shared_ptr<orvex_settings::settings::SettingsStore> store_;
  std::shared_ptr<orvex_testing::FakeHost> host_ = orvex_testing::FakeHost::make();
  orvex_clock::SystemClock clock_;
};

TEST_F(StorageClean, Guard) {
  fs::create_directories(base_ / "checkout" / ".git");
  orvex_testing::write_file(base_ / "gitfile" / ".git", "gitdir: elsewhere\n");
  fs::create_directories(base_ / "work" / "proj" / "target");
  fs::create_directory_symlink(base_ / "work", base_ / "hop");
  open_workspaces({base_ / "work" / "proj"});
  const std::vector<std::string> open = open_folders(*host_);
  const std::string b = base_.string();
  const std::string proj = b + "/work/proj";

  struct Case {
    std::string path;
    std::optional<std::string> reason;
  };
  const std::vector<Case> cases = {
      {"", "an empty path"},
      {"build/out/x/target", "build/out/x/target is not an absolute path"},
      {"/Users/me/x", "/Users/me/x is too close to the root of the filesystem to be build output"},
      {"/Users/me/x/target", std::nullopt},
      // What ".." reaches is judged, not how the path is written.
      {"/Users/me/x/target/../..",
       "/Users/me/x/target/../.. is too close to the root of the filesystem to be build output"},
      {home().string(), "that is the home directory"},
      {home().string() + "/", "that is the home directory"},
      {b + "/checkout", b + "/checkout holds a git checkout — a worktree is removed with `wm.workspace.delete`, "
                            "which keeps the branch and refuses when there is uncommitted work"},
      {b + "/gitfile", b + "/gitfile holds a git checkout — a worktree is removed with `wm.workspace.delete`, "
                           "which keeps the branch and refuses when there is uncommitted work"},
      {b + "/work", b + "/work contains the open workspace " + proj},
      {proj, proj + " contains the open workspace " + proj},
      // A link on the way leads to the workspace all the same.
      {b + "/hop/proj", b + "/hop/proj contains the open workspace " + proj},
      {proj + "/target", std::nullopt},
      {b + "/work/pro", std::nullopt},  // a prefix of the text, not of the components
      {b + "/hop", std::nullopt},       // the link itself, which is all a removal would take
  };
  for (const Case& c : cases) EXPECT_EQ(guard(c.path, open), c.reason) << c.path;
}

TEST_F(StorageClean, RefusalForAConsumer) {
  Consumer blocked = Consumer::make("bazel-output-base:abc", "Bazel output base for x",
                                    (base_ / "bases" / "abc").string(), Scope::Shared, "slower");
  blocked.blocked = "a Bazel server (pid 12) is running against this output base";
  Consumer pattern = scratch("orvex-capture-");
  Consumer unknown = scratch("orvex-bogus-");
  Consumer close_to_root = Consumer::make("bazel-disk-cache", "Bazel disk cache", "/var/cache", Scope::Shared, "");

  struct Case {
    Consumer consumer;
    std::optional<std::string> reason;
  };
  const std::vector<Case> cases = {
      {worktree(base_ / "wt"), std::string(kWorktreeConsequence)},
      {blocked, "a Bazel server (pid 12) is running against this output base"},
      {pattern, std::nullopt},  // its pattern is no path and goes to no guard
      {unknown, "\"orvex-bogus-\" is not a name this app writes into the temporary directory"},
      {close_to_root, "/var/cache is too close to the root of the filesystem to be build output"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal_for(c.consumer, {}), c.reason) << c.consumer.id;
}

TEST_F(StorageClean, PlanWithAndWithoutIds) {
  const fs::path proj = base_ / "work" / "proj";
  orvex_testing::write_file(proj / "target" / "debug" / "app", std::string(3000, 'x'));
  orvex_testing::write_file(base_ / "cache" / "disk" / "ac" / "1", std::string(700, 'x'));
  open_workspaces({proj});
  Consumer target = folder("cargo-target:" + (proj / "target").string(), "Cargo build output for proj",
                           proj / "target", Scope::Workspace);
  Consumer disk = folder("bazel-disk-cache", "Bazel disk cache", base_ / "cache" / "disk", Scope::Shared);
  disk.approximate = true;
  Consumer holding = folder("bazel-repository-cache", "Bazel repository cache", base_ / "work", Scope::Shared);
  const std::vector<Consumer> consumers = {target, disk, worktree(base_ / "wt"), holding};

  const Plan all = assemble(*host_, {}, consumers);
  ASSERT_EQ(all.items.size(), 2u);
  EXPECT_EQ(all.items[0], target);
  EXPECT_EQ(all.items[1], disk);
  EXPECT_EQ(all.reclaim_bytes, 3700u);
  EXPECT_TRUE(all.approximate);
  EXPECT_TRUE(all.needs_confirmation);
  EXPECT_TRUE(all.refused.empty());

  const Plan named = assemble(*host_,
                              {"nope", "bazel-repository-cache", "cargo-target:" + (proj / "target").string(), "nope",
                               "stale-worktree:" + (base_ / "wt").string()},
                              consumers);
  ASSERT_EQ(named.items.size(), 1u);
  EXPECT_EQ(named.items[0].id, target.id);
  EXPECT_FALSE(named.approximate);
  EXPECT_FALSE(named.needs_confirmation);
  const std::string not_found =
      "not something this scan found — ids come from `wm.storage.report()` and nothing else is reachable";
  EXPECT_EQ(named.refused,
            (std::vector<Refusal>{
                {"stale-worktree:" + (base_ / "wt").string(), std::string(kWorktreeConsequence)},
                {"bazel-repository-cache", (base_ / "work").string() + " contains the open workspace " + proj.string()},
                {"nope", not_found},
            }));

  std::vector<std::string> keys;
  for (const auto& member : to_json(named).as_object()) keys.push_back(member.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"items", "reclaimBytes", "approximate", "refused", "needsConfirmation"}));
}

TEST_F(StorageClean, RemovesABuildFolderAndKeepsWhatItsLinksPointAt) {
  const fs::path proj = base_ / "work" / "proj";
  const fs::path target = proj / "target";
  orvex_testing::write_file(target / "debug" / "app", std::string(1000, 'a'));
  orvex_testing::write_file(target / "debug" / "deps" / "x.rlib", std::string(500, 'b'));
  orvex_testing::write_file(base_ / "outside" / "keep.txt", "precious");
  orvex_testing::write_file(base_ / "outside" / "dir" / "also.txt", "precious too");
  fs::create_symlink(base_ / "outside" / "keep.txt", target / "link-to-file");
  fs::create_directory_symlink(base_ / "outside" / "dir", target / "debug" / "link-to-dir");
  open_workspaces({proj});
  const Consumer item = folder("cargo-target:" + target.string(), "Cargo build output for proj", target,
                               Scope::Workspace);
  const std::uint64_t size = tree_bytes(target);

  const Value outcome = clean({item.id}, {item});
  EXPECT_EQ(texts(*outcome.find("removed")), std::vector<std::string>{item.id});
  EXPECT_EQ(outcome.find("reclaimedBytes")->number_text(), std::to_string(size));
  EXPECT_EQ(refusals(outcome, "failed"), "[]");
  EXPECT_EQ(refusals(outcome, "refused"), "[]");
  EXPECT_TRUE(outcome.find("freeBytesAfter")->is_number());
  EXPECT_TRUE(orvex_clock::read_rfc3339(*outcome.string_at("at")));
  EXPECT_TRUE(outcome.string_at("at")->ends_with("+00:00")) << *outcome.string_at("at");
  std::vector<std::string> keys;
  for (const auto& member : outcome.as_object()) keys.push_back(member.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"removed", "reclaimedBytes", "failed", "refused", "at", "freeBytesAfter"}));

  EXPECT_FALSE(present(target));
  EXPECT_FALSE(present(proj / "target.orvex-removing"));
  EXPECT_TRUE(present(proj));
  EXPECT_EQ(orvex_testing::read_file(base_ / "outside" / "keep.txt"), "precious");
  EXPECT_EQ(orvex_testing::read_file(base_ / "outside" / "dir" / "also.txt"), "precious too");

  const std::vector<Value> recorded = history(*host_);
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0], outcome);
  struct stat st {};
  ASSERT_EQ(::stat(history_path(*host_).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(history_path(*host_), home() / ".orvex-desktop" / "storage-cleanups.json");
}

TEST_F(StorageClean, SharedCachesNeedTheWordShared) {
  const fs::path disk = base_ / "cache" / "disk";
  struct Case {
    std::optional<std::string> confirm;
    bool removed;
  };
  const std::vector<Case> cases = {
      {std::nullopt, false}, {"Shared", false}, {"yes", false}, {"", false}, {"shared ", false}, {"shared", true},
  };
  for (const Case& c : cases) {
    orvex_testing::write_file(disk / "cas" / "ab", std::string(4096, 'c'));
    const Consumer item = folder("bazel-disk-cache", "Bazel disk cache", disk, Scope::Shared);
    const Value outcome = clean({item.id}, {item}, c.confirm);
    EXPECT_EQ(present(disk), !c.removed) << c.confirm.value_or("(none)");
    if (c.removed) {
      EXPECT_EQ(texts(*outcome.find("removed")), std::vector<std::string>{"bazel-disk-cache"});
      EXPECT_EQ(outcome.find("reclaimedBytes")->number_text(), "4096");
      EXPECT_EQ(refusals(outcome, "refused"), "[]");
    } else {
      EXPECT_EQ(texts(*outcome.find("removed")), std::vector<std::string>{});
      EXPECT_EQ(outcome.find("reclaimedBytes")->number_text(), "0");
      EXPECT_EQ(outcome.find("refused")->as_array().at(0),
                to_json(Refusal{"bazel-disk-cache",
                                "Bazel disk cache is shared, or claimable by another build at any moment — pass "
                                "confirmShared: \"shared\" to remove it"}));
    }
  }
}

TEST_F(StorageClean, AStaleWorktreeIsAlwaysRefused) {
  const fs::path wt = base_ / "worktrees" / "feature";
  orvex_testing::write_file(wt / "src" / "main.rs", "fn main() {}");
  const Consumer item = worktree(wt);
  const std::vector<std::optional<std::string>> confirmations = {std::nullopt, "shared"};
  for (const std::optional<std::string>& confirm : confirmations) {
    const Value outcome = clean({item.id}, {item}, confirm);
    EXPECT_EQ(texts(*outcome.find("removed")), std::vector<std::string>{});
    EXPECT_EQ(outcome.find("refused")->as_array(),
              orvex_json::Array{to_json(Refusal{item.id, std::string(kWorktreeConsequence)})});
    EXPECT_EQ(orvex_testing::read_file(wt / "src" / "main.rs"), "fn main() {}");
  }
}

TEST_F(StorageClean, NoIdsIsRefusedAndNothingIsRecorded) {
  orvex_testing::write_file(base_ / "cache" / "disk" / "x", "x");
  const Consumer item = folder("bazel-disk-cache", "Bazel disk cache", base_ / "cache" / "disk", Scope::Shared);
  auto outcome = perform_on(*host_, {}, "shared", {item}, clock_);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().code, "invalid_args");
  EXPECT_EQ(outcome.error().message,
            "name what to remove: `wm.storage.clean({ ids })`, with ids from `wm.storage.report()`. There is no "
            "\"remove everything\" here on purpose.");
  EXPECT_TRUE(present(base_ / "cache" / "disk" / "x"));
  EXPECT_FALSE(present(history_path(*host_)));
}

TEST_F(StorageClean, AKilledRemovalIsFinishedByTheNextCleaning) {
  const fs::path proj = base_ / "work" / "proj";
  const fs::path target = proj / "target";
  const fs::path aside = proj / "target.orvex-removing";
  // Enough entries that deleting them takes far longer than the kill.
  for (int d = 0; d < 100; ++d) {
    for (int f = 0; f < 100; ++f) {
      orvex_testing::write_file(target / ("d" + std::to_string(d)) / ("f" + std::to_string(f)), "0123456789");
    }
  }
  const Consumer item = folder("cargo-target:" + target.string(), "Cargo build output for proj", target,
                               Scope::Workspace);

  // The moment to kill the cleaner is when its folder has been moved aside.
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, proj.c_str(), IN_MOVED_TO), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    (void)perform_on(*host_, {item.id}, std::nullopt, {item}, clock_);
    ::_exit(0);
  }
  bool moved = false;
  alignas(inotify_event) char buffer[4096];
  while (!moved) {
    const ssize_t got = ::read(watch, buffer, sizeof buffer);
    ASSERT_GT(got, 0);
    for (char* at = buffer; at < buffer + got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      if (event->len > 0 && std::string_view(event->name) == "target.orvex-removing") moved = true;
      at += sizeof(inotify_event) + event->len;
    }
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(watch);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(present(aside)) << "the cleaner finished before it was killed";
  ASSERT_FALSE(present(target));
  const std::uint64_t leftover = tree_bytes(aside);
  ASSERT_GT(leftover, 0u);
  EXPECT_FALSE(present(history_path(*host_))) << "the killed cleaning recorded nothing";

  // A new build makes the folder again; its next cleaning deletes the leftover first and counts it.
  orvex_testing::write_file(target / "debug" / "app", std::string(4096, 'n'));
  const Value outcome = clean({item.id}, {item});
  EXPECT_EQ(texts(*outcome.find("removed")), std::vector<std::string>{item.id});
  EXPECT_EQ(outcome.find("reclaimedBytes")->number_text(), std::to_string(4096 + leftover));
  EXPECT_FALSE(present(aside));
  EXPECT_FALSE(present(target));
}

TEST_F(StorageClean, ALeftoverAloneIsCounted) {
  const fs::path target = base_ / "work" / "proj" / "target";
  orvex_testing::write_file(base_ / "work" / "proj" / "target.orvex-removing" / "a" / "b", std::string(300, 'l'));
  const Consumer item = Consumer::make("cargo-target:" + target.string(), "Cargo build output for proj",
                                       target.string(), Scope::Workspace, "");
  const Value outcome = clean({item.id}, {item});
  EXPECT_EQ(texts(*outcome.find("removed")), std::vector<std::string>{item.id});
  EXPECT_EQ(outcome.find("reclaimedBytes")->number_text(), "300");
  EXPECT_FALSE(present(base_ / "work" / "proj" / "target.orvex-removing"));
}

// Marks a file immutable, which even root cannot unlink; undone when it goes.
class Immutable {
 public:
  explicit Immutable(const fs::path& file) : file_(file) { ok_ = set(true); }
  ~Immutable() {
    if (ok_) (void)set(false);
  }
  bool ok() const { return ok_; }
  // The file was moved: where to undo the mark.
  void moved_to(const fs::path& file) { file_ = file; }

 private:
  bool set(bool on) {
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
  }
  fs::path file_;
  bool ok_ = false;
};

TEST_F(StorageClean, ARemovalThatStopsIsFailedAndNotCounted) {
  const fs::path target = base_ / "work" / "proj" / "target";
  orvex_testing::write_file(target / "a" / "free", std::string(1024, 'f'));
  orvex_testing::write_file(target / "z" / "stuck", std::string(2048, 's'));
  Immutable locked(target / "z" / "stuck");
  if (!locked.ok()) GTEST_SKIP() << "cannot mark a file immutable here (needs root on a file system that has it)";
  const Consumer item = folder("cargo-target:" + target.string(), "Cargo build output for proj", target,
                               Scope::Workspace);

  const Value outcome = clean({item.id}, {item});
  locked.moved_to(base_ / "work" / "proj" / "target.orvex-removing" / "z" / "stuck");
  EXPECT_EQ(texts(*outcome.find("removed")), std::vector<std::string>{});
  EXPECT_EQ(outcome.find("reclaimedBytes")->number_text(), "0");
  const Value& failed = outcome.find("failed")->as_array().at(0);
  EXPECT_EQ(*failed.string_at("id"), item.id);
  const std::string aside = (base_ / "work" / "proj" / "target.orvex-removing").string();
  const std::string reason = *failed.string_at("reason");
  // How far the deletion got before it met the stuck file depends on the order of the folder.
  EXPECT_TRUE(reason == "removed 1.0 KB of 3.0 KB, then stopped at Operation not permitted (os error 1) — the rest "
                        "is at " + aside + " and the next run finishes it" ||
              reason == "removed 0 B of 3.0 KB, then stopped at Operation not permitted (os error 1) — the rest is "
                        "at " + aside + " and the next run finishes it")
      << reason;
  EXPECT_FALSE(present(target));
  EXPECT_TRUE(present(base_ / "work" / "proj" / "target.orvex-removing" / "z" / "stuck"));
}

TEST_F(StorageClean, AFolderThatCannotBeMovedIsDeletedInPlace) {
  const fs::path target = base_ / "work" / "proj" / "target";
  fs::create_directories(target);
  if (::geteuid() != 0 || ::mount("none", target.c_str(), "tmpfs", 0, "size=4m") != 0) {
    GTEST_SKIP() << "cannot mount a folder here (needs root)";
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { (void)::umount2(at.c_str(), MNT_DETACH); }
  } unmount{target};
  orvex_testing::write_file(target / "debug" / "app", std::string(1500, 'm'));
  orvex_testing::write_file(target / "top", std::string(500, 'm'));
  orvex_testing::write_file(base_ / "outside" / "keep.txt", "precious");
  fs::create_symlink(base_ / "outside" / "keep.txt", target / "link");
  const Consumer item = folder("cargo-target:" + target.string(), "Cargo build output for proj", target,
                               Scope::Workspace);

  // A mount point cannot be renamed: what it holds goes entry by entry, and the folder stays.
  const Value outcome = clean({item.id}, {item});
  EXPECT_EQ(texts(*outcome.find("removed")), std::vector<std::string>{item.id});
  EXPECT_EQ(outcome.find("reclaimedBytes")->number_text(), std::to_string(item.bytes));
  EXPECT_TRUE(fs::is_empty(target));
  EXPECT_EQ(orvex_testing::read_file(base_ / "outside" / "keep.txt"), "precious");

  // Something that will not go makes the removal a failure that says where it stopped.
  orvex_testing::write_file(target / "stuck", std::string(2048, 's'));
  Immutable locked(target / "stuck");
  if (!locked.ok()) GTEST_SKIP() << "cannot mark a file immutable on this mount";
  const Value stopped = clean({item.id}, {folder(item.id, item.label, target, Scope::Workspace)});
  EXPECT_EQ(texts(*stopped.find("removed")), std::vector<std::string>{});
  EXPECT_EQ(*stopped.find("failed")->as_array().at(0).string_at("reason"),
            "removed 0 B of 2.0 KB, then stopped at " + (target / "stuck").string() +
                ": Operation not permitted (os error 1)");
}

TEST_F(StorageClean, ScratchOfThisUserGoesWhateverItsAge) {
  orvex_testing::write_file(tmp() / "orvex-capture-1.png", std::string(1024, 'p'));
  orvex_testing::write_file(tmp() / "orvex-capture-dir" / "frame", std::string(2048, 'p'));
  age_tree(tmp() / "orvex-capture-dir", std::chrono::duration_cast<std::chrono::seconds>(400 * kDay));
  orvex_testing::write_file(tmp() / "wm-session-keep", "other prefix");
  orvex_testing::write_file(base_ / "victim" / "file", "not scratch");
  fs::create_directory_symlink(base_ / "victim", tmp() / "orvex-capture-mylink");
  const std::optional<uid_t> other = nobody();
  if (other) {
    // Another user's entries in the shared folder: a link steering elsewhere and a file of theirs.
    fs::create_directory_symlink(base_ / "victim", tmp() / "orvex-capture-theirlink");
    ASSERT_EQ(::lchown((tmp() / "orvex-capture-theirlink").c_str(), *other, *other), 0);
    orvex_testing::write_file(tmp() / "orvex-capture-theirs", "theirs");
    ASSERT_EQ(::chown((tmp() / "orvex-capture-theirs").c_str(), *other, *other), 0);
  }

  const Consumer item = scratch("orvex-capture-");
  const Value outcome = clean({item.id}, {item});
  EXPECT_EQ(texts(*outcome.find("removed")), std::vector<std::string>{item.id});
  EXPECT_EQ(outcome.find("reclaimedBytes")->number_text(), "3072");
  EXPECT_FALSE(present(tmp() / "orvex-capture-1.png"));
  EXPECT_FALSE(present(tmp() / "orvex-capture-dir"));
  EXPECT_TRUE(present(tmp() / "wm-session-keep"));
  EXPECT_TRUE(present(tmp() / "orvex-capture-mylink"));
  EXPECT_EQ(orvex_testing::read_file(base_ / "victim" / "file"), "not scratch");
  if (!other) GTEST_SKIP() << "not root: another user's entries could not be made";
  EXPECT_TRUE(present(tmp() / "orvex-capture-theirlink"));
  EXPECT_TRUE(present(tmp() / "orvex-capture-theirs"));
}

// A headless Chromium on a profile folder of the temporary folder, as the program starts its own;
// gone with its process group when the value goes.
class Browser {
 public:
  explicit Browser(const fs::path& profile) {
    fs::create_directories(profile);
    std::vector<std::string> args = {"--headless", "--disable-gpu", "--no-first-run", "--user-data-dir=" + profile.string(),
                                     "--remote-debugging-port=0", "about:blank"};
    if (::geteuid() == 0) args.emplace_back("--no-sandbox");
    auto started = orvex_process::spawn(
        {.program = "chromium", .search_path = true, .args = std::move(args), .own_process_group = true});
    if (started) pid_ = *started;
  }
  ~Browser() { stop(); }
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  pid_t pid() const { return pid_; }
  // Killed with everything it started, which has gone when this returns true.
  bool stop() {
    if (pid_ <= 0) return true;
    (void)::kill(-pid_, SIGKILL);
    (void)orvex_process::wait_for(pid_);
    const pid_t group = std::exchange(pid_, 0);
    return orvex_testing::eventually([&] { return orvex_testing::process_group_gone(group); });
  }

 private:
  pid_t pid_ = 0;
};

std::string this_host() {
  char name[256] = {};
  (void)::gethostname(name, sizeof name - 1);
  return name;
}

// Scratch that a process still holds stays, whatever its age: the profile of a running headless
// browser (its lock names it), a lock of another machine, a capture of a live process. The
// answer lists each as kept; what no live process holds goes, and so does the profile once its
// browser has gone.
TEST_F(StorageClean, ScratchThatALiveProcessHoldsIsKept) {
  const fs::path live = tmp() / "orvex-desktop-cdp-live";
  Browser browser(live);
  ASSERT_GT(browser.pid(), 0) << "chromium could not be started";
  ASSERT_TRUE(orvex_testing::eventually([&] { return present(live / "DevToolsActivePort"); }));
  ASSERT_TRUE(present(live / "SingletonLock"));
  // A pid no process can have (above the kernel's largest), and a lock written on another machine.
  const std::string dead = "2147483647";
  orvex_testing::write_file(tmp() / "orvex-desktop-cdp-stale" / "Default" / "Preferences", std::string(100, 's'));
  fs::create_symlink(this_host() + "-" + dead, tmp() / "orvex-desktop-cdp-stale" / "SingletonLock");
  orvex_testing::write_file(tmp() / "orvex-desktop-cdp-elsewhere" / "Default" / "Preferences", "e");
  fs::create_symlink("build-host-7-42", tmp() / "orvex-desktop-cdp-elsewhere" / "SingletonLock");
  const std::string own = std::to_string(::getpid());
  orvex_testing::write_file(tmp() / ("orvex-capture-" + own + "-1.png"), std::string(10, 'c'));
  orvex_testing::write_file(tmp() / ("orvex-capture-" + dead + "-1.png"), std::string(20, 'c'));

  const auto kept = [](const fs::path& path, std::string_view holder) {
    return path.string() + " is in use by the running process " + std::string(holder) + " and is kept";
  };
  struct Case {
    std::string prefix;
    std::vector<std::string> removed;
    std::string reclaimed;
    std::vector<std::string> kept;  // the reasons in `refused`, in any order
    std::vector<fs::path> gone;
    std::vector<fs::path> stay;
  };
  const std::string cdp = "app-scratch:orvex-desktop-cdp-";
  const std::string capture = "app-scratch:orvex-capture-";
  const std::vector<Case> cases = {
      {"orvex-desktop-cdp-",
       {cdp},
       "",
       {kept(live, std::to_string(browser.pid())), kept(tmp() / "orvex-desktop-cdp-elsewhere", "42 on build-host-7")},
       {tmp() / "orvex-desktop-cdp-stale"},
       {live / "SingletonLock", tmp() / "orvex-desktop-cdp-elsewhere"}},
      {"orvex-capture-",
       {capture},
       "20",
       {kept(tmp() / ("orvex-capture-" + own + "-1.png"), own)},
       {tmp() / ("orvex-capture-" + dead + "-1.png")},
       {tmp() / ("orvex-capture-" + own + "-1.png")}},
      // Only what is held is left: nothing of the item goes, and it is not counted as removed.
      {"orvex-capture-", {}, "0", {kept(tmp() / ("orvex-capture-" + own + "-1.png"), own)}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    const Consumer item = scratch(c.prefix);
    const Value outcome = clean({item.id}, {item});
    EXPECT_EQ(texts(*outcome.find("removed")), c.removed);
    if (!c.reclaimed.empty()) EXPECT_EQ(outcome.find("reclaimedBytes")->number_text(), c.reclaimed);
    std::vector<std::string> reasons;
    for (const Value& refusal : outcome.find("refused")->as_array()) {
      EXPECT_EQ(*refusal.string_at("id"), item.id);
      reasons.push_back(*refusal.string_at("reason"));
    }
    std::ranges::sort(reasons);
    std::vector<std::string> want = c.kept;
    std::ranges::sort(want);
    EXPECT_EQ(reasons, want);
    EXPECT_TRUE(outcome.find("failed")->as_array().empty());
    for (const fs::path& path : c.gone) EXPECT_FALSE(present(path)) << path;
    for (const fs::path& path : c.stay) EXPECT_TRUE(present(path)) << path;
  }
  EXPECT_EQ(::kill(browser.pid(), 0), 0) << "the browser went with its profile";

  // The start-up sweep keeps an old capture of a live process too.
  age_tree(tmp() / ("orvex-capture-" + own + "-1.png"), std::chrono::duration_cast<std::chrono::seconds>(30 * kDay));
  EXPECT_EQ(remove_scratch("orvex-capture-", std::chrono::duration_cast<std::chrono::seconds>(7 * kDay), clock_).kept,
            std::vector<std::string>{kept(tmp() / ("orvex-capture-" + own + "-1.png"), own)});
  EXPECT_TRUE(present(tmp() / ("orvex-capture-" + own + "-1.png")));

  // The browser gone (its lock left behind, as a crash leaves it): the profile goes.
  ASSERT_TRUE(browser.stop());
  ASSERT_TRUE(present(live / "SingletonLock"));
  const Consumer item = scratch("orvex-desktop-cdp-");
  const Value after = clean({item.id}, {item});
  EXPECT_EQ(texts(*after.find("removed")), std::vector<std::string>{item.id});
  EXPECT_FALSE(present(live));
}

TEST_F(StorageClean, HistoryKeepsTheLastFifty) {
  struct Case {
    std::string before;  // the history file's text; empty for none
    std::size_t after;
    std::string first_at;
  };
  auto outcomes = [](int n) {
    orvex_json::Array list;
    for (int i = 0; i < n; ++i) list.push_back(Value(orvex_json::Object{{"at", Value("old-" + std::to_string(i))}}));
    return orvex_json::to_string(Value(std::move(list)));
  };
  const std::vector<Case> cases = {
      {"", 1, ""},
      {outcomes(49), 50, "old-0"},
      {outcomes(50), 50, "old-1"},
      {outcomes(60), 50, "old-11"},
      {"{not json", 1, ""},
      {R"({"an": "object"})", 1, ""},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    fs::remove(history_path(*host_), ec);
    if (!c.before.empty()) orvex_testing::write_file(history_path(*host_), c.before);
    const Value outcome = clean({"nothing-here"}, {});
    const std::vector<Value> recorded = history(*host_);
    ASSERT_EQ(recorded.size(), c.after) << c.before;
    EXPECT_EQ(recorded.back(), outcome);
    if (!c.first_at.empty()) EXPECT_EQ(*recorded.front().string_at("at"), c.first_at);
  }
  // Written with two-space indentation.
  EXPECT_TRUE(orvex_testing::read_file(history_path(*host_)).starts_with("[\n  {\n    \"removed\": []"));
}

TEST_F(StorageClean, HistoryThatCannotBeWrittenLeavesTheAnswer) {
  // The settings folder's place is taken by a file: nothing can be recorded.
  fs::remove_all(home() / ".orvex-desktop");
  orvex_testing::write_file(home() / ".orvex-desktop", "in the way");
  const Value outcome = clean({"nothing-here"}, {});
  EXPECT_EQ(outcome.find("refused")->as_array().size(), 1u);
  EXPECT_TRUE(history(*host_).empty());
}

TEST_F(StorageClean, SweepRemovesOnlyScratchUnchangedForTheRetention) {
  const auto days = [](int n) { return std::chrono::duration_cast<std::chrono::seconds>(n * kDay); };
  orvex_testing::write_file(tmp() / "orvex-capture-old", std::string(100, 'o'));
  age_tree(tmp() / "orvex-capture-old", days(8));
  orvex_testing::write_file(tmp() / "orvex-desktop-look-old" / "profile" / "prefs", std::string(200, 'o'));
  age_tree(tmp() / "orvex-desktop-look-old", days(8));
  orvex_testing::write_file(tmp() / "orvex-registry-recent", std::string(400, 'r'));
  age_tree(tmp() / "orvex-registry-recent", days(6));
  orvex_testing::write_file(tmp() / "orvex-desktop-clone-touched" / "old", std::string(800, 't'));
  orvex_testing::write_file(tmp() / "orvex-desktop-clone-touched" / "deep" / "fresh", "t");
  age_tree(tmp() / "orvex-desktop-clone-touched", days(8));
  ASSERT_TRUE(
      orvex_testing::age_file(tmp() / "orvex-desktop-clone-touched" / "deep" / "fresh", std::chrono::seconds(60)));
  orvex_testing::write_file(tmp() / "someone-else-old", "x");
  age_tree(tmp() / "someone-else-old", days(30));

  // Off: nothing goes.
  ASSERT_TRUE(store_->update([](orvex_settings::settings::Settings& s) { s.storage.auto_clean = false; }));
  EXPECT_EQ(sweep_scratch(*host_, clock_), 0u);
  EXPECT_TRUE(present(tmp() / "orvex-capture-old"));

  // The default of seven days.
  ASSERT_TRUE(store_->update([](orvex_settings::settings::Settings& s) { s.storage.auto_clean = true; }));
  EXPECT_EQ(sweep_scratch(*host_, clock_), 300u);
  EXPECT_FALSE(present(tmp() / "orvex-capture-old"));
  EXPECT_FALSE(present(tmp() / "orvex-desktop-look-old"));
  EXPECT_TRUE(present(tmp() / "orvex-registry-recent"));
  EXPECT_TRUE(present(tmp() / "orvex-desktop-clone-touched" / "old"));
  EXPECT_TRUE(present(tmp() / "someone-else-old"));

  // A shorter retention from the settings.
  ASSERT_TRUE(store_->update([](orvex_settings::settings::Settings& s) { s.storage.scratch_retention_days = 5; }));
  EXPECT_EQ(sweep_scratch(*host_, clock_), 400u);
  EXPECT_FALSE(present(tmp() / "orvex-registry-recent"));

  // A retention too long to reach back to removes nothing and does not fail.
  orvex_testing::write_file(tmp() / "orvex-capture-ancient", "a");
  age_tree(tmp() / "orvex-capture-ancient", days(3650));
  ASSERT_TRUE(store_->update(
      [](orvex_settings::settings::Settings& s) { s.storage.scratch_retention_days = 18446744073709551615ull; }));
  EXPECT_EQ(sweep_scratch(*host_, clock_), 0u);
  EXPECT_TRUE(present(tmp() / "orvex-capture-ancient"));
}

TEST_F(StorageClean, SweepKeepsAnEntryWhoseWalkRunsOutOfTime) {
  // Every reading of the monotonic clock is 200 ms later: the walk of a folder alone fits in
  // 0.75 s, a walk of ten nested folders does not.
  const SteppingClock slow(std::chrono::milliseconds(200));
  orvex_testing::write_file(tmp() / "orvex-capture-flat" / "a", std::string(10, 'f'));
  orvex_testing::write_file(tmp() / "orvex-capture-flat" / "b", std::string(10, 'f'));
  fs::path deep = tmp() / "orvex-capture-deep";
  for (int i = 0; i < 10; ++i) deep /= "level" + std::to_string(i);
  orvex_testing::write_file(deep / "file", std::string(10, 'd'));
  age_tree(tmp() / "orvex-capture-flat", std::chrono::duration_cast<std::chrono::seconds>(8 * kDay));
  age_tree(tmp() / "orvex-capture-deep", std::chrono::duration_cast<std::chrono::seconds>(8 * kDay));

  EXPECT_EQ(remove_scratch("orvex-capture-", std::chrono::duration_cast<std::chrono::seconds>(7 * kDay), slow).bytes,
            20u);
  EXPECT_FALSE(present(tmp() / "orvex-capture-flat"));
  EXPECT_TRUE(present(deep / "file"));
}

}  // namespace
}  // namespace orvex_terminal::storage::clean
