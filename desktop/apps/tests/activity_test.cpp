// Package activity as the workbench sees it: the events on the bus and in the package's windows
// for the busy mark and the status it shows, the summary's six lines, the media a package's
// Now-Playing object gives, redaction while public mode is on and the replays.
#include "desktop/apps/activity.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "desktop/apps/testing/fake_apps_env.h"

namespace orvex_apps {
namespace {

using orvex_json::Value;

class ActivityTest : public ::testing::Test {
 protected:
  ActivityTest() {
    env_->on_redact = [this](std::string_view text) {
      return public_mode_ && text.find("Alice") != std::string_view::npos ? std::string("•••") : std::string(text);
    };
  }

  // The events published on the bus since the last call, as JSON text.
  std::vector<std::string> published() {
    std::vector<std::string> out;
    while (auto event = bus_.try_recv()) out.push_back(event->to_json());
    return out;
  }

  std::shared_ptr<orvex_testing::FakeAppsEnv> env_ = orvex_testing::FakeAppsEnv::make();
  orvex_host::events::EventBus::Receiver bus_ = env_->bus().subscribe();
  std::atomic<bool> public_mode_ = false;
};

TEST_F(ActivityTest, TheBusyMarkShowsTheFirstCommandUntilTheLastEndsAndClearsTheStatus) {
  set_in_flight(*env_, "notes", 1, "sync");
  set_in_flight(*env_, "notes", -1, std::nullopt);
  EXPECT_EQ(published(), (std::vector<std::string>{
                             R"({"event":"app.activity","appId":"notes","busy":true,"status":"sync"})",
                             R"({"event":"app.activity","appId":"notes","busy":false})"}));

  // Overlapping a, then b: a shows until both have ended.
  set_in_flight(*env_, "notes", 1, "a");
  set_in_flight(*env_, "notes", 1, "b");
  set_in_flight(*env_, "notes", -1, std::nullopt);
  EXPECT_EQ(env_->registry.activity("notes")->status, "a");
  set_in_flight(*env_, "notes", -1, std::nullopt);
  EXPECT_EQ(env_->registry.activity("notes")->status, std::nullopt);
  // Never below zero.
  set_in_flight(*env_, "notes", -1, std::nullopt);
  EXPECT_EQ(env_->registry.activity("notes")->in_flight, 0u);
  (void)published();

  // A status of the package's own stays while a command runs and goes when it ends.
  set_status(*env_, "notes", "Playing");
  set_in_flight(*env_, "notes", 1, "sync");
  set_in_flight(*env_, "notes", -1, std::nullopt);
  EXPECT_EQ(published(), (std::vector<std::string>{
                             R"({"event":"app.activity","appId":"notes","busy":false,"status":"Playing"})",
                             R"({"event":"app.activity","appId":"notes","busy":true,"status":"Playing"})",
                             R"({"event":"app.activity","appId":"notes","busy":false})"}));
}

TEST_F(ActivityTest, SummariesKeepSixLinesAndAnEmptyOneClears) {
  set_summary(*env_, "notes", std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"});
  set_summary(*env_, "notes", std::vector<std::string>{});
  set_status(*env_, "notes", "");
  EXPECT_EQ(published(), (std::vector<std::string>{
                             R"({"event":"app.activity","appId":"notes","busy":false,"summary":["1","2","3","4","5","6"]})",
                             R"({"event":"app.activity","appId":"notes","busy":false})",
                             R"({"event":"app.activity","appId":"notes","busy":false})"}));
}

TEST_F(ActivityTest, NowPlayingObjectsBecomeMediaOnlyWithATitle) {
  const std::string big(0x80000 - std::string_view("data:image/").size(), 'x');
  struct Case {
    std::string input;
    std::optional<std::string> media;  // its JSON, or none
  } cases[] = {
      {R"({"title": "Song", "playing": true, "artist": "  A  ", "album": " ", "elapsed": 3, "duration": 10.5})",
       R"({"title":"Song","playing":true,"artist":"A","elapsed":3.0,"duration":10.5})"},
      {R"({"title": "Song", "playing": "yes", "artwork": "http://x/a.png"})", R"({"title":"Song","playing":false})"},
      {R"({"title": "Song", "artwork": " https://x/a.png "})", R"({"title":"Song","playing":false,"artwork":"https://x/a.png"})"},
      {R"({"title": "Song", "artwork": "data:image/)" + big + R"("})",
       R"({"title":"Song","playing":false,"artwork":"data:image/)" + big + R"("})"},
      {R"({"title": "Song", "artwork": "data:image/)" + big + R"(y"})", R"({"title":"Song","playing":false})"},
      {R"({"title": "", "playing": true})", std::nullopt},
      {R"({"title": 5})", std::nullopt},
  };
  for (const Case& c : cases) {
    auto input = orvex_json::read(c.input);
    ASSERT_TRUE(input) << c.input;
    std::optional<orvex_desktop_model::MediaNow> media = media_of(*input);
    ASSERT_EQ(media.has_value(), c.media.has_value()) << c.input.substr(0, 80);
    if (media) EXPECT_EQ(orvex_json::to_json(*media), *c.media) << c.input.substr(0, 80);
  }
}

TEST_F(ActivityTest, PublishedTextsAreRedactedWhileTheRecordKeepsThemForAReplay) {
  auto app = std::make_shared<orvex_testing::RecordingApp>();
  env_->fake_host->set_app(app);
  env_->on_windows_of_app = [](std::string_view id) {
    return id == "notes" ? std::vector<std::string>{"w1", "w2"} : std::vector<std::string>{};
  };
  app->answer(false);  // a window that cannot take it does not stop the next
  public_mode_ = true;
  set_status(*env_, "notes", "with Alice");
  ASSERT_EQ(app->pushes().size(), 2u);
  EXPECT_EQ(app->pushes()[0].webview_label, "wm-frame-w1");
  EXPECT_EQ(app->pushes()[1].webview_label, "wm-frame-w2");
  EXPECT_EQ(app->pushes()[1].event, "wm://event");
  EXPECT_EQ(app->pushes()[1].payload_json, R"({"event":"app.activity","appId":"notes","busy":false,"status":"•••"})");
  (void)published();

  public_mode_ = false;
  set_status(*env_, "mail", "quiet");
  replay_all_activity(*env_);
  EXPECT_EQ(published(), (std::vector<std::string>{
                             R"({"event":"app.activity","appId":"mail","busy":false,"status":"quiet"})",
                             R"({"event":"app.activity","appId":"mail","busy":false,"status":"quiet"})",
                             R"({"event":"app.activity","appId":"notes","busy":false,"status":"with Alice"})"}));
}

TEST_F(ActivityTest, AWindowsReplayPublishesItsPackagesRecordAndItsAgentCard) {
  env_->on_window = [](std::string_view id) -> std::optional<orvex_desktop_model::WindowInfo> {
    orvex_desktop_model::WindowInfo w;
    w.id = std::string(id);
    if (id == "w1") w.app_id = "notes";
    if (id == "none") return std::nullopt;
    return w;
  };
  replay_activity(*env_, "w1");  // no record yet: only the card
  set_status(*env_, "notes", "kept after a stop");
  (void)published();
  replay_activity(*env_, "w1");
  replay_activity(*env_, "b1");  // shows no package
  replay_activity(*env_, "none");
  EXPECT_EQ(published(), std::vector<std::string>{
                             R"({"event":"app.activity","appId":"notes","busy":false,"status":"kept after a stop"})"});
  const std::vector<std::string> calls = env_->calls_seen();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "replay_card w1"), 2);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "replay_card b1"), 0);
}

}  // namespace
}  // namespace orvex_apps
