// The dispatcher's wait for the first-run package seeding: a package command that arrives while
// the process's seeding runs is served once it has finished; other commands do not wait. A real
// core in a temporary profile; the seeding runs on a fake host whose apps port holds it until the
// test lets it go, and its waits count time on a watched clock.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "desktop/settings/store.h"
#include "desktop/shell/core/tests/core_commands.h"
#include "desktop/workspaces/setup.h"
#include "libs/testing/eventually.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/watched_clock.h"

namespace orvex_desktop::api {
namespace {

class SeedingWaitTest : public testing::CoreCommandsTest {
 protected:
  SeedingWaitTest() : CoreCommandsTest("orvex-seeding-wait") {}
};

TEST_F(SeedingWaitTest, APackageCommandArrivingDuringSeedingIsServedAfterIt) {
  auto store = orvex_settings::settings::SettingsStore::empty(profile_.dir.path() / "seeding" / "settings.json");
  std::shared_ptr<const orvex_clock::Clock> clock = std::make_shared<orvex_testing::WatchedClock>();
  const auto& watched = static_cast<const orvex_testing::WatchedClock&>(*clock);
  auto host = orvex_testing::FakeHost::make();
  host->set_settings(store.get());
  host->put_state(clock);
  orvex_testing::Door door;
  auto apps = std::make_shared<orvex_testing::FakeAppsPort>();
  apps->on_dispatch([&](orvex_host::host::Host&, const orvex_wm_types::caller::Caller&, std::string_view verb,
                        orvex_json::Value) -> orvex_host::ports::Dispatched {
    if (verb == "registry.builtIn") door.pass();
    return std::nullopt;
  });
  host->set_apps(apps);

  ::testing::internal::CaptureStderr();
  orvex_workspaces::setup::background::seed_in_background(host);
  ASSERT_TRUE(door.wait_reached());

  EXPECT_EQ(run("system.ping"), R"({"pong":true})") << "only package commands wait";
  std::future<std::string> answer = std::async(std::launch::async, [this] { return run("app.list"); });
  // The command waits on the seeding latch: its 30-second limit is set on the clock.
  ASSERT_TRUE(watched.wait_for_alarm(std::chrono::seconds(30)));
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  door.open();
  const std::string served = answer.get();
  (void)::testing::internal::GetCapturedStderr();

  EXPECT_EQ(served, R"({"apps":[]})");
  EXPECT_EQ(watched.now(), orvex_clock::WallTime{}) << "served without the clock moving: seeding ended first";
}

}  // namespace
}  // namespace orvex_desktop::api
