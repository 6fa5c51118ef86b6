// The now-playing display as MPRIS on a real session bus (`dbus-run-session`), read and driven by
// `playerctl`: what is shown, the playback state, the display's controls reaching the program, and
// no player at all without a session bus.
#include "desktop/native-views/gtk/mpris.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/native-views/gtk/tests/session_bus.h"
#include "libs/platform/json/read.h"
#include "libs/platform/process/spawn.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/programs.h"

namespace orvex_native_views::gtk {
namespace {

orvex_json::Value json(std::string_view text) {
  auto value = orvex_json::read(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : orvex_json::Value();
}

// The display on a session bus of the test's own.
class MprisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::SessionBus::available()) GTEST_SKIP() << "dbus-run-session or playerctl is not installed";
    ASSERT_TRUE(bus_.start());
  }

  void TearDown() override {
    center_.reset();
    bus_.stop();
  }

  static std::optional<std::string> playerctl(const std::string& args) { return testing::SessionBus::playerctl(args); }
  static ::testing::AssertionResult shows(const std::string& args, const std::string& expected) {
    return testing::SessionBus::shows(args, expected);
  }

  testing::SessionBus bus_;
  std::unique_ptr<MprisCenter> center_;
};

constexpr const char* kFormat = "metadata --format '{{title}}|{{artist}}|{{album}}|{{mpris:length}}'";

TEST_F(MprisTest, TheDisplayShowsTheEntryAndItsPlaybackState) {
  center_ = MprisCenter::open();
  ASSERT_NE(center_, nullptr);
  EXPECT_TRUE(shows("status", "Stopped"));

  media::set_now_playing(center_.get(),
                         json(R"({"title":"Grüße \"live\"","artist":"The Band","album":"Record","duration":215.5})"));
  EXPECT_TRUE(shows("status", "Playing"));
  EXPECT_TRUE(shows(kFormat, "Grüße \"live\"|The Band|Record|215500000"));

  media::set_now_playing(center_.get(), json(R"({"title":"Next","playing":false,"elapsed":3})"));
  EXPECT_TRUE(shows("status", "Paused"));
  EXPECT_TRUE(shows(kFormat, "Next|||"));
  EXPECT_TRUE(shows("position", "3.000000"));

  media::clear(center_.get());
  EXPECT_TRUE(shows("status", "Stopped"));
  // Nothing is shown: there is no entry to read.
  EXPECT_TRUE(orvex_testing::eventually([] { return !playerctl(kFormat).has_value(); }));
}

TEST_F(MprisTest, TheDisplaysControlsReachTheProgramsHandler) {
  center_ = MprisCenter::open();
  ASSERT_NE(center_, nullptr);
  std::mutex mu;
  std::vector<MprisCenter::Command> seen;
  center_->set_handler([&](MprisCenter::Command command) {
    std::lock_guard lock(mu);
    seen.push_back(command);
  });
  media::set_now_playing(center_.get(), json(R"({"title":"Song"})"));
  ASSERT_TRUE(shows("status", "Playing"));
  for (const char* verb : {"pause", "play", "play-pause", "stop"}) {
    ASSERT_TRUE(playerctl(verb).has_value()) << verb;
  }
  using C = MprisCenter::Command;
  const std::vector<C> expected = {C::pause, C::play, C::play_pause, C::stop};
  EXPECT_TRUE(orvex_testing::eventually([&] {
    std::lock_guard lock(mu);
    return seen == expected;
  }));
}

TEST_F(MprisTest, ClosingTheDisplayTakesThePlayerOffTheBus) {
  center_ = MprisCenter::open();
  ASSERT_NE(center_, nullptr);
  ASSERT_TRUE(shows("status", "Stopped"));
  center_.reset();
  EXPECT_TRUE(orvex_testing::eventually([&] { return !playerctl("status").has_value(); }));
  // The name is free again for the next player.
  center_ = MprisCenter::open();
  EXPECT_NE(center_, nullptr);
}

TEST(MprisWithoutBus, NoSessionBusMeansNoPlayer) {
  orvex_testing::SavedEnv env{"DBUS_SESSION_BUS_ADDRESS"};
  orvex_testing::TempDir dir;
  const std::string address = "unix:path=" + (dir.path() / "no-bus").string();
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  std::unique_ptr<MprisCenter> center = MprisCenter::open();
  EXPECT_EQ(center, nullptr);
  // The calls of the package media service then end quietly.
  media::set_now_playing(center.get(), json(R"({"title":"Song"})"));
  media::clear(center.get());
}

}  // namespace
}  // namespace orvex_native_views::gtk
