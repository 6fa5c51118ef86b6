// A package's annotations end to end on the real program: `orvex-desktop` (headless, its own HOME)
// with one package that files an annotation on a resource of its own. Resolved by the person
// through `annotations.resolve` over the port, the package hears the change through its
// `onAnnotations` hook, and its next command reports what it heard; once a window of the package
// shows the resource, the canvas finds it through the window and the next change names it, until
// the window is closed.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/launch.h"
#include "desktop/apps/testing/packages/package.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

namespace fs = std::filesystem;
using orvex_json::Value;

constexpr std::string_view kEntry = R"(const heard = [];
app.define({
  onOpen: ({ windowId }) => { app.annotations.setResource(windowId, "doc"); },
  onAnnotations: (change) => { heard.push(change); },
  commands: {
    file: async () => app.annotations.add({ resource: "doc", text: "check the totals" }),
    heard: async () => ({ heard, listed: app.annotations.list().map((a) => a.status) }),
  },
});)";

TEST(PackageAnnotationsProgram, APersonsResolveReachesThePackageThatFiledTheAnnotation) {
  orvex_testing::TempDir dir("orvex-annotations-package");
  const fs::path apps = dir.path() / "apps";
  const fs::path profile = dir.path() / "home" / ".orvex-desktop";
  const auto written = orvex_testing::packages::write(
      apps, "notes", kEntry,
      orvex_json::read(R"({"name": "Notes", "ui": "ui/index.html", "annotations": true,)"
                       R"( "commands": {"file": {}, "heard": {}}})")
          ->as_object());
  ASSERT_TRUE(written) << written.error().message;
  orvex_testing::write_file(written->folder / "ui" / "index.html", "<!doctype html><title>notes</title>");
  orvex_testing::write_file(profile / "settings.json", "{}");
  orvex_testing::Launch launch(ORVEX_DESKTOP_BINARY, dir.path() / "home",
                               orvex_testing::LaunchOptions{.env = {{"VAVOVEZ_ER_APPS_DIR", apps.string()}}});
  const std::optional<int> opened = launch.port();
  ASSERT_TRUE(opened.has_value()) << launch.err();
  const auto port = static_cast<std::uint16_t>(*opened);

  const Value filed = orvex_testing::command_result(port, "apps.notes.file", "{}");
  ASSERT_NE(filed.string_at("id"), nullptr) << orvex_json::to_string(filed) << launch.err();
  EXPECT_EQ(*filed.string_at("resource"), "app:notes:doc");
  EXPECT_EQ(*filed.string_at("key"), "doc");
  EXPECT_EQ(*filed.string_at("status"), "open");
  const std::string id = *filed.string_at("id");
  EXPECT_NE(orvex_testing::read_file(profile / "annotations" / "store.json").find(id), std::string::npos);

  // Its own call told the package nothing.
  EXPECT_EQ(orvex_json::to_string(orvex_testing::command_result(port, "apps.notes.heard", "{}")),
            R"({"heard":[],"listed":["open"]})");

  const Value resolved = orvex_testing::command_result(port, "annotations.resolve", R"({"id": ")" + id + R"("})");
  EXPECT_EQ(orvex_json::to_string(*resolved.find("status")), R"("resolved")") << orvex_json::to_string(resolved);

  std::string heard;
  EXPECT_TRUE(orvex_testing::eventually([&] {
    heard = orvex_json::to_string(orvex_testing::command_result(port, "apps.notes.heard", "{}"));
    return heard.find("resolved\"") != std::string::npos && heard.find("\"heard\":[]") == std::string::npos;
  })) << heard << launch.err();
  EXPECT_EQ(heard,
            R"({"heard":[{"resource":"app:notes:doc","key":"doc","reason":"resolved","windowIds":[]}],)"
            R"("listed":["resolved"]})");

  // A window of the package that shows the resource: the canvas finds the resource through it, and
  // the next change names it.
  const Value window = orvex_testing::command_result(port, "app.open", R"({"appId": "notes"})");
  const std::string window_id = window.string_at("windowId") != nullptr ? *window.string_at("windowId") : "";
  ASSERT_FALSE(window_id.empty()) << orvex_json::to_string(window) << launch.err();
  const std::string by_window = R"({"windowId": ")" + window_id + R"("})";
  std::string listed;
  EXPECT_TRUE(orvex_testing::eventually([&] {
    listed = orvex_json::to_string(orvex_testing::command(port, "annotations.list", by_window));
    return listed.find(R"("resource":"app:notes:doc")") != std::string::npos;
  })) << listed;
  (void)orvex_testing::command_result(port, "annotations.resolve", R"({"id": ")" + id + R"(", "reopen": true})");
  EXPECT_TRUE(orvex_testing::eventually([&] {
    heard = orvex_json::to_string(orvex_testing::command_result(port, "apps.notes.heard", "{}"));
    return heard.find(R"("reason":"reopened","windowIds":[")" + window_id + R"("])") != std::string::npos;
  })) << heard;

  // Closed, the window is forgotten: the next change names no window.
  (void)orvex_testing::command(port, "window.close", by_window);
  EXPECT_TRUE(orvex_testing::eventually([&] {
    return orvex_json::to_string(orvex_testing::command(port, "window.list", "{}")).find(window_id) ==
           std::string::npos;
  }));
  (void)orvex_testing::command_result(port, "annotations.resolve", R"({"id": ")" + id + R"("})");
  EXPECT_TRUE(orvex_testing::eventually([&] {
    heard = orvex_json::to_string(orvex_testing::command_result(port, "apps.notes.heard", "{}"));
    return heard.find(R"("reason":"resolved","windowIds":[]}],"listed")") != std::string::npos;
  })) << heard;
}

}  // namespace
