#include "desktop/provider/update_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"

namespace orvex_provider::update_watch {
namespace {

namespace fs = std::filesystem;
using orvex_json::Value;
using update_watch_adapter::AnnouncedVersion;

Value reply(std::string_view json) { return *orvex_json::read(json); }

// The program as the watch sees it: scripted check replies, and the answers to the cards.
class ScriptedUpdates final : public UpdateWatch {
 public:
  orvex_engine::Task<Value> check() override {
    std::lock_guard lock(mu);
    ++checks;
    Value next = replies.empty() ? reply(R"({"state":"current","message":"Orvex 1.0.0 is the latest version."})")
                                 : replies.front();
    if (!replies.empty()) replies.pop_front();
    co_return next;
  }
  orvex_engine::Task<Result<Value>> offer(std::string title, Value) override {
    std::lock_guard lock(mu);
    offered.push_back(title);
    co_return answer;
  }
  orvex_engine::Task<Result<Value>> install(std::string version) override {
    std::lock_guard lock(mu);
    installed.push_back(version);
    co_return Value(orvex_json::Object{{"restarting", Value(true)}});
  }

  int check_count() {
    std::lock_guard lock(mu);
    return checks;
  }
  std::vector<std::string> offers() {
    std::lock_guard lock(mu);
    return offered;
  }

  std::mutex mu;
  std::deque<Value> replies;
  Result<Value> answer = Value(orvex_json::Object{{"update", Value("later")}});
  int checks = 0;
  std::vector<std::string> offered;
  std::vector<std::string> installed;
};

bool logged(std::string_view text) {
  for (const auto& line : orvex_testing::captured_log().take()) {
    if (line.text == text) return true;
  }
  return false;
}

TEST(UpdateWatchRules, DecideAndItsLogLines) {
  const std::optional<std::string> announced = "1.1.0";
  struct Case {
    std::string reply;
    std::optional<std::string> announced;
    Decision decision;
    std::string line;
  };
  const Case cases[] = {
      {R"({"state":"available","version":" 1.2.0 "})", announced, {Decision::Kind::New, "1.2.0"},
       "automatic update check: 1.2.0 is available; telling the person"},
      {R"({"state":"available","version":"1.1.0"})", announced, {Decision::Kind::Known, "1.1.0"},
       "automatic update check: 1.1.0 is available; already announced"},
      {R"({"state":"available","version":"1.1.0"})", std::nullopt, {Decision::Kind::New, "1.1.0"}, ""},
      {R"({"state":"available","version":"   "})", announced, {Decision::Kind::Other, "available"}, ""},
      {R"({"state":"internal","message":"the app is not running yet"})", announced, {Decision::Kind::Other, "internal"},
       "automatic update check: internal: the app is not running yet"},
      {R"({"message":3})", announced, {Decision::Kind::Other, "unknown"}, "automatic update check: unknown: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(decide(reply(c.reply), c.announced), c.decision);
    if (!c.line.empty()) EXPECT_EQ(log_line(reply(c.reply), c.decision), c.line);
  }
  EXPECT_FALSE(keeps_checking({Decision::Kind::Other, "unavailable"}));
  EXPECT_FALSE(keeps_checking({Decision::Kind::Other, "unverifiable"}));
  EXPECT_TRUE(keeps_checking({Decision::Kind::Other, "unsupported"}));
  EXPECT_TRUE(wants_install(reply(R"({"update":"install"})")));
  EXPECT_FALSE(wants_install(reply(R"({"update":"later"})")));
  EXPECT_FALSE(wants_install(std::nullopt));
  EXPECT_EQ(notice_title("1.2.0"), "Orvex 1.2.0 is available");
}

class UpdateWatchTest : public ::testing::Test {
 protected:
  void start() {
    (void)orvex_testing::captured_log().take();
    orvex_engine::spawn(engine_, watch(updates_, AnnouncedVersion(file_), clock_));
    // The watch is asleep on the clock before the test moves it.
    ASSERT_TRUE(orvex_testing::eventually([&] { return clock_->alarms() == 1; }));
  }
  void advance(std::chrono::seconds by) { clock_->advance(by); }

  orvex_testing::TempDir dir_{"orvex-watch"};
  fs::path file_ = dir_.path() / "profile" / "update-announced.txt";
  std::shared_ptr<orvex_clock::ManualClock> clock_ = std::make_shared<orvex_clock::ManualClock>();
  std::shared_ptr<ScriptedUpdates> updates_ = std::make_shared<ScriptedUpdates>();
  orvex_engine::Engine engine_{2};
};

TEST_F(UpdateWatchTest, ChecksAMinuteAfterStartThenEverySixHoursAndAnnouncesEachVersionOnce) {
  updates_->replies = {reply(R"({"state":"available","version":"1.1.0"})"),
                       reply(R"({"state":"available","version":"1.1.0"})"),
                       reply(R"({"state":"available","version":"1.2.0"})")};
  start();
  advance(std::chrono::seconds(59));
  EXPECT_EQ(updates_->check_count(), 0);
  advance(std::chrono::seconds(1));
  ASSERT_TRUE(orvex_testing::eventually([&] { return updates_->offers().size() == 1 && clock_->alarms() == 1; }));
  EXPECT_EQ(AnnouncedVersion(file_).load(), "1.1.0");
  EXPECT_EQ(orvex_testing::read_file(file_), "1.1.0\n");
  ASSERT_TRUE(orvex_testing::eventually([] { return logged("update notice for 1.1.0: not installing (not now)"); }));

  advance(std::chrono::seconds(21599));
  EXPECT_EQ(updates_->check_count(), 1);
  advance(std::chrono::seconds(1));
  ASSERT_TRUE(orvex_testing::eventually([&] { return updates_->check_count() == 2 && clock_->alarms() == 1; }));
  EXPECT_EQ(updates_->offers().size(), 1u);  // the declined version is not offered again

  advance(std::chrono::seconds(21600));
  ASSERT_TRUE(orvex_testing::eventually([&] { return updates_->offers().size() == 2; }));
  EXPECT_EQ(updates_->offers().back(), "Orvex 1.2.0 is available");
  EXPECT_EQ(AnnouncedVersion(file_).load(), "1.2.0");
}

TEST_F(UpdateWatchTest, ABuildThatCannotInstallStopsTheWatchButADevelopmentBuildDoesNot) {
  updates_->replies = {reply(R"({"state":"unsupported","message":"dev"})"),
                       reply(R"({"state":"unverifiable","message":"no key"})")};
  start();
  advance(std::chrono::seconds(60));
  ASSERT_TRUE(orvex_testing::eventually([&] { return updates_->check_count() == 1 && clock_->alarms() == 1; }));
  advance(std::chrono::seconds(21600));
  ASSERT_TRUE(orvex_testing::eventually(
      [] { return logged("automatic update checks stopped: this build cannot install updates"); }));
  EXPECT_EQ(clock_->alarms(), 0u);
  EXPECT_EQ(updates_->check_count(), 2);
}

TEST_F(UpdateWatchTest, ThePersonChoosingToInstallInstallsThatVersion) {
  updates_->replies = {reply(R"({"state":"available","version":"1.1.0"})")};
  updates_->answer = Value(orvex_json::Object{{"update", Value("install")}});
  start();
  advance(std::chrono::seconds(60));
  ASSERT_TRUE(orvex_testing::eventually([&] {
    std::lock_guard lock(updates_->mu);
    return updates_->installed.size() == 1;
  }));
  EXPECT_EQ(updates_->installed.front(), "1.1.0");
}

}  // namespace
}  // namespace orvex_provider::update_watch
