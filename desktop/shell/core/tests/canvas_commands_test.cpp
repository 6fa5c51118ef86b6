// The canvas's commands and windows-port verbs as the dispatcher and the wiring answer them, on a
// real core in a temporary profile with records put straight into its window registry: a window
// folded into a card and back, pinned to every workspace and re-homed, and a workspace background
// set from a picture, answered as a "wmbg://" address and refused to scripts for other files, and
// its file served to the desktop's own views through the native views' "wmbg" handler.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/shell/core/core.h"
#include "desktop/shell/core/tests/core_commands.h"
#include "desktop/windows/seams.h"
#include "desktop/windows/windows.h"
#include "desktop/workspaces/creation.h"
#include "desktop/native-views/testing/fake_native_views.h"
#include "libs/testing/files.h"

namespace orvex_desktop::api {
namespace {

using orvex_desktop_model::WindowKind;
using orvex_wm_types::caller::Caller;

class CanvasCommandsTest : public testing::CoreCommandsTest {
 protected:
  CanvasCommandsTest() : CoreCommandsTest("orvex-canvas-commands") {}

  void add(std::string id, WindowKind kind, std::optional<std::string> workspace = std::nullopt) {
    add_window(std::move(id), kind, std::move(workspace));
  }
  orvex_desktop_model::WindowInfo record(const char* id) {
    auto* registry = orvex_host::host::state<std::shared_ptr<orvex_windows::windows::WindowRegistry>>(*core_);
    return *(*registry)->lock()->find(id);
  }
  std::string port(std::string_view verb, std::string_view args) {
    auto answered = core_->windows()->dispatch(*core_, Caller::System{}, verb, orvex_testing::json(args));
    return answered ? text_of(*answered) : "not handled";
  }
};

TEST_F(CanvasCommandsTest, WindowsFoldIntoCardsAndPinToEveryWorkspace) {
  add("p1", WindowKind::Browser, "ws-a");
  add("p2", WindowKind::Viewer, "ws-a");
  add("p3", WindowKind::Terminal, "ws-a");

  EXPECT_EQ(run("window.gadget", R"({"windowId": "p1", "on": true})"), R"({"windowId":"p1","gadget":true})");
  EXPECT_LT(record("p1").rect.width, 640);
  EXPECT_EQ(port("gadget.set", R"({"windowId": "p1", "on": false})"), "false");
  EXPECT_EQ(record("p1").rect.width, 640);
  EXPECT_EQ(port("gadget.set", R"({"windowId": "p9"})"), "not_found: no window p9");

  EXPECT_EQ(run("window.sticky", R"({"windowId": "p2", "on": true})"), R"({"windowId":"p2","sticky":true,"workspaceId":"ws-a"})");
  EXPECT_TRUE(record("p2").sticky);
  EXPECT_TRUE(run("window.sticky", R"({"windowId": "p3", "on": true})").starts_with("invalid_args: "))
      << "a terminal stays where it is";
  EXPECT_EQ(port("sticky.set", R"({"windowId": "p2", "on": "yes"})").substr(0, 13), "invalid_args:");
  // The pinned window leaves the home that is going away; the others stay where they are.
  EXPECT_EQ(port("sticky.rehome", R"({"workspaceId": "ws-a"})"), R"(["p2"])");
  EXPECT_NE(record("p2").workspace_id, std::optional<std::string>("ws-a"));
  EXPECT_EQ(record("p3").workspace_id, std::optional<std::string>("ws-a"));
}

// Focus mode folds the other windows into cards beside the focused one and brings them back.
TEST_F(CanvasCommandsTest, FocusModeFoldsTheOthersAndRestoresThem) {
  add("p1", WindowKind::Browser);
  add("p2", WindowKind::Browser);
  EXPECT_EQ(run("window.focusMode", R"({"on": "yes"})"), R"(invalid_args: on is true, false or left out, not "yes")");
  EXPECT_EQ(run("window.focus", R"({"windowId": "p1"})").substr(0, 1), "{");
  const std::string on = run("window.focusMode", R"({"on": true})");
  EXPECT_NE(on.find(R"("folded":["p2"])"), std::string::npos) << on;
  EXPECT_LT(record("p2").rect.width, 640);
  const std::string off = run("window.focusMode", R"({"on": false})");
  EXPECT_NE(off.find("p2"), std::string::npos) << off;
  EXPECT_EQ(record("p2").rect.width, 640);
}

TEST_F(CanvasCommandsTest, ABackgroundIsShownByItsAddressAndScriptsMayNameOnlyPicturesAndVideos) {
  orvex_testing::TempDir files("orvex-canvas-backgrounds");
  std::filesystem::create_directory(files.path() / "project");
  auto made = orvex_workspaces::workspaces::create(*core_, std::string("Project"),
                                                   (files.path() / "project").string(), std::nullopt, std::nullopt);
  ASSERT_TRUE(made.has_value()) << made.error().message;
  orvex_testing::write_file(files.path() / "sky.png", "not really a picture");
  orvex_testing::write_file(files.path() / "secret.txt", "a private note");

  const std::string refused =
      run("background.set", R"({"source": ")" + (files.path() / "secret.txt").string() + R"(", "kind": "image"})",
          Caller::Task{"7"});
  EXPECT_TRUE(refused.starts_with("forbidden: ")) << refused;
  EXPECT_EQ(run("background.playback", R"({"url": "wmbg://x/1", "state": "playing"})", Caller::External{}),
            "forbidden: background.playback is the UI's own");

  const std::string set = run("background.set", R"({"source": ")" + (files.path() / "sky.png").string() + R"("})");
  EXPECT_EQ(set.substr(0, 1), "{") << set;
  const std::string got = run("background.get");
  EXPECT_NE(got.find("\"wmbg://"), std::string::npos) << got;
  // What the canvas shows, through the wiring's slot of the window manager.
  auto* leaves = orvex_host::host::state<orvex_windows::seams::Leaves>(*core_);
  ASSERT_TRUE(leaves != nullptr && leaves->implementer != nullptr);
  const auto shown = leaves->implementer->background(*core_);
  ASSERT_TRUE(shown.has_value());
  EXPECT_TRUE(shown->url.starts_with("wmbg://")) << shown->url;
}

// The whole body of a scheme answer, read as the web view would; the reader's error otherwise.
std::expected<std::string, std::string> drain(const orvex_native_views::SchemeResponse& response) {
  std::string all;
  if (!response.body) return all;
  for (;;) {
    std::expected<std::string, std::string> next = response.body();
    if (!next) return next;
    if (next->empty()) return all;
    all += *next;
  }
}

TEST_F(CanvasCommandsTest, TheViewsHandlerServesTheBackgroundFileToTheDesktopsOwnViewsOnly) {
  orvex_testing::TempDir files("orvex-canvas-serve");
  std::string content;
  for (int i = 0; i < 1000; ++i) content += static_cast<char>('a' + i % 26);
  orvex_testing::write_file(files.path() / "sky.png", content);
  const std::string set =
      run("background.set", R"({"source": ")" + (files.path() / "sky.png").string() + R"(", "global": true})");
  ASSERT_EQ(set, R"({"set":true,"global":true})");
  auto* leaves = orvex_host::host::state<orvex_windows::seams::Leaves>(*core_);
  ASSERT_TRUE(leaves != nullptr && leaves->implementer != nullptr);
  const auto shown = leaves->implementer->background(*core_);
  ASSERT_TRUE(shown.has_value());

  auto views = std::make_shared<orvex_testing::FakeNativeViews>();
  core_->set_native_views(views);
  const struct {
    const char* name;
    std::string label;
    std::optional<std::string> range;
    std::uint16_t status;
    std::string body;
    std::optional<std::string> content_range;
  } cases[] = {
      {"a range", "host-ui", "bytes=990-2000", 206, content.substr(990), "bytes 990-999/1000"},
      {"the whole file", "host-ui", std::nullopt, 200, content, std::nullopt},
      {"browser content", "wm-content-7", "bytes=0-9", 404, "not found", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto answered = views->request_background({shown->url, c.range, c.label});
    ASSERT_TRUE(answered.has_value()) << c.name;
    EXPECT_EQ(answered->status, c.status) << c.name;
    const auto body = drain(*answered);
    ASSERT_TRUE(body.has_value()) << c.name << ": " << body.error();
    EXPECT_EQ(*body, c.body) << c.name;
    EXPECT_EQ(answered->length, c.body.size()) << c.name;
    if (c.status != 404) EXPECT_EQ(answered->content_type, "image/png") << c.name;
    std::optional<std::string> content_range;
    for (const auto& [name, value] : answered->headers) {
      if (name == "Content-Range") content_range = value;
    }
    EXPECT_EQ(content_range, c.content_range) << c.name;
  }
}

}  // namespace
}  // namespace orvex_desktop::api
