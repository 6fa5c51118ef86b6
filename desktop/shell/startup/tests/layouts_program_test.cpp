// Saved layouts on the real program: the windowed `orvex-desktop` on the test's X display, a
// worktree workspace of a real git repository holding two browser windows on nginx pages; the
// arrangement saved, one window moved away, and the reset putting it back where it was saved; a
// saved package window, which this build cannot open, reported as failed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/shell/startup/tests/window_fixture.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/git_repo.h"
#include "libs/testing/json.h"
#include "libs/testing/launch.h"
#include "libs/testing/nginx.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

namespace fs = std::filesystem;
using orvex_json::Value;
using orvex_startup_testing::kWindowDeadline;
using orvex_startup_testing::number_at;
using orvex_startup_testing::result_of;
using orvex_startup_testing::text_at;

class LayoutsProgramTest : public orvex_startup_testing::PortProgramTest {
 protected:
  LayoutsProgramTest() : PortProgramTest("orvex-layouts") {}

  // Starts the program and waits for the first-run guide, which it then closes.
  void start() {
    ASSERT_TRUE(launch(false));
    std::string guide;
    ASSERT_TRUE(orvex_testing::eventually([&] { return !(guide = first_of_kind("onboarding")).empty(); },
                                          kWindowDeadline))
        << launch_->err() << orvex_json::to_string(windows());
    ok("window.close", R"({"windowId": )" + orvex_json::quoted(guide) + "}");
  }


  // The windows of `window.list`.
  Value windows() const {
    const Value listed = result_of(call("window.list"));
    const Value* found = listed.find("windows");
    return found != nullptr && found->is_array() ? *found : Value(orvex_json::Array());
  }
  std::string first_of_kind(std::string_view kind) const {
    for (const Value& w : windows().as_array()) {
      if (text_at(w, "kind") == kind && text_at(w, "hostId").empty()) return text_at(w, "id");
    }
    return {};
  }
  Value window(std::string_view id) const {
    for (const Value& w : windows().as_array()) {
      if (text_at(w, "id") == id) return w;
    }
    return Value();
  }
  // "x,y,width,height" of a window's rectangle, as whole points.
  std::string rect_of(std::string_view id) const {
    const Value w = window(id);
    const Value* rect = w.find("rect");
    if (rect == nullptr) return {};
    return std::to_string(static_cast<long>(number_at(*rect, "x"))) + "," +
           std::to_string(static_cast<long>(number_at(*rect, "y"))) + "," +
           std::to_string(static_cast<long>(number_at(*rect, "width"))) + "," +
           std::to_string(static_cast<long>(number_at(*rect, "height")));
  }

  orvex_testing::GitSandbox git_;
  orvex_testing::Nginx nginx_;
};

TEST_F(LayoutsProgramTest, AResetPutsAMovedWindowBackWhereTheLayoutSavedIt) {
  orvex_testing::GitRepo repo = git_.init("work");
  repo.commit("src/app.txt", "one\n", "app");
  for (const char* page : {"a", "b"}) {
    orvex_testing::write_file(nginx_.root() / (std::string(page) + ".html"),
                              std::string("<!doctype html><title>") + page + "</title><p>" + page);
  }
  orvex_testing::write_settings_without_disk_floors(home() / ".orvex-desktop" / "settings.json");
  start();
  if (HasFatalFailure()) return;

  const Value created = ok("workspace.create", R"({"folder": )" + orvex_json::quoted(repo.path().string()) +
                                                   R"(, "worktree": "feature/desk"})");
  const std::string workspace = text_at(created, "id");
  ASSERT_FALSE(workspace.empty()) << orvex_json::to_string(created);

  std::string opened[2];
  const char* pages[] = {"/a.html", "/b.html"};
  for (int i = 0; i < 2; ++i) {
    const Value made =
        ok("window.open", R"({"kind": "browser", "url": )" + orvex_json::quoted(nginx_.url(pages[i])) + "}");
    opened[i] = text_at(made, "windowId");
    ASSERT_FALSE(opened[i].empty()) << orvex_json::to_string(made);
  }
  // Both are windows of the new workspace, at a place of their own.
  ASSERT_TRUE(orvex_testing::eventually(
      [&] {
        return text_at(window(opened[0]), "workspaceId") == workspace &&
               text_at(window(opened[1]), "workspaceId") == workspace && !rect_of(opened[0]).empty();
      },
      kWindowDeadline))
      << orvex_json::to_string(windows());
  const std::string saved = rect_of(opened[0]);

  EXPECT_EQ(ok("workspace.saveLayout", R"({"name": " desk "})"),
            orvex_testing::json(R"({"workspace": )" + orvex_json::quoted(workspace) +
                                R"(, "name": "desk", "windows": 2})"));
  const Value listed = ok("workspace.layouts");
  EXPECT_EQ(text_at(listed, "workspace"), workspace);
  const Value* layouts = listed.find("layouts");
  ASSERT_TRUE(layouts != nullptr && layouts->is_array() && layouts->as_array().size() == 1)
      << orvex_json::to_string(listed);
  EXPECT_EQ(text_at(layouts->as_array().front(), "name"), "desk");
  EXPECT_EQ(number_at(layouts->as_array().front(), "windows"), 2);
  // The file in the per-user folder holds it under the workspace.
  const auto file = orvex_json::read(orvex_testing::read_file(home() / ".orvex-desktop" / "layouts.json"));
  ASSERT_TRUE(file.has_value());
  const Value* stored = file->find("workspaces");
  ASSERT_NE(stored, nullptr);
  EXPECT_NE(stored->find(workspace), nullptr) << orvex_json::to_string(*file);

  // The first window moved away, to a place of its own.
  ok("window.move", R"({"windowId": )" + orvex_json::quoted(opened[0]) + R"(, "x": 260, "y": 180})");
  std::string moved;
  ASSERT_TRUE(orvex_testing::eventually([&] { return (moved = rect_of(opened[0])) != saved; }, kWindowDeadline))
      << "still at " << saved;

  const Value reset = ok("workspace.resetLayout", R"({"name": "desk"})");
  EXPECT_EQ(text_at(reset, "workspace"), workspace) << orvex_json::to_string(reset);
  EXPECT_EQ(text_at(reset, "name"), "desk");
  const Value* placed = reset.find("placed");
  ASSERT_TRUE(placed != nullptr && placed->is_array() && placed->as_array().size() == 2)
      << orvex_json::to_string(reset);
  for (const std::string& id : opened) {
    EXPECT_TRUE(std::ranges::find(placed->as_array(), Value(id)) != placed->as_array().end())
        << id << " in " << orvex_json::to_string(reset);
  }
  EXPECT_EQ(reset.find("opened") ? *reset.find("opened") : Value(), orvex_testing::json("[]"));
  EXPECT_EQ(reset.find("failed") ? *reset.find("failed") : Value(), orvex_testing::json("[]"));
  EXPECT_EQ(reset.find("leftAsIs") ? *reset.find("leftAsIs") : Value(), orvex_testing::json("[]"));
  std::string back;
  EXPECT_TRUE(orvex_testing::eventually([&] { return (back = rect_of(opened[0])) == saved; }, kWindowDeadline))
      << "saved at " << saved << ", moved to " << moved << ", now at " << back;

  // A package window that cannot open (no such package is installed) is reported with the
  // package system's answer, and the browser windows are left as they are.
  orvex_testing::write_file(home() / ".orvex-desktop" / "layouts.json",
                            R"({"workspaces": {)" + orvex_json::quoted(workspace) +
                                R"(: {"apps": {"savedAt": "2026-12-29T10:00:00+00:00", "windows": [)"
                                R"({"kind": "app", "rect": {"x": 10, "y": 10, "width": 400, "height": 300}, )"
                                R"("appId": "notes", "role": "lead"}]}}}})");
  Value apps_reset = ok("workspace.resetLayout", R"({"name": "apps"})");
  Value* failed = apps_reset.as_object().find("failed");
  ASSERT_TRUE(failed != nullptr && failed->is_array() && failed->as_array().size() == 1)
      << orvex_json::to_string(apps_reset);
  const std::string reason = text_at(failed->as_array()[0], "reason");
  EXPECT_TRUE(reason.starts_with("cannot read ") && reason.find("/notes/manifest.json") != std::string::npos)
      << reason;
  failed->as_array()[0].as_object().set("reason", Value("-"));
  EXPECT_EQ(apps_reset,
            orvex_testing::json(R"({"workspace": )" + orvex_json::quoted(workspace) +
                                R"(, "name": "apps", "placed": [], "opened": [], "failed": [{"kind": "app", )"
                                R"("appId": "notes", "agent": null, "url": null, "reason": "-"}], "leftAsIs": [)" +
                                orvex_json::quoted(opened[0]) + ", " + orvex_json::quoted(opened[1]) + "]}"));

  // A name never saved is not found.
  const Value missing = call("workspace.resetLayout", R"({"name": "other"})");
  EXPECT_EQ(orvex_json::to_string(missing),
            R"x({"ok":false,"error":{"code":"not_found","message":"no layout named \"other\" for this workspace; )x"
            R"x(save one with wm.workspace.saveLayout()"}})x");
}

}  // namespace
