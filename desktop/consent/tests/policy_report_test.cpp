#include "desktop/consent/policy_report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/consent/auto_approve_commands.h"
#include "desktop/consent/gate_grants.h"
#include "desktop/consent/gates.h"
#include "desktop/consent/tests/consent_fixture.h"
#include "desktop/settings/store.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/write.h"
#include "libs/testing/json.h"

namespace orvex_consent::policy_report {
namespace {

using orvex_desktop_permissions::PermissionScope;
using orvex_json::Value;
using orvex_testing::json;

std::string text_of(const Value& value) { return orvex_json::to_string(value); }

std::vector<std::string> keys_of(const Value& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.as_object()) keys.push_back(key);
  return keys;
}

std::string string_at(const Value& object, std::string_view key) {
  const Value* found = object.find(key);
  return found != nullptr && found->is_string() ? found->as_string() : "<" + std::string(key) + " missing>";
}

// A real consent state whose workbench names a real folder as the workspace root, and a second
// real folder outside it.
struct PolicyReport : ::testing::Test {
  PolicyReport() {
    std::filesystem::create_directories(f.dir.path() / "project");
    std::filesystem::create_directories(f.dir.path() / "elsewhere");
    root = std::filesystem::canonical(f.dir.path() / "project").string();
    outside = std::filesystem::canonical(f.dir.path() / "elsewhere").string();
    f.wb->set_workspace_root(root);
  }

  Value check(std::string_view lane, bool read_only, std::string_view command, const Value& args) {
    return check_as(*f.wb, parse_lane(lane), read_only, command, args);
  }

  testing::ConsentFixture f;
  std::string root;
  std::string outside;
};

// ---- lanes ----

TEST_F(PolicyReport, EffectiveReadsTheLaneArgumentAndFallsBackToTheAssistant) {
  struct Case {
    std::string_view args;
    std::string_view lane;
  };
  const Case cases[] = {
      {"null", "chat"},          {"{}", "chat"},           {R"({"lane":"chat"})", "chat"},
      {R"({"lane":"none"})", "chat"}, {R"({"lane":"Console"})", "chat"}, {R"({"lane":""})", "chat"},
      {R"({"lane":"console"})", "console"}, {R"({"lane":"task"})", "task"}, {R"({"lane":"app"})", "app"},
      {R"({"lane":"agent"})", "agent"},
  };
  for (const Case& c : cases) {
    const auto answer = effective_command(*f.wb, json(c.args));
    ASSERT_TRUE(answer) << c.args;
    EXPECT_EQ(string_at(*answer, "lane"), c.lane) << c.args;
  }
  const auto wrong = effective_command(*f.wb, json(R"({"lane":3})"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().code, orvex_wm_types::error::code::invalid_args);
}

TEST_F(PolicyReport, CapabilityRowsPerLane) {
  // The assistant works windows, reads and fetches itself; changes and the shell are asked for,
  // and installing apps is the console's alone.
  const std::map<std::string_view, std::string_view> chat = {
      {"window.open", "allowed"},     {"fs.read", "allowed"},      {"fs.write", "canAsk"},
      {"web.fetch", "allowed"},       {"terminal.exec", "canAsk"}, {"clipboard.read", "canAsk"},
      {"workspace.create", "canAsk"}, {"app.install", "no"},
  };
  for (PolicyLane lane : {PolicyLane::Console, PolicyLane::Chat, PolicyLane::Task, PolicyLane::App,
                          PolicyLane::Agent, PolicyLane::None}) {
    const Value answer = effective(*f.wb, lane);
    const orvex_json::Array& rows = answer.find("capabilities")->as_array();
    ASSERT_EQ(rows.size(), kCapabilityRows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(keys_of(rows[i]), (std::vector<std::string>{"label", "command", "state"}));
      EXPECT_EQ(string_at(rows[i], "label"), kCapabilityRows[i].label);
      EXPECT_EQ(string_at(rows[i], "command"), kCapabilityRows[i].command);
      const std::string state = string_at(rows[i], "state");
      const std::string_view probe = kCapabilityRows[i].command;
      switch (lane) {
        case PolicyLane::Console: EXPECT_EQ(state, "allowed") << probe; break;
        case PolicyLane::Chat:
        case PolicyLane::Task: EXPECT_EQ(state, chat.at(probe)) << probe; break;
        default: EXPECT_NE(state, "allowed") << orvex_policy::lane_id(lane) << " " << probe;
      }
    }
  }
}

TEST_F(PolicyReport, EffectiveListsEnabledGrantsAndTheActiveWorkspace) {
  grants::GrantStore& store = f.wb->grants();
  store.record_grant(PermissionScope::Session, "fs.write", root, "system", std::nullopt);
  store.record_host_grant(PermissionScope::Persistent, "example.org", "system", std::nullopt);
  const std::uint64_t off = store.snapshot().grants.back().id;
  ASSERT_TRUE(store.set_enabled(off, false));

  Value answer = effective(*f.wb, PolicyLane::Chat);
  EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"lane", "name", "summary", "capabilities", "workspaceRoot",
                                                       "grants", "workspace"}));
  EXPECT_EQ(string_at(answer, "name"), "The assistant");
  EXPECT_EQ(string_at(answer, "summary"), orvex_policy::lane_summary(PolicyLane::Chat));
  EXPECT_EQ(string_at(answer, "workspaceRoot"), root);
  EXPECT_EQ(text_of(*answer.find("grants")),
            R"([{"capability":"fs.write","subject":")" + root + R"(","scope":"session","kind":"path"}])");
  EXPECT_TRUE(answer.find("workspace")->is_null());

  f.set_active_workspace("ws-1");
  f.wb->set_workspace_root(std::nullopt);
  answer = effective(*f.wb, PolicyLane::Chat);
  EXPECT_EQ(string_at(answer, "workspace"), "ws-1");
  EXPECT_TRUE(answer.find("workspaceRoot")->is_null());
}

TEST_F(PolicyReport, LaneCardsCarryTheHelpOfEveryRow) {
  const Value card = lane_card(*f.wb, PolicyLane::Task);
  EXPECT_EQ(keys_of(card),
            (std::vector<std::string>{"kind", "id", "name", "summary", "capabilities", "editable"}));
  EXPECT_EQ(string_at(card, "kind"), "lane");
  EXPECT_EQ(string_at(card, "id"), "task");
  EXPECT_EQ(string_at(card, "name"), "A task");
  EXPECT_EQ(*card.find("editable"), Value(false));
  const orvex_json::Array& rows = card.find("capabilities")->as_array();
  ASSERT_EQ(rows.size(), kCapabilityRows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(keys_of(rows[i]), (std::vector<std::string>{"label", "command", "help", "state"}));
    EXPECT_EQ(string_at(rows[i], "help"), kCapabilityRows[i].help);
  }
}

TEST(PolicyReportLanes, NoLaneOfItsOwnAllowsNothing) {
  orvex_testing::FakeWorkbench wb;  // never asked: these lanes read nothing of the workbench
  for (PolicyLane lane : {PolicyLane::None, PolicyLane::App, PolicyLane::Agent}) {
    const TaskPolicy policy = lane_policy(wb, lane);
    EXPECT_EQ(policy.lane, lane);
    EXPECT_EQ(policy.count, std::optional<std::uint64_t>(0));
    EXPECT_FALSE(policy.web_search);
    EXPECT_FALSE(policy.origin.has_value());
    for (std::string_view command : {"window.open", "fs.read", "system.ping", "policy.check", "app.notes.list"}) {
      EXPECT_FALSE(policy.allows_command(command)) << command;
    }
  }
}

// ---- the catalogue ----

TEST(PolicyReportCatalogue, OneRowPerAskableCapabilityInTableOrder) {
  const Value answer = catalogue();
  EXPECT_EQ(keys_of(answer), std::vector<std::string>{"capabilities"});
  const orvex_json::Array& rows = answer.find("capabilities")->as_array();
  const auto table = orvex_policy::registry::capabilities();
  ASSERT_EQ(rows.size(), table.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& capability = table[i];
    const Value& row = rows[i];
    SCOPED_TRACE(capability.command);
    EXPECT_EQ(keys_of(row), (std::vector<std::string>{"command", "capability", "title", "body", "excludes", "risk",
                                                      "maxScope", "scopes", "requiresReason", "cardOnly",
                                                      "askableBy"}));
    EXPECT_EQ(string_at(row, "command"), capability.command);
    EXPECT_EQ(string_at(row, "capability"), "cmd:" + std::string(capability.command));
    EXPECT_EQ(string_at(row, "title"), capability.title);
    EXPECT_EQ(string_at(row, "body"), capability.body);
    if (capability.excludes.empty()) {
      EXPECT_TRUE(row.find("excludes")->is_null());
    } else {
      EXPECT_EQ(string_at(row, "excludes"), capability.excludes);
    }
    EXPECT_EQ(string_at(row, "risk"), orvex_json::word_of(capability.risk));
    EXPECT_EQ(string_at(row, "maxScope"), orvex_json::word_of(capability.max_scope));
    const orvex_json::Array& scopes = row.find("scopes")->as_array();
    ASSERT_FALSE(scopes.empty());
    EXPECT_EQ(scopes.front(), Value("once"));
    EXPECT_EQ(scopes.back(), row.find("maxScope")->as_string());
    EXPECT_EQ(*row.find("requiresReason"), Value(capability.requires_reason));
    EXPECT_EQ(*row.find("cardOnly"), Value(capability.card_only));
    orvex_json::Array lanes;
    for (PolicyLane lane : capability.lanes) lanes.emplace_back(orvex_policy::lane_id(lane));
    EXPECT_EQ(*row.find("askableBy"), Value(lanes));
  }
}

// ---- checking a call ----

TEST_F(PolicyReport, CheckVerdicts) {
  grants::GrantStore& store = f.wb->grants();
  f.wb->add_terminal("w1", "term-a");
  f.wb->add_terminal("w2", "term-b");
  const std::string in_root = root + "/notes.md";
  const std::string fs_args = R"({"path":")" + in_root + R"(","reason":"to keep notes"})";
  const std::string outside_args = R"({"path":")" + outside + R"(/x.md"})";
  const auto grant_write = [&] { store.record_grant(PermissionScope::Session, "fs.write", root, "console", {}); };
  const auto grant_clipboard_to = [&](std::string requester) {
    return [&store, requester] {
      store.record_command_grant(PermissionScope::Session, "cmd:clipboard.read", "the clipboard", requester, {});
    };
  };
  const auto grant_ls = [&] {
    store.record_terminal_grant(PermissionScope::Session, "system", "term-a", "w1", "ls -la", {});
  };
  const std::string would_ask = "wouldAsk";
  const std::string with_reason = R"({"reason":"to paste it"})";

  struct Case {
    std::string_view name;
    std::function<void()> setup;
    std::string_view lane;
    bool read_only;
    std::string_view command;
    std::string args;
    std::string_view outcome;
    std::string_view tier;     // empty for allowed answers
    std::string_view verdict;  // empty for allowed answers
    std::string explain;       // empty: not compared
  };
  const Case cases[] = {
      {"chat reads in the root", {}, "chat", false, "fs.read", fs_args, "allowed", "", "",
       "The assistant may run this now."},
      {"chat reads outside the root", {}, "chat", false, "fs.read", outside_args, would_ask, "path", "needsApproval",
       ""},
      {"chat writes in the root", {}, "chat", false, "fs.write", fs_args, would_ask, "command", "needsApproval",
       "fs.write needs the person's approval, and they can give it."},
      {"a path grant covers the write", grant_write, "chat", false, "fs.write", fs_args, "allowed", "", "",
       std::string(kAlreadyAllowed)},
      {"a task never consults grants", grant_write, "task", false, "fs.write", fs_args, would_ask, "command",
       "needsApproval", ""},
      {"a command grant to the assistant", grant_clipboard_to("system"), "chat", false, "clipboard.read", with_reason,
       "allowed", "", "", std::string(kAlreadyAllowed)},
      {"a command grant to another requester", grant_clipboard_to("task:t1"), "chat", false, "clipboard.read",
       with_reason, would_ask, "command", "needsApproval", ""},
      {"the granted terminal line", grant_ls, "chat", false, "terminal.exec",
       R"({"windowId":"w1","command":"ls -la","reason":"to list"})", "allowed", "", "",
       std::string(kAlreadyAllowed)},
      {"another terminal line", grant_ls, "chat", false, "terminal.exec",
       R"({"windowId":"w1","command":"ls","reason":"to list"})", would_ask, "command", "needsApproval", ""},
      {"the granted line in another terminal", grant_ls, "chat", false, "terminal.exec",
       R"({"windowId":"w2","command":"ls -la","reason":"to list"})", would_ask, "command", "needsApproval", ""},
      {"read-only console keeps root", {}, "console", true, "fs.write", fs_args, "allowed", "", "",
       "You (console) may run this now."},
      {"read-only chat refuses a write", {}, "chat", true, "fs.write", fs_args, "refused", "command", "impossible",
       ""},
      {"read-only chat still reads", {}, "chat", true, "fs.read", fs_args, "allowed", "", "",
       "The assistant may run this now."},
      {"read-only task refuses a write even with a grant", grant_write, "task", true, "fs.write", fs_args, "refused",
       "command", "impossible", ""},
      {"the approval queue is routed", {}, "chat", false, "permissions.pending", "{}", "useAppCommand", "command",
       "useAppCommand", ""},
      {"an app lane asks for nothing", {}, "app", false, "window.open", "{}", "refused", "command", "impossible", ""},
      {"an agent lane asks for nothing", {}, "agent", false, "fs.read", fs_args, "refused", "command", "impossible",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.setup) c.setup();
    const Value answer = check(c.lane, c.read_only, c.command, json(c.args));
    EXPECT_EQ(string_at(answer, "lane"), c.lane);
    EXPECT_EQ(string_at(answer, "command"), c.command);
    EXPECT_EQ(string_at(answer, "outcome"), c.outcome) << text_of(answer);
    if (c.tier.empty()) {
      EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"lane", "command", "outcome", "explain"}));
    } else {
      EXPECT_EQ(keys_of(answer),
                (std::vector<std::string>{"lane", "command", "outcome", "tier", "verdict", "explain"}));
      EXPECT_EQ(string_at(answer, "tier"), c.tier);
      EXPECT_EQ(string_at(answer, "verdict"), c.verdict);
    }
    if (!c.explain.empty()) {
      EXPECT_EQ(string_at(answer, "explain"), c.explain);
    }
    // Undo what the case granted, so that each case starts from none.
    for (const grants::GrantView& grant : store.snapshot().grants) store.revoke(grant.id);
    for (const Value& row : store.terminal_grants().rows(*f.wb)) store.revoke(*row.find("id")->to_u64());
  }
}

TEST_F(PolicyReport, ReadOnlyPackageCommandsAreJudgedByTheirClaim) {
  auto manifest = orvex_json::from_text<orvex_wm_types::manifest::AppManifest>(
      R"({"id":"notes","commands":{"list":{"effect":"read"},"add":{"effect":"write"}},)"
      R"("permissions":{"http":["api.notes.example"]}})");
  ASSERT_TRUE(manifest) << manifest.error().message;
  bool running = true;
  std::vector<std::string> asked;
  f.wb->set_package_for_read([&](const std::string& id, const Value&) -> std::optional<workbench::PackageRead> {
    asked.push_back(id);
    if (id != "notes") return std::nullopt;
    return workbench::PackageRead{*manifest, running};
  });
  const std::string claim = "declared read by notes; Orvex cannot verify it; it may reach api.notes.example";

  Value answer = check("chat", true, "app.notes.list", json("{}"));
  EXPECT_EQ(text_of(answer), R"({"lane":"chat","command":"app.notes.list","outcome":"allowed","explain":)"
                             R"("The assistant may run this now: )" +
                                 claim + R"(.","claim":")" + claim + R"("})");
  EXPECT_EQ(asked, std::vector<std::string>{"notes"});

  // A write, a package that is not installed, and one that is not running are refused.
  for (std::string_view command : {"app.notes.add", "app.other.list"}) {
    answer = check("chat", true, command, json("{}"));
    EXPECT_EQ(string_at(answer, "outcome"), "refused") << command;
    EXPECT_EQ(string_at(answer, "verdict"), "impossible") << command;
  }
  running = false;
  EXPECT_EQ(string_at(check("task", true, "app.notes.list", json("{}")), "outcome"), "refused");

  // Outside read-only runs the package is not consulted: the assistant's set lets package
  // commands through, and the console runs them under root.
  asked.clear();
  EXPECT_EQ(string_at(check("chat", false, "app.notes.add", json("{}")), "explain"),
            "The assistant may run this now.");
  EXPECT_EQ(string_at(check("console", true, "app.notes.add", json("{}")), "explain"),
            "You (console) may run this now.");
  EXPECT_TRUE(asked.empty());
}

TEST_F(PolicyReport, TheRunningCommandsReadOnlyModeCounts) {
  const Value args = json(R"({"path":")" + root + R"(/a.md","reason":"to keep notes"})");
  EXPECT_EQ(string_at(check("chat", false, "fs.write", args), "outcome"), "wouldAsk");
  orvex_engine::TaskLocal<orvex_policy::diagnostics::Mode>::Scoped read_only(
      orvex_policy::diagnostics::running_mode(),
      std::make_shared<const orvex_policy::diagnostics::Mode>(orvex_policy::diagnostics::Mode::ReadOnly));
  EXPECT_EQ(string_at(check("chat", false, "fs.write", args), "outcome"), "refused");
  EXPECT_EQ(string_at(check("console", false, "fs.write", args), "outcome"), "allowed");
}

TEST_F(PolicyReport, CheckCommandDecodesItsArguments) {
  const auto missing = check_command(*f.wb, json(R"({"lane":"chat"})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, orvex_wm_types::error::code::invalid_args);
  EXPECT_NE(missing.error().message.find("missing field `command`"), std::string::npos) << missing.error().message;

  const auto read = check_command(
      *f.wb, json(R"({"command":"fs.read","callArgs":{"path":")" + root + R"(/a.md"},"readOnly":true})"));
  ASSERT_TRUE(read);
  EXPECT_EQ(string_at(*read, "lane"), "chat");
  EXPECT_EQ(string_at(*read, "outcome"), "allowed");

  // Without call arguments a file command names no path, so there is nothing to approve.
  const auto bare = check_command(*f.wb, json(R"({"command":"fs.write","lane":"task"})"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(string_at(*bare, "lane"), "task");
  EXPECT_NE(string_at(*bare, "outcome"), "allowed");

  ASSERT_NE(command("policy.check"), nullptr);
  EXPECT_EQ(command("policy.check")->handler, &check_command);
  EXPECT_EQ(command("policy.checks"), nullptr);
}

// ---- the whole report ----

TEST_F(PolicyReport, ReportPutsEverythingTogetherInItsOrder) {
  grants::GrantStore& store = f.wb->grants();
  store.seed_persistent({root});  // a whole-access folder grant from the settings
  store.record_grant(PermissionScope::Session, "fs.read", outside, "system", std::nullopt);
  store.record_denied("cmd:fs.write", outside, "system", std::nullopt);
  store.record_terminal_grant(PermissionScope::Session, "system", "term-a", "w1", "make", std::nullopt);
  f.wb->gate_grants().keep_for_session(store.next_id(),
                                       gates::grants::Binding{"app.linear.edit", "ENG-12",
                                                              gates::table::GateKind::ExternalSend, 2},
                                       "Edit ENG-12", "system");
  ASSERT_TRUE(f.settings->update([&](orvex_settings::settings::Settings& s) { s.granted_paths = {root}; }));
  workbench::AppPermissions app;
  app.id = "notes";
  app.name = "Notes";
  f.wb->set_installed_apps({app});

  const Value answer = report(*f.wb);
  EXPECT_EQ(keys_of(answer),
            (std::vector<std::string>{"actors", "grants", "terminalGrants", "audit", "legacyFullAccess", "catalogue",
                                      "workspaceRoot", "grantedPaths", "autoApprove", "reviewGates"}));

  const orvex_json::Array& actors = answer.find("actors")->as_array();
  ASSERT_EQ(actors.size(), 4u);
  EXPECT_EQ(actors[0], lane_card(*f.wb, PolicyLane::Console));
  EXPECT_EQ(actors[1], lane_card(*f.wb, PolicyLane::Chat));
  EXPECT_EQ(actors[2], lane_card(*f.wb, PolicyLane::Task));
  EXPECT_EQ(string_at(actors[3], "kind"), "app");
  EXPECT_EQ(string_at(actors[3], "id"), "notes");
  EXPECT_EQ(string_at(actors[3], "summary"),
            "Only what its own manifest asked for and you approved when you installed it.");

  // The store's rows, then the review-gate approvals; only the whole-access folder is legacy.
  const grants::Snapshot snapshot = store.snapshot();
  const orvex_json::Array& rows = answer.find("grants")->as_array();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], orvex_json::to_value(snapshot.grants[0]));
  EXPECT_EQ(rows[1], orvex_json::to_value(snapshot.grants[1]));
  EXPECT_EQ(rows[2], orvex_json::to_value(f.wb->gate_grants().views().front()));
  EXPECT_EQ(*answer.find("legacyFullAccess"), Value(orvex_json::Array{Value(snapshot.grants[0].id)}));

  EXPECT_EQ(*answer.find("terminalGrants"), Value(store.terminal_grants().rows(*f.wb)));
  EXPECT_EQ(*answer.find("audit"), orvex_json::to_value(snapshot.audit));
  EXPECT_EQ(answer.find("audit")->as_array().size(), 3u);  // the read grant, the refusal, the terminal line
  EXPECT_EQ(*answer.find("catalogue"), *catalogue().find("capabilities"));
  EXPECT_EQ(string_at(answer, "workspaceRoot"), root);
  EXPECT_EQ(text_of(*answer.find("grantedPaths")), "[\"" + root + "\"]");
  const std::vector<orvex_policy::permissions::DecisionRecord> decisions =
      f.broker().decisions().recent(std::numeric_limits<std::size_t>::max());
  EXPECT_EQ(*answer.find("autoApprove"),
            orvex_policy::permissions::auto_approve::commands::report(*f.settings->get(), decisions));
  EXPECT_EQ(*answer.find("reviewGates"), gates::report(*f.wb));
}

}  // namespace
}  // namespace orvex_consent::policy_report
