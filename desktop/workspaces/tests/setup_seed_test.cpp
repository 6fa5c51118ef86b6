// First-run seeding on a package store played over real folders: what goes in on a first run and
// on later ones, the permission keys approved, the registry offer, and the seeding latch that
// package commands wait on.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "desktop/settings/registry.h"
#include "desktop/workspaces/setup.h"
#include "desktop/workspaces/tests/package_store.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/watched_clock.h"

namespace orvex_workspaces::setup {
namespace {

using orvex_workspaces::testing::PackageStore;
using Strings = std::vector<std::string>;

const orvex_settings::settings::Settings& settings(PackageStore& w) { return *w.store().get(); }

bool traced(PackageStore& w, const std::string& detail) {
  const Strings all = w.traced();
  return std::ranges::find(all, detail) != all.end();
}

TEST(FirstRunSeeding, InstallsEveryEntryButTheLinkedOneAndPrintsTheIds) {
  PackageStore w;
  w.ship("notes", "1.0.0", {"notes.example"});
  w.ship("clock", "0.3.0");
  w.ship("paint", "2.0.0");
  w.link("paint", "2.1.0");

  auto seeding = std::make_shared<background::Seeding>(nullptr);
  ::testing::internal::CaptureStdout();
  seeding->start(w.host().arc());
  seeding->wait();
  const std::string out = ::testing::internal::GetCapturedStdout();

  ASSERT_TRUE(seeding->is_open());
  EXPECT_EQ(out, "[orvex-desktop] installed bundled apps: notes, clock\n");
  EXPECT_EQ(w.installs_made(), (Strings{"notes", "clock"}));
  EXPECT_EQ(settings(w).setup.seeded, (Strings{"notes", "clock"}));
  EXPECT_EQ(settings(w).approved_permissions.at("notes"), (Strings{"http:notes.example"}));
  EXPECT_EQ(settings(w).approved_permissions.at("clock"), Strings{});
  EXPECT_FALSE(settings(w).approved_permissions.contains("paint"));
  EXPECT_TRUE(traced(w, R"({"skipped":"paint","reason":"linked"})"));
  EXPECT_TRUE(traced(w, R"({"seeded":"notes","asks":["http:notes.example"]})"));
  EXPECT_TRUE(std::filesystem::is_symlink(w.installed("paint"))) << "the linked folder stays as it is";
  // The copy just installed is remembered from the shipped folder.
  EXPECT_TRUE(w.stamps.contains("notes"));
}

// Later starts: the settings say the package was seeded before (unless noted) and the package
// store holds the installed copy (unless noted).
TEST(FirstRunSeeding, LaterStartsInstallOnlyWhatIsNewBehindOrChangedWhereItWasShipped) {
  enum class Edit { None, ShippedCopy, InstalledCopy };
  struct Case {
    const char* name;
    std::string shipped;                    // the entry's version and the shipped manifest's
    std::optional<std::string> installed;   // none: not installed (removed by the person)
    bool seeded_before = true;
    Edit edit = Edit::None;
    bool installs;
  };
  const Case cases[] = {
      {"new in this build", "1.0.0", std::nullopt, false, Edit::None, true},
      {"removed by the person", "1.0.0", std::nullopt, true, Edit::None, false},
      {"removed, though shipped anew", "1.0.0", std::nullopt, true, Edit::ShippedCopy, false},
      {"1.2.0 over 1.1.9", "1.2.0", "1.1.9", true, Edit::None, true},
      {"1.9.9 under 2.0.0", "1.9.9", "2.0.0", true, Edit::ShippedCopy, false},
      {"equal, nothing changed", "1.4.0", "1.4.0", true, Edit::None, false},
      {"equal, the shipped copy changed", "1.4.0", "1.4.0", true, Edit::ShippedCopy, true},
      {"equal, the installed copy alone changed", "1.4.0", "1.4.0", true, Edit::InstalledCopy, false},
      {"no shipped version, the shipped copy changed", "", "1.4.0", true, Edit::ShippedCopy, true},
      {"a shipped version not semantic, unchanged", "nightly", "1.4.0", true, Edit::None, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackageStore w;
    w.ship("notes", c.shipped);
    w.ship("clock", "1.0.0");
    w.install_copy("clock", "1.0.0");
    w.remember("clock");
    if (c.installed) w.install_copy("notes", *c.installed);
    w.remember("notes");
    w.set_seeded(c.seeded_before ? Strings{"clock", "notes"} : Strings{"clock"});
    if (c.edit == Edit::ShippedCopy) orvex_testing::write_file(w.shipped("notes") / "index.js", "// 2\n");
    if (c.edit == Edit::InstalledCopy) orvex_testing::write_file(w.installed("notes") / "index.js", "// mine\n");

    const Strings ids = seed(w.host());

    EXPECT_EQ(ids, c.installs ? Strings{"notes"} : Strings{});
    EXPECT_EQ(w.installs_made(), ids);
    if (c.edit == Edit::InstalledCopy) {
      EXPECT_EQ(orvex_testing::read_file(w.installed("notes") / "index.js"), "// mine\n") << "the person's edit stays";
    }
    if (!c.installed && !c.installs) EXPECT_FALSE(std::filesystem::exists(w.installed("notes")));
  }
}

TEST(FirstRunSeeding, TheShippedManifestAlonePermitsAndAnUnreadableOneAsksNothing) {
  PackageStore w;
  w.ship_text("broken", "1.0.0", "{ this is not a manifest");
  w.ship("fine", "1.0.0", {"fine.example", "cdn.fine.example"});
  auto saved = w.store().update([](orvex_settings::settings::Settings& s) {
    s.approved_permissions["broken"] = {"http:old.example"};
    s.approved_permissions["fine"] = {"http:old.example", "exec:sh"};
  });
  ASSERT_TRUE(saved);

  EXPECT_EQ(seed(w.host()), (Strings{"broken", "fine"}));

  EXPECT_EQ(settings(w).approved_permissions.at("broken"), Strings{});
  EXPECT_EQ(settings(w).approved_permissions.at("fine"), (Strings{"http:fine.example", "http:cdn.fine.example"}));
  EXPECT_TRUE(traced(w, R"({"seeded":"broken","asks":[]})"));
}

TEST(FirstRunSeeding, AFailedInstallIsTracedAndTheNextEntryGoesIn) {
  PackageStore w;
  w.ship("notes", "1.0.0");
  w.ship("clock", "1.0.0");
  w.failing.insert("notes");

  EXPECT_EQ(seed(w.host()), Strings{"clock"});
  EXPECT_EQ(settings(w).setup.seeded, Strings{"clock"});
  EXPECT_TRUE(traced(w, R"({"seedFailed":"notes","why":"the disk is full"})"));
}

TEST(FirstRunSeeding, TheRegistryIsOfferedOnceAndNotAgainOnceThePersonRemovedIt) {
  PackageStore w;
  const std::string url(orvex_settings::registry::default_registry_url());
  seed(w.host());
  ASSERT_EQ(settings(w).setup.offered_registries, Strings{url});
  ASSERT_EQ(settings(w).registries.size(), 1U);
  EXPECT_EQ(settings(w).registries[0].url, url);
  EXPECT_EQ(settings(w).registries[0].name, orvex_settings::registry::default_registry_name());

  ASSERT_TRUE(w.store().update([](orvex_settings::settings::Settings& s) { s.registries.clear(); }));
  seed(w.host());
  EXPECT_TRUE(settings(w).registries.empty());
  EXPECT_EQ(settings(w).setup.offered_registries, Strings{url});
}

TEST(FirstRunSeeding, WithoutAShippedFolderItSaysWhereItLookedAndInstallsNothing) {
  PackageStore w;
  w.ship("notes", "1.0.0");
  w.built_in = PackageStore::BuiltIn{std::nullopt, {"/opt/orvex/resources", "/usr/share/orvex/resources"}};

  ::testing::internal::CaptureStderr();
  const Strings ids = seed(w.host());
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_TRUE(ids.empty());
  EXPECT_TRUE(w.installs_made().empty());
  EXPECT_NE(err.find("[orvex-desktop] no bundled packages: this build ships without orvex-packages/examples, so "
                     "nothing can be installed or updated from it. Looked in: /opt/orvex/resources, "
                     "/usr/share/orvex/resources\n"),
            std::string::npos)
      << err;
  EXPECT_TRUE(
      traced(w, R"({"bundledPackages":"missing","searched":["/opt/orvex/resources","/usr/share/orvex/resources"]})"));
}

// ---- the latch ----

TEST(SeedingLatch, AwaitedAfterTheEndItCompletesAtOnce) {
  orvex_engine::Engine engine(1);
  auto clock = std::make_shared<orvex_clock::ManualClock>();
  PackageStore w;
  w.ship("notes", "1.0.0");
  auto seeding = std::make_shared<background::Seeding>(clock);
  ::testing::internal::CaptureStdout();
  seeding->start(w.host().arc());
  ASSERT_TRUE(orvex_testing::eventually([&] { return seeding->is_open(); }));
  (void)::testing::internal::GetCapturedStdout();

  orvex_engine::block_on(engine, background::seeded(seeding));
  orvex_engine::block_on(engine, background::seeded(nullptr));  // never started: nothing to wait for
  EXPECT_EQ(clock->alarms(), 0U) << "nothing waited on the clock";
  engine.shutdown();
}

TEST(SeedingLatch, AHangingSeedingReleasesItsWaitersAfter30SecondsWithAWarning) {
  orvex_testing::CapturedLog& log = orvex_testing::captured_log();
  (void)log.take();
  orvex_engine::Engine engine(1);
  auto clock = std::make_shared<orvex_testing::WatchedClock>();
  PackageStore w;
  w.ship("notes", "1.0.0");
  orvex_testing::Door door;
  w.on_built_in = [&] { door.pass(); };
  auto seeding = std::make_shared<background::Seeding>(clock);
  seeding->start(w.host().arc());

  std::future<void> waiter = std::async(std::launch::async, [&] {
    orvex_engine::block_on(engine, background::seeded(seeding));
  });
  ASSERT_TRUE(clock->wait_for_alarm(std::chrono::seconds(30)));
  EXPECT_EQ(waiter.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  clock->advance(std::chrono::seconds(30));
  waiter.get();

  EXPECT_FALSE(seeding->is_open()) << "the seeding itself still runs";
  bool warned = false;
  for (const auto& line : log.take()) {
    warned |= line.level == orvex_log::Level::warn && line.target == background::kLogTarget &&
              line.text == "bundled packages still seeding after 30s";
  }
  EXPECT_TRUE(warned);

  ::testing::internal::CaptureStdout();
  door.open();
  ASSERT_TRUE(orvex_testing::eventually([&] { return seeding->is_open(); }));
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_EQ(w.installs_made(), Strings{"notes"});
  engine.shutdown();
}

TEST(SeedingLatch, WhenNoThreadCanBeMadeItSaysSoAndOpensAtOnce) {
  PackageStore w;
  w.ship("notes", "1.0.0");
  auto seeding = std::make_shared<background::Seeding>(std::make_shared<orvex_clock::ManualClock>());
  ::testing::internal::CaptureStderr();
  seeding->start(w.host().arc(), [](std::string_view, std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "no thread");
  });
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_TRUE(seeding->is_open());
  EXPECT_TRUE(err.starts_with("[orvex-desktop] bundled packages not seeded this launch: no thread")) << err;
  EXPECT_TRUE(w.installs_made().empty());
}

}  // namespace
}  // namespace orvex_workspaces::setup
