// The global agent view: the inventory of every agent in every workspace, and read, prompt,
// interrupt and restart of one agent from outside its window.
#include "desktop/delivery/global.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/wm-types/effect.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "desktop/inbox/testing/fake_inbox_host.h"
#include "libs/testing/json.h"

namespace {

namespace global = orvex_delivery::global;
using namespace std::chrono_literals;
using orvex_json::Value;
using orvex_testing::json;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;
using Answer = orvex_wm_types::error::Result<Value>;
using Task = orvex_engine::Task<Answer>;

const orvex_agents::Instance kFox{
    .name = "claude/fox", .agent = "fox", .package_id = "claude", .window_id = "w1", .role = "reviewer"};
const orvex_agents::Instance kOwl{.name = "codex/owl", .agent = "owl", .package_id = "codex", .window_id = "w2"};
const orvex_agents::Instance kElk{.name = "claude/elk", .agent = "elk", .package_id = "claude", .window_id = "w3"};

Task answer(Value value) { co_return value; }
Task refuse(ApiError error) { co_return std::unexpected(std::move(error)); }
// A package that never answers: it sleeps a day on the host's clock.
Task never_answers(const orvex_clock::Clock& clock) {
  co_await orvex_engine::sleep_until(clock, clock.steady_now() + 24h);
  co_return Value(orvex_json::Object());
}

std::string pretty(const Value& value) { return orvex_json::to_pretty_string(value); }

std::string text_at(const Value& value, std::string_view key) {
  const std::string* member = value.string_at(key);
  return member != nullptr ? *member : "<not a text>";
}

// The addresses of the inventory's "agents".
std::vector<std::string> addresses(const Value& document) {
  std::vector<std::string> out;
  for (const Value& record : document.find("agents")->as_array()) out.push_back(text_at(record, "address"));
  return out;
}

struct World {
  std::shared_ptr<orvex_testing::FakeInboxHost> host = orvex_testing::FakeInboxHost::make();
  orvex_engine::Engine engine{2};

  World() {
    host->set_workspaces({{.id = "ws1", .name = "Build", .ticket = "Fix the login"}, {.id = "ws2", .name = "Docs"}});
    host->set_active_workspace("ws1");
  }

  // Every package answers its commands with the value given for it.
  void answers(std::map<std::string, Value> by_package) {
    host->set_call_command([by_package](std::string package_id, std::string, Value, std::string) {
      return answer(by_package.at(package_id));
    });
  }
  void silent() {
    const orvex_clock::Clock& clock = host->clock();
    host->set_call_command([&clock](std::string, std::string, Value, std::string) { return never_answers(clock); });
  }

  Value inventory(Value args = json("{}")) {
    return orvex_engine::block_on(engine, global::inventory(*host, std::move(args)));
  }
  template <class T>
  T run(orvex_engine::Task<T> task) {
    return orvex_engine::block_on(engine, std::move(task));
  }
  // Runs a task that waits on a silent package, moving the clock on by `wait` once it waits.
  template <class T>
  T past(orvex_engine::Task<T> task, std::chrono::milliseconds wait) {
    auto handle = orvex_engine::spawn(engine, std::move(task));
    // The package's sleep and the caller's deadline.
    EXPECT_TRUE(orvex_testing::eventually([&] { return host->manual_clock().alarms() == 2; }));
    host->manual_clock().advance(wait);
    return handle.get();
  }
};

// ---------------------------------------------------------------------------------------------
// The state words and the control names.

TEST(GlobalWords, ProcessTurnAndMailboxFollowTheSessionTheFlagAndTheDetail) {
  struct Case {
    std::optional<std::string> session;  // JSON
    bool served;
    std::string detail;
    std::string process;
    std::string turn;
  };
  const Case cases[] = {
      {std::nullopt, false, "live", "stopped", "completed"},
      {std::nullopt, true, "live", "stopped", "completed"},
      {std::nullopt, true, "unknown", "unknown", "unknown"},
      {std::nullopt, true, "unreachable", "unknown", "unknown"},
      {std::nullopt, false, "unreachable", "stopped", "completed"},
      {R"({"cliMissing": true, "exited": true, "working": false})", true, "live", "missing", "completed"},
      {R"({"exited": true, "running": true})", true, "live", "exited", "completed"},
      {R"({"exited": true, "working": true})", true, "live", "exited", "working"},
      {R"({"running": true, "deliveryState": "awaiting-receipt", "accepting": true})", true, "live", "running",
       "waiting"},
      {R"({"running": true, "deliveryState": "idle", "accepting": true})", true, "live", "running", "idle"},
      {R"({"working": false, "accepting": true, "running": true})", true, "live", "running", "idle"},
      {R"({"running": false, "accepting": false})", true, "live", "stopped", "waiting"},
      {R"({"running": "yes", "accepting": "no"})", true, "live", "unknown", "unknown"},
  };
  for (const Case& c : cases) {
    const std::optional<Value> session = c.session ? std::optional(json(*c.session)) : std::nullopt;
    const std::string_view process = global::process_of(session ? &*session : nullptr, c.served, c.detail);
    EXPECT_EQ(process, c.process) << c.session.value_or("no session") << " " << c.detail;
    EXPECT_EQ(global::turn_of(session ? &*session : nullptr, process), c.turn) << c.session.value_or("no session");
  }

  EXPECT_EQ(global::mailbox_of(std::nullopt), "none");
  EXPECT_EQ(global::mailbox_of(json("null")), "none");
  EXPECT_EQ(global::mailbox_of(json(R"({"accepted": true})")), "accepted");
  EXPECT_EQ(global::mailbox_of(json(R"({"accepted": false})")), "owed");
  EXPECT_EQ(global::mailbox_of(json("{}")), "owed");
  EXPECT_EQ(global::mailbox_of(json(R"({"accepted": "true"})")), "owed");

  EXPECT_EQ(global::text(json(R"({"a": "x"})"), "a"), "x");
  for (const char* without : {R"({"a": ""})", R"({"a": 1})", R"({"b": "x"})", R"("a")"}) {
    EXPECT_EQ(global::text(json(without), "a"), std::nullopt) << without;
  }
}

TEST(GlobalWords, AControlIsTheCommandTheManifestNamesElseTheDefaultWhenDeclared) {
  using global::Control;
  struct Case {
    std::string manifest;
    Control control;
    std::optional<std::string> command;
  };
  const Case cases[] = {
      // Defaults, prompt's being "ask".
      {R"({"id": "p", "commands": {"ask": {}, "status": {}}})", Control::Ask, "ask"},
      {R"({"id": "p", "commands": {"ask": {}, "status": {}}})", Control::Status, "status"},
      {R"({"id": "p", "commands": {"prompt": {}}})", Control::Ask, std::nullopt},
      {R"({"id": "p", "commands": {"read": {}}, "agent": {"help": "h"}})", Control::Read, "read"},
      {R"({"id": "p"})", Control::Restart, std::nullopt},
      // Named under "controls": that name when declared, and never the default in its place.
      {R"({"id": "p", "commands": {"type": {}, "ask": {}}, "agent": {"controls": {"prompt": "type"}}})", Control::Ask,
       "type"},
      {R"({"id": "p", "commands": {"ask": {}}, "agent": {"controls": {"prompt": "type"}}})", Control::Ask,
       std::nullopt},
      // Another control's entry leaves this one to its default.
      {R"({"id": "p", "commands": {"interrupt": {}}, "agent": {"controls": {"restart": "reboot"}}})",
       Control::Interrupt, "interrupt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(global::control_command(json(c.manifest), c.control), c.command) << c.manifest;
  }
}

// ---------------------------------------------------------------------------------------------
// The inventory.

TEST(GlobalInventory, JoinsEachAgentToItsSessionSettingsAndRecords) {
  World w;
  w.host->add_instance(kOwl, "ws2");
  w.host->add_instance(kFox, "ws1");
  w.host->set_installed({json(R"({"id": "claude", "commands": {"status": {}}, "agent": {"help": "Reviews code"}})"),
                         json(R"({"id": "codex", "commands": {"status": {}, "sessions": {}},
                                  "agent": {"controls": {"status": "sessions"}}})")});
  w.answers({{"claude", json(R"({"sessions": [{"windowId": "w1", "sessionId": "s-1", "running": true,
                                               "working": true, "lastActivityAt": "2025-12-31T23:59:00Z"}]})")},
             {"codex", json(R"([{"windowId": "w9", "ptyId": "p9"}])")}});
  w.host->set_owed_value("claude/fox", json(R"({"accepted": true, "eventId": "e1"})"));
  w.host->set_health("w2", "unreachable");

  const Value document = w.inventory();
  EXPECT_EQ(pretty(document), pretty(json(R"({
    "scope": "global", "complete": true, "collectedAt": "2026-01-01T00:00:00Z", "summary": {"total": 2},
    "activeWorkspace": "ws1",
    "agents": [
      {"address": "claude/fox", "packageId": "claude", "workspaceId": "ws1", "windowId": "w1", "sessionId": "s-1",
       "role": "reviewer", "help": "Reviews code", "ticket": "Fix the login", "process": "running", "turn": "working",
       "mailbox": "accepted", "steer": {"state": "working", "safeToSteer": false, "next": "", "advice": ""},
       "visible": true, "served": true, "detail": "live", "lastActivityAt": "2025-12-31T23:59:00Z",
       "session": {"windowId": "w1", "sessionId": "s-1", "running": true, "working": true,
                   "lastActivityAt": "2025-12-31T23:59:00Z"},
       "owed": {"accepted": true, "eventId": "e1"},
       "health": {"windowId": "w1", "status": "ok"},
       "status": {"address": "claude/fox", "windowId": "w1", "state": "working", "at": 1767225600000}},
      {"address": "codex/owl", "packageId": "codex", "workspaceId": "ws2", "windowId": "w2", "sessionId": null,
       "role": null, "help": null, "ticket": null, "process": "stopped", "turn": "completed", "mailbox": "none",
       "steer": {"state": "completed", "safeToSteer": true, "next": "", "advice": ""},
       "visible": false, "served": true, "detail": "live",
       "health": {"windowId": "w2", "status": "unreachable"},
       "status": {"address": "codex/owl", "windowId": "w2", "state": "completed", "at": 1767225600000}}
    ],
    "orphans": [
      {"packageId": "codex", "workspaceId": "ws2", "state": "orphaned", "session": {"windowId": "w9", "ptyId": "p9"}}
    ],
    "workspaces": [
      {"id": "ws1", "name": "Build", "active": true, "ticket": "Fix the login", "agents": ["claude/fox"]},
      {"id": "ws2", "name": "Docs", "active": false, "ticket": null, "agents": ["codex/owl"]}
    ],
    "coverage": [
      {"packageId": "claude", "workspaceId": "ws1", "isolate": "running", "detail": "live", "note": null},
      {"packageId": "codex", "workspaceId": "ws2", "isolate": "running", "detail": "live", "note": null}
    ],
    "diagnostics": [
      {"code": "orphanedSession", "packageId": "codex", "workspaceId": "ws2", "windowId": "w9",
       "message": "a package session names a window the workbench has no record of"},
      {"code": "noSession", "address": "codex/owl", "packageId": "codex", "workspaceId": "ws2", "windowId": "w2",
       "message": "the window is open and its package reports no session behind it"}
    ]
  })")));

  // One status call per package key, by the command its manifest names, with no arguments.
  const auto commands = w.host->commands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].command, "status");
  EXPECT_EQ(commands[0].scope, "ws1");
  EXPECT_EQ(commands[1].command, "sessions");
  EXPECT_EQ(commands[1].scope, "ws2");
  EXPECT_EQ(commands[1].args, json("{}"));
}

TEST(GlobalInventory, WithoutAgentsItIsCompleteAndStillListsEveryWorkspace) {
  World w;
  EXPECT_EQ(pretty(w.inventory()), pretty(json(R"({
    "scope": "global", "complete": true, "collectedAt": "2026-01-01T00:00:00Z", "summary": {"total": 0},
    "activeWorkspace": "ws1", "agents": [], "orphans": [],
    "workspaces": [
      {"id": "ws1", "name": "Build", "active": true, "ticket": "Fix the login", "agents": []},
      {"id": "ws2", "name": "Docs", "active": false, "ticket": null, "agents": []}
    ],
    "coverage": [], "diagnostics": []
  })")));
  EXPECT_TRUE(w.host->commands().empty());
}

TEST(GlobalInventory, FiltersKeepTheirAgentsAndAnUndecodableArgumentKeepsAll) {
  struct Case {
    std::string args;
    std::string scope;
    std::vector<std::string> agents;
    std::vector<std::string> scopes;  // of the status calls, in key order
  };
  const Case cases[] = {
      // (claude, no workspace) comes before (claude, ws1); its scope is the window.
      {"{}", "global", {"claude/elk", "claude/fox", "codex/owl"}, {"w3", "ws1", "ws2"}},
      {"null", "global", {"claude/elk", "claude/fox", "codex/owl"}, {"w3", "ws1", "ws2"}},
      {"[1, 2]", "global", {"claude/elk", "claude/fox", "codex/owl"}, {"w3", "ws1", "ws2"}},
      {R"({"workspaceId": 3})", "global", {"claude/elk", "claude/fox", "codex/owl"}, {"w3", "ws1", "ws2"}},
      {R"({"workspaceId": "ws1"})", "workspace", {"claude/fox"}, {"ws1"}},
      {R"({"workspaceId": "ws3"})", "workspace", {}, {}},
      {R"({"appId": "claude"})", "global", {"claude/elk", "claude/fox"}, {"w3", "ws1"}},
      {R"({"address": "codex/owl", "appId": "codex"})", "global", {"codex/owl"}, {"ws2"}},
      {R"({"address": "codex/owl", "appId": "claude"})", "global", {}, {}},
  };
  for (const Case& c : cases) {
    World w;
    w.host->add_instance(kOwl, "ws2");
    w.host->add_instance(kFox, "ws1");
    w.host->add_instance(kElk, std::nullopt);
    w.host->set_installed({json(R"({"id": "claude", "commands": {"status": {}}})"),
                           json(R"({"id": "codex", "commands": {"status": {}}})")});
    const Value document = w.inventory(json(c.args));
    EXPECT_EQ(text_at(document, "scope"), c.scope) << c.args;
    EXPECT_EQ(addresses(document), c.agents) << c.args;
    std::vector<std::string> scopes;
    for (const auto& command : w.host->commands()) scopes.push_back(command.scope);
    EXPECT_EQ(scopes, c.scopes) << c.args;
    EXPECT_EQ(document.find("workspaces")->as_array().size(), 2u) << c.args;
  }
}

TEST(GlobalInventory, APackageThatCannotBeAskedMakesItIncompleteAndSaysWhy) {
  struct Case {
    std::string name;
    std::optional<std::string> manifest;
    bool live;
    std::optional<ApiError> error;  // how the status call answers; none: with no sessions
    std::string isolate;
    std::string detail;
    std::optional<std::string> note;
    std::optional<std::string> diagnostic;
    bool complete;
    std::string process;
  };
  const Case cases[] = {
      {"no manifest", std::nullopt, true, std::nullopt, "running", "unsupported",
       "no manifest for claude is readable, so nothing can be asked of it", "noStatusControl", false, "unknown"},
      {"no status command", R"({"id": "claude", "commands": {"ask": {}}})", true, std::nullopt, "running",
       "unsupported",
       "claude declares no status command, so what its windows are doing cannot be established from outside them",
       "noStatusControl", false, "unknown"},
      {"stopped", R"({"id": "claude", "commands": {"status": {}}})", false, std::nullopt, "stopped", "stopped",
       "no claude isolate serves this workspace, so its sessions ended with it", std::nullopt, true, "stopped"},
      {"failed", R"({"id": "claude", "commands": {"status": {}}})", true, ApiError("app_error", "disk full"), "running",
       "unreachable", "claude.status failed: disk full", "packageUnreachable", false, "unknown"},
      // An answer of none of the four shapes: live, no sessions.
      {"no session list", R"({"id": "claude", "commands": {"status": {}}})", true, std::nullopt, "running", "live",
       std::nullopt, "noSession", true, "stopped"},
  };
  for (const Case& c : cases) {
    World w;
    w.host->add_instance(kFox, "ws1", c.live);
    if (c.manifest) w.host->set_installed({json(*c.manifest)});
    const std::optional<ApiError> error = c.error;
    w.host->set_call_command([error](std::string, std::string, Value, std::string) {
      return error ? refuse(*error) : answer(json(R"({"agents": [{"windowId": "w1"}]})"));
    });
    const Value document = w.inventory();

    const Value& coverage = document.find("coverage")->as_array().at(0);
    EXPECT_EQ(text_at(coverage, "isolate"), c.isolate) << c.name;
    EXPECT_EQ(text_at(coverage, "detail"), c.detail) << c.name;
    EXPECT_EQ(*coverage.find("note"), c.note ? Value(*c.note) : Value()) << c.name;
    const auto& diagnostics = document.find("diagnostics")->as_array();
    ASSERT_EQ(diagnostics.size(), c.diagnostic ? 1u : 0u) << c.name;
    if (c.diagnostic) {
      EXPECT_EQ(text_at(diagnostics[0], "code"), *c.diagnostic) << c.name;
      if (*c.diagnostic != "noSession") {
        EXPECT_EQ(text_at(diagnostics[0], "message"), *c.note) << c.name;
      }
    }
    EXPECT_EQ(document.find("complete")->as_bool(), c.complete) << c.name;
    const Value& record = document.find("agents")->as_array().at(0);
    EXPECT_EQ(text_at(record, "detail"), c.detail) << c.name;
    EXPECT_EQ(text_at(record, "process"), c.process) << c.name;
    EXPECT_EQ(record.find("served")->as_bool(), c.live) << c.name;
    // Only a package that can be asked is.
    EXPECT_EQ(w.host->commands().size(), c.detail == "live" || c.detail == "unreachable" ? 1u : 0u) << c.name;
  }
}

TEST(GlobalInventory, APackageSilentForTheStatusWaitIsUnreachable) {
  World w;
  w.host->add_instance(kFox, "ws1");
  w.host->set_installed({json(R"({"id": "claude", "commands": {"status": {}}})")});
  w.silent();
  const Value document = w.past(global::inventory(*w.host, json("{}")), 2500ms);

  EXPECT_FALSE(document.find("complete")->as_bool());
  const Value& coverage = document.find("coverage")->as_array().at(0);
  EXPECT_EQ(text_at(coverage, "detail"), "unreachable");
  EXPECT_EQ(text_at(coverage, "note"), "claude.status did not answer within 2500ms");
  const Value& diagnostic = document.find("diagnostics")->as_array().at(0);
  EXPECT_EQ(text_at(diagnostic, "code"), "packageUnreachable");
  EXPECT_EQ(text_at(diagnostic, "message"), "claude.status did not answer within 2500ms");
  const Value& record = document.find("agents")->as_array().at(0);
  EXPECT_EQ(text_at(record, "detail"), "unreachable");
  EXPECT_EQ(record.find("session"), nullptr);
}

// Every package key is asked before any answer is waited for, and the inventory waits one status
// wait in all: a silent package neither holds back the asking of the next nor adds its wait to
// theirs.
TEST(GlobalInventory, EveryKeyIsAskedAtOnceAndTheSilentOnesShareOneStatusWait) {
  World w;
  w.host->add_instance(kOwl, "ws2");
  w.host->add_instance(kFox, "ws1");
  w.host->add_instance(kElk, std::nullopt);
  w.host->set_installed({json(R"({"id": "claude", "commands": {"status": {}}})"),
                         json(R"({"id": "codex", "commands": {"status": {}}})")});
  const orvex_clock::Clock& clock = w.host->clock();
  w.host->set_call_command([&clock](std::string package_id, std::string, Value, std::string) {
    return package_id == "codex" ? answer(json(R"({"sessions": [{"windowId": "w2", "running": true}]})"))
                                 : never_answers(clock);
  });
  auto handle = orvex_engine::spawn(w.engine, global::inventory(*w.host, json("{}")));
  // All three keys asked, and the two silent packages' sleeps and the deadline set (the race sets
  // its deadline again at each wait).
  const bool together = orvex_testing::eventually(
      [&] { return w.host->commands().size() == 3 && w.host->manual_clock().alarms() >= 3; }, 5s);
  EXPECT_TRUE(together) << "asked " << w.host->commands().size() << " of 3 keys before the first wait ended";
  w.host->manual_clock().advance(2500ms);
  // Asked one after the other, the second silent key would wait a status wait of its own: let it
  // end, so that the failure above is reported rather than waited on.
  for (std::size_t asked = 2; !together && asked <= 3; ++asked) {
    (void)orvex_testing::eventually([&] { return w.host->commands().size() >= asked; }, 5s);
    w.host->manual_clock().advance(2500ms);
  }
  const Value document = handle.get();

  std::vector<std::string> details;
  for (const Value& entry : document.find("coverage")->as_array()) details.push_back(text_at(entry, "detail"));
  EXPECT_EQ(details, (std::vector<std::string>{"unreachable", "unreachable", "live"}));
  EXPECT_FALSE(document.find("complete")->as_bool());
  std::vector<std::string> scopes;
  for (const auto& command : w.host->commands()) scopes.push_back(command.scope);
  EXPECT_EQ(scopes, (std::vector<std::string>{"w3", "ws1", "ws2"}));
  const Value& owl = document.find("agents")->as_array().at(2);
  EXPECT_EQ(text_at(owl, "address"), "codex/owl");
  EXPECT_EQ(text_at(owl, "process"), "running");
}

TEST(GlobalInventory, EverySessionShapeIsReadAlike) {
  const char* session = R"({"windowId": "w1", "pty": "tty7"})";
  struct Case {
    std::string answer;
    bool found;
  };
  const Case cases[] = {
      {std::string("[") + session + "]", true},
      {std::string(R"({"sessions": [)") + session + "]}", true},
      {std::string(R"({"windows": [)") + session + "]}", true},
      {std::string(R"({"status": [)") + session + "]}", true},
      // "windows" is looked at before "sessions".
      {std::string(R"({"windows": {}, "sessions": [)") + session + "]}", true},
      {std::string(R"({"sessions": {"w1": )") + session + "}}", false},
      {std::string(R"({"list": [)") + session + "]}", false},
      {R"("running")", false},
  };
  for (const Case& c : cases) {
    World w;
    w.host->add_instance(kFox, "ws1");
    w.host->set_installed({json(R"({"id": "claude", "commands": {"status": {}}})")});
    w.answers({{"claude", json(c.answer)}});
    const Value document = w.inventory();
    const Value& record = document.find("agents")->as_array().at(0);
    EXPECT_EQ(record.find("session") != nullptr, c.found) << c.answer;
    EXPECT_EQ(*record.find("sessionId"), c.found ? Value("tty7") : Value()) << c.answer;
    EXPECT_EQ(text_at(record, "detail"), "live") << c.answer;
    const auto& diagnostics = document.find("diagnostics")->as_array();
    EXPECT_EQ(diagnostics.size(), c.found ? 0u : 1u) << c.answer;
    EXPECT_TRUE(document.find("complete")->as_bool()) << c.answer;
  }
}

TEST(GlobalInventory, SessionsOfUnknownWindowsAreOrphansAndTheLaterOfTwoForAWindowWins) {
  World w;
  w.host->add_instance(kFox, "ws1");
  w.host->set_window_ids({"w1", "w-notes"});
  w.host->set_installed({json(R"({"id": "claude", "commands": {"status": {}}})")});
  w.answers({{"claude", json(R"([
    {"windowId": "w1", "sessionId": "first", "lastOutputAt": "2025-12-31T23:00:00Z"},
    {"windowId": "w-gone", "sessionId": "x"},
    {"ptyId": "y"},
    {"windowId": "w-notes", "sessionId": "z"},
    {"windowId": "w1", "sessionId": "second", "lastOutputAt": "2025-12-31T23:30:00Z"}
  ])")}});
  const Value document = w.inventory();

  const Value& record = document.find("agents")->as_array().at(0);
  EXPECT_EQ(text_at(record, "sessionId"), "second");
  EXPECT_EQ(text_at(record, "lastActivityAt"), "2025-12-31T23:30:00Z");
  // A known window without an agent is no orphan.
  EXPECT_EQ(pretty(*document.find("orphans")), pretty(json(R"([
    {"packageId": "claude", "workspaceId": "ws1", "state": "orphaned", "session": {"windowId": "w-gone", "sessionId": "x"}},
    {"packageId": "claude", "workspaceId": "ws1", "state": "orphaned", "session": {"ptyId": "y"}}
  ])")));
  EXPECT_EQ(pretty(*document.find("diagnostics")), pretty(json(R"([
    {"code": "orphanedSession", "packageId": "claude", "workspaceId": "ws1", "windowId": "w-gone",
     "message": "a package session names a window the workbench has no record of"},
    {"code": "orphanedSession", "packageId": "claude", "workspaceId": "ws1", "windowId": null,
     "message": "a package session names a window the workbench has no record of"}
  ])")));
  EXPECT_TRUE(document.find("complete")->as_bool());
}

// Rows go by address, keys by package: each row is joined to its own key's answer and package,
// and the agents of one package in one workspace share its one call.
TEST(GlobalInventory, EachAgentIsJoinedToTheKeyAndPackageOfItsOwn) {
  World w;
  w.host->add_instance({.name = "c/z", .agent = "z", .package_id = "pz", .window_id = "w3"}, "ws1");
  w.host->add_instance({.name = "b/y", .agent = "y", .package_id = "pa", .window_id = "w2"}, "ws2");
  w.host->add_instance({.name = "a/x", .agent = "x", .package_id = "pz", .window_id = "w1"}, "ws1");
  w.host->set_installed({json(R"({"id": "pa", "commands": {"ask": {}}, "agent": {"help": "Alpha help"}})"),
                         json(R"({"id": "pz", "commands": {"status": {}}, "agent": {"help": "Zed help"}})")});
  w.answers({{"pz", json(R"([{"windowId": "w3", "sessionId": "s3"}, {"windowId": "w1", "sessionId": "s1"}])")}});
  const Value document = w.inventory();

  struct Row {
    std::string address;
    Value session_id;
    std::string help;
    std::string detail;
  };
  const Row expected[] = {
      {"a/x", Value("s1"), "Zed help", "live"},
      {"b/y", Value(), "Alpha help", "unsupported"},
      {"c/z", Value("s3"), "Zed help", "live"},
  };
  const auto& agents = document.find("agents")->as_array();
  ASSERT_EQ(agents.size(), std::size(expected));
  for (std::size_t i = 0; i < agents.size(); ++i) {
    EXPECT_EQ(text_at(agents[i], "address"), expected[i].address) << i;
    EXPECT_EQ(*agents[i].find("sessionId"), expected[i].session_id) << expected[i].address;
    EXPECT_EQ(text_at(agents[i], "help"), expected[i].help) << expected[i].address;
    EXPECT_EQ(text_at(agents[i], "detail"), expected[i].detail) << expected[i].address;
  }
  EXPECT_EQ(pretty(*document.find("coverage")), pretty(json(R"([
    {"packageId": "pa", "workspaceId": "ws2", "isolate": "running", "detail": "unsupported",
     "note": "pa declares no status command, so what its windows are doing cannot be established from outside them"},
    {"packageId": "pz", "workspaceId": "ws1", "isolate": "running", "detail": "live", "note": null}
  ])")));
  EXPECT_EQ(pretty(*document.find("orphans")), pretty(json("[]")));
  const auto commands = w.host->commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].package_id, "pz");
  EXPECT_EQ(commands[0].scope, "ws1");
}

TEST(GlobalInventory, AWorkspaceTheSettingsLackIsDiagnosedAndHasNoTicket) {
  World w;
  w.host->add_instance(kFox, "ws-gone");
  w.host->set_installed({json(R"({"id": "claude", "commands": {"status": {}}})")});
  w.answers({{"claude", json(R"([{"windowId": "w1"}])")}});
  const Value document = w.inventory();

  const Value& record = document.find("agents")->as_array().at(0);
  EXPECT_TRUE(record.find("ticket")->is_null());
  EXPECT_FALSE(record.find("visible")->as_bool());
  EXPECT_EQ(pretty(*document.find("diagnostics")), pretty(json(R"([
    {"code": "unknownWorkspace", "address": "claude/fox", "workspaceId": "ws-gone",
     "message": "the window names a workspace the settings do not have"}
  ])")));
  for (const Value& workspace : document.find("workspaces")->as_array()) {
    EXPECT_TRUE(workspace.find("agents")->as_array().empty());
  }
}

TEST(GlobalInventory, SummaryOnlyAnswersFourKeys) {
  World w;
  w.host->add_instance(kFox, "ws1");
  w.host->set_installed({json(R"({"id": "claude", "commands": {"status": {}}})")});
  w.answers({{"claude", json("[]")}});
  EXPECT_EQ(pretty(w.inventory(json(R"({"summaryOnly": true})"))), pretty(json(R"({
    "scope": "global", "complete": true, "collectedAt": "2026-01-01T00:00:00Z", "summary": {"total": 1}
  })")));
}

// ---------------------------------------------------------------------------------------------
// The controls.

// One agent, claude/fox in ws1, whose package declares every control.
struct Controls : World {
  Controls() {
    host->add_instance(kFox, "ws1");
    host->set_installed({json(R"({"id": "claude", "commands": {"status": {}, "read": {}, "ask": {}, "interrupt": {},
                                                              "restart": {}}})")});
  }
};

using Command = std::function<Task(orvex_delivery::env::DeliveryHost&, Value)>;
struct Named {
  std::string name;
  Command call;
};
Task prompt_as_console(orvex_delivery::env::DeliveryHost& host, Value args) {
  return global::prompt(host, Caller::Console{}, std::move(args));
}
const Named kRead{"read", global::read};
const Named kPrompt{"prompt", prompt_as_console};
const Named kInterrupt{"interrupt", global::interrupt};
const Named kRestart{"restart", global::restart};

TEST(GlobalControls, ArgumentsThatDoNotDecodeAreRefused) {
  struct Case {
    Named command;
    std::string args;
    std::string message;
  };
  const Case cases[] = {
      {kRead, R"({"lines": 5})", "missing field `address`"},
      {kRead, R"({"address": "claude/fox", "lines": -1})", "invalid value: integer `-1`, expected u32"},
      {kPrompt, R"({"address": "claude/fox"})", "missing field `prompt`"},
      {kPrompt, R"({"address": "claude/fox", "prompt": "go", "expect": "ws1"})",
       R"(invalid type: string "ws1", expected struct Expect)"},
      {kInterrupt, "null", "invalid type: null, expected struct AddressArgs"},
      {kRestart, R"({"address": 7})", "invalid type: integer `7`, expected a string"},
  };
  for (const Case& c : cases) {
    Controls w;
    const Answer refused = w.run(c.command.call(*w.host, json(c.args)));
    ASSERT_FALSE(refused) << c.command.name << " " << c.args;
    EXPECT_EQ(refused.error(), ApiError("invalid_args", c.message)) << c.command.name << " " << c.args;
    EXPECT_TRUE(w.host->commands().empty());
  }
}

TEST(GlobalControls, TheAgentIsFoundByItsTrimmedAddressOrAFormerNameInAnyWorkspace) {
  Controls w;
  w.host->set_active_workspace("ws2");
  w.host->add_former_name("claude/cub", "claude/fox");
  for (const char* address : {"  claude/fox\n", "claude/cub"}) {
    const Answer restarted = w.run(global::restart(*w.host, Value(orvex_json::Object{{"address", Value(address)}})));
    ASSERT_TRUE(restarted) << address << ": " << restarted.error().message;
    EXPECT_EQ(text_at(*restarted, "address"), "claude/fox");
  }
  const Answer missing = w.run(global::interrupt(*w.host, json(R"({"address": " claude/\"owl\" "})")));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "not_found");
  EXPECT_EQ(missing.error().message,
            "no agent answers to \"claude/\\\"owl\\\"\". `wm.agents.inventory()` lists every one in every workspace — "
            "and says so when it could not see all of them, which is the only reading under which an absence means "
            "anything.");
}

TEST(GlobalControls, InterruptAndRestartAnswerTheirVerbBesideTheResult) {
  struct Case {
    Named command;
    std::string verb;
  };
  for (const Case& c : {Case{kInterrupt, "interrupted"}, Case{kRestart, "restarted"}}) {
    Controls w;
    w.answers({{"claude", json(R"({"ok": 1})")}});
    const Answer done = w.run(c.command.call(*w.host, json(R"({"address": "claude/fox"})")));
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(pretty(*done), pretty(json(R"({"address": "claude/fox", "packageId": "claude", "workspaceId": "ws1",
                                             "windowId": "w1", "routing": null, ")" +
                                         c.verb + R"(": true, "result": {"ok": 1}})")));
    const auto commands = w.host->commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].command, c.command.name);
    EXPECT_EQ(commands[0].args, json(R"({"windowId": "w1"})"));
    EXPECT_EQ(commands[0].scope, "ws1");
  }
}

TEST(GlobalControls, RoutingIsCheckedOnlyForAnExpectationThatNamesSomething) {
  Controls w;
  struct Case {
    std::string expect;  // JSON member text, or empty for none
    Value routing;
  };
  const Case cases[] = {
      {"", Value()},
      {R"(, "expect": {})", Value()},
      {R"(, "expect": {"role": "reviewer"})", json(R"({"address": "claude/fox"})")},
  };
  for (const Case& c : cases) {
    const Answer done = w.run(global::prompt(*w.host, Caller::Console{},
                                             json(R"({"address": "claude/fox", "prompt": "go on")" + c.expect + "}")));
    ASSERT_TRUE(done) << c.expect;
    EXPECT_EQ(*done->find("routing"), c.routing) << c.expect;
  }

  // A refusal is the command's answer, and nothing reaches the package.
  w.host->set_routing_justify([](std::string_view, const std::optional<Value>& expect) {
    EXPECT_EQ(expect, json(R"({"workspaceId": "ws2"})"));
    return std::expected<std::optional<Value>, ApiError>(std::unexpected(ApiError("wrong_recipient", "not ws2")));
  });
  const std::size_t before = w.host->commands().size();
  const Answer refused =
      w.run(global::restart(*w.host, json(R"({"address": "claude/fox", "expect": {"workspaceId": "ws2"}})")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ApiError("wrong_recipient", "not ws2"));
  EXPECT_EQ(w.host->commands().size(), before);
}

TEST(GlobalControls, APromptIsTrimmedSentAndRecordedOnlyOnceItReachedTheAgent) {
  Controls w;
  w.answers({{"claude", json(R"({"typed": true})")}});
  const Answer sent = w.run(global::prompt(*w.host, Caller::Agent{"codex", "owl"},
                                           json(R"({"address": "claude/fox", "prompt": "\n  run the tests \t"})")));
  ASSERT_TRUE(sent) << sent.error().message;
  EXPECT_EQ(pretty(*sent), pretty(json(R"({"address": "claude/fox", "packageId": "claude", "workspaceId": "ws1",
                                           "windowId": "w1", "routing": null, "result": {"typed": true},
                                           "recorded": "input-1"})")));
  EXPECT_EQ(w.host->commands().at(0).command, "ask");
  EXPECT_EQ(w.host->commands().at(0).args, json(R"({"windowId": "w1", "prompt": "run the tests"})"));
  EXPECT_EQ(w.host->direct_inputs(), (std::vector<orvex_testing::FakeInboxHost::DirectInput>{
                                         {"owl", "claude/fox", "w1", "run the tests", "agents.prompt"}}));

  // Recording that fails leaves the prompt sent.
  w.host->set_records_direct_input(false);
  const Answer unrecorded =
      w.run(global::prompt(*w.host, Caller::Console{}, json(R"({"address": "claude/fox", "prompt": "again"})")));
  ASSERT_TRUE(unrecorded);
  EXPECT_TRUE(unrecorded->find("recorded")->is_null());

  // Only white space: refused before anything reaches the package.
  const std::size_t before = w.host->commands().size();
  const Answer blank =
      w.run(global::prompt(*w.host, Caller::Console{}, json(R"({"address": "claude/fox", "prompt": " \n\u00a0"})")));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), ApiError("invalid_args", "an empty prompt is not one"));
  EXPECT_EQ(w.host->commands().size(), before);

  // A failing command is answered unchanged, and nothing is recorded.
  w.host->set_records_direct_input(true);
  w.host->set_call_command(
      [](std::string, std::string, Value, std::string) { return refuse(ApiError("pty_error", "no terminal")); });
  const Answer failed =
      w.run(global::prompt(*w.host, Caller::Console{}, json(R"({"address": "claude/fox", "prompt": "once more"})")));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), ApiError("pty_error", "no terminal"));
  EXPECT_EQ(w.host->direct_inputs().size(), 1u);
}

TEST(GlobalControls, PromptInterruptAndRestartFailWhereThePackageCannotBeAsked) {
  struct Case {
    std::string name;
    std::optional<std::string> manifest;
    bool live;
    std::string code;
    std::string message;
  };
  const Case cases[] = {
      {"no manifest", std::nullopt, true, "not_found", "no manifest for claude is readable"},
      {"no command", R"({"id": "claude", "commands": {"status": {}, "read": {}}})", true, "unsupported",
       "claude cannot be asked to do that from outside its window — its manifest declares no command for it"},
      {"not running", R"({"id": "claude", "commands": {"ask": {}, "interrupt": {}, "restart": {}}})", false,
       "not_running",
       "no claude isolate serves claude/fox's workspace, so there is nothing to steer. Mail it instead — "
       "`wm.agents.sendMessage` queues durably, and `wake: true` asks for it to be started."},
  };
  for (const Case& c : cases) {
    for (const Named& command : {kPrompt, kInterrupt, kRestart}) {
      World w;
      w.host->add_instance(kFox, "ws1", c.live);
      if (c.manifest) w.host->set_installed({json(*c.manifest)});
      const Answer refused = w.run(command.call(*w.host, json(R"({"address": "claude/fox", "prompt": "go"})")));
      ASSERT_FALSE(refused) << c.name << " " << command.name;
      EXPECT_EQ(refused.error(), ApiError(c.code, c.message)) << c.name << " " << command.name;
      EXPECT_TRUE(w.host->commands().empty());
    }
  }
}

TEST(GlobalControls, ReadAnswersWhatThePackageShowsOrWhyItCannot) {
  struct Case {
    std::string name;
    std::optional<std::string> manifest;  // none: a read command declared; empty: no manifest
    bool live;
    std::optional<Value> shown;  // the read command's answer; none: it fails
    std::string state;
    std::string text;
    Value note;
  };
  const Case cases[] = {
      {"output", std::nullopt, true, json(R"({"state": "output", "text": "  $ make\nok\n"})"), "output",
       "  $ make\nok\n", Value()},
      {"text alone", std::nullopt, true, json(R"({"text": "ok"})"), "output", "ok", Value()},
      {"blank", std::nullopt, true, json(R"({"text": " \n\t "})"), "empty", "",
       Value("claude has a live session for this window and nothing in its scrollback")},
      {"nothing", std::nullopt, true, json("{}"), "empty", "",
       Value("claude has a live session for this window and nothing in its scrollback")},
      {"other state", std::nullopt, true, json(R"({"state": "noSession", "note": "closed", "text": "x"})"), "noSession",
       "", Value("closed")},
      {"other state without note", std::nullopt, true, json(R"({"state": "busy", "note": ""})"), "busy", "", Value()},
      {"failed", std::nullopt, true, std::nullopt, "failed", "", Value("no terminal")},
      {"no read command", R"({"id": "claude", "commands": {"ask": {}}})", true, json("{}"), "unsupported", "",
       Value("claude cannot be asked to do that from outside its window — its manifest declares no command for it")},
      {"no manifest", "", true, json("{}"), "unsupported", "", Value("no manifest for claude is readable")},
      {"isolate stopped", std::nullopt, false, json("{}"), "isolateStopped", "",
       Value("no claude isolate serves this agent's workspace, so its screen went with it. It is still "
             "addressable: mail queues durably.")},
  };
  for (const Case& c : cases) {
    World w;
    w.host->add_instance(kFox, "ws1", c.live);
    if (!c.manifest) {
      w.host->set_installed({json(R"({"id": "claude", "commands": {"read": {}}})")});
    } else if (!c.manifest->empty()) {
      w.host->set_installed({json(*c.manifest)});
    }
    const std::optional<Value> shown = c.shown;
    w.host->set_call_command([shown](std::string, std::string, Value, std::string) {
      return shown ? answer(*shown) : refuse(ApiError("pty_error", "no terminal"));
    });
    const Answer read = w.run(global::read(*w.host, json(R"({"address": "claude/fox"})")));
    ASSERT_TRUE(read) << c.name << ": " << read.error().message;
    Value expected =
        json(R"({"address": "claude/fox", "packageId": "claude", "workspaceId": "ws1", "windowId": "w1"})");
    expected.as_object().set("state", Value(c.state));
    expected.as_object().set("text", Value(c.text));
    expected.as_object().set("note", c.note);
    EXPECT_EQ(pretty(*read), pretty(expected)) << c.name;
  }
}

TEST(GlobalControls, ReadAsksForSixtyLinesUnlessToldOtherwise) {
  Controls w;
  ASSERT_TRUE(w.run(global::read(*w.host, json(R"({"address": "claude/fox"})"))));
  ASSERT_TRUE(w.run(global::read(*w.host, json(R"({"address": "claude/fox", "lines": 200})"))));
  const auto commands = w.host->commands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].command, "read");
  EXPECT_EQ(commands[0].args, json(R"({"windowId": "w1", "lines": 60})"));
  EXPECT_EQ(commands[1].args, json(R"({"windowId": "w1", "lines": 200})"));
}

// A package that never answers holds no control open past the control wait.
TEST(GlobalControls, APackageSilentForTheControlWaitTimesOut) {
  struct Case {
    Named command;
    std::string package_command;
  };
  const Case cases[] = {{kPrompt, "ask"}, {kInterrupt, "interrupt"}, {kRestart, "restart"}};
  for (const Case& c : cases) {
    Controls w;
    w.silent();
    const Answer late = w.past(c.command.call(*w.host, json(R"({"address": "claude/fox", "prompt": "go"})")), 30s);
    ASSERT_FALSE(late) << c.command.name;
    EXPECT_EQ(late.error(), ApiError("timeout", "claude." + c.package_command + " did not answer within 30 s"));
    EXPECT_TRUE(w.host->direct_inputs().empty());
  }

  Controls w;
  w.silent();
  const Answer read = w.past(global::read(*w.host, json(R"({"address": "claude/fox"})")), 30s);
  ASSERT_TRUE(read);
  EXPECT_EQ(text_at(*read, "state"), "failed");
  EXPECT_EQ(text_at(*read, "note"), "claude.read did not answer within 30 s");
}

// Where a located agent's package instance is looked for: its window's workspace, else the window.
TEST(GlobalControls, AnAgentIsLocatedAtItsWorkspaceElseAtItsWindow) {
  Controls w;
  w.host->add_instance(kOwl, std::nullopt);
  const struct {
    std::string address;
    orvex_agents::At at;
    std::optional<std::string> workspace;
    std::string scope;
  } cases[] = {
      {"claude/fox", {.place = orvex_agents::At::Workspace{.id = "ws1"}}, "ws1", "ws1"},
      {"codex/owl", {.place = orvex_agents::At::Window{.id = "w2"}}, std::nullopt, "w2"},
  };
  for (const auto& c : cases) {
    const auto located = global::locate(*w.host, c.address);
    ASSERT_TRUE(located) << c.address;
    EXPECT_TRUE(located->at == c.at) << c.address;
    EXPECT_EQ(located->workspace, c.workspace) << c.address;
    EXPECT_EQ(located->scope, c.scope) << c.address;
    EXPECT_EQ(located->instance.name, c.address);
  }
}

// agents.close
TEST(GlobalClose, ClosesTheWindowOfTheTrimmedAddressAndSaysWhose) {
  Controls w;
  w.host->add_instance(kOwl, std::nullopt);
  const struct {
    std::string args;
    std::string answer;
    std::string closed;
  } cases[] = {
      {R"({"address": "  claude/fox\t"})",
       R"({"closed": "claude/fox", "packageId": "claude", "workspaceId": "ws1", "windowId": "w1", "routing": null})",
       "w1"},
      {R"({"address": "codex/owl", "expect": {"role": "reviewer"}})",
       R"({"closed": "codex/owl", "packageId": "codex", "workspaceId": null, "windowId": "w2",
           "routing": {"address": "codex/owl"}})",
       "w2"},
  };
  for (const auto& c : cases) {
    const std::size_t before = w.host->closed_windows().size();
    const Answer closed = global::close(*w.host, json(c.args));
    ASSERT_TRUE(closed) << c.args << ": " << closed.error().message;
    EXPECT_EQ(pretty(*closed), pretty(json(c.answer)));
    ASSERT_EQ(w.host->closed_windows().size(), before + 1);
    EXPECT_EQ(w.host->closed_windows().back(), c.closed);
  }
  EXPECT_TRUE(w.host->commands().empty()) << "closing asks nothing of the package";
}

TEST(GlobalClose, NothingIsClosedUnlessTheAgentResolvesAndTheRoutingPasses) {
  Controls w;
  const Answer unknown = global::close(*w.host, json(R"({"address": " claude/owl "})"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, "not_found");
  EXPECT_TRUE(unknown.error().message.starts_with("no agent answers to \"claude/owl\". `wm.agents.inventory()`"))
      << unknown.error().message;

  const Answer undecodable = global::close(*w.host, json(R"({"address": 7})"));
  ASSERT_FALSE(undecodable);
  EXPECT_EQ(undecodable.error(), ApiError("invalid_args", "invalid type: integer `7`, expected a string"));

  w.host->set_routing_justify([](std::string_view, const std::optional<Value>&) {
    return std::expected<std::optional<Value>, ApiError>(std::unexpected(ApiError("wrong_recipient", "not ws2")));
  });
  const Answer refused = global::close(*w.host, json(R"({"address": "claude/fox", "expect": {"workspaceId": "ws2"}})"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ApiError("wrong_recipient", "not ws2"));
  EXPECT_TRUE(w.host->closed_windows().empty());

  // The registry's refusal is the answer.
  w.host->set_routing_justify(nullptr);
  w.host->set_close_window_error(ApiError("not_found", "no window w1"));
  const Answer kept = global::close(*w.host, json(R"({"address": "claude/fox"})"));
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error(), ApiError("not_found", "no window w1"));
  EXPECT_TRUE(w.host->closed_windows().empty());

  // Closing changes what is on screen: task policies judge it as such.
  EXPECT_EQ(orvex_wm_types::effect::of("agents.close"), orvex_wm_types::effect::Effect::Screen);
}

}  // namespace
