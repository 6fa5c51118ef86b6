// A coding agent's tools on the real program: the agent package "claude" (a fixture) opens in the
// active workspace, and the MCP SDK's client, holding the package's hook token, speaks for that
// agent at /mcp/claude/<agent>. It lists the tools, creates a package in the workspace folder on
// the person's card (answered "session" over the port), creates it again without a card, commits
// in it, links a folder outside the workspace on the folder card, runs a package's command as its
// tool and reads an nginx page through a browser window of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <set>
#include <atomic>
#include <chrono>
#include <vector>

#include "desktop/settings/store.h"
#include "desktop/shell/startup/tests/window_fixture.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/nginx.h"
#include "desktop/apps/testing/packages/fixtures.h"
#include "libs/testing/programs.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

namespace fs = std::filesystem;
using orvex_json::Value;
using orvex_startup_testing::kWindowDeadline;
using orvex_startup_testing::result_of;
using orvex_startup_testing::text_at;

std::string q(std::string_view text) { return orvex_json::quoted(text); }

class McpToolsProgramTest : public orvex_startup_testing::PortProgramTest {
 protected:
  McpToolsProgramTest() : PortProgramTest("orvex-mcp-tools-program") { mark_test_profile(); }

  fs::path apps() const { return dir_.path() / "apps"; }
  fs::path work() const { return dir_.path() / "work"; }

  // One workspace, active, whose folder is work(); the agent package may use a terminal.
  void save_settings() {
    auto store = orvex_settings::settings::SettingsStore::empty(home() / ".orvex-desktop" / "settings.json");
    auto saved = store->update([&](orvex_settings::settings::Settings& s) {
      orvex_desktop_model::Workspace workspace;
      workspace.id = "ws-1";
      workspace.name = "Work";
      orvex_desktop_model::WorkspaceSource source;
      source.path = work().string();
      source.primary = true;
      workspace.sources.push_back(source);
      s.workspaces = {workspace};
      s.active_workspace = "ws-1";
      s.approved_permissions["claude"] = {"pty"};
    });
    ASSERT_TRUE(saved.has_value()) << saved.error().message;
  }

  // Opens the agent package in the active workspace: its agent's name and the package's hook token.
  void open_agent() {
    const Value opened = ok("app.open", R"({"appId": "claude"})");
    const bool up = orvex_testing::eventually(
        [&] {
          const Value list = result_of(call("window.list"));
          if (const Value* windows = list.find("windows"); windows != nullptr && windows->is_array()) {
            for (const Value& w : windows->as_array()) {
              if (text_at(w, "appId") == "claude" && !text_at(w, "agent").empty()) agent_ = text_at(w, "agent");
            }
          }
          token_ = text_at(result_of(call("apps.claude.status")), "token");
          return !agent_.empty() && !token_.empty();
        },
        kWindowDeadline);
    ASSERT_TRUE(up) << orvex_json::to_string(opened) << " " << orvex_json::to_string(call("window.list"));
  }

  struct Session {
    Value seen;                      // what the client wrote
    std::vector<std::string> cards;  // "<capability> <subject>" of each card, in order
  };
  // The SDK client makes the calls (a JSON array) as the agent while the person answers every
  // card with "session" (and acknowledges every notice).
  Session as_agent(const std::string& calls) {
    std::optional<std::string> out;
    std::atomic<bool> done{false};
    std::thread client([&] {
      out = orvex_testing::run_capture(
          "node " + orvex_testing::shell_quoted(ORVEX_SDK_CALLS) + " " +
          orvex_testing::shell_quoted(std::string(ORVEX_MCP_PEERS) + "/node_modules/@modelcontextprotocol/sdk") + " " +
          orvex_testing::shell_quoted("http://127.0.0.1:" + std::to_string(port_) + "/mcp/claude/" + agent_) + " " +
          orvex_testing::shell_quoted(token_) + " " + orvex_testing::shell_quoted(calls));
      done = true;
    });
    Session session;
    std::set<std::string> answered;
    const bool ended = orvex_testing::eventually(
        [&] {
          const Value listed = result_of(call("security.pending"));
          const Value* pending = listed.find("pending");
          if (pending != nullptr && pending->is_array()) {
            for (const Value& card : pending->as_array()) {
              if (!answered.insert(text_at(card, "id")).second) continue;
              // A notice (the agent's browser window opening) is acknowledged, not counted.
              if (!text_at(card, "capability").starts_with("notice.")) {
                EXPECT_EQ(text_at(card, "requester"), agent_) << orvex_json::to_string(card);
                session.cards.push_back(text_at(card, "capability") + " " + text_at(card, "subject"));
              }
              (void)ok("security.resolve", R"({"id": )" + q(text_at(card, "id")) + R"(, "granted": true, "scope": "session"})");
            }
          }
          return done.load();
        },
        std::chrono::minutes(5));
    EXPECT_TRUE(ended) << "the client did not finish";
    if (!ended) {
      (void)launch_->stop();  // which ends the calls still waiting
      launch_.reset();
    }
    client.join();
    if (!ended) return session;
    EXPECT_TRUE(out) << "the SDK client did not run";
    if (out) {
      auto seen = orvex_json::read(*out);
      EXPECT_TRUE(seen) << *out << launch_->err();
      if (seen) session.seen = std::move(*seen);
    }
    return session;
  }

  // The i-th result: its last text, "error: " first when it is an error.
  static std::string text(const Session& session, std::size_t i) {
    const Value* results = session.seen.find("results");
    if (results == nullptr || !results->is_array() || i >= results->as_array().size()) return "missing";
    const Value& result = results->as_array()[i];
    const Value* failed = result.find("isError");
    const auto& content = result.find("content")->as_array();
    return (failed != nullptr && failed->as_bool() ? "error: " : "") + text_at(content[content.size() - 1], "text");
  }
  // The kinds of the i-th result's content items.
  static std::vector<std::string> kinds(const Session& session, std::size_t i) {
    std::vector<std::string> out;
    const Value* results = session.seen.find("results");
    if (results == nullptr || !results->is_array() || i >= results->as_array().size()) return out;
    for (const Value& item : results->as_array()[i].find("content")->as_array()) out.push_back(text_at(item, "type"));
    return out;
  }

  orvex_testing::Nginx nginx_;
  std::string agent_;
  std::string token_;
};

TEST_F(McpToolsProgramTest, AnAgentBuildsAPackageThroughItsToolsOnThePersonsCards) {
  fs::create_directories(work());
  fs::create_directories(dir_.path() / "outside");
  ASSERT_TRUE(orvex_testing::packages::coding_agent(apps(), ORVEX_FAKE_AGENT_CLI));
  ASSERT_TRUE(orvex_testing::packages::notes(apps()));
  ASSERT_TRUE(orvex_testing::packages::write(dir_.path() / "outside", "ext", "app.define({});"));
  orvex_testing::write_file(nginx_.root() / "guide.html",
                            "<!doctype html><title>Guide</title><p>Water the plants on Tuesdays.</p>");
  save_settings();
  ASSERT_TRUE(launch(true, {{"VAVOVEZ_ER_APPS_DIR", apps().string()}}));
  open_agent();

  const fs::path folder = fs::canonical(work());
  const fs::path ext = fs::canonical(dir_.path() / "outside" / "ext");
  const std::string create = R"({"name": "package_create", "arguments": {"id": "tiny", "reason": "asked to"}})";
  const Session session = as_agent(
      "[" + create + "," + create + "," +
      R"({"name": "package_commit", "arguments": {"id": "tiny", "message": "feat: start"}},)" +
      R"({"name": "package_link", "arguments": {"path": )" + q(ext.string()) + "}}," +
      R"({"name": "notes-add", "arguments": {"text": "from the agent"}},)" +
      R"({"name": "browser_open", "arguments": {"url": )" + q(nginx_.url("/guide.html")) +
      R"(, "reason": "to read the guide", "read": "text"}}])");
  // One card for the create, answered "session", none when it comes again; the folder card.
  EXPECT_EQ(session.cards, (std::vector<std::string>{"cmd:app.create tiny in " + (folder / "tiny").string(),
                                                      "agent:packageFolder " + ext.string()}));

  std::vector<std::string> names;
  for (const Value& name : session.seen.find("tools")->as_array()) names.push_back(name.as_string());
  ASSERT_GE(names.size(), 34u);
  EXPECT_EQ(names[0], "browser_open");
  EXPECT_EQ(names[23], "package_docs");
  EXPECT_EQ(names[33], "package_kit");
  EXPECT_NE(std::find(names.begin(), names.end(), "notes-add"), names.end());

  EXPECT_FALSE(text(session, 0).starts_with("error: ")) << text(session, 0);
  EXPECT_TRUE(fs::exists(folder / "tiny" / "manifest.json"));
  EXPECT_TRUE(result_of(call("app.inspect", R"({"appId": "tiny"})")).find("linked")->as_bool());
  EXPECT_TRUE(text(session, 1).contains("tiny")) << "the same create again: " << text(session, 1);
  EXPECT_FALSE(text(session, 2).starts_with("error: ")) << text(session, 2);
  EXPECT_TRUE(text(session, 3).contains(R"("linked": "ext")")) << text(session, 3);
  EXPECT_TRUE(text(session, 4).contains(R"("id")")) << text(session, 4);
  EXPECT_TRUE(text(session, 5).contains("Water the plants on Tuesdays.")) << text(session, 5);
}

// The browser tools on a window of the agent's own: reading by pages, a click and what it changed,
// a picture, the former name of a tool, uploads of a file inside the workspace and refusals of a
// file outside it and of a folder, and the window closed with its lease.
TEST_F(McpToolsProgramTest, AnAgentsBrowserToolsDriveAWindowOfItsOwn) {
  fs::create_directories(work());
  fs::create_directories(dir_.path() / "outside");
  orvex_testing::write_file(work() / "report.txt", "report");
  orvex_testing::write_file(dir_.path() / "outside" / "secret.txt", "secret");
  ASSERT_TRUE(orvex_testing::packages::coding_agent(apps(), ORVEX_FAKE_AGENT_CLI));
  orvex_testing::write_file(nginx_.root() / "form.html", R"(<!doctype html><title>Form</title>
<input id=one type=file style="position:absolute;left:10px;top:10px;width:200px;height:30px">
<button id=go style="position:absolute;left:10px;top:60px;width:200px;height:30px"
  onclick="document.getElementById('said').textContent = 'Clicked once.'">Go</button>
<p id=said style="position:absolute;top:120px">Not clicked.</p>
<script>
  const one = document.getElementById('one');
  one.addEventListener('change', () => { document.title = 'Form: ' + Array.from(one.files).map((f) => f.name).join(', '); });
</script>)");
  save_settings();
  ASSERT_TRUE(launch(true, {{"VAVOVEZ_ER_APPS_DIR", apps().string()}}));
  open_agent();

  const std::string file_in = q((fs::canonical(work()) / "report.txt").string());
  const std::string file_out = q((fs::canonical(dir_.path() / "outside") / "secret.txt").string());
  const std::string lease = R"("leaseId": "$leaseId")";
  const auto act = [&](const std::string& actions) {
    return R"({"name": "browser_act", "arguments": {)" + lease + R"(, "actions": )" + actions +
           R"(, "actionSummary": "test", "then": "text"}})";
  };
  const Session session = as_agent(
      std::string("[") + R"({"name": "browser_open", "arguments": {"url": )" + q(nginx_.url("/form.html")) + R"(, "reason": "a form"}},)" +
      R"({"name": "browser_read", "arguments": {)" + lease + R"(, "mode": "text"}},)" +
      act(R"([{"click": {"x": 50, "y": 75}}])") + "," +
      R"({"name": "browser_snapshot", "arguments": {)" + lease + "}}," +
      R"({"name": "seat_read", "arguments": {)" + lease + R"(, "query": "Go"}},)" +
      act(R"([{"file": {"x": 50, "y": 25}, "paths": [)" + file_out + "]}]") + "," +
      act(R"([{"file": {"x": 50, "y": 25}, "paths": [)" + q(fs::canonical(work()).string()) + "]}]") + "," +
      act(R"([{"file": {"x": 50, "y": 25}, "paths": [)" + file_in + "]}]") + "," +
      R"({"name": "browser_release", "arguments": {)" + lease + R"(, "close": true}}])");

  EXPECT_TRUE(text(session, 0).contains(R"("leaseId": "lease-)")) << text(session, 0);
  EXPECT_TRUE(text(session, 1).contains("Not clicked.")) << text(session, 1);
  EXPECT_TRUE(text(session, 2).contains("Clicked once.")) << text(session, 2);
  EXPECT_EQ(kinds(session, 3), (std::vector<std::string>{"image", "text"}));
  EXPECT_TRUE(text(session, 3).starts_with("The page's picture is the image above.")) << text(session, 3);
  EXPECT_TRUE(text(session, 4).contains("Go")) << text(session, 4);
  EXPECT_TRUE(text(session, 5).starts_with("error: ") && text(session, 5).contains("is outside your folders")) << text(session, 5);
  EXPECT_TRUE(text(session, 6).starts_with("error: ") && text(session, 6).contains("is a folder"))
      << text(session, 6);
  EXPECT_FALSE(text(session, 7).starts_with("error: ")) << text(session, 7);
  EXPECT_FALSE(text(session, 8).starts_with("error: ")) << text(session, 8);
  const Value list = result_of(call("window.list"));
  EXPECT_FALSE(orvex_json::to_string(list).contains("form.html")) << "the window closed with its lease";
  // The upload of the file inside the workspace was the person's to approve, on one card.
  ASSERT_EQ(session.cards.size(), 1u) << (session.cards.empty() ? "none" : session.cards.back());
  EXPECT_TRUE(session.cards[0].contains("report.txt")) << session.cards[0];
}

}  // namespace
