// The headless page's commands on a real core with the real Chromium: what cdp.goto takes, and
// where a screenshot shows (the viewer named, the first viewer, none) after its file is written.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "desktop/shell/core/tests/core_commands.h"
#include "desktop/windows/windows.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/read.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "libs/testing/nginx.h"

namespace orvex_desktop::api {
namespace {

using orvex_windows::windows::WindowKind;

class CdpCommandsTest : public testing::CoreCommandsTest {
 protected:
  // The page's profile and screenshots go to this test's own temp folder.
  CdpCommandsTest()
      : CoreCommandsTest("orvex-cdp-commands", [](const testing::TempProfile& profile) {
          std::filesystem::create_directories(tmp_of(profile));
          return orvex_testing::SetEnv::Values{{"TMPDIR", tmp_of(profile).string()}};
        }) {}

  static std::filesystem::path tmp_of(const testing::TempProfile& profile) { return profile.dir.path() / "tmp"; }
  std::filesystem::path tmp() const { return tmp_of(profile_); }

  int screenshots() const {
    int files = 0;
    if (!std::filesystem::exists(tmp() / "orvex-desktop")) return 0;
    for (const auto& entry : std::filesystem::directory_iterator(tmp() / "orvex-desktop")) {
      files += entry.path().filename().string().starts_with("cdp-") ? 1 : 0;
    }
    return files;
  }
};

TEST_F(CdpCommandsTest, GotoTakesOnlyWebPagesAndTheBlankPage) {
  orvex_testing::Nginx nginx;
  orvex_testing::write_file(nginx.root() / "p.html", std::string("<!doctype html><title>t</title><p id=x>hi</p>"));
  for (const char* url : {"file:///etc/passwd", "chrome://version", "javascript:alert(1)", "view-source:http://a/"}) {
    EXPECT_TRUE(run("cdp.goto", R"({"url": )" + orvex_json::quoted(url) + "}").starts_with("invalid_args: cdp.goto takes"))
        << url;
  }
  EXPECT_TRUE(run("cdp.goto", "{}").starts_with("invalid_args: missing field `url`"));
  EXPECT_EQ(run("cdp.goto", R"({"url": "about:blank"})"), R"({"url":"about:blank"})");
  EXPECT_EQ(run("cdp.goto", R"({"url": )" + orvex_json::quoted(nginx.url("/p.html")) + "}"),
            R"({"url":")" + nginx.url("/p.html") + R"("})");
  EXPECT_EQ(run("cdp.queryDom", R"({"selector": "#x"})"), R"({"nodes":[{"tag":"p","text":"hi","attrs":{"id":"x"}}]})");
  EXPECT_EQ(run("cdp.evalJs", R"({"script": "document.title"})"), R"({"value":"t"})");
  EXPECT_TRUE(run("cdp.content", R"({"ignored": 1})").starts_with(R"({"content":"<!DOCTYPE html><html><head><title>t)"));
}

// A task's page is checked for the task: without a run whose policy names this machine it reaches
// no address of it; the person's next call reaches the same page.
TEST_F(CdpCommandsTest, APageOfThisMachineLoadsForThePersonAndNotForATask) {
  orvex_testing::Nginx nginx;
  orvex_testing::write_file(nginx.root() / "p.html", std::string("<!doctype html><title>here</title>"));
  const std::string go = R"({"url": )" + orvex_json::quoted(nginx.url("/p.html")) + "}";
  const orvex_wm_types::caller::Caller task = orvex_wm_types::caller::Caller::Task{"t1"};
  (void)run("cdp.content", "{}", task);
  EXPECT_EQ(run("cdp.goto", go, task), "cdp_error: goto failed: net::ERR_BLOCKED_BY_CLIENT");
  EXPECT_TRUE(nginx.access_log().empty());
  EXPECT_EQ(run("cdp.goto", go), R"({"url":")" + nginx.url("/p.html") + R"("})");
  EXPECT_EQ(run("cdp.evalJs", R"({"script": "document.title"})"), R"({"value":"here"})");
}

TEST_F(CdpCommandsTest, AScreenshotShowsInTheViewerNamedOrTheFirstOrNone) {
  const auto answer = [&](std::string_view args) { return orvex_json::read(run("cdp.screenshot", args)); };
  const auto path_of = [](const std::expected<orvex_json::Value, orvex_json::Error>& got) {
    return got && got->string_at("path") ? *got->string_at("path") : std::string("no path");
  };

  const auto none = answer("{}");
  ASSERT_TRUE(none && none->find("windowId")) << run("cdp.screenshot");
  EXPECT_TRUE(none->find("windowId")->is_null());
  EXPECT_TRUE(std::filesystem::exists(path_of(none)));

  add_window("b1", WindowKind::Browser);
  add_window("v1", WindowKind::Viewer);
  add_window("v2", WindowKind::Viewer);
  const auto first = answer("{}");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first->string_at("windowId"), "v1");
  const auto named = answer(R"({"windowId": "v2"})");
  ASSERT_TRUE(named);
  EXPECT_EQ(*named->string_at("windowId"), "v2");
  EXPECT_NE(path_of(first), path_of(named));

  // A window that is not a viewer refuses, after the file was written.
  const int before = screenshots();
  EXPECT_EQ(run("cdp.screenshot", R"({"windowId": "b1"})"), "invalid_args: window b1 is not a viewer window");
  EXPECT_EQ(screenshots(), before + 1);
}

}  // namespace
}  // namespace orvex_desktop::api
