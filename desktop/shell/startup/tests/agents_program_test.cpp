// Coding agents end to end on the real program: `orvex-desktop` (headless, its own HOME) with one
// agent package whose windows open in two workspaces, each on its own ticket. Over the command
// port the windows are listed as agents under the friends pool's names, and routing by a ticket
// finds the one agent working on it.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shell/startup/tests/window_fixture.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/launch.h"
#include "desktop/apps/testing/packages/package.h"
#include "libs/testing/port_client.h"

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

// The program in a HOME of its own with the two workspaces above and the packages each test writes.
class AgentsProgramTest : public ::testing::Test {
 protected:
  fs::path apps() const { return dir_.path() / "apps"; }
  // Starts the program, headless or (when `windowed`) on the test's display with the test
  // frontend on the isolated test route, where the port may script the program's own pages;
  // false when it opened no command port.
  bool launch(bool windowed = false) {
    const fs::path profile = dir_.path() / "home" / ".orvex-desktop";
    orvex_testing::write_file(profile / "settings.json", kSettings);
    orvex_testing::LaunchOptions options;
    if (windowed) {
      options = orvex_startup_testing::windowed(dir_, true);
      options.env.emplace_back("ORVEX_ISOLATED_TEST_ROUTE", "1");
      orvex_testing::write_file(profile / "isolated-test-profile", "");
    }
    options.env.emplace_back("VAVOVEZ_ER_APPS_DIR", apps().string());
    launch_.emplace(ORVEX_DESKTOP_BINARY, dir_.path() / "home", std::move(options));
    port_ = launch_->port();
    return port_.has_value();
  }
  Value result(std::string_view name, std::string_view args) const {
    return orvex_testing::command_result(static_cast<std::uint16_t>(*port_), name, args);
  }
  std::string err() const { return launch_ ? launch_->err() : std::string(); }
  // Starts the program with the listening agent package "coder" and opens its window: its id.
  void open_coder(std::string& window, bool windowed = false);
  // With the coder's window open, its status reported and its health judged by the watch, a port
  // client that joins then and has been answered once: the events it reads after `step` (given the
  // window), until both the window's "agent.health" and "agent.card" have come.
  void replayed_after(bool windowed, const std::function<void(const std::string& window)>& step,
                      std::string& events);

  orvex_testing::TempDir dir_{"orvex-agents-program"};
  std::optional<orvex_testing::Launch> launch_;
  std::optional<int> port_;
};

TEST_F(AgentsProgramTest, AgentWindowsAreListedByTheirPoolNamesAndRoutedByTheirTicket) {
  const fs::path apps = this->apps();
  ASSERT_TRUE(orvex_testing::packages::write(
      apps, "coder", "app.define({ commands: { status: () => ({ ok: true }) } });",
      orvex_json::read(R"({"name": "Coder", "agent": {}, "ui": "index.html", "commands": {"status": {}}})")
          ->as_object()));
  orvex_testing::write_file(apps / "coder" / "index.html", "<!doctype html><title>coder</title>");
  ASSERT_TRUE(launch()) << err();

  // One agent window in each workspace.
  const Value opened_first = result("app.open", R"({"appId": "coder"})");
  ASSERT_NE(opened_first.string_at("windowId"), nullptr) << orvex_json::to_string(opened_first) << err();
  const std::string first = *opened_first.string_at("windowId");
  ASSERT_FALSE(result("workspace.switch", R"({"id": "ws-2"})").is_null()) << err();
  const Value opened = result("app.open", R"({"appId": "coder"})");
  ASSERT_NE(opened.string_at("windowId"), nullptr) << orvex_json::to_string(opened) << err();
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
  EXPECT_TRUE(launch_->stop()) << err();
}

// An agent package that answers every message it is handed: to whoever sent it, or, when the
// person's side sent it, to the agent its text names. It sends as its own window's agent.
constexpr std::string_view kAnswering = R"(
let me = null;
app.define({
  onOpen: (opened) => { me = opened.agent; },
  onAgentMessage: async (m) => {
    const to = m.from === "external" || m.from === "console" ? m.text : m.from;
    try {
      await wm.agents.sendMessage({ to, text: "and back to you", replyTo: m.id, from: me });
    } catch (error) {
      // A refused answer is the workbench's to tell; the package has nothing more to say.
    }
  },
});
)";

void write_agent_package(const fs::path& apps, std::string_view id, std::string_view code) {
  ASSERT_TRUE(orvex_testing::packages::write(
      apps, std::string(id), std::string(code),
      orvex_json::read(R"({"name": "Agent", "agent": {}, "ui": "index.html"})")->as_object()));
  orvex_testing::write_file(apps / id / "index.html", "<!doctype html><title>agent</title>");
}

// The rows of a list answer under `key`.
const orvex_json::Array& rows_of(const Value& answer, std::string_view key) {
  static const orvex_json::Array none;
  const Value& rows = at(answer, key);
  return rows.is_array() ? rows.as_array() : none;
}

TEST_F(AgentsProgramTest, TwoAgentsAnsweringEachOtherAreStoppedByTheHopBudgetAndTheOperatorReleasesOne) {
  const fs::path apps = this->apps();
  write_agent_package(apps, "ping", kAnswering);
  write_agent_package(apps, "pong", kAnswering);
  write_agent_package(apps, "sink", "app.define({});");
  ASSERT_TRUE(launch()) << err();

  // Mail for a package that is not running waits, and opening it hands all of it over.
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(result("inbox.post", R"({"to": "sink", "body": "waiting"})").is_null());
  const Value sink = result("app.open", R"({"appId": "sink"})");
  EXPECT_EQ(orvex_json::to_string(at(sink, "delivered")), "3") << orvex_json::to_string(sink) << err();

  // One agent window of each; the first is told to talk to the second.
  const Value ping = result("app.open", R"({"appId": "ping"})");
  const Value pong = result("app.open", R"({"appId": "pong"})");
  ASSERT_NE(ping.string_at("windowId"), nullptr) << orvex_json::to_string(ping) << err();
  ASSERT_NE(pong.string_at("windowId"), nullptr) << orvex_json::to_string(pong) << err();
  std::string ping_agent;
  std::string pong_agent;
  for (const Value& row : rows_of(result("agents.list", "{}"), "agents")) {
    const std::string* window = row.string_at("windowId");
    if (window != nullptr && *window == *ping.string_at("windowId")) ping_agent = *row.string_at("address");
    if (window != nullptr && *window == *pong.string_at("windowId")) pong_agent = *row.string_at("address");
  }
  ASSERT_FALSE(ping_agent.empty() || pong_agent.empty()) << err();

  const Value kickoff =
      result("agents.sendMessage", R"({"to": ")" + ping_agent + R"(", "text": ")" + pong_agent + R"("})");
  EXPECT_EQ(orvex_json::to_string(at(kickoff, "status")), R"("handedOver")") << orvex_json::to_string(kickoff);

  // Eight messages go (hops 8 down to 1); the ninth, pong's answer, is refused and parked.
  const auto muted = [&] { return rows_of(result("agents.muted", "{}"), "muted"); };
  ASSERT_TRUE(orvex_testing::eventually([&] { return !muted().empty(); })) << err();
  const orvex_json::Array refused = muted();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(*refused[0].string_at("address"), pong_agent) << orvex_json::to_string(refused[0]);
  EXPECT_EQ(*refused[0].string_at("to"), ping_agent);
  const orvex_json::Array alerts = rows_of(result("inbox.list", R"({"to": "console", "kind": "alert"})"), "events");
  ASSERT_EQ(alerts.size(), 1u) << orvex_json::to_string(result("inbox.list", R"({"to": "console"})"));
  const std::string alert = *alerts[0].string_at("id");
  EXPECT_EQ(*refused[0].string_at("parked"), alert);

  // The operator puts it through once: the sender is no longer muted, and the re-posted message
  // reaches ping with the inbox's next backlog delivery (its sweep runs every 15 s).
  const Value released = result("inbox.release", R"({"id": ")" + alert + R"("})");
  ASSERT_FALSE(released.is_null()) << err();
  const std::string* through = released.string_at("released");
  ASSERT_NE(through, nullptr) << orvex_json::to_string(released);
  EXPECT_TRUE(orvex_testing::eventually([&] {
    const Value event = result("inbox.get", R"({"id": ")" + *through + R"("})");
    // Held by ping's package, or already settled by ping's answer to it.
    const std::string* owner = event.string_at("owner");
    const std::string* state = event.string_at("state");
    return (owner != nullptr && *owner == "app:ping") || (state != nullptr && *state == "done");
  }, std::chrono::seconds(45))) << orvex_json::to_string(result("inbox.get", R"({"id": ")" + *through + R"("})"));
  EXPECT_TRUE(launch_->stop()) << err();
}

// An agent package that answers every message it is handed to "external", the command port, and
// keeps what its sends answered, for its command "sent" to tell.
constexpr std::string_view kReplyingToThePort = R"(
let me = null;
const sent = [];
app.define({
  onOpen: (opened) => { me = opened.agent; },
  onAgentMessage: async (m) => {
    try {
      sent.push(await wm.agents.sendMessage({ to: "external", text: "done", replyTo: m.id, from: me }));
    } catch (error) {
      sent.push(String(error));
    }
  },
  commands: { sent: () => ({ sent }) },
});
)";

// A reply to the command port goes to the person's console inbox, hidden from every port client:
// a port client's listing of that inbox neither shows it nor counts it in its total.
TEST_F(AgentsProgramTest, APortClientsInboxListingCountsOnlyWhatItIsShown) {
  ASSERT_TRUE(orvex_testing::packages::write(
      apps(), "replier", std::string(kReplyingToThePort),
      orvex_json::read(R"({"name": "Replier", "agent": {}, "ui": "index.html", "commands": {"sent": {}}})")
          ->as_object()));
  orvex_testing::write_file(apps() / "replier" / "index.html", "<!doctype html><title>replier</title>");
  ASSERT_TRUE(launch()) << err();
  const Value opened = result("app.open", R"({"appId": "replier"})");
  ASSERT_NE(opened.string_at("windowId"), nullptr) << orvex_json::to_string(opened) << err();
  std::string agent;
  for (const Value& row : rows_of(result("agents.list", "{}"), "agents")) {
    const std::string* window = row.string_at("windowId");
    if (window != nullptr && *window == *opened.string_at("windowId")) agent = *row.string_at("address");
  }
  ASSERT_FALSE(agent.empty()) << err();

  // One message the port may see in the console's inbox, and the agent's reply to the port there.
  ASSERT_FALSE(result("inbox.post", R"({"to": "console", "body": "for everyone"})").is_null()) << err();
  const Value asked = result("agents.sendMessage", R"({"to": ")" + agent + R"(", "text": "tell me"})");
  ASSERT_EQ(orvex_json::to_string(at(asked, "status")), R"("handedOver")") << orvex_json::to_string(asked);
  const auto sent = [&] { return rows_of(result("apps.replier.sent", "{}"), "sent"); };
  ASSERT_TRUE(orvex_testing::eventually([&] { return !sent().empty(); })) << err();
  const Value reply = sent().front();
  ASSERT_TRUE(reply.is_object()) << orvex_json::to_string(reply);
  EXPECT_NE(orvex_json::to_string(reply).find(R"("routed")"), std::string::npos) << orvex_json::to_string(reply);

  const Value listed = result("inbox.list", R"({"to": "console"})");
  const orvex_json::Array& shown = rows_of(listed, "events");
  ASSERT_EQ(shown.size(), 1u) << orvex_json::to_string(listed);
  EXPECT_EQ(*shown.front().string_at("body"), "for everyone") << orvex_json::to_string(listed);
  EXPECT_EQ(orvex_json::to_string(at(listed, "total")), "1") << orvex_json::to_string(listed);
  EXPECT_TRUE(launch_->stop()) << err();
}

// An agent package that keeps the notifications it hears, for its command "heard" to tell.
constexpr std::string_view kListening = R"(
const heard = [];
app.define({
  onRenameAgent: (r) => { heard.push("renameAgent " + r.was + " -> " + r.agent); },
  commands: { heard: () => ({ heard }) },
});
)";

using orvex_testing::read_until;

void AgentsProgramTest::open_coder(std::string& window, bool windowed) {
  ASSERT_TRUE(orvex_testing::packages::write(
      apps(), "coder", std::string(kListening),
      orvex_json::read(R"({"name": "Coder", "agent": {}, "ui": "index.html", "commands": {"heard": {}}})")
          ->as_object()));
  orvex_testing::write_file(apps() / "coder" / "index.html", "<!doctype html><title>coder</title>");
  ASSERT_TRUE(launch(windowed)) << err();
  const Value opened = result("app.open", R"({"appId": "coder"})");
  ASSERT_NE(opened.string_at("windowId"), nullptr) << orvex_json::to_string(opened) << err();
  window = *opened.string_at("windowId");
}

// A quit while an agent package runs ends by the clean-up, not by the exit watchdog: the package's
// isolate thread is ended with the rest, so every step of the clean-up runs to its end.
TEST_F(AgentsProgramTest, QuittingWhileAnAgentPackageRunsFinishesTheCleanUp) {
  std::string window;
  ASSERT_NO_FATAL_FAILURE(open_coder(window));
  const Value heard = result("apps.coder.heard", "{}");
  ASSERT_NE(heard.find("heard"), nullptr) << orvex_json::to_string(heard) << err();

  ASSERT_TRUE(launch_->stop()) << err();
  const std::string log = launch_->log();
  EXPECT_NE(log.find("cleanup: the packages were stopped"), std::string::npos) << log;
  EXPECT_NE(log.find("cleanup: done"), std::string::npos) << log;
  EXPECT_EQ(log.find("did not finish"), std::string::npos) << log;
}

TEST_F(AgentsProgramTest, AnAgentsCardIsPublishedItIsRenamedAndClosedFromOutsideAndResendIsThePersons) {
  std::string window;
  ASSERT_NO_FATAL_FAILURE(open_coder(window));

  // A self-report reaches every client of the port as the window's "agent.card".
  orvex_testing::PortConnection ws(static_cast<std::uint16_t>(*port_));
  ws.send(orvex_testing::websocket_upgrade(std::string("/?token=") + orvex_testing::kLaunchToken));
  ASSERT_TRUE(ws.read_head().starts_with("HTTP/1.1 101 "));
  // The connection's session is under way (and hears the bus) once it has answered a command.
  ws.send(orvex_testing::websocket_text_frame(R"({"id": "p", "cmd": "system.ping"})"));
  ASSERT_TRUE(read_until(ws, {R"("pong":true)"}).contains(R"("pong":true)"));
  const Value reported =
      result("agents.setStatus", R"({"address": "milo", "state": "working", "task": "fixing the login"})");
  EXPECT_EQ(orvex_json::to_string(at(at(reported, "status"), "state")), R"("working")")
      << orvex_json::to_string(reported);
  const std::string events = read_until(ws, {R"("event":"agent.card")", R"("windowId":")" + window + R"(")",
                                             "fixing the login"});
  EXPECT_TRUE(events.contains(R"("event":"agent.card")") && events.contains("fixing the login")) << events;

  // A rename is heard by the package; mail to the former name still reaches the agent.
  const Value renamed = result("agents.rename", R"({"address": "milo", "name": "kai"})");
  EXPECT_EQ(orvex_json::to_string(renamed),
            R"({"address":"kai","was":"milo","windowId":")" + window + R"(","moved":0,"told":true})");
  EXPECT_TRUE(orvex_testing::eventually([&] {
    return orvex_json::to_string(result("apps.coder.heard", "{}")).contains("renameAgent milo -> kai");
  })) << orvex_json::to_string(result("apps.coder.heard", "{}"));

  // Resending is the person's button, not the command port's.
  const Value resend = orvex_testing::command(static_cast<std::uint16_t>(*port_), "agents.resend", R"({"id": "x"})");
  EXPECT_EQ(orvex_json::to_string(at(at(resend, "error"), "code")), R"("forbidden")") << orvex_json::to_string(resend);

  // Closed from outside by its (padded) name: the window is gone.
  const Value closed = result("agents.close", R"({"address": " kai "})");
  EXPECT_EQ(orvex_json::to_string(at(closed, "windowId")), R"(")" + window + R"(")") << orvex_json::to_string(closed);
  EXPECT_FALSE(orvex_json::to_string(result("window.list", "{}")).contains(R"(")" + window + R"(")"));
  EXPECT_TRUE(launch_->stop()) << err();
}

void AgentsProgramTest::replayed_after(bool windowed, const std::function<void(const std::string& window)>& step,
                                       std::string& events) {
  std::string window;
  ASSERT_NO_FATAL_FAILURE(open_coder(window, windowed));
  const Value reported =
      result("agents.setStatus", R"({"address": "milo", "state": "working", "task": "fixing the login"})");
  ASSERT_NE(reported.find("status"), nullptr) << orvex_json::to_string(reported);

  // The health watch's first round has judged the window once `agents.list` shows its health.
  const auto judged = [&] {
    const Value listed = result("agents.list", "{}");
    const Value* agents = listed.find("agents");
    if (agents == nullptr || !agents->is_array()) return false;
    for (const Value& agent : agents->as_array()) {
      if (orvex_json::to_string(at(agent, "windowId")) == R"(")" + window + R"(")") return !at(agent, "health").is_null();
    }
    return false;
  };
  ASSERT_TRUE(orvex_testing::eventually(judged, std::chrono::seconds(60))) << orvex_json::to_string(result("agents.list", "{}"));

  orvex_testing::PortConnection ws(static_cast<std::uint16_t>(*port_));
  ws.send(orvex_testing::websocket_upgrade(std::string("/?token=") + orvex_testing::kLaunchToken));
  ASSERT_TRUE(ws.read_head().starts_with("HTTP/1.1 101 "));
  ws.send(orvex_testing::websocket_text_frame(R"({"id": "p", "cmd": "system.ping"})"));
  ASSERT_TRUE(read_until(ws, {R"("pong":true)"}).contains(R"("pong":true)"));

  ASSERT_NO_FATAL_FAILURE(step(window));
  events = read_until(ws, {R"("event":"agent.health")", R"("event":"agent.card")"});
}

// A window folded into its card asks for its agent's health again: a port client that joined after
// the watch judged the window hears "agent.health" for it, beside its "agent.card".
TEST_F(AgentsProgramTest, FoldingAnAgentWindowReplaysItsHealthAndCard) {
  std::string events;
  ASSERT_NO_FATAL_FAILURE(replayed_after(false, [&](const std::string& window) {
    const Value folded = result("window.gadget", R"({"windowId": ")" + window + R"(", "on": true})");
    ASSERT_EQ(folded.find("error"), nullptr) << orvex_json::to_string(folded);
  }, events));
  EXPECT_TRUE(events.contains(R"("event":"agent.health")")) << events;
  EXPECT_TRUE(events.contains(R"("event":"agent.card")")) << events;
  EXPECT_TRUE(launch_->stop()) << err();
}

// Likewise an agent window whose frame page is loaded again: once the new page says it is up (as
// the workbench's frame page does when it loads; the test frontend's draws nothing and says
// nothing of itself), the window's "agent.health" and "agent.card" come again.
TEST_F(AgentsProgramTest, ReloadingAnAgentWindowsFrameReplaysItsHealthAndCard) {
  std::string events;
  ASSERT_NO_FATAL_FAILURE(replayed_after(true, [&](const std::string& window) {
    const std::string label = "wm-frame-" + window;
    const auto eval = [&](std::string_view script) {
      const Value answer = result("system.surfaceEval", R"({"label": )" + orvex_json::quoted(label) +
                                                            R"(, "script": )" + orvex_json::quoted(script) + "}");
      return at(answer, "value");
    };
    ASSERT_TRUE(orvex_testing::eventually([&] { return eval("typeof window.__orvexIpc") == Value("object"); },
                                          orvex_startup_testing::kWindowDeadline))
        << err();
    ASSERT_EQ(eval("window.__before = true; setTimeout(function () { location.reload(); }, 0); true"), Value(true));
    ASSERT_TRUE(orvex_testing::eventually(
        [&] { return eval("window.__before === undefined && typeof window.__orvexIpc") == Value("object"); },
        orvex_startup_testing::kWindowDeadline))
        << err();
    ASSERT_EQ(eval("window.__orvexIpc.invoke('ui_ready', {}); true"), Value(true));
  }, events));
  EXPECT_TRUE(events.contains(R"("event":"agent.health")")) << events;
  EXPECT_TRUE(events.contains(R"("event":"agent.card")")) << events;
  EXPECT_TRUE(launch_->stop()) << err();
}

}  // namespace
