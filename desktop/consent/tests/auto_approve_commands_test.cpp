#include "desktop/consent/auto_approve_commands.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/consent/tests/consent_fixture.h"
#include "desktop/settings/store.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"
#include "desktop/consent/testing/fake_workbench.h"
#include "libs/testing/json.h"

namespace orvex_policy::permissions::auto_approve::commands {
namespace {

using orvex_json::Value;
using orvex_settings::settings::Settings;

constexpr std::string_view kRefusalText =
    "auto-approval is the person's to switch, from Settings ▸ Permissions. A lane that could turn it on would be "
    "answering its own requests.";

using orvex_testing::json;

std::string text_of(const Value& value) { return orvex_json::to_string(value); }
std::string text_of(const AutoApproveSettings& section) { return orvex_json::to_json(section); }

// The keys of an object, in order.
std::vector<std::string> keys_of(const Value& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.as_object()) keys.push_back(key);
  return keys;
}

orvex_desktop_model::Workspace workspace(std::string id, std::string name) {
  orvex_desktop_model::Workspace w;
  w.id = std::move(id);
  w.name = std::move(name);
  return w;
}

DecisionRecord decision(std::string id, std::string capability, std::string subject, Via via, std::uint64_t at) {
  DecisionRecord r;
  r.id = std::move(id);
  r.capability = std::move(capability);
  r.subject = std::move(subject);
  r.requester = "task:t1";
  r.decision = orvex_policy::permissions::Decision::Granted;
  r.scope = orvex_desktop_permissions::PermissionScope::Once;
  r.via = via;
  r.at = at;
  return r;
}

// The settings of a person with one project, "ws-1", active.
Settings with_project() {
  Settings s;
  s.workspaces = {workspace("ws-1", "  Atlas  "), workspace("ws-2", "Borealis")};
  s.active_workspace = "ws-1";
  return s;
}

// ---- the report ----

// The rule table the person reads, exactly.
struct RuleRow {
  std::string_view key, title, limits;
};
constexpr RuleRow kRules[] = {
    {"workspace-read", "Read files in this project",
     "Never hidden files, anything named like a secret, or anything outside the project's folders."},
    {"workspace-folder", "Create an empty folder in this project",
     "Never putting files in it, and never outside the project."},
    {"project-worktree", "Add a worktree of this project's repository",
     "Only of the repository this project is already in, on a plainly named branch."},
    {"agent-read", "Let a coding agent read a file in this project",
     "Only Read, only inside the project; never shell commands, edits or web access."},
    {"trusted-mcp", "Use a tool on an MCP server you marked trusted",
     "Only servers marked trusted in Settings ▸ MCP, and only for callers that server gives access to."},
};

TEST(AutoApproveReport, ListsEveryRuleWithItsTextsAndEveryHazardInOrder) {
  Settings s = with_project();
  s.auto_approve.rules_off = {"agent-read", "no-such-rule"};
  const Value report_value = report(s, {});

  EXPECT_EQ(keys_of(report_value),
            (std::vector<std::string>{"enabled", "workspace", "rules", "alwaysAsks", "recent", "revoked"}));
  const auto& rules = report_value.find("rules")->as_array();
  ASSERT_EQ(rules.size(), std::size(kRules));
  for (std::size_t i = 0; i < rules.size(); ++i) {
    SCOPED_TRACE(kRules[i].key);
    EXPECT_EQ(keys_of(rules[i]), (std::vector<std::string>{"key", "title", "limits", "on"}));
    EXPECT_EQ(rules[i].find("key")->as_string(), kRules[i].key);
    EXPECT_EQ(rules[i].find("title")->as_string(), kRules[i].title);
    EXPECT_EQ(rules[i].find("limits")->as_string(), kRules[i].limits);
    EXPECT_EQ(rules[i].find("on")->as_bool(), kRules[i].key != "agent-read");
  }

  const auto& hazards = report_value.find("alwaysAsks")->as_array();
  ASSERT_EQ(hazards.size(), kHazards.size());
  for (std::size_t i = 0; i < hazards.size(); ++i) {
    EXPECT_EQ(text_of(hazards[i]), text_of(Value(orvex_json::Object{{"key", Value(kHazards[i].key)},
                                                                     {"label", Value(kHazards[i].label)}})));
  }
}

TEST(AutoApproveReport, WorkspaceIsTheActiveProjectWhenItExists) {
  struct Case {
    std::string_view name;
    std::optional<std::string> active;
    std::vector<std::string> on_for;
    std::string_view expected;
  };
  const Case cases[] = {
      {"no active project", std::nullopt, {"ws-1"}, "null"},
      {"active id names no project", "ws-9", {"ws-9"}, "null"},
      {"display name is trimmed", "ws-1", {}, R"({"id":"ws-1","name":"Atlas","on":false})"},
      {"on when listed exactly", "ws-2", {"ws-1", "ws-2"}, R"({"id":"ws-2","name":"Borealis","on":true})"},
      {"case counts", "ws-2", {"WS-2"}, R"({"id":"ws-2","name":"Borealis","on":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings s = with_project();
    s.active_workspace = c.active;
    s.auto_approve.workspaces = c.on_for;
    EXPECT_EQ(text_of(*report(s, {}).find("workspace")), c.expected);
  }
}

TEST(AutoApproveReport, RecentHoldsOnlyAutomaticApprovalsNewestFirstAtMostFifty) {
  Settings s = with_project();
  s.auto_approve.revoked = {{"fs.read", "/p/secret-ish"}};
  std::vector<DecisionRecord> newest_first;
  newest_first.push_back(decision("perm-300", "fs.read", "/p/secret-ish", Via::Auto, 300));
  newest_first.push_back(decision("perm-299", "fs.read", "/p/a", Via::Card, 299));
  for (int i = 298; i >= 1; --i) {
    newest_first.push_back(decision("perm-" + std::to_string(i), "fs.read", "/p/a", i % 2 ? Via::Console : Via::Auto,
                                    static_cast<std::uint64_t>(i)));
  }

  const Value report_value = report(s, newest_first);
  const auto& recent = report_value.find("recent")->as_array();
  ASSERT_EQ(recent.size(), kRecentLimit);
  EXPECT_EQ(text_of(recent[0]),
            R"({"id":"perm-300","capability":"fs.read","subject":"/p/secret-ish","requester":"task:t1",)"
            R"("decision":"granted","scope":"once","via":"auto","at":300,"revoked":true})");
  EXPECT_EQ(recent[1].find("id")->as_string(), "perm-298");
  EXPECT_FALSE(recent[1].find("revoked")->as_bool());
  std::uint64_t previous = 301;
  for (const Value& entry : recent) {
    EXPECT_EQ(entry.find("via")->as_string(), "auto");
    const std::uint64_t at = *entry.find("at")->to_u64();
    EXPECT_LT(at, previous);
    previous = at;
  }
  EXPECT_EQ(text_of(*report_value.find("revoked")), R"([{"capability":"fs.read","subject":"/p/secret-ish"}])");
}

// ---- the changing operations on a document ----

TEST(AutoApproveSet, AppliesItsArgumentsOrRefusesWithoutChangingAnything) {
  struct Case {
    std::string_view name;
    std::string_view start;  // the `autoApprove` section before
    bool project_active;
    std::string_view args;
    std::string_view after;  // the section after, or empty when it fails
    std::string_view code = {};
    std::string_view message = {};
  };
  const Case cases[] = {
      {"empty arguments change nothing", R"({"enabled":true,"workspaces":["ws-1"]})", true, "{}",
       R"({"enabled":true,"workspaces":["ws-1"]})"},
      {"null arguments change nothing", R"({"enabled":false})", true, "null", R"({"enabled":false})"},
      {"unknown keys are ignored", R"({"enabled":false})", true, R"({"enabled":true,"colour":"blue"})",
       R"({"enabled":true})"},
      {"this workspace on goes to the end, once", R"({"enabled":true,"workspaces":["ws-1","ws-7"]})", true,
       R"({"thisWorkspace":true})", R"({"enabled":true,"workspaces":["ws-7","ws-1"]})"},
      {"this workspace off removes every copy", R"({"enabled":true,"workspaces":["ws-1","ws-7","ws-1"]})", true,
       R"({"thisWorkspace":false})", R"({"enabled":true,"workspaces":["ws-7"]})"},
      {"rules in key order, off appended, on removed", R"({"enabled":true,"rulesOff":["agent-read","trusted-mcp"]})",
       true, R"({"rules":{"workspace-read":false,"agent-read":true,"trusted-mcp":false}})",
       R"({"enabled":true,"rulesOff":["trusted-mcp","workspace-read"]})"},
      {"one bad rule key changes no other rule", R"({"enabled":true})", true,
       R"({"enabled":false,"rules":{"agent-read":false,"bogus":false}})", "", "invalid",
       R"(no auto-approval rule is called "bogus")"},
      {"a rule key is escaped in the message", R"({"enabled":true})", true, R"({"rules":{"a\"b\\c":true}})", "",
       "invalid", R"(no auto-approval rule is called "a\"b\\c")"},
      {"rule keys are exact", R"({"enabled":true})", true, R"({"rules":{"Agent-Read":true}})", "", "invalid",
       R"(no auto-approval rule is called "Agent-Read")"},
      {"the rule check comes before the project check", R"({"enabled":true})", false,
       R"({"thisWorkspace":true,"rules":{"bogus":true}})", "", "invalid", R"(no auto-approval rule is called "bogus")"},
      {"no active project for this workspace", R"({"enabled":false})", false,
       R"({"enabled":true,"thisWorkspace":false})", "", "invalid",
       "no project is active, so there is no project to switch it on for"},
      {"a value of the wrong type", R"({"enabled":false})", true, R"({"enabled":"yes"})", "", "invalid",
       R"(bad arguments: invalid type: string "yes", expected a boolean)"},
      {"arguments that are no object", R"({"enabled":false})", true, "[true,true,{}]", "", "invalid",
       "bad arguments: invalid type: sequence, expected struct SetArgs"},
      {"a text is no object either", R"({"enabled":false})", true, R"("enabled")", "", "invalid",
       R"(bad arguments: invalid type: string "enabled", expected struct SetArgs)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings s = with_project();
    if (!c.project_active) s.active_workspace.reset();
    s.auto_approve = *orvex_json::from_value<AutoApproveSettings>(json(c.start));
    const Settings before = s;

    auto result = set(s, Caller::Console{}, json(c.args));
    if (c.after.empty()) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), ApiError(c.code, c.message));
      EXPECT_EQ(s, before);
    } else {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(text_of(s.auto_approve), c.after);
    }
  }
}

TEST(AutoApproveSet, UsesTheActiveIdEvenWhenItNamesNoProject) {
  Settings s = with_project();
  s.active_workspace = "ws-gone";
  ASSERT_TRUE(set(s, Caller::Console{}, json(R"({"thisWorkspace":true})")));
  EXPECT_EQ(s.auto_approve.workspaces, std::vector<std::string>{"ws-gone"});
}

TEST(AutoApproveSet, LogsTheNewSection) {
  auto& log = orvex_testing::captured_log();
  log.take();
  Settings s = with_project();
  ASSERT_TRUE(set(s, Caller::Console{}, json(R"({"enabled":true,"thisWorkspace":true})")));
  bool found = false;
  for (const auto& line : log.take()) {
    if (line.text.starts_with("auto-approval changed: ")) {
      EXPECT_EQ(line.text, R"(auto-approval changed: {"enabled":true,"workspaces":["ws-1"]})");
      EXPECT_EQ(line.level, orvex_log::Level::info);
      EXPECT_EQ(line.target, "orvex_policy::permissions::auto_approve::commands");
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

TEST(AutoApproveRevoke, StoresAPairOnceAndRestoreTakesItBack) {
  Settings s;
  s.auto_approve.revoked = {{"fs.read", "/p/other"}};
  const Value pair = json(R"({"capability":"claude:Read","subject":"Read: /p/a.txt"})");
  ASSERT_TRUE(revoke(s, Caller::Console{}, pair));
  ASSERT_TRUE(revoke(s, Caller::Console{}, pair));
  EXPECT_EQ(text_of(s.auto_approve),
            R"({"enabled":false,"revoked":[{"capability":"fs.read","subject":"/p/other"},)"
            R"({"capability":"claude:Read","subject":"Read: /p/a.txt"}]})");

  // Only the exact pair is restored; a pair that is not revoked is no error.
  ASSERT_TRUE(restore(s, Caller::Console{}, json(R"({"capability":"claude:read","subject":"Read: /p/a.txt"})")));
  ASSERT_TRUE(restore(s, Caller::Console{}, pair));
  ASSERT_TRUE(restore(s, Caller::Console{}, pair));
  EXPECT_EQ(text_of(s.auto_approve), R"({"enabled":false,"revoked":[{"capability":"fs.read","subject":"/p/other"}]})");
}

TEST(AutoApproveRevoke, BothNeedTheWholePairAsAnObject) {
  struct Case {
    std::string_view args;
    std::string_view message;
  };
  const Case cases[] = {
      {R"({"capability":"fs.read"})", "bad arguments: missing field `subject`"},
      {"null", "bad arguments: missing field `capability`"},
      {R"(["fs.read","/p/a"])", "bad arguments: invalid type: sequence, expected struct PairArgs"},
  };
  using Op = Result<void> (*)(Settings&, const Caller&, Value);
  for (Op op : {Op(&revoke), Op(&restore)}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.args);
      Settings s;
      s.auto_approve.revoked = {{"fs.read", "/p/a"}};
      const Settings before = s;
      auto result = op(s, Caller::Console{}, json(c.args));
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), ApiError("invalid", c.message));
      EXPECT_EQ(s, before);
    }
  }
}

// ---- the commands ----

class AutoApproveCommands : public ::testing::Test {
 protected:
  AutoApproveCommands() {
    EXPECT_TRUE(f.settings->update([](Settings& s) {
      s.workspaces = {workspace("ws-1", "Atlas")};
      s.active_workspace = "ws-1";
    }));
  }

  // What the settings file on disk holds under "autoApprove".
  std::string on_disk() {
    auto text = orvex_fs::read_file(f.settings->path());
    if (!text) throw std::runtime_error("settings file unreadable");
    return text_of(*json(*text).find("autoApprove"));
  }

  orvex_consent::testing::ConsentFixture f;
};

TEST_F(AutoApproveCommands, EveryCommandRefusesEveryCallerButTheConsole) {
  const Caller callers[] = {Caller::System{}, Caller::Package{"notes"}, Caller::agent("claude", "ruza"),
                            Caller::Task{"t1"}, Caller::External{}};
  const std::string before = on_disk();
  for (const Command& row : kCommands) {
    for (const Caller& caller : callers) {
      SCOPED_TRACE(std::string(row.name) + " from " + caller.address());
      // Arguments a console call would accept, so only the caller can be the reason.
      auto result = row.handler(*f.wb, caller, json(R"({"enabled":true,"capability":"c","subject":"s"})"));
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), ApiError("refused", kRefusalText));
    }
  }
  EXPECT_EQ(on_disk(), before);
}

TEST_F(AutoApproveCommands, ChangesAreSavedAndAnsweredWithTheReport) {
  f.broker().decisions().record(decision("perm-1", "fs.read", "/p/a", Via::Auto, 1));
  f.broker().decisions().record(decision("perm-2", "fs.write", "/p/b", Via::Card, 2));

  auto set_result = set_command(*f.wb, Caller::Console{}, json(R"({"enabled":true,"thisWorkspace":true})"));
  ASSERT_TRUE(set_result) << set_result.error();
  EXPECT_EQ(on_disk(), R"({"enabled":true,"workspaces":["ws-1"]})");
  EXPECT_EQ(text_of(*set_result->find("workspace")), R"({"id":"ws-1","name":"Atlas","on":true})");

  auto revoked = revoke_command(*f.wb, Caller::Console{}, json(R"({"capability":"fs.read","subject":"/p/a"})"));
  ASSERT_TRUE(revoked) << revoked.error();
  EXPECT_EQ(on_disk(),
            R"({"enabled":true,"workspaces":["ws-1"],"revoked":[{"capability":"fs.read","subject":"/p/a"}]})");
  const auto& recent = revoked->find("recent")->as_array();
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0].find("id")->as_string(), "perm-1");
  EXPECT_TRUE(recent[0].find("revoked")->as_bool());
  EXPECT_EQ(text_of(*revoked->find("revoked")), R"([{"capability":"fs.read","subject":"/p/a"}])");

  auto status_result = status_command(*f.wb, Caller::Console{}, Value());
  ASSERT_TRUE(status_result) << status_result.error();
  EXPECT_EQ(text_of(*status_result), text_of(*revoked));

  auto restored = restore_command(*f.wb, Caller::Console{}, json(R"({"capability":"fs.read","subject":"/p/a"})"));
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(on_disk(), R"({"enabled":true,"workspaces":["ws-1"]})");
  EXPECT_FALSE(restored->find("recent")->as_array()[0].find("revoked")->as_bool());
}

TEST_F(AutoApproveCommands, AnInvalidChangeIsTheAnswerAndLeavesTheFileAsItWas) {
  ASSERT_TRUE(set_command(*f.wb, Caller::Console{}, json(R"({"rules":{"agent-read":false}})")));
  const std::string before = on_disk();
  auto result = set_command(*f.wb, Caller::Console{}, json(R"({"rules":{"workspace-read":false,"bogus":true}})"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), ApiError("invalid", R"(no auto-approval rule is called "bogus")"));
  EXPECT_EQ(on_disk(), before);
  EXPECT_EQ(f.settings->get()->auto_approve.rules_off, std::vector<std::string>{"agent-read"});
}

TEST(AutoApproveCommandsSave, AFailedSaveIsTheAnswerAndChangesNothing) {
  orvex_consent::testing::ConsentFixture f;
  // A settings file whose folder cannot be made: its parent is a regular file.
  orvex_testing::write_file(f.dir.path() / "blocker", "not a folder");
  auto store = orvex_settings::settings::SettingsStore::empty(f.dir.path() / "blocker" / "settings.json");
  f.wb->fake_host().set_settings(store.get());

  auto result = set_command(*f.wb, Caller::Console{}, json(R"({"enabled":true})"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "internal");
  EXPECT_FALSE(store->get()->auto_approve.enabled);
}

TEST(AutoApproveCommandTable, NamesResolveExactly) {
  for (const Command& row : kCommands) EXPECT_EQ(command(row.name), &row);
  EXPECT_EQ(command("security.autoapprovestatus"), nullptr);
  EXPECT_EQ(command("security.autoApprove"), nullptr);
}

}  // namespace
}  // namespace orvex_policy::permissions::auto_approve::commands
