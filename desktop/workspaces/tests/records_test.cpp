// Workspace records and queries on a real settings file in a temp folder: listing and lookups,
// the primary-folder match, "~/" expansion, trust, the one-shot latch and the listing commands.
#include "desktop/workspaces/records.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "desktop/workspaces/latch.h"
#include "desktop/workspaces/queries.h"
#include "desktop/workspaces/tests/world.h"
#include "libs/platform/json/write.h"
#include "libs/testing/json.h"

namespace {

namespace ws = orvex_workspaces::workspaces;
using orvex_json::Value;
using orvex_workspaces::testing::source;
using orvex_workspaces::testing::workspace;
using orvex_workspaces::testing::World;

TEST(WorkspaceRecords, ListGetAndTheActiveIdReadTheSettingsAsStored) {
  World w;
  w.seed({workspace("ws-1", "One"), workspace("ws-10", "Ten")}, "ws-7");
  const auto listed = ws::list(w.host());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1].id, "ws-10");
  EXPECT_EQ(ws::get(w.host(), "ws-10")->name, "Ten");
  EXPECT_EQ(ws::get(w.host(), "ws-"), std::nullopt) << "ids match exactly";
  EXPECT_EQ(ws::get(w.host(), "WS-1"), std::nullopt);
  EXPECT_EQ(ws::active_id(w.host()), "ws-7") << "an active id naming no workspace is answered as stored";
}

TEST(WorkspaceRecords, ThePrimaryFolderMatchesThroughLinksAndDotsAndFallsBackToItsText) {
  World w;
  const auto real = w.folder("real");
  const auto other = w.folder("other");
  std::filesystem::create_directory_symlink(real, w.root() / "link");
  const std::string gone = (w.root() / "gone" / "project").string();
  w.seed({
      workspace("ws-1", "No sources"),
      workspace("ws-2", "Flagged second", {source(other.string()), source(real.string(), true)}),
      workspace("ws-3", "Gone", {source(gone, true)}),
      workspace("ws-4", "Other", {source(other.string(), true)}),
  });
  struct Case {
    std::string path;
    std::optional<std::string> found;
  };
  const std::vector<Case> cases = {
      {real.string(), "ws-2"},
      {(w.root() / "link").string(), "ws-2"},
      {(real / ".").string(), "ws-2"},
      {real.string() + "/", "ws-2"},
      {(real / ".." / "real").string(), "ws-2"},
      {other.string(), "ws-4"},
      {gone, "ws-3"},
      {gone + "/", std::nullopt},  // a folder that no longer exists matches by its text only
      {(w.root() / "nowhere").string(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto found = ws::by_primary_path(w.host(), c.path);
    EXPECT_EQ(found ? std::optional<std::string>(found->id) : std::nullopt, c.found);
  }
}

TEST(WorkspaceRecords, ExpandReplacesOnlyALeadingTildeSlash) {
  orvex_testing::SavedEnv env({"HOME"});
  struct Case {
    std::optional<const char*> home;
    const char* typed;
    const char* expanded;
  };
  const std::vector<Case> cases = {
      {"/home/p", "~/code/x", "/home/p/code/x"},
      {"/home/p", "~/", "/home/p/"},
      {"/home/p", "~", "~"},
      {"/home/p", "~bob/code", "~bob/code"},
      {"/home/p", "/srv/~/x", "/srv/~/x"},
      {"/home/p", "code/~/x", "code/~/x"},
      {std::nullopt, "~/code", "./code"},
      {std::nullopt, "~", "~"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    if (c.home) {
      ::setenv("HOME", *c.home, 1);
    } else {
      ::unsetenv("HOME");
    }
    EXPECT_EQ(ws::expand(c.typed), c.expanded);
  }
}

TEST(WorkspaceRecords, TrustIsSavedForTheWorkspaceAndAnUnknownIdIsNoError) {
  World w;
  w.seed({workspace("ws-1", "One"), workspace("ws-2", "Two")});
  ASSERT_TRUE(ws::trust::grant(w.host(), "ws-2"));
  auto saved = w.saved_workspaces();
  EXPECT_FALSE(saved[0].folder_trusted);
  EXPECT_TRUE(saved[1].folder_trusted);
  EXPECT_NE(w.file_text().find("\"folderTrusted\": true"), std::string::npos);

  EXPECT_TRUE(ws::trust::grant(w.host(), "ws-9"));
  EXPECT_EQ(w.saved_workspaces(), saved);

  w.break_saves();
  auto failed = ws::trust::grant(w.host(), "ws-1");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "internal");
  EXPECT_FALSE(ws::get(w.host(), "ws-1")->folder_trusted) << "a failed save publishes nothing";
}

TEST(WorkspaceLatch, OpensOnceForEveryWaiter) {
  orvex_workspaces::latch::Latch latch;
  EXPECT_FALSE(latch.is_open());
  EXPECT_FALSE(latch.wait_for(std::chrono::milliseconds(5))) << "nobody opens it";

  std::vector<std::thread> waiters;
  std::atomic<int> opened{0};
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] { opened += latch.wait_for(std::chrono::minutes(5)) ? 1 : 0; });
  }
  latch.open();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(opened.load(), 4);
  EXPECT_TRUE(latch.is_open());
  EXPECT_TRUE(latch.wait_for(std::chrono::nanoseconds(0))) << "open before the wait";
  latch.open();
  EXPECT_TRUE(latch.is_open());
}

TEST(WorkspaceQueries, TheListAnswersTheWorkspacesAndTheActiveIdAsAnObject) {
  World w;
  auto empty = ws::list_command(w.host());
  ASSERT_TRUE(empty);
  EXPECT_EQ(orvex_json::to_string(*empty), R"({"workspaces":[],"active":null})");
  w.seed({workspace("ws-1", "One", {source("/p", true)})}, "ws-1");
  auto listed = ws::list_command(w.host());
  ASSERT_TRUE(listed);
  EXPECT_EQ(
      orvex_json::to_string(*listed),
      R"({"workspaces":[{"id":"ws-1","name":"One","sources":[{"kind":"local","path":"/p","primary":true}]}],"active":"ws-1"})");
}

TEST(WorkspaceQueries, TheCurrentWorkspaceIsTheActiveOneElseTheFirstMadeActive) {
  World w;
  w.seed({workspace("ws-1", "One"), workspace("ws-2", "Two")}, "ws-2");
  const std::string before = w.file_text();
  auto current = ws::active_or_default(w.host());
  ASSERT_TRUE(current);
  EXPECT_EQ(current->id, "ws-2");
  EXPECT_EQ(w.file_text(), before) << "nothing to save";

  w.seed({workspace("ws-1", "One"), workspace("ws-2", "Two")}, "ws-5");
  auto first = ws::current_command(w.host());
  ASSERT_TRUE(first);
  EXPECT_EQ(*first->string_at("id"), "ws-1");
  EXPECT_EQ(w.saved_active(), "ws-1");

  w.seed({workspace("ws-1", "One")}, "ws-5");
  w.break_saves();
  auto failed = ws::active_or_default(w.host());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "internal");
}

// Any caller may read the settings document, so no key may ride along: the legacy search keys and
// an MCP server's auth answer "(set)", a key echoed in any other text is masked, and the rest of
// the document is as stored.
TEST(WorkspaceQueries, TheSettingsDocumentCarriesNoSecret) {
  World w;
  w.seed({workspace("ws-1", "One")}, "ws-1");
  const std::string legacy = "legacy-search-key-0123456789";
  const std::string brave = "BSAbraveKey0123456789abcdef";
  const std::string token = "sk-proj-0123456789abcdefghijklmnop";
  ASSERT_TRUE(w.store().update([&](orvex_settings::settings::Settings& s) {
    s.search.keys["brave"] = brave;
    s.search.api_key = legacy;
    s.search.instance_url = "https://search.example/?key=" + legacy;
    namespace mcp = orvex_settings::mcp;
    s.mcp.servers.push_back(mcp::McpServer{.id = "docs", .name = "Docs " + token,
                                           .transport = {mcp::HttpTransport{"https://mcp.example/?t=" + token}},
                                           .auth = {mcp::BearerAuth{}},
                                           .access = {}});
    s.mcp.servers.push_back(mcp::McpServer{.id = "open",
                                           .name = {},
                                           .transport = {mcp::HttpTransport{"https://open.example/"}},
                                           .auth = {},
                                           .access = {}});
  }));
  auto answered = ws::settings_command(w.host());
  ASSERT_TRUE(answered);
  const std::string text = orvex_json::to_string(*answered);
  for (const std::string& secret : {legacy, brave, token}) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  const Value& search = *answered->find("search");
  EXPECT_EQ(*search.find("keys"), orvex_testing::json(R"j({"brave":"(set)"})j"));
  EXPECT_EQ(*search.find("apiKey"), Value("(set)"));
  EXPECT_EQ(*search.find("instanceUrl"), Value("https://search.example/?key=[redacted key]"));
  const auto& servers = answered->find("mcp")->find("servers")->as_array();
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(*servers[0].find("auth"), Value("(set)"));
  EXPECT_EQ(*servers[1].find("auth"), orvex_testing::json(R"({"kind":"none"})")) << "no secret to mask";
  EXPECT_EQ(*servers[1].find("transport"), orvex_testing::json(R"({"kind":"http","url":"https://open.example/"})"));
  EXPECT_EQ(*answered->find("activeWorkspace"), Value("ws-1"));
}

}  // namespace
