// Development links on a real apps folder and settings file: an installed copy stepping aside with
// its approvals and coming back, links made and listed, and the watcher that reloads a linked
// package once its files have stayed unchanged for one interval.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "desktop/apps/dev_fork.h"
#include "desktop/apps/dev_link.h"
#include "desktop/apps/dev_loop.h"
#include "desktop/apps/dev_watch.h"
#include "desktop/apps/lookup.h"
#include "desktop/apps/tests/store_support.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "desktop/apps/testing/packages/fixtures.h"
#include "desktop/apps/testing/packages/package.h"

namespace orvex_apps::dev {
namespace {

namespace fs = std::filesystem;
using orvex_json::Object;
using orvex_json::Value;
using orvex_settings::settings::Settings;

// A start that never comes about: the reload's start stage fails, which is all the watcher's test
// needs to see that a reload ran.
orvex_engine::Task<orvex_apps::env::AppsEnv::Spawned> refused() {
  co_return std::unexpected(orvex_wm_types::error::ApiError("internal", "no starts in this test"));
}

class DevLinkTest : public ::testing::Test {
 protected:
  DevLinkTest() {
    fs::create_directories(apps());
    ::setenv("VAVOVEZ_ER_APPS_DIR", apps().c_str(), 1);
    ::setenv("TMPDIR", root_.path().c_str(), 1);
    ::setenv("HOME", (root_.path() / "home").c_str(), 1);
    ::unsetenv("RUNFILES_DIR");
  }

  fs::path apps() const { return root_.path() / "apps"; }
  fs::path src(const std::string& name) const { return root_.path() / "src" / name; }

  // A package folder `src/<folder>/notes` of its own.
  fs::path source(const std::string& folder, Object extra = {}) {
    auto written = orvex_testing::packages::write(src(folder), "notes", "app.define({});", std::move(extra));
    EXPECT_TRUE(written) << written.error().message;
    return fs::canonical(src(folder) / "notes");
  }
  void decide(std::vector<std::string> approved, std::vector<std::string> declined) {
    ASSERT_TRUE(store_.settings().update([&](Settings& s) {
      s.approved_permissions["notes"] = approved;
      s.declined_permissions["notes"] = declined;
    }));
  }
  std::string decisions() const {
    const auto now = store_.settings().get();
    const auto approved = now->approved_permissions.find("notes");
    const auto declined = now->declined_permissions.find("notes");
    return orvex_json::to_string(approved == now->approved_permissions.end() ? Value() : orvex_json::to_value(approved->second)) +
           " " +
           orvex_json::to_string(declined == now->declined_permissions.end() ? Value() : orvex_json::to_value(declined->second));
  }
  orvex_wm_types::error::Result<Value> link_folder(const fs::path& folder) { return link(*store_.env(), folder.string()); }

  orvex_testing::SavedEnv saved_{"VAVOVEZ_ER_APPS_DIR", "TMPDIR", "HOME", "RUNFILES_DIR"};
  orvex_testing::TempDir root_;
  store_testing::StoreEnv store_{root_.path() / "settings.json"};
};

TEST_F(DevLinkTest, ALinkNamesThePackageByItsManifestAndRelinkingTheSameFolderKeepsTheDecisions) {
  const fs::path folder = source("anything-called");
  const auto linked = link_folder(folder);
  ASSERT_TRUE(linked) << linked.error().message;
  EXPECT_TRUE(fs::is_symlink(apps() / "notes"));
  EXPECT_EQ(fs::read_symlink(apps() / "notes"), folder);
  EXPECT_EQ(*linked->string_at("linked"), "notes");
  EXPECT_EQ(*linked->string_at("source"), folder.string());
  EXPECT_EQ(*linked->string_at("at"), (apps() / "notes").string());
  EXPECT_EQ(*linked->string_at("version"), "1.0.0");
  EXPECT_TRUE(linked->find("watching")->as_bool());
  EXPECT_TRUE(linked->find("permissions")->is_object());
  EXPECT_TRUE(linked->find("warning")->is_null());
  const std::vector<std::string> calls = store_.env()->calls_seen();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "package_linked notes " + folder.string()), calls.end());

  decide({"pty"}, {"media"});
  ASSERT_TRUE(link_folder(folder));
  EXPECT_EQ(decisions(), R"(["pty"] ["media"])") << "the same folder keeps the person's decisions";
  ASSERT_TRUE(link_folder(source("other")));
  EXPECT_EQ(decisions(), "null null") << "another folder starts over";
  EXPECT_EQ(fs::read_symlink(apps() / "notes"), fs::canonical(src("other") / "notes"));
}

TEST_F(DevLinkTest, AnInstalledCopyStepsAsideWithItsApprovalsAndComesBackWithThem) {
  ASSERT_TRUE(orvex_testing::packages::write(apps(), "notes", "app.define({});"));
  orvex_testing::write_file(apps() / "notes" / "mine.txt", "installed");
  // An older kept-aside copy goes first.
  orvex_testing::write_file(dev_fork::kept_aside("notes") / "stale.txt", "old");
  decide({"pty", "exec:git"}, {"media"});

  ASSERT_TRUE(link_folder(source("work")));
  EXPECT_FALSE(fs::exists(dev_fork::kept_aside("notes") / "stale.txt"));
  EXPECT_EQ(orvex_testing::read_file(dev_fork::kept_aside("notes") / "mine.txt"), "installed");
  EXPECT_EQ(orvex_testing::read_file(dev_fork::kept_aside("notes") / ".orvex-approvals.json"), R"(["pty","exec:git"])");
  EXPECT_EQ(decisions(), "null null");
  EXPECT_EQ(installed().size(), 1u) << "the kept-aside copy is no package of its own";

  ASSERT_TRUE(fs::remove(apps() / "notes"));
  const dev_fork::Restored back = store_.run(dev_fork::restore(store_.env(), "notes"));
  EXPECT_EQ(back, (dev_fork::Restored{"previous", std::nullopt}));
  EXPECT_EQ(orvex_testing::read_file(apps() / "notes" / "mine.txt"), "installed");
  EXPECT_FALSE(fs::exists(apps() / "notes" / ".orvex-approvals.json"));
  EXPECT_FALSE(fs::exists(dev_fork::kept_aside("notes")));
  EXPECT_EQ(decisions(), R"(["pty","exec:git"] null)");
}

TEST_F(DevLinkTest, TheRecordedApprovalsAreRestoredOnlyWhenTheyAreNullOrAListOfTexts) {
  struct Case {
    std::string recorded;
    std::string approved;
  };
  const std::vector<Case> cases = {{"null", "null"}, {R"({"pty": true})", "null"}, {"[1, 2]", "null"}, {R"(["wm"])", R"(["wm"])"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recorded);
    ASSERT_TRUE(orvex_testing::packages::write(dev_fork::kept_aside("notes").parent_path() / ".tmp", "notes", "x"));
    fs::rename(dev_fork::kept_aside("notes").parent_path() / ".tmp" / "notes", dev_fork::kept_aside("notes"));
    orvex_testing::write_file(dev_fork::kept_aside("notes") / ".orvex-approvals.json", c.recorded);
    decide({"pty"}, {});
    EXPECT_EQ(store_.run(dev_fork::restore(store_.env(), "notes")).what, "previous");
    EXPECT_EQ(decisions(), c.approved + " []") << "the declined keys stay as they were";
    fs::remove_all(apps() / "notes");
  }
}

TEST_F(DevLinkTest, AShippedPackageIsWarnedOfAndInstalledAgainWhenNothingWasKeptAside) {
  const fs::path examples = root_.path() / "runfiles" / "_main" / "orvex-packages" / "examples";
  ASSERT_TRUE(orvex_testing::packages::write(examples, "notes", "app.define({});",
                                             orvex_testing::packages::members_of(R"({"permissions": {"pty": true}})")));
  ::setenv("RUNFILES_DIR", (root_.path() / "runfiles").c_str(), 1);
  EXPECT_EQ(dev_fork::bundled_warning("notes"),
            "notes is also a package Orvex ships: the link replaces it until wm.dev.unlink(\"notes\") restores it. To "
            "run your copy beside it, link it with { fork: true }.");
  EXPECT_EQ(dev_fork::bundled_warning("clock"), std::nullopt);
  const auto linked = link_folder(source("work"));
  ASSERT_TRUE(linked);
  EXPECT_EQ(*linked->string_at("warning"), *dev_fork::bundled_warning("notes"));

  ASSERT_TRUE(fs::remove(apps() / "notes"));
  EXPECT_EQ(store_.run(dev_fork::restore(store_.env(), "notes")), (dev_fork::Restored{"bundled", std::nullopt}));
  EXPECT_FALSE(fs::is_symlink(apps() / "notes"));
  EXPECT_EQ(decisions(), R"(["pty"] null)");
  ::unsetenv("RUNFILES_DIR");
  fs::remove_all(apps() / "notes");
  EXPECT_EQ(store_.run(dev_fork::restore(store_.env(), "notes")), (dev_fork::Restored{"nothing", std::nullopt}));
}

TEST_F(DevLinkTest, PathsThatDoNotResolveAndThePortsArgumentsAreRefusedAndBrokenLinksAreListedApart) {
  const auto missing = link(*store_.env(), "~/no/such");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "not_found");
  EXPECT_TRUE(missing.error().message.starts_with("cannot resolve ~/no/such: ")) << missing.error().message;
  ASSERT_TRUE(link_folder(source("plain")));

  EXPECT_EQ(port_link(*store_.env(), Value(Object{})).error().code, "invalid_args");
  const fs::path other = src("port") / "clock";
  ASSERT_TRUE(orvex_testing::packages::write(src("port"), "clock", "app.define({});"));
  ASSERT_TRUE(port_link(*store_.env(), Value(Object{{"path", Value(other.string())}, {"flow", Value(true)}})));
  const std::vector<std::string> calls = store_.env()->calls_seen();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "package_linked clock " + fs::canonical(other).string() + " flow"),
            calls.end());

  fs::remove_all(src("port"));
  EXPECT_EQ(linked_ids(), (std::vector<std::string>{"clock", "notes"}));
  const auto sources = linked_sources();
  EXPECT_EQ(sources.size(), 1u);
  EXPECT_TRUE(sources.contains("notes"));
  EXPECT_EQ(orvex_json::to_string(linked_sources_json()),
            R"({"notes":)" + orvex_json::to_string(Value(fs::canonical(src("plain") / "notes").string())) + "}");
  EXPECT_TRUE(is_linked("clock"));
  EXPECT_EQ(source_of("clock"), std::nullopt);
}

TEST(WatchTracker, APackageIsReleasedOnceItsTimeHasStayedForOneTick) {
  struct Tick {
    std::vector<std::pair<std::string, ChangeTime>> seen;
    std::vector<std::string> due;
  };
  const std::vector<Tick> ticks = {
      {{{"a", 1}, {"b", 5}}, {}},  // first sighting: recorded only
      {{{"a", 1}, {"b", 5}}, {}},  // unchanged: nothing was pending
      {{{"a", 2}, {"b", 5}}, {}},  // a saved: pending
      {{{"a", 3}, {"b", 6}}, {}},  // a saved again: the wait restarts; b pending
      {{{"a", 3}, {"b", 6}}, {"a", "b"}},
      {{{"a", 3}, {"b", 6}}, {}},
      {{{"a", 4}}, {}},            // b's link went: its pending state with it
      {{{"a", 4}, {"b", 7}}, {"a"}},  // b back with a new time: pending again
      {{{"a", 4}, {"b", 7}}, {"b"}},
  };
  WatchTracker tracker;
  for (std::size_t i = 0; i < ticks.size(); ++i) EXPECT_EQ(tracker.tick(ticks[i].seen), ticks[i].due) << "tick " << i;
  tracker.offer_again("a");
  EXPECT_EQ(tracker.tick({{"a", 4}}), (std::vector<std::string>{"a"})) << "offered again at the next tick";
}

TEST_F(DevLinkTest, TheWalkSkipsBuildFoldersAndGoesEightFoldersDeep) {
  const fs::path tree = root_.path() / "tree";
  const auto stamp = [](const fs::path& file, std::int64_t seconds) {
    orvex_testing::write_file(file, "x");
    const struct timespec times[2] = {{seconds, 0}, {seconds, 250'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  };
  stamp(tree / "main.ts", 1000);
  stamp(tree / "dist", 1500);  // a file named "dist" counts
  for (const char* skipped : {".git", "node_modules", "target", "sub/dist"}) stamp(tree / skipped / "x", 5000);
  fs::path deep = tree;
  for (int i = 0; i < 8; ++i) deep /= "d";
  stamp(deep / "at-eight", 2000);
  stamp(deep / "d" / "at-nine", 9000);
  ChangeTime newest = 0;
  newest_change::walk(tree, newest, 0);
  EXPECT_EQ(static_cast<std::uint64_t>(newest), 2'000'250u);
}

TEST_F(DevLinkTest, TheWatcherReloadsALinkedPackageOnceAfterASaveHasSettled) {
  const fs::path folder = source("watched");
  ASSERT_TRUE(link_folder(folder));
  auto clock = std::make_shared<orvex_clock::ManualClock>();
  orvex_engine::Engine engine{2};
  std::vector<std::string> reloads;
  std::mutex mu;
  store_.env()->on_spawn = [&](orvex_wm_types::manifest::AppManifest manifest, fs::path, auto, std::string key)
      -> orvex_engine::Task<orvex_apps::env::AppsEnv::Spawned> {
    {
      std::lock_guard lock(mu);
      reloads.push_back(manifest.id + " " + key);
    }
    return refused();
  };
  auto watcher = watch(store_.env(), engine, clock);
  const auto tick = [&] {
    const std::uint64_t before = watcher->ticks();
    EXPECT_TRUE(orvex_testing::eventually([&] { return clock->alarms() == 1; }));
    clock->advance(Watcher::kInterval);
    EXPECT_TRUE(orvex_testing::eventually([&] { return watcher->ticks() == before + 1; }));
  };
  const auto reloaded = [&] {
    std::lock_guard lock(mu);
    return reloads.size();
  };
  tick();  // the first tick records the package
  tick();
  EXPECT_EQ(reloaded(), 0u);
  const struct timespec later[2] = {{4'000'000'000, 0}, {4'000'000'000, 0}};
  orvex_testing::write_file(folder / "main.ts", "app.define({ x: 1 });");
  ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "main.ts").c_str(), later, 0), 0);
  tick();  // sees the save
  EXPECT_EQ(reloaded(), 0u);
  tick();  // sees it settled: one reload
  EXPECT_TRUE(orvex_testing::eventually([&] { return reloaded() == 1u; }));
  EXPECT_TRUE(orvex_testing::eventually([&] { return store_.env()->dev_state()->begin_watch("notes"); }));
  store_.env()->dev_state()->end_watch("notes");
  tick();
  watcher->stop();
  EXPECT_EQ(reloaded(), 1u);
}

}  // namespace
}  // namespace orvex_apps::dev
