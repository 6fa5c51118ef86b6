// Coding agents end to end on the real program: `orvex-desktop` (headless, its own HOME) with one
// agent package whose windows open in two workspaces, each on its own ticket. Over the command
// port the windows are listed as agents under the friends pool's names, and routing by a ticket
// finds the one agent working on it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/files.h"
#include "libs/testing/launch.h"
#include "libs/testing/packages/package.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

namespace fs = std::filesystem;
using orvex_json::Value;

// Two workspaces, each with an active work item mirrored from a tracker: T-7 and T-70, so that a
// ticket that is a prefix of the other must not match it.
constexpr std::string_view kSettings = R"({
  "workspaces": [
    {"id": "ws-1", "name": "Login", "activeItem": "w1",
     "backlog": [{"id": "w1", "title": "Fix the login", "source": {"extension": "tracker", "externalRef": "T-7"}}]},
    {"id": "ws-2", "name": "Docs", "activeItem": "w2",
     "backlog": [{"id": "w2", "title": "Write the docs", "source": {"extension": "tracker", "externalRef": "T-70"}}]}
  ],
  "activeWorkspace": "ws-1"
})";

// The member `key` of `value`, or null.
const Value& at(const Value& value, std::string_view key) {
  static const Value none;
  const Value* found = value.find(key);
  return found != nullptr ? *found : none;
}

TEST(AgentsProgramTest, AgentWindowsAreListedByTheirPoolNamesAndRoutedByTheirTicket) {
  const orvex_testing::TempDir dir("orvex-agents-program");
  const fs::path apps = dir.path() / "apps";
  ASSERT_TRUE(orvex_testing::packages::write(
      apps, "coder", "app.define({ commands: { status: () => ({ ok: true }) } });",
      orvex_json::read(R"({"name": "Coder", "agent": {}, "ui": "index.html", "commands": {"status": {}}})")
          ->as_object()));
  orvex_testing::write_file(apps / "coder" / "index.html", "<!doctype html><title>coder</title>");
  orvex_testing::write_file(dir.path() / "home" / ".orvex-desktop" / "settings.json", kSettings);
  orvex_testing::Launch launch(ORVEX_DESKTOP_BINARY, dir.path() / "home",
                               orvex_testing::LaunchOptions{.env = {{"VAVOVEZ_ER_APPS_DIR", apps.string()}}});
  const std::optional<int> port = launch.port();
  ASSERT_TRUE(port.has_value()) << launch.err();
  const auto result = [&](std::string_view name, std::string_view args) {
    return orvex_testing::command_result(static_cast<std::uint16_t>(*port), name, args);
  };

  // One agent window in each workspace.
  const Value opened_first = result("app.open", R"({"appId": "coder"})");
  ASSERT_NE(opened_first.string_at("windowId"), nullptr) << orvex_json::to_string(opened_first) << launch.err();
  const std::string first = *opened_first.string_at("windowId");
  ASSERT_FALSE(result("workspace.switch", R"({"id": "ws-2"})").is_null()) << launch.err();
  const Value opened = result("app.open", R"({"appId": "coder"})");
  ASSERT_NE(opened.string_at("windowId"), nullptr) << orvex_json::to_string(opened) << launch.err();
  const std::string second = *opened.string_at("windowId");

  // The list: the two parties of the workbench, the package, then its agents by the first names of
  // the friends pool that sound like no name in use.
  const Value listed = result("agents.list", "{}");
  const Value& agents = at(listed, "agents");
  ASSERT_TRUE(agents.is_array()) << orvex_json::to_string(listed);
  std::string rows;
  for (const Value& row : agents.as_array()) {
    rows += *row.string_at("address") + "/" + *row.string_at("kind");
    if (const std::string* window = row.string_at("windowId")) rows += "@" + *window + "@" + *row.string_at("workspaceId");
    rows += " ";
  }
  EXPECT_EQ(rows, "system/core console/core coder/package milo/instance@" + first + "@ws-1 hugo/instance@" + second +
                      "@ws-2 ")
      << orvex_json::to_string(listed);
  for (const Value& row : agents.as_array()) {
    if (*row.string_at("kind") == "instance") EXPECT_NE(row.find("health"), nullptr) << orvex_json::to_string(row);
  }

  // Routing by ticket: T-70 is the second workspace's, whose one agent is hugo; T-7 is not in T-70.
  const Value routed = result("agents.routing", R"({"ticket": "T-70"})");
  const Value& entries = at(routed, "entries");
  ASSERT_TRUE(entries.is_array() && entries.as_array().size() == 1) << orvex_json::to_string(routed);
  const Value& entry = entries.as_array().front();
  EXPECT_EQ(*entry.string_at("workspaceId"), "ws-2");
  EXPECT_EQ(*entry.string_at("ticket"), "T-70");
  const Value& seated = at(entry, "agents");
  ASSERT_TRUE(seated.is_array() && seated.as_array().size() == 1) << orvex_json::to_string(entry);
  EXPECT_EQ(*seated.as_array().front().string_at("address"), "hugo");
  EXPECT_TRUE(launch.stop()) << launch.err();
}

}  // namespace
