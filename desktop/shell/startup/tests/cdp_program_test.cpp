// The headless page on the real program over its port: a page from nginx, a screenshot shown in
// an open viewer window and then, with none open, in none; and no browser left once the program
// has ended on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "desktop/shell/startup/tests/window_fixture.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/nginx.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

using orvex_json::Value;
using orvex_startup_testing::text_at;

class CdpProgramTest : public orvex_startup_testing::PortProgramTest {
 protected:
  CdpProgramTest() : PortProgramTest("orvex-cdp-program") { mark_test_profile(); }

  // The child of the program that runs the headless page's browser, found by its pipe switch.
  std::optional<pid_t> browser_of(pid_t program) const {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream status(entry.path() / "status");
      std::string line;
      bool child = false;
      while (std::getline(status, line)) {
        if (line.starts_with("PPid:")) child = std::stoi(line.substr(5)) == program;
      }
      if (!child) continue;
      std::ifstream cmdline(entry.path() / "cmdline");
      const std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
      if (args.find("--remote-debugging-pipe") != std::string::npos) return std::stoi(name);
    }
    return std::nullopt;
  }
};

TEST_F(CdpProgramTest, APageAScreenshotInTheViewerAndNoBrowserLeftAfterTheProgram) {
  orvex_testing::Nginx nginx;
  orvex_testing::write_file(nginx.root() / "page.html", std::string("<!doctype html><title>Hello</title><h1>Hi</h1>"));
  const std::filesystem::path tmp = dir_.path() / "tmp";
  std::filesystem::create_directories(tmp);
  ASSERT_TRUE(launch(true, {{"TMPDIR", tmp.string()}}));

  const Value went = ok("cdp.goto", R"({"url": )" + orvex_json::quoted(nginx.url("/page.html")) + "}");
  EXPECT_EQ(text_at(went, "url"), nginx.url("/page.html"));
  EXPECT_EQ(orvex_json::to_string(ok("cdp.evalJs", R"({"script": "document.title"})")), R"({"value":"Hello"})");

  const Value opened = ok("window.open", R"({"kind": "viewer"})");
  const std::string viewer = text_at(opened, "windowId");
  ASSERT_FALSE(viewer.empty()) << orvex_json::to_string(opened);
  const Value shown = ok("cdp.screenshot");
  EXPECT_EQ(text_at(shown, "windowId"), viewer);
  EXPECT_TRUE(text_at(shown, "path").starts_with((tmp / "orvex-desktop" / "cdp-").string())) << orvex_json::to_string(shown);
  EXPECT_TRUE(std::filesystem::exists(text_at(shown, "path")));

  (void)ok("window.close", R"({"windowId": )" + orvex_json::quoted(viewer) + "}");
  const Value alone = ok("cdp.screenshot");
  const Value* none = alone.find("windowId");
  EXPECT_TRUE(none != nullptr && none->is_null()) << orvex_json::to_string(alone);

  const std::optional<pid_t> browser = browser_of(launch_->pid());
  ASSERT_TRUE(browser);
  ASSERT_TRUE(launch_->stop()) << launch_->err();
  launch_.reset();
  EXPECT_TRUE(orvex_testing::eventually([&] { return ::kill(-*browser, 0) != 0 && errno == ESRCH; }))
      << "the browser's process group outlived the program";
}

// Cleaning the program's scratch while its headless page runs leaves the browser's profile: the
// answer lists it as kept, and the page goes on working.
TEST_F(CdpProgramTest, CleaningScratchKeepsTheRunningBrowsersProfile) {
  orvex_testing::Nginx nginx;
  orvex_testing::write_file(nginx.root() / "page.html", std::string("<!doctype html><title>Hello</title>"));
  const std::filesystem::path tmp = dir_.path() / "tmp";
  std::filesystem::create_directories(tmp);
  ASSERT_TRUE(launch(true, {{"TMPDIR", tmp.string()}}));
  (void)ok("cdp.goto", R"({"url": )" + orvex_json::quoted(nginx.url("/page.html")) + "}");
  std::optional<std::filesystem::path> profile;
  for (const auto& entry : std::filesystem::directory_iterator(tmp)) {
    if (entry.path().filename().string().starts_with("orvex-desktop-cdp-")) profile = entry.path();
  }
  ASSERT_TRUE(profile);
  const std::optional<pid_t> browser = browser_of(launch_->pid());
  ASSERT_TRUE(browser);

  const Value cleaned = ok("storage.clean", R"({"ids": ["app-scratch:orvex-desktop-cdp-"]})");
  EXPECT_EQ(orvex_json::to_string(*cleaned.find("removed")), "[]");
  EXPECT_EQ(orvex_json::to_string(*cleaned.find("refused")),
            R"([{"id":"app-scratch:orvex-desktop-cdp-","reason":)" +
                orvex_json::quoted(profile->string() + " is in use by the running process " + std::to_string(*browser) +
                                   " and is kept") +
                "}]");
  EXPECT_TRUE(std::filesystem::is_symlink(*profile / "SingletonLock"));
  EXPECT_EQ(orvex_json::to_string(ok("cdp.evalJs", R"({"script": "document.title"})")), R"({"value":"Hello"})");
}

}  // namespace
